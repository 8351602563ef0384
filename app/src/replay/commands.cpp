/*
 * Turns dispatcher calls into work on the replay engine and puts the outcome back into JSON
 * replies. A command body fetches the engine from the dispatcher's states, reads its named
 * arguments, calls an engine method or a trading function and hands the result to a small reply
 * helper. Opening, closing, saving and deleting take several steps, so they live in Commands,
 * which is built once at registration and shared by the bodies that capture it. Those methods tie
 * the engine's in-memory sessions to the record files on disk. Saving has a fixed order: the
 * session takes the new page state, a marked older record is archived, then the file is written.
 */
#include "replay/commands.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <limits>

#include "broker_core/snapshot.hpp"
#include "common/float_text.hpp"
#include "common/json_strict.hpp"
#include "common/path_key.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "project/paths.hpp"
#include "replay/advance.hpp"
#include "replay/engine.hpp"
#include "replay/project_state.hpp"
#include "replay/sample.hpp"
#include "replay/trading.hpp"

namespace vd::replay {
namespace {

using dispatch::Args;
using dispatch::Reply;
using dispatch::States;

// The engine is looked up at the time of the call, so the command bodies hold no reference to it.
ReplayEngine& engine_of(const States& states) { return states.get<ReplayEngine>(dispatch::kEngineState); }

// The record reader takes these members only inside a whole record; one
// reader serves the arguments and the files alike.
Result<project::ProjectDiskState, std::string> read_inside_record(std::string_view member, const nlohmann::json& v) {
  // The text starts as a record with its closing brace left off, so that the member to be read can
  // be appended. For the member "ui" holding {"x":1} the result ends in ,"ui":{"x":1}} and is read
  // as a whole record.
  std::string text = R"({"tickbinPath":"","accountSettings":{"initialBalance":1})";
  // When the account settings themselves are being read, the base must leave them out, or the key
  // would stand in the text twice.
  if (member == "accountSettings") text = R"({"tickbinPath":"")";
  text += ",\"";
  text += member;
  text += "\":";
  // With the replace handler a string that is not valid UTF-8 is written with replacement
  // characters; the library's default handler would throw here instead.
  text += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += "}";
  auto record = project::ProjectDiskState::deserialize(text);
  if (!record) return unexpected(std::move(record).error().message);
  return std::move(record).value();
}

Result<broker::AccountSettings, std::string> read_account_settings(const nlohmann::json& v) {
  auto record = read_inside_record("accountSettings", v);
  if (!record) return unexpected(std::move(record).error());
  return record->account_settings;
}

Result<project::ProjectUiState, std::string> read_ui_state(const nlohmann::json& v) {
  auto record = read_inside_record("ui", v);
  if (!record) return unexpected(std::move(record).error());
  // The record is a local that ends with this function, so its page state is moved out rather than
  // copied.
  return std::move(record->ui);
}

// The "risk" argument: an object whose keys are all optional (unknown keys
// ignored), or an array of at most five values in field order.
Result<ExactAdvanceRiskSettings, std::string> read_risk_settings(const nlohmann::json& v) {
  static constexpr std::string_view kType = "struct ExactAdvanceRiskSettings";
  // The order of these keys is the order of the array form and of the indexes in read_field: 0 to
  // 3 are numbers, 4 is the flag. A new setting has to be added to the keys, the targets and the
  // limits of 4 and 5 together.
  static constexpr std::string_view kKeys[] = {"trailingStopDistance", "trailingHighWater", "maxHoldMinutes",
                                               "dailyMaxLoss", "pauseOnTradeClose"};
  // Starts from the struct's defaults, so a key or array position that is not supplied leaves its
  // rule switched off.
  ExactAdvanceRiskSettings out;
  double* numbers[] = {&out.trailing_stop_distance, &out.trailing_high_water, &out.max_hold_minutes,
                       &out.daily_max_loss};
  // Shared by the object and the array form, so both convert a value in the same way and give the
  // same errors. The first value that cannot be read ends the whole read.
  auto read_field = [&](std::size_t i, const nlohmann::json& value) -> Status {
    if (i < 4) {
      auto number = json::read_f64(value);
      if (!number) return unexpected(std::move(number).error());
      *numbers[i] = *number;
    } else {
      auto flag = json::read_bool(value);
      if (!flag) return unexpected(std::move(flag).error());
      out.pause_on_trade_close = *flag;
    }
    return {};
  };
  if (v.is_object()) {
    for (std::size_t i = 0; i < 5; ++i) {
      // Keys are looked up by name and the object is not walked, which is why unknown keys pass
      // without an error.
      if (const nlohmann::json* field = json::find_member(v, kKeys[i])) VD_TRY(read_field(i, *field));
    }
    return out;
  }
  if (v.is_array()) {
    if (v.size() > 5) {
      return unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::string(kType) +
                        " with 5 elements");
    }
    // A shorter array fills the leading fields. For example [5, 0, 30] sets the trailing distance
    // to 5, the high water to 0 and the holding time to 30 minutes, while the loss bound stays 0
    // and the pause flag false.
    for (std::size_t i = 0; i < v.size(); ++i) VD_TRY(read_field(i, v[i]));
    return out;
  }
  return unexpected(json::invalid_type(v, kType));
}

// The order or position id is sent as a bare JSON number. Trading errors are passed on as they
// are, whereas engine errors go through display() in the replies below.
Reply order_reply(const TradeResult<std::uint64_t>& r) {
  return r ? Reply::json(std::to_string(*r)) : Reply::error(r.error());
}
Reply null_reply(const TradeResult<void>& r) { return r ? Reply::null() : Reply::error(r.error()); }
Reply account_reply(const TradeResult<broker::AccountSnapshot>& r) {
  return r ? Reply::json(r->serialize()) : Reply::error(r.error());
}
Reply handle_reply(const ReplayResult<ReplayHandleInfo>& r) {
  return r ? Reply::json(r->to_json()) : Reply::error(r.error().display());
}

// Serializing can itself fail, so a record that was read or saved without trouble may still end in
// an error reply; the prefix tells that case apart.
Reply record_reply(const project::ProjectDiskState& record) {
  auto text = record.serialize(project::JsonLayout::Compact);
  return text ? Reply::json(std::move(text).value()) : Reply::error("serialize: " + text.error());
}

// Writes the array by hand into one string. Indexes are written as integers at full width, and
// times are turned from nanoseconds into milliseconds on the way out.
std::string ticks_json(const std::vector<IndexedTick>& ticks) {
  std::string out;
  // A size estimate of 72 characters a tick plus the two brackets, to spare regrowth on long
  // replies. It is no limit: the string still grows when the numbers are longer.
  out.reserve(ticks.size() * 72 + 2);
  out.push_back('[');
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    if (i) out.push_back(',');
    out += "{\"idx\":";
    out += std::to_string(ticks[i].idx);
    out += ",\"timeMs\":";
    append_json_number(out, broker::ns_to_ms(ticks[i].tick.time_ns));
    out += ",\"bid\":";
    append_json_number(out, ticks[i].tick.bid);
    out += ",\"ask\":";
    append_json_number(out, ticks[i].tick.ask);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

// Holds what the longer commands need besides the engine. The methods are const and the object is
// shared as const, so session state belongs in the engine and not here.
struct Commands {
  ReplayCommandContext ctx;
  // Initialised from ctx, so it must stay declared after it: members are initialised in the order
  // of their declaration. The play command passes this one sink for whichever project it starts.
  std::shared_ptr<ReplayEventSink> events = make_emitting_sink(ctx.emit_event);

  // ---- opening and closing ---------------------------------------------

  Reply open_tickbin(ReplayEngine& engine, const std::string& path) const {
    std::optional<project::ProjectDiskState> record;
    // Without a data folder the open still goes ahead, with no record. The engine then starts at
    // cursor 0 with default settings and an empty trade log.
    if (auto dir = ctx.app_data_dir()) {
      auto loaded = project::load_or_create_project_state(*dir, path, ctx.fresh_record_settings());
      // A record that exists but cannot be taken (read error, newer version,
      // quarantine impossible) stops the open: defaults here would let the
      // next save overwrite the only copy.
      if (!loaded) return Reply::error(loaded.error());
      record = std::move(loaded).value();
    }
    return handle_reply(engine.open_session(path, std::move(record)));
  }

  Reply open_tickbin_fresh(ReplayEngine& engine, const std::string& path) const {
    // Nothing on disk is changed by this command. It notes the path to archive in the options, and
    // save_project_state acts on the note at the first save.
    OpenOptions options;
    if (auto dir = ctx.app_data_dir()) {
      // A stored record with work in it is kept under a dated name before
      // this session's first save replaces it.
      const auto stored = project::project_file_path_for(*dir, path);
      if (fs::exists(stored)) {
        auto loaded = project::load_project_file(stored);
        // A record that cannot be loaded counts as one worth keeping, since its contents are
        // unknown. One that loads and shows no progress may be replaced without an archive.
        if (!loaded || record_has_progress(*loaded)) options.archive_before_save = stored;
      }
    }
    return handle_reply(
        engine.open_session(path, project::default_project_state(ctx.fresh_record_settings(), path), options));
  }

  // The sample tick file, written on first use, opened like any data file.
  Reply open_sample(ReplayEngine& engine) const {
    auto dir = ctx.app_data_dir();
    if (!dir) return Reply::error(dir.error());
    auto path = ensure_sample(*dir);
    if (!path) return Reply::error(path.error());
    // Going through open_tickbin means that the sample gets a stored record too, so its cursor and
    // trades can come back at the next open.
    return open_tickbin(engine, path_text(*path));
  }

  Reply close_tickbin(ReplayEngine& engine, std::uint64_t id) const {
    // Called before the removal while the session can still be found, and again after it. The
    // second call covers wave work that began between the first one and the removal. It runs even
    // when the removal fails, and the function may be unset.
    if (ctx.release_wave_project) ctx.release_wave_project(id);
    auto removed = engine.remove_session(id);
    if (ctx.release_wave_project) ctx.release_wave_project(id);
    return removed ? Reply::null() : Reply::error(removed.error().display());
  }

  // ---- project state ------------------------------------------------------

  Reply save_project_state(ReplayEngine& engine, std::uint64_t id, project::ProjectUiState ui) const {
    // A refused wave part never holds back the rest of the save: the cursor,
    // journal and trade log are written with the wave part stored before, and
    // the refusal is answered once they are.
    std::optional<std::string> wave_refused;
    if (auto checked = project::check_wave_settings(ui.wave); !checked) {
      // The earlier wave part comes from the open session, not from the file, so it is the last
      // one the session accepted even if that was not written. The rest of the new page state is
      // kept.
      auto previous = engine.project_state_snapshot(id);
      if (!previous) return Reply::error(previous.error().display());
      ui.wave = std::move(previous->ui.wave);
      wave_refused = std::move(checked).error();
    }
    // Empty for a session opened by its data path, and set for one opened from a project file. The
    // save is handed the optional as it is and chooses the target from it.
    auto record_path = engine.session_project_file(id);
    if (!record_path) return Reply::error(record_path.error().display());
    // From here on the session holds the new page state, even if a later step fails and nothing
    // reaches the disk. The returned snapshot also carries the cursor, trade log and settings that
    // go into the file.
    auto snapshot = engine.set_project_ui_state(id, std::move(ui));
    if (!snapshot) return Reply::error(snapshot.error().display());
    // Marks of a data-only record are not written: the first save makes it an
    // ordinary record again.
    if (auto& session = snapshot->ui.session.value(); session.is_object()) {
      session.erase("dataOnly");
      session.erase("recordDeletedAtMs");
    }
    // The engine leaves the time at 0 in its snapshots, so the stamp has to be set before the
    // record is written and sent back.
    snapshot->updated_at_ms = now_ms();
    auto dir = ctx.app_data_dir();
    if (!dir) return Reply::error(dir.error());
    // Two tests in one: the first is whether the session was found, the second whether a path is
    // marked. If archiving fails the function returns before the write, so the earlier record is
    // not replaced. Once it succeeds the mark is cleared, and later saves skip this step even if
    // the write below fails.
    if (auto archive = engine.archive_before_save(id); archive && *archive) {
      if (auto kept = archive_project_record(**archive); !kept) return Reply::error(kept.error());
      (void)engine.clear_archive_before_save(id);
    }
    if (auto saved = replay::save_project_state(*dir, *snapshot, *record_path); !saved) {
      return Reply::error(saved.error());
    }
    if (wave_refused) return Reply::error(*wave_refused);
    return record_reply(*snapshot);
  }

  // ---- project files ------------------------------------------------------

  Reply open_project_file(ReplayEngine& engine, const std::string& supplied) const {
    auto dir = ctx.app_data_dir();
    if (!dir) return Reply::error(dir.error());
    // The supplied text is resolved against the data folder first, and a path the resolver refuses
    // ends the command before a file is read.
    auto record_path = project::resolve_project_file_path(*dir, supplied);
    if (!record_path) return Reply::error(record_path.error());
    auto record = project::load_project_state(*record_path);
    if (!record) return Reply::error(record.error());
    // Must be copied out before the record is moved into the engine call below, which would
    // otherwise read the path from a moved-from record.
    const std::filesystem::path data_path = record->tickbin_path;
    OpenOptions options;
    // Remembered by the session so that later saves go back to this file, and so that
    // delete_project_file can tell that the record is in use.
    options.project_file = *record_path;
    return handle_reply(engine.open_session(data_path, std::move(record).value(), options));
  }

  Reply delete_project_file(ReplayEngine& engine, const std::string& supplied) const {
    auto dir = ctx.app_data_dir();
    if (!dir) return Reply::error(dir.error());
    auto record_path = project::resolve_project_file_path(*dir, supplied);
    if (!record_path) return Reply::error(record_path.error());
    // Both sides are compared through path_key rather than as raw text, so the same rule is
    // applied to the supplied path and to the sessions' paths.
    const std::string key = path_key(record_path->string());
    // This test must come before the file is touched: an open session would write its own state
    // back to the record at its next save.
    for (const auto& [id, used] : engine.session_record_paths()) {
      if (used && path_key(used->string()) == key) {
        return Reply::error("PROJECT.DELETE.IN_USE: 复盘记录正在项目 " + std::to_string(id) +
                            " 中使用，请先关闭项目后再删除。");
      }
    }
    // Metadata that cannot be read means no record: nothing to delete.
    if (::access(record_path->c_str(), F_OK) != 0) return Reply::null();
    // The record has to be readable, because it names the data file that decides what deleting
    // means. An unreadable one is answered with an error and stays on disk.
    auto old = project::load_project_state(*record_path);
    if (!old) return Reply::error(old.error());
    // If the data file is gone, the record is of no further use and the file is removed. If it is
    // still there, the record is replaced by a fresh one marked as deleted, so the data stays
    // listed by a record while the cursor, trades and page state are dropped.
    if (::access(old->tickbin_path.c_str(), F_OK) != 0) {
      if (auto removed = fs::remove_file(*record_path); !removed) {
        return Reply::error(project::format_delete_error(*record_path, removed.error().text));
      }
      return Reply::null();
    }
    project::ProjectDiskState fresh = project::default_project_state(ctx.fresh_record_settings(), old->tickbin_path);
    // The one choice carried over from the old record; the other fields come from the defaults.
    fresh.ui.tick_trace_enabled = old->ui.tick_trace_enabled;
    fresh.updated_at_ms = now_ms();
    // The mark is set on the fresh record before it is written. A later save of an opened session
    // takes the marks out again.
    project::mark_record_deleted(fresh);
    if (auto saved = replay::save_project_state(*dir, fresh, *record_path); !saved) return Reply::error(saved.error());
    return Reply::null();
  }
};

}  // namespace

// Argument types are defined first, then the bodies are attached group by group. A refused
// registration ends the function with its error, and what was attached before it stays attached.
Status attach_replay_commands(dispatch::Dispatcher& d, ReplayCommandContext context) {
  VD_TRY(d.define_type<broker::AccountSettings>("AccountSettings", &read_account_settings));
  VD_TRY(d.define_type<project::ProjectUiState>("ProjectUiState", &read_ui_state));
  VD_TRY(d.define_type<ExactAdvanceRiskSettings>("ExactAdvanceRiskSettings", &read_risk_settings));
  // The bodies that need it capture this pointer by value, so the context lives as long as they
  // do. Bodies that need just the engine capture nothing.
  auto c = std::make_shared<const Commands>(Commands{std::move(context)});

  // Sessions and queries.
  VD_TRY(d.attach("jvr_open_tickbin", [c](const Args& a, const States& s) {
    return c->open_tickbin(engine_of(s), a.path("path"));
  }));
  VD_TRY(d.attach("jvr_open_tickbin_fresh", [c](const Args& a, const States& s) {
    return c->open_tickbin_fresh(engine_of(s), a.path("path"));
  }));
  VD_TRY(d.attach("jvr_close_tickbin", [c](const Args& a, const States& s) {
    return c->close_tickbin(engine_of(s), a.uint("projectId"));
  }));
  VD_TRY(d.attach("jvr_get_meta", [](const Args& a, const States& s) {
    return handle_reply(engine_of(s).meta(a.uint("projectId")));
  }));
  VD_TRY(d.attach("jvr_list_projects", [](const Args&, const States& s) {
    std::string out = "[";
    for (const ReplayHandleInfo& info : engine_of(s).list_sessions()) {
      // The opening bracket makes the length 1, so a length above 1 means that an entry has been
      // written and a comma is due. With no sessions the reply is [].
      if (out.size() > 1) out.push_back(',');
      out += info.to_json();
    }
    out.push_back(']');
    return Reply::json(std::move(out));
  }));
  VD_TRY(d.attach("jvr_get_ticks", [](const Args& a, const States& s) {
    auto ticks = engine_of(s).ticks(a.uint("projectId"), a.uint("start"), a.uint("count"));
    return ticks ? Reply::json(ticks_json(*ticks)) : Reply::error(ticks.error().display());
  }));
  VD_TRY(d.attach("jvr_seek_ms", [](const Args& a, const States& s) {
    // The argument is a time in milliseconds and ticks are timed in nanoseconds, so it is
    // converted before the search. The reply is a tick index, and the cursor does not move.
    auto index = engine_of(s).seek(a.uint("projectId"), broker::first_ns_reported_at_or_after(a.num("timeMs")));
    return index ? Reply::json(std::to_string(*index)) : Reply::error(index.error().display());
  }));

  // Playback, cursor moves and the sample.
  VD_TRY(d.attach("jvr_play", [c](const Args& a, const States& s) {
    auto played = engine_of(s).play(a.uint("projectId"), c->events);
    return played ? Reply::null() : Reply::error(played.error().display());
  }));
  VD_TRY(d.attach("jvr_pause", [](const Args& a, const States& s) {
    auto paused = engine_of(s).pause(a.uint("projectId"));
    return paused ? Reply::null() : Reply::error(paused.error().display());
  }));
  VD_TRY(d.attach("jvr_set_speed", [](const Args& a, const States& s) {
    auto set = engine_of(s).set_speed(a.uint("projectId"), a.num("speed"));
    return set ? Reply::null() : Reply::error(set.error().display());
  }));
  VD_TRY(d.attach("jvr_get_play_state", [](const Args& a, const States& s) {
    auto state = engine_of(s).play_state(a.uint("projectId"));
    return state ? Reply::json(state->to_json()) : Reply::error(state.error().display());
  }));
  VD_TRY(d.attach("jvr_set_cursor", [](const Args& a, const States& s) {
    auto moved = engine_of(s).set_cursor(a.uint("projectId"), a.uint("cursor"));
    return moved ? Reply::null() : Reply::error(moved.error().display());
  }));
  VD_TRY(d.attach("jvr_advance_cursor_exact", [](const Args& a, const States& s) {
    // The "cursor" argument is the target tick to advance to, not the present position. "risk"
    // must be given, while a missing "playing" counts as false.
    auto done = advance_cursor_exact(engine_of(s), a.uint("projectId"), a.uint("cursor"),
                                     a.get<ExactAdvanceRiskSettings>("risk"), a.opt_bool("playing").value_or(false));
    return done ? Reply::json(done->to_json()) : Reply::error(done.error().display());
  }));
  VD_TRY(d.attach("jvr_open_sample", [c](const Args&, const States& s) { return c->open_sample(engine_of(s)); }));

  // Order placement.
  VD_TRY(d.attach("jvr_place_market_order", [](const Args& a, const States& s) {
    return order_reply(place_market_order(engine_of(s), a.uint("projectId"), a.str("side"), a.num("volume")));
  }));
  VD_TRY(d.attach("jvr_place_protected_order", [](const Args& a, const States& s) {
    // Price, stop-loss and take-profit may each be left out and are then passed on as empty
    // optionals, which keeps "not given" apart from a price of 0.
    return order_reply(place_protected_order(engine_of(s), a.uint("projectId"), a.str("side"), a.str("kind"),
                                             a.num("volume"), a.opt_num("price"), a.opt_num("sl"), a.opt_num("tp")));
  }));
  VD_TRY(d.attach("jvr_place_limit_order", [](const Args& a, const States& s) {
    return order_reply(
        place_limit_order(engine_of(s), a.uint("projectId"), a.str("side"), a.num("volume"), a.num("limitPrice")));
  }));
  VD_TRY(d.attach("jvr_place_linked_limit_order", [](const Args& a, const States& s) {
    // The linked position is a required argument here; an order without a link goes through the
    // plain limit command.
    return order_reply(place_linked_limit_order(engine_of(s), a.uint("projectId"), a.str("side"), a.num("volume"),
                                                a.num("limitPrice"), a.uint("linkedPosition")));
  }));
  VD_TRY(d.attach("jvr_place_stop_order", [](const Args& a, const States& s) {
    return order_reply(
        place_stop_order(engine_of(s), a.uint("projectId"), a.str("side"), a.num("volume"), a.num("stopPrice")));
  }));
  VD_TRY(d.attach("jvr_place_linked_stop_order", [](const Args& a, const States& s) {
    return order_reply(place_linked_stop_order(engine_of(s), a.uint("projectId"), a.str("side"), a.num("volume"),
                                               a.num("stopPrice"), a.uint("linkedPosition")));
  }));

  // Order and position management.
  VD_TRY(d.attach("jvr_cancel_order", [](const Args& a, const States& s) {
    return null_reply(cancel_order(engine_of(s), a.uint("projectId"), a.uint("orderId")));
  }));
  VD_TRY(d.attach("jvr_set_oco_pair", [](const Args& a, const States& s) {
    return null_reply(set_oco_pair(engine_of(s), a.uint("projectId"), a.uint("a"), a.uint("b")));
  }));
  VD_TRY(d.attach("jvr_sync_oco_pair", [](const Args& a, const States& s) {
    return null_reply(sync_oco_pair(engine_of(s), a.uint("projectId"), a.uint("a"), a.uint("b")));
  }));
  VD_TRY(d.attach("jvr_clear_oco_pair", [](const Args& a, const States& s) {
    return null_reply(clear_oco_pair(engine_of(s), a.uint("projectId"), a.uint("a"), a.uint("b")));
  }));
  VD_TRY(d.attach("jvr_modify_order", [](const Args& a, const States& s) {
    return null_reply(modify_order(engine_of(s), a.uint("projectId"), a.uint("orderId"), a.num("price")));
  }));
  VD_TRY(d.attach("jvr_replace_sl", [](const Args& a, const States& s) {
    // The reply carries an id, as for a placed order, whereas modify_order answers null.
    return order_reply(replace_sl(engine_of(s), a.uint("projectId"), a.uint("positionId"), a.num("price")));
  }));
  VD_TRY(d.attach("jvr_replace_tp", [](const Args& a, const States& s) {
    return order_reply(replace_tp(engine_of(s), a.uint("projectId"), a.uint("positionId"), a.num("price")));
  }));
  VD_TRY(d.attach("jvr_close_position", [](const Args& a, const States& s) {
    // The position id is optional, and a missing one is passed on as empty, not as 0.
    return order_reply(close_position(engine_of(s), a.uint("projectId"), a.opt_uint("positionId")));
  }));
  VD_TRY(d.attach("jvr_close_partial_position", [](const Args& a, const States& s) {
    return order_reply(
        close_partial_position(engine_of(s), a.uint("projectId"), a.opt_uint("positionId"), a.num("volume")));
  }));

  // Account.
  VD_TRY(d.attach("jvr_get_account", [](const Args& a, const States& s) {
    return account_reply(get_account(engine_of(s), a.uint("projectId")));
  }));
  VD_TRY(d.attach("jvr_set_initial_balance", [](const Args& a, const States& s) {
    return account_reply(set_initial_balance(engine_of(s), a.uint("projectId"), a.num("initialBalance")));
  }));
  VD_TRY(d.attach("jvr_set_account_settings", [](const Args& a, const States& s) {
    // The settings object has been through read_account_settings. The reply is the account as it
    // stands after the change.
    return account_reply(
        set_account_settings(engine_of(s), a.uint("projectId"), a.get<broker::AccountSettings>("settings")));
  }));

  // Project state and project files.
  VD_TRY(d.attach("jvr_get_project_state", [](const Args& a, const States& s) {
    auto snapshot = engine_of(s).project_state_snapshot(a.uint("projectId"));
    return snapshot ? record_reply(*snapshot) : Reply::error(snapshot.error().display());
  }));
  VD_TRY(d.attach("jvr_save_project_state", [c](const Args& a, const States& s) {
    // The page state is taken by value and moved on into the session. On success the reply is the
    // full record as written.
    return c->save_project_state(engine_of(s), a.uint("projectId"), a.get<project::ProjectUiState>("ui"));
  }));
  VD_TRY(d.attach("jvr_open_project_file", [c](const Args& a, const States& s) {
    return c->open_project_file(engine_of(s), a.path("projectFilePath"));
  }));
  VD_TRY(d.attach("jvr_delete_project_file", [c](const Args& a, const States& s) {
    return c->delete_project_file(engine_of(s), a.path("projectFilePath"));
  }));
  return {};
}

}  // namespace vd::replay
