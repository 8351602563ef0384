// The quick way to decode a columnar block's rows, for the usual block whose
// every row is readable, and the bounds rules it shares with the checked
// decoder. Internal to the library.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "tick_bin/chunk.hpp"

namespace vd::tickbin {

// Rows whose cell of `width` bytes at `offset` lies inside the payload.
inline std::uint64_t rows_inside(std::uint64_t size, std::uint64_t offset, std::uint64_t width) {
  return offset > size ? 0 : (size - offset) / width;
}

// Whether base + v stays in the signed range for every v in [0, max].
inline bool never_overflows(std::int64_t base, std::uint64_t max) {
  return max <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
         base <= std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(max);
}

// Writes rows [0, n) of `block` into `rows` and answers true when every one
// of them is readable: each cell lies inside the payload and no value
// overflows its base. Answers false otherwise, with `rows` unspecified, and
// the caller decodes the block with the checked decoder instead. Rows read
// exactly as decode_v4_row reads them: the same integers, and prices divided
// by the scale with the same rounding. `n` is at most the rows whose time
// lies inside the payload.
bool decode_readable_rows(const TickPackV4Block& block, std::span<const std::byte> payload, std::uint64_t n,
                          std::uint64_t price_scale, Tick* rows);

}  // namespace vd::tickbin
