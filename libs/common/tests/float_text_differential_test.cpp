// The number writer against the form it replaced (kept here: it built the
// digits in a string from to_chars' scientific text and re-read them): the
// same bytes for prices, times, integers, exponent boundaries, subnormals
// and random bit patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/float_text.hpp"

namespace vd {
namespace {

struct OldDigits {
  std::string digits;
  long point = 0;
};

OldDigits old_digits(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf - 1, value, std::chars_format::scientific);
  *res.ptr = '\0';
  OldDigits d;
  const char* p = buf;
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

void old_positional(std::string& out, const OldDigits& d, bool fraction_for_integers) {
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

std::string old_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out += '-';
  if (value == 0) return out + "0";
  old_positional(out, old_digits(std::fabs(value)), false);
  return out;
}

std::string old_json_number(double value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  if (std::signbit(value)) out += '-';
  if (value == 0) return out + "0.0";
  const OldDigits d = old_digits(std::fabs(value));
  const long exp10 = d.point - 1;
  if (exp10 >= -5 && exp10 < 16) {
    old_positional(out, d, true);
    return out;
  }
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += exp10 < 0 ? "e-" : "e+";
  out += std::to_string(exp10 < 0 ? -exp10 : exp10);
  return out;
}

std::vector<double> sample_values() {
  std::vector<double> v = {0.0, -0.0, 1.0, -1.0, 0.1, 1e-5, 9.99999e-6, 1e-6, 1e15, 9999999999999998.0, 1e16,
                           1e17, 1e22, 1e23, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                           std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(), 1704067200000.0, 1704067200000.000001};
  std::mt19937_64 rng(20261217);
  for (int i = 0; i < 200'000; ++i) {
    // Prices with 2 to 6 decimals, millisecond times with fractions,
    // integers, powers of ten around the exponent switch, any bit pattern.
    const double scale = std::pow(10.0, static_cast<double>(2 + rng() % 5));
    v.push_back(static_cast<double>(rng() % 100'000'000) / scale);
    v.push_back(1.7e12 + static_cast<double>(rng() % 100'000'000) + static_cast<double>(rng() % 1'000'000) * 1e-6);
    v.push_back(static_cast<double>(static_cast<std::int64_t>(rng() >> (rng() % 64))));
    v.push_back(std::pow(10.0, static_cast<double>(static_cast<int>(rng() % 60) - 30)) * (1 + static_cast<double>(rng() % 7)));
    v.push_back(std::bit_cast<double>(rng()));
    // Full mantissas from about 1e-6 to 1e18, across the exponent switches.
    v.push_back(std::ldexp(1.0 + static_cast<double>(rng() >> 12) * 0x1p-52, static_cast<int>(rng() % 81) - 20));
  }
  for (int i = 0; i < 200'000; ++i) {
    // Decimals of 0 to 10 places up to beyond 2^50 / 10^8, whole numbers up to
    // beyond 2^53, and their neighbouring doubles.
    const int places = static_cast<int>(rng() % 11);
    const double d = static_cast<double>(rng() % 2'000'000'000'000'000) / std::pow(10.0, places + static_cast<int>(rng() % 4));
    v.push_back(d);
    v.push_back(std::nextafter(d, 0.0));
    v.push_back(std::nextafter(d, 1e300));
    v.push_back(static_cast<double>(rng() % 20'000'000'000'000'000));
  }
  for (int digits = 1; digits <= 17; ++digits) {
    // Every digit count at every position of the decimal point around the
    // positional range: the digits are moved in runs whose cut depends on both.
    for (int leading = -8; leading <= 18; ++leading) {
      for (int i = 0; i < 40; ++i) {
        const auto low = static_cast<std::uint64_t>(std::pow(10.0, digits - 1));
        const std::uint64_t significand = low + rng() % (low * 9);
        const double x = static_cast<double>(significand) * std::pow(10.0, leading - digits + 1);
        v.push_back(i % 2 ? -x : x);
      }
    }
  }
  for (std::uint64_t group = 1; group < 10'000; ++group) {
    // Every group of four digits in each place of a 16-digit number: the
    // digits are built four at a time, in separate lanes.
    const auto repeated = static_cast<double>(group * 1'000'100'010'001ull);
    for (double scale : {1.0, 1e4, 1e8, 1e12, 1e15}) v.push_back(repeated / scale);
  }
  for (int e = -17; e < 54; ++e) {
    v.push_back(std::ldexp(1.0, e));
    v.push_back(std::nextafter(std::ldexp(1.0, e), 0.0));
    v.push_back(std::nextafter(std::ldexp(1.0, e), 1e300));
  }
  for (double edge : {1e-5, 1e16, 1.0, 1e15, 1125899906842624.0 / 1e8, 9007199254740992.0, 0.00000001, 0.12345678,
                      0.123456789, 11258999.06842623, 1.00000001}) {
    double below = edge, above = edge;
    for (int i = 0; i < 50; ++i) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 1e300);
      v.push_back(below);
      v.push_back(above);
    }
  }
  return v;
}

TEST(FloatTextDifferential, SameBytesAsTheFormItReplaced) {
  for (double x : sample_values()) {
    std::string json = "[";
    append_json_number(json, x);
    ASSERT_EQ(json, "[" + old_json_number(x)) << std::bit_cast<std::uint64_t>(x);
    ASSERT_EQ(format_shortest(x), old_shortest(x)) << std::bit_cast<std::uint64_t>(x);
  }
}

// The writer may use the whole room it asks for, and no more.
TEST(FloatTextDifferential, StaysInsideItsRoom) {
  for (double x : sample_values()) {
    char buf[kMaxJsonNumberChars + 8];
    std::fill(std::begin(buf), std::end(buf), '#');
    const char* end = write_json_number(buf, x);
    ASSERT_EQ(std::string(static_cast<const char*>(buf), end), old_json_number(x));
    ASSERT_EQ(std::string(buf + kMaxJsonNumberChars, 8), "########") << std::bit_cast<std::uint64_t>(x);
  }
}

// Whole numbers written from the integer: the text of the same number as a
// double, around 0, 2^53 and the ends of the range, and at every digit count.
TEST(FloatTextDifferential, WholeNumbersAsTheirDouble) {
  std::vector<std::int64_t> values = {0, 1, -1, 9, 10, -10, 1'704'067'200'000, -1'704'067'200'000,
                                      std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  for (std::int64_t edge : {std::int64_t{1} << 53, std::int64_t{10'000'000'000'000'000}}) {
    for (std::int64_t d = -3; d <= 3; ++d) {
      values.push_back(edge + d);
      values.push_back(-edge - d);
    }
  }
  std::mt19937_64 rng(53);
  for (int i = 0; i < 200'000; ++i) {
    const auto v = static_cast<std::int64_t>(rng() >> (rng() % 64));
    values.push_back(i % 2 ? -v : v);
  }
  for (std::int64_t v : values) {
    char whole[kMaxJsonNumberChars];
    char number[kMaxJsonNumberChars];
    ASSERT_EQ(std::string(whole, write_json_whole_number(whole, v)),
              std::string(number, write_json_number(number, static_cast<double>(v))))
        << v;
  }
}

}  // namespace
}  // namespace vd
