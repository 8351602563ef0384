/*
 * Adds up file sizes below a path, depth first, with a stack of folders still to be read. Each
 * folder popped is listed once: subfolders go back on the stack with their depth, and other
 * entries except links add their size. Both limits apply to the scan as a whole, and exceeding one
 * returns an error instead of a partial total.
 */
#include "local_data/storage/dir_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/checked.hpp"
#include "common/fs.hpp"
#include "common/path_text.hpp"

namespace vd::storage {
namespace {

std::string os_error(int code) { return fs::IoError::from_errno(code).text; }

// Closes the directory stream when the scan leaves a folder.
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir != nullptr) ::closedir(dir);
  }
};

}  // namespace

std::string read_dir_error(const stdfs::path& folder, const std::string& error) {
  return "read_dir " + path_text(folder) + ": " + error;
}

Result<std::uint64_t, std::string> walk_dir_bounded(const stdfs::path& path, WalkLimits limits) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::uint64_t{0};
    return unexpected("symlink_metadata " + path_text(path) + ": " + os_error(errno));
  }
  if (S_ISLNK(st.st_mode)) return std::uint64_t{0};
  if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);

  std::vector<std::pair<stdfs::path, std::uint32_t>> stack;
  stack.emplace_back(path, 0);
  std::uint64_t total = 0;
  std::uint64_t entries = 0;
  while (!stack.empty()) {
    // Moved into locals first, because pop_back destroys the element and later pushes may
    // reallocate the stack.
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    const std::uint32_t child_depth = depth + 1;
    DirCloser dir{::opendir(folder.c_str())};
    if (dir.dir == nullptr) {
      if (errno == ENOENT && depth > 0) continue;  // removed since it was listed
      return unexpected(read_dir_error(folder, os_error(errno)));
    }
    // The descriptor still belongs to the stream and is closed by closedir, so it must not be
    // closed separately.
    const int dir_fd = ::dirfd(dir.dir);
    for (;;) {
      // readdir returns null both at the end and on failure, and only errno tells them apart. A
      // skipped ENOENT from fstatat below would otherwise look like a read error.
      errno = 0;
      const dirent* entry = ::readdir(dir.dir);
      if (entry == nullptr) {
        if (errno != 0) return unexpected("read_dir entry " + path_text(folder) + ": " + os_error(errno));
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const stdfs::path child = folder / name;
      // Counted before the entry is examined, so links and vanished entries use up the limit too.
      entries = saturating_add<std::uint64_t>(entries, 1);
      if (entries > limits.entries) {
        return unexpected("directory scan entry limit exceeded (" + std::to_string(limits.entries) + ") at " +
                          path_text(child));
      }
      struct stat cs {};
      if (::fstatat(dir_fd, entry->d_name, &cs, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed while the folder was listed
        return unexpected("symlink_metadata " + path_text(child) + ": " + os_error(errno));
      }
      if (S_ISLNK(cs.st_mode)) continue;
      if (S_ISDIR(cs.st_mode)) {
        // With a limit of 128, a folder at depth 128 is scanned and one at 129 is refused before
        // it is opened, even if empty.
        if (child_depth > limits.depth) {
          return unexpected("directory scan depth limit exceeded (" + std::to_string(limits.depth) + ") at " +
                            path_text(child));
        }
        stack.emplace_back(child, child_depth);
        continue;
      }
      total = saturating_add<std::uint64_t>(total, static_cast<std::uint64_t>(cs.st_size));
    }
  }
  return total;
}

}  // namespace vd::storage
