// Pieces shared by the tick-file and bar-cache readers and writers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/fs.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin::detail {

static_assert(std::endian::native == std::endian::little,
              "file records are copied as they are in memory; a big-endian host needs byte swapping");

inline TickBinError io_error(const fs::IoError& e) { return TickBinError::io(e.text); }

template <class T>
std::span<const std::byte> bytes_of(const T& value) {
  return std::as_bytes(std::span<const T, 1>(&value, 1));
}

template <class T>
T load(const std::byte* p) {
  T value;
  std::memcpy(&value, p, sizeof(T));
  return value;
}

// An opened storage file: its descriptor and a read-only map of the same file.
struct OpenedStorageFile {
  fs::File file;
  fs::MappedFile map;
};

// Opens a storage file whose fixed header is `header_size` bytes and maps it
// read-only: a file shorter than the header is `Truncated` (claimed 0); a file
// that shrank between the size check and the mapping is `InvalidHeader` with
// `shrank_message`. The map is made through the opened descriptor, so a file
// renamed over the path in between cannot be mixed up with it.
TbResult<OpenedStorageFile> map_storage_file(const std::filesystem::path& path, std::size_t header_size,
                                             std::string_view shrank_message);

// The same for a file the caller opened already.
TbResult<OpenedStorageFile> map_opened_storage_file(fs::File file, std::size_t header_size,
                                                    std::string_view shrank_message);

// Whether `count` records of `record_size` bytes fit in the bytes after the
// header; otherwise the `Truncated` error with the count and those bytes.
TbResult<void> check_record_area(std::uint64_t count, std::uint64_t record_size, std::uint64_t file_size,
                                 std::uint64_t header_size);

}  // namespace vd::tickbin::detail
