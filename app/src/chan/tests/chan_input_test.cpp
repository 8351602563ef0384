/*
 * Checks how a timeframe's text is trimmed, where the bar count limit falls and how a
 * floating-point time becomes whole milliseconds, with the exact code and message of the refusals.
 */
#include "chan/chan_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vd::chan {
namespace {

TEST(ChanInput, Timeframe) {
  EXPECT_EQ(chan_timeframe(" 4h ").value(), "4h");
  // Trimming covers the wide space U+3000 and the tab as well as the plain blank.
  EXPECT_EQ(chan_timeframe("\u3000" "1d\t").value(), "1d");
  const auto empty = chan_timeframe("  ");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_json(), R"({"code":"CHAN.INVALID_TIMEFRAME","message":"timeframe must not be empty"})");
}

TEST(ChanInput, BarCount) {
  // The result holds an error when the count is refused, so false means accepted: the limit itself
  // still passes.
  EXPECT_FALSE(check_chan_bar_count(200'000));
  const auto e = check_chan_bar_count(200'001);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "CHAN.INPUT_TOO_LARGE");
  EXPECT_EQ(e->message, "Chan input contains 200001 bars; maximum is 200000");
}

TEST(ChanInput, BarTimes) {
  struct Case {
    double time;
    std::optional<std::int64_t> expected;
  };
  // 2^63 is exact as a double but one more than the largest int64, while -2^63 fits exactly.
  const double two63 = 9223372036854775808.0;
  // Halves round away from zero: 2.5 gives 3, where rounding to even would give 2.
  const Case cases[] = {
      {1.5, 2},
      {-1.5, -2},
      {2.4999, 2},
      {1700000000000.0, 1700000000000},
      {-two63, std::numeric_limits<std::int64_t>::min()},
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
      {two63, std::numeric_limits<std::int64_t>::max()},  // saturates at the limit
      {1e19, std::nullopt},
      {2.5, 3},
      {-two63 * 2, std::nullopt},
      {std::nan(""), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
  };
  for (const auto& c : cases) {
    // The 7 is the bar's index, which comes back in the message.
    const auto r = chan_bar_time_ms(7, c.time);
    if (c.expected) {
      ASSERT_TRUE(r) << c.time;
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r) << c.time;
      EXPECT_EQ(r.error().code, "CHAN.INVALID_TIME");
      EXPECT_EQ(r.error().message, "bar 7 has an invalid timeMs");
    }
  }
}

}  // namespace
}  // namespace vd::chan
