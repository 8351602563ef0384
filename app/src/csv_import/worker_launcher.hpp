// Runs one standard CSV import in a worker child process of the application
// and follows it to the end: writes the request file, starts the child with
// its output on the null device, registers it for the cancel command, polls
// the status file (each status becomes a progress event and, at most every
// two seconds or when done, a task-row update), kills the child when the
// stop flag is raised and, once the child has exited, decides between
// success, stop and failure from the stop flag, the exit status and the
// result file.
//
// Blocks the calling thread until the child has exited. On every failure
// path the task row ends "failed" (or "cancelled" after a stop) and a final
// event with done true goes out; on success the row and the last event are
// left to the caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "csv_import/import_summary.hpp"
#include "csv_import/progress_event.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/worker_files.hpp"

namespace vd::csv_import {

inline constexpr std::string_view kWorkerStopped = "CSV 导入已停止；临时文件会清理，点击继续会重新构建输出。";
inline constexpr std::string_view kWorkerCrashed = "CSV 导入 worker 异常退出: ";
inline constexpr std::string_view kWorkerNotOk = "CSV 导入 worker 未返回成功结果。";
inline constexpr std::string_view kWorkerNoSummary = "CSV 导入 worker 成功但缺少 summary。";
inline constexpr std::chrono::milliseconds kWorkerPollPeriod{250};
inline constexpr std::uint64_t kWorkerPersistPeriodMs = 2000;

struct WorkerJob {
  EmitEvent emit;
  std::optional<CsvImportWorkerLayout> layout;
  std::filesystem::path catalog;  // the worker folder lies beside it
  std::string import_id;
  std::string csv_path;
  std::filesystem::path output_path;
  std::string symbol;
  std::optional<std::int32_t> timezone_offset_minutes;
  StopFlag stop;
  std::uint64_t max_bad = 0;
  std::uint64_t total_bytes = 0;
  std::uint32_t digits = 0;
  bool lenient = false;
  bool has_headers = true;
  csv_importer::CsvEncoding source_encoding = csv_importer::CsvEncoding::Auto;
  // The program started as the worker: this executable unless set.
  std::optional<std::filesystem::path> worker_program;
  std::chrono::milliseconds poll_period = kWorkerPollPeriod;
};

Result<WorkerOutcome, std::string> run_csv_import_worker(WorkerJob job);

}  // namespace vd::csv_import
