// What a running import has outside its task row: the process-wide registry
// of running imports with their stop flags, the registry of standard
// imports' worker child processes, and the temporary outputs an import
// leaves beside its output.
//
// Each registry is one map behind its own mutex, held only for one look-up,
// insertion or removal and never together with the other. The stop flag is
// read and raised without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vd::platform {
class ChildProcess;
}

namespace vd::csv_import {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// A fresh (lowered) stop flag under the id, replacing any flag there.
StopFlag register_running_import(const std::string& import_id);
// register_running_import unless the id is running (then nullptr); the
// check and the registration are one step, so two starts of one id cannot
// both pass.
StopFlag claim_running_import(const std::string& import_id);
void unregister_running_import(const std::string& import_id);

// An import registered for the lifetime of this object.
class ScopedRunningImport {
 public:
  explicit ScopedRunningImport(std::string import_id)
      : id_(std::move(import_id)), flag_(register_running_import(id_)) {}
  ~ScopedRunningImport() { unregister_running_import(id_); }
  ScopedRunningImport(const ScopedRunningImport&) = delete;
  ScopedRunningImport& operator=(const ScopedRunningImport&) = delete;
  const StopFlag& stop_flag() const { return flag_; }

 private:
  std::string id_;
  StopFlag flag_;
};
// Registered as running, or with a worker child still registered.
bool is_import_running(const std::string& import_id);
// Raises the id's stop flag; false when the id is not registered.
bool raise_stop_flag(const std::string& import_id);
// For an id about to register: its flag starts raised when it registers within
// the next kPendingStopSeconds seconds; later registrations start normally.
// `asked_at` is when the stop was asked (now, except in tests of the expiry).
inline constexpr int kPendingStopSeconds = 10;
void stop_when_registered(const std::string& import_id,
                          std::chrono::steady_clock::time_point asked_at = std::chrono::steady_clock::now());
void forget_pending_stop(const std::string& import_id);

// The worker child of a standard import while it runs.
void insert_csv_worker(const std::string& import_id, std::shared_ptr<platform::ChildProcess> child);
// Removes the entry when it still holds this child (a rerun under the same
// id may have replaced it).
void remove_csv_worker(const std::string& import_id, const std::shared_ptr<platform::ChildProcess>& child);
// Takes the entry out; nullptr when there is none.
std::shared_ptr<platform::ChildProcess> take_csv_worker(const std::string& import_id);

// The name an output's temporary siblings carry after their leading dot: its
// file name, or "tickpack-v4-local" when it has none.
std::string temp_output_owner_name(const std::filesystem::path& output);

// The entries beside `output` whose name starts with "." + its file name +
// "." and ends with ".tmp", ".parts" or ".qxbody", or holds ".tmp." and ends
// with ".qxbars". Errors: "导入输出路径缺少父目录: <path>", "read temp import
// dir <dir>: ..", "read temp import entry: ..".
Result<std::vector<std::filesystem::path>, std::string> list_stale_temp_outputs(const std::filesystem::path& output);
// Removes them in listed order, stopping at the first failure ("删除导入临时
// 文件 <p> 失败: .." or "删除导入临时目录 <p> 失败: .."); the number removed.
Result<std::uint64_t, std::string> cleanup_task_files(const std::filesystem::path& output);
// cleanup_task_files for a task's output, but only where the repository
// keeps its data: an empty output, or one whose folder lies outside the
// repository, removes nothing (0).
Result<std::uint64_t, std::string> cleanup_task_files_in_repository(const std::filesystem::path& repository,
                                                                    const std::filesystem::path& output);

}  // namespace vd::csv_import
