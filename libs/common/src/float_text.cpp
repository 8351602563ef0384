#include "common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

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

Digits shortest_digits(double value) {
  Digits d;
  char buf[64];
#if !defined(__EMSCRIPTEN__)
  // value = significand x 10^exponent with the fewest digits that read back,
  // the closest such on a tie: the digits the standard library's shortest form has.
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  char* end = std::to_chars(d.digits, d.digits + sizeof d.digits, decimal.significand).ptr;
  d.count = static_cast<int>(end - d.digits);
  d.point = decimal.exponent + d.count;
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
#endif
  // The WebAssembly library has no floating-point to_chars.
  int length = 0;
  for (int precision = 0; precision <= 16; ++precision) {
    length = std::snprintf(buf, sizeof buf, "%.*e", precision, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  parse_scientific(buf, buf + length, d);
  return d;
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
    // Rounds half away from zero as llround does: adding one half is exact below 2^50.
    const auto m = static_cast<std::uint64_t>(scaled + 0.5);
    if (static_cast<double>(m) / kScaled != magnitude) return nullptr;
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, m).ptr;
    int decimals = 8;
    while (decimals > 0 && end[-1] == '0') {
      --end;
      --decimals;
    }
    const long n = end - digits;
    if (decimals == 0) return copy_text(std::copy(digits, end, out), ".0");
    if (n > decimals) {
      out = std::copy(digits, end - decimals, out);
      *out++ = '.';
      return std::copy(end - decimals, end, out);
    }
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, decimals - n, '0');
    return std::copy(digits, end, out);
  }
  if (magnitude < kWhole && magnitude == std::floor(magnitude)) {
    out = std::to_chars(out, out + 20, static_cast<std::uint64_t>(magnitude)).ptr;
    return copy_text(out, ".0");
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
