#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bar_fixtures.hpp"
#include "wave_core/features.hpp"
#include "wave_core/input.hpp"

namespace vd::wave_core {
namespace {

using testing::bar;
using E = WaveAnalysisError;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(BarWindow, KeepsEveryBarAtOrBeforeTheCursorInInputOrder) {
  // A bar that follows a later-dated bar is still kept: a filter, not a cut.
  const std::vector<WaveBar> bars = {bar(1, 1, 2, 1, 2), bar(5, 1, 2, 1, 2), bar(3, 1, 2, 1, 2)};
  auto w = input::select_bar_window(bars, 4, 10);
  ASSERT_TRUE(w) << w.error().message();
  ASSERT_EQ(w->bars.size(), 2u);
  EXPECT_EQ(w->bars[0].time_ms, 1);
  EXPECT_EQ(w->bars[1].time_ms, 3);
  EXPECT_EQ(w->cursor_time_ms, 4);

  w = input::select_bar_window(bars, 5, 10);  // time == cursor is visible
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), WaveAnalysisError(E::NonIncreasingTime{2, 5, 3}));
}

struct WindowCase {
  const char* name;
  std::vector<WaveBar> bars;
  std::int64_t cursor;
  std::uint64_t max_bars;
  WaveAnalysisError error;
};

TEST(BarWindow, RejectsBadRequestsAndBadBarsWithTheFirstFault) {
  const WaveBar ok = bar(10, 5, 6, 4, 5);
  auto at = [](std::int64_t t, WaveBar b) { b.time_ms = t; return b; };
  const WindowCase cases[] = {
      {"zero max_bars", {ok}, 10, 0, E::InvalidSetting{"max_bars must be positive"}},
      {"cursor before the first bar", {ok}, 9, 5, E::NoBarsAtCursor{9}},
      {"no bars at all", {}, 100, 5, E::NoBarsAtCursor{100}},
      {"one bar over the limit", {at(1, ok), at(2, ok), at(3, ok)}, 10, 2, E::TooManyBars{3, 2}},
      {"equal times", {at(1000, ok), at(1000, ok)}, 2000, 5, E::NonIncreasingTime{1, 1000, 1000}},
      {"time fault reported before a NaN", {at(5, ok), bar(4, kNaN, 6, 4, 5)}, 10, 5, E::NonIncreasingTime{1, 5, 4}},
      {"NaN open", {at(1, ok), bar(2, kNaN, 6, 4, 5)}, 10, 5, E::NonFiniteBar{1}},
      {"infinite high", {bar(2, 5, kInf, 4, 5)}, 10, 5, E::NonFiniteBar{0}},
      {"low above open", {bar(1, 5, 6, 5.5, 5.8)}, 10, 5, E::InvalidOhlc{0}},
      {"high below close", {bar(1, 5, 6, 4, 6.5)}, 10, 5, E::InvalidOhlc{0}},
      {"low above high", {bar(1, 5, 4, 6, 5)}, 10, 5, E::InvalidOhlc{0}},
      {"price fault reported before a tick fault", {bar(1, 5, 4, 6, 5, -1)}, 10, 5, E::InvalidOhlc{0}},
      {"negative ticks", {at(1, ok), bar(2, 5, 6, 4, 5, -1)}, 10, 5, E::InvalidTickCount{1}},
      {"infinite ticks", {bar(1, 5, 6, 4, 5, kInf)}, 10, 5, E::InvalidTickCount{0}},
      {"NaN ticks", {bar(1, 5, 6, 4, 5, kNaN)}, 10, 5, E::InvalidTickCount{0}},
  };
  for (const auto& c : cases) {
    auto w = input::select_bar_window(c.bars, c.cursor, c.max_bars);
    ASSERT_FALSE(w) << c.name;
    EXPECT_EQ(w.error(), c.error) << c.name << ": " << w.error().diagnostic();
    // The form that takes the bars over checks them the same way.
    auto taken = input::select_bar_window(std::vector<WaveBar>(c.bars), c.cursor, c.max_bars);
    ASSERT_FALSE(taken) << c.name;
    EXPECT_EQ(taken.error(), c.error) << c.name << ": " << taken.error().diagnostic();
  }
}

// Bars known to pass (a run of a window that did) are not checked again;
// the first one after them is, against the one before it, and every later
// one as usual: each fault is still named where the whole check names it.
TEST(BarWindow, BarsAfterTheKnownValidOnesAreStillChecked) {
  const WaveBar ok = bar(10, 5, 6, 4, 5);
  auto at = [](std::int64_t t, WaveBar b) { b.time_ms = t; return b; };
  const std::vector<WaveBar> known = {at(1, ok), at(2, ok), at(3, ok)};
  const WindowCase cases[] = {
      {"first unknown bar not later", {at(3, ok)}, 10, 10, E::NonIncreasingTime{3, 3, 3}},
      {"first unknown bar earlier", {at(2, ok)}, 10, 10, E::NonIncreasingTime{3, 3, 2}},
      {"NaN close", {bar(4, 5, 6, 4, kNaN)}, 10, 10, E::NonFiniteBar{3}},
      {"low above high", {bar(4, 5, 4, 6, 5)}, 10, 10, E::InvalidOhlc{3}},
      {"fault after a good unknown bar", {at(4, ok), bar(5, 5, 6, 4, 5, -1)}, 10, 10, E::InvalidTickCount{4}},
  };
  for (const auto& c : cases) {
    std::vector<WaveBar> bars = known;
    bars.insert(bars.end(), c.bars.begin(), c.bars.end());
    auto w = input::select_bar_window(std::move(bars), c.cursor, c.max_bars, known.size());
    ASSERT_FALSE(w) << c.name;
    EXPECT_EQ(w.error(), c.error) << c.name << ": " << w.error().diagnostic();
  }
  std::vector<WaveBar> good = known;
  good.push_back(at(4, ok));
  auto w = input::select_bar_window(std::vector<WaveBar>(good), 10, 10, known.size());
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->bars, good);
}

// Taking the bars over gives the window the copying form gives, whether
// every bar is visible or the cursor hides some of them.
TEST(BarWindow, TakingTheBarsOverGivesTheSameWindow) {
  const std::vector<WaveBar> bars = {bar(1, 1, 2, 1, 2), bar(3, 1, 2, 1, 2), bar(5, 1, 2, 1, 2)};
  for (const std::int64_t cursor : {1, 3, 4, 5, 9}) {
    auto copied = input::select_bar_window(bars, cursor, 10);
    auto taken = input::select_bar_window(std::vector<WaveBar>(bars), cursor, 10);
    ASSERT_TRUE(copied && taken) << cursor;
    EXPECT_EQ(taken->bars, copied->bars) << cursor;
    EXPECT_EQ(taken->cursor_time_ms, copied->cursor_time_ms) << cursor;
  }
}

TEST(BarWindow, AcceptsEdgeValues) {
  // Exactly max_bars bars; four equal prices; zero and negative-zero ticks.
  const std::vector<WaveBar> bars = {bar(1, 5, 5, 5, 5, 0), bar(2, 5, 6, 4, 6, -0.0), bar(3, 4, 6, 4, 6, 3)};
  auto w = input::select_bar_window(bars, 3, 3);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->bars, bars);
}

TEST(Atr, PeriodZeroFailsEvenWithoutBars) {
  auto a = features::atr_series({}, 0);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), WaveAnalysisError(E::InvalidSetting{"atr_period must be positive"}));
  a = features::atr_series({}, 3);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->empty());
}

TEST(Atr, FlatBarsGiveTheFloorNeverZero) {
  const std::vector<WaveBar> flat(6, bar(0, 5, 5, 5, 5));
  for (std::uint64_t p : {1u, 3u, 6u, 10u}) {
    auto a = features::atr_series(flat, p);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), flat.size());
    for (double v : *a) EXPECT_EQ(v, 1e-12) << "period " << p;
  }
}

TEST(Atr, ShortWindowsUseTheMeanHighLowRange) {
  // n <= p: the mean of the clamped high-low ranges, gaps ignored.
  const std::vector<WaveBar> bars = {bar(1, 10, 11, 10, 11), bar(2, 20, 23, 20, 23), bar(3, 5, 5, 5, 5)};
  for (std::uint64_t p : {3u, 7u}) {
    auto a = features::atr_series(bars, p);
    ASSERT_TRUE(a);
    const double mean = (1.0 + 3.0 + 1e-12) / 3.0;
    EXPECT_EQ(*a, std::vector<double>(3, mean)) << "period " << p;
  }
}

TEST(Atr, SeedCoversBarsZeroToPeriodThenWilderSmoothing) {
  // True ranges from bar 1: gaps count through the previous close.
  const std::vector<WaveBar> bars = {
      bar(1, 10, 11, 9, 10),   // no true range of its own
      bar(2, 12, 13, 12, 13),  // TR = max(1, |13-10|, |12-10|) = 3
      bar(3, 13, 14, 12, 13),  // TR = 2
      bar(4, 8, 9, 8, 9),      // TR = max(1, |9-13|, |8-13|) = 5
      bar(5, 9, 10, 9, 10),    // TR = 1
  };
  // n = p + 1: the seed repeated p + 1 times.
  auto a = features::atr_series(std::span(bars).first(4), 3);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, std::vector<double>(4, (3.0 + 2.0 + 5.0) / 3.0));

  a = features::atr_series(bars, 2);
  ASSERT_TRUE(a);
  const double seed = (3.0 + 2.0) / 2.0;
  const double v3 = (5.0 + seed * 1.0) / 2.0;
  const double v4 = (1.0 + v3 * 1.0) / 2.0;
  EXPECT_EQ(*a, (std::vector<double>{seed, seed, seed, v3, v4}));

  // p = 1: from index 2 on each value is that bar's own clamped true range.
  a = features::atr_series(bars, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::vector<double>{3, 3, 2, 5, 1}));
}

}  // namespace
}  // namespace vd::wave_core
