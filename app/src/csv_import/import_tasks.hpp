// The import task table of the repository catalog: one row per CSV import,
// written when it starts, updated while it runs, finished when it ends and
// read back by the task commands. Every operation takes the catalog file's
// path, prepares and opens its own connection, ensures the table (creating it
// and adding the columns older catalogs lack), runs one statement and closes
// the connection. Errors are texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "csv_import/import_summary.hpp"
#include "csv_import/progress_event.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;

inline constexpr std::string_view kTickbinTarget = "tickbin-v1";
inline constexpr std::string_view kTickpackTarget = "tickpack-v4-local";
// The log target of the import commands.
inline constexpr std::string_view kImportLogTarget = "tarvik_lib::commands::csv_import";

// Counts are kept unsigned and stored in signed 64-bit columns and fields: the
// largest value stands for any larger one.
inline constexpr std::int64_t capped(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}
inline constexpr std::optional<std::int64_t> capped(const std::optional<std::uint64_t>& v) {
  return v ? std::optional<std::int64_t>(capped(*v)) : std::nullopt;
}

// "running", "opening", "cancelling" or "finalizing", ASCII case ignored, nothing trimmed.
bool is_active_status(std::string_view status);
// Exactly "tickbin-v1", ASCII case ignored.
bool is_tickbin_target(std::string_view target);
// Empty for a blank text; a "manifest.json" path (any ASCII case) stands for
// its folder; anything else unchanged.
stdfs::path task_output_root(std::string_view stored_output_path);

struct NewImportTask {
  std::string id;
  std::string source_path;
  std::string source_schema;
  std::string source_encoding;
  std::string target_format;
  stdfs::path output_path;
  std::string symbol;
  std::uint32_t digits = 0;
  std::optional<std::uint64_t> price_scale;
  std::int32_t timezone_offset_minutes = 0;
  std::optional<std::string> performance_mode;
  std::optional<std::uint64_t> parallel_workers;
  std::uint64_t total_bytes = 0;
  // A standard import's bad-row rules and its layout as given (JSON of the
  // command's layout object; absent: detected from the header).
  bool lenient = false;
  std::uint64_t max_bad = 0;
  std::optional<std::string> source_layout;
};

struct StoredImportTask {
  std::string id;
  std::string source_path;
  std::string source_schema;
  std::string target_format;
  stdfs::path output_root;
  std::string symbol;
  std::uint32_t digits = 0;
  std::optional<std::uint64_t> price_scale;
  std::int32_t timezone_offset_minutes = 0;
  std::optional<std::string> performance_mode;
  std::optional<std::uint64_t> parallel_workers;
  std::string status;
  std::string source_encoding;
  bool lenient = false;
  std::uint64_t max_bad = 0;
  std::optional<std::string> source_layout;
};

// Creates the row in "running" with zero counters, or resets an existing row
// of the same id in place (its creation time kept). "write csv import task: ..".
Status insert_import_task(const stdfs::path& catalog, const NewImportTask& task);
// "update csv import task progress: ..". A total of 0 keeps the stored total.
Status update_import_progress(const stdfs::path& catalog, std::string_view id, std::string_view status,
                              const ImportProgressCounters& progress, const std::optional<std::string>& error);
// "set csv import task status: ..".
Status set_import_task_status(const stdfs::path& catalog, std::string_view id, std::string_view status,
                              const std::optional<std::string>& error, bool completing);
// The final update from a worker run: with an outcome, its counters, time
// range and quality; without one, the stored counts and quality are kept.
// "finish csv import task: ..".
Status finish_import_task(const stdfs::path& catalog, std::string_view id, std::string_view status,
                          const std::optional<WorkerOutcome>& outcome, const std::optional<stdfs::path>& output_path,
                          const std::optional<std::string>& error);

// What a finished run stores: its counts, its time range (when it wrote
// ticks) and the quality columns.
struct FinishedRun {
  std::uint64_t rows_read = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t rows_skipped = 0;
  std::int64_t first_ns = 0;
  std::int64_t last_ns = 0;
  StoredQualityFields quality;
};
Status finish_import_run(const stdfs::path& catalog, std::string_view id, std::string_view status,
                         const std::optional<FinishedRun>& run, const std::optional<stdfs::path>& output_path,
                          const std::optional<std::string>& error);
// The rows deleted; 0 without touching anything when the catalog file does
// not exist. "delete csv import task <id>: ..".
Result<std::uint64_t, std::string> delete_import_task_row(const stdfs::path& catalog, std::string_view id);
// "read csv import task <id>: .." (a missing row too).
// Errors: "read csv import task <id>: " followed by the catalog's error, or by
// kNoTaskRowText when no row has the id (tell with is_missing_task_error).
inline constexpr std::string_view kNoTaskRowText = "Query returned no rows";
Result<StoredImportTask, std::string> load_import_task(const stdfs::path& catalog, std::string_view id);
bool is_missing_task_error(std::string_view error);

}  // namespace vd::csv_import
