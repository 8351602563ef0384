#include "common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vd {
namespace {

// Turns scientific text "d.ddde±x" into plain positional notation.
std::string expand_exponent(const std::string& sci) {
  std::string mantissa = sci;
  int exp10 = 0;
  if (auto e = sci.find_first_of("eE"); e != std::string::npos) {
    mantissa = sci.substr(0, e);
    exp10 = std::atoi(sci.c_str() + e + 1);
  }
  bool negative = false;
  if (!mantissa.empty() && mantissa[0] == '-') {
    negative = true;
    mantissa.erase(0, 1);
  }
  std::string digits;
  int point = -1;
  for (char c : mantissa) {
    if (c == '.') {
      point = static_cast<int>(digits.size());
    } else {
      digits.push_back(c);
    }
  }
  if (point < 0) point = static_cast<int>(digits.size());
  point += exp10;
  // Strip leading zeros while keeping the decimal point position consistent.
  while (digits.size() > 1 && digits[0] == '0') {
    digits.erase(0, 1);
    --point;
  }
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  if (auto dot = out.find('.'); dot != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  if (out.empty()) out = "0";
  if (negative && out != "0") out.insert(out.begin(), '-');
  return out;
}

std::string shortest_by_printf(double value) {
  char buf[64];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return expand_exponent(buf);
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
  if (value == 0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }
#if !defined(__EMSCRIPTEN__)
  // Scientific form gives the shortest digits; fixed form would print the
  // exact binary value of large numbers (1e23 as 99999999999999991611392).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (res.ec == std::errc{}) {
    out += expand_exponent(std::string(buf, res.ptr));
    return;
  }
#endif
  out += shortest_by_printf(value);
}

std::string format_shortest(double value) {
  std::string s;
  append_shortest(s, value);
  return s;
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
