// The import that the CSV-import worker process runs: one CSV file into one
// tick file at the request's output path, written under a temporary sibling
// name that replaces the output only after everything succeeded.
//
// Three paths: the parallel fixed-column path (DateTime,Bid,Ask,Volume files,
// proven by their first data line, parsed by two threads into body files
// that are joined), the simple comma path (time,bid,ask lines read without a
// CSV reader) and the general row path (every other file, through the CSV
// reader). The two row paths share the row rules: validation, duplicates and
// earlier ticks, `lenient` and `maxBad`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "csv_import/worker_files.hpp"
#include "csv_importer/csv_reader.hpp"
#include "csv_importer/encoding.hpp"
#include "csv_importer/import_error.hpp"
#include "csv_importer/layout.hpp"

namespace vd::csv_import {

// The longest CSV record (line) the row and parallel paths read.
inline constexpr std::uint64_t kRecordLimit = 16ull << 20;

inline constexpr std::string_view kTimezoneTooLarge = "timezone offset is too large";
inline constexpr std::string_view kTimezoneOutOfRange = "时区偏移必须在 ±24 小时内";

// Minutes x 60 in signed 32-bit arithmetic (overflow: kTimezoneTooLarge),
// then within -86,399..86,399 seconds (else kTimezoneOutOfRange).
Result<std::int32_t, std::string> timezone_offset_seconds(std::int32_t minutes);

enum class WorkerPhase { Reading, Finalizing, BuildingCache };
std::string_view worker_phase_text(WorkerPhase p);

struct WorkerProgress {
  std::uint64_t rows_read = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t rows_skipped = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t total_bytes = 0;
  WorkerPhase phase = WorkerPhase::Reading;
};

// Where progress goes; the worker writes it into the status file.
using ProgressSink = std::function<void(const WorkerProgress&)>;

// Writes the progress as a status record (done false, no error); a failed
// write is ignored.
void report_progress(const std::filesystem::path& status_path, std::string_view import_id, const WorkerProgress& p);

struct WorkerImportOptions {
  bool lenient = false;
  std::uint64_t max_bad = 0;
  std::optional<csv_importer::ResolvedCsvLayout> layout;
  std::string symbol;
  std::uint64_t progress_every_rows = 50'000;
  std::uint64_t segment_target_bytes = 128ull << 20;
  std::uint32_t digits = 0;
  std::int32_t timezone_offset_seconds = 0;
  bool has_headers = true;
  csv_importer::CsvEncoding source_encoding = csv_importer::CsvEncoding::Auto;
};

// "tick"/"customTick" need bid and ask, "ohlc"/"ohlcBar" open, high, low and
// close; anything else is "unknown CSV layout kind: <kind>".
Result<csv_importer::ResolvedCsvLayout, std::string> convert_layout(const CsvImportWorkerLayout& layout);

// An import that writes no tick fails instead of publishing an empty file:
// a replay of nothing is never what the user asked for. The message says
// that no row could be read and, when rows were refused, shows the first
// refusal, which is usually what is wrong with the whole file (a layout or
// time format this importer does not read).
inline constexpr std::string_view kNoTickReadText = "CSV 中没有任何一行能读取为 tick，未生成数据";
inline constexpr std::string_view kFirstRowErrorText = "；第一行的错误: ";
csv_importer::ImportError no_tick_read(const std::optional<csv_importer::ImportError>& first_bad_row);

// The whole import; messages of its own are WorkerSpool errors.
csv_importer::ImportResult<CsvImportWorkerSummary> run_import(const CsvImportWorkerRequest& request,
                                                              const ProgressSink& progress);

// Whether the first data line of the (UTF-8) file is in the fixed column
// order DateTime,Bid,Ask,Volume with a date-first time; blank and header
// lines before it are passed over.
bool first_data_line_is_fixed_columns(const std::filesystem::path& csv, std::uint32_t digits,
                                      std::int32_t timezone_offset_seconds);

// The general row path: records from `reader` (positioned at the first
// data record) into a tick file at `temp_path`.
csv_importer::ImportResult<CsvImportWorkerSummary> import_rows(const WorkerImportOptions& options,
                                                               csv_importer::CsvRecordReader& reader,
                                                               const csv_importer::ResolvedCsvLayout& layout,
                                                               const std::filesystem::path& temp_path,
                                                               std::uint64_t total_bytes, const ProgressSink& progress);

// The simple comma path; owns its temporary file and replaces `out_path`.
csv_importer::ImportResult<CsvImportWorkerSummary> import_simple_comma_ticks(const WorkerImportOptions& options,
                                                                             const std::filesystem::path& source,
                                                                             const std::filesystem::path& out_path,
                                                                             std::uint64_t total_bytes,
                                                                             const ProgressSink& progress);

// The parallel fixed-column path over an already transcoded source.
csv_importer::ImportResult<CsvImportWorkerSummary> import_parallel_fixed_columns(const WorkerImportOptions& options,
                                                                                 const std::filesystem::path& source,
                                                                                 const std::filesystem::path& out_path,
                                                                                 const ProgressSink& progress);

}  // namespace vd::csv_import
