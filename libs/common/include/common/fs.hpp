// The file layer: the only code that calls the operating system's file API.
//
// - `File` owns one descriptor; writes repeat until every byte is written.
// - `MappedFile` is a read-only mapping owned by one object; an empty file maps
//   to an empty span.
// - `BufferedWriter` collects small writes into one large buffer.
// - Directory sync, rename-with-replace and removal.
//
// Tests cannot make writes fail through permission bits (they run as root), so
// every operation first asks an optional fault hook, which may make it fail
// with a chosen errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vd::fs {

namespace stdfs = std::filesystem;

// An operating-system error: the errno and its text.
struct IoError {
  int code = 0;
  std::string text;  // "No such file or directory (os error 2)"

  static IoError from_errno(int code);
};

inline constexpr std::string_view kNotRegularFileText = "not a regular file";

template <class T>
using IoResult = Result<T, IoError>;

// What a file's metadata says about its content version: the length and the
// last modification time (ns since 1970). A rewrite changes at least one.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

enum class FileOp {
  Open,
  Create,
  Read,
  Write,
  Seek,
  Sync,
  Map,
  Rename,
  Remove,
  CreateDir,
  SyncDir,
};

// Returns 0 to let the operation run, or an errno to make it fail. It may be
// called from several threads at once, and may block one of them.
using FaultHook = std::function<int(FileOp, const stdfs::path&)>;

// Installs (or with nullptr removes) the process-wide fault hook, once no
// call of the previous one is running. Test-only.
void set_fault_hook(FaultHook hook);

// Installs a hook for the lifetime of the object.
class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(FaultHook hook) { set_fault_hook(std::move(hook)); }
  ~ScopedFaultHook() { set_fault_hook(nullptr); }
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
};

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // A regular file only, opened without waiting: a named pipe, a device or a
  // socket fails with kNotRegularFileText, a folder with EISDIR.
  static IoResult<File> open_read(const stdfs::path& path);
  // Opens `relative` (a path of plain components, no "..", no leading "/")
  // for reading below the folder `root`, refusing to follow a symbolic link at
  // any step, so the result cannot lie outside `root`. A symlink gives ELOOP.
  static IoResult<File> open_read_beneath(const stdfs::path& root, const stdfs::path& relative);
  // Read and write; created when missing, truncated when present.
  static IoResult<File> create_truncate(const stdfs::path& path);
  // Read and write; created when missing, kept when present.
  static IoResult<File> open_read_write(const stdfs::path& path);
  // Takes ownership of an open descriptor.
  static File adopt(int fd, stdfs::path path) { return File(fd, std::move(path)); }

  IoResult<void> write_all(std::span<const std::byte> bytes);
  IoResult<void> write_all_at(std::span<const std::byte> bytes, std::uint64_t offset);
  // Reads up to bytes.size() bytes at offset; returns how many were read.
  IoResult<std::size_t> read_at(std::span<std::byte> bytes, std::uint64_t offset) const;
  IoResult<void> seek(std::uint64_t offset);
  IoResult<std::uint64_t> size() const;
  IoResult<FileStamp> stamp() const;
  // Flushes data and metadata to the disk.
  IoResult<void> sync();
  IoResult<void> truncate(std::uint64_t length);
  void close();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const stdfs::path& path() const { return path_; }

 private:
  File(int fd, stdfs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  stdfs::path path_;
};

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the whole file read-only; the descriptor is closed right away.
  static IoResult<MappedFile> open(const stdfs::path& path);
  // Maps the whole of an already opened file (its size now) read-only.
  static IoResult<MappedFile> map(const File& file);
  // Maps `length` bytes from `offset` (a multiple of the page size) read-only;
  // a length of 0 maps nothing.
  static IoResult<MappedFile> map_range(const File& file, std::uint64_t offset, std::uint64_t length);

  std::span<const std::byte> bytes() const { return {static_cast<const std::byte*>(data_), size_}; }
  const std::byte* data() const { return static_cast<const std::byte*>(data_); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Collects writes in a buffer of `capacity` bytes and writes it in one call.
class BufferedWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 1 << 20;

  explicit BufferedWriter(File file, std::size_t capacity = kDefaultCapacity);
  BufferedWriter(BufferedWriter&&) noexcept = default;
  BufferedWriter& operator=(BufferedWriter&&) noexcept = default;

  IoResult<void> write(std::span<const std::byte> bytes);
  IoResult<void> flush();
  File& file() { return file_; }

 private:
  File file_;
  std::vector<std::byte> buffer_;
  std::size_t used_ = 0;
};

// Reads a whole file into memory, refusing files larger than `max_bytes`.
IoResult<std::string> read_file(const stdfs::path& path, std::uint64_t max_bytes);

// rename(2): replaces an existing target atomically.
IoResult<void> rename_replace(const stdfs::path& from, const stdfs::path& to);
IoResult<void> remove_file(const stdfs::path& path);
// Creates the folder and every missing parent; an existing folder is no error.
IoResult<void> create_directories(const stdfs::path& dir);
// fsyncs a folder so that a rename inside it is durable.
IoResult<void> sync_directory(const stdfs::path& dir);
// The folder that holds `path` ("." for a bare file name).
stdfs::path parent_or_dot(const stdfs::path& path);
bool exists(const stdfs::path& path);

}  // namespace vd::fs
