/*
 * Runs one QDM tick import from request to reply: it validates the request, locks symbol and
 * output folder, records a task row, converts the CSV into a package, opens that package in the
 * replay engine and answers with the session and a summary. run_v4_import_job does the conversion
 * in a staged folder and publishes it as its last step, so a partly written package does not
 * appear under the final name. One stop flag is shared by the request, the job and the converter
 * and is polled between steps. Terminal states are written to the task row before the event that
 * reports them.
 */
#include "csv_import/qdm_import.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "local_data/catalog/resource_locks.hpp"
#include "local_data/catalog/catalog_db.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "csv_import/import_tasks.hpp"
#include "csv_import/progress_event.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/text_rules.hpp"
#include "csv_import/tickbin_import.hpp"
#include "csv_import/v4_import_command.hpp"
#include "csv_import/worker_import.hpp"
#include "csv_importer/encoding.hpp"
#include "csv_importer/v4_import.hpp"
#include "project/load.hpp"
#include "replay/engine.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;
namespace v4 = csv_importer::v4_import;

namespace {

constexpr std::string_view kLayoutLabel = "QDM 固定列位 DateTime,Bid,Ask,Volume -> TickPack v4-local";
constexpr std::string_view kOpeningStopped =
    "CSV 已完成转换，但打开阶段收到停止请求；已关闭刚打开的项目，任务可在我的数据中继续重新构建。";

// For saves whose failure must not end the import: the error is logged and the work goes on.
void warn_if(const Status& s, std::string_view what) {
  if (!s) log::warn(kImportLogTarget, std::string(what) + s.error());
}

std::string fixed1(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// The staged sibling ".{name}.{pid}.tmp" of the final package folder.
stdfs::path staged_dir_for(const stdfs::path& final_dir) {
  // With pid 4321, a final folder "abc" is staged as ".abc.4321.tmp" beside it. The pid keeps two
  // processes from staging into the same folder.
  std::string name = final_dir.filename().string();
  if (name.empty()) name = "tickpack-v4-local";
  return final_dir.parent_path() / ("." + name + "." + std::to_string(::getpid()) + ".tmp");
}

// Filled by position in run_qdm_v4_import, so the field order must match that initialiser. deps is
// borrowed and must outlive the job.
struct JobState {
  const CsvImportDeps* deps = nullptr;
  v4::QdmV4ImportOptions options;
  std::string import_id;
  stdfs::path catalog;
  stdfs::path csv_path;
  csv_importer::CsvEncoding encoding = csv_importer::CsvEncoding::Utf8;
  stdfs::path output_dir;
  StopFlag stop;
  std::uint64_t csv_size = 0;
};

ImportProgressCounters counters_of(const v4::V4ImportProgress& p) {
  // Also filled by position: the order must follow the fields of ImportProgressCounters.
  return {p.rows_read, p.rows_written, p.rows_skipped, p.bytes_read, p.total_bytes};
}

// Sends every engine report to the page and saves it into the task row at
// most every 2 s (and whenever the whole file has been read), never once a
// stop is requested.
class ProgressReporter {
 public:
  // The size is set up front, so a job that fails before its first report still tells the total in
  // its terminal event.
  explicit ProgressReporter(const JobState& job) : job_(job) { last_.total_bytes = job.csv_size; }

  void operator()(const v4::V4ImportProgress& p) {
    last_ = p;
    emit_csv_import_progress(job_.deps->emit_event, job_.import_id, counters_of(p), v4::phase_label(p.phase), false,
                             std::nullopt);
    const std::uint64_t now = now_ms();
    // std::min keeps the unsigned subtraction from wrapping if the clock steps back: last 5000,
    // now 1000 gives 1000 - 1000 = 0, not a huge number. The first report is saved at once, since
    // last_persisted_ms_ starts at 0. After a save at 10000, a report at 11500 is 1500 ms later
    // and is not saved unless the file has been read to its end.
    if (now - std::min(now, last_persisted_ms_) < 2000 && p.bytes_read < p.total_bytes) return;
    if (job_.stop->load()) return;
    // Set before the write, so a failing save is also held back for 2 s and not retried with every
    // report.
    last_persisted_ms_ = now;
    warn_if(update_import_progress(job_.catalog, job_.import_id, "running", counters_of(p), std::nullopt),
            "failed to persist v4 csv import task progress: ");
  }
  const v4::V4ImportProgress& last() const { return last_; }

 private:
  const JobState& job_;
  v4::V4ImportProgress last_;
  std::uint64_t last_persisted_ms_ = 0;
};

// Transcode, stage, convert, publish. A failed or stopped job records its
// terminal state in the row itself and answers the message.
Result<v4::QdmV4ImportSummary, std::string> run_v4_import_job(const JobState& job) {
  ProgressReporter report(job);
  const ImportProgressCounters start{0, 0, 0, 0, job.csv_size};
  emit_csv_import_progress(job.deps->emit_event, job.import_id, start, "reading", false, std::nullopt);
  (void)update_import_progress(job.catalog, job.import_id, "running", start, std::nullopt);

  const stdfs::path staged = staged_dir_for(job.output_dir);
  stdfs::path temp_folder = job.output_dir.parent_path();
  if (temp_folder.empty()) temp_folder = ".";
  // Declared outside the lambda so that the cleanup after run() reaches the copy on every return
  // path inside it.
  csv_importer::TranscodedCsv source;
  auto run = [&]() -> Result<v4::QdmV4ImportSummary, std::string> {
    // The copy is named as a temporary sibling of the package, so that one a
    // crash left behind is listed and removed with the package's leftovers.
    auto transcoded = csv_importer::transcode_to_utf8(job.csv_path, job.encoding, temp_folder, job.stop.get(),
                                                      temp_output_owner_name(job.output_dir));
    if (!transcoded) return unexpected(transcoded.error().to_import_error().display());
    source = std::move(*transcoded);
    // The text can stay empty: the flag is read again after run(), and a stop replaces whatever
    // error came back with the stop message.
    if (job.stop->load()) return unexpected(std::string());
    std::error_code ec;
    // Clears what an earlier job may have left under the same name, so old files cannot end up in
    // the new package. A folder that does not exist is no error for remove_all.
    stdfs::remove_all(staged, ec);
    if (ec) return unexpected(csv_importer::ImportError::io(ec.message()).display());
    stdfs::create_directories(staged, ec);
    if (ec) return unexpected(csv_importer::ImportError::io(ec.message()).display());
    if (job.stop->load()) return unexpected(std::string());
    // On failure file_size returns the largest value of its type, so the converter is given 0
    // instead.
    const std::uint64_t size = stdfs::file_size(source.path, ec);
    auto result = v4::import_qdm_csv(source.path, staged, job.options, ec ? 0 : size,
                                     [&](const v4::V4ImportProgress& p) { report(p); });
    if (!result) {
      // The result of this removal is ignored, so that the conversion error is what the caller
      // sees.
      stdfs::remove_all(staged, ec);
      return unexpected(result.error().display());
    }
    // A package without a tick is not data: nothing is published.
    if (result->rows_written == 0) {
      stdfs::remove_all(staged, ec);
      return unexpected(no_tick_read(std::nullopt).display());
    }
    // A stop seen here keeps the staged folder for clean-up and publishes nothing.
    if (job.stop->load()) return unexpected(std::string());
    if (auto published = v4::publish_output_dir(staged, job.output_dir); !published) {
      return unexpected(published.error().display());
    }
    // The converter worked in the staged folder, which has just been published under its final
    // name, so the paths in the result must be moved to the final folder.
    result->manifest_path = job.output_dir / "manifest.json";
    result->output_dir = job.output_dir;
    return std::move(*result);
  };
  auto result = run();
  // The UTF-8 copy is as large as the source: it never outlives the job.
  source.cleanup();
  if (result) {
    // bytes_read is set to the size of the source file, because the converter may have read a
    // transcoded copy of another size.
    const ImportProgressCounters done{result->rows_read, result->rows_written, result->rows_skipped, job.csv_size,
                                      job.csv_size};
    emit_csv_import_progress(job.deps->emit_event, job.import_id, done, "finalizing", false, std::nullopt);
    warn_if(update_import_progress(job.catalog, job.import_id, "finalizing", done, std::nullopt),
            "failed to persist finalizing v4 csv import task progress: ");
    return result;
  }
  // A stop wins over an error raised at the same time: the task ends as cancelled, not failed. A
  // job that has already published takes the branch above, and run_qdm_v4_import then checks the
  // flag itself.
  const bool stopped = job.stop->load();
  const std::string message =
      stopped ? std::string(kImportStopped) : "import_qdm_csv_to_v4_local: " + result.error();
  const std::string_view status = stopped ? "cancelled" : "failed";
  warn_if(update_import_progress(job.catalog, job.import_id, status, counters_of(report.last()), message),
          "failed to persist terminal v4 csv import task progress: ");
  warn_if(finish_import_run(job.catalog, job.import_id, status, std::nullopt, job.output_dir, message),
          "failed to finish terminal v4 csv import task: ");
  emit_csv_import_progress(job.deps->emit_event, job.import_id, counters_of(report.last()),
                           v4::phase_label(report.last().phase), true, message);
  return unexpected(message);
}

}  // namespace

std::optional<std::string> format_utc_ns(std::int64_t ns) {
  // Division truncates toward zero, so negative times need a borrow to keep the remainders
  // positive. For ns = -1: secs 0 and rem -1 become secs -1 and rem 999999999; then days 0 and sod
  // -1 become days -1 and sod 86399, which prints as 23:59:59.999 on the day before the epoch.
  // Fractions of a millisecond are cut off, not rounded.
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  if (rem < 0) {
    rem += 1'000'000'000;
    secs -= 1;
  }
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  const CivilDate d = civil_from_days(days);
  if (d.year < -9999 || d.year > 9999) return std::nullopt;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld.%02u.%02u %02lld:%02lld:%02lld.%03lld UTC", static_cast<long long>(d.year),
                d.month, d.day, static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                static_cast<long long>(sod % 60), static_cast<long long>(rem / 1'000'000));
  return std::string(buf);
}

Result<v4::QdmV4ImportOptions, std::string> apply_performance_mode(v4::QdmV4ImportOptions o,
                                                                   const std::optional<std::string>& mode,
                                                                   const std::optional<std::uint64_t>& workers) {
  // Case, spaces, hyphens and underscores do not matter: "Segment-Parallel" and "segment_parallel"
  // both become "segmentparallel". An error shows this reduced form, not the text as typed.
  std::string key = ascii_lower(trim_space(mode.value_or("direct")));
  std::erase_if(key, [](char c) { return c == ' ' || c == '-' || c == '_'; });
  // An absent or blank mode is direct too. The worker count is then neither used nor checked.
  if (key.empty() || key == "direct") return o;
  if (key == "segmentparallel" || key == "parallelsegment" || key == "parallelmemory") {
    const std::uint64_t n = workers.value_or(2);
    if (n < 2 || n > 16) return unexpected(std::string("parallelWorkers must be between 2 and 16"));
    o.parallel_workers = n;
    o.segment_parallel = true;
    return o;
  }
  return unexpected("unsupported QDM v4 import performanceMode: " + key + "; expected direct or segmentParallel");
}

CsvImportSummary qdm_import_summary(const v4::QdmV4ImportSummary& r, const stdfs::path& manifest_path) {
  CsvImportSummary s;
  s.layout_label = std::string(kLayoutLabel);
  s.rows_read = r.rows_read;
  s.rows_written = r.rows_written;
  s.rows_skipped = r.rows_skipped;
  s.first_ms = time_ms(r.first_ns);
  s.last_ms = time_ms(r.last_ns);
  s.output_path = path_text(manifest_path);
  s.tick_duplicate_count = r.tick_duplicate_count;
  s.tick_gap_count = r.tick_gap_count;
  // Zero gaps and spreads stay unset in the summary, so a reader can tell "none found" from a
  // measured value.
  if (r.max_tick_gap_ns > 0) s.max_tick_gap_ms = static_cast<double>(r.max_tick_gap_ns) / 1'000'000.0;
  if (r.max_tick_gap_start_ns) s.max_tick_gap_start_ms = time_ms(*r.max_tick_gap_start_ns);
  if (r.max_tick_gap_end_ns) s.max_tick_gap_end_ms = time_ms(*r.max_tick_gap_end_ns);
  if (r.max_spread_raw != 0) s.max_spread_raw = r.max_spread_raw;
  if (r.max_spread_time_ns) s.max_spread_time_ms = time_ms(*r.max_spread_time_ns);
  s.max_spread_bid_raw = r.max_spread_bid_raw;
  s.max_spread_ask_raw = r.max_spread_ask_raw;

  std::vector<std::string>& notes = s.quality.notes;
  const std::string made = std::to_string(r.chunk_count) + " 个 TickPack v4-local 分片和 " +
                           std::to_string(r.m1_bar_count) + " 根 M1 K线缓存。";
  notes.push_back(r.rows_skipped != 0
                      ? "极速 QDM 导入完成，跳过 " + std::to_string(r.rows_skipped) + " 行表头或空行，已生成 " + made
                      : "极速 QDM 导入完成，已生成 " + made);
  if (r.tick_duplicate_count != 0) {
    notes.push_back("发现 " + std::to_string(r.tick_duplicate_count) + " 处重复 tick 时间戳，Reader 会按原顺序保留。");
  }
  if (r.tick_gap_count != 0) {
    std::string place;
    if (r.max_tick_gap_start_ns && r.max_tick_gap_end_ns) {
      const auto from = format_utc_ns(*r.max_tick_gap_start_ns);
      const auto to = format_utc_ns(*r.max_tick_gap_end_ns);
      if (from && to) place = "，最大断点发生在 " + *from + " 至 " + *to;
    }
    // Nanoseconds to hours: 5,400,000,000,000 / 3,600,000,000,000 gives "1.5".
    notes.push_back("发现 " + std::to_string(r.tick_gap_count) + " 处超过 1 小时的 tick 时间断点，最大断点约 " +
                    fixed1(static_cast<double>(r.max_tick_gap_ns) / 3'600'000'000'000.0) + " 小时" + place + "。");
  }
  if (r.max_spread_raw > 999) {
    std::optional<std::string> when;
    if (r.max_spread_time_ns) when = format_utc_ns(*r.max_spread_time_ns);
    auto raw = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    notes.push_back("最大点差原始值 " + std::to_string(r.max_spread_raw) + "，发生在 " + when.value_or("未知时间") +
                    "，Bid/Ask 原始值 " + raw(r.max_spread_bid_raw) + "/" + raw(r.max_spread_ask_raw) +
                    "，建议抽样核查源 CSV。");
  }
  if (r.read_seconds > 0 || r.parse_seconds > 0 || r.m1_merge_seconds > 0) {
    notes.push_back("导入性能诊断：CSV 批量读取约 " + fixed1(r.read_seconds) + "s，分片解析写入约 " +
                    fixed1(r.parse_seconds) + "s，M1 合并约 " + fixed1(r.m1_merge_seconds) + "s。");
  }
  // The first skipped row is free, as a header row is skipped in the normal case. The caps add up
  // to 10 + 20 + 20 = 50, so the score stays within 46..96 and the subtraction cannot wrap. With 3
  // skipped rows, 4 duplicates and 1 gap the penalty is 2 + 4 + 1 = 7 and the score 89, one short
  // of the best label.
  const std::uint64_t penalty = (r.rows_skipped == 0 ? 0 : std::min<std::uint64_t>(r.rows_skipped - 1, 10)) +
                                std::min<std::uint64_t>(r.tick_duplicate_count, 20) +
                                std::min<std::uint64_t>(r.tick_gap_count, 20);
  s.quality.score = static_cast<std::uint8_t>(96 - penalty);
  s.quality.label = s.quality.score > 89 ? "健康" : s.quality.score > 54 ? "需关注" : "异常";
  return s;
}

Result<std::string, std::string> run_qdm_v4_import(const CsvImportDeps& deps, replay::ReplayEngine& engine,
                                                   const QdmImportRequest& req) {
  const std::string symbol = trim_space(req.symbol);
  if (symbol.empty()) return unexpected(std::string("symbol is required"));
  if (req.digits > 10) return unexpected(std::string("digits must be <= 10"));
  if (req.price_scale && *req.price_scale == 0) return unexpected(std::string("priceScale must be > 0"));
  // Ten to the power of digits, so 5 digits give 100000; the limit of 10 digits keeps it well
  // inside 64 bits. An explicit price_scale replaces it.
  std::uint64_t scale = 1;
  for (std::uint32_t i = 0; i < req.digits; ++i) scale *= 10;
  if (req.price_scale) scale = *req.price_scale;
  // The symbol names the package folder and its chunk files.
  if (auto ok = v4::check_symbol_for_file_names(symbol); !ok) return unexpected(ok.error().display());

  auto repo = deps.repository_dir();
  if (!repo) return unexpected(std::move(repo).error());
  const stdfs::path catalog = *repo / catalog::kCatalogFileName;
  const stdfs::path imports = *repo / "imports";
  std::error_code ec;
  stdfs::create_directories(imports, ec);
  if (ec) return unexpected("create_dir_all: " + ec.message());

  const std::string import_id = req.import_id.value_or("csv-v4-" + std::to_string(now_ms()));
  // Must come before the row is inserted and the id registered, or a repeated request would
  // interfere with the import that is already using this id.
  if (is_import_running(import_id)) return unexpected(std::string(kImportStillRunning));
  const stdfs::path output_dir = imports / v4_output_dir_name(symbol, req.csv_path, import_id);
  // The symbol and the package folder stay taken until the import has
  // replied, replay opening and the background-bar start included.
  auto hold = resource_locks::acquire(
      {resource_locks::ResourceKey::asset(symbol), resource_locks::ResourceKey::target(output_dir)});
  if (!hold) return unexpected(hold.error());

  const std::uint64_t csv_size = stdfs::file_size(req.csv_path, ec);
  if (ec) return unexpected("CSV_IMPORT.SOURCE: 无法读取源文件 " + req.csv_path + ": " + ec.message());
  auto source_encoding = resolve_source_encoding(req.csv_path, req.encoding);
  if (!source_encoding) return unexpected(std::move(source_encoding).error());
  // The checks up to the insert below return without a task row, so a request refused here leaves
  // no entry in the catalog.
  VD_TRY(check_disk_space(imports, csv_size, source_encoding->needs_transcoding));

  v4::QdmV4ImportOptions base;
  base.symbol = symbol;
  base.import_task_id = import_id;
  base.digits = req.digits;
  base.price_scale = scale;
  base.timezone_offset_minutes = req.timezone_offset_minutes.value_or(0);
  auto options = apply_performance_mode(std::move(base), req.performance_mode, req.parallel_workers);
  if (!options) return unexpected(std::move(options).error());

  NewImportTask task;
  task.id = import_id;
  task.source_path = req.csv_path;
  task.source_schema = std::string(kQdmSourceSchema);
  task.source_encoding = std::string(stored_encoding_name(source_encoding->encoding));
  task.target_format = std::string(kTickpackTarget);
  task.output_path = output_dir;
  task.symbol = symbol;
  task.digits = req.digits;
  task.price_scale = scale;
  task.timezone_offset_minutes = req.timezone_offset_minutes.value_or(0);
  task.performance_mode = options->segment_parallel ? "segmentParallel" : "direct";
  task.parallel_workers = options->parallel_workers;
  task.total_bytes = csv_size;
  // From here on the row exists, and each error return below first tries to write a terminal
  // status into it.
  VD_TRY(insert_import_task(catalog, task));

  // Must live to the end of the function: stop is a reference obtained from it and is read again
  // after the package is opened.
  const ScopedRunningImport running(import_id);
  const StopFlag& stop = running.stop_flag();
  // Has to be set before the options are copied into the job, or the converter would run without
  // the flag.
  options->cancel_flag = stop;

  JobState job{&deps, *options, import_id, catalog, req.csv_path, source_encoding->encoding, output_dir, stop, csv_size};
  auto result = run_v4_import_job(job);
  if (!result) return unexpected(std::move(result).error());

  const stdfs::path manifest = output_dir / "manifest.json";
  const std::string manifest_text = path_text(manifest);
  const CsvImportSummary summary = qdm_import_summary(*result, manifest);
  // Built before the opening phase, so that a stop or a failed opening still records the rows that
  // were converted.
  const FinishedRun finished{result->rows_read, result->rows_written, result->rows_skipped, result->first_ns,
                             result->last_ns, stored_quality_fields(summary)};
  const ImportProgressCounters counters{result->rows_read, result->rows_written, result->rows_skipped, csv_size,
                                        csv_size};
  // Common ending for trouble after publishing: save the row, send the final event, return the
  // message. Status and phase are separate because a failed opening has status "failed" in phase
  // "opening". The published package is left in place.
  auto stop_with = [&](const std::string& message, std::string_view status, std::string_view phase,
                       std::string_view warning) {
    warn_if(finish_import_run(catalog, import_id, status, finished, manifest, message), warning);
    emit_csv_import_progress(deps.emit_event, import_id, counters, phase, true, message);
    return unexpected(message);
  };
  if (stop->load()) {
    return stop_with(std::string(kImportStopped), "cancelled", "cancelled",
                     "failed to persist cancelled v4 csv import task: ");
  }
  emit_csv_import_progress(deps.emit_event, import_id, counters, "opening", false, std::nullopt);
  // The callback is optional; default settings are used without it.
  const project::FreshRecordSettings settings =
      deps.fresh_record_settings ? deps.fresh_record_settings() : project::FreshRecordSettings{};
  auto opened = engine.open_session(manifest, project::default_project_state(settings, manifest_text));
  if (!opened) {
    return stop_with("CSV 已导入到 " + manifest_text + "，但打开生成 TickPack 失败: " + opened.error().display(),
                     "failed", "opening", "failed to persist v4 csv import open failure: ");
  }
  // Opening may take a while, so the flag is read once more. The new session has to be removed,
  // since the error reply does not carry its id and the caller could not close it.
  if (stop->load()) {
    (void)engine.remove_session(opened->id);
    return stop_with(std::string(kOpeningStopped), "cancelled", "cancelled",
                     "failed to persist opening-cancelled v4 csv import task: ");
  }
  // A stop that arrives after the check above no longer changes the outcome. A failure to save is
  // only logged, because the package is published and the session open.
  warn_if(finish_import_run(catalog, import_id, "completed", finished, manifest, std::nullopt),
          "failed to persist completed v4 csv import task: ");
  emit_csv_import_progress(deps.emit_event, import_id, counters, "opening", true, std::nullopt);
  // Indexes the package, marks its bar caches building and starts the builds.
  if (deps.start_background_bars) deps.start_background_bars(*repo, output_dir, import_id);
  return import_reply_json(*opened, summary);
}

}  // namespace vd::csv_import
