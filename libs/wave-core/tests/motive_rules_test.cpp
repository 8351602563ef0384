/*
 * Checks the price rules for impulses and diagonals by judging small hand-built candidates whose
 * prices sit on, or just past, the tick tolerance. Tables of rows pin the verdicts, then single
 * findings are taken apart to pin their evidence: the measured values, the stated expectation and
 * the pivots involved. In a price list the first entry is the origin and entry n is the end of
 * wave n, so c.points[4] is where wave four ends. Prices exactly epsilon away from a level are
 * binary fractions such as 99.75, which a double holds without rounding.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "candidate_fixtures.hpp"
#include "wave_core/rules/hard_rules.hpp"

namespace vd::wave_core {
namespace {

using testing::evidence;
using testing::judge;
using testing::make_candidate;
using P = WavePattern;

// The default tick of 0.5 gives epsilon 0.25; tests that want epsilon 0.5 pass a tick of 1.0.
// Prices need not lie on the tick grid, so a row can use 110.3125 to land between epsilon and the
// next tick.
WaveCandidate up(P p, std::initializer_list<double> prices, double tick = 0.5) {
  return make_candidate(p, kUp, prices, tick);
}
// Mirrored rows catch a comparison that ignores the direction: from an origin of 100, a down count
// breaks rule 1 at 100.5 where an up count breaks it at 99.5.
WaveCandidate down(P p, std::initializer_list<double> prices, double tick = 0.5) {
  return make_candidate(p, kDown, prices, tick);
}

TEST(ImpulseRules, EachRuleAtItsEpsilonBoundary) {
  // Tick size 0.5: epsilon 0.25.
  testing::check_rule_cases({
      {"wave two half a tick past the origin", 1, up(P::Impulse, {100, 110, 99.5, 118, 112, 120}), false},
      {"wave two exactly epsilon past the origin", 1, up(P::Impulse, {100, 110, 99.75, 118, 112, 120}), true},
      {"down: wave two exactly epsilon past", 1, down(P::Impulse, {100, 90, 100.25, 82, 88, 80}), true},
      {"down: wave two half a tick past", 1, down(P::Impulse, {100, 90, 100.5, 82, 88, 80}), false},
      {"wave three exactly epsilon beyond wave one", 2, up(P::Impulse, {100, 110, 104, 110.25, 108, 112}), false},
      {"wave three just beyond", 2, up(P::Impulse, {100, 110, 104, 110.3125, 108, 112}), true},
      {"down: wave three exactly epsilon beyond", 2, down(P::Impulse, {100, 90, 96, 89.75, 92, 85}), false},
      {"wave four exactly epsilon into wave one", 4, up(P::Impulse, {100, 110, 104, 118, 109.75, 120}), true},
      {"wave four half a tick into wave one", 4, up(P::Impulse, {100, 110, 104, 118, 109.5, 120}), false},
      {"down: wave four half a tick into wave one", 4, down(P::Impulse, {100, 90, 96, 82, 90.5, 80}), false},
  });
}

// The rows fit a level equal to the shorter of waves one and five, less epsilon, which wave three
// may touch. For 10, 8, 9 it is 9 - 0.5 = 8.5, so 8 fails; for 10, 8, 8.5 it is 8.0, so 8 holds.
// Code 9 is the diagonal's counterpart of the impulse's code 3 and gets the same prices.
TEST(ImpulseRules, WaveThreeNotShortestOnlyWhenWaveOneIsLonger) {
  // Tick size 1.0: epsilon 0.5. Wave lengths (one, three, five).
  testing::check_rule_cases({
      {"10, 8, 9: wave three shortest", 3, up(P::Impulse, {100, 110, 104, 112, 108, 117}, 1.0), false},
      {"10, 8, 8.4: within epsilon of wave three", 3, up(P::Impulse, {100, 110, 104, 112, 108, 116.4}, 1.0), true},
      {"10, 8, 8.5: exactly at the level", 3, up(P::Impulse, {100, 110, 104, 112, 108, 116.5}, 1.0), true},
      {"8.4, 8, 20: wave one not longer by more than epsilon", 3,
       up(P::Impulse, {100, 108.4, 104, 112, 108, 128}, 1.0), true},
      {"down 10, 8, 9", 3, down(P::Impulse, {100, 90, 96, 88, 92, 83}, 1.0), false},
      {"diagonal 10, 8, 9", 9, up(P::Diagonal, {100, 110, 104, 112, 108, 117}, 1.0), false},
      {"diagonal 10, 8, 8.4", 9, up(P::Diagonal, {100, 110, 104, 112, 108, 116.4}, 1.0), true},
  });
  const RuleFinding f = judge(3, up(P::Impulse, {100, 110, 104, 112, 108, 117}, 1.0));
  EXPECT_EQ(f.actual, (std::vector<EvidenceValue>{EvidenceValue::number("waveOneLength", 10),
                                                  EvidenceValue::number("waveThreeLength", 8),
                                                  EvidenceValue::number("waveFiveLength", 9)}));
  // This rule reports the finished level for the candidate, where the two-point impulse rules
  // report epsilon itself.
  EXPECT_EQ(f.expected, (std::vector<EvidenceValue>{EvidenceValue::text("relation", "waveThreeIsNotShortest"),
                                                    EvidenceValue::number("minimumAllowed", 8.5)}));
  // Waves one, three and five have no point in common, so their three lengths involve all six
  // pivots.
  EXPECT_EQ(f.involved_pivots.size(), 6u);
}

TEST(ImpulseRules, TwoPointEvidenceNamesPricesRelationAndEpsilon) {
  const auto c = up(P::Impulse, {100, 110, 99.5, 118, 112, 120});
  const RuleFinding f = judge(1, c);
  EXPECT_EQ(f.actual, (std::vector<EvidenceValue>{EvidenceValue::number("waveTwoEnd", 99.5),
                                                  EvidenceValue::number("waveOneOrigin", 100)}));
  EXPECT_EQ(f.expected,
            (std::vector<EvidenceValue>{EvidenceValue::text("relation", "waveTwoDoesNotPassWaveOneOrigin"),
                                        EvidenceValue::number("epsilon", 0.25)}));
  EXPECT_EQ(f.involved_pivots, (std::vector<PivotId>{c.points[0].id, c.points[2].id}));
  // Wave four ends at 112, clear of wave one's end at 110, so this also pins that the relation and
  // pivots are filled in when there is no overlap.
  const RuleFinding overlap = judge(4, c);
  EXPECT_EQ(overlap.involved_pivots, (std::vector<PivotId>{c.points[1].id, c.points[4].id}));
  EXPECT_EQ(overlap.expected[0], EvidenceValue::text("relation", "waveFourDoesNotEnterWaveOneTerritory"));
}

// Rules 6 and 8 accept progress down to and including -epsilon, and rule 7 needs strictly more
// than +epsilon. Rule 11 turns the impulse's overlap rule round: wave four has to reach back to
// wave one's territory, so with wave one ending at 110 an end at 110.25 holds and 110.5 fails.
TEST(DiagonalRules, ProgressAndOverlapAtTheirBoundaries) {
  // Tick size 0.5: epsilon 0.25.
  testing::check_rule_cases({
      {"wave two exactly -epsilon", 6, up(P::Diagonal, {100, 110, 99.75, 113, 108, 115}), true},
      {"wave two beyond -epsilon", 6, up(P::Diagonal, {100, 110, 99.5, 113, 108, 115}), false},
      {"down: wave two exactly -epsilon", 6, down(P::Diagonal, {100, 90, 100.25, 87, 92, 85}), true},
      {"wave three exactly epsilon beyond", 7, up(P::Diagonal, {100, 110, 104, 110.25, 108, 115}), false},
      {"wave three just beyond", 7, up(P::Diagonal, {100, 110, 104, 110.3125, 108, 115}), true},
      {"wave four exactly -epsilon from wave two's end", 8, up(P::Diagonal, {100, 110, 104, 113, 103.75, 115}), true},
      {"wave four past wave two's end", 8, up(P::Diagonal, {100, 110, 104, 113, 103.5, 115}), false},
      {"wave four epsilon above wave one", 11, up(P::Diagonal, {100, 110, 104, 113, 110.25, 115}), true},
      {"wave four half a tick above wave one", 11, up(P::Diagonal, {100, 110, 104, 113, 110.5, 115}), false},
      {"down: wave four half a tick below wave one", 11, down(P::Diagonal, {100, 90, 96, 87, 89.5, 85}), false},
  });
  const auto c = up(P::Diagonal, {100, 110, 104, 110.25, 108, 115});
  // Measured progress and minimum are both 0.25 here. The word Exclusive in the key tells a reader
  // of the evidence why equality is not enough.
  const RuleFinding f = judge(7, c);
  EXPECT_EQ(f.actual, (std::vector<EvidenceValue>{EvidenceValue::number("waveThreeEnd", 110.25),
                                                  EvidenceValue::number("waveOneEnd", 110),
                                                  EvidenceValue::number("orientedProgress", 0.25)}));
  EXPECT_EQ(f.expected, (std::vector<EvidenceValue>{EvidenceValue::text("relation", "waveThreePassesWaveOneEnd"),
                                                    EvidenceValue::number("minimumProgressExclusive", 0.25)}));
  EXPECT_EQ(f.involved_pivots, (std::vector<PivotId>{c.points[1].id, c.points[3].id}));
  // Progress is signed along the count's direction: in this down count wave four ends at 92, below
  // wave two's 96, which gives +4 and not -4. The minimum keeps its negative sign and is
  // inclusive.
  const RuleFinding four = judge(8, down(P::Diagonal, {100, 90, 96, 87, 92, 85}));
  EXPECT_EQ(four.actual[2], EvidenceValue::number("orientedProgress", 4));
  EXPECT_EQ(four.expected[1], EvidenceValue::number("minimumProgressInclusive", -0.25));
}

TEST(DiagonalRules, WedgeBoundariesReportTheExactGeometry) {
  // Bars 10, 15, ..., 35. Action line (15, 110)-(25, 113), reaction line
  // (20, 104)-(30, 108): they meet at bar 95, the wedge contracts.
  const auto c = make_candidate(P::Diagonal, kUp, {100, 110, 104, 113, 108, 115}, 1.0);
  const RuleFinding f = judge(10, c);
  EXPECT_FALSE(f.failed());
  // At bar 20 the action line stands at 110 + 5 * 0.3 = 111.5, which is 7.5 above wave two's 104;
  // at bar 30 it stands at 114.5, 6.5 above wave four's 108. The gap shrinks by 0.1 a bar, so 7.5
  // runs out 75 bars after bar 20. With a tick of 1.0, one price unit is 1,000,000 microticks.
  EXPECT_EQ(f.actual, (std::vector<EvidenceValue>{
                          EvidenceValue::boolean("numericAvailable", true),
                          EvidenceValue::text("actionDeltaMicroticks", "3000000"),
                          EvidenceValue::text("actionDeltaBars", "10"),
                          EvidenceValue::text("reactionDeltaMicroticks", "4000000"),
                          EvidenceValue::text("reactionDeltaBars", "10"),
                          EvidenceValue::number("widthAtWaveTwoMicroticks", 7'500'000),
                          EvidenceValue::number("widthAtWaveFourMicroticks", 6'500'000),
                          EvidenceValue::text("geometrySubtype", "contracting"),
                          EvidenceValue::text("positionSubtype", "unresolved"),
                          EvidenceValue::text("apexBarIndexRational", "95/1")}));
  EXPECT_EQ(f.expected, (std::vector<EvidenceValue>{
                            EvidenceValue::boolean("numericAvailable", true),
                            EvidenceValue::text("relation", "nonCrossedNonParallelWedge"),
                            EvidenceValue::number("minimumWidthExclusiveMicroticks", 500'000),
                            EvidenceValue::text("geometrySubtype", "contractingOrExpanding")}));
  // The origin and the end of wave five lie on neither boundary line, so they are not named.
  EXPECT_EQ(f.involved_pivots,
            (std::vector<PivotId>{c.points[1].id, c.points[2].id, c.points[3].id, c.points[4].id}));

  // Equal widths (parallel lines): numbers available, no subtype.
  const RuleFinding parallel = judge(10, make_candidate(P::Diagonal, kUp, {100, 110, 104, 113, 107, 115}, 1.0));
  // With wave four at 107 both lines rise 3 in 10 bars and the width is 7.5 at bar 20 and at bar
  // 30. The lines never meet, so there is no apex to report and the rule fails although the
  // arithmetic succeeded.
  EXPECT_TRUE(parallel.failed());
  EXPECT_EQ(*evidence(parallel.actual, "numericAvailable"), EvidenceValue::boolean("numericAvailable", true));
  EXPECT_EQ(*evidence(parallel.actual, "geometrySubtype"), EvidenceValue::text("geometrySubtype", "unavailable"));
  EXPECT_EQ(*evidence(parallel.actual, "apexBarIndexRational"),
            EvidenceValue::text("apexBarIndexRational", "unavailable"));

  // Points one and three on the same bar: no action line, only the short evidence.
  auto same_bar = make_candidate(P::Diagonal, kUp, {100, 110, 104, 113, 108, 115}, 1.0);
  // The action line now spans zero bars and has no slope. Only the bar index is changed; the
  // prices are those of the wedge that held above.
  same_bar.points[3].bar_index = same_bar.points[1].bar_index;
  const RuleFinding unavailable = judge(10, same_bar);
  EXPECT_TRUE(unavailable.failed());
  // Whole-vector equality also proves that no delta, width or subtype entry is left in the
  // evidence when the geometry cannot be computed.
  EXPECT_EQ(unavailable.actual, (std::vector<EvidenceValue>{EvidenceValue::boolean("numericAvailable", false)}));
  EXPECT_EQ(unavailable.expected,
            (std::vector<EvidenceValue>{EvidenceValue::boolean("numericAvailable", true),
                                        EvidenceValue::text("relation", "nonCrossedNonParallelWedge")}));
  EXPECT_EQ(unavailable.involved_pivots.size(), 4u);
}

TEST(HardRules, UnknownCodesAndShortCandidatesNeverPass) {
  const auto c = up(P::Impulse, {100, 110, 104, 118, 112, 120});
  // An unknown code yields a failed finding with an empty message key and no measurements, so it
  // cannot be mistaken for a pass.
  const RuleFinding unknown = judge(26, c);
  EXPECT_TRUE(unknown.failed());
  EXPECT_EQ(unknown.message_key, "");
  EXPECT_TRUE(unknown.actual.empty());
  auto short_count = c;
  // Points 0 and 2, the two that rule 1 compares, survive the cut to four. Rule 1 must therefore
  // fail because of the number of points, not because a price it needs is gone.
  short_count.points.resize(4);
  for (const HardRuleId rule : {1, 4, 10, 21, 25}) {
    // The conversion to int makes the failure message show the code as a number, whatever integer
    // type HardRuleId is.
    EXPECT_TRUE(judge(rule, short_count).failed()) << int{rule};
  }
  EXPECT_TRUE(judge(15, up(P::Flat, {100, 110, 101})).failed());
}

}  // namespace
}  // namespace vd::wave_core
