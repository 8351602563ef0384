/*
 * Pins the shared helpers to values worked out by hand: timeframe labels, the ATR series and
 * rounding. The ATR tests cover both ways of computing it, on either side of fifteen bars, and the
 * floor that keeps it positive.
 */
#include "structure_core/common.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixtures.hpp"

namespace vd::structure {
namespace {

using testing::bar;

// Matching is exact in case, spacing and length. Even the output code "H4" is not valid input and
// gives M1, and "1M" is not the month label "1mn".
TEST(NormalizeTimeframe, MapsExactLabelsAndEverythingElseToM1) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1m", "M1"}, {"5m", "M5"}, {"15m", "M15"}, {"30m", "M30"}, {"1h", "H1"}, {"4h", "H4"}, {"1d", "D1"},
      {"1w", "W1"}, {"1mn", "MN1"}, {"1M", "M1"}, {"H4", "M1"}, {"", "M1"}, {"4H", "M1"}, {" 4h", "M1"}, {"1mnx", "M1"}};
  for (const auto& [label, code] : cases) EXPECT_EQ(common::normalize_timeframe(label), code) << label;
}

TEST(AtrSeries, FifteenBarsSeedWithTheMeanOfTrueRangesOneToFourteenCopiedBackwards) {
  std::vector<BarDto> bars;
  double sum = 0;
  for (std::size_t i = 0; i < 15; ++i) {
    const double c = 100 + static_cast<double>(i % 3);
    bars.push_back(bar(i, c, c + 0.5 + 0.1 * static_cast<double>(i), c - 0.5, c));
  }
  for (std::size_t i = 1; i < 15; ++i) {
    const auto& b = bars[i];
    sum += std::max({b.high - b.low, std::fabs(b.high - bars[i - 1].close), std::fabs(b.low - bars[i - 1].close)});
  }
  const auto atr = common::atr_series(bars);
  ASSERT_EQ(atr.size(), 15U);
  for (double v : atr) EXPECT_DOUBLE_EQ(v, sum / 14);

  bars.push_back(bar(15, 100, 104, 100, 102));  // true range 4 (high - low)
  const auto longer = common::atr_series(bars);
  // From bar 15 on, each value is the previous one times 13 plus the new true range, divided by
  // 14.
  EXPECT_DOUBLE_EQ(longer[15], (sum / 14 * 13 + 4) / 14);
}

TEST(AtrSeries, FourteenBarsOrFewerUseTheMeanBarRangeIgnoringGaps) {
  std::vector<BarDto> bars;
  for (std::size_t i = 0; i < 14; ++i) {
    // Seven bars have range 1 and seven range 2, so the mean is 1.5. Counting the gaps of about
    // 100 would swamp it.
    const double c = i % 2 ? 200 : 100;  // huge gaps between closes
    bars.push_back(bar(i, c, c + 1, c - static_cast<double>(i % 2), c));
  }
  const auto atr = common::atr_series(bars);
  for (double v : atr) EXPECT_DOUBLE_EQ(v, (7 * 1.0 + 7 * 2.0) / 14);
  EXPECT_TRUE(common::atr_series({}).empty());
}

TEST(AtrSeries, FlatBarsAndNonNumbersNeverGoBelowTheFloor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<BarDto> flat(20, bar(0, 5, 5, 5, 5));
  for (double v : common::atr_series(flat)) EXPECT_DOUBLE_EQ(v, 1e-9);

  // A NaN high leaves |low - previous close| = 3; all three NaN gives 1e-9.
  std::vector<BarDto> bars(15, bar(0, 5, 5, 5, 5));
  bars[1] = bar(1, 5, nan, 2, 5);
  bars[2] = bar(2, 5, nan, nan, 5);
  // Bar 1 contributes 3 and the other thirteen true ranges contribute the floor of 1e-9 each.
  const double expected = (3 + 13 * 1e-9) / 14;
  EXPECT_DOUBLE_EQ(common::atr_series(bars)[14], expected);
}

// Halves round towards positive infinity, so -1.5 gives -1 and not -2. NaN maps to 0 and values
// too large for the integer stop at its maximum.
TEST(Rounding, HalvesGoUpAndIdsSaturate) {
  EXPECT_DOUBLE_EQ(round8(1.000000005), 1.00000001);
  EXPECT_DOUBLE_EQ(round3(0.1385), 0.139);
  EXPECT_EQ(time_key(1.5), 2);
  EXPECT_EQ(time_key(-1.5), -1);
  EXPECT_EQ(time_key(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(time_key(1e300), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace vd::structure
