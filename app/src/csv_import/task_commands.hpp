// The commands that act on one recorded import task: cancel stops an import
// running in this process (raising its stop flag and killing its worker) or
// marks a task stopped; clean-up removes what an unfinished import left on
// disk; delete removes the task with its data. Cancel and clean-up end the
// row "cancelled" and reply with the task as listed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "csv_import/progress_event.hpp"
#include "local_data/maintenance/deletion_journal.hpp"

namespace vd::replay {
class ReplayEngine;
}

namespace vd::csv_import {

inline constexpr std::string_view kCancelKilled = "已强制停止 CSV 导入进程；任务可继续，临时文件会在后台清理。";
inline constexpr std::string_view kCancelFinalizing = "已请求在收尾阶段停止；已生成的半成品不会混入最终数据，任务可继续。";
inline constexpr std::string_view kCancelOpening = "已请求在打开阶段停止；如果项目已经打开，会关闭刚打开的项目，任务可继续。";
inline constexpr std::string_view kCancelRequested = "已请求停止 CSV 导入；当前窗口或批次处理完后会安全退出，任务可继续。";
inline constexpr std::string_view kCancelNothingRunning =
    "未检测到正在运行的导入线程；任务已标记为已停止，可点击继续重新构建输出。";
// A stop for an id that is neither running nor recorded: kept for the
// import that may be about to start under it, and answered as pending.
inline constexpr std::string_view kCancelPending =
    "该导入尚未开始运行；停止请求已记下，若它在 10 秒内开始会立即停止。";
inline constexpr std::string_view kCancelCompleted = "已完成的 CSV 导入不能停止；如需删除，请在本地数据列表中删除资产。";
inline constexpr std::string_view kCleanupStillRunning =
    "CSV 导入仍在运行或正在安全停止，请等待任务状态刷新后再清理临时文件。";
inline constexpr std::string_view kDeleteStillRunning =
    "CSV 导入仍在运行或正在安全停止，请先停止并等待任务退出后再删除。";
inline constexpr std::string_view kCleanupCompleted = "已完成的导入数据不能通过任务清理删除，请在本地数据列表中删除资产。";

// jvr_cancel_csv_import_task: the listed task as JSON, or the error text.
Result<std::string, std::string> cancel_import_task(const std::filesystem::path& repository, const std::string& import_id);
// jvr_cleanup_csv_import_task: the listed task as JSON, or the error text.
// Never removes the output of a completed task, one the catalog lists as
// local data, or one open in a replay session.
Result<std::string, std::string> cleanup_import_task(const std::filesystem::path& repository,
                                                     const replay::ReplayEngine& engine, const std::string& import_id);
// jvr_delete_csv_import_task: removes the task's temporaries, its data with
// the catalog rows and project records that use it, then its row; the
// counts as JSON, or the error text (the row stays on any failure).
Result<std::string, std::string> delete_import_task(const maintenance::DeletionPlaces& places,
                                                    const replay::ReplayEngine& engine, const std::string& import_id,
                                                    const EmitEvent& emit);

}  // namespace vd::csv_import
