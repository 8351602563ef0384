/*
 * Opens and maps a storage file, refusing one too short for its header, and separately checks that
 * the record count a header claims fits in the file's length.
 */
#include "storage_io.hpp"

#include <string>

#include "common/checked.hpp"

namespace vd::tickbin::detail {

TbResult<OpenedStorageFile> map_storage_file(const std::filesystem::path& path, std::size_t header_size,
                                             std::string_view shrank_message) {
  auto file = fs::File::open_read(path);
  if (!file) return unexpected(io_error(file.error()));
  return map_opened_storage_file(std::move(file).value(), header_size, shrank_message);
}

TbResult<OpenedStorageFile> map_opened_storage_file(fs::File file, std::size_t header_size,
                                                    std::string_view shrank_message) {
  auto size = file.size();
  if (!size) return unexpected(io_error(size.error()));
  if (*size < header_size) return unexpected(TickBinError::truncated(0, *size));
  auto mapped = fs::MappedFile::map(file);
  if (!mapped) return unexpected(io_error(mapped.error()));
  if (mapped->size() < header_size) return unexpected(TickBinError::invalid_header(std::string(shrank_message)));
  return OpenedStorageFile{std::move(file), std::move(mapped).value()};
}

TbResult<void> check_record_area(std::uint64_t count, std::uint64_t record_size, std::uint64_t file_size,
                                 std::uint64_t header_size) {
  // Needs file_size >= header_size, or the unsigned subtraction wraps to a huge value; sizes taken
  // from a map made above meet this.
  const std::uint64_t present = file_size - header_size;
  // A count whose product overflows is refused like one that is too large. With a 128-byte header,
  // 24-byte records and a 300-byte file, 172 bytes are present: 7 records (168) pass, 8 (192)
  // fail. Leftover bytes are accepted.
  const auto needed = checked_mul(count, record_size);
  if (!needed || *needed > present) return unexpected(TickBinError::truncated(count, present));
  return {};
}

}  // namespace vd::tickbin::detail
