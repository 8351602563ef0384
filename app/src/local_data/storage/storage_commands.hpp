// Bodies of the storage statistics and folder commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/open_folder.hpp"
#include "local_data/storage/dir_walk.hpp"

namespace vd::storage {

inline constexpr std::string_view kProjectsFolderName = "projects";
inline constexpr std::string_view kProjectFileSuffix = ".tarvik-project.json";
// Prefix of the reply when the statistics job itself died on the worker pool.
inline constexpr std::string_view kStorageJobFailedPrefix = "读取存储统计线程异常: ";

struct StorageInfo {
  std::string app_local_data_dir;
  std::string replay_data_repository_dir;
  std::string projects_dir;
  std::string imports_dir;
  std::uint64_t project_files = 0;
  std::uint64_t project_bytes = 0;
  std::uint64_t import_bytes = 0;
  std::uint64_t replay_data_bytes = 0;
  std::uint64_t total_bytes = 0;  // project_bytes + replay_data_bytes, saturating

  // Compact JSON with the keys appLocalDataDir ... totalBytes in this order.
  std::string to_json() const;
};

// The blocking part of jvr_get_storage_info: counts the project records and
// scans the three folders. Creates nothing; missing folders count 0.
Result<StorageInfo, std::string> collect_storage_info(const stdfs::path& app_dir, const stdfs::path& repository_dir,
                                                      WalkLimits limits = {});

// jvr_get_storage_info for this user's folders (reads the settings file).
Result<StorageInfo, std::string> get_storage_info();

// jvr_open_replay_data_repository_dir / jvr_open_replay_imports_dir: create
// the folder with its parents, show it, reply its path as text.
Result<std::string, std::string> open_replay_data_repository_dir(const stdfs::path& repository_dir,
                                                                 const platform::FolderOpener& opener);
Result<std::string, std::string> open_replay_imports_dir(const stdfs::path& repository_dir,
                                                         const platform::FolderOpener& opener);

// jvr_get_storage_info, jvr_open_replay_data_repository_dir and jvr_open_replay_imports_dir; the
// folders are shown with `opener`.
Status attach_storage_commands(dispatch::Dispatcher& dispatcher, platform::FolderOpener opener);

}  // namespace vd::storage
