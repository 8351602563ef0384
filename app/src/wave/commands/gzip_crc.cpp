#include "wave/commands/gzip_crc.hpp"

#include <zlib.h>

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VD_GZIP_CRC_FOLDS 1
#endif

namespace vd::wave_commands {
namespace {
namespace crc_fold {

#ifdef VD_GZIP_CRC_FOLDS

// The message is a polynomial over GF(2), its first bit the highest power,
// and its CRC is the remainder of message * x^32 by the polynomial below
// (bits reflected: a byte's lowest bit comes first). A stretch of 128 bits
// whose last bit lies D bits before the end of a later stretch adds
// stretch * x^D to it, and modulo the polynomial that is
//   first64 * (x^(D+64) mod P) + last64 * (x^D mod P),
// two 64 x 32-bit carry-less products of at most 96 bits: folding keeps four
// 128-bit lanes running over the text with a handful of instructions per
// 64 bytes, and what is left at the end is 16 bytes whose CRC is the text's.
constexpr std::uint64_t kPolynomial = 0x104C11DB7ull;  // x^32 + ... + 1

constexpr std::uint64_t x_power_mod(unsigned d) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < d; ++i) {
    r <<= 1;
    if ((r >> 32) & 1) r ^= kPolynomial;
  }
  return r;
}

// A polynomial of degree below 64 as the register holds it: the coefficient
// of x^e at bit 63 - e.
constexpr std::uint64_t reflected(std::uint64_t poly) {
  std::uint64_t r = 0;
  for (unsigned e = 0; e < 64; ++e) r |= ((poly >> e) & 1) << (63 - e);
  return r;
}

// The carry-less product of two such 64-bit registers stands for the
// product polynomial times x (its bit m is the coefficient of x^(126 - m),
// read as a 128-bit stretch whose bit m is x^(127 - m)), so the constants
// carry one power less than the distance they fold over.
struct FoldConstants {
  std::uint64_t first;  // multiplies the stretch's first 64 bits
  std::uint64_t last;
};
constexpr FoldConstants fold_over(unsigned distance_bits) {
  return {reflected(x_power_mod(distance_bits + 64 - 1)), reflected(x_power_mod(distance_bits - 1))};
}

constexpr FoldConstants kFourLanes = fold_over(4 * 128);
constexpr FoldConstants kOneLane = fold_over(128);
constexpr std::size_t kLeastFolded = 64;

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i lane, __m128i constants, __m128i next) {
  const __m128i a = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i b = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(a, b), next);
}

__attribute__((target("pclmul,sse2"))) std::uint32_t folded(std::uint32_t crc, const unsigned char* p,
                                                            std::size_t n) {
  const __m128i four = _mm_set_epi64x(static_cast<long long>(kFourLanes.last), static_cast<long long>(kFourLanes.first));
  const __m128i one = _mm_set_epi64x(static_cast<long long>(kOneLane.last), static_cast<long long>(kOneLane.first));
  auto load = [](const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  // The register before the text is as good as its first 32 bits.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(p + 16);
  __m128i x2 = load(p + 32);
  __m128i x3 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = fold(x0, four, load(p));
    x1 = fold(x1, four, load(p + 16));
    x2 = fold(x2, four, load(p + 32));
    x3 = fold(x3, four, load(p + 48));
  }
  __m128i x = fold(fold(fold(x0, one, x1), one, x2), one, x3);
  for (; n >= 16; p += 16, n -= 16) x = fold(x, one, load(p));
  alignas(16) unsigned char rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  // zlib's value of the 16 bytes from a zero register, then the tail.
  const uLong value = crc32_z(0xffffffffUL, rest, sizeof rest);
  return static_cast<std::uint32_t>(crc32_z(value, p, n));
}

bool processor_folds() {
  static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return folds;
}

#else

bool processor_folds() { return false; }

#endif

}  // namespace crc_fold
}  // namespace

std::uint32_t gzip_crc32(std::uint32_t crc, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
#ifdef VD_GZIP_CRC_FOLDS
  if (n >= crc_fold::kLeastFolded && crc_fold::processor_folds()) return crc_fold::folded(crc, p, n);
#endif
  return static_cast<std::uint32_t>(crc32_z(crc, p, n));
}

bool gzip_crc32_folds() { return crc_fold::processor_folds(); }

}  // namespace vd::wave_commands
