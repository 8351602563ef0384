/*
 * Implements the get and save commands and registers them with the dispatcher. A save normalises
 * the settings, derives the repository folder, proves it writable with a short-lived probe file
 * and only then replaces the settings file, so a refused location leaves the stored settings as
 * they were. Both commands look up the application data folder on each call and pass it to
 * functions that take it as a parameter, which lets those run against another folder.
 */
#include "settings/settings_commands.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "common/atomic_file.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "platform/app_dirs.hpp"

namespace vd::settings {
namespace {

// Metadata readable (following links) and not a folder.
bool is_existing_file(const stdfs::path& path) {
  // A path that does not exist gives false, so a folder yet to be created passes the checks in
  // save_app_settings.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// An exhausted disk quota (EDQUOT) counts as a full disk.
bool disk_full(const fs::IoError& e) { return e.code == ENOSPC || e.code == EDQUOT; }

// "数据仓库所在磁盘已满 <folder>: <system error>" for a full disk, else
// `otherwise` + the folder + the system error.
std::string probe_error(std::string_view otherwise, const std::string& shown, const fs::IoError& e) {
  return std::string(disk_full(e) ? kRepositoryDiskFullText : otherwise) + shown + ": " + e.text;
}

// Creates the folder and proves that a file can be written into it.
Status prove_writable(const stdfs::path& target) {
  const std::string shown = path_text(target);
  if (auto r = fs::create_directories(target); !r) return unexpected(probe_error("创建数据仓库目录失败 ", shown, r.error()));
  const stdfs::path probe =
      target / (std::string(kWriteProbePrefix) + std::to_string(now_ms()) + std::string(kWriteProbeSuffix));
  {
    // The inner block ends the file object's lifetime before the probe is removed below.
    auto file = fs::File::create_truncate(probe);
    if (!file) {
      (void)fs::remove_file(probe);
      // Removal is attempted even when creation failed, and its result is ignored so that the
      // original error is the one shown.
      return unexpected(probe_error("数据仓库目录不可写 ", shown, file.error()));
    }
    constexpr std::string_view kProbe = "ok";
    if (auto w = file->write_all(std::as_bytes(std::span(kProbe.data(), kProbe.size()))); !w) {
      file->close();
      (void)fs::remove_file(probe);
      return unexpected(probe_error("数据仓库目录不可写 ", shown, w.error()));
    }
  }
  // A probe that cannot be removed fails the whole check, even though the write itself worked.
  if (auto r = fs::remove_file(probe); !r) {
    return unexpected("清理数据仓库写入探针失败 " + path_text(probe) + ": " + r.error().text);
  }
  return {};
}

}  // namespace

bool is_write_probe_name(std::string_view name) {
  if (!name.starts_with(kWriteProbePrefix) || !name.ends_with(kWriteProbeSuffix)) return false;
  // The subtraction cannot wrap: the prefix ends in "-" and the suffix starts with ".", so the two
  // cannot overlap in a name that has both. ".vomar-write-test-17.tmp" leaves "17"; an empty
  // middle part or one longer than 20 digits is refused.
  const std::string_view ms = name.substr(kWriteProbePrefix.size(),
                                          name.size() - kWriteProbePrefix.size() - kWriteProbeSuffix.size());
  return !ms.empty() && ms.size() <= 20 && ms.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<std::string, std::string> get_app_settings(const stdfs::path& app_dir) {
  auto loaded = load_app_settings(app_dir);
  if (!loaded) return unexpected(std::move(loaded).error());
  return settings_compact_json(*loaded);
}

Result<AppSettings, std::string> save_app_settings(AppSettings settings, const stdfs::path& app_dir) {
  // Must come first, since it strips quotes and white space from the folder, and a folder of
  // nothing else becomes empty and selects the default.
  settings.normalize();
  stdfs::path target;
  if (settings.data_repository_dir.empty()) {
    target = app_dir / std::string(kRepositoryFolderName);
  } else {
    // Checked before anything is created: the system would cut the path at a
    // NUL, and a relative one would depend on the folder the app started in.
    if (settings.data_repository_dir.find('\0') != std::string::npos) return unexpected(std::string(kRepositoryNulText));
    const stdfs::path chosen = settings.data_repository_dir;
    if (!chosen.is_absolute()) return unexpected(std::string(kRepositoryRelativeText) + path_text(chosen));
    // Needs its own test ahead of the one on `target`: for a chosen file "/data/x" the target
    // would be "/data/x/VomarReplayData", whose metadata cannot be read, so the later test would
    // not notice.
    if (is_existing_file(chosen)) {
      return unexpected("数据仓库位置不能选择文件，请选择文件夹：" + path_text(chosen));
    }
    target = default_data_repository_dir(chosen);
  }
  // Catches a plain file that already bears the repository folder's name, under the default
  // location as well.
  if (is_existing_file(target)) {
    return unexpected("数据仓库路径指向了文件，请选择其它文件夹：" + path_text(target));
  }
  VD_TRY(prove_writable(target));
  // Stores the folder as chosen, not the derived target; resolve_data_repository_dir derives it
  // again at each lookup.
  VD_TRY(atomic_write(app_dir / std::string(kSettingsFileName), settings_file_text(settings)));
  return settings;
}

namespace {

// Goes back through text so that the command's argument meets the same decoding rules as the file.
Result<AppSettings, std::string> read_app_settings(const nlohmann::json& v) { return decode_app_settings(v.dump()); }

}  // namespace

Status attach_settings_commands(dispatch::Dispatcher& d) {
  using dispatch::Args;
  using dispatch::Reply;
  using dispatch::States;
  // Registers the type name with its decoder; the save handler below fetches its argument as this
  // type.
  VD_TRY(d.define_type("AppSettings", &read_app_settings));
  VD_TRY(d.attach("jvr_get_app_settings", [](const Args&, const States&) {
    auto dir = platform::app_local_data_dir();
    if (!dir) return Reply::error(dir.error());
    auto r = get_app_settings(*dir);
    return r ? Reply::json(*r) : Reply::error(r.error());
  }));
  return d.attach("jvr_save_app_settings", [](const Args& args, const States&) {
    auto dir = platform::app_local_data_dir();
    if (!dir) return Reply::error(dir.error());
    auto r = save_app_settings(args.get<AppSettings>("settings"), *dir);
    return r ? Reply::json(settings_compact_json(*r)) : Reply::error(r.error());
  });
}

}  // namespace vd::settings
