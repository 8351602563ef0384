#include "platform/app_dirs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "common/fs.hpp"

namespace vd::platform {
namespace {

std::optional<std::string> env_absolute(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::string(v);
}

std::optional<stdfs::path> home() {
  if (auto h = env_absolute("HOME")) return stdfs::path(*h);
  return std::nullopt;
}

}  // namespace

Result<stdfs::path, std::string> data_home() {
  if (auto d = env_absolute("XDG_DATA_HOME")) return stdfs::path(*d);
  if (auto h = home()) return *h / ".local" / "share";
  return unexpected(std::string("neither XDG_DATA_HOME nor HOME names an absolute folder"));
}

Result<stdfs::path, std::string> app_local_data_dir() {
  auto base = data_home();
  if (!base) return unexpected("app_local_data_dir: " + base.error());
  return *base / std::string(kAppIdentifier);
}

Result<stdfs::path, std::string> runtime_dir() {
  if (auto d = env_absolute("XDG_RUNTIME_DIR")) return stdfs::path(*d);
  // Without a session runtime folder, use a private one; refuse a folder that
  // someone else created in its place.
  const stdfs::path dir = "/tmp/vomardesk-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return unexpected("create " + dir.string() + ": " + fs::IoError::from_errno(errno).text);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return unexpected("stat " + dir.string() + ": " + fs::IoError::from_errno(errno).text);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return unexpected(dir.string() + " is not a private folder of this user");
  }
  return dir;
}

std::optional<stdfs::path> known_folder(KnownFolder folder) {
  const auto h = home();
  if (!h) return std::nullopt;
  if (folder == KnownFolder::Home) return *h;
  const char* key = folder == KnownFolder::Desktop     ? "XDG_DESKTOP_DIR"
                    : folder == KnownFolder::Documents ? "XDG_DOCUMENTS_DIR"
                                                       : "XDG_DOWNLOAD_DIR";
  const char* fallback = folder == KnownFolder::Desktop     ? "Desktop"
                         : folder == KnownFolder::Documents ? "Documents"
                                                            : "Downloads";
  stdfs::path config = env_absolute("XDG_CONFIG_HOME") ? stdfs::path(*env_absolute("XDG_CONFIG_HOME")) : *h / ".config";
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // Lines look like: XDG_DOCUMENTS_DIR="$HOME/Documents"
    if (line.rfind(key, 0) != 0 || line.size() <= std::string_view(key).size() + 2) continue;
    std::string value = line.substr(std::string_view(key).size());
    if (value[0] != '=') continue;
    value.erase(0, 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) return stdfs::path(h->string() + value.substr(5));
    if (!value.empty() && value[0] == '/') return stdfs::path(value);
  }
  return *h / fallback;
}

}  // namespace vd::platform
