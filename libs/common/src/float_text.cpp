#include "common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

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
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (res.ec == std::errc{}) {
    parse_scientific(buf, res.ptr, d);
    return d;
  }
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
  // Positional range: the shortest fixed form has the same digits.
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    const auto res = std::to_chars(out, out + kMaxJsonNumberChars - 3, magnitude, std::chars_format::fixed);
    if (res.ec == std::errc{}) {
      char* end = res.ptr;
      bool fraction = false;
      for (const char* c = out; c < end; ++c) fraction |= *c == '.';
      if (!fraction) end = copy_text(end, ".0");
      return end;
    }
  }
#endif
  const Digits d = shortest_digits(magnitude);
  const long exp10 = d.point - 1;  // value = d.ddd x 10^exp10
  if (exp10 >= -5 && exp10 < 16) {
    std::string text;
    append_positional(text, d, true);
    return copy_text(out, text);
  }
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
