/*
 * Turns a project state into JSON text through one JsonWriter that is passed by reference down a
 * chain of functions. ProjectDiskState::serialize opens the root object and calls the account,
 * trade log and UI serializers in turn, so the order of calls is the order of keys in the output.
 * Those three write their own key before their value and therefore need an object to be open
 * already. check_wave_settings reuses the wave serializer to judge whether wave settings are
 * acceptable and small enough.
 */
#include <nlohmann/json.hpp>

#include "project/record.hpp"
#include "project/wave_settings/wave_settings_check.hpp"

namespace vd::project {

std::string_view position_mode_text(PositionMode mode) { return broker::position_mode_json(mode); }

void serialize_side_field(JsonWriter& w, Side side) {
  w.key("side");
  w.string(broker::side_json(side));
}

void serialize_cost_model(JsonWriter& w, const CostModel& m) {
  w.key("costModel");
  w.begin_object();
  w.key("contractSize");
  w.f64(m.contract_size);
  w.key("leverage");
  w.f64(m.leverage);
  w.key("commissionPerLotSide");
  w.f64(m.commission_per_lot_side);
  w.key("slippagePoints");
  w.f64(m.slippage_points);
  w.key("swapLongPerLot");
  w.f64(m.swap_long_per_lot);
  w.key("swapShortPerLot");
  w.f64(m.swap_short_per_lot);
  w.key("tripleSwapWeekday");
  w.u64(m.triple_swap_weekday);
  w.key("pointSize");
  w.f64(m.point_size);
  w.key("stopOutLevel");
  w.f64(m.stop_out_level);
  w.end_object();
}

void serialize_account_settings(JsonWriter& w, const AccountSettings& s) {
  w.key("accountSettings");
  w.begin_object();
  w.key("initialBalance");
  w.f64(s.initial_balance);
  w.key("positionMode");
  w.string(position_mode_text(s.position_mode));
  serialize_cost_model(w, s.cost_model);
  w.end_object();
}

namespace {

// Overload resolution on a member's type picks the writer call for it. An action field of another
// integer type, such as a 32-bit one or a bool, converts equally well to several of these and
// fails to compile as ambiguous, so it needs an overload of its own.
void write_field(JsonWriter& w, std::uint64_t v) { w.u64(v); }
void write_field(JsonWriter& w, std::int64_t v) { w.i64(v); }
void write_field(JsonWriter& w, double v) { w.f64(v); }
void write_field(JsonWriter& w, Side v) { w.string(broker::side_json(v)); }
void write_field(JsonWriter& w, const std::optional<double>& v) { w.opt_f64(v); }
void write_field(JsonWriter& w, const std::optional<std::uint64_t>& v) { w.opt_u64(v); }

}  // namespace

// Writes the action as an object with "type" first, taken from the active alternative's kTag, and
// then its fields. A new alternative needs no change here as long as it offers kTag and a static
// fields() tuple of key and member pointer pairs.
void serialize_trade_action(JsonWriter& w, const TradeAction& action) {
  std::visit(
      [&w](const auto& a) {
        w.begin_object();
        w.key("type");
        w.string(a.kTag);
        // The comma fold runs left to right, so keys come out in the order of the fields() tuple
        // and each is followed directly by its value.
        std::apply(
            [&](const auto&... f) {
              ((w.key(f.key), write_field(w, a.*(f.member))), ...);
            },
            std::decay_t<decltype(a)>::fields());
        w.end_object();
      },
      action.value);
}

void serialize_trade_log(JsonWriter& w, const std::vector<TradeAction>& log) {
  w.key("tradeLog");
  w.begin_array();
  for (const auto& a : log) {
    serialize_trade_action(w, a);
    // Breaking instead of returning leaves the array to be closed below, even when the writer has
    // stopped being ok partway through a long log.
    if (!w.ok()) break;
  }
  w.end_array();
}

void ProjectUiState::serialize(JsonWriter& w) const {
  w.key("ui");
  w.begin_object();
  auto opaque = [&w](std::string_view key, const OpaqueJson& v) {
    w.key(key);
    w.opaque(v.value());
  };
  opaque("shapes", shapes);
  opaque("journal", journal);
  opaque("bookmarks", bookmarks);
  opaque("priceAlerts", price_alerts);
  opaque("reminders", reminders);
  opaque("ocoPairs", oco_pairs);
  opaque("pendingProtections", pending_protections);
  opaque("risk", risk);
  opaque("indicators", indicators);
  opaque("structureLayers", structure_layers);
  // Default wave settings leave the "wave" key out altogether, so a reader has to treat its
  // absence as the defaults.
  if (!wave.is_default()) {
    w.key("wave");
    serialize_wave_settings(w, wave);
  }
  opaque("externalTradeHistory", external_trade_history);
  opaque("equityCurve", equity_curve);
  opaque("session", session);
  w.key("granularity");
  w.opt_string(granularity);
  w.key("secondaryGranularity");
  w.opt_string(secondary_granularity);
  w.key("tickTraceEnabled");
  w.boolean(tick_trace_enabled);
  w.key("showTradeMarkers");
  w.boolean(show_trade_markers);
  w.end_object();
}

Result<std::string, std::string> ProjectDiskState::serialize(JsonLayout layout) const {
  JsonWriter w(layout, 4096);
  w.begin_object();
  w.key("version");
  w.u64(version);
  w.key("tickbinPath");
  w.string(tickbin_path);
  serialize_account_settings(w, account_settings);
  w.key("cursor");
  w.u64(cursor);
  serialize_trade_log(w, trade_log);
  ui.serialize(w);
  w.key("updatedAtMs");
  w.u64(updated_at_ms);
  w.end_object();
  // finish() is called on the writer as an rvalue, which ends its use; its result, text or error,
  // goes straight to the caller.
  return std::move(w).finish();
}

Status check_wave_settings(const WaveProjectSettings& wave) {
  auto refused = [](std::string_view text) -> Status { return unexpected(std::string(text)); };
  if (wave.preserved) {
    // A value kept verbatim is written back as it is: only its size and the
    // limits on its raw members apply.
    if (auto text = check_wave_value_size(wave.preserved->value())) return refused(*text);
    return {};
  }
  if (auto text = validate_wave_project_settings(wave)) return refused(*text);
  // Measures the wave value by itself, in compact form and without its "wave" key, so the limit
  // does not depend on the layout chosen for the whole project. A text of exactly
  // kMaxWaveSettingsBytes still passes.
  JsonWriter w(JsonLayout::Compact);
  serialize_wave_settings(w, wave);
  auto text = std::move(w).finish();
  if (!text) return refused(kWaveNotSerializableText);
  if (text->size() > kMaxWaveSettingsBytes) return refused(kWaveTooLargeText);
  return {};
}

}  // namespace vd::project
