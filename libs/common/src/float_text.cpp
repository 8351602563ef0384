#include "common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <bit>

#if !defined(__EMSCRIPTEN__)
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

// 24 characters as little-endian words (the first character in the low byte
// of word 0), with zero words after them so that a window of 24 characters
// can start at any of them. Kept in registers and stack words read back
// whole: copying bytes across the words just stored stalls the store buffer.
struct DigitText {
  std::uint64_t word[8];  // two spare zero words keep any start below 32 inside

  // Up to 17 digits of v, right-aligned: they start at character 24 - count.
  [[gnu::always_inline]] DigitText(std::uint64_t v, int count) : word{kZeros, kZeros, 0, 0, 0, 0, 0, 0} {
    if (count <= 8) {
      word[2] = eight_digits(v);
      return;
    }
    const std::uint64_t upper = v / 100000000;
    word[2] = eight_digits(v - upper * 100000000);
    if (count <= 16) {
      word[1] = eight_digits(upper);
      return;
    }
    const std::uint64_t top = upper / 100000000;
    word[1] = eight_digits(upper - top * 100000000);
    word[0] = eight_digits(top);
  }

  // Writes Words x 8 characters from character `from` (at most 23) on.
  template <int Words>
  [[gnu::always_inline]] void store(char* out, int from) const {
    const std::uint64_t* w = word + (from >> 3);
    const int r = (from & 7) * 8;
    // The second shift in two steps: a shift by 64 when r == 0 is undefined.
    const std::uint64_t a = (w[0] >> r) | ((w[1] << 1) << (63 - r));
    const std::uint64_t b = (w[1] >> r) | ((w[2] << 1) << (63 - r));
    std::memcpy(out, &a, 8);
    std::memcpy(out + 8, &b, 8);
    if constexpr (Words == 3) {
      const std::uint64_t c = (w[2] >> r) | ((w[3] << 1) << (63 - r));
      std::memcpy(out + 16, &c, 8);
    }
  }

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
  DigitText(decimal.significand, decimal.count).store<3>(d.digits, 24 - decimal.count);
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
// word-sized stores: a reply holds tens of thousands of numbers. Writes
// scratch bytes up to 33 past out; returns the end of the number.
[[gnu::always_inline]] inline char* place_digits(char* out, const DigitText& text, int first, int n, int point) {
  if (point <= 0) {
    std::memcpy(out, "0.000000", 8);
    text.store<3>(out + 2 - point, first);
    return out + 2 - point + n;
  }
  text.store<3>(out, first);
  if (point >= n) {
    std::memset(out + n, '0', 16);
    std::memcpy(out + point, ".0", 2);
    return out + point + 2;
  }
  out[point] = '.';
  text.store<2>(out + point + 1, first + point);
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
    const auto m = static_cast<std::uint64_t>(scaled + 0.5);
    // A value with 8 decimals scales to within about one unit in the last
    // place of a whole number; the rest (prices carrying rounding noise) leave
    // here without the division below. Either way the text is the same.
    if (std::fabs(scaled - static_cast<double>(m)) > scaled * 0x1p-51) return nullptr;
    if (static_cast<double>(m) / kScaled != magnitude) return nullptr;
    const int count = digit_count(m);  // m >= 1000 as magnitude >= 10^-5
    const DigitText text(m, count);
    // Trailing zeros of the eight decimals: the last word ends in as many '0'
    // characters, its high bytes.
    const std::uint64_t nonzero = text.word[2] ^ DigitText::kZeros;
    const int zeros = nonzero == 0 ? 8 : std::countl_zero(nonzero) / 8;
    return place_digits(out, text, 24 - count, count - zeros, count - 8);
  }
  if (magnitude < kWhole && static_cast<double>(static_cast<std::uint64_t>(magnitude)) == magnitude) {
    const auto m = static_cast<std::uint64_t>(magnitude);
    const int count = digit_count(m);
    return place_digits(out, DigitText(m, count), 24 - count, count, count);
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

char* write_json_number(char* out, double value) {
  if (!std::isfinite(value)) return copy_text(out, "null");
  if (std::signbit(value)) *out++ = '-';
  if (value == 0) return copy_text(out, "0.0");
  const double magnitude = std::fabs(value);
#if !defined(__EMSCRIPTEN__)
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    if (char* end = write_short_positional(out, magnitude)) return end;
    const Decimal d = shortest_decimal(magnitude);
    return place_digits(out, DigitText(d.significand, d.count), 24 - d.count, d.count, d.exponent + d.count);
  }
#endif
  const Digits d = shortest_digits(magnitude);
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
