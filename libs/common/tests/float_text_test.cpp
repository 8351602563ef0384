#include "common/float_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vd {
namespace {

TEST(FloatText, ShortestWithoutExponent) {
  struct Case { double v; const char* text; };
  const Case cases[] = {
      {1.0, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.23456, "1.23456"},
      {1e20, "100000000000000000000"},
      {1e23, "100000000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {1e-7, "0.0000001"},
      {123456789.125, "123456789.125"},
      {0.0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_shortest(c.v), c.text);
  EXPECT_EQ(format_shortest(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(format_shortest(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(format_shortest(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(FloatText, RoundTripsThroughParse) {
  const double values[] = {1.0851, 0.3, 2.0 / 3.0, 1e300, -4.9e-320, 1.7976931348623157e308, 98765.4321};
  for (double v : values) {
    auto back = parse_double(format_shortest(v));
    ASSERT_TRUE(back) << format_shortest(v);
    EXPECT_EQ(*back, v);
  }
}

TEST(FloatText, ParseRejectsJunk) {
  for (const char* bad : {"", " 1", "1 ", "abc", "1.2.3", "nan", "inf", "0x10"}) {
    EXPECT_FALSE(parse_double(bad)) << bad;
  }
  EXPECT_EQ(parse_double("+1.5e2"), 150.0);
  EXPECT_EQ(parse_double("-0.25"), -0.25);
}

std::string library_chars(auto value) {
  char buf[64];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

std::string fast_chars(auto value) {
  char buf[kMaxJsonNumberChars];
  if constexpr (std::is_floating_point_v<decltype(value)>) {
    return std::string(buf, write_chars_number(buf, value));
  } else {
    return std::string(buf, write_chars_integer(buf, value));
  }
}

// The documents' number writer against the library's to_chars, bit-exact
// text: the boundaries between plain and exponent form, every path of the
// writer (eight decimals, whole numbers, the general digits, the library's
// own range) and random values of each kind, of both signs.
TEST(FloatText, CharsNumberSameBytesAsTheLibrary) {
  std::vector<double> values = {0.0,     -0.0,    1.0,       0.001,     0.0001,   0.00012,  0.000123, 1e-5,
                                1.5e-5,  1e5,     123000.0,  1234000.0, 1e15,     1e16,     1e-8,     1e-9,
                                0.1,     1.2,     1.19955,   1.1995500000000001,     9007199254740991.0,
                                9007199254740992.0, 9007199254740993.0, 1e22, 1e23, 4.5e15, 11258999.068426240,
                                11258999.06842624,  5e-324,  std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (int e = -30; e <= 30; ++e) {
    const double p = std::pow(10.0, e);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), 2 * p, 5 * p, 1.5 * p, 9.5 * p}) {
      values.push_back(v);
    }
  }
  std::mt19937_64 rng(20261228);
  for (int i = 0; i < 300'000; ++i) {
    // Random bit patterns, all magnitudes.
    values.push_back(std::bit_cast<double>(rng()));
    // Prices of 1 to 8 decimals at several magnitudes.
    const int decimals = 1 + static_cast<int>(rng() % 8);
    const double scale = std::pow(10.0, decimals);
    values.push_back(static_cast<double>(rng() % 100'000'000'000) / scale);
    values.push_back(static_cast<double>(rng() % 100'000) / scale);
    // Whole numbers of every length, and times in milliseconds.
    values.push_back(static_cast<double>(rng() >> (rng() % 64)));
    values.push_back(1.6e12 + static_cast<double>(rng() % 100'000'000) * 60'000);
    // Computed values carrying rounding noise (indicator lines, momentum).
    const double a = static_cast<double>(rng() % 1'000'000) / 1e5 + 1.0;
    const double b = static_cast<double>(rng() % 1'000'000) / 1e5 + 1.0;
    values.push_back((a - b) / 3.0);
    values.push_back(a * 0.1 + b * 0.2);
    values.push_back(std::ldexp(static_cast<double>(rng() % 10'000'000), -static_cast<int>(rng() % 80)));
  }
  std::size_t differ = 0;
  for (double v : values) {
    for (double signed_v : {v, -v}) {
      if (fast_chars(signed_v) != library_chars(signed_v) && differ++ < 10) {
        ADD_FAILURE() << library_chars(signed_v) << " written as " << fast_chars(signed_v);
      }
    }
  }
  EXPECT_EQ(differ, 0u);
}

TEST(FloatText, CharsIntegerSameBytesAsTheLibrary) {
  std::vector<std::uint64_t> values = {0, 1, 9, 10, 99'999'999'999'999'999ull, 100'000'000'000'000'000ull,
                                       std::numeric_limits<std::uint64_t>::max()};
  std::uint64_t p = 1;
  for (int e = 0; e < 20; ++e, p *= 10) {
    for (std::uint64_t v : {p - 1, p, p + 1}) values.push_back(v);
  }
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300'000; ++i) values.push_back(rng() >> (rng() % 64));
  for (std::uint64_t v : values) {
    ASSERT_EQ(fast_chars(v), library_chars(v));
    const auto s = static_cast<std::int64_t>(v);
    ASSERT_EQ(fast_chars(s), library_chars(s));
  }
  ASSERT_EQ(fast_chars(std::numeric_limits<std::int64_t>::min()), library_chars(std::numeric_limits<std::int64_t>::min()));
}

}  // namespace
}  // namespace vd
