// Decoding a whole block's rows when none of them can fail. The checks that
// make a row unreadable are made once for the block (every cell inside the
// payload, no base plus value past the signed range) instead of once a cell,
// and the rows are then built a tile at a time: each column of a tile is
// decoded into a small array that stays in the first-level cache, its prices
// are turned into doubles several at a time, and the tile's rows are written
// once. Blocks that do not pass the checks go to the checked decoder.
#include "block_rows.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "common/checked.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vd::tickbin {
namespace {

constexpr std::uint64_t kTileRows = 256;
// Integers within ±2^51 turn into doubles by adding bits (see write_rows).
constexpr std::uint64_t kHalfRange = std::uint64_t{1} << 51;

// How one column of the block is read, settled once for the block.
struct Column {
  enum class Way : std::uint8_t { Fill, U8, U16, U32, I64, Bits };
  Way way = Way::Fill;
  const std::byte* at = nullptr;  // the column's first byte (Bits: the payload's)
  std::int64_t base = 0;
  std::uint64_t first_bit = 0;     // Bits: where row 0 starts
  std::uint8_t width = 0;          // Bits: bits a value
  std::uint64_t window_rows = 0;   // Bits: rows whose eight-byte window lies inside the payload
  bool small = false;              // every value known to lie within ±2^51
};

// The column's reading when every one of rows [0, n) is inside the payload
// and, apart from 64-bit cells, cannot overflow its base; nothing otherwise.
std::optional<Column> price_column_of(std::span<const std::byte> p, std::uint64_t offset, V4PriceEncoding enc,
                                      std::int64_t base, std::uint64_t n) {
  using K = V4PriceEncoding::Kind;
  Column c;
  c.base = base;
  // Values of [base, base + max], which cannot overflow when this is asked.
  auto small_range = [&](std::uint64_t max) {
    return base >= -static_cast<std::int64_t>(kHalfRange) && max < kHalfRange &&
           base < static_cast<std::int64_t>(kHalfRange) - static_cast<std::int64_t>(max);
  };
  auto fixed = [&](Column::Way way, std::uint64_t width, std::uint64_t max) -> std::optional<Column> {
    if (rows_inside(p.size(), offset, width) < n) return std::nullopt;
    if (way != Column::Way::I64 && !never_overflows(base, max)) return std::nullopt;
    c.way = way;
    c.at = p.data() + offset;
    c.small = way != Column::Way::I64 && small_range(max);
    return c;
  };
  switch (enc.kind) {
    case K::Const:
      c.small = small_range(0);
      return c;
    case K::U8:
      return fixed(Column::Way::U8, 1, std::numeric_limits<std::uint8_t>::max());
    case K::U16:
      return fixed(Column::Way::U16, 2, std::numeric_limits<std::uint16_t>::max());
    case K::U32:
      return fixed(Column::Way::U32, 4, std::numeric_limits<std::uint32_t>::max());
    case K::I64:
      return fixed(Column::Way::I64, 8, 0);
    case K::BitPacked:
      break;
  }
  const std::uint8_t k = enc.width;
  if (k == 0) {
    c.small = small_range(0);
    return c;
  }
  if (k > 56 || !never_overflows(base, (std::uint64_t{1} << k) - 1)) return std::nullopt;
  const auto first_bit = checked_mul<std::uint64_t>(offset, 8);
  if (!first_bit || n > (std::uint64_t{1} << 40)) return std::nullopt;
  // The last row's bits must end inside the payload; rows whose whole
  // eight-byte window fits are read through it, the few after bytewise.
  const auto end_bits = checked_add(*first_bit, k * n);
  if (!end_bits || (*end_bits + 7) / 8 > p.size()) return std::nullopt;
  c.way = Column::Way::Bits;
  c.at = p.data();
  c.first_bit = *first_bit;
  c.width = k;
  c.small = small_range((std::uint64_t{1} << k) - 1);
  if (p.size() >= 8 && *first_bit <= (p.size() - 8) * 8 + 7) {
    c.window_rows = std::min(n, ((p.size() - 8) * 8 + 7 - *first_bit) / k + 1);
  }
  return c;
}

template <class T>
void fixed_tile(const std::byte* at, std::int64_t base, std::uint64_t m, std::int64_t* out) {
  for (std::uint64_t i = 0; i < m; ++i) {
    T v;
    std::memcpy(&v, at + i * sizeof(T), sizeof(T));
    out[i] = base + static_cast<std::int64_t>(v);
  }
}

// Bit-packed values of width K for `groups` groups of eight rows, the first
// row at byte `at` (eight rows of K bits fill K whole bytes, so every group
// starts on a byte and each row's place in it is a constant). Every row's
// eight-byte window must lie inside the payload.
template <unsigned K>
void bit_groups(const std::byte* at, std::int64_t base, std::uint64_t groups, std::int64_t* out) {
  constexpr std::uint64_t kMask = (std::uint64_t{1} << K) - 1;
  for (std::uint64_t g = 0; g < groups; ++g, at += K, out += 8) {
#pragma GCC unroll 8
    for (unsigned j = 0; j < 8; ++j) {
      std::uint64_t window;
      std::memcpy(&window, at + K * j / 8, 8);
      out[j] = base + static_cast<std::int64_t>((window >> (K * j % 8)) & kMask);
    }
  }
}

using BitGroups = void (*)(const std::byte*, std::int64_t, std::uint64_t, std::int64_t*);

// bit_groups of every width a chunk may hold (1 to 32), by width; 0 has none.
template <unsigned... K>
constexpr std::array<BitGroups, sizeof...(K) + 1> bit_group_table(std::integer_sequence<unsigned, K...>) {
  return {nullptr, &bit_groups<K + 1>...};
}
constexpr auto kBitGroups = bit_group_table(std::make_integer_sequence<unsigned, 32>{});

// Prices of rows [r0, r0 + m) into `out`; false when a 64-bit cell overflows its base.
bool price_tile(const Column& c, std::uint64_t r0, std::uint64_t m, std::int64_t* out) {
  switch (c.way) {
    case Column::Way::Fill:
      std::fill_n(out, m, c.base);
      return true;
    case Column::Way::U8:
      fixed_tile<std::uint8_t>(c.at + r0, c.base, m, out);
      return true;
    case Column::Way::U16:
      fixed_tile<std::uint16_t>(c.at + r0 * 2, c.base, m, out);
      return true;
    case Column::Way::U32:
      fixed_tile<std::uint32_t>(c.at + r0 * 4, c.base, m, out);
      return true;
    case Column::Way::I64: {
      bool overflow = false;
      for (std::uint64_t i = 0; i < m; ++i) {
        std::int64_t v;
        std::memcpy(&v, c.at + (r0 + i) * 8, 8);
        overflow |= __builtin_add_overflow(c.base, v, &out[i]);
      }
      return !overflow;
    }
    case Column::Way::Bits:
      break;
  }
  const std::uint64_t k = c.width;
  const std::uint64_t mask = (std::uint64_t{1} << k) - 1;
  const std::uint64_t windowed = c.window_rows > r0 ? std::min(m, c.window_rows - r0) : 0;
  std::uint64_t i = 0;
  if (k < kBitGroups.size() && r0 % 8 == 0) {
    const std::uint64_t groups = windowed / 8;
    kBitGroups[k](c.at + c.first_bit / 8 + k * r0 / 8, c.base, groups, out);
    i = groups * 8;
  }
  std::uint64_t start = c.first_bit + k * (r0 + i);
  for (; i < windowed; ++i, start += k) {
    std::uint64_t window;
    std::memcpy(&window, c.at + start / 8, 8);
    out[i] = c.base + static_cast<std::int64_t>((window >> (start % 8)) & mask);
  }
  for (; i < m; ++i, start += k) {  // the payload's last bytes: read only what is there
    const std::uint64_t first = start / 8;
    const std::uint64_t last = (start + k + 7) / 8;
    std::uint64_t window = 0;
    for (std::uint64_t b = first; b < last; ++b) {
      window |= static_cast<std::uint64_t>(std::to_integer<std::uint8_t>(c.at[b])) << (8 * (b - first));
    }
    out[i] = c.base + static_cast<std::int64_t>((window >> (start % 8)) & mask);
  }
  return true;
}

// Whether every value lies within ±2^51.
bool small(const std::int64_t* v, std::uint64_t m) {
  std::uint64_t shifted = 0;  // below 2^52 exactly when every value + 2^51 is
  for (std::uint64_t i = 0; i < m; ++i) shifted |= static_cast<std::uint64_t>(v[i]) + kHalfRange;
  return shifted < 2 * kHalfRange;
}

// Rows from a tile's columns, prices over the scale as
// static_cast<double>(v) / scale. Prices within ±2^51 (`small`) convert
// through the bits of 2^52 + 2^51, which is exact there and, unlike the
// conversion instruction, works on two values at once; the rows are then
// written two at a time as three 16-byte stores.
void write_rows(const std::int64_t* time, const std::int64_t* bid, const std::int64_t* ask, std::uint64_t m,
                double scale, bool small, Tick* out) {
  std::uint64_t i = 0;
#if defined(__SSE2__)
  static_assert(sizeof(Tick) == 24 && offsetof(Tick, bid) == 8 && offsetof(Tick, ask) == 16);
  if (small) {
    const __m128i magic_bits = _mm_set1_epi64x(0x4338000000000000);  // 2^52 + 2^51
    const __m128d magic = _mm_castsi128_pd(magic_bits);
    const __m128d divisor = _mm_set1_pd(scale);
    auto prices = [&](const std::int64_t* v) {
      const __m128i shifted = _mm_add_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), magic_bits);
      return _mm_div_pd(_mm_sub_pd(_mm_castsi128_pd(shifted), magic), divisor);
    };
    auto* to = reinterpret_cast<double*>(out);
    for (; i + 2 <= m; i += 2, to += 6) {
      const __m128d t = _mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(time + i)));
      const __m128d b = prices(bid + i);
      const __m128d a = prices(ask + i);
      _mm_storeu_pd(to, _mm_unpacklo_pd(t, b));         // time 0, bid 0
      _mm_storeu_pd(to + 2, _mm_shuffle_pd(a, t, 2));  // ask 0, time 1
      _mm_storeu_pd(to + 4, _mm_unpackhi_pd(b, a));    // bid 1, ask 1
    }
  }
#else
  (void)small;
#endif
  for (; i < m; ++i) {
    out[i] = Tick{time[i], static_cast<double>(bid[i]) / scale, static_cast<double>(ask[i]) / scale};
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VD_BLOCK_ROWS_AVX2 1
// The rows of write_rows four at a time with 256-bit arithmetic, for times
// stored as 32-bit counts of `unit` after `min_ts` (read here rather than
// from a column of their own) and small prices. Answers how many rows it
// wrote: a multiple of four, the rest left to write_rows.
__attribute__((target("avx2"))) std::uint64_t write_rows_avx2(const std::byte* time_at, std::uint32_t unit,
                                                              std::int64_t min_ts, const std::int64_t* bid,
                                                              const std::int64_t* ask, std::uint64_t m, double scale,
                                                              Tick* out) {
  const __m256i magic_bits = _mm256_set1_epi64x(0x4338000000000000);  // 2^52 + 2^51
  const __m256d magic = _mm256_castsi256_pd(magic_bits);
  const __m256d divisor = _mm256_set1_pd(scale);
  const __m256i units = _mm256_set1_epi64x(unit);
  const __m256i start = _mm256_set1_epi64x(min_ts);
  auto* to = reinterpret_cast<double*>(out);
  std::uint64_t i = 0;
  for (; i + 4 <= m; i += 4, to += 12) {
    const __m256i counts = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(time_at + i * 4)));
    const __m256d t = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_mul_epu32(counts, units), start));
    const __m256i bid_bits = _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bid + i)), magic_bits);
    const __m256i ask_bits = _mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ask + i)), magic_bits);
    const __m256d b = _mm256_div_pd(_mm256_sub_pd(_mm256_castsi256_pd(bid_bits), magic), divisor);
    const __m256d a = _mm256_div_pd(_mm256_sub_pd(_mm256_castsi256_pd(ask_bits), magic), divisor);
    const __m128d t0 = _mm256_castpd256_pd128(t), t1 = _mm256_extractf128_pd(t, 1);
    const __m128d b0 = _mm256_castpd256_pd128(b), b1 = _mm256_extractf128_pd(b, 1);
    const __m128d a0 = _mm256_castpd256_pd128(a), a1 = _mm256_extractf128_pd(a, 1);
    _mm_storeu_pd(to, _mm_unpacklo_pd(t0, b0));
    _mm_storeu_pd(to + 2, _mm_shuffle_pd(a0, t0, 2));
    _mm_storeu_pd(to + 4, _mm_unpackhi_pd(b0, a0));
    _mm_storeu_pd(to + 6, _mm_unpacklo_pd(t1, b1));
    _mm_storeu_pd(to + 8, _mm_shuffle_pd(a1, t1, 2));
    _mm_storeu_pd(to + 10, _mm_unpackhi_pd(b1, a1));
  }
  return i;
}
#endif

}  // namespace

bool decode_readable_rows(const TickPackV4Block& block, std::span<const std::byte> payload, std::uint64_t n,
                          std::uint64_t price_scale, Tick* rows) {
  const bool wide = block.time_encoding == V4TimeEncoding::I64Ns;
  std::uint32_t unit = 1;
  if (!wide) {
    unit = block.time_encoding == V4TimeEncoding::U32Ms ? 1'000'000 : block.time_encoding == V4TimeEncoding::U32Us ? 1'000 : 1;
    if (!never_overflows(block.min_ts, std::uint64_t{std::numeric_limits<std::uint32_t>::max()} * unit)) return false;
  }
  if (rows_inside(payload.size(), block.time_offset, wide ? 8 : 4) < n) return false;
  const auto bid = price_column_of(payload, block.bid_offset, block.bid_encoding, block.bid_base, n);
  const auto ask = price_column_of(payload, block.ask_offset, block.ask_encoding, block.ask_base, n);
  if (!bid || !ask) return false;

  const std::byte* time_at = payload.data() + block.time_offset;
  const double scale = static_cast<double>(price_scale);
#ifdef VD_BLOCK_ROWS_AVX2
  const bool avx2 = !wide && __builtin_cpu_supports("avx2");
#endif
  std::int64_t time[kTileRows], bid_int[kTileRows], ask_int[kTileRows];
  for (std::uint64_t r0 = 0; r0 < n; r0 += kTileRows) {
    const std::uint64_t m = std::min(kTileRows, n - r0);
    if (!price_tile(*bid, r0, m, bid_int) || !price_tile(*ask, r0, m, ask_int)) return false;
    const bool small_prices = (bid->small || small(bid_int, m)) && (ask->small || small(ask_int, m));
    std::uint64_t done = 0;  // rows of the tile already written
#ifdef VD_BLOCK_ROWS_AVX2
    if (avx2 && small_prices) {
      done = write_rows_avx2(time_at + r0 * 4, unit, block.min_ts, bid_int, ask_int, m, scale, rows + r0);
    }
#endif
    if (wide) {
      bool overflow = false;
      for (std::uint64_t i = done; i < m; ++i) {
        std::int64_t v;
        std::memcpy(&v, time_at + (r0 + i) * 8, 8);
        overflow |= __builtin_add_overflow(block.min_ts, v, &time[i]);
      }
      if (overflow) return false;
    } else {
      for (std::uint64_t i = done; i < m; ++i) {
        std::uint32_t v;
        std::memcpy(&v, time_at + (r0 + i) * 4, 4);
        time[i] = block.min_ts + static_cast<std::int64_t>(std::uint64_t{v} * unit);  // < 2^32 × 10^6
      }
    }
    write_rows(time + done, bid_int + done, ask_int + done, m - done, scale, small_prices, rows + r0 + done);
  }
  return true;
}

}  // namespace vd::tickbin
