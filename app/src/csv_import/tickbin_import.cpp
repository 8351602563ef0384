/*
 * Carries one CSV import from the request to an opened replay session. The request is checked
 * first, then the symbol and output are locked and a task row is inserted, which has to exist
 * before the worker starts because later steps update it by import id. The calling thread waits
 * for the worker, then completes the row, registers the tick file as a local asset and opens it.
 * Once the file is finished, failed catalog writes are only logged, while a stop or a failed
 * opening returns an error and leaves the file in place.
 */
#include "csv_import/tickbin_import.hpp"

#include <sys/statvfs.h>

#include <cstdio>
#include <system_error>

#include "local_data/catalog/bar_status.hpp"
#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/resource_locks.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "csv_import/import_tasks.hpp"
#include "csv_import/progress_event.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/text_rules.hpp"
#include "csv_import/worker_launcher.hpp"
#include "csv_importer/encoding.hpp"
#include "local_data/local_index/manifest_summary.hpp"
#include "project/paths.hpp"
#include "replay/engine.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;
using csv_importer::CsvEncoding;

namespace {

// Room of 1 GiB that must stay free on top of the estimated size of the import.
constexpr std::uint64_t kDiskReserveBytes = 1ULL << 30;

// A dash marks a column that the layout does not have, so it cannot be confused with column 0.
std::string column(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("-"); }

// Comparing against UINT64_MAX - a finds the overflow without causing it; the sum then sticks at
// the maximum and does not wrap to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The stem of the source file name: the whole name without a dot or with
// only a leading one, ".." for "..", else the part before the last dot.
std::string source_stem(const std::string& csv_path) {
  const std::string name = stdfs::path(csv_path).filename().string();
  // A path that ends in a slash has an empty file name.
  if (name.empty()) return "ticks";
  if (name == "..") return name;
  const auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  // "EURUSD.2024.csv" gives "EURUSD.2024" and ".csv" stays ".csv". A stem that path_text would
  // alter is replaced by "ticks".
  return path_text(stem) == stem ? stem : std::string("ticks");
}


// Counts the blocks open to unprivileged users, not all free ones. The result is empty when the
// folder cannot be queried, which the caller must keep apart from 0 bytes free.
std::optional<std::uint64_t> volume_free_bytes(const stdfs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  std::uint64_t bytes = 0;
  // An overflowing product counts as the maximum, since a wrapped value could look like a full
  // disk.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(st.f_bavail), static_cast<std::uint64_t>(st.f_frsize), &bytes)) return UINT64_MAX;
  return bytes;
}


// Empty without rows, because the two times then describe no tick. Rows within one day give a
// single date, longer imports the first and last date.
std::string data_range(const CsvImportWorkerSummary& c) {
  if (c.rows_written == 0) return {};
  auto first = local_index::format_date_dots(c.first_ns);
  auto last = local_index::format_date_dots(c.last_ns);
  if (!first || !last) return {};
  return *first == *last ? *first : *first + " 至 " + *last;
}

// Registers the finished tick file in the catalog's local assets.
Status register_tickbin_asset(const stdfs::path& catalog, const stdfs::path& output, const std::string& symbol,
                              const std::string& import_id, std::uint32_t digits, const CsvImportWorkerSummary& c) {
  if (auto prepared = catalog::prepare_catalog(catalog); !prepared) {
    return unexpected("open replay catalog " + catalog.string() + ": " + prepared.error());
  }
  auto db = catalog::open_catalog(catalog);
  if (!db) return unexpected(std::move(db).error());
  // The tables have to exist before the INSERT below is prepared, as SQLite resolves table names
  // at that point.
  VD_TRY(catalog::init_local_data_catalog_schema(*db));
  const std::string output_text = path_text(output);
  std::error_code ec;
  // A failed size query does not stop the registration: ec is looked at when the size is bound,
  // and 0 is stored then.
  const std::uint64_t size = stdfs::file_size(output, ec);
  const std::int64_t now = static_cast<std::int64_t>(now_ms());
  // Inside the lambda each VD_TRY leaves only the lambda, so all SQL failures meet in one place
  // and get the same message prefix.
  auto ran = [&]() -> sqlite::SqlResult<void> {
    // Registering the same asset id again updates the row. Columns missing from the SET list, such
    // as created_at_ms, keep their first value, and the note is kept explicitly so that a user's
    // text is not replaced by the empty one inserted here. Parameter 6 fills both path columns and
    // parameter 13 all three times, so the numbers of the binds below must follow the VALUES list
    // and not the column order.
    auto stmt = db->prepare(
        "INSERT INTO local_assets (asset_id, symbol, display_name, data_format, source_kind, source_type, "
        "target_format, tickpack_version, chunk_format, import_task_id, manifest_sha256, root_path, manifest_path, "
        "data_range, digits, price_scale, tick_count, first_ns, last_ns, file_size, status, note, created_at_ms, "
        "updated_at_ms, checked_at_ms) "
        "VALUES (?1, ?2, ?3, 'tickbin', 'user-import', 'csv_import', ?4, NULL, NULL, ?5, '', ?6, ?6, ?7, ?8, NULL, "
        "?9, ?10, ?11, ?12, 'ready', '', ?13, ?13, ?13) "
        "ON CONFLICT(asset_id) DO UPDATE SET symbol=excluded.symbol, display_name=excluded.display_name, "
        "data_format=excluded.data_format, source_kind=excluded.source_kind, source_type=excluded.source_type, "
        "target_format=excluded.target_format, import_task_id=excluded.import_task_id, "
        "root_path=excluded.root_path, manifest_path=excluded.manifest_path, data_range=excluded.data_range, "
        "digits=excluded.digits, tick_count=excluded.tick_count, first_ns=excluded.first_ns, "
        "last_ns=excluded.last_ns, file_size=excluded.file_size, status=excluded.status, note=local_assets.note, "
        "updated_at_ms=excluded.updated_at_ms, checked_at_ms=excluded.checked_at_ms");
    if (!stmt) return unexpected(std::move(stmt).error());
    // The asset id is derived from the output path and not from the import id, so one file keeps
    // one row.
    VD_TRY(stmt->bind(1, catalog::local_asset_id_for(output, std::nullopt)));
    VD_TRY(stmt->bind(2, symbol));
    VD_TRY(stmt->bind(3, symbol + " CSV 导入数据"));
    VD_TRY(stmt->bind(4, kTickbinTarget));
    VD_TRY(stmt->bind(5, trim_space(import_id)));
    VD_TRY(stmt->bind(6, output_text));
    VD_TRY(stmt->bind(7, data_range(c)));
    VD_TRY(stmt->bind(8, static_cast<std::int64_t>(digits)));
    VD_TRY(stmt->bind(9, capped(c.rows_written)));
    // Without rows both times are stored as NULL, since 0 would read as a real moment in 1970.
    if (c.rows_written != 0) {
      VD_TRY(stmt->bind(10, c.first_ns));
      VD_TRY(stmt->bind(11, c.last_ns));
    } else {
      VD_TRY(stmt->bind_null(10));
      VD_TRY(stmt->bind_null(11));
    }
    VD_TRY(stmt->bind(12, ec ? std::int64_t{0} : capped(size)));
    VD_TRY(stmt->bind(13, now));
    return stmt->run();
  }();
  if (!ran) return unexpected("upsert tickbin csv import local asset: " + ran.error().text);
  return {};
}

}  // namespace

// Builds the text stored as the task's source schema. No layout and a header row give
// "auto_detect:with_headers".
std::string layout_id(const std::optional<CsvImportWorkerLayout>& layout, bool has_headers) {
  const std::string headers = has_headers ? "with_headers" : "no_headers";
  if (!layout) return "auto_detect:" + headers;
  const CsvImportWorkerLayout& l = *layout;
  if (equals_ascii_ci(l.kind, "tick")) {
    // The plain order of time, bid, ask without a date column has a fixed name. Other tick layouts
    // spell out their columns: date 0, time 1, bid 2, ask 3 give
    // "tick_custom:d0_t1_b2_a3:with_headers".
    if (!l.date && l.time == 0 && l.bid == 1u && l.ask == 2u) return "qdm_datetime_bid_ask_volume:" + headers;
    return "tick_custom:d" + column(l.date) + "_t" + std::to_string(l.time) + "_b" + column(l.bid) + "_a" +
           column(l.ask) + ":" + headers;
  }
  if (equals_ascii_ci(l.kind, "ohlc")) {
    const std::optional<std::uint64_t> spread =
        l.spread_points ? std::optional<std::uint64_t>(*l.spread_points) : std::nullopt;
    return "ohlc_custom:d" + column(l.date) + "_t" + std::to_string(l.time) + "_o" + column(l.open) + "_h" +
           column(l.high) + "_l" + column(l.low) + "_c" + column(l.close) + "_v" + column(l.volume) + "_s" +
           column(spread) + ":" + headers;
  }
  // For other kinds the columns are not part of the id, so two layouts of the same kind share it.
  return trim_space(l.kind) + "_custom:" + headers;
}

// Divides by 1024 until the value fits its unit: 1023 gives "1023 B" and 1536 gives "1.5 KB". TB
// is the last unit, so larger sizes just get a larger number.
std::string byte_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

// Requires 1.25 times the source size, another 1.5 times if it must be transcoded, and the
// reserve. A 4 GiB source needs 5 + 1 = 6 GiB, or 5 + 6 + 1 = 12 GiB with transcoding. free_bytes
// replaces the system query when given.
Status check_disk_space(const stdfs::path& folder, std::uint64_t s, bool needs_transcoding,
                        const std::function<std::optional<std::uint64_t>(const stdfs::path&)>& free_bytes) {
  if (s == 0) return {};
  std::uint64_t required = saturating_add(s, s / 4);
  if (needs_transcoding) required = saturating_add(required, saturating_add(s, s / 2));
  required = saturating_add(required, kDiskReserveBytes);
  stdfs::path candidate = folder;
  // The folder may not exist yet, and free space can only be asked of an existing path, so the
  // loop climbs to the nearest existing ancestor. A symbolic link counts as existing by itself,
  // whatever it points to.
  for (;;) {
    std::error_code ec;
    (void)stdfs::symlink_status(candidate, ec);
    if (!ec && stdfs::exists(stdfs::symlink_status(candidate, ec))) break;
    // The climb ends at the root, which is its own parent, or at a relative name without a parent.
    // Space that cannot be measured gives a warning and lets the import go on.
    if (!candidate.has_parent_path() || candidate.parent_path() == candidate) {
      log::warn(kImportLogTarget, "csv import disk space check unavailable for " + folder.string());
      return {};
    }
    candidate = candidate.parent_path();
  }
  const auto available = free_bytes ? free_bytes(candidate) : volume_free_bytes(candidate);
  if (!available) {
    log::warn(kImportLogTarget, "csv import disk space check unavailable for " + folder.string());
    return {};
  }
  if (*available >= required) return {};
  return unexpected("CSV_IMPORT.DISK_SPACE: 磁盘空间不足。导入前建议至少保留 " + byte_size_text(required) + "，当前可用 " +
                    byte_size_text(*available) + "。请更换数据目录或清理磁盘后继续。");
}

// Whatever is not named here, Auto included, becomes "utf-8", so callers should pass the resolved
// encoding and not the user's choice.
std::string_view stored_encoding_name(CsvEncoding e) {
  switch (e) {
    case CsvEncoding::Utf16Le: return "utf-16le";
    case CsvEncoding::Utf16Be: return "utf-16be";
    case CsvEncoding::Gbk: return "gbk";
    case CsvEncoding::Gb18030: return "gb18030";
    default: return "utf-8";
  }
}

Result<SourceEncoding, std::string> resolve_source_encoding(const std::string& csv_path,
                                                           const std::optional<std::string>& encoding) {
  const std::string choice_text = encoding.value_or("auto");
  const CsvEncoding choice = csv_importer::parse_encoding_choice(choice_text);
  if (choice == CsvEncoding::Unsupported) {
    return unexpected("不支持的 CSV 编码 " + choice_text + "；可选 auto、utf-8、utf-16le、utf-16be、gbk、gb18030");
  }
  CsvEncoding resolved = choice;
  bool bom = false;
  // Detection runs for these two choices only; another explicit encoding is taken at its word. For
  // explicit UTF-8 it can reveal a byte order mark but never changes the encoding.
  if (choice == CsvEncoding::Auto || choice == CsvEncoding::Utf8) {
    auto detected = csv_importer::detect_encoding(csv_path);
    if (choice == CsvEncoding::Auto) {
      if (!detected) return unexpected("CSV 编码检测失败: " + detected.error().text);
      resolved = detected->encoding;
    }
    // An explicit UTF-8 whose detection fails reads the file as it is.
    bom = detected && detected->bom && detected->encoding == CsvEncoding::Utf8;
  }
  // UTF-8 with a byte order mark counts as needing transcoding although its encoding is already
  // right; UTF-8 without one does not.
  const bool needs_transcoding = resolved != CsvEncoding::Utf8 || bom;
  return SourceEncoding{resolved, needs_transcoding};
}

// Blocks until the worker has ended and the session is open. An error does not mean that nothing
// was imported: after the worker's success it can also report a stop or a failed opening.
Result<std::string, std::string> run_tickbin_import(const CsvImportDeps& deps, replay::ReplayEngine& engine,
                                                    const TickbinImportRequest& req) {
  const std::string symbol = trim_space(req.symbol);
  if (symbol.empty()) return unexpected(std::string("symbol is required"));
  if (req.digits > 10) return unexpected(std::string("digits must be <= 10"));
  auto repo = deps.repository_dir();
  if (!repo) return unexpected(std::move(repo).error());
  const stdfs::path catalog = *repo / catalog::kCatalogFileName;
  const stdfs::path imports = *repo / "imports";
  std::error_code ec;
  stdfs::create_directories(imports, ec);
  if (ec) return unexpected("create_dir_all: " + ec.message());
  // Symbol EURUSD and source ticks.csv give a name like "EURUSD_ticks_1704067200.tickbin", where
  // the number is the current time in seconds.
  const stdfs::path output = imports / (project::sanitize_file_name(symbol) + "_" +
                                        project::sanitize_file_name(source_stem(req.csv_path)) + "_" +
                                        std::to_string(now_ms() / 1000) + ".tickbin");

  // The symbol and the output stay taken until the import has replied,
  // replay opening included.
  auto hold = resource_locks::acquire({resource_locks::ResourceKey::asset(symbol), resource_locks::ResourceKey::target(output)});
  if (!hold) return unexpected(hold.error());

  const std::uint64_t total_bytes = stdfs::file_size(req.csv_path, ec);
  if (ec) return unexpected("CSV_IMPORT.SOURCE: 无法读取源文件 " + req.csv_path + ": " + ec.message());

  // The encoding is settled before the disk check because transcoding raises the space required.
  auto source_encoding = resolve_source_encoding(req.csv_path, req.encoding);
  if (!source_encoding) return unexpected(std::move(source_encoding).error());
  const CsvEncoding resolved = source_encoding->encoding;
  const bool needs_transcoding = source_encoding->needs_transcoding;
  VD_TRY(check_disk_space(imports, total_bytes, needs_transcoding));

  const bool has_headers = req.has_headers.value_or(true);
  const std::string import_id = req.import_id.value_or("csv-" + std::to_string(now_ms()));
  // Asked before the insert, so a refused id never touches the task row of the import that is
  // still running.
  if (is_import_running(import_id)) return unexpected(std::string(kImportStillRunning));

  NewImportTask task;
  task.id = import_id;
  task.source_path = req.csv_path;
  task.source_schema = layout_id(req.layout, has_headers);
  task.source_encoding = std::string(stored_encoding_name(resolved));
  task.target_format = std::string(kTickbinTarget);
  task.output_path = output;
  task.symbol = symbol;
  task.digits = req.digits;
  task.timezone_offset_minutes = req.timezone_offset_minutes.value_or(0);
  task.performance_mode = "balanced";
  task.parallel_workers = 2;
  task.total_bytes = total_bytes;
  task.lenient = req.lenient;
  task.max_bad = req.max_bad;
  if (req.layout) task.source_layout = worker_layout_json(*req.layout);
  VD_TRY(insert_import_task(catalog, task));

  // Lives until this function returns, so the stop flag behind the reference stays valid through
  // the check that follows the worker.
  const ScopedRunningImport running(import_id);
  const StopFlag& stop = running.stop_flag();

  WorkerJob job;
  job.emit = deps.emit_event;
  job.layout = req.layout;
  job.catalog = catalog;
  job.import_id = import_id;
  job.csv_path = req.csv_path;
  job.output_path = output;
  job.symbol = symbol;
  job.timezone_offset_minutes = req.timezone_offset_minutes;
  job.stop = stop;
  job.max_bad = req.max_bad;
  job.total_bytes = total_bytes;
  job.digits = req.digits;
  job.lenient = req.lenient;
  job.has_headers = has_headers;
  job.source_encoding = resolved;
  job.worker_program = deps.worker_program;
  auto outcome = run_csv_import_worker(std::move(job));
  // The launcher has already recorded the failure or cancellation in the row and sent the final
  // event, so the error is just passed on.
  if (!outcome) return unexpected(std::move(outcome).error());

  // The launcher leaves a successful row at "finalizing"; completing it is done here.
  if (auto f = finish_import_task(catalog, import_id, "completed", *outcome, output, std::nullopt); !f) {
    log::warn(kImportLogTarget, "failed to persist completed csv import task: " + f.error());
  }
  const CsvImportWorkerSummary& c = outcome->counters;
  if (auto r = register_tickbin_asset(catalog, output, symbol, import_id, req.digits, c); !r) {
    log::warn(kImportLogTarget, "failed to index completed TickBin csv import asset: " + r.error());
  }
  // Bytes read are set to the total, so progress shows the whole source as consumed.
  const ImportProgressCounters final_counters{c.rows_read, c.rows_written, c.rows_skipped, total_bytes, total_bytes};
  // A stop that arrives after the worker's success cannot undo the import. The row stays completed
  // and the file registered; only the opening is skipped.
  if (stop->load()) {
    const std::string message(kImportedNotOpened);
    emit_csv_import_progress(deps.emit_event, import_id, final_counters, "completed", true, message);
    return unexpected(message);
  }
  // From here the row reads "opening" and no longer "completed", so both outcomes of the opening
  // have to set it back.
  emit_csv_import_progress(deps.emit_event, import_id, final_counters, "opening", false, std::nullopt);
  if (auto u = update_import_progress(catalog, import_id, "opening", final_counters, std::nullopt); !u) {
    log::warn(kImportLogTarget, "failed to persist opening csv import task progress: " + u.error());
  }
  const project::FreshRecordSettings settings =
      deps.fresh_record_settings ? deps.fresh_record_settings() : project::FreshRecordSettings{};
  auto opened = engine.open_session(output, project::default_project_state(settings, path_text(output)));
  if (!opened) {
    // The tick file is complete and catalogued: the row stays "completed"
    // with the opening failure as its note, so that clean-up never takes
    // it for an unfinished output and resume never imports it twice.
    const std::string message =
        "CSV 已导入到 " + path_text(output) + "，但打开生成数据失败: " + opened.error().display();
    if (auto s = set_import_task_status(catalog, import_id, "completed", message, true); !s) {
      log::warn(kImportLogTarget, "failed to persist completed csv import task: " + s.error());
    }
    emit_csv_import_progress(deps.emit_event, import_id, final_counters, "opening", true, message);
    return unexpected(message);
  }
  // The row is written before the done event goes out, so a page that reloads its task list on
  // that event finds the final status. The empty message means that no note comes with it.
  if (auto s = set_import_task_status(catalog, import_id, "completed", std::nullopt, true); !s) {
    log::warn(kImportLogTarget, "failed to persist completed csv import task: " + s.error());
  }
  emit_csv_import_progress(deps.emit_event, import_id, final_counters, "opening", true, std::nullopt);
  return import_reply_json(*opened, import_summary_from_worker(*outcome, output));
}

}  // namespace vd::csv_import
