#include "common/float_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <limits>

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

}  // namespace
}  // namespace vd
