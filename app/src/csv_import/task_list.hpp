// The listed import tasks: the stored columns of the most recently updated
// rows with three fields derived at the moment of listing (whether the task
// can be resumed, whether it left something to clean up, and the hint that
// tells the user what to do next). The rules are shared with the commands
// that act on a task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_data/catalog/sqlite.hpp"
#include "common/result.hpp"

namespace vd::csv_import {

inline constexpr std::string_view kHintStillStopping = "导入线程仍在安全退出；请等待状态刷新后再继续或清理。";
inline constexpr std::string_view kHintSourceMissing = "源 CSV 不在原路径，无法继续；请把文件放回原位置或重新导入。";
inline constexpr std::string_view kHintInterrupted =
    "上次导入被软件关闭或系统重启中断；点击继续会沿用原任务参数重新构建输出。";
inline constexpr std::string_view kHintCancelled =
    "上次导入已停止；点击继续会沿用原任务参数重新构建输出，不会复用可能损坏的半成品。";
inline constexpr std::string_view kHintLeftovers = "发现未完成输出或临时目录；继续前会先清理旧临时文件，避免混入脏数据。";
inline constexpr std::string_view kHintFailed =
    "上次导入失败；点击继续会沿用原任务参数重新构建输出，不会复用可能损坏的半成品。";

struct ImportTask {
  std::string id, source_path, source_file_name, source_schema, source_encoding, target_format, output_path, symbol;
  std::uint32_t digits = 0;
  std::optional<std::uint64_t> price_scale;
  std::int32_t timezone_offset_minutes = 0;
  std::optional<std::string> performance_mode;
  std::optional<std::uint64_t> parallel_workers;
  std::string status;
  std::uint64_t total_bytes = 0, bytes_read = 0, rows_read = 0, rows_written = 0, rows_skipped = 0;
  std::optional<double> first_ms, last_ms;
  std::uint64_t created_at_ms = 0, updated_at_ms = 0;
  std::optional<std::uint64_t> completed_at_ms;
  std::optional<std::string> last_error;
  std::optional<std::uint8_t> quality_score;
  std::string quality_label;
  std::vector<std::string> quality_notes;
  std::uint64_t tick_duplicate_count = 0, tick_gap_count = 0;
  std::optional<double> max_tick_gap_ms;
  std::optional<std::uint64_t> max_spread_raw;
  std::optional<double> max_spread_time_ms;
  bool can_resume = false;
  bool can_cleanup = false;
  std::optional<std::string> recovery_hint;
};

// The stored JSON array of note lines: trimmed, empty ones dropped, at most
// six; anything that is not an array of strings gives none.
std::vector<std::string> parse_quality_notes(std::string_view stored);

bool can_resume(std::string_view target_format, std::string_view status, std::string_view source_path);
bool can_cleanup(std::string_view target_format, std::string_view status, std::string_view output_path);
std::optional<std::string> recovery_hint(std::string_view target_format, std::string_view status,
                                         std::string_view source_path, std::string_view output_path);

// The `limit` most recently updated tasks, newest first. Errors: the schema
// step's, "prepare csv import task list: ..", "query csv import task list:
// ..", "read csv import task row: ..".
Result<std::vector<ImportTask>, std::string> list_import_tasks(sqlite::Connection& db, std::int64_t limit);
// Among the 1,000 most recently updated tasks; "导入任务不存在: <id>" otherwise.
Result<ImportTask, std::string> find_listed_import_task(const std::filesystem::path& catalog, std::string_view id);

std::string import_task_json(const ImportTask& task);
std::string import_tasks_json(const std::vector<ImportTask>& tasks);

// jvr_list_csv_import_tasks: the 30 most recently updated tasks of the
// repository's catalog as a JSON array.
Result<std::string, std::string> list_csv_import_tasks(const std::filesystem::path& repository);

// The worker folder keeps the request, status and result files of the tasks
// the list can still show (the 30 most recently updated), of running tasks
// and of those that can be resumed; the files of every other task, and of
// ids no task row has any more, are removed, together with the temporary and
// backup copies of the files of tasks that are not running. Files of other
// names stay. Without a catalog or a worker folder nothing is removed.
// Returns the removed file names; errors are those of opening the catalog
// and reading the task rows.
Result<std::vector<std::string>, std::string> prune_worker_files(const std::filesystem::path& repository);

}  // namespace vd::csv_import
