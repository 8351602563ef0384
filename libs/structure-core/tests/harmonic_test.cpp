/*
 * Checks the harmonic pattern search from the bottom up: how well one ratio fits its window, how
 * four fits become a score and a letter, and what a whole bar series yields. The series tests call
 * analyze, which turns bars into alternating high and low pivots, then into finished patterns and
 * forming ones that end on the last bar. A drawn price path holding one Gartley supplies exact
 * prices, ratios and times. Long random walks then check rules that must hold for whatever is
 * found.
 */
#include "structure_core/harmonic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "fixtures.hpp"

namespace vd::structure {
namespace {

using testing::path_bars;

// X 99.98, A 110.02, B 103.80, C 107.66, D 102.12 (bars 5, 12, 19, 26, 33):
// abXa 0.62, bcAb 0.621, cdBc 1.435, adXa 0.787, a Gartley and nothing else.
std::vector<BarDto> gartley_bars() {
  // Each pair is a bar and its price. The turning bars reach 0.02 further, so 110 gives A at
  // 110.02 and 100 gives X at 99.98. Moving a pair changes the ratios: abXa is (110.02 - 103.80) /
  // (110.02 - 99.98) = 6.22 / 10.04, rounded to 0.62.
  return path_bars({{0, 104}, {5, 100}, {12, 110}, {19, 103.82}, {26, 107.64}, {33, 102.14}, {40, 106}});
}

// The fit is 1 inside the window, ends included, and falls in a straight line to 0 over 1.8 window
// widths outside it. For 0.598..0.638 that is 0.04 x 1.8 = 0.072.
TEST(Harmonic, WindowFitTable) {
  struct Case {
    double r, lo, hi, fit;
  };
  const Case cases[] = {
      {0.598, 0.598, 0.638, 1},
      {0.638, 0.598, 0.638, 1},
      {0.70, 0.598, 0.638, 1 - 0.062 / 0.072},
      {0.5, 0.598, 0.638, 0},  // 0.098 beyond a tolerance of 0.072
      {1.0, 0.766, 0.806, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(harmonic::window_fit(c.r, c.lo, c.hi), c.fit, 1e-12) << c.r;
  EXPECT_NEAR(harmonic::window_fit(0.70, 0.598, 0.638), 0.139, 0.001);
}

TEST(Harmonic, EvaluateGartleyScoresAndQualities) {
  // These prices would give abXa 6 / 10 = 0.6, but the ratios are passed in separately, so a row
  // can change one ratio without new pivots.
  const std::array<HarmonicPivot, 5> pts = {HarmonicPivot{0, "low", 0, 100}, HarmonicPivot{1, "high", 1, 110},
                                            HarmonicPivot{2, "low", 2, 104}, HarmonicPivot{3, "high", 3, 108},
                                            HarmonicPivot{4, "low", 4, 102}};
  const auto& gartley = harmonic::definitions()[0];
  // The rows show the weights: losing the whole cdBc fit costs 24 points (100 to 76), and losing
  // bcAb as well costs 18 more (76 to 58). A cdBc fit of 1/3 gives 76 + 8 = 84. A zero fit of abXa
  // or adXa instead rejects the pattern, even with a minimum score of 0.
  struct Case {
    HarmonicRatios ratios;
    std::int64_t min_score;
    std::optional<std::int64_t> score;
    const char* quality;
  };
  // cdBc outside 1.13..1.618 fits 1 - (r - 1.618) / 0.8784; bcAb outside 0.382..0.886 over 0.9072.
  const Case cases[] = {
      {{0.62, 0.6, 1.4, 0.786}, 62, 100, "A"},
      {{0.62, 0.6, 2.2036, 0.786}, 62, 84, "A"},   // cdBc fit 1/3
      {{0.62, 0.6, 2.2914, 0.786}, 62, 82, "B"},   // cdBc fit 0.233
      {{0.62, 0.6, 2.6, 0.786}, 62, 76, "B"},      // cdBc fit 0
      {{0.62, 1.8, 2.6, 0.786}, 62, std::nullopt, ""},  // 58 is below 62
      {{0.62, 1.8, 2.6, 0.786}, 0, 58, "C"},
      {{0.72, 0.6, 1.4, 0.786}, 0, std::nullopt, ""},   // abXa fits at 0: never a Gartley
      {{0.62, 0.6, 1.4, 0.9}, 0, std::nullopt, ""},     // adXa fits at 0
  };
  for (const Case& c : cases) {
    const auto p = harmonic::evaluate_pattern(pts, "bullish", c.ratios, gartley, 1, 10, c.min_score, 0.22, false);
    // Once this holds, a set p implies a set c.score, so the dereference below is valid.
    ASSERT_EQ(p.has_value(), c.score.has_value()) << c.ratios.cd_bc << " " << c.ratios.bc_ab;
    if (!p) continue;
    EXPECT_EQ(p->score, *c.score) << c.ratios.cd_bc;
    EXPECT_EQ(p->quality, c.quality) << c.ratios.cd_bc;
  }
}

TEST(Harmonic, FindsTheGartleyWithItsReversalZone) {
  const auto bars = gartley_bars();
  const auto out = harmonic::analyze(bars, "1m", {});
  ASSERT_EQ(out.pivots.size(), 5U);
  EXPECT_EQ(out.pivots[0].kind, "low");
  EXPECT_EQ(out.pivots[0].price, 99.98);
  ASSERT_EQ(out.patterns.size(), 1U);
  const HarmonicPattern& p = out.patterns[0];
  EXPECT_EQ(p.name, "Gartley");
  EXPECT_EQ(p.direction, "bullish");
  // time_ms is floating point; without the cast, to_string would put decimals into the id.
  EXPECT_EQ(p.id, "harmonic-gartley-bullish-" + std::to_string(static_cast<std::int64_t>(bars[33].time_ms)) + "-5");
  EXPECT_EQ(p.points[0].key, "X");
  EXPECT_EQ(p.points[4].index, 33);
  EXPECT_EQ(p.ratios.ab_xa, 0.62);
  EXPECT_EQ(p.ratios.bc_ab, 0.621);
  EXPECT_EQ(p.ratios.cd_bc, 1.435);
  EXPECT_EQ(p.ratios.ad_xa, 0.787);
  EXPECT_EQ(p.score, 100);
  EXPECT_EQ(p.quality, "A");
  EXPECT_FALSE(p.forming);
  // The zone is projected from C along BC, 107.66 - 103.80 = 3.86, with the ends of the cdBc
  // window: about 103.30 and 101.41 before the margin widens both sides.
  const double margin = 0.22 * common::atr_series(bars)[33];
  EXPECT_EQ(p.prz.top, round8(107.66 - 3.86 * 1.13 + margin));
  EXPECT_EQ(p.prz.bottom, round8(107.66 - 3.86 * 1.618 - margin));
  EXPECT_EQ(p.prz.start_ms, bars[33].time_ms);
  EXPECT_EQ(p.prz.end_ms, bars.back().time_ms);
}

TEST(Harmonic, SettingsGateThePatterns) {
  const auto bars = gartley_bars();
  // The series ends at bar 40 and D is bar 33, so its age is 7 and the limit is inclusive. The
  // pattern scores 100 and so passes a minimum clamped to 100. With 8 bars required on each side,
  // X has just five before it and D seven after it.
  struct Case {
    const char* name;
    HarmonicSettings settings;
    std::size_t patterns;
  };
  const Case cases[] = {
      {"min score 150 acts as 100", {.min_score = 150}, 1},
      {"min score -5 acts as 0", {.min_score = -5}, 1},
      {"min score NaN acts as 62", {.min_score = std::nan("")}, 1},
      {"D seven bars old, limit 7", {.max_age_bars = 7}, 1},
      {"D seven bars old, limit 6", {.max_age_bars = 6}, 0},
      {"age 0.5 falls back to the default", {.max_age_bars = 0.5}, 1},
      {"wide swings find no zigzag", {.swing_left = 8, .swing_right = 8}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(harmonic::analyze(bars, "1m", c.settings).patterns.size(), c.patterns) << c.name;
  auto short_bars = bars;
  short_bars.resize(11);
  const auto none = harmonic::analyze(short_bars, "1m", {});
  EXPECT_TRUE(none.patterns.empty() && none.forming.empty() && none.pivots.empty());
}

TEST(Harmonic, FormingPatternEndsOnTheLastBar) {
  auto bars = gartley_bars();
  bars.resize(34);  // the last bar is D; X, A, B, C are the zigzag
  const auto out = harmonic::analyze(bars, "1m", {});
  // D has no later bars to confirm it as a swing, so it is absent here, and the forming pattern
  // takes its fifth point from the last bar's low.
  ASSERT_EQ(out.pivots.size(), 4U);
  EXPECT_TRUE(out.patterns.empty());
  ASSERT_EQ(out.forming.size(), 1U);
  EXPECT_EQ(out.forming[0].name, "Gartley");
  EXPECT_TRUE(out.forming[0].forming);
  EXPECT_EQ(out.forming[0].points[4].index, 33);
  EXPECT_EQ(out.forming[0].points[4].price, 102.12);
  EXPECT_TRUE(harmonic::analyze(bars, "1m", {.include_forming = false}).forming.empty());
  bars.resize(27);  // three zigzag points: nothing
  // C, at bar 26, is now the last bar and unconfirmed itself.
  const auto few = harmonic::analyze(bars, "1m", {});
  EXPECT_TRUE(few.patterns.empty() && few.forming.empty());
}

TEST(Harmonic, ZigzagAlternates) {
  const auto bars = testing::random_walk(3000, 5);
  const auto out = harmonic::analyze(bars, "1m", {});
  // Keeps the loop below from passing on an empty list.
  ASSERT_GT(out.pivots.size(), 10U);
  for (std::size_t i = 1; i < out.pivots.size(); ++i) {
    const auto& prev = out.pivots[i - 1];
    const auto& cur = out.pivots[i];
    EXPECT_NE(cur.kind, prev.kind);
    EXPECT_LE(prev.index, cur.index);  // a bar may be both a high and a low
  }
}

TEST(Harmonic, DuplicatesCompeteAcrossNamesAndTheBestSurvive) {
  const auto bars = testing::random_walk(6000, 3);
  const auto all = harmonic::analyze(bars, "1m", {.max_age_bars = 100000, .max_patterns = 1000, .min_score = 0});
  ASSERT_GT(all.patterns.size(), 3U);
  for (std::size_t i = 0; i < all.patterns.size(); ++i) {
    for (std::size_t j = i + 1; j < all.patterns.size(); ++j) {
      const auto& a = all.patterns[i];
      const auto& b = all.patterns[j];
      // Names are not compared: two differently named patterns with the same direction and D at
      // most one bar apart still count as duplicates.
      if (a.direction != b.direction || std::llabs(a.points[4].index - b.points[4].index) > 1) continue;
      EXPECT_LT(overlap_ratio(a.prz.top, a.prz.bottom, b.prz.top, b.prz.bottom), 0.75) << a.id << " " << b.id;
    }
  }
  const auto two = harmonic::analyze(bars, "1m", {.max_age_bars = 100000, .max_patterns = 2, .min_score = 0});
  ASSERT_EQ(two.patterns.size(), 2U);
  std::int64_t best = 0;
  for (const auto& p : all.patterns) best = std::max(best, p.score);
  // The kept patterns come back in time order, not by score, so the best one may be in either
  // place.
  EXPECT_EQ(std::max(two.patterns[0].score, two.patterns[1].score), best);
  EXPECT_LE(two.patterns[0].points[4].time_ms, two.patterns[1].points[4].time_ms);
}

}  // namespace
}  // namespace vd::structure
