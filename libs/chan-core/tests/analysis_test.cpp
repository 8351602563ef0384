/*
 * Runs analyze() on small hand-made bars and on long random walks, and compares the results of the
 * two generations with each other, with sub-builders run again on the same data, and with
 * check_invariants(). The short inputs pin exact values and error texts. The walks have fixed
 * seeds, so expected counts such as one divergence and three third buys belong to that seed and
 * length and may move when either changes. A refusal comes back as a ChanError in place of the
 * analysis, so ASSERT_TRUE on the result ends a test before fields that do not exist are read.
 */
#include "chan_core/analysis.hpp"
#include "chan_core/testing/walk.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vd::chan_core {
namespace {

// The default seed makes walk(n) repeatable. Size checks such as "more than 10 strokes" lean on
// this particular walk, so a new default seed can break tests that have nothing wrong in the
// analysis.
std::vector<ChanRawBar> walk(std::size_t n, std::uint64_t seed = 88172645463325252ull) {
  return testing::random_walk(n, seed);
}

TEST(Analysis, EmptyInputGivesEmptyLists) {
  for (const auto g : {ChanGeneration::V1, ChanGeneration::V2}) {
    // No bars is a valid input: the result succeeds with empty lists and still carries its version
    // fields. The braces stand for an empty bar list.
    const auto a = analyze({}, 5, g);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->schema_version, 1u);
    EXPECT_EQ(a->algorithm_version, g == ChanGeneration::V1 ? "chan-v1.0.0" : "chan-v2.0.0-dev");
    EXPECT_EQ(a->rule_profile, g == ChanGeneration::V1 ? "chan-v1-strict" : "chan-v2-strict");
    EXPECT_EQ(a->raw_bar_count, 0u);
    EXPECT_TRUE(a->combined_bars.empty() && a->fractals.empty() && a->bis.empty() && a->momentum.empty());
    EXPECT_FALSE(a->current_segment_hypothesis);
  }
}

TEST(Analysis, SpanBelowThreeIsRefusedBeforeTheBars) {
  // The NaN makes the bar list invalid by itself. With span 2 both the empty and the invalid list
  // must give the span error, which shows that the span is checked before a bar is looked at.
  const std::vector<ChanRawBar> bad = {{1, std::nan(""), 1, 1, 1}};
  for (const auto& bars : {std::vector<ChanRawBar>{}, bad}) {
    const auto a = analyze(bars, 2, ChanGeneration::V2);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind, ChanError::Kind::StrokeSpanTooSmall);
    EXPECT_EQ(a.error().text, "minimum BI combined-bar span must be at least 3");
  }
  // 3 is the smallest span accepted. With it the same NaN bar gets past the span check and is
  // reported under its zero-based index, 0.
  EXPECT_TRUE(analyze({}, 3, ChanGeneration::V1));
  EXPECT_EQ(analyze(bad, 3, ChanGeneration::V1).error().text, "raw bar 0 contains a non-finite field");
}

TEST(Analysis, TwoCombinedBarsHaveMomentumButNoStructure) {
  // The second bar (12 to 18) lies inside the first (10 to 20), so the two merge, while the third
  // (20 to 30) stands apart: three raw bars, two combined. A fractal needs three neighbouring
  // combined bars, so there is none and hence no stroke. Momentum is computed per raw bar and
  // keeps three rows.
  const std::vector<ChanRawBar> bars = {{1, 10, 20, 10, 20}, {2, 12, 18, 12, 18}, {3, 20, 30, 20, 30}};
  const auto a = analyze(bars, 5, ChanGeneration::V1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->combined_bars.size(), 2u);
  EXPECT_TRUE(a->fractals.empty());
  EXPECT_TRUE(a->bis.empty());
  EXPECT_EQ(a->momentum.size(), 3u);
}

TEST(Analysis, MomentumFollowsTheMacdRecursion) {
  // The averages start at the first close, so row 0 is zero. For closes 10 and 11, the 12 and 26
  // period averages move by 2/13 and 2/27, and the line is 2/13 - 2/27 = 28/351. The 9 period
  // signal takes a fifth of that, 28/1755. The histogram is line minus signal, 140/1755 - 28/1755
  // = 112/1755, without the factor of two that some charts apply.
  const std::vector<ChanRawBar> bars = {{1, 10, 10, 10, 10}, {2, 11, 11, 11, 11}};
  const auto m = compute_momentum(bars);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].macd_line, 0);
  EXPECT_EQ(m[0].signal_line, 0);
  EXPECT_EQ(m[0].histogram, 0);
  EXPECT_EQ(m[1].raw_index, 1u);
  EXPECT_EQ(m[1].time_ms, 2);
  EXPECT_NEAR(m[1].macd_line, 28.0 / 351.0, 1e-12);
  EXPECT_NEAR(m[1].signal_line, 28.0 / 1755.0, 1e-12);
  EXPECT_NEAR(m[1].histogram, 112.0 / 1755.0, 1e-12);
  EXPECT_EQ(compute_momentum(walk(7)).size(), 7u);
}

TEST(Analysis, GenerationsShareBarsAndFractalsAndDifferInStrokes) {
  const auto bars = walk(5000);
  const auto v1 = analyze(bars, 5, ChanGeneration::V1);
  const auto v2 = analyze(bars, 5, ChanGeneration::V2);
  ASSERT_TRUE(v1 && v2);
  // Without a minimum number of strokes the comparisons below could pass on nearly empty results,
  // and bis[0] needs at least one element.
  ASSERT_GT(v1->bis.size(), 10u);
  ASSERT_GT(v2->bis.size(), 10u);
  ASSERT_EQ(v1->combined_bars.size(), v2->combined_bars.size());
  for (std::size_t i = 0; i < v1->combined_bars.size(); ++i) EXPECT_EQ(v1->combined_bars[i].id, v2->combined_bars[i].id);
  ASSERT_EQ(v1->fractals.size(), v2->fractals.size());
  for (std::size_t i = 0; i < v1->fractals.size(); ++i) {
    EXPECT_EQ(v1->fractals[i].id, v2->fractals[i].id);
    EXPECT_EQ(v1->fractals[i].state, v2->fractals[i].state);
  }
  // rfind with start position 0 returns 0 only when the string begins with the prefix. Fractal ids
  // are equal across generations, stroke ids are not.
  EXPECT_EQ(v1->bis[0].id.rfind("chan-bi-v1-", 0), 0u);
  EXPECT_EQ(v2->bis[0].id.rfind("chan-bi-v2-", 0), 0u);

  // The same input gives the same result, ids included.
  const auto again = analyze(bars, 5, ChanGeneration::V2);
  ASSERT_EQ(again->bis.size(), v2->bis.size());
  for (std::size_t i = 0; i < v2->bis.size(); ++i) EXPECT_EQ(again->bis[i].id, v2->bis[i].id);
}

TEST(Analysis, V2StrokesEndAtTheExtremeOfWhatTheyCover) {
  const auto bars = walk(20'000, 12345);
  const auto a = analyze(bars, 5, ChanGeneration::V2);
  ASSERT_TRUE(a);
  for (const Stroke& s : a->bis) {
    EXPECT_GE(s.combined_span, 5u);
    // The range includes both end bars. An up stroke may not contain a high above its end price,
    // nor a down stroke a low below it; equal prices are allowed. Only the end side is checked
    // here, not the start price.
    for (std::size_t c = s.start_combined_index; c <= s.end_combined_index; ++c) {
      const CombinedBar& b = a->combined_bars[c];
      if (s.direction == ChanDirection::Up) {
        ASSERT_LE(b.high, s.end_price) << s.id;
      } else {
        ASSERT_GE(b.low, s.end_price) << s.id;
      }
    }
  }
  // Every stroke but the last two is confirmed; states never go backwards along the list.
  for (std::size_t i = 0; i + 2 < a->bis.size(); ++i) EXPECT_EQ(a->bis[i].state, ChanStructureState::Confirmed);
}

TEST(Analysis, KeepsItsGuaranteesOnManyWalks) {
  // analyze() checks its own result; any breach would come back as an error.
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    // Lengths run from 1537 bars (seed 1) to 2388 (seed 24). The seed product overflows 64 bits,
    // which for an unsigned type wraps by definition, so the walks are the same on each run. With
    // five spans and two generations this makes 240 analyses.
    const auto bars = walk(1500 + seed * 37, seed * 0x9E3779B97F4A7C15ull);
    for (std::uint64_t span = 3; span <= 7; ++span) {
      for (const auto g : {ChanGeneration::V1, ChanGeneration::V2}) {
        const auto a = analyze(bars, span, g);
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a successful result.
        ASSERT_TRUE(a) << "seed " << seed << " span " << span << ": " << a.error().text;
      }
    }
  }
}

TEST(Analysis, FirstGenerationChainsSegmentsOverTheStrokes) {
  const auto bars = walk(6000);
  const auto a = analyze(bars, 5, ChanGeneration::V1);
  ASSERT_TRUE(a);
  ASSERT_GE(a->segments.size(), 3u);
  EXPECT_EQ(a->segments[0].start_bi_index, 0u);
  for (std::size_t i = 1; i < a->segments.size(); ++i) {
    const ChanSegment& p = a->segments[i - 1];
    const ChanSegment& s = a->segments[i];
    // Segments use up the strokes without gap or overlap: one ending at stroke 6 is followed by
    // one starting at stroke 7. Directions alternate as well.
    EXPECT_EQ(s.start_bi_index, p.end_bi_index + 1);
    EXPECT_NE(s.direction, p.direction);
    // Every segment but the last is confirmed once its successor has completed.
    if (s.state != ChanStructureState::Developing) {
      EXPECT_EQ(p.state, ChanStructureState::Confirmed) << i;
    }
  }
}

TEST(Analysis, SecondGenerationSegmentsComeFromTheHypotheses) {
  const auto bars = walk(6000);
  const auto a = analyze(bars, 5, ChanGeneration::V2);
  ASSERT_TRUE(a);
  ASSERT_GE(a->segments.size(), 3u);
  // Replaying the hypotheses over the finished strokes must give the same segments in the same
  // order, so the frame's segment list cannot drift away from the replay.
  const auto replay = segment::replay_segment_hypotheses(a->bis);
  ASSERT_EQ(a->segments.size(), replay.segments.size());
  for (std::size_t i = 0; i < a->segments.size(); ++i) {
    const ChanSegment& s = a->segments[i];
    EXPECT_EQ(s.id, replay.segments[i].id);
    // Formal segments are promoted complete; each is confirmed by the next.
    EXPECT_EQ(s.state, i + 1 < a->segments.size() ? ChanStructureState::Confirmed
                                                   : ChanStructureState::StructurallyComplete)
        << i;
    if (i > 0) {
      EXPECT_EQ(s.start_bi_index, a->segments[i - 1].end_bi_index + 1) << i;
    }
  }
  ASSERT_TRUE(a->current_segment_hypothesis);
  EXPECT_FALSE(a->segment_hypothesis_history.empty());
  // The history is capped, so its size says nothing about how many hypotheses a long input went
  // through.
  EXPECT_LE(a->segment_hypothesis_history.size(), segment::kHypothesisHistoryLimit);
  EXPECT_FALSE(a->zhongshus.empty());
  EXPECT_FALSE(a->trends.empty());
  // The first generation has no hypotheses.
  const auto v1 = analyze(bars, 5, ChanGeneration::V1);
  EXPECT_FALSE(v1->current_segment_hypothesis);
  EXPECT_TRUE(v1->segment_hypothesis_history.empty());
}

TEST(Analysis, CentresAreBuiltFromTheFramesSegments) {
  const auto bars = walk(20000);
  const auto a = analyze(bars, 5, ChanGeneration::V1);
  ASSERT_TRUE(a);
  ASSERT_FALSE(a->zhongshus.empty());
  // The centres are rebuilt from the segments in the result itself, not from the bars. Both the
  // ids and their order must agree.
  const auto again = zhongshu::build_zhongshus(a->segments, false);
  ASSERT_EQ(a->zhongshus.size(), again.size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    const Zhongshu& z = a->zhongshus[i];
    EXPECT_EQ(z.id, again[i].id);
    EXPECT_EQ(z.id.rfind("chan-zs-v1-segment-", 0), 0u) << z.id;
    // Source indices point into this result's segment list, so the list and the indices have to be
    // kept together.
    EXPECT_EQ(z.core_segment_ids.front(), a->segments[z.source_segment_indices.front()].id);
  }
}

TEST(Analysis, BrokenResultsAreReportedAsErrors) {
  const auto bars = walk(3000);
  auto a = analyze(bars, 5, ChanGeneration::V1).value();
  // An empty return means that no rule is broken. The untouched result must pass first; otherwise
  // the cases below could report an error their own change did not cause.
  ASSERT_FALSE(check_invariants(a, 5));

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*breakit)(ChanAnalysis&);
  };
  const Case cases[] = {
      {"a raw bar left out", [](ChanAnalysis& x) { x.raw_bar_count += 1; }},
      {"strokes out of chain", [](ChanAnalysis& x) { std::swap(x.bis[0], x.bis[1]); }},
      {"stroke naming no fractal", [](ChanAnalysis& x) { x.bis[0].end_fractal_id = "chan-fx-v1-top-x"; }},
      {"momentum short", [](ChanAnalysis& x) { x.momentum.pop_back(); }},
      {"two tops in a row", [](ChanAnalysis& x) {
         for (auto& f : x.fractals) f.kind = FractalKind::Top;
       }},
      {"v1 with a hypothesis", [](ChanAnalysis& x) { x.current_segment_hypothesis.emplace(); }},
      {"centre covering nothing", [](ChanAnalysis& x) { x.zhongshus.emplace_back(); }},
      {"open trend before the last", [](ChanAnalysis& x) { x.trends.resize(2); }},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so one change cannot hide or cause the error of the next.
    ChanAnalysis broken = a;
    c.breakit(broken);
    const auto e = check_invariants(broken, 5);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->kind, ChanError::Kind::BrokenInvariant) << c.name;
    EXPECT_EQ(e->text.rfind("internal analysis invariant broken: ", 0), 0u) << c.name;
  }
}

}  // namespace
}  // namespace vd::chan_core

namespace vd::chan_core {
namespace {

// In the second generation a segment starts where the one before it ended, so
// the centre's exit must be the move that left the band for a divergence or a
// third point to be possible at all. On this walk the first generation finds
// neither; the second finds both, read off that exit.
TEST(Analysis, SecondGenerationDivergencesAndThirdPointsLeaveTheBand) {
  const auto bars = walk(12'000, 7'963'319'628ull);
  const auto a = analyze(bars, 5, ChanGeneration::V2);
  ASSERT_TRUE(a) << a.error().text;
  // A lookup that fails records the failure and still returns a reference, because the fatal
  // ASSERT macros cannot be used in a lambda that returns a value. The fallback front() needs a
  // list that is not empty.
  auto segment = [&](const std::string& id) -> const ChanSegment& {
    for (const ChanSegment& s : a->segments) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no segment " << id;
    return a->segments.front();
  };
  auto centre = [&](const std::string& id) -> const Zhongshu& {
    for (const Zhongshu& z : a->zhongshus) {
      if (z.id == id) return z;
    }
    ADD_FAILURE() << "no centre " << id;
    return a->zhongshus.front();
  };

  ASSERT_EQ(a->divergences.size(), 1u);
  const Divergence& d = a->divergences[0];
  const Zhongshu& dz = centre(d.zhongshu_id);
  // The divergence compares the move into the centre with the move out of it, and the two must run
  // in the same direction to be comparable.
  EXPECT_EQ(d.later_leg.segment_id, dz.exit_segment_id);
  EXPECT_EQ(d.earlier_leg.segment_id, dz.entry_segment_id);
  const ChanSegment& entry = segment(d.earlier_leg.segment_id);
  const ChanSegment& exit = segment(d.later_leg.segment_id);
  ASSERT_EQ(entry.direction, exit.direction);
  // zg is the top of the band and zd the bottom. The exit may end exactly on the edge, but its
  // extreme must go strictly beyond the entry's.
  if (exit.direction == ChanDirection::Up) {
    EXPECT_EQ(d.kind, DivergenceKind::Bearish);
    EXPECT_GE(exit.end_price, dz.zg);
    EXPECT_GT(exit.high, entry.high);
  } else {
    EXPECT_EQ(d.kind, DivergenceKind::Bullish);
    EXPECT_LE(exit.end_price, dz.zd);
    EXPECT_LT(exit.low, entry.low);
  }

  std::size_t third_buys = 0;
  for (const BuySellPoint& p : a->buy_sell_points) {
    if (p.kind != BuySellPointKind::ThirdBuy) continue;
    ++third_buys;
    const Zhongshu& z = centre(p.zhongshu_id.value_or(""));
    EXPECT_EQ(p.departure_segment_id, z.exit_segment_id);
    // Up out of the band, and the pullback stays above it.
    EXPECT_GT(segment(p.departure_segment_id).end_price, z.zg);
    EXPECT_GT(segment(p.pullback_segment_id.value_or("")).low, z.zg);
    // The point stands as long as price stays above the band, so its invalidation price is the
    // band's top and not the pullback's low.
    EXPECT_EQ(p.invalidation_price, z.zg);
  }
  EXPECT_EQ(third_buys, 3u);

  // The first generation's rules are untouched: nothing on this walk.
  const auto v1 = analyze(bars, 5, ChanGeneration::V1);
  ASSERT_TRUE(v1);
  EXPECT_TRUE(v1->divergences.empty());
  EXPECT_TRUE(v1->buy_sell_points.empty());
}

}  // namespace
}  // namespace vd::chan_core
