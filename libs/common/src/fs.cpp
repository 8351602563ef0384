/*
 * Wraps POSIX file calls so that failures come back as IoResult values holding an errno code and
 * text. Operations tagged with a FileOp first ask injected, which lets a test hook fail them
 * before the system call runs. File owns one descriptor and closes it on destruction; MappedFile
 * and BufferedWriter build on it, as does read_file. The free functions at the end work on paths,
 * and together with File::sync they give the steps for replacing a file durably: write, sync,
 * rename_replace, then sync_directory on the parent.
 */
#include "common/fs.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vd::fs {
namespace {

// The hook runs outside the mutex, so a hook that waits (to hold one thread
// at a chosen point) does not stop the file operations of other threads.
// Replacing it waits until no call is running any more.
std::mutex g_hook_mutex;
std::condition_variable g_hook_idle;
std::shared_ptr<const FaultHook> g_hook;  // guarded by g_hook_mutex
int g_hook_calls = 0;                      // guarded by g_hook_mutex
// Lets injected return without taking the mutex while no hook is set. A thread that reads an
// outdated true still finds g_hook null under the lock and returns 0.
bool g_hook_set = false;

// Returns 0 to let the operation go on, or an errno value that the caller reports in place of
// making its system call.
int injected(FileOp op, const stdfs::path& path) {
  if (!__atomic_load_n(&g_hook_set, __ATOMIC_ACQUIRE)) return 0;
  std::shared_ptr<const FaultHook> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    if (!g_hook) return 0;
    hook = g_hook;
    // Counted under the same lock as the copy of the hook, so set_fault_hook either sees this call
    // in the count or this call sees the new hook.
    ++g_hook_calls;
  }
  // Lowers the count in a destructor so that it also happens when the hook throws; otherwise
  // set_fault_hook would wait forever.
  struct CallEnd {
    ~CallEnd() {
      {
        std::lock_guard lock(g_hook_mutex);
        --g_hook_calls;
      }
      g_hook_idle.notify_all();
    }
  } end;
  return (*hook)(op, path);
}

// Call this straight after the failed system call, before anything else can change errno.
IoError last_error() { return IoError::from_errno(errno); }

}  // namespace

IoError IoError::from_errno(int code) {
  IoError e;
  e.code = code;
  e.text = std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
  return e;
}

// Must not be called from inside a hook: that running call keeps the count above 0, so the wait
// below would never end.
void set_fault_hook(FaultHook hook) {
  std::unique_lock lock(g_hook_mutex);
  // An empty hook is stored as null, which also turns the flag off and restores the fast path in
  // injected.
  g_hook = hook ? std::make_shared<const FaultHook>(std::move(hook)) : nullptr;
  __atomic_store_n(&g_hook_set, static_cast<bool>(g_hook), __ATOMIC_RELEASE);
  // What the old hook captured must outlive every call of it.
  g_hook_idle.wait(lock, [] { return g_hook_calls == 0; });
}

// ---- File ----

File::~File() { close(); }

// The source is left with -1, so only one File ever closes the descriptor.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

// The mode 0644 matters only when flags contain O_CREAT, and the umask still reduces it. O_CLOEXEC
// keeps the descriptor from leaking into programs started by exec.
static IoResult<File> open_with(const stdfs::path& path, int flags, FileOp op) {
  if (int e = injected(op, path)) return unexpected(IoError::from_errno(e));
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return unexpected(last_error());
  return File::adopt(fd, path);
}

IoResult<File> File::open_read(const stdfs::path& path) {
  // Opening a named pipe for reading waits for a writer: open without
  // waiting, then admit regular files only.
  auto file = open_with(path, O_RDONLY | O_NONBLOCK, FileOp::Open);
  if (!file) return file;
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return unexpected(IoError{EINVAL, std::string(kNotRegularFileText)});
  // Clears O_NONBLOCK again, as it was wanted only for the open. F_SETFL ignores the access mode
  // bits, so passing 0 leaves the file readable.
  if (::fcntl(file->fd(), F_SETFL, 0) != 0) return unexpected(last_error());
  return file;
}

// Opens relative one component at a time from root, so neither ".." nor a symbolic link below root
// can lead outside it. Root itself may be a link, because it is opened without O_NOFOLLOW.
IoResult<File> File::open_read_beneath(const stdfs::path& root, const stdfs::path& relative) {
  const stdfs::path full = root / relative;
  if (int e = injected(FileOp::Open, full)) return unexpected(IoError::from_errno(e));
  if (relative.empty() || relative.is_absolute()) return unexpected(IoError::from_errno(EINVAL));
  std::vector<std::string> parts;
  // "a/./b/c" yields the parts a, b and c. "a/../b" fails with EINVAL, and so does "a/b/", since a
  // trailing slash iterates as an empty last part.
  for (const auto& part : relative) {
    const std::string p = part.string();
    if (p.empty() || p == "..") return unexpected(IoError::from_errno(EINVAL));
    if (p != ".") parts.push_back(p);
  }
  if (parts.empty()) return unexpected(IoError::from_errno(EINVAL));
  int dir = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return unexpected(last_error());
  // Opens all parts but the last as directories, holding one descriptor at a time: the parent is
  // closed as soon as the child has been tried.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(dir);
    if (next < 0) return unexpected(IoError::from_errno(err));
    dir = next;
  }
  int fd = ::openat(dir, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  int err = errno;
  ::close(dir);
  if (fd < 0) return unexpected(IoError::from_errno(err));
  return File(fd, full);
}

// Empties an existing file, whereas open_read_write keeps its contents; both create a missing one.
IoResult<File> File::create_truncate(const stdfs::path& path) {
  return open_with(path, O_RDWR | O_CREAT | O_TRUNC, FileOp::Create);
}

IoResult<File> File::open_read_write(const stdfs::path& path) {
  return open_with(path, O_RDWR | O_CREAT, FileOp::Create);
}

// Writes at the current file position and moves it. A write may take fewer bytes than asked: if 4
// of 10 are taken, the loop goes on with the remaining 6. After an error, part of the data may
// already be in the file.
IoResult<void> File::write_all(std::span<const std::byte> bytes) {
  if (int e = injected(FileOp::Write, path_)) return unexpected(IoError::from_errno(e));
  const std::byte* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_error());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// Uses pwrite, so the position that write_all and seek work with does not move.
IoResult<void> File::write_all_at(std::span<const std::byte> bytes, std::uint64_t offset) {
  if (int e = injected(FileOp::Write, path_)) return unexpected(IoError::from_errno(e));
  const std::byte* p = bytes.data();
  std::size_t left = bytes.size();
  auto off = static_cast<off_t>(offset);
  while (left > 0) {
    ssize_t n = ::pwrite(fd_, p, left, off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_error());
    }
    p += n;
    off += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// Fills the span unless the file ends first. A short count is not an error, so callers must
// compare it: 100 bytes asked at offset 60 of an 80-byte file return 20.
IoResult<std::size_t> File::read_at(std::span<std::byte> bytes, std::uint64_t offset) const {
  if (int e = injected(FileOp::Read, path_)) return unexpected(IoError::from_errno(e));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

IoResult<void> File::seek(std::uint64_t offset) {
  if (int e = injected(FileOp::Seek, path_)) return unexpected(IoError::from_errno(e));
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return unexpected(last_error());
  return {};
}

IoResult<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return unexpected(last_error());
  return static_cast<std::uint64_t>(st.st_size);
}

// The time is in nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
IoResult<FileStamp> File::stamp() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return unexpected(last_error());
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

IoResult<void> File::sync() {
  if (int e = injected(FileOp::Sync, path_)) return unexpected(IoError::from_errno(e));
  if (::fsync(fd_) != 0) return unexpected(last_error());
  return {};
}

// Also lengthens a shorter file, filling the gap with zeros. The hook sees it as FileOp::Write.
IoResult<void> File::truncate(std::uint64_t length) {
  if (int e = injected(FileOp::Write, path_)) return unexpected(IoError::from_errno(e));
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return unexpected(last_error());
  return {};
}

// Can be called repeatedly, since fd_ becomes -1 after the first time.
void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// ---- MappedFile ----

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// The local file is closed on return, but the mapping stays valid because it does not depend on
// the descriptor.
IoResult<MappedFile> MappedFile::open(const stdfs::path& path) {
  auto file = File::open_read(path);
  if (!file) return unexpected(std::move(file).error());
  return map(*file);
}

IoResult<MappedFile> MappedFile::map(const File& file) {
  auto size = file.size();
  if (!size) return unexpected(std::move(size).error());
  MappedFile m;
  // mmap refuses a length of 0, so an empty file gives an empty MappedFile with null data, and the
  // hook is not asked.
  if (*size == 0) return m;
  if (int e = injected(FileOp::Map, file.path())) return unexpected(IoError::from_errno(e));
  void* p = ::mmap(nullptr, static_cast<std::size_t>(*size), PROT_READ, MAP_SHARED, file.fd(), 0);
  if (p == MAP_FAILED) return unexpected(last_error());
  m.data_ = p;
  m.size_ = static_cast<std::size_t>(*size);
  return m;
}

// The offset must be a multiple of the page size, or mmap fails with EINVAL. The range is not
// compared with the file size, so the caller has to keep it inside the file.
IoResult<MappedFile> MappedFile::map_range(const File& file, std::uint64_t offset, std::uint64_t length) {
  MappedFile m;
  if (length == 0) return m;
  if (length > SIZE_MAX || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return unexpected(IoError::from_errno(EOVERFLOW));
  }
  if (int e = injected(FileOp::Map, file.path())) return unexpected(IoError::from_errno(e));
  void* p = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, file.fd(), static_cast<off_t>(offset));
  if (p == MAP_FAILED) return unexpected(last_error());
  m.data_ = p;
  m.size_ = static_cast<std::size_t>(length);
  return m;
}

// ---- BufferedWriter ----

BufferedWriter::BufferedWriter(File file, std::size_t capacity) : file_(std::move(file)), buffer_(capacity) {}

// With capacity 8 and 5 bytes held, 3 more fit exactly. 4 more cause a flush and are then
// buffered, while 8 or more go straight to the file after the flush, which keeps the bytes in
// order.
IoResult<void> BufferedWriter::write(std::span<const std::byte> bytes) {
  if (bytes.size() > buffer_.size() - used_) {
    VD_TRY(flush());
    if (bytes.size() >= buffer_.size()) return file_.write_all(bytes);
  }
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

IoResult<void> BufferedWriter::flush() {
  if (used_ == 0) return {};
  auto r = file_.write_all({buffer_.data(), used_});
  // Reset even when the write failed: part of the buffer may already be in the file, and a second
  // flush would write it twice.
  used_ = 0;
  return r;
}

// ---- free functions ----

IoResult<std::string> read_file(const stdfs::path& path, std::uint64_t max_bytes) {
  auto file = File::open_read(path);
  if (!file) return unexpected(std::move(file).error());
  auto size = file->size();
  if (!size) return unexpected(std::move(size).error());
  // A file of exactly max_bytes is accepted. The check comes before the allocation, so an
  // oversized file costs no memory.
  if (*size > max_bytes) return unexpected(IoError{EFBIG, "file larger than " + std::to_string(max_bytes) + " bytes"});
  std::string out(static_cast<std::size_t>(*size), '\0');
  auto n = file->read_at(std::as_writable_bytes(std::span(out.data(), out.size())), 0);
  if (!n) return unexpected(std::move(n).error());
  // The file may have shrunk since its size was taken; this drops the unread tail of zeros.
  out.resize(*n);
  return out;
}

// The hook is given the target path, not the source.
IoResult<void> rename_replace(const stdfs::path& from, const stdfs::path& to) {
  if (int e = injected(FileOp::Rename, to)) return unexpected(IoError::from_errno(e));
  if (::rename(from.c_str(), to.c_str()) != 0) return unexpected(last_error());
  return {};
}

IoResult<void> remove_file(const stdfs::path& path) {
  if (int e = injected(FileOp::Remove, path)) return unexpected(IoError::from_errno(e));
  if (::unlink(path.c_str()) != 0) return unexpected(last_error());
  return {};
}

// An empty path counts as done, which suits the parent of a bare file name. Directories that
// already exist are no error.
IoResult<void> create_directories(const stdfs::path& dir) {
  if (dir.empty()) return {};
  if (int e = injected(FileOp::CreateDir, dir)) return unexpected(IoError::from_errno(e));
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return unexpected(IoError::from_errno(ec.value()));
  return {};
}

// A rename or a new entry survives a crash only once its directory has been synced too; syncing
// the file alone does not cover its name.
IoResult<void> sync_directory(const stdfs::path& dir) {
  if (int e = injected(FileOp::SyncDir, dir)) return unexpected(IoError::from_errno(e));
  const stdfs::path target = dir.empty() ? stdfs::path(".") : dir;
  int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(last_error());
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return unexpected(IoError::from_errno(err));
  return {};
}

// "a/b" gives "a", and "b" gives ".".
stdfs::path parent_or_dot(const stdfs::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? stdfs::path(".") : parent;
}

// Follows symbolic links, so a dangling link gives false. So does any other stat failure, such as
// a directory that may not be searched.
bool exists(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace vd::fs
