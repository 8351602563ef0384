#include "common/atomic_file.hpp"

#include <unistd.h>

#include "common/fs.hpp"
#include "common/time.hpp"

namespace vd {

namespace stdfs = std::filesystem;

stdfs::path atomic_temp_path(const stdfs::path& target, std::string_view suffix) {
  const std::string tail =
      "." + std::to_string(static_cast<unsigned>(::getpid())) + "." + std::to_string(now_ms()) + "." + std::string(suffix);
  const stdfs::path name = target.filename();
  const std::string n = name.string();
  if (n.empty() || n == "." || n == "..") return target / ("tarvik-state" + tail);
  stdfs::path out = target;
  out.replace_filename(n + tail);
  return out;
}

Status atomic_write(const stdfs::path& target, std::string content) {
  const stdfs::path parent = target.parent_path();
  if (!parent.empty()) {
    if (auto r = fs::create_directories(parent); !r) return unexpected("create_dir_all: " + r.error().text);
  }
  const stdfs::path tmp = atomic_temp_path(target, "tmp");
  auto file = fs::File::create_truncate(tmp);
  if (!file) return unexpected("create " + tmp.string() + ": " + file.error().text);
  {
    const std::string data = std::move(content);
    if (auto r = file->write_all(std::as_bytes(std::span(data.data(), data.size()))); !r) {
      file->close();
      return unexpected("write " + tmp.string() + ": " + r.error().text);
    }
  }
  if (auto r = file->sync(); !r) {
    file->close();
    return unexpected("sync " + tmp.string() + ": " + r.error().text);
  }
  file->close();
  return atomic_replace(target, tmp);
}

Status atomic_replace(const stdfs::path& target, const stdfs::path& temporary) {
  auto sync_parent = [&] { (void)fs::sync_directory(fs::parent_or_dot(target)); };
  auto first = fs::rename_replace(temporary, target);
  if (first) {
    sync_parent();
    return {};
  }
  if (!fs::exists(target)) {
    (void)fs::remove_file(temporary);
    return unexpected("rename " + target.string() + ": " + first.error().text);
  }
  const stdfs::path backup = atomic_temp_path(target, "bak");
  if (auto aside = fs::rename_replace(target, backup); !aside) {
    return unexpected("replace " + target.string() + ": " + first.error().text + "; backup failed: " + aside.error().text);
  }
  if (auto second = fs::rename_replace(temporary, target); !second) {
    (void)fs::rename_replace(backup, target);
    (void)fs::remove_file(temporary);
    return unexpected("rename " + target.string() + ": " + second.error().text);
  }
  (void)fs::remove_file(backup);
  sync_parent();
  return {};
}

}  // namespace vd
