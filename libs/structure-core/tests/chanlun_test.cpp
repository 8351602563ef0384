/*
 * Checks the chanlun analysis on small hand-made series, then the linkage of two levels and the
 * batch entry point. One zigzag with known turning points serves both the structure and the
 * stroke-rule tests, so its 18 inner knots and 17 strokes are the reference counts. The linkage
 * test skips the analysis and fills output records by hand. The batch test compares result sizes
 * with those of the separate analyses.
 */
#include "structure_core/chanlun.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "structure_core/batch.hpp"

namespace vd::structure {
namespace {

using testing::bar;
using testing::path_bars;

// A wide zigzag whose legs overlap, so strokes, centres, segments and trends all appear.
std::vector<BarDto> zigzag_bars() {
  // Twenty knots, six bars apart: the start at bar 0 and nineteen swings at bars 6 to 114. Adding
  // or removing a swing changes the counts expected by the tests below.
  std::vector<std::pair<std::size_t, double>> knots = {{0, 100}};
  const double swings[] = {110, 103, 112, 105, 115, 108, 118, 104, 109, 98, 106, 95, 102, 90, 99, 93, 108, 101, 114};
  std::size_t i = 0;
  for (double p : swings) knots.push_back({i += 6, p});
  return path_bars(knots);
}

TEST(Chanlun, FewBarsAndTheSmallestFractalCase) {
  std::vector<BarDto> five;
  for (std::size_t i = 0; i < 5; ++i) five.push_back(bar(i, 1, 2, 0, 1));
  const auto none = chanlun::analyze(five, "1m", {});
  EXPECT_TRUE(none.fractals.empty() && none.strokes.empty() && none.signals.empty());

  // Bars 1 and 2 have the same range, as do bars 4 and 5. The single top is expected at index 2,
  // the later of the equal pair, and its id carries that bar's time and index.
  const double highs[] = {1, 3, 3, 2, 1, 1};
  const double lows[] = {0, 2, 2, 1, 0, 0};
  std::vector<BarDto> six;
  for (std::size_t i = 0; i < 6; ++i) six.push_back(bar(i, lows[i], highs[i], lows[i], lows[i]));
  const auto out = chanlun::analyze(six, "1m", {});
  ASSERT_EQ(out.fractals.size(), 1U);
  EXPECT_EQ(out.fractals[0].kind, "top");
  EXPECT_EQ(out.fractals[0].index, 2U);
  EXPECT_EQ(out.fractals[0].id, "chanlun-fractal-top-" + std::to_string(static_cast<std::int64_t>(six[2].time_ms)) + "-2");
}

TEST(Chanlun, StructuresOfAZigzag) {
  const auto bars = zigzag_bars();
  const ChanlunSettings wide{.max_fractals = 1000, .max_strokes = 1000, .max_centers = 1000, .max_segments = 1000,
                             .max_trends = 1000, .max_signals = 1000};
  const auto out = chanlun::analyze(bars, "1m", wide);
  ASSERT_EQ(out.fractals.size(), 18U);  // every knot but the ends
  // Eighteen alternating fractals join into seventeen strokes. The first inner knot is the high at
  // 110, so even strokes run down and odd ones up.
  ASSERT_EQ(out.strokes.size(), 17U);
  for (std::size_t k = 0; k < out.strokes.size(); ++k) {
    const auto& s = out.strokes[k];
    EXPECT_EQ(s.direction, k % 2 == 0 ? "down" : "up");
    EXPECT_GE(s.score, 40U);
    EXPECT_LE(s.score, 100U);
    if (k > 0) {
      // Strokes form an unbroken chain: each starts at the fractal where the previous one ended.
      EXPECT_EQ(s.start_fractal_id, out.strokes[k - 1].end_fractal_id);
    }
  }
  EXPECT_FALSE(out.centers.empty());
  EXPECT_FALSE(out.segments.empty());
  EXPECT_FALSE(out.trends.empty());
  EXPECT_FALSE(out.signals.empty());
  for (const auto& z : out.centers) EXPECT_GT(z.top, z.bottom);
  for (std::size_t i = 1; i < out.signals.size(); ++i) EXPECT_LE(out.signals[i - 1].time_ms, out.signals[i].time_ms);
  for (const auto& s : out.signals) {
    EXPECT_NE(s.stroke_ids.back(), out.strokes.front().id);  // the first stroke never confirms a signal
    EXPECT_FALSE(s.reason.empty());
  }

  // Caps keep the latest items; the structures found do not depend on them.
  const auto capped = chanlun::analyze(bars, "1m", {.max_fractals = 2, .max_strokes = 3, .max_signals = 1});
  ASSERT_EQ(capped.fractals.size(), 2U);
  EXPECT_EQ(capped.fractals[1].id, out.fractals.back().id);
  EXPECT_EQ(capped.fractals[0].id, out.fractals[out.fractals.size() - 2].id);
  ASSERT_EQ(capped.strokes.size(), 3U);
  EXPECT_EQ(capped.strokes[0].id, out.strokes[out.strokes.size() - 3].id);
  ASSERT_EQ(capped.signals.size(), 1U);
  EXPECT_EQ(capped.signals[0].id, out.signals.back().id);
  // Caps below 1 must act like an unset cap, not like zero or one. All 17 strokes fit under the
  // default, so a full count shows the fallback.
  for (double fallback : {0.5, -3.0}) {
    EXPECT_EQ(chanlun::analyze(bars, "1m", {.max_strokes = fallback}).strokes.size(), 17U);  // default 22
  }
}

TEST(Chanlun, StrokeRulesSkipCloseAndSmallMoves) {
  const auto bars = zigzag_bars();
  // Knots are 6 bars apart: 7 bars between fractals leaves only every other pivot kind pair.
  EXPECT_LT(chanlun::analyze(bars, "1m", {.min_stroke_bars = 7}).strokes.size(), 17U);
  // No leg can reach a million ATRs, so every stroke is refused.
  EXPECT_TRUE(chanlun::analyze(bars, "1m", {.min_stroke_atr_multiple = 1e6}).strokes.empty());
  // A negative multiple must leave the same 17 strokes as the default settings give.
  EXPECT_EQ(chanlun::analyze(bars, "1m", {.min_stroke_atr_multiple = -5}).strokes.size(), 17U);
}

// Each record fills just the fields that decide direction. Together the cases fix the order of
// precedence: the last trend if there is one, then the last segment, then the last stroke.
TEST(Chanlun, LevelLinkageTable) {
  ChanlunOutputDto empty;
  ChanlunOutputDto down_segment;
  down_segment.segments.push_back({.direction = "down"});
  ChanlunOutputDto downtrend;
  downtrend.trends.push_back({.kind = "downtrend", .direction = "down"});
  // The later stroke decides, so this record reads as up although its first stroke is down.
  ChanlunOutputDto up_strokes;
  up_strokes.strokes.push_back({.direction = "down"});
  up_strokes.strokes.push_back({.direction = "up"});
  // The range trend must outrank the up segment, which makes this level neutral.
  ChanlunOutputDto range_after_ups;
  range_after_ups.segments.push_back({.direction = "up"});
  range_after_ups.trends.push_back({.kind = "range", .direction = "range"});

  struct Case {
    const ChanlunOutputDto* primary;
    const ChanlunOutputDto* secondary;
    std::string_view primary_label, alignment;
    std::uint64_t score;
    std::string_view label;
  };
  // Equal directions score 82, opposite ones 28. A level without direction gives 52, even when the
  // other one points up. In the last row "H4" is not an accepted input label, so it falls back to
  // M1 in the text.
  const Case cases[] = {
      {&empty, &empty, "4h", "neutral", 52, "联立 H4 震荡 / M15 震荡"},
      {&down_segment, &downtrend, "4h", "aligned", 82, "联立 H4/M15 同向 ↓"},
      {&up_strokes, &downtrend, "4h", "conflict", 28, "联立 H4 ↑ / M15 ↓"},
      {&range_after_ups, &up_strokes, "4h", "neutral", 52, "联立 H4 震荡 / M15 ↑"},
      {&up_strokes, &up_strokes, "H4", "aligned", 82, "联立 M1/M15 同向 ↑"},
  };
  for (const Case& c : cases) {
    const auto d = chanlun_level_linkage(*c.primary, *c.secondary, c.primary_label, "15m");
    EXPECT_EQ(d.alignment, c.alignment) << c.label;
    EXPECT_EQ(d.score, c.score) << c.label;
    EXPECT_EQ(d.label, c.label);
  }
}

TEST(StructureBatch, RunsOnlyTheEnabledAnalysesAndEqualsThemAlone) {
  const auto bars = testing::random_walk(600, 9);
  // A default request enables nothing, so every result list must stay empty.
  const auto none = analyze_structures_batch(bars, "1h", {});
  EXPECT_TRUE(none.supply_demand_zones.empty() && none.smc.swings.empty() && none.harmonic.pivots.empty() &&
              none.chanlun.fractals.empty());
  StructureBatchRequest all{.supply_demand = true, .smc = true, .harmonic = true, .chanlun = true};
  // A setting that differs from the default shows that the batch passes settings through to the
  // analysis.
  all.smc_settings.max_events = 3;
  const auto b = analyze_structures_batch(bars, "1h", all);
  EXPECT_EQ(b.smc.events.size(), smc::analyze(bars, "1h", {.max_events = 3}).events.size());
  EXPECT_EQ(b.supply_demand_zones.size(), supply_demand::analyze(bars, "1h", {}).size());
  EXPECT_EQ(b.harmonic.pivots.size(), harmonic::analyze(bars, "1h", {}).pivots.size());
  EXPECT_EQ(b.chanlun.strokes.size(), chanlun::analyze(bars, "1h", {}).strokes.size());
}

}  // namespace
}  // namespace vd::structure
