#include "data_center/tickpack_update.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/path_text.hpp"

namespace vd::data_center {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kPartFolder = ".downloads";

void sync_folder(const stdfs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Links every installed file that the new version does not replace into
// `staging` (a copy where a link cannot be made): bar caches and chunks that
// stay the same come along at no cost. Part files and links are left behind.
Status carry_over(const stdfs::path& installed, const stdfs::path& staging) {
  std::error_code ec;
  stdfs::recursive_directory_iterator it(installed, stdfs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const stdfs::path rel = it->path().lexically_relative(installed);
    if (it.depth() == 0 && rel == kPartFolder) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
    if (rel == kManifestName) continue;  // the new one is written afterwards
    const stdfs::path target = staging / rel;
    if (stdfs::exists(stdfs::symlink_status(target, type_ec))) continue;  // replaced by the new version
    stdfs::create_directories(target.parent_path(), type_ec);
    if (type_ec) return unexpected("create " + path_text(target.parent_path()) + ": " + type_ec.message());
    stdfs::create_hard_link(it->path(), target, type_ec);
    if (type_ec) {
      type_ec.clear();
      stdfs::copy_file(it->path(), target, type_ec);
      if (type_ec) return unexpected("write " + path_text(target) + ": " + type_ec.message());
    }
  }
  if (ec) return unexpected("read " + path_text(installed) + ": " + ec.message());
  return {};
}

}  // namespace

stdfs::path tickpack_staging_folder(const stdfs::path& repository, std::string_view package_name) {
  return repository / "temp" / "tickpack-update" / std::string(package_name);
}

void discard_switched_staging(const stdfs::path& staging) {
  std::error_code ec;
  if (stdfs::exists(staging / std::string(kManifestName), ec)) stdfs::remove_all(staging, ec);
}

Status switch_to_staged_version(const stdfs::path& staging, const stdfs::path& installed, const std::string& manifest_text) {
  VD_TRY(carry_over(installed, staging));
  std::error_code ec;
  stdfs::remove_all(staging / std::string(kPartFolder), ec);
  VD_TRY(atomic_write(staging / std::string(kManifestName), manifest_text));
  // One step: readers see the old version or the new one, never a mixture.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) != 0) {
    return unexpected("rename " + path_text(installed) + ": " + std::generic_category().message(errno));
  }
  sync_folder(installed.parent_path());
  sync_folder(staging.parent_path());
  stdfs::remove_all(staging, ec);  // the old version; open readers keep their files
  return {};
}

}  // namespace vd::data_center
