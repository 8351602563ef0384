// Synthetic ticks, seeking and bar aggregation of the page's replay store.
#include "replay_store/replay_store.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::replay_store {
namespace {

// A whole minute and hour, but not a 4h boundary: that bucket starts at 16:00.
constexpr double kT = 1'771'956'000'000;  // 2026-02-24 18:00 UTC

TEST(ReplayStore, OneBullishBarGivesItsTicksOverFourHours) {
  const OhlcRow row{kT, 1.1, 1.102, 1.099, 1.101};
  const auto ticks = expand_ohlc(std::span(&row, 1));
  ASSERT_EQ(ticks.size(), 240u);
  EXPECT_EQ(ticks.front().time_ms, kT);
  // A lone row is also the last one, so it takes the fixed span instead of a gap to the next row.
  EXPECT_EQ(ticks.back().time_ms, kT + 14'399'999);
  const double range = row.high - row.low;
  // The waves of expand_ohlc for k = 0 and i = 0, where the path itself is still at the open.
  const double first = row.open + std::sin(1.73) * range * 0.045 + std::sin(3 * 0.37) * range * 0.018;
  EXPECT_DOUBLE_EQ(ticks.front().bid, std::clamp(first, row.low, row.high));
  for (const Tick& t : ticks) {
    EXPECT_GE(t.bid, row.low);
    EXPECT_LE(t.bid, row.high);
    EXPECT_EQ(t.ask, t.bid + kSpread);
  }
  EXPECT_EQ(ticks[239].idx, 239u);
}

// Both gaps end up as a span of 59,999. With the 30-second gap the first row's ticks overlap the
// second's, so that list is not in time order.
TEST(ReplayStore, CloseBarsAreSpreadOverAtLeastAMinute) {
  for (double gap : {60'000.0, 30'000.0}) {
    SCOPED_TRACE(gap);
    const OhlcRow rows[] = {{kT, 1, 1.001, 0.999, 1}, {kT + gap, 1, 1.001, 0.999, 1}};
    const auto ticks = expand_ohlc(rows);
    ASSERT_EQ(ticks.size(), 480u);
    EXPECT_EQ(ticks[239].time_ms, kT + 59'999);
    EXPECT_EQ(ticks[240].idx, 240u);
  }
}

TEST(ReplayStore, SeekFindsTheTimeOrItsInsertionPoint) {
  const std::vector<Tick> ticks = {{0, 10, 1, 1}, {1, 20, 1, 1}, {2, 20, 1, 1}, {3, 30, 1, 1}};
  EXPECT_EQ(seek(ticks, 5), 0u);
  EXPECT_EQ(seek(ticks, 25), 3u);
  EXPECT_EQ(seek(ticks, 31), 4u);
  const std::size_t at = seek(ticks, 20);
  // Two ticks share time 20 and either index satisfies the test, although lower_bound gives 1.
  EXPECT_TRUE(at == 1 || at == 2);
  EXPECT_EQ(seek({}, 5), 0u);
}

TEST(ReplayStore, BucketStarts) {
  const double day = 86'400'000;
  const double sunday = 1'709'424'000'000 + 5 * 3'600'000;  // 2024-03-03 05:00 UTC, a Sunday
  const double leap_day = 1'709'164'800'000 + 1000;          // 2024-02-29 00:00:01 UTC
  struct Case {
    double time;
    const char* granularity;
    double start;
  };
  // Most times sit inside their bucket, so a function returning its input would fail. The Sunday
  // case needs the longest step back to a Monday, six days, and the leap day exercises the end of
  // the March-based year.
  const Case cases[] = {
      {kT + 59'999, "1m", kT},
      {kT + 299'999, "5m", kT},
      {kT + 3'600'000 * 3.5, "4h", kT + 2 * 3'600'000},  // 21:30 lies in 20:00-24:00
      {kT + 5, "1d", std::floor(kT / day) * day},
      {sunday, "1w", 1'708'905'600'000},     // Monday 2024-02-26
      {leap_day, "1mn", 1'706'745'600'000},  // 2024-02-01
      {kT + 61'000, "2m", kT + 60'000},      // unknown labels bucket by the minute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.granularity);
    EXPECT_EQ(bucket_start_ms(c.time, c.granularity), c.start);
  }
}

TEST(ReplayStore, AggregationHonoursTheWindowAndOnlyExtendsTheLastBar) {
  const std::vector<Tick> ticks = {
      {0, kT, 1.0, 1.1}, {1, kT + 10, 1.2, 1.3}, {2, kT + 70'000, 0.9, 1.0}, {3, kT + 20, 1.5, 1.6}, {4, kT + 130'000, 1, 1}};
  // The exclusive end drops the tick at exactly kT + 130,000. The other four fall in minutes 0, 0,
  // 1 and 0 in list order, which makes three bars.
  const auto bars = aggregate(ticks, "1m", std::nullopt, kT + 130'000);
  ASSERT_EQ(bars.size(), 3u);  // the late tick of the first minute opens a bar of its own
  EXPECT_EQ(bars[0].tick_count, 2u);
  EXPECT_EQ(bars[0].high, 1.2);
  EXPECT_EQ(bars[0].close, 1.2);
  EXPECT_EQ(bars[2].time_ms, kT);
  // This start drops the first two ticks; the remaining three lie in minutes 1, 0 and 2, one bar
  // each.
  EXPECT_EQ(aggregate(ticks, "1m", kT + 15, std::nullopt).size(), 3u);
}

TEST(ReplayStore, ReadersReportTheMissingField) {
  // `close` is the last field read, so the other four must have been accepted first.
  EXPECT_EQ(read_rows(R"([{"timeMs":1,"open":1,"high":1,"low":1}])").error(), "missing field `close`");
  EXPECT_EQ(read_aggregate_request(R"({"granularity":"1m"})", true).error(), "missing field `ticks`");
  EXPECT_FALSE(read_ticks("not json"));
  EXPECT_EQ(write_error("missing field `close`"), R"({"error":"missing field `close`"})");
  // These values are exact binary fractions, so even seventeen digits print them short.
  EXPECT_EQ(write_tick({3, 1.5, 1.25, 1.375}), R"({"idx":3,"timeMs":1.5,"bid":1.25,"ask":1.375})");
  // Both prices differ from 1.1 and 0.3 only in their last digits, so a writer with fifteen digits
  // would fail here.
  const auto back = read_ticks("[" + write_tick({0, 1'771'956'000'123, 1.1 + 1e-15, 0.1 + 0.2}) + "]");
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)[0].bid, 1.1 + 1e-15);  // numbers read back exactly
  EXPECT_EQ((*back)[0].ask, 0.1 + 0.2);
}

}  // namespace
}  // namespace vd::replay_store
