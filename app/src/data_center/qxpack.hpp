// The yearly bundle file ".qxpack": many installed chunk files of one
// product in one download. Layout (little-endian): the magic "QXPACK01",
// an unsigned 32-bit entry count and 4 reserved bytes; then per entry a kind
// byte (0 tick chunk, 1 bar cache), a reserved byte, the unsigned 16-bit
// length of the chunk id, 4 reserved bytes, the unsigned 64-bit offset and
// size of the entry's bytes in the file, and the id; then the bytes. Every
// offset and size is checked against the file before it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vd::data_center {

inline constexpr char kQxPackMagic[8] = {'Q', 'X', 'P', 'A', 'C', 'K', '0', '1'};
inline constexpr std::uint32_t kMaxQxPackEntries = 1'000'000;

struct QxPackBundleEntry {
  std::uint8_t kind = 0;  // 0 tick, 1 bar
  std::string id;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct QxPackBundleHeader {
  std::vector<QxPackBundleEntry> entries;
};

inline constexpr std::string_view kQxPackInvalidText = "DATA_CENTER.QXPACK_INVALID: 年度数据包格式无效";

// Reads and checks the entry table of a bundle file.
Result<QxPackBundleHeader, std::string> read_qxpack_header(const std::filesystem::path& path);
// Copies one entry's bytes into `to`.
Status extract_qxpack_entry(const std::filesystem::path& bundle, const QxPackBundleEntry& entry, const std::filesystem::path& to);

// Builds a bundle from (kind, id, bytes) entries; for tests and tools.
std::string build_qxpack(const std::vector<std::tuple<std::uint8_t, std::string, std::string>>& entries);

}  // namespace vd::data_center
