#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "bar_fixtures.hpp"
#include "wave_core/features.hpp"
#include "wave_core/pivot.hpp"

namespace vd::wave_core {
namespace {

using testing::hl_bars;
using E = WaveAnalysisError;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::int64_t time_of(std::uint64_t bar) { return 1000 + 60 * static_cast<std::int64_t>(bar); }

SwingCandidate cand(std::uint64_t bar, PivotKind kind, double price, PivotScale scale = PivotScale::Standard) {
  return SwingCandidate{bar, time_of(bar), price, time_of(bar + 2), scale, kind};
}
constexpr PivotKind H = PivotKind::High;
constexpr PivotKind L = PivotKind::Low;

// Settings that let every correctly directed move through, so a test can
// switch on the one filter it is about.
PivotSettings open_settings() { return PivotSettings{2, 2, 1, 0.0, 0.0, 0}; }

std::vector<Pivot> confirm(const std::vector<SwingCandidate>& c, const PivotSettings& s, std::uint64_t bars = 20,
                           double atr = 1.0, std::uint64_t max_pivots = 100) {
  const std::vector<double> series(bars, atr);
  auto r = pivot::confirm_pivots(c, bars, series, s, 0.01, max_pivots);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : std::vector<Pivot>{};
}

std::vector<std::pair<std::uint64_t, double>> bars_and_prices(const std::vector<Pivot>& p) {
  std::vector<std::pair<std::uint64_t, double>> out;
  for (const auto& x : p) out.emplace_back(x.bar_index, x.price);
  return out;
}

TEST(SwingCandidates, NeedEnoughBarsOnBothSides) {
  const auto bars = hl_bars({{1, 0}, {3, 2}, {2, 1}, {1, 0}});
  auto c = pivot::swing_candidates(bars, PivotScale::Fast, 2, 2, 2);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->empty());  // L + R = n
  EXPECT_EQ(pivot::swing_candidates(bars, PivotScale::Fast, 0, 1, 0).error(),
            WaveAnalysisError(E::InvalidSetting{"pivot left_bars and right_bars must be positive"}));
  // Settings far beyond the window neither overflow nor find anything.
  c = pivot::swing_candidates(bars, PivotScale::Fast, std::numeric_limits<std::uint64_t>::max(), 1, 0);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->empty());
}

TEST(SwingCandidates, EqualHighsQualifyOnlyAtTheLastBarOfTheRun) {
  const auto bars = hl_bars({{1, 0.5}, {2, 1.5}, {5, 4}, {5, 4}, {2, 1.5}, {1, 0.5}});
  auto c = pivot::swing_candidates(bars, PivotScale::Fast, 2, 2, 2);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ((*c)[0], (SwingCandidate{3, bars[3].time_ms, 5.0, bars[5].time_ms, PivotScale::Fast, H}));
}

TEST(SwingCandidates, FindsHighsAndLowsAndSkipsOutsideBars) {
  // Bar 2 is an outside bar: highest high and lowest low of its neighbourhood.
  auto c = pivot::swing_candidates(hl_bars({{3, 2}, {4, 3}, {9, 0}, {4, 3}, {3, 2}}), PivotScale::Fast, 2, 2, 0);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->empty());

  const auto bars = hl_bars({{5, 4}, {6, 5}, {9, 8}, {6, 5}, {3, 2}, {4, 3}, {7, 6}, {8, 7}});
  c = pivot::swing_candidates(bars, PivotScale::Slow, 1, 1, 0);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 2u);
  EXPECT_EQ((*c)[0].kind, H);
  EXPECT_EQ((*c)[0].bar_index, 2u);
  EXPECT_EQ((*c)[0].price, 9);
  EXPECT_EQ((*c)[0].confirmed_at_ms, bars[3].time_ms);
  EXPECT_EQ((*c)[1].kind, L);
  EXPECT_EQ((*c)[1].bar_index, 4u);
  EXPECT_EQ((*c)[1].price, 2);
  EXPECT_EQ((*c)[1].scale, PivotScale::Slow);

  // A later start index skips what lies before it.
  c = pivot::swing_candidates(bars, PivotScale::Slow, 1, 1, 3);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->size(), 1u);
  EXPECT_EQ((*c)[0].bar_index, 4u);
}

TEST(SwingCandidates, CandidateOrderIsBarThenHighFirstThenTime) {
  std::vector<SwingCandidate> c = {cand(5, L, 1), cand(5, H, 9), cand(2, L, 3), cand(5, H, 8)};
  c[3].time_ms = c[1].time_ms - 1;
  std::stable_sort(c.begin(), c.end(), pivot::candidate_before);
  EXPECT_EQ(c[0].bar_index, 2u);
  EXPECT_EQ(c[1].price, 8);  // same bar and kind: earlier time first
  EXPECT_EQ(c[2].price, 9);
  EXPECT_EQ(c[3].kind, L);
}

TEST(ConfirmPivots, SameKindCandidatesReplaceOnlyWhenBeyondOrLaterAtTheSamePrice) {
  struct Case {
    const char* name;
    std::vector<SwingCandidate> candidates;
    std::vector<std::pair<std::uint64_t, double>> expected;
  };
  const Case cases[] = {
      {"one tick higher replaces", {cand(1, L, 90), cand(3, H, 100), cand(5, H, 100.01)}, {{1, 90}, {5, 100.01}}},
      {"same price later replaces", {cand(1, L, 90), cand(3, H, 100), cand(5, H, 100)}, {{1, 90}, {5, 100}}},
      {"lower high is dropped", {cand(1, L, 90), cand(3, H, 100), cand(5, H, 99.99)}, {{1, 90}, {3, 100}}},
      {"lower low replaces", {cand(1, H, 100), cand(3, L, 90), cand(5, L, 89)}, {{1, 100}, {5, 89}}},
      {"high not above the last low is dropped", {cand(1, L, 90), cand(3, H, 90), cand(4, H, 80)}, {{1, 90}}},
      {"low not below the last high is dropped", {cand(1, H, 90), cand(3, L, 95)}, {{1, 90}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bars_and_prices(confirm(c.candidates, open_settings())), c.expected) << c.name;
  }
}

TEST(ConfirmPivots, StrengthIsTheMoveIntoThePivotInAtr) {
  // The first pivot has strength 0; replacing it measures from the replaced price.
  auto p = confirm({cand(1, H, 100), cand(2, H, 104)}, open_settings(), 20, 2.0);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].strength_atr, 2.0);
  EXPECT_EQ(p[0].id, (PivotId{PivotScale::Standard, time_of(2), H}));

  p = confirm({cand(1, H, 100)}, open_settings());
  EXPECT_EQ(p[0].strength_atr, 0.0);

  // A later replacement measures from the pivot before the replaced one.
  p = confirm({cand(1, L, 90), cand(3, H, 100), cand(5, H, 106)}, open_settings(), 20, 4.0);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[1].strength_atr, 4.0);  // |106 - 90| / 4
  EXPECT_EQ(p[1].state, PivotState::Confirmed);
  EXPECT_EQ(p[1].confirmed_at_ms, time_of(7));
}

TEST(ConfirmPivots, ReversalFiltersAcceptExactThresholds) {
  struct Case {
    const char* name;
    PivotSettings settings;
    std::vector<SwingCandidate> candidates;
    std::size_t kept;
  };
  // ATR is 2.0 everywhere.
  const Case cases[] = {
      {"spacing equal to min_bars_between", {2, 2, 3, 0, 0, 0}, {cand(1, L, 90), cand(4, H, 91)}, 2},
      {"spacing one short", {2, 2, 3, 0, 0, 0}, {cand(1, L, 90), cand(3, H, 91)}, 1},
      {"move equal to the ATR term", {2, 2, 1, 1.5, 0, 0}, {cand(1, L, 90), cand(4, H, 93)}, 2},
      {"move below the ATR term", {2, 2, 1, 1.5, 0, 0}, {cand(1, L, 90), cand(4, H, 92.99)}, 1},
      {"move equal to the percent term", {2, 2, 1, 0, 0.1, 0}, {cand(1, H, 80), cand(4, L, 72)}, 2},
      {"move below the percent term", {2, 2, 1, 0, 0.1, 0}, {cand(1, H, 80), cand(4, L, 72.5)}, 1},
      {"move equal to the tick term", {2, 2, 1, 0, 0, 400}, {cand(1, L, 90), cand(4, H, 94)}, 2},
      {"move below the tick term", {2, 2, 1, 0, 0, 401}, {cand(1, L, 90), cand(4, H, 94)}, 1},
      {"no thresholds: any move in the right direction", {2, 2, 1, 0, 0, 0}, {cand(1, L, 90), cand(2, H, 90.001)}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(confirm(c.candidates, c.settings, 20, 2.0).size(), c.kept) << c.name;
}

TEST(ConfirmPivots, KeepsTheNewestPivotsUpToTheLimit) {
  const std::vector<SwingCandidate> c = {cand(1, L, 90), cand(3, H, 100), cand(5, L, 92), cand(7, H, 104)};
  EXPECT_EQ(bars_and_prices(confirm(c, open_settings(), 20, 1.0, 1)), (decltype(bars_and_prices({})){{7, 104}}));
  EXPECT_EQ(confirm(c, open_settings(), 20, 1.0, 3).front().bar_index, 3u);
}

// However few pivots are kept, the kept ones are the newest of the whole
// list, strengths and all: a pivot that replaces the last one measures its
// move from the one before, which must still be there however many older
// ones were let go.
TEST(ConfirmPivots, TheKeptPivotsAreTheNewestOfTheWholeList) {
  std::vector<SwingCandidate> c;
  std::uint64_t bar = 1;
  for (int i = 0; i < 40; ++i) {
    const bool low = i % 2 == 0;
    const double price = low ? 90.0 - i : 100.0 + 2 * i;
    c.push_back(cand(bar, low ? L : H, price));
    bar += 2;
    // Every third pivot is replaced by one beyond it.
    if (i % 3 == 2) {
      c.push_back(cand(bar, low ? L : H, low ? price - 3 : price + 3));
      bar += 2;
    }
  }
  const std::uint64_t bars = bar + 4;
  const std::vector<double> atr = [&] {
    std::vector<double> v;
    for (std::uint64_t b = 0; b < bars; ++b) v.push_back(1.0 + static_cast<double>(b % 7) / 4);
    return v;
  }();
  const auto whole = pivot::confirm_pivots(c, bars, atr, open_settings(), 0.01, 1'000);
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 40u);
  for (const std::uint64_t limit : {1u, 2u, 3u, 5u, 13u, 40u, 41u}) {
    const auto kept = pivot::confirm_pivots(c, bars, atr, open_settings(), 0.01, limit);
    ASSERT_TRUE(kept);
    const std::size_t n = std::min<std::size_t>(limit, whole->size());
    EXPECT_EQ(*kept, std::vector<Pivot>(whole->end() - static_cast<std::ptrdiff_t>(n), whole->end())) << limit;
  }
}

TEST(ConfirmPivots, RejectsBadInputInOrder) {
  const std::vector<double> atr(10, 1.0);
  const auto s = open_settings();
  const std::vector<SwingCandidate> inside = {cand(1, L, 90)};
  const std::vector<SwingCandidate> outside = {cand(10, L, 90)};
  struct Case {
    const char* name;
    WaveResult<std::vector<Pivot>> result;
    WaveAnalysisError error;
  };
  const Case cases[] = {
      {"ATR of another length", pivot::confirm_pivots(inside, 11, atr, s, 0.01, 5), E::FeatureLengthMismatch{11, 10}},
      {"zero tick", pivot::confirm_pivots(inside, 10, atr, s, 0.0, 5), E::InvalidSetting{"tick_size must be positive"}},
      {"negative tick", pivot::confirm_pivots(inside, 10, atr, s, -0.01, 5), E::InvalidSetting{"tick_size must be positive"}},
      {"infinite tick", pivot::confirm_pivots(inside, 10, atr, s, kInf, 5), E::InvalidSetting{"tick_size must be positive"}},
      {"NaN tick", pivot::confirm_pivots(inside, 10, atr, s, kNaN, 5), E::InvalidSetting{"tick_size must be positive"}},
      {"no pivots allowed", pivot::confirm_pivots(inside, 10, atr, s, 0.01, 0),
       E::InvalidSetting{"max_pivots_per_scale must be positive"}},
      {"candidate past the window", pivot::confirm_pivots(outside, 10, atr, s, 0.01, 5),
       E::InvalidSetting{"seed bar_index must lie inside the bar window"}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error(), c.error) << c.name;
  }
  EXPECT_TRUE(pivot::confirm_pivots(inside, 10, atr, s, std::numeric_limits<double>::denorm_min(), 5));
}

TEST(DetectPivots, ValidatesSettingsInOrder) {
  const auto bars = hl_bars({{2, 1}, {3, 2}, {2, 1}});
  const std::vector<double> atr(3, 1.0);
  struct Case {
    PivotSettings settings;
    std::string_view text;
  };
  const Case cases[] = {
      {{0, 2, 0, kNaN, kNaN, 0}, "pivot left_bars and right_bars must be positive"},
      {{2, 0, 1, 0, 0, 0}, "pivot left_bars and right_bars must be positive"},
      {{2, 2, 0, kNaN, 0, 0}, "pivot min_bars_between must be positive"},
      {{2, 2, 1, kNaN, kNaN, 0}, "pivot atr_multiplier must be finite and non-negative"},
      {{2, 2, 1, kInf, 0, 0}, "pivot atr_multiplier must be finite and non-negative"},
      {{2, 2, 1, -0.1, 0, 0}, "pivot atr_multiplier must be finite and non-negative"},
      {{2, 2, 1, -0.0, -0.1, 0}, "pivot min_reversal_percent must be finite and non-negative"},
      {{2, 2, 1, 0, kInf, 0}, "pivot min_reversal_percent must be finite and non-negative"},
  };
  for (const auto& c : cases) {
    auto r = pivot::detect_pivots({}, bars, atr, c.settings, 0.01, 5);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), WaveAnalysisError(E::InvalidSetting{c.text}));
  }
  auto r = pivot::detect_pivots({}, bars, atr, PivotSettings{2, 2, 1, -0.0, -0.0, 0}, 0.01, 5);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, ScalePivots{});
  r = pivot::detect_pivots({}, bars, std::vector<double>(2, 1.0), open_settings(), 0.01, 5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), WaveAnalysisError(E::FeatureLengthMismatch{3, 2}));
}

TEST(DevelopingPivot, IsTheLatestExtremeAfterTheLastPivotEvenOnTheWrongSide) {
  // Last confirmed Low at 100 on bar 1; later highs reach only 99, twice.
  const auto bars = hl_bars({{105, 101}, {102, 100}, {99, 98.5}, {97, 96}, {99, 95}, {98, 96}});
  const std::vector<double> atr(bars.size(), 0.5);
  Pivot low;
  low.id = PivotId{PivotScale::Fast, bars[1].time_ms, L};
  low.bar_index = 1;
  low.scale = PivotScale::Fast;
  low.time_ms = bars[1].time_ms;
  low.price = 100;
  low.kind = L;
  auto d = pivot::developing_pivot(std::vector<Pivot>{low}, bars, atr);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->has_value());
  const Pivot& p = **d;
  EXPECT_EQ(p.kind, H);
  EXPECT_EQ(p.bar_index, 4u);  // the later of the two 99 highs
  EXPECT_EQ(p.price, 99);
  EXPECT_EQ(p.id, (PivotId{PivotScale::Fast, bars[4].time_ms, H}));
  EXPECT_EQ(p.state, PivotState::Developing);
  EXPECT_EQ(p.strength_atr, 2.0);
  EXPECT_FALSE(p.confirmed_at_ms.has_value());

  // A High as the last pivot looks for the lowest low.
  Pivot high = low;
  high.kind = H;
  high.price = 102;
  d = pivot::developing_pivot(std::vector<Pivot>{high}, bars, atr);
  ASSERT_TRUE(d && d->has_value());
  EXPECT_EQ((*d)->kind, L);
  EXPECT_EQ((*d)->bar_index, 4u);
  EXPECT_EQ((*d)->price, 95);

  // No confirmed pivot, or one on the last bar: no developing pivot.
  d = pivot::developing_pivot({}, bars, atr);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->has_value());
  low.bar_index = bars.size() - 1;
  d = pivot::developing_pivot(std::vector<Pivot>{low}, bars, atr);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->has_value());
  EXPECT_EQ(pivot::developing_pivot({}, bars, std::vector<double>(1, 1.0)).error(),
            WaveAnalysisError(E::FeatureLengthMismatch{bars.size(), 1}));
}

TEST(DetectPivots, SwingingBarsGiveAlternatingPivotsAndADevelopingEnd) {
  const auto bars = testing::swinging_bars(200);
  auto atr = features::atr_series(bars, 14);
  ASSERT_TRUE(atr);
  for (auto [scale, lr] : {std::pair{PivotScale::Fast, 2u}, {PivotScale::Standard, 3u}, {PivotScale::Slow, 5u}}) {
    auto c = pivot::swing_candidates(bars, scale, lr, lr, lr);
    ASSERT_TRUE(c);
    auto p = pivot::detect_pivots(*c, bars, *atr, PivotSettings{lr, lr, lr, 0.75, 0.0, 2}, 0.01, 96);
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_GE(p->confirmed.size(), 20u);
    for (std::size_t i = 1; i < p->confirmed.size(); ++i) {
      EXPECT_NE(p->confirmed[i].kind, p->confirmed[i - 1].kind);
      EXPECT_LT(p->confirmed[i - 1].bar_index, p->confirmed[i].bar_index);
      EXPECT_GT(p->confirmed[i].strength_atr, 0.0);
    }
    ASSERT_TRUE(p->developing.has_value());
    EXPECT_NE(p->developing->kind, p->confirmed.back().kind);
    EXPECT_GT(p->developing->bar_index, p->confirmed.back().bar_index);
  }
}

TEST(StrengthMilli, ClampsAndRoundsHalfAwayFromZero) {
  const std::pair<double, std::int64_t> cases[] = {
      {0.0, 0},     {1.2345, 1235},    {1.2344, 1234},           {-3.0, 0},     {kNaN, 0},
      {kInf, 1'000'000'000}, {2e6, 1'000'000'000}, {0.0005, 1}, {0.00049, 0},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pivot::strength_milli(in), out) << in;
}

}  // namespace
}  // namespace vd::wave_core
