#include "common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vd {
namespace {

// The shortest significant digits of a finite, non-zero |value| that read back
// to it, with value = 0.DIGITS x 10^point.
struct Digits {
  std::string digits;
  long point = 0;
};

Digits parse_scientific(const char* text) {
  Digits d;
  const char* p = text;
  if (*p == '-') ++p;
  long exp10 = 0;
  for (; *p != '\0' && *p != 'e' && *p != 'E'; ++p) {
    if (*p != '.') d.digits.push_back(*p);
  }
  if (*p == 'e' || *p == 'E') exp10 = std::strtol(p + 1, nullptr, 10);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.point = exp10 + 1;
  return d;
}

Digits shortest_digits(double value) {
  char buf[64];
#if !defined(__EMSCRIPTEN__)
  auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
  if (res.ec == std::errc{}) {
    *res.ptr = '\0';
    return parse_scientific(buf);
  }
#endif
  // The WebAssembly library has no floating-point to_chars.
  for (int precision = 0; precision <= 16; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return parse_scientific(buf);
}

void append_positional(std::string& out, const Digits& d, bool fraction_for_integers) {
  const long n = static_cast<long>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
    if (fraction_for_integers) out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
}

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

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(std::fabs(value));
  const long exp10 = d.point - 1;  // value = d.ddd x 10^exp10
  if (exp10 >= -5 && exp10 < 16) {
    append_positional(out, d, true);
    return;
  }
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += exp10 < 0 ? "e-" : "e+";
  out += std::to_string(exp10 < 0 ? -exp10 : exp10);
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
