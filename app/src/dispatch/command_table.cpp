/*
 * Turns a compact table of text rows into the list of CommandSpec records that the dispatcher
 * works from, and finds a command's index by its name. On first use each row's argument and state
 * texts are split into words and parsed, and its index is filed under the length of its name.
 * find_command then compares only names of equal length. The index it returns follows the table's
 * order, so it also selects the entry in command_table(). Names, keys and types stay views into
 * the row literals, which live as long as the program.
 */
#include "dispatch/command_table.hpp"

#include <array>
#include <cstdlib>
#include <cstring>

namespace vd::dispatch {
namespace {

constexpr Mode S = Mode::Sync;
constexpr Mode A = Mode::Async;

// One row as written: arguments as "key:kind" separated by blanks, a "?" after
// the kind for an optional one; kinds uint, u32, i32, num, str, bool, a type
// name, or a type name in brackets for an array. States separated by blanks.
struct Row {
  std::string_view name;
  // The kind path is accepted too and becomes ArgKind::Path.
  std::string_view args;
  // Keys under which the StateRegistry is searched; an empty text means that the command uses
  // none.
  std::string_view states;
  // Rows are filled by position, so one that sets a later column must write out those before it:
  // the Chan rows give S and kJson, which are the defaults, only to reach kChan.
  Mode mode = S;
  ReplyForm reply = ReplyForm::Json;
  ErrorForm error = ErrorForm::Text;
};

constexpr ErrorForm kChan = ErrorForm::ChanRecord;
constexpr ErrorForm kWave = ErrorForm::WaveRecord;
constexpr ReplyForm kJson = ReplyForm::Json;
constexpr ReplyForm kBytes = ReplyForm::Bytes;

// A new command's name must keep to kMinCommandNameLength and kMaxCommandNameLength: greet has the
// minimum of 5 characters and jvr_generate_local_data_health_cache the maximum of 36. A longer
// name makes the Table constructor throw, and a shorter one is stored but not found. Argument
// texts that run over two literals need a blank at the join, as after "timezoneOffsetMinutes:i32?
// " in jvr_import_csv, or the arguments on both sides become one word.
constexpr Row kRows[] = {
    // Application shell
    {"greet", "name:str", ""},
    {"app_version", "", ""},
    {"jvr_get_app_settings", "", ""},
    {"jvr_save_app_settings", "settings:AppSettings", ""},
    {"jvr_get_storage_info", "", "", A},
    {"jvr_open_replay_data_repository_dir", "", ""},
    {"jvr_open_replay_imports_dir", "", ""},
    {"jvr_record_diagnostic_error", "report:DiagnosticClientErrorReport", ""},
    {"jvr_export_diagnostics", "projectId:uint?", "engine"},
    {"jvr_open_diagnostics_dir", "", ""},
    // Replay sessions and playback
    {"jvr_open_tickbin", "path:path", "engine"},
    {"jvr_open_tickbin_fresh", "path:path", "engine"},
    {"jvr_open_sample", "", "engine"},
    {"jvr_close_tickbin", "projectId:uint", "engine sessions"},
    {"jvr_get_meta", "projectId:uint", "engine"},
    {"jvr_list_projects", "", "engine"},
    {"jvr_get_ticks", "projectId:uint start:uint count:uint", "engine"},
    {"jvr_seek_ms", "projectId:uint timeMs:num", "engine"},
    {"jvr_play", "projectId:uint", "engine"},
    {"jvr_pause", "projectId:uint", "engine"},
    {"jvr_set_speed", "projectId:uint speed:num", "engine"},
    {"jvr_set_cursor", "projectId:uint cursor:uint", "engine"},
    {"jvr_advance_cursor_exact", "projectId:uint cursor:uint risk:ExactAdvanceRiskSettings playing:bool?", "engine"},
    {"jvr_get_play_state", "projectId:uint", "engine"},
    {"jvr_get_bars", "projectId:uint granularity:str startMs:num? endMs:num?", "engine"},
    // Simulated broker and trading account
    {"jvr_place_market_order", "projectId:uint side:str volume:num", "engine"},
    {"jvr_place_protected_order", "projectId:uint side:str kind:str volume:num price:num? sl:num? tp:num?", "engine"},
    {"jvr_place_limit_order", "projectId:uint side:str volume:num limitPrice:num", "engine"},
    {"jvr_place_linked_limit_order", "projectId:uint side:str volume:num limitPrice:num linkedPosition:uint", "engine"},
    {"jvr_place_stop_order", "projectId:uint side:str volume:num stopPrice:num", "engine"},
    {"jvr_place_linked_stop_order", "projectId:uint side:str volume:num stopPrice:num linkedPosition:uint", "engine"},
    {"jvr_cancel_order", "projectId:uint orderId:uint", "engine"},
    {"jvr_modify_order", "projectId:uint orderId:uint price:num", "engine"},
    {"jvr_set_oco_pair", "projectId:uint a:uint b:uint", "engine"},
    {"jvr_sync_oco_pair", "projectId:uint a:uint b:uint", "engine"},
    {"jvr_clear_oco_pair", "projectId:uint a:uint b:uint", "engine"},
    {"jvr_replace_sl", "projectId:uint positionId:uint price:num", "engine"},
    {"jvr_replace_tp", "projectId:uint positionId:uint price:num", "engine"},
    {"jvr_close_position", "projectId:uint positionId:uint?", "engine"},
    {"jvr_close_partial_position", "projectId:uint positionId:uint? volume:num", "engine"},
    {"jvr_get_account", "projectId:uint", "engine"},
    {"jvr_set_initial_balance", "projectId:uint initialBalance:num", "engine"},
    {"jvr_set_account_settings", "projectId:uint settings:AccountSettings", "engine"},
    // Projects, project state and trade history
    {"jvr_open_project_file", "projectFilePath:path", "engine"},
    {"jvr_delete_project_file", "projectFilePath:path", "engine"},
    {"jvr_get_project_state", "projectId:uint", "engine"},
    {"jvr_save_project_state", "projectId:uint ui:ProjectUiState", "engine"},
    {"jvr_import_trade_history", "path:path timezoneOffsetMinutes:i32?", "", A},
    // Chart analysis
    {"jvr_compute_indicator", "projectId:uint granularity:str startMs:num? endMs:num? request:IndicatorRequest",
     "engine"},
    {"jvr_compute_indicators",
     "projectId:uint granularity:str startMs:num? endMs:num? requests:[IndicatorBatchRequest]", "engine"},
    {"jvr_compute_candle_patterns", "bars:[BarDtoAsSent]", ""},
    {"jvr_compute_supply_demand_zones", "bars:[BarDto] granularity:str settings:SupplyDemandSettings", "", A},
    {"jvr_compute_smc_structures", "bars:[BarDto] granularity:str settings:SmcSettings", "", A},
    {"jvr_compute_harmonic_patterns", "bars:[BarDto] granularity:str settings:HarmonicSettings", "", A},
    {"jvr_compute_chanlun_structures", "bars:[BarDto] granularity:str settings:ChanlunSettings", "", A},
    {"jvr_compute_chanlun_level_linkage",
     "primary:ChanlunOutputDto secondary:ChanlunOutputDto primaryGranularity:str secondaryGranularity:str", "", A},
    {"jvr_compute_structures_batch", "bars:[BarDto] granularity:str request:StructureBatchRequest", "", A},
    // Chan theory analysis
    {"jvr_compute_chan_v1", "request:ChanAnalyzeRequestDto", "", S, kJson, kChan},
    {"jvr_compute_chan_v1_mtf", "request:ChanMtfAnalyzeRequestDto", "", S, kJson, kChan},
    {"jvr_compute_chan_v2", "request:ChanAnalyzeRequestDto", "", S, kJson, kChan},
    {"jvr_compute_chan_v2_dev", "request:ChanAnalyzeRequestDto", "", S, kJson, kChan},
    {"jvr_compute_chan_v2_mtf", "request:ChanMtfAnalyzeRequestDto", "", S, kJson, kChan},
    {"jvr_compute_chan_v2_dev_mtf", "request:ChanMtfAnalyzeRequestDto", "", S, kJson, kChan},
    // Wave commands
    {"jvr_wave_analyze", "request:WaveAnalyzeRequest", "engine sessions", A, kBytes, kWave},
    {"jvr_wave_analyze_constrained", "request:WaveConstrainedAnalyzeRequest", "engine sessions", A, kBytes, kWave},
    {"jvr_wave_global_structure", "request:WaveGlobalStructureRequest", "engine sessions", A, kJson, kWave},
    {"jvr_wave_validate_manual_count", "request:WaveManualValidationRequest", "engine sessions", A, kJson, kWave},
    {"jvr_wave_evaluate_teaching_attempt", "request:WaveTeachingAttemptRequest", "engine sessions", A, kJson, kWave},
    // Local data catalog, health and maintenance
    {"jvr_get_startup_local_data_index", "", "engine", A},
    {"jvr_list_project_files", "", ""},
    {"jvr_list_local_data_files", "", "", A},
    {"jvr_list_local_data_files_quick", "", "", A},
    {"jvr_set_local_data_note", "tickbinPath:path note:str", ""},
    {"jvr_get_project_health", "projectId:uint granularity:str?", "engine"},
    {"jvr_get_project_file_health", "projectFilePath:path granularity:str?", ""},
    {"jvr_get_local_data_health", "tickbinPath:path granularity:str?", ""},
    {"jvr_get_local_data_health_cache", "tickbinPath:path granularity:str?", ""},
    {"jvr_generate_local_data_health_cache", "tickbinPath:path granularity:str?", ""},
    {"jvr_repair_local_data_by_tickbin", "tickbinPath:path", ""},
    {"jvr_rebuild_v4_local_bar_caches", "tickbinPath:path", ""},
    {"jvr_repair_local_data_warehouse", "", ""},
    {"jvr_cleanup_local_data_warehouse", "", ""},
    {"jvr_delete_local_data", "projectFilePath:path", "engine"},
    {"jvr_delete_local_data_by_tickbin", "tickbinPath:path", "engine"},
    // CSV import tasks
    {"jvr_preview_csv", "csvPath:path timezoneOffsetMinutes:i32? hasHeaders:bool? encoding:str?", ""},
    {"jvr_import_csv",
     "csvPath:path symbol:str digits:u32 lenient:bool maxBad:uint timezoneOffsetMinutes:i32? "
     "layout:CsvImportLayout? hasHeaders:bool? encoding:str? importId:str?",
     "engine", A},
    {"jvr_import_qdm_csv_v4_local",
     "csvPath:path symbol:str digits:u32 priceScale:uint? timezoneOffsetMinutes:i32? encoding:str? importId:str? "
     "performanceMode:str? parallelWorkers:uint?",
     "engine", A},
    {"jvr_list_csv_import_tasks", "", ""},
    {"jvr_resume_csv_import_task", "importId:str", "engine", A},
    {"jvr_cancel_csv_import_task", "importId:str", ""},
    {"jvr_cleanup_csv_import_task", "importId:str", "engine"},
    {"jvr_delete_csv_import_task", "importId:str", "engine"},
    // Data center
    {"jvr_get_data_center", "", ""},
    {"jvr_save_data_center", "update:DataCenterSaveRequest", ""},
    {"jvr_sync_data_center", "endpoint:str?", "", A},
    {"jvr_plan_data_center_product", "product:DataCenterProduct", "", A},
    {"jvr_download_data_center_product", "product:DataCenterProduct", "", A},
    {"jvr_cancel_data_center_download", "symbol:str", ""},
    {"jvr_set_data_center_download_limit", "bytesPerSec:uint?", ""},
    {"jvr_list_data_center_download_tasks", "", ""},
    {"jvr_delete_data_center_download_task", "taskId:str? symbol:str?", ""},
    // Updater
    {"jvr_check_update", "request:UpdateCheckRequest?", "", A},
    {"jvr_download_update", "package:UpdatePackage", "", A},
    {"jvr_install_update", "downloaded:DownloadedUpdate", "handoffState"},
    {"jvr_finish_update_exit", "handoffId:str", "handoffState"},
    {"jvr_get_update_handoff_status", "handoffId:str?", "handoffState"},
    // AI replay assistant
    {"jvr_get_ai_settings", "", ""},
    {"jvr_save_ai_settings", "update:AiSettingsUpdate", ""},
    {"jvr_ai_replay_assist", "request:AiReplayAssistRequest", "engine", A},
};

// Runs of blanks count as one and those at the ends are dropped, so "engine sessions" gives two
// words and an empty text gives none. The words are views into the text behind `s`, which must
// outlive them; both callers pass row literals.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] != ' ') ++pos;
    // Nothing is left after trailing blanks, and parse_arg would abort on an empty word.
    if (pos > start) out.push_back(s.substr(start, pos - start));
  }
  return out;
}

// Splits at the first colon and takes a final "?" off the kind before comparing it: "startMs:num?"
// gives the key startMs, the kind Num and optional true.
ArgSpec parse_arg(std::string_view word) {
  const std::size_t colon = word.find(':');
  if (colon == std::string_view::npos) std::abort();  // a malformed row is a build mistake; tests read every row
  ArgSpec a;
  a.key = word.substr(0, colon);
  std::string_view kind = word.substr(colon + 1);
  if (kind.ends_with('?')) {
    a.optional = true;
    kind.remove_suffix(1);
  }
  if (kind == "uint") a.kind = ArgKind::Uint;
  else if (kind == "u32") a.kind = ArgKind::U32;
  else if (kind == "i32") a.kind = ArgKind::I32;
  else if (kind == "num") a.kind = ArgKind::Num;
  else if (kind == "str") a.kind = ArgKind::Str;
  else if (kind == "path") a.kind = ArgKind::Path;
  else if (kind == "bool") a.kind = ArgKind::Bool;
  else {
    // A word that is no built-in kind is taken as a type name without a check here. A misspelt
    // kind therefore shows up when the command is attached, since no reader is defined for it.
    // Brackets stay part of the name, so "[BarDto]" and "BarDto" need separate readers.
    a.kind = ArgKind::Named;
    a.type = kind;
  }
  return a;
}

struct Table {
  // Not changed after construction: command_table() hands out a span over it and by_length holds
  // positions in it.
  std::vector<CommandSpec> rows;
  // Row indices by name length, for matching without hashing.
  std::array<std::vector<std::uint16_t>, kMaxCommandNameLength + 1> by_length;

  Table() {
    rows.reserve(std::size(kRows));
    for (const Row& r : kRows) {
      CommandSpec spec;
      spec.name = r.name;
      for (std::string_view w : words(r.args)) spec.args.push_back(parse_arg(w));
      spec.states = words(r.states);
      spec.mode = r.mode;
      spec.reply = r.reply;
      spec.error = r.error;
      // Done before the push below, so rows.size() is the index that this row is about to get.
      // at() throws for a name longer than the array allows, whereas [] would reach outside it.
      by_length.at(r.name.size()).push_back(static_cast<std::uint16_t>(rows.size()));
      rows.push_back(std::move(spec));
    }
  }
};

// Built by the first call, and once even when several threads arrive together, as C++ guarantees
// for local statics. Later calls only read it, so they need no lock.
const Table& table() {
  static const Table t;
  return t;
}

}  // namespace

// The span covers a static object, so callers may keep references to single specs while the
// program runs.
std::span<const CommandSpec> command_table() { return table().rows; }

// Gives the row's index and not its spec, because the dispatcher keeps the command bodies in an
// array of the same order.
std::optional<std::size_t> find_command(std::string_view name) {
  // The upper bound also keeps the unchecked by_length[name.size()] below inside its array of
  // kMaxCommandNameLength + 1 entries.
  if (name.size() < kMinCommandNameLength || name.size() > kMaxCommandNameLength) return std::nullopt;
  const Table& t = table();
  // Indices in a bucket rise in table order, so if a name were written twice the earlier row would
  // be found.
  for (std::uint16_t i : t.by_length[name.size()]) {
    // Both texts have the same length, since the bucket was chosen by it, so comparing name.size()
    // bytes covers each of them whole. jvr_get_meta and jvr_get_bars share the bucket for length
    // 12 and are told apart only here.
    if (std::memcmp(t.rows[i].name.data(), name.data(), name.size()) == 0) return i;
  }
  return std::nullopt;
}

}  // namespace vd::dispatch
