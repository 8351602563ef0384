// Bodies of the settings commands. Each returns the reply's JSON text or the
// error text that the page shows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "settings/app_settings.hpp"

namespace vd::settings {

// jvr_get_app_settings: the loaded settings, or the load error (no fallback
// to the defaults here).
Result<std::string, std::string> get_app_settings(const stdfs::path& app_dir);

inline constexpr std::string_view kRepositoryNulText = "数据仓库位置包含无效字符（NUL），请重新选择文件夹";
inline constexpr std::string_view kRepositoryRelativeText = "数据仓库位置必须是完整的绝对路径：";
// A full disk is no permission problem: the probe says so, with the
// system's error text after the folder.
inline constexpr std::string_view kRepositoryDiskFullText = "数据仓库所在磁盘已满 ";
// Names of the write probe: ".vomar-write-test-<unix ms>.tmp".
inline constexpr std::string_view kWriteProbePrefix = ".vomar-write-test-";
inline constexpr std::string_view kWriteProbeSuffix = ".tmp";
// Whether a file name is one of the write probe's.
bool is_write_probe_name(std::string_view name);

// jvr_save_app_settings: refuses a repository location that holds a NUL or is
// not absolute, then normalises `settings`, makes sure the repository
// folder they imply exists and is writable (a probe file is written and
// removed, also when its write fails), then replaces the settings file crash-safely. Nothing is stored
// when a step fails. Returns the stored settings.
Result<AppSettings, std::string> save_app_settings(AppSettings settings, const stdfs::path& app_dir);

// jvr_get_app_settings and jvr_save_app_settings (with the "AppSettings" argument type), in this
// user's application data folder.
Status attach_settings_commands(dispatch::Dispatcher& dispatcher);

}  // namespace vd::settings
