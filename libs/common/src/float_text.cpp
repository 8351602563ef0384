#include "common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <algorithm>
#include <bit>

#if !defined(__EMSCRIPTEN__)
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The full table of powers of ten (about 10 KB) instead of the compressed
// one: each number then takes its power with one load instead of rebuilding
// it with wide multiplications.
#define FMT_USE_FULL_CACHE_DRAGONBOX 1
#include <fmt/format.h>
#endif

namespace vd {
namespace {

// The shortest significant digits of a finite, non-zero |value| that read back
// to it, with value = 0.DIGITS x 10^point. Kept on the stack: numbers are
// written by the thousand into one reply.
struct Digits {
  char digits[32];  // at most 17 significant digits
  int count = 0;
  long point = 0;
};

#if defined(__EMSCRIPTEN__)
// Reads "[-]d[.ddd]e[+-]x" (no trailing zeros kept in the digits).
void parse_scientific(const char* p, const char* end, Digits& d) {
  if (p < end && *p == '-') ++p;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p != '.' && d.count < static_cast<int>(sizeof d.digits)) d.digits[d.count++] = *p;
  }
  long exp10 = 0;
  if (p < end) {
    ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    for (; p < end; ++p) exp10 = exp10 * 10 + (*p - '0');
    if (negative) exp10 = -exp10;
  }
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  d.point = exp10 + 1;
}
#endif

#if !defined(__EMSCRIPTEN__)
// Eight decimal digits of v < 10^8, zero-padded, most significant first, into
// one 64-bit word: each step splits every lane in two (thousands, hundreds,
// tens) with a multiply and a shift instead of a chain of divisions.
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint64_t v) {
  const std::uint64_t hi = v / 10000;
  std::uint64_t x = hi | ((v - hi * 10000) << 32);
  std::uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007Full;  // lanes / 100
  x = q | ((x - q * 100) << 16);
  q = ((x * 103) >> 10) & 0x000F000F000F000Full;  // lanes / 10
  x = q | ((x - q * 10) << 8);
  return x | 0x3030303030303030ull;
}

// The 16 decimal digits of high x 10^8 + low (both below 10^8), zero-padded,
// most significant first.
#if defined(__SSE2__)
// Eight digits of v < 10^8 as 16-bit lanes, most significant first: v splits
// into two halves of four digits, each spread over four lanes that divide it
// by 1000, 100, 10 and 1 at once (multiplications by reciprocals), and each
// lane then takes away ten times its neighbour. Few steps depend on each
// other, which keeps the digits of a number close behind its value.
[[gnu::always_inline]] inline __m128i eight_digit_lanes(std::uint32_t v) {
  const __m128i x = _mm_cvtsi32_si128(static_cast<int>(v));
  const __m128i high = _mm_srli_epi64(_mm_mul_epu32(x, _mm_set1_epi32(static_cast<int>(0xd1b71759))), 45);  // / 10^4
  const __m128i low = _mm_sub_epi32(x, _mm_mul_epu32(high, _mm_set1_epi32(10000)));
  // [high x 4, low x 4, 0, ...] -> [high x 4 (4 lanes), low x 4 (4 lanes)]
  const __m128i halves = _mm_slli_epi64(_mm_unpacklo_epi16(high, low), 2);
  const __m128i spread = _mm_unpacklo_epi32(_mm_unpacklo_epi16(halves, halves), _mm_unpacklo_epi16(halves, halves));
  // x 2^23/10^3, 2^19/10^2, 2^17/10, 2^15 (rounded up), then back to scale:
  // lanes hold h / 1000, h / 100, h / 10, h for each half h.
  const __m128i scaled = _mm_mulhi_epu16(spread, _mm_setr_epi16(8389, 5243, 13108, static_cast<short>(32768), 8389, 5243,
                                                                13108, static_cast<short>(32768)));
  const __m128i quotients = _mm_mulhi_epu16(scaled, _mm_setr_epi16(128, 2048, 8192, static_cast<short>(32768), 128,
                                                                   2048, 8192, static_cast<short>(32768)));
  return _mm_sub_epi16(quotients, _mm_slli_epi64(_mm_mullo_epi16(quotients, _mm_set1_epi16(10)), 16));
}

// Both halves into one register of characters, as two words.
[[gnu::always_inline]] inline void sixteen_digits(std::uint64_t* out, std::uint32_t high, std::uint32_t low) {
  const __m128i digits =
      _mm_or_si128(_mm_packus_epi16(eight_digit_lanes(high), eight_digit_lanes(low)), _mm_set1_epi8('0'));
  out[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(digits));
  out[1] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(digits, digits)));
}
#else
[[gnu::always_inline]] inline void sixteen_digits(std::uint64_t* out, std::uint32_t high, std::uint32_t low) {
  out[0] = eight_digits(high);
  out[1] = eight_digits(low);
}
#endif

constexpr std::uint64_t kPow10[] = {1ull,
                                    10ull,
                                    100ull,
                                    1000ull,
                                    10000ull,
                                    100000ull,
                                    1000000ull,
                                    10000000ull,
                                    100000000ull,
                                    1000000000ull,
                                    10000000000ull,
                                    100000000000ull,
                                    1000000000000ull,
                                    10000000000000ull,
                                    100000000000000ull,
                                    1000000000000000ull,
                                    10000000000000000ull,
                                    100000000000000000ull,
                                    1000000000000000000ull,
                                    10000000000000000000ull};

// Decimal digits of v > 0.
int digit_count(std::uint64_t v) {
  const int bits = 64 - std::countl_zero(v);
  const int guess = (bits * 1233) >> 12;  // floor(bits x log10(2)), at most one short
  return guess + (v >= kPow10[guess] ? 1 : 0);
}

static_assert(std::endian::native == std::endian::little, "digit words are read as little-endian text");

// Fixed-size stores: each becomes one store.
[[gnu::always_inline]] inline void put8(char* out, std::uint64_t word) { std::memcpy(out, &word, 8); }
[[gnu::always_inline]] inline void copy16(char* out, const char* from) { std::memcpy(out, from, 16); }

// Up to 17 decimal digits of a number, right-aligned and zero-padded in the
// first 24 characters, with room after them: the digits are copied out in
// fixed 16- and 8-byte runs that may start at any of the 24. The characters
// are kept as whole words and each run is shifted together from two of them,
// never read back from memory at an offset the words were not stored at
// (which would wait for the stores to land, a dozen cycles a number).
struct DigitText {
  std::uint64_t words[7];  // characters 0-23, then room (zero bytes)

  // Up to 17 digits of v (below 10^17); they start at character 24 - (digit count of v).
  // The three words are always built, with no branch on the digit count:
  // prices of 16 and 17 digits follow each other at random.
  [[gnu::always_inline]] explicit DigitText(std::uint64_t v) {
    const std::uint64_t upper = v / 100000000;
    const std::uint64_t top = upper / 100000000;  // one digit at most
    words[0] = kZeros | (top << 56);
    sixteen_digits(words + 1, static_cast<std::uint32_t>(upper - top * 100000000),
                   static_cast<std::uint32_t>(v - upper * 100000000));
    words[3] = words[4] = words[5] = words[6] = 0;
  }

  // Characters [k, k + 8), k < 40.
  [[gnu::always_inline]] std::uint64_t chars8(int k) const {
    const int i = k >> 3;
    const int shift = (k & 7) * 8;
    // Two steps for the high part, so that a shift of 0 takes nothing from it.
    return (words[i] >> shift) | ((words[i + 1] << (63 - shift)) << 1);
  }
  // Characters [k, k + 16) to out.
  [[gnu::always_inline]] void copy16_to(char* out, int k) const {
    put8(out, chars8(k));
    put8(out + 8, chars8(k + 8));
  }
  // The characters as text (for the rare paths).
  const char* text() const { return reinterpret_cast<const char*>(words); }

  // The last eight characters as a word.
  [[gnu::always_inline]] std::uint64_t last_word() const { return words[2]; }

  static constexpr std::uint64_t kZeros = 0x3030303030303030ull;
};

// A positive finite value as significand x 10^exponent, the fewest digits that
// read back, the closest such on a tie (the standard library's shortest form).
struct Decimal {
  std::uint64_t significand;
  int exponent;
  int count;  // digits of significand, 1..17
};

Decimal shortest_decimal(double magnitude) {
  // to_decimal drops trailing zeros from the significand.
  const auto d = fmt::detail::dragonbox::to_decimal(magnitude);
  return {d.significand, d.exponent, digit_count(d.significand)};
}
#endif

Digits shortest_digits(double value) {
  Digits d;
#if !defined(__EMSCRIPTEN__)
  const Decimal decimal = shortest_decimal(value);
  const DigitText text(decimal.significand);
  std::memcpy(d.digits, text.text() + 24 - decimal.count, 24);
  d.count = decimal.count;
  d.point = decimal.exponent + decimal.count;
  return d;
#else
  // The WebAssembly library has no floating-point to_chars.
  char buf[64];
  int length = 0;
  for (int precision = 0; precision <= 16; ++precision) {
    length = std::snprintf(buf, sizeof buf, "%.*e", precision, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  parse_scientific(buf, buf + length, d);
  return d;
#endif
}

void append_positional(std::string& out, const Digits& d, bool fraction_for_integers) {
  const long n = d.count;
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(d.digits, static_cast<std::size_t>(n));
  } else if (d.point >= n) {
    out.append(d.digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(d.point - n), '0');
    if (fraction_for_integers) out += ".0";
  } else {
    out.append(d.digits, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits + d.point, static_cast<std::size_t>(n - d.point));
  }
}

char* copy_text(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

// append_positional with a fraction for integers, into a buffer.
char* write_positional(char* out, const Digits& d) {
  const long n = d.count;
  if (d.point <= 0) {
    out = copy_text(out, "0.");
    out = std::fill_n(out, -d.point, '0');
    return std::copy(d.digits, d.digits + n, out);
  }
  if (d.point >= n) {
    out = std::copy(d.digits, d.digits + n, out);
    out = std::fill_n(out, d.point - n, '0');
    return copy_text(out, ".0");
  }
  out = std::copy(d.digits, d.digits + d.point, out);
  *out++ = '.';
  return std::copy(d.digits + d.point, d.digits + n, out);
}

#if !defined(__EMSCRIPTEN__)

// Positional text of the n digits from character `first` of text on, with
// point digits before the decimal point, point in [-4, 16], built from
// fixed-size copies: a reply holds tens of thousands of numbers. Writes
// scratch bytes up to 33 past out; returns the end of the number.
[[gnu::always_inline]] inline char* place_digits(char* out, const DigitText& text, int first, int n, int point) {
  if (point <= 0) {
    std::memcpy(out, "0.000000", 8);
    text.copy16_to(out + 2 - point, first);
    put8(out + 18 - point, text.chars8(first + 16));
    return out + 2 - point + n;
  }
  text.copy16_to(out, first);
  if (point >= n) {  // n <= 16 here, as point <= 16
    copy16(out + n, "0000000000000000");
    std::memcpy(out + point, ".0", 2);
    return out + point + 2;
  }
  out[point] = '.';
  text.copy16_to(out + point + 1, first + point);  // at most 16 decimals, as point >= 1
  return out + n + 1;
}

// The shortest positional text of a positive value in the two ranges replies
// are made of, without the general shortest-digits search; nullptr when the
// value lies outside them. Each range has at most one candidate of the form
// used, so the candidate that reads back is the shortest text:
// - whole numbers below 2^53 (times in milliseconds): every whole number there
//   is a double, so only the number itself reads back to it;
// - values below 2^50 / 10^8 with at most 8 decimals (prices): the gap to the
//   neighbouring doubles is below 10^-8, so at most one 8-decimal number reads
//   back, and value x 10^8 is within 0.2 of it, so rounding finds it.
char* write_short_positional(char* out, double magnitude) {
  constexpr double kWhole = 9007199254740992.0;  // 2^53
  constexpr double kScaled = 1e8;
  constexpr double kScaledLimit = 1125899906842624.0 / kScaled;  // 2^50 / 10^8
  if (magnitude < kScaledLimit) {
    const double scaled = magnitude * kScaled;
    // Rounds half away from zero as llround does: adding one half is exact
    // below 2^50, and the conversion truncates.
    // Signed, as its conversions take one instruction each and unsigned ones do not.
    const auto m = static_cast<std::int64_t>(scaled + 0.5);
    // A value with 8 decimals scales to within about one unit in the last
    // place of a whole number; the rest (prices carrying rounding noise) leave
    // here without the division below. Either way the text is the same.
    if (std::fabs(scaled - static_cast<double>(m)) > scaled * 0x1p-51) return nullptr;
    if (static_cast<double>(m) / kScaled != magnitude) return nullptr;
    const int count = digit_count(static_cast<std::uint64_t>(m));  // m >= 1000 as magnitude >= 10^-5
    const DigitText text(static_cast<std::uint64_t>(m));
    // Trailing zeros of the eight decimals: the last word ends in as many '0'
    // characters, its high bytes.
    const std::uint64_t nonzero = text.last_word() ^ DigitText::kZeros;
    const int zeros = nonzero == 0 ? 8 : std::countl_zero(nonzero) / 8;
    return place_digits(out, text, 24 - count, count - zeros, count - 8);
  }
  if (magnitude < kWhole && static_cast<double>(static_cast<std::int64_t>(magnitude)) == magnitude) {
    const auto m = static_cast<std::uint64_t>(static_cast<std::int64_t>(magnitude));
    const int count = digit_count(m);
    return place_digits(out, DigitText(m), 24 - count, count, count);
  }
  return nullptr;
}
#endif

}  // namespace

void append_shortest(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += '0';
    return;
  }
  append_positional(out, shortest_digits(std::fabs(value)), false);
}

std::string format_shortest(double value) {
  std::string s;
  append_shortest(s, value);
  return s;
}

namespace {

// write_json_number outside the positional range of the fast paths: not
// finite, zero, below 10^-5 or from 10^16 on (and every number in the
// WebAssembly build). Kept out of line so that the common path saves fewer
// registers.
[[gnu::noinline]] char* write_json_number_rare(char* out, double value) {
  if (!std::isfinite(value)) return copy_text(out, "null");
  if (std::signbit(value)) *out++ = '-';
  if (value == 0) return copy_text(out, "0.0");
  const Digits d = shortest_digits(std::fabs(value));
  const long exp10 = d.point - 1;  // value = d.ddd x 10^exp10
  if (exp10 >= -5 && exp10 < 16) return write_positional(out, d);
  *out++ = d.digits[0];
  if (d.count > 1) {
    *out++ = '.';
    out = std::copy(d.digits + 1, d.digits + d.count, out);
  }
  out = copy_text(out, exp10 < 0 ? "e-" : "e+");
  return std::to_chars(out, out + 8, exp10 < 0 ? -exp10 : exp10).ptr;
}

}  // namespace

char* write_json_number(char* out, double value) {
#if !defined(__EMSCRIPTEN__)
  // Non-negative doubles order as their bit patterns do, so one unsigned
  // comparison of the magnitude's bits tells finite non-zero values in
  // [10^-5, 10^16) from the rest.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t magnitude_bits = bits & ~(1ull << 63);
  constexpr std::uint64_t kLow = std::bit_cast<std::uint64_t>(1e-5);
  constexpr std::uint64_t kHigh = std::bit_cast<std::uint64_t>(1e16);
  if (magnitude_bits - kLow < kHigh - kLow) {
    *out = '-';  // kept only for a negative value; the digits overwrite it otherwise
    out += bits >> 63;
    const double magnitude = std::bit_cast<double>(magnitude_bits);
    if (char* end = write_short_positional(out, magnitude)) return end;
    const Decimal d = shortest_decimal(magnitude);
    return place_digits(out, DigitText(d.significand), 24 - d.count, d.count, d.exponent + d.count);
  }
#endif
  return write_json_number_rare(out, value);
}

char* write_json_whole_number(char* out, std::int64_t value) {
#if !defined(__EMSCRIPTEN__)
  constexpr std::int64_t kLimit = 9007199254740992;  // 2^53
  if (value != 0 && value > -kLimit && value < kLimit) {
    *out = '-';  // kept only for a negative value; the digits overwrite it otherwise
    out += value < 0 ? 1 : 0;
    const auto magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
    const int count = digit_count(magnitude);
    return place_digits(out, DigitText(magnitude), 24 - count, count, count);
  }
#endif
  return write_json_number(out, static_cast<double>(value));
}

#if !defined(__EMSCRIPTEN__)
namespace {

// Trailing '0' characters of a non-zero number's digits in text: the last
// characters are the high bytes of the words.
int trailing_zeros(const DigitText& text) {
  int zeros = 0;
  for (int word = 2; word >= 0; --word) {
    const std::uint64_t nonzero = text.words[word] ^ DigitText::kZeros;
    if (nonzero != 0) return zeros + std::countl_zero(nonzero) / 8;
    zeros += 8;
  }
  return zeros;
}

// "d.ddde+XX" of the n digits from character `first` of text on (at least
// two exponent digits).
char* write_exponent_form(char* out, const DigitText& text, int first, int n, int exp10) {
  put8(out, text.chars8(first));
  ++out;
  if (n > 1) {
    *out++ = '.';
    text.copy16_to(out, first + 1);
    out += n - 1;
  }
  *out++ = 'e';
  *out++ = exp10 < 0 ? '-' : '+';
  unsigned e = static_cast<unsigned>(exp10 < 0 ? -exp10 : exp10);
  if (e >= 100) {
    *out++ = static_cast<char>('0' + e / 100);
    e %= 100;
  }
  *out++ = static_cast<char>('0' + e / 10);
  *out++ = static_cast<char>('0' + e % 10);
  return out;
}

// The shorter of plain and exponent form of a positive value below 2^53 whose
// shortest digits are the first n of the `count` digits in text, with
// value = 0.DIGITS x 10^point; plain on a tie.
[[gnu::always_inline]] inline char* write_shorter_form(char* out, const DigitText& text, int count, int n,
                                                       int point) {
  const int first = 24 - count;
  if (point > 0 && point < n) return place_digits(out, text, first, n, point);
  const int exp10 = point - 1;
  const int exponent_form = n + (n > 1 ? 1 : 0) + 4 + (exp10 <= -100 ? 1 : 0);
  if (point <= 0) {
    // Plain only down to point -3, which place_digits covers.
    if (2 - point + n <= exponent_form) return place_digits(out, text, first, n, point);
  } else if (point <= exponent_form) {
    // A whole number: point <= 16 below 2^53.
    text.copy16_to(out, first);
    copy16(out + n, "0000000000000000");
    return out + point;
  }
  return write_exponent_form(out, text, first, n, exp10);
}

}  // namespace

char* write_chars_number(char* out, double value) {
  // Finite magnitudes from the smallest normal up to 2^53; the rest (zero,
  // subnormals, large numbers whose plain form the library writes in full,
  // infinities, NaN) go to the library.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const std::uint64_t magnitude_bits = bits & ~(1ull << 63);
  constexpr std::uint64_t kLow = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::min());
  constexpr std::uint64_t kHigh = std::bit_cast<std::uint64_t>(9007199254740992.0);  // 2^53
  if (magnitude_bits - kLow >= kHigh - kLow) return std::to_chars(out, out + kMaxJsonNumberChars, value).ptr;
  *out = '-';  // kept only for a negative value
  out += bits >> 63;
  const double magnitude = std::bit_cast<double>(magnitude_bits);
  // Values with at most 8 decimals and whole numbers: the one candidate of
  // that form that reads back (see write_short_positional) is the shortest.
  constexpr double kScaled = 1e8;
  constexpr double kScaledLimit = 1125899906842624.0 / kScaled;  // 2^50 / 10^8
  if (magnitude < kScaledLimit) {
    const double scaled = magnitude * kScaled;
    const auto m = static_cast<std::int64_t>(scaled + 0.5);
    if (std::fabs(scaled - static_cast<double>(m)) <= scaled * 0x1p-51 &&
        static_cast<double>(m) / kScaled == magnitude) {
      const int count = digit_count(static_cast<std::uint64_t>(m));
      const DigitText text(static_cast<std::uint64_t>(m));
      return write_shorter_form(out, text, count, count - trailing_zeros(text), count - 8);
    }
  } else if (static_cast<double>(static_cast<std::int64_t>(magnitude)) == magnitude) {
    const auto m = static_cast<std::uint64_t>(static_cast<std::int64_t>(magnitude));
    const int count = digit_count(m);
    const DigitText text(m);
    return write_shorter_form(out, text, count, count - trailing_zeros(text), count);
  }
  const Decimal d = shortest_decimal(magnitude);
  return write_shorter_form(out, DigitText(d.significand), d.count, d.count, d.exponent + d.count);
}
#endif

char* write_chars_integer(char* out, std::uint64_t value) {
#if !defined(__EMSCRIPTEN__)
  // Indices and counts are mostly short, times 13 digits: one or two words
  // of eight digits, the leading zeros shifted out of the first.
  if (value < 10) {
    *out = static_cast<char>('0' + value);
    return out + 1;
  }
  if (value < 100000000) {
    const int count = digit_count(value);
    put8(out, eight_digits(value) >> (8 * (8 - count)));
    return out + count;
  }
  if (value < kPow10[16]) {
    const int count = digit_count(value);
    const std::uint64_t high = value / 100000000;
    put8(out, eight_digits(high) >> (8 * (16 - count)));
    put8(out + count - 8, eight_digits(value - high * 100000000));
    return out + count;
  }
#endif
  return std::to_chars(out, out + kMaxJsonNumberChars, value).ptr;
}

char* write_chars_integer(char* out, std::int64_t value) {
  *out = '-';  // kept only for a negative value
  out += value < 0 ? 1 : 0;
  return write_chars_integer(out, value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
}

void append_json_number(std::string& out, double value) {
  char buf[kMaxJsonNumberChars];
  out.append(buf, write_json_number(buf, value));
}

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char first = text.front();
  if (!(first == '-' || first == '+' || first == '.' || (first >= '0' && first <= '9'))) return std::nullopt;
#if !defined(__EMSCRIPTEN__)
  std::string_view body = text;
  if (body.front() == '+') body.remove_prefix(1);
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (res.ec != std::errc{} || res.ptr != body.data() + body.size()) return std::nullopt;
  return v;
#else
  std::string copy(text);
  for (char c : copy) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) return std::nullopt;
  }
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return v;
#endif
}

}  // namespace vd
