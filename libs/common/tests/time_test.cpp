/*
 * Checks the time helpers: day counts against civil dates in both directions, nanoseconds shown as
 * fractional milliseconds, and the two clock readings against each other.
 */
#include "common/time.hpp"

#include <gtest/gtest.h>

namespace vd {
namespace {

TEST(Time, CivilDaysRoundTrip) {
  struct Case { std::int64_t y; unsigned m, d; std::int64_t days; };
  // Day -106752 is the one in which signed 64-bit nanoseconds since 1970 reach their lower limit.
  const Case cases[] = {
      {1970, 1, 1, 0}, {1969, 12, 29, -3}, {2000, 3, 1, 11017}, {2024, 2, 29, 19782}, {1677, 9, 21, -106752},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days);
    auto back = civil_from_days(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
  }
}

// Truncated quotient and remainder: negative times keep their fraction's sign.
TEST(Time, MillisecondsKeepTheSubMillisecondPart) {
  EXPECT_EQ(time_ms(0), 0.0);
  EXPECT_EQ(time_ms(1'500'000), 1.5);
  EXPECT_EQ(time_ms(-1'500'000), -1.5);
  EXPECT_EQ(time_ms(2'000'001), 2.000001);
  EXPECT_EQ(time_ms(1'700'000'000'123'456'789), 1'700'000'000'123.456789);
}

TEST(Time, NowIsPlausible) {
  // The milliseconds must be read first: in the other order a tick between the calls could make ms
  // the larger one, and the unsigned difference below would wrap.
  const auto ms = now_ms();
  const auto ns_as_ms = now_ns() / 1'000'000ULL;
  EXPECT_GT(ms, 1'700'000'000'000ULL);
  EXPECT_LE(ms, ns_as_ms);
  EXPECT_LT(ns_as_ms - ms, 1000u);
}

}  // namespace
}  // namespace vd
