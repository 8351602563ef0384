#include "test_records.hpp"

#include <nlohmann/json.hpp>

namespace vd::project::testing {
namespace {

using Json = nlohmann::json;

struct Gen {
  std::mt19937_64 rng;
  explicit Gen(std::uint64_t seed) : rng(seed) {}

  std::uint64_t u(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); }
  bool coin() { return u(2) == 0; }

  double real() {
    switch (u(6)) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return static_cast<double>(u(1000000)) / 100.0;
      case 3: return std::ldexp(static_cast<double>(u(1ULL << 52)) + 1.0, static_cast<int>(u(200)) - 150);
      case 4: return -std::ldexp(static_cast<double>(u(1ULL << 52)) + 1.0, static_cast<int>(u(200)) - 100);
      default: {
        double d;
        std::uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        return std::isfinite(d) ? d : 1.5;
      }
    }
  }

  std::string text() {
    static const char* pieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                   "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "key", "."};
    std::string s;
    const std::uint64_t n = u(8);
    for (std::uint64_t i = 0; i < n; ++i) s += pieces[u(std::size(pieces))];
    return s;
  }

  Json opaque(int depth) {
    switch (depth <= 0 ? u(6) : u(8)) {
      case 0: return nullptr;
      case 1: return coin();
      case 2: return rng();  // unsigned
      case 3: return -static_cast<std::int64_t>(u(1ULL << 62)) - 1;
      case 4: return real();
      case 5: return text();
      case 6: {
        Json a = Json::array();
        for (std::uint64_t i = u(4); i > 0; --i) a.push_back(opaque(depth - 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (std::uint64_t i = u(4); i > 0; --i) o[text()] = opaque(depth - 1);
        return o;
      }
    }
  }

  std::optional<double> opt_real() { return coin() ? std::optional<double>(real()) : std::nullopt; }
  std::optional<std::uint64_t> opt_id() { return coin() ? std::optional<std::uint64_t>(rng()) : std::nullopt; }
  Side side() { return coin() ? Side::Buy : Side::Sell; }
  std::int64_t ns() { return static_cast<std::int64_t>(rng()); }

  TradeAction action(std::size_t which) {
    const std::uint64_t c = rng();
    switch (which % 16) {
      case 0: return {TradeAction::PlaceMarket{c, side(), real(), ns()}};
      case 1: return {TradeAction::PlaceProtectedMarket{c, side(), real(), opt_real(), opt_real(), ns()}};
      case 2: return {TradeAction::PlaceProtectedLimit{c, side(), real(), real(), opt_real(), opt_real(), ns()}};
      case 3: return {TradeAction::PlaceProtectedStop{c, side(), real(), real(), opt_real(), opt_real(), ns()}};
      case 4: return {TradeAction::PlaceLimit{c, side(), real(), real(), ns()}};
      case 5: return {TradeAction::PlaceLinkedLimit{c, side(), real(), real(), rng(), ns()}};
      case 6: return {TradeAction::PlaceStop{c, side(), real(), real(), ns()}};
      case 7: return {TradeAction::PlaceLinkedStop{c, side(), real(), real(), rng(), ns()}};
      case 8: return {TradeAction::Cancel{c, rng()}};
      case 9: return {TradeAction::SetOcoPair{c, rng(), rng()}};
      case 10: return {TradeAction::ClearOcoPair{c, rng(), rng()}};
      case 11: return {TradeAction::ModifyOrder{c, rng(), real()}};
      case 12: return {TradeAction::ReplaceSl{c, rng(), real(), ns()}};
      case 13: return {TradeAction::ReplaceTp{c, rng(), real(), ns()}};
      case 14: return {TradeAction::CloseAll{c, opt_id(), ns()}};
      default: return {TradeAction::ClosePartial{c, opt_id(), real(), ns()}};
    }
  }

  std::optional<std::string> opt_text() { return coin() ? std::optional<std::string>(text()) : std::nullopt; }
  std::vector<std::string> texts() {
    std::vector<std::string> v(u(3));
    for (auto& s : v) s = text();
    return v;
  }
  Granularity granularity() { return static_cast<Granularity>(u(9)); }

  WaveConstraintDto constraint() {
    WaveConstraintDto c;
    c.id = text();
    c.strength = coin() ? ConstraintStrength::Hard : ConstraintStrength::Soft;
    switch (u(3)) {
      case 0: c.target = PointTarget{opt_text(), ns(), real()}; break;
      case 1: c.target = PatternTarget{text()}; break;
      default: c.target = DirectionTarget{text()};
    }
    return c;
  }

  WaveProjectSettings wave() {
    WaveProjectSettings s;
    const auto kind = u(3);
    if (kind == 0) return s;  // untouched default: not written
    s.loaded = true;
    if (kind == 1) {
      Json v = opaque(2);
      if (v.is_object()) v = Json::array({v});
      s.preserved = OpaqueJson(v);
      s.filled_members = {"wave"};
      return s;
    }
    s.display_enabled = coin();
    s.multi_timeframe_enabled = coin();
    s.ruleset = "classic-v" + std::to_string(1 + u(5));
    for (std::uint64_t i = u(4); i > 0; --i) {
      TimeframeOverride o;
      if (coin()) o.higher_granularity = granularity();
      if (coin()) o.higher_profile = static_cast<FrameProfile>(u(15));
      if (coin()) o.lower_granularity = granularity();
      if (coin()) o.lower_profile = static_cast<FrameProfile>(u(15));
      s.timeframe_overrides[granularity()] = o;
    }
    s.display.structure_mode = static_cast<StructureMode>(u(3));
    s.display.show_channels = coin();
    s.display.show_lower_context = coin();
    s.constraints.revision = rng();
    for (std::uint64_t i = u(3); i > 0; --i) s.constraints.items.push_back(constraint());
    if (coin()) {
      WavePinnedCandidateDto p{text(), text(), text(), text(), text(), {}};
      for (std::uint64_t i = u(3); i > 0; --i) p.anchors.push_back(constraint());
      s.constraints.pinned_candidate = p;
    }
    s.teaching.enabled = coin();
    s.teaching.hint_level = static_cast<HintLevel>(u(5));
    for (std::uint64_t i = u(3); i > 0; --i) {
      TeachingAttempt a;
      a.id = text();
      a.exercise = static_cast<TeachingExercise>(u(9));
      a.hint_level = static_cast<HintLevel>(u(5));
      a.started_at_ms = rng();
      a.completed_at_ms = rng();
      a.cursor_index = rng();
      a.granularity = granularity();
      a.result = static_cast<TeachingResult>(u(4));
      a.accepted_alternative = coin();
      a.scores = {static_cast<std::uint8_t>(u(256)), 1, 2, 3, 4, 5, 255};
      a.matched_candidate_ids = texts();
      a.feedback_rule_ids = texts();
      a.checkpoint_id = opt_text();
      a.evaluation_fingerprint = opt_text();
      s.teaching.attempts.push_back(a);
    }
    for (std::uint64_t i = u(3); i > 0; --i) {
      WaveCheckpoint c;
      c.id = text();
      c.trigger = static_cast<CheckpointTrigger>(u(6));
      c.source_id = opt_text();
      c.time_ms = rng();
      c.granularity = granularity();
      c.result_fingerprint = text();
      c.parent_wave_label = opt_text();
      c.fit_score = static_cast<std::uint8_t>(u(256));
      if (coin()) c.target = CheckpointTarget{opt_text(), real(), real()};
      if (coin()) c.invalidation = CheckpointInvalidation{opt_text(), real(), InvalidationDirection::Below};
      c.alignment = static_cast<SynthesisAlignment>(u(4));
      c.coverage = static_cast<SynthesisCoverage>(u(4));
      c.pinned = coin();
      if (coin()) {
        CandidateContext ctx{text(), text(), text(), text(), {{text(), text()}}, {{text(), text(), text(), text()}},
                             text(), std::nullopt};
        // Unresolved-context entries are never blank in a value read as it is
        // (a blank one keeps the whole value verbatim instead).
        if (coin()) ctx.v5_variant = V5Variant{text(), texts(), texts(), texts(), text(), {"a" + text()}};
        c.candidate_context = ctx;
      }
      s.checkpoints.items.push_back(c);
    }
    // What a record holds is what the loader made of a value: random members
    // are mostly repaired, and the value is then kept as it was written.
    auto value = wave_settings_to_value(s);
    if (!value) return WaveProjectSettings{};
    return normalize_wave_settings(*value);
  }
};

}  // namespace

ProjectDiskState random_record(std::uint64_t seed) {
  Gen g(seed);
  ProjectDiskState s;
  s.version = 1;
  s.tickbin_path = g.text();
  s.account_settings.initial_balance = g.real();
  s.account_settings.position_mode = g.coin() ? PositionMode::Hedging : PositionMode::Netting;
  auto& c = s.account_settings.cost_model;
  c = {g.real(), g.real(), g.real(), g.real(), g.real(), g.real(), static_cast<std::uint32_t>(g.rng()), g.real(),
       g.real()};
  s.cursor = g.rng();
  for (std::uint64_t i = g.u(20); i > 0; --i) s.trade_log.push_back(g.action(g.u(16)));
  OpaqueJson* opaque[] = {&s.ui.shapes, &s.ui.bookmarks, &s.ui.price_alerts, &s.ui.reminders, &s.ui.oco_pairs,
                          &s.ui.pending_protections, &s.ui.risk, &s.ui.indicators, &s.ui.structure_layers,
                          &s.ui.external_trade_history, &s.ui.equity_curve, &s.ui.session};
  for (auto* o : opaque) *o = OpaqueJson(g.opaque(3));
  // Journal entries without screenshots keep the record valid on load.
  Json journal = Json::array();
  for (std::uint64_t i = g.u(3); i > 0; --i) journal.push_back({{"text", g.text()}});
  s.ui.journal = OpaqueJson(journal);
  s.ui.wave = g.wave();
  s.ui.granularity = g.opt_text();
  s.ui.secondary_granularity = g.opt_text();
  s.ui.tick_trace_enabled = g.coin();
  s.ui.show_trade_markers = g.coin();
  s.updated_at_ms = g.rng();
  return s;
}

std::string strip_json_space(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\') {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') continue;
    if (c == '"') in_string = true;
    out.push_back(c);
  }
  return out;
}

ProjectDiskState sized_record(std::size_t bytes, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  ProjectDiskState s;
  s.tickbin_path = "/data/EURUSD.tickbin";
  Json shapes = Json::array();
  std::size_t approx = 0;
  while (approx < bytes) {
    Json shape = {{"id", "shape-" + std::to_string(rng() % 1000000)},
                  {"kind", "trendline"},
                  {"points", Json::array({{{"timeMs", 1700000000000 + rng() % 100000000}, {"price", 1.0 + (rng() % 100000) / 1e5}},
                                          {{"timeMs", 1700000000000 + rng() % 100000000}, {"price", 1.0 + (rng() % 100000) / 1e5}}})},
                  {"style", {{"color", "#ff8800"}, {"width", 2}, {"dashed", false}}}};
    shapes.push_back(std::move(shape));
    approx += 330;
  }
  s.ui.shapes = OpaqueJson(std::move(shapes));
  for (std::uint64_t i = 0; i < 1000; ++i) {
    s.trade_log.push_back({TradeAction::PlaceLimit{i * 10, Side::Buy, 0.1, 1.08 + (rng() % 1000) / 1e5,
                                                   static_cast<std::int64_t>(1700000000000000000 + i)}});
  }
  return s;
}

}  // namespace vd::project::testing
