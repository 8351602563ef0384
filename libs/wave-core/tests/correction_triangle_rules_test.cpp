/*
 * Checks the corrective-wave and triangle rules on small counts written as price lists, with many
 * prices placed right at the tolerance or just past it. Verdict tables go through
 * check_rule_cases, while judge returns one RuleFinding whose actual values, expected values and
 * involved pivots are compared in order. An up count starts at a low and a down count at a high,
 * so the down rows spell out their own prices. The last test leaves the numbered rules aside and
 * calls the variant resolver directly, including its error result for an unusable tick size.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "candidate_fixtures.hpp"
#include "wave_core/rules/hard_rules.hpp"
#include "wave_core/rules/triangle.hpp"

namespace vd::wave_core {
namespace {

using testing::evidence;
using testing::judge;
using testing::make_candidate;
using P = WavePattern;

// Tick size 1.0 (epsilon 0.5) unless given.
WaveCandidate up(P p, std::initializer_list<double> prices, double tick = 1.0) {
  return make_candidate(p, kUp, prices, tick);
}
WaveCandidate down(P p, std::initializer_list<double> prices, double tick = 1.0) {
  return make_candidate(p, kDown, prices, tick);
}

// Returns "(missing)" when the key is absent, so a failed comparison prints readable text and a
// null pointer is not dereferenced. The key must hold text: std::get throws if the value has
// another type.
std::string text_of(const RuleFinding& f, const char* key) {
  const EvidenceValue* v = evidence(f.actual, key);
  return v ? std::get<std::string>(v->value) : "(missing)";
}

// Each row gives a name, the rule number, the count and whether the rule should pass. Rules 13 and
// 15 give the tolerance to the count: wave B at 99.5 against an origin of 100 still passes. Rules
// 16 to 19 are strict and demand a move of more than epsilon, so the same 99.5 fails there.
TEST(CorrectionRules, EachRuleAtItsEpsilonBoundary) {
  // For the flat, 90% of a wave A of 10 is 9. A wave B of 8.5 plus epsilon 0.5 just reaches it,
  // and 8.4 gives 8.9 and fails. Prices such as 99.4375 and 110.5625 are sixteenths, exact in
  // binary, so they lie beyond the limit by a true 0.0625 and not by rounding.
  testing::check_rule_cases({
      {"zigzag wave B exactly epsilon past the origin", 13, up(P::Zigzag, {100, 110, 99.5, 115}), true},
      {"zigzag wave B beyond", 13, up(P::Zigzag, {100, 110, 99.4375, 115}), false},
      {"down zigzag wave B beyond", 13, down(P::Zigzag, {100, 90, 100.5625, 85}), false},
      {"flat: B 8.5 of A 10 reaches 90% within epsilon", 15, up(P::Flat, {100, 110, 101.5, 111}), true},
      {"flat: B 8.4 of A 10", 15, up(P::Flat, {100, 110, 101.6, 111}), false},
      {"flat: B retraces 120%", 15, up(P::Flat, {100, 110, 98, 111}), true},
      {"flat: A within epsilon", 15, up(P::Flat, {100, 100.5, 95, 111}), false},
      {"expanded flat: B exactly epsilon past the origin", 16, up(P::ExpandedFlat, {100, 110, 99.5, 112}), false},
      {"expanded flat: B 0.6 past", 16, up(P::ExpandedFlat, {100, 110, 99.4, 112}), true},
      {"down expanded flat: B 0.6 past", 16, down(P::ExpandedFlat, {100, 90, 100.6, 88}), true},
      {"expanded flat: C exactly epsilon beyond A", 17, up(P::ExpandedFlat, {100, 110, 99, 110.5}), false},
      {"expanded flat: C beyond A", 17, up(P::ExpandedFlat, {100, 110, 99, 110.5625}), true},
      {"running flat: B exactly epsilon past", 18, up(P::RunningFlat, {100, 110, 99.5, 108}), false},
      {"running flat: B beyond", 18, up(P::RunningFlat, {100, 110, 99.4, 108}), true},
      {"running flat: C exactly epsilon short of A", 19, up(P::RunningFlat, {100, 110, 98, 109.5}), false},
      {"running flat: C 0.6 short of A", 19, up(P::RunningFlat, {100, 110, 98, 109.4}), true},
      {"down running flat: C 0.6 short of A", 19, down(P::RunningFlat, {100, 90, 102, 90.6}), true},
  });
}

TEST(CorrectionRules, RetracementEvidenceAndTheUndefinedRatio) {
  // Wave B retraces 8.5 of 10, so the reported ratio is 0.85 although the minimum is 0.9. The
  // evidence keeps the raw ratio and lists epsilon separately, which is what explains the pass.
  const auto c = up(P::Flat, {100, 110, 101.5, 111});
  const RuleFinding f = judge(15, c);
  EXPECT_EQ(f.actual, (std::vector<EvidenceValue>{
                          EvidenceValue::boolean("ratioDefined", true), EvidenceValue::number("waveALength", 10),
                          EvidenceValue::number("waveBLength", 8.5), EvidenceValue::number("retracementRatio", 0.85)}));
  EXPECT_EQ(f.expected, (std::vector<EvidenceValue>{EvidenceValue::boolean("ratioDefined", true),
                                                    EvidenceValue::number("minimumRetracementRatio", 0.9),
                                                    EvidenceValue::number("epsilon", 0.5)}));
  // The rule depends on the origin and the ends of waves A and B; the end of wave C is not among
  // its pivots.
  EXPECT_EQ(f.involved_pivots, (std::vector<PivotId>{c.points[0].id, c.points[1].id, c.points[2].id}));

  const RuleFinding undefined = judge(15, up(P::Flat, {100, 100.5, 95, 111}));
  // Wave A is 0.5 long, no more than epsilon, so its ratio counts as undefined. Dividing anyway
  // would give 5.5 / 0.5 = 11 and look like a very deep retracement; the ratio is reported as 0
  // with the flag false.
  EXPECT_EQ(*evidence(undefined.actual, "ratioDefined"), EvidenceValue::boolean("ratioDefined", false));
  EXPECT_EQ(*evidence(undefined.actual, "retracementRatio"), EvidenceValue::number("retracementRatio", 0));
}

TEST(CorrectionRules, RunningFlatWaveCSaysWhatItDidNotJudge) {
  // The first end fails rule 19 and the second passes it. The evidence must have the same shape
  // both times, because the unresolved parts stay unresolved whatever the verdict.
  for (const double c_end : {109.5, 109.4}) {
    const auto c = up(P::RunningFlat, {100, 110, 98, c_end});
    const RuleFinding f = judge(19, c);
    EXPECT_EQ(f.actual, (std::vector<EvidenceValue>{
                            EvidenceValue::number("waveAEnd", 110), EvidenceValue::number("waveCEnd", c_end),
                            EvidenceValue::text("childWaveStructure", "unresolved"),
                            EvidenceValue::text("trendContext", "unresolved"),
                            EvidenceValue::text("classificationScope", "topLevelGeometryOnly")}));
    EXPECT_EQ(f.expected, (std::vector<EvidenceValue>{
                              EvidenceValue::text("relation", "waveCStrictlyStopsBeforeWaveAEnd"),
                              EvidenceValue::number("epsilon", 0.5),
                              EvidenceValue::text("expectedChildWaveStructure", "3-3-5"),
                              EvidenceValue::text("evidenceStatus", "notEvaluatedUntilTypedChildGrammar")}));
    // Points 1 and 3 are the ends of waves A and C, the two prices this rule compares.
    EXPECT_EQ(f.involved_pivots, (std::vector<PivotId>{c.points[1].id, c.points[3].id}));
  }
  // Wave A's end comes first in the expanded flat's wave-C evidence.
  const RuleFinding efl = judge(17, up(P::ExpandedFlat, {100, 110, 99, 112}));
  EXPECT_EQ(efl.actual, (std::vector<EvidenceValue>{EvidenceValue::number("waveAEnd", 110),
                                                    EvidenceValue::number("waveCEnd", 112)}));
  EXPECT_EQ(efl.expected[0], EvidenceValue::text("relation", "waveCStrictlyPassesWaveAEnd"));
  EXPECT_EQ(judge(18, up(P::RunningFlat, {100, 110, 99, 108})).expected[0],
            EvidenceValue::text("relation", "waveBStrictlyPassesWaveAOrigin"));
}

TEST(TriangleRules, ContractingBoundariesAtTheirLimit) {
  // The highs 120, 116, 112 fall and the lows 100, 104, 108 rise, each step by 4 and so well past
  // epsilon.
  const auto good = up(P::ContractingTriangle, {100, 120, 104, 116, 108, 112});
  const RuleFinding pass = judge(21, good);
  EXPECT_FALSE(pass.failed());
  EXPECT_EQ(pass.actual, (std::vector<EvidenceValue>{
                             EvidenceValue::boolean("highsContract", true), EvidenceValue::boolean("lowsContract", true),
                             EvidenceValue::number("p0", 100), EvidenceValue::number("p1", 120),
                             EvidenceValue::number("p2", 104), EvidenceValue::number("p3", 116),
                             EvidenceValue::number("p4", 108), EvidenceValue::number("p5", 112)}));
  EXPECT_EQ(pass.expected.back(), EvidenceValue::text("relation", "successiveHighsFallAndSuccessiveLowsRise"));
  EXPECT_EQ(pass.involved_pivots.size(), 6u);

  // p5 must stay below p3 - epsilon = 115.5.
  const RuleFinding fail = judge(21, up(P::ContractingTriangle, {100, 120, 104, 116, 108, 115.5}));
  EXPECT_TRUE(fail.failed());
  // The high side alone breaks: 116 to 115.5 is a fall of exactly epsilon, and a strict rule needs
  // more. The two flags are set independently, so the lows still report true.
  EXPECT_EQ(fail.actual[0], EvidenceValue::boolean("highsContract", false));
  EXPECT_EQ(fail.actual[1], EvidenceValue::boolean("lowsContract", true));

  // In the down triangle the points start with a high, so p1, p3 and p5 are the lows. The last row
  // fails on its first low step, 100 to 100.5, even though the next one to 108 is wide.
  testing::check_rule_cases({
      {"lows rise exactly epsilon", 21, up(P::ContractingTriangle, {100, 120, 104, 116, 104.5, 112}), false},
      {"down triangle", 21, down(P::ContractingTriangle, {120, 100, 116, 104, 112, 108}), true},
      {"down: lows exactly epsilon", 21, down(P::ContractingTriangle, {120, 100, 116, 100.5, 112, 108}), false},
  });

  for (const std::size_t n : {0u, 5u, 7u}) {
    // The first six prices are the passing triangle from above. With seven points the refusal can
    // therefore come only from the count, which has to be exactly six.
    std::vector<WavePivot> points = testing::count_pivots({100, 120, 104, 116, 108, 112, 110}, kUp);
    points.resize(n);
    EXPECT_FALSE(rules::triangle::contracting_triangle_holds(points, kUp, 1.0, 0.5)) << n;
  }
  // Fewer than two highs or lows count as contracting.
  const auto two = testing::count_pivots({100, 120}, kUp);
  EXPECT_EQ(rules::triangle::boundaries_contract(two, kUp, 0.5), (rules::triangle::BoundaryContraction{true, true}));
}

TEST(TriangleRules, BarrierAndExpandingSides) {
  // Rule 22 includes its limit, so a B-D difference of 0.5 still counts as horizontal, while 0.75
  // does not. Rules 23, 24 and 25 are strict: 120 to 119.5, 104 to 103.5 and 112 to 112.5 all move
  // by just epsilon and fail.
  testing::check_rule_cases({
      {"barrier: B-D delta exactly epsilon", 22, up(P::BarrierTriangle, {100, 120, 104, 116, 104.5, 112}), true},
      {"barrier: B-D delta 1.5 epsilon", 22, up(P::BarrierTriangle, {100, 120, 104, 116, 104.75, 112}), false},
      {"barrier: a-c-e advance", 23, up(P::BarrierTriangle, {100, 120, 104, 116, 104, 112}), true},
      {"barrier: c exactly epsilon short of a", 23, up(P::BarrierTriangle, {100, 120, 104, 119.5, 104, 112}), false},
      {"down barrier: a-c-e advance", 23, down(P::BarrierTriangle, {120, 100, 116, 104, 116, 108}), true},
      {"expanding: B-D exactly epsilon", 24, up(P::ExpandingTriangle, {100, 110, 104, 112, 103.5, 115}), false},
      {"expanding: B-D widens", 24, up(P::ExpandingTriangle, {100, 110, 104, 112, 102, 115}), true},
      {"expanding: a-c-e widen", 25, up(P::ExpandingTriangle, {100, 110, 104, 112, 102, 115}), true},
      {"expanding: e exactly epsilon beyond c", 25, up(P::ExpandingTriangle, {100, 110, 104, 112, 102, 112.5}), false},
      {"down expanding: a-c-e widen", 25, down(P::ExpandingTriangle, {120, 110, 116, 108, 118, 105}), true},
  });

  const RuleFinding off = judge(22, up(P::BarrierTriangle, {100, 120, 104, 116, 104.75, 112}));
  EXPECT_NE(text_of(off, "variantResolution"), "barrierTriangle");
  // This count serves below as the confirmed baseline for the developing one and as the input for
  // rule 23.
  const auto barrier = up(P::BarrierTriangle, {100, 120, 104, 116, 104, 112});
  const RuleFinding on = judge(22, barrier);
  EXPECT_EQ(on.actual, (std::vector<EvidenceValue>{
                           EvidenceValue::boolean("bdHorizontal", true), EvidenceValue::number("absoluteBdDelta", 0),
                           EvidenceValue::number("epsilon", 0.5), EvidenceValue::number("p2", 104),
                           EvidenceValue::number("p4", 104), EvidenceValue::text("variantResolution", "barrierTriangle"),
                           EvidenceValue::text("dState", "confirmed")}));
  EXPECT_EQ(on.expected, (std::vector<EvidenceValue>{EvidenceValue::boolean("bdHorizontal", true),
                                                     EvidenceValue::number("maximumAbsoluteBdDeltaInclusive", 0.5),
                                                     EvidenceValue::text("variantResolution", "barrierTriangle")}));

  // Wave c not short of wave a: no approved variant, yet the B-D rule holds.
  const RuleFinding unmatched = judge(22, up(P::BarrierTriangle, {100, 120, 104, 119.6, 104, 112}));
  // Wave c ends at 119.6, just 0.4 short of wave a's 120, so that side has not advanced. B and D
  // both sit at 104, and since rule 22 judges nothing else it passes while the variant text says
  // no match.
  EXPECT_FALSE(unmatched.failed());
  EXPECT_EQ(text_of(unmatched, "variantResolution"), "geometryDoesNotMatchApprovedVariants");

  // A developing d is reported, not judged.
  auto developing = barrier;
  // Index 4 is the end of wave d, because index 0 holds the origin.
  developing.points[4].state = PivotState::Developing;
  for (const HardRuleId rule : {HardRuleId{22}, HardRuleId{24}}) {
    const RuleFinding f = judge(rule, developing);
    // The developing state may change the evidence but not the verdict, so the result is compared
    // with that of the same prices when confirmed.
    EXPECT_EQ(f.failed(), judge(rule, barrier).failed()) << int{rule};
    EXPECT_EQ(text_of(f, "variantResolution"), "developingBoundaryUnconfirmed");
    EXPECT_EQ(text_of(f, "dState"), "developing");
  }

  // Wave c passes a by 2, and e passes c by exactly epsilon. The two steps have their own flags,
  // so a reader of the finding can tell which one failed.
  const RuleFinding ace = judge(25, up(P::ExpandingTriangle, {100, 110, 104, 112, 102, 112.5}));
  EXPECT_EQ(ace.actual, (std::vector<EvidenceValue>{
                            EvidenceValue::boolean("acExpands", true), EvidenceValue::boolean("ceExpands", false),
                            EvidenceValue::number("p1", 110), EvidenceValue::number("p3", 112),
                            EvidenceValue::number("p5", 112.5), EvidenceValue::text("childWaveStructure", "unresolved"),
                            EvidenceValue::text("parentPosition", "unresolved"),
                            EvidenceValue::text("trendContext", "unresolved"),
                            EvidenceValue::text("degree", "unresolved"),
                            EvidenceValue::text("classificationScope", "topLevelBoundaryGeometryOnly")}));
  EXPECT_EQ(ace.expected, (std::vector<EvidenceValue>{
                              EvidenceValue::boolean("acExpands", true), EvidenceValue::boolean("ceExpands", true),
                              EvidenceValue::text("relation", "aceSideStrictlyExpandsWithWaveA"),
                              EvidenceValue::text("expectedChildWaveStructure", "3-3-3-3-3")}));
  EXPECT_EQ(judge(23, barrier).expected[2],
            EvidenceValue::text("relation", "aceSideStrictlyAdvancesTowardBdBarrier"));
}

TEST(TriangleVariant, ResolvesFromTheFirstFivePoints) {
  using rules::triangle::resolve_triangle_variant;
  // The expected text covers failed classifications too: an invalid sequence or an unmatched
  // geometry is an ordinary result, not an error.
  struct VariantCase {
    const char* name;
    std::vector<WavePivot> points;
    WaveDirection direction;
    std::string text;
  };
  // In the barrier row p2 and p4 differ by 0.5, which still counts as level, and the highs fall
  // from 120 to 116. The expanding row widens on both sides, 110 to 112 and 104 to 102. In the
  // epsilon row the leg from 120 to 119.5 is too short to count as a leg.
  std::vector<VariantCase> cases = {
      {"barrier", testing::count_pivots({100, 120, 104, 116, 104.5}, kUp), kUp, "barrierTriangle"},
      {"expanding", testing::count_pivots({100, 110, 104, 112, 102}, kUp), kUp, "expandingTriangle"},
      {"down expanding", testing::count_pivots({120, 110, 116, 108, 118}, kDown), kDown, "expandingTriangle"},
      {"contracting is neither", testing::count_pivots({100, 120, 104, 116, 108}, kUp), kUp,
       "geometryDoesNotMatchApprovedVariants"},
      {"a leg within epsilon", testing::count_pivots({100, 120, 119.5, 125, 110}, kUp), kUp, "invalidSequence"},
      {"four points", testing::count_pivots({100, 120, 104, 116}, kUp), kUp, "invalidSequence"},
  };
  {
    auto shared_bar = testing::count_pivots({100, 120, 104, 116, 104.5}, kUp);
    // Prices are those of the barrier row, so the shared bar is the sole reason for the refusal:
    // two successive pivots may not lie on one bar.
    shared_bar[3].bar_index = shared_bar[2].bar_index;
    cases.push_back({"shared bar", shared_bar, kUp, "invalidSequence"});
    auto developing = testing::count_pivots({100, 120, 104, 116, 104.5, 150}, kUp);
    developing[2].state = PivotState::Developing;
    // The direction is deliberately wrong for these prices. A sequence check made first would
    // answer invalidSequence, so this text proves the order of the checks.
    cases.push_back({"developing c, checked before the sequence", developing, kDown, "developingBoundaryUnconfirmed"});
    auto late = testing::count_pivots({100, 120, 104, 116, 104.5, 150}, kUp);
    // Neither the price of 150 nor the developing state of the sixth point may influence the
    // answer.
    late[5].state = PivotState::Developing;
    cases.push_back({"only p0 to p4 are read", late, kUp, "barrierTriangle"});
  }
  for (const VariantCase& c : cases) {
    const auto r = resolve_triangle_variant(c.points, c.direction, 1.0);
    // The assertion has to stop the test here, because the next line reads through the result.
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->text(), c.text) << c.name;
  }
  // The points are those of the valid barrier row, which leaves the tick size as the cause.
  // Infinity is refused with the same message as zero and negative values.
  for (const double tick : {0.0, -0.5, std::numeric_limits<double>::infinity()}) {
    const auto r = resolve_triangle_variant(cases[0].points, kUp, tick);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "invalid wave setting: candidate tick_size must be positive");
  }
}

}  // namespace
}  // namespace vd::wave_core
