/*
 * Turns stored import task rows into what the user sees and decides which worker files may go.
 * Each row is read by column position, then given a resume flag, a clean-up flag and a hint that
 * depend on its status, on the disk and on whether the import still runs in this process, so two
 * listings of an unchanged row can differ. One reader feeds both the list reply and the lookup of
 * a single task, which keeps their rules equal. Pruning reads the same table on its own, in the
 * same newest-first order, and reuses the resume rule to choose the files to keep.
 */
#include "csv_import/task_list.hpp"

#include <algorithm>
#include <set>
#include <climits>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/time.hpp"
#include "csv_import/import_summary.hpp"
#include "csv_import/import_tasks.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/text_rules.hpp"
#include "csv_import/worker_files.hpp"
#include "common/fs.hpp"
#include "common/json_members.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::int64_t kListLimit = 30;
// Wider than the list's limit, so a command can still answer for a task that has dropped off the
// visible list.
constexpr std::int64_t kFindLimit = 1000;
constexpr std::size_t kMaxNotes = 6;

// Compares without regard to letter case. A row with another target is still listed, but it can be
// neither resumed nor cleaned up and gets no hint from the rules below.
bool supported_target(std::string_view target) {
  const std::string t = ascii_lower(target);
  return t == kTickbinTarget || t == kTickpackTarget;
}

// Metadata readable (links followed), not a folder: a file the import can read.
bool regular_file_at(const stdfs::path& p) {
  std::error_code ec;
  const auto st = stdfs::status(p, ec);
  return !ec && stdfs::exists(st) && !stdfs::is_directory(st);
}

// Accepts a folder as well as a file. Links are followed, so a dangling one counts as nothing, and
// so does a path whose status cannot be read.
bool anything_at(const stdfs::path& p) {
  std::error_code ec;
  const auto st = stdfs::status(p, ec);
  return !ec && stdfs::exists(st);
}

// SQLite integers are signed. A plain cast would turn a stored -1 into 18446744073709551615, so
// negative values become 0.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// JSON has no form for NaN or infinity, so these become null just like an absent value.
ordered_json number_or_null(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? ordered_json(*v) : ordered_json(nullptr);
}

// The ordered object keeps the keys in the order they are assigned here. Both the single-task
// reply and the list use it, so a new field appears in both.
ordered_json task_object(const ImportTask& t) {
  ordered_json j = ordered_json::object();
  j["id"] = t.id;
  j["sourcePath"] = t.source_path;
  j["sourceFileName"] = t.source_file_name;
  j["sourceSchema"] = t.source_schema;
  j["sourceEncoding"] = t.source_encoding;
  j["targetFormat"] = t.target_format;
  j["outputPath"] = t.output_path;
  j["symbol"] = t.symbol;
  j["digits"] = t.digits;
  j["priceScale"] = vd::json::or_null(t.price_scale);
  j["timezoneOffsetMinutes"] = t.timezone_offset_minutes;
  j["performanceMode"] = vd::json::or_null(t.performance_mode);
  j["parallelWorkers"] = vd::json::or_null(t.parallel_workers);
  j["status"] = t.status;
  j["totalBytes"] = t.total_bytes;
  j["bytesRead"] = t.bytes_read;
  j["rowsRead"] = t.rows_read;
  j["rowsWritten"] = t.rows_written;
  j["rowsSkipped"] = t.rows_skipped;
  j["firstMs"] = number_or_null(t.first_ms);
  j["lastMs"] = number_or_null(t.last_ms);
  j["createdAtMs"] = t.created_at_ms;
  j["updatedAtMs"] = t.updated_at_ms;
  j["completedAtMs"] = vd::json::or_null(t.completed_at_ms);
  j["lastError"] = vd::json::or_null(t.last_error);
  j["qualityScore"] = t.quality_score ? ordered_json(static_cast<unsigned>(*t.quality_score)) : ordered_json(nullptr);
  j["qualityLabel"] = t.quality_label;
  j["qualityNotes"] = t.quality_notes;
  j["tickDuplicateCount"] = t.tick_duplicate_count;
  j["tickGapCount"] = t.tick_gap_count;
  j["maxTickGapMs"] = number_or_null(t.max_tick_gap_ms);
  j["maxSpreadRaw"] = vd::json::or_null(t.max_spread_raw);
  j["maxSpreadTimeMs"] = number_or_null(t.max_spread_time_ms);
  j["canResume"] = t.can_resume;
  j["canCleanup"] = t.can_cleanup;
  j["recoveryHint"] = vd::json::or_null(t.recovery_hint);
  return j;
}

// Paths and error texts may hold bytes that are not valid UTF-8. The replace handler writes a
// replacement character for them, where the default handler would throw.
std::string dump(const ordered_json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The numbers are positions in the SELECT of list_import_tasks, from 0 to 32. A column added in
// the middle there shifts all later ones here, so change both together.
ImportTask read_row(const sqlite::Statement& s) {
  const auto opt_int = [&](int i) { return s.column_is_null(i) ? std::nullopt : std::optional<std::int64_t>(s.column_int64(i)); };
  const auto opt_non_negative = [&](int i) {
    auto v = opt_int(i);
    return v ? std::optional<std::uint64_t>(non_negative(*v)) : std::nullopt;
  };
  const auto opt_real = [&](int i) { return s.column_is_null(i) ? std::nullopt : std::optional<double>(s.column_double(i)); };
  // Columns 18 and 19 hold nanoseconds and are converted. The times in columns 29 and 31 are
  // already stored as milliseconds and are read as they are.
  const auto opt_ms = [&](int i) {
    auto v = opt_int(i);
    return v ? std::optional<double>(time_ms(*v)) : std::nullopt;
  };
  ImportTask t;
  t.id = s.column_text(0);
  t.source_path = s.column_text(1);
  t.source_file_name = s.column_text(2);
  t.source_schema = s.column_text(3);
  t.target_format = s.column_text(4);
  t.output_path = s.column_text(5);
  t.symbol = s.column_text(6);
  const std::int64_t digits = s.column_int64(7);
  // A value that does not fit becomes 0 instead of being cut to its low 32 bits: 4294967297 would
  // otherwise read as 1.
  t.digits = digits >= 1 && digits <= UINT32_MAX ? static_cast<std::uint32_t>(digits) : 0;
  t.price_scale = opt_non_negative(8);
  const std::int64_t offset = s.column_int64(9);
  t.timezone_offset_minutes = offset >= INT32_MIN && offset <= INT32_MAX ? static_cast<std::int32_t>(offset) : 0;
  t.performance_mode = s.column_if_text(10);
  t.parallel_workers = opt_non_negative(11);
  t.status = s.column_text(12);
  t.total_bytes = non_negative(s.column_int64(13));
  t.bytes_read = non_negative(s.column_int64(14));
  t.rows_read = non_negative(s.column_int64(15));
  t.rows_written = non_negative(s.column_int64(16));
  t.rows_skipped = non_negative(s.column_int64(17));
  t.first_ms = opt_ms(18);
  t.last_ms = opt_ms(19);
  t.created_at_ms = non_negative(s.column_int64(20));
  t.updated_at_ms = non_negative(s.column_int64(21));
  t.completed_at_ms = opt_non_negative(22);
  t.last_error = s.column_if_text(23);
  // Clamped before the narrowing cast, which would turn 300 into 44; here it gives 100. A null
  // score stays absent, which differs from a score of 0.
  if (auto q = opt_int(24)) t.quality_score = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*q, 0, 100));
  t.quality_label = s.column_text(25);
  t.quality_notes = parse_quality_notes(s.column_text(26));
  t.tick_duplicate_count = non_negative(s.column_int64(27));
  t.tick_gap_count = non_negative(s.column_int64(28));
  t.max_tick_gap_ms = opt_real(29);
  t.max_spread_raw = opt_non_negative(30);
  t.max_spread_time_ms = opt_real(31);
  t.source_encoding = s.column_text(32);

  t.can_resume = can_resume(t.target_format, t.status, t.source_path);
  // A cancelled row can belong to an import that is still winding down, since cancelling writes
  // the status at once. The registry of running imports therefore overrides the row, so that
  // clean-up is not offered for files still in use.
  if (is_import_running(t.id)) {
    t.can_cleanup = false;
    t.recovery_hint = std::string(kHintStillStopping);
  } else {
    t.can_cleanup = can_cleanup(t.target_format, t.status, t.output_path);
    t.recovery_hint = recovery_hint(t.target_format, t.status, t.source_path, t.output_path);
  }
  return t;
}

}  // namespace

std::vector<std::string> parse_quality_notes(std::string_view stored) {
  std::vector<std::string> out;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(stored);
  } catch (const std::exception&) {
    return out;
  }
  // Only white space may follow the array; nlohmann already refuses other
  // trailing text. A non-array, or an element that is not a string, gives none.
  if (!j.is_array()) return out;
  // All elements are checked before any is copied, so a mixed array such as ["a", 3] gives no
  // notes rather than a partial list.
  for (const auto& e : j) {
    if (!e.is_string()) return {};
  }
  for (const auto& e : j) {
    std::string s = e.get<std::string>();
    const auto first = s.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) continue;
    // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
    s = s.substr(first, s.find_last_not_of(" \t\n\r\f\v") - first + 1);
    out.push_back(std::move(s));
    // Only kept notes count towards the limit; blank ones were skipped above.
    if (out.size() == kMaxNotes) break;
  }
  return out;
}

bool can_resume(std::string_view target, std::string_view status, std::string_view source_path) {
  if (!supported_target(target)) return false;
  const std::string s = ascii_lower(status);
  if (s != "interrupted" && s != "cancelled" && s != "failed") return false;
  return regular_file_at(stdfs::path(std::string(source_path)));
}

// The tests on text come first, so the disk is touched only for an unfinished, inactive task that
// has an output path.
bool can_cleanup(std::string_view target, std::string_view status, std::string_view output_path) {
  if (!supported_target(target)) return false;
  if (is_active_status(status)) return false;
  if (is_blank(output_path)) return false;
  if (ascii_lower(status) == "completed") return false;
  const stdfs::path root = task_output_root(output_path);
  // A listing that fails is not an error here: the answer then depends on the output itself.
  if (auto leftovers = list_stale_temp_outputs(root); leftovers && !leftovers->empty()) return true;
  if (!anything_at(root)) return false;
  // A folder with a manifest counts as a finished package. An output that is a plain file has
  // nothing beneath it, so it counts as unfinished, in line with what the clean-up command
  // removes.
  return !regular_file_at(root / "manifest.json");
}

// The first match wins. A missing source comes before the status hints because resuming is then
// impossible. Interrupted and cancelled tasks return before the leftovers test, so that hint
// reaches a failed task but never a cancelled one. An active task whose source is present gets
// none.
std::optional<std::string> recovery_hint(std::string_view target, std::string_view status, std::string_view source_path,
                                         std::string_view output_path) {
  if (!supported_target(target)) return std::nullopt;
  const std::string s = ascii_lower(status);
  if (s == "completed") return std::nullopt;
  if (!regular_file_at(stdfs::path(std::string(source_path)))) return std::string(kHintSourceMissing);
  if (s == "interrupted") return std::string(kHintInterrupted);
  if (s == "cancelled") return std::string(kHintCancelled);
  if (can_cleanup(target, status, output_path)) return std::string(kHintLeftovers);
  if (s == "failed") return std::string(kHintFailed);
  return std::nullopt;
}

Result<std::vector<ImportTask>, std::string> list_import_tasks(sqlite::Connection& db, std::int64_t limit) {
  VD_TRY(catalog::init_import_task_schema(db));
  // The column order is the contract with read_row; source_encoding stands last, at position 32.
  auto stmt = db.prepare(
      "SELECT id, source_path, source_file_name, source_schema, target_format, output_path, symbol, digits, "
      "price_scale, timezone_offset_minutes, performance_mode, parallel_workers, status, total_bytes, bytes_read, "
      "rows_read, rows_written, rows_skipped, first_ns, last_ns, created_at_ms, updated_at_ms, completed_at_ms, "
      "last_error, quality_score, quality_label, quality_notes, tick_duplicate_count, tick_gap_count, "
      "max_tick_gap_ms, max_spread_raw, max_spread_time_ms, source_encoding FROM import_tasks "
      "ORDER BY updated_at_ms DESC LIMIT ?1");
  if (!stmt) return unexpected("prepare csv import task list: " + stmt.error().text);
  if (auto b = stmt->bind(1, limit); !b) return unexpected("query csv import task list: " + b.error().text);
  std::vector<ImportTask> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return unexpected("read csv import task row: " + row.error().text);
    if (!*row) break;
    out.push_back(read_row(*stmt));
  }
  return out;
}

namespace {

Result<sqlite::Connection, std::string> open_catalog_for_list(const stdfs::path& catalog) {
  if (auto prepared = catalog::prepare_catalog(catalog); !prepared) {
    return unexpected("open replay catalog " + catalog.string() + ": " + prepared.error());
  }
  return catalog::open_catalog(catalog);
}

}  // namespace

// Searches the listed tasks instead of querying by id, so the result carries the same derived
// fields as the list. The cost is that rows ahead of the match are derived too, with their disk
// checks, and a task beyond the limit is reported as not existing.
Result<ImportTask, std::string> find_listed_import_task(const stdfs::path& catalog, std::string_view id) {
  auto db = open_catalog_for_list(catalog);
  if (!db) return unexpected(std::move(db).error());
  auto tasks = list_import_tasks(*db, kFindLimit);
  if (!tasks) return unexpected(std::move(tasks).error());
  for (auto& t : *tasks) {
    if (t.id == id) return std::move(t);
  }
  return unexpected("导入任务不存在: " + std::string(id));
}

std::string import_task_json(const ImportTask& task) { return dump(task_object(task)); }

std::string import_tasks_json(const std::vector<ImportTask>& tasks) {
  // Starts as an explicit array so that no tasks gives [] and not null.
  ordered_json a = ordered_json::array();
  for (const auto& t : tasks) a.push_back(task_object(t));
  return dump(a);
}

Result<std::string, std::string> list_csv_import_tasks(const stdfs::path& repository) {
  auto db = open_catalog_for_list(repository / catalog::kCatalogFileName);
  if (!db) return unexpected(std::move(db).error());
  VD_TRY(catalog::init_local_data_catalog_schema(*db));
  auto tasks = list_import_tasks(*db, kListLimit);
  if (!tasks) return unexpected(std::move(tasks).error());
  return import_tasks_json(*tasks);
}

namespace {

// A worker file's stem and whether the name is a temporary or backup copy:
// "<stem>.{request,status,result}.{json,tmp,bak}"; none for other names.
struct WorkerFileName {
  std::string stem;
  bool copy = false;
};

// For "a.b.request.tmp" the tail is 9 + 3 = 12 of 15 characters, which leaves the stem "a.b" and
// marks a copy. Dots in the stem do no harm because the match runs from the end.
std::optional<WorkerFileName> read_worker_file_name(std::string_view name) {
  for (std::string_view role : {".request.", ".status.", ".result."}) {
    for (std::string_view ext : {"json", "tmp", "bak"}) {
      const std::size_t tail = role.size() + ext.size();
      // The size test must come first: it refuses an empty stem and keeps the subtraction from
      // wrapping below zero.
      if (name.size() <= tail || !name.ends_with(ext) || name.substr(name.size() - tail, role.size()) != role) continue;
      return WorkerFileName{std::string(name.substr(0, name.size() - tail)), ext != "json"};
    }
  }
  return std::nullopt;
}

}  // namespace

// Works in three steps: collect the names, work out from the rows which stems to keep, then
// delete. Any error while reading the rows returns before the first deletion, so a half-read table
// never makes files look orphaned.
Result<std::vector<std::string>, std::string> prune_worker_files(const stdfs::path& repository) {
  const stdfs::path catalog = repository / catalog::kCatalogFileName;
  const stdfs::path folder = worker_file_paths(catalog, "").folder;
  std::vector<std::string> removed;
  if (!regular_file_at(catalog) || !anything_at(folder)) return removed;
  std::vector<std::pair<std::string, WorkerFileName>> files;
  {
    std::error_code ec;
    for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // is_regular_file follows links, so links need their own test to be left alone.
      if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
      std::string name = it->path().filename().string();
      if (auto parsed = read_worker_file_name(name)) files.emplace_back(std::move(name), std::move(*parsed));
    }
  }
  if (files.empty()) return removed;

  // Stems of the kept tasks and of the running ones. Stems can be shared by
  // two ids; a stem is kept when any of its tasks is.
  std::set<std::string> kept, running;
  {
    auto db = open_catalog_for_list(catalog);
    if (!db) return unexpected(std::move(db).error());
    VD_TRY(catalog::init_import_task_schema(*db));
    auto stmt = db->prepare("SELECT id, target_format, status, source_path FROM import_tasks ORDER BY updated_at_ms DESC");
    if (!stmt) return unexpected("prepare csv import task list: " + stmt.error().text);
    std::set<std::string> present;
    // Rows whose stem has no file are passed over below, which spares them the disk check in
    // can_resume.
    for (const auto& [name, file] : files) present.insert(file.stem);
    // The counter advances for skipped rows too, so it is the row's place in the whole list.
    // Places 0 to 29 are kept outright; the 31st row, at 30, must be active or resumable.
    for (std::int64_t listed = 0;; ++listed) {
      auto row = stmt->step();
      if (!row) return unexpected("read csv import task row: " + row.error().text);
      if (!*row) break;
      const std::string stem = worker_file_stem(stmt->column_text(0));
      if (!present.contains(stem)) continue;
      const std::string status = stmt->column_text(2);
      if (is_active_status(status)) running.insert(stem);
      if (listed < kListLimit || is_active_status(status) ||
          can_resume(stmt->column_text(1), status, stmt->column_text(3))) {
        kept.insert(stem);
      }
    }
  }
  for (const auto& [name, file] : files) {
    // A running stem is also a kept one, so its copies stay. A kept stem that is not running loses
    // its tmp and bak files but not its json files; a stem not kept loses all of them.
    const bool keep = kept.contains(file.stem) && !(file.copy && !running.contains(file.stem));
    if (keep) continue;
    // A file that cannot be removed is left out of the reply and does not stop the rest.
    if (fs::remove_file(folder / name)) removed.push_back(name);
  }
  // Directory order is unspecified, so sorting gives the caller a stable result.
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace vd::csv_import
