// The CRC-32 a gzip member's trailer carries (the reflected polynomial
// 0xEDB88320, zlib's crc32 convention: start from 0, chain by passing the
// value back in). On x86-64 processors with a carry-less multiply it folds
// 64 bytes a step; elsewhere it is zlib's. Either way the value is zlib's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vd::wave_commands {

// The CRC-32 of the `n` bytes at `data` following bytes whose CRC-32 is `crc`
// (0 for none), as zlib's crc32(crc, data, n) gives it.
std::uint32_t gzip_crc32(std::uint32_t crc, const void* data, std::size_t n);

// Whether gzip_crc32 folds with the carry-less multiply on this processor.
bool gzip_crc32_folds();

}  // namespace vd::wave_commands
