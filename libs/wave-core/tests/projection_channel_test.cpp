// The Elliott channel of the completion projection.
#include <gtest/gtest.h>

#include "projection_fixtures.hpp"
#include "wave_core/projection/channel.hpp"

namespace vd::wave_core {
namespace {

using namespace testing;
using projection::ProjectionStatus;
using R = projection::ProjectionReason;
using projection::channel::elliott_channel;

// Checks how elliott_channel turns a count's known pivots into a reference line and a target line,
// and how it reports a channel it cannot give. Hand-placed pivots go in with a pattern and a tick
// size; exact lines, a summary in plain prices and an evidence record come out. Expected lines are
// written in micro-ticks, a millionth of a tick, so they compare as integers without rounding. The
// cases cover parallel channels, converging boundaries whose apex may end the domain, failures
// with their reasons, and patterns that get no channel.
TEST(ElliottChannel, ImpulseParallelThroughWaveThree) {
  const auto prefix = pivots_at({{0, 100}, {5, 110}, {10, 104}, {15, 120}, {20, 112}});
  const auto c = elliott_channel(WavePattern::Impulse, prefix, 1.0);
  ASSERT_TRUE(c.channel.has_value());
  ASSERT_TRUE(c.summary.has_value());
  EXPECT_EQ(c.evidence.component_id, "IMP-CH-001");
  EXPECT_EQ(c.evidence.status, ProjectionStatus::Applied);
  EXPECT_EQ(c.channel->reference_line, (ExactLine{10, 104'000'000, 10, 8'000'000}));
  EXPECT_EQ(c.channel->target_line, (ExactLine{15, 120'000'000, 10, 8'000'000}));
  EXPECT_FALSE(c.channel->apex_bar_index.has_value());
  EXPECT_EQ(c.channel->domain_first_bar_index, 21u);
  EXPECT_EQ(c.summary->target_line.anchor_price, 120.0);
  EXPECT_FALSE(c.summary->domain_apex_bar_index.has_value());
  EXPECT_EQ(keys(c.evidence.actual),
            (std::vector<std::string>{"referenceStartIndex", "referenceEndIndex", "targetAnchorIndex",
                                      "referenceDeltaMicroticks", "referenceDeltaBars", "targetDeltaMicroticks",
                                      "targetDeltaBars"}));
  EXPECT_EQ(c.evidence.involved_pivots, (std::vector<PivotId>{prefix[2].id, prefix[4].id, prefix[3].id}));
}

TEST(ElliottChannel, ZigzagReferenceRunsFromStartToB) {
  // With three pivots the last one, B at bar 10, is the origin. The reference rises 5 ticks over
  // 10 bars from the start to B, and the target is the same slope moved to A at bar 5, price 110.
  const auto prefix = pivots_at({{0, 100}, {5, 110}, {10, 105}});
  const auto c = elliott_channel(WavePattern::Zigzag, prefix, 1.0);
  ASSERT_TRUE(c.channel.has_value());
  EXPECT_EQ(c.evidence.component_id, "ZZ-CH-001");
  // Order matters in this comparison: reference start, reference end, then the target anchor,
  // which is why the pivot at index 1 comes last.
  EXPECT_EQ(c.evidence.involved_pivots, (std::vector<PivotId>{prefix[0].id, prefix[2].id, prefix[1].id}));
  EXPECT_EQ(c.channel->reference_line, (ExactLine{0, 100'000'000, 10, 5'000'000}));
  EXPECT_EQ(c.channel->target_line, (ExactLine{5, 110'000'000, 10, 5'000'000}));
}

// Each failure leaves one reason, only the definition values and no channel.
TEST(ElliottChannel, UnavailableCases) {
  struct Case {
    const char* name;
    WavePattern pattern;
    std::vector<WavePivot> prefix;
    double tick;
    R reason;
  };
  // The geometric rows differ only in where their two lines meet. In "apex at first bar" the upper
  // line is 125 - x and the lower 93.5 + 0.5x, equal at x = 21, while the origin is bar 20. Its
  // tick of 0.5 keeps 98.5 and 103.5 on whole ticks. In "price out of range" 1e300 over a tick of
  // 1e-6 is still a finite double, but far beyond a 128-bit integer.
  const Case cases[] = {
      // Wave three's end lies exactly on the line through the ends of waves two and four.
      {"coincident", WavePattern::Impulse, pivots_at({{0, 100}, {5, 110}, {10, 104}, {15, 108}, {20, 112}}), 1.0,
       R::CoincidentChannelLines},
      // Lines through 1-3 and 2-4 with the same slope.
      {"parallel triangle", WavePattern::ContractingTriangle,
       pivots_at({{0, 100}, {5, 120}, {10, 104}, {15, 116}, {20, 100}}), 1.0, R::ParallelTriangleBoundaries},
      {"parallel wedge", WavePattern::Diagonal, pivots_at({{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 109}}),
       1.0, R::ParallelTriangleBoundaries},
      // Apex at bar 20, the origin's own bar.
      {"apex at origin", WavePattern::ContractingTriangle,
       pivots_at({{0, 100}, {5, 120}, {10, 100}, {15, 110}, {20, 105}}), 1.0, R::TriangleApexNotFuture},
      // Apex exactly at origin + 1 = bar 21: not after the domain's first bar.
      {"apex at first bar", WavePattern::ContractingTriangle,
       pivots_at({{0, 90}, {5, 120}, {10, 98.5}, {15, 110}, {20, 103.5}}), 0.5, R::TriangleApexNotFuture},
      {"zero tick", WavePattern::Zigzag, pivots_at({{0, 100}, {5, 110}, {10, 105}}), 0.0, R::NumericRangeExceeded},
      {"short prefix", WavePattern::Impulse, pivots_at({{0, 100}, {5, 110}, {10, 105}}), 1.0,
       R::NumericRangeExceeded},
      {"price out of range", WavePattern::Zigzag, pivots_at({{0, 100}, {5, 1e300}, {10, 105}}), 1e-6,
       R::NumericRangeExceeded},
  };
  for (const Case& c : cases) {
    const auto out = elliott_channel(c.pattern, c.prefix, c.tick);
    EXPECT_FALSE(out.channel.has_value()) << c.name;
    EXPECT_FALSE(out.summary.has_value()) << c.name;
    EXPECT_EQ(out.evidence.status, ProjectionStatus::Unavailable) << c.name;
    // Comparing the whole vector also rejects a second reason beside the expected one.
    EXPECT_EQ(out.evidence.reasons, (std::vector<R>{c.reason})) << c.name;
    // This key is present when a parallel channel is applied, so its absence shows that no
    // measured line values leak into a failed result.
    EXPECT_EQ(evidence(out.evidence.actual, "referenceDeltaBars"), nullptr) << c.name;
  }
}

TEST(ElliottChannel, ApexBoundsTriangleAndForwardWedgeOnly) {
  // Contracting triangle meeting at bar 55, after bar 41.
  const auto tri = elliott_channel(WavePattern::ContractingTriangle,
                                   pivots_at({{0, 100}, {10, 120}, {20, 104}, {30, 116}, {40, 108}}), 1.0);
  ASSERT_TRUE(tri.channel.has_value());
  // The upper line is 122 - 0.2x and the lower 100 + 0.2x; they are equal at x = 55.
  EXPECT_EQ(tri.channel->apex_bar_index, (ExactRational{55, 1}));
  ASSERT_TRUE(tri.summary->domain_apex_bar_index.has_value());
  EXPECT_DOUBLE_EQ(*tri.summary->domain_apex_bar_index, 55.0);
  EXPECT_DOUBLE_EQ(number_of(tri.evidence, "apexBarIndex"), 55.0);

  // Contracting wedge: apex at 145/2, ahead of the origin at bar 30.
  const auto ahead = elliott_channel(WavePattern::Diagonal,
                                     pivots_at({{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 111}}), 1.0);
  ASSERT_TRUE(ahead.channel.has_value());
  // The lines rise 5 ticks in 15 bars and 7 ticks in 15 bars. Setting 110 + (x - 10)/3 equal to
  // 104 + 7(x - 15)/15 gives 2x = 145, and the fraction keeps the half bar exact.
  EXPECT_EQ(ahead.channel->apex_bar_index, (ExactRational{145, 2}));
  // Converging boundaries take two pivots per line, so four are involved instead of the three of a
  // parallel channel.
  EXPECT_EQ(ahead.evidence.involved_pivots.size(), 4u);

  // Expanding wedge: apex -15/4 lies behind, so the domain is unbounded.
  const auto behind = elliott_channel(WavePattern::Diagonal,
                                      pivots_at({{0, 100}, {10, 104}, {15, 101}, {25, 110}, {30, 103}}), 1.0);
  ASSERT_TRUE(behind.channel.has_value());
  EXPECT_EQ(behind.evidence.status, ProjectionStatus::Applied);
  // A wedge whose lines met in the past still gets its channel, only without an apex, whereas a
  // triangle with no future apex is refused with TriangleApexNotFuture.
  EXPECT_FALSE(behind.channel->apex_bar_index.has_value());
  EXPECT_FALSE(behind.summary->domain_apex_bar_index.has_value());
  EXPECT_EQ(evidence(behind.evidence.actual, "apexBarIndex"), nullptr);
}

TEST(ElliottChannel, UnverifiedAndCombinationPatterns) {
  const auto five = pivots_at({{0, 100}, {5, 110}, {10, 104}, {15, 112}, {20, 102}});
  for (const auto& [pattern, id] : {std::pair{WavePattern::BarrierTriangle, "BTR-CH-UNVERIFIED"},
                                    std::pair{WavePattern::ExpandingTriangle, "XTR-CH-UNVERIFIED"},
                                    std::pair{WavePattern::RunningFlat, "RFL-CH-UNVERIFIED"}}) {
    const auto c = elliott_channel(pattern, five, 1.0);
    EXPECT_EQ(c.evidence.component_id, id);
    EXPECT_EQ(c.evidence.reasons, (std::vector<R>{R::UnverifiedRuleSetTarget}));
    // The sole key is a status, so a reader of the evidence must not expect line values for these
    // patterns.
    EXPECT_EQ(keys(c.evidence.actual), (std::vector<std::string>{"channelStatus"}));
  }
  const auto wxy = elliott_channel(WavePattern::Wxy, five, 1.0);
  EXPECT_EQ(wxy.evidence.status, ProjectionStatus::Unavailable);
  EXPECT_FALSE(wxy.channel.has_value());
}

}  // namespace
}  // namespace vd::wave_core
