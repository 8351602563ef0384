/*
 * Checks the order-and-direction rules in their two forms: a quick yes-or-no test, and a full
 * finding that also carries evidence. Shared tables send the same candidate through both and
 * require the same verdict, so a change to one form that is not matched in the other shows up
 * here. Candidates start out well formed and are then altered after construction, or given a price
 * that breaks a leg, to show which measure reacts. The closing test covers the diagonal, whose
 * rule looks at bars as well as times.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "candidate_fixtures.hpp"
#include "wave_core/rules/endpoint.hpp"
#include "wave_core/rules/hard_rules.hpp"

namespace vd::wave_core {
namespace {

using testing::evidence;
using testing::judge;
using testing::make_candidate;
using P = WavePattern;

// Derives epsilon from the candidate's own tick size, so callers cannot pair a candidate with the
// wrong tolerance. The rule code stays a parameter because it affects the verdict: the same points
// can fail under 12 and hold under 13.
bool quick(const WaveCandidate& c, HardRuleId rule) {
  return rules::order_and_direction_holds(c.pattern, rule, c.points, c.direction, c.tick_size,
                                          tick_epsilon(c.tick_size));
}

// A missing entry becomes a visible placeholder, so the comparison fails with a readable message
// instead of dereferencing null. std::get throws if the entry holds something other than a string.
std::string sequence(const RuleFinding& f) {
  const EvidenceValue* v = evidence(f.actual, "directionSequence");
  return v ? std::get<std::string>(v->value) : "(missing)";
}

TEST(OrderAndDirection, QuickTestAndFindingAgreeAtTheEpsilonBoundary) {
  // Tick size 1.0: epsilon 0.5; every leg must move by more than that.
  struct Case {
    const char* name;
    WaveCandidate candidate;
    // The verdict expected from the quick test and from the finding alike.
    bool holds;
    // One word per leg, in order; a leg that moves by epsilon or less reads "flat" whichever way
    // it leans.
    std::string observed;
  };
  // The boundary is strict: 104 to 104.5 moves exactly 0.5 and reads flat, while 104.5625 moves
  // 0.5625 and reads up. First, middle and final legs each get a row near the boundary, since the
  // last leg can be judged separately.
  const std::vector<Case> cases = {
      {"up zigzag", make_candidate(P::Zigzag, kUp, {100, 110, 104, 115}), true, "up,down,up"},
      {"final leg exactly epsilon", make_candidate(P::Zigzag, kUp, {100, 110, 104, 104.5}), false, "up,down,flat"},
      {"final leg just beyond epsilon", make_candidate(P::Zigzag, kUp, {100, 110, 104, 104.5625}), true,
       "up,down,up"},
      {"final leg reversed", make_candidate(P::Zigzag, kUp, {100, 110, 104, 103}), false, "up,down,down"},
      {"middle leg exactly epsilon", make_candidate(P::Flat, kUp, {100, 110, 109.5, 115}), false, "up,flat,up"},
      {"first leg just beyond", make_candidate(P::ExpandedFlat, kUp, {100, 100.5625, 99, 101}), true, "up,down,up"},
      {"down impulse", make_candidate(P::Impulse, kDown, {120, 110, 115, 100, 105, 95}), true,
       "down,up,down,up,down"},
      {"down impulse, wave four below wave three", make_candidate(P::Impulse, kDown, {120, 110, 115, 100, 99, 95}),
       false, "down,up,down,down,down"},
      {"triangle", make_candidate(P::ContractingTriangle, kUp, {100, 120, 104, 116, 108, 112}), true,
       "up,down,up,down,up"},
  };
  for (const Case& c : cases) {
    // Each pattern family has its own order rule. The final branch serves both Flat and
    // ExpandedFlat, so a row with a new pattern would be judged under 14 unless it gets a branch
    // of its own.
    const HardRuleId rule = c.candidate.pattern == P::Impulse          ? 0
                            : c.candidate.pattern == P::Zigzag         ? 12
                            : c.candidate.pattern == P::ContractingTriangle ? 20
                                                                       : 14;
    EXPECT_EQ(quick(c.candidate, rule), c.holds) << c.name;
    const RuleFinding f = judge(rule, c.candidate);
    EXPECT_EQ(f.failed(), !c.holds) << c.name;
    EXPECT_EQ(sequence(f), c.observed) << c.name;
    // A flat leg never matches its pivot kinds.
    const bool flat = c.observed.find("flat") != std::string::npos;
    // A reversed leg reads false too: 104 to 103 goes down where the last leg of an up zigzag has
    // to rise.
    EXPECT_EQ(evidence(f.actual, "pivotKindMatchesDirection")->value, EvidenceValue::Value{!flat && c.holds})
        << c.name;
  }
}

TEST(OrderAndDirection, FindingListsMeasuresExpectationsAndAllPivots) {
  const auto c = make_candidate(P::Impulse, kDown, {120, 110, 115, 100, 105, 95});
  const RuleFinding f = judge(0, c);
  EXPECT_EQ(f.rule_id, 0);
  EXPECT_EQ(f.status, RuleStatus::Passed);
  EXPECT_EQ(f.message_key, "wave.classic.impulse.orderAndDirection");
  // Vector equality pins the order of the entries as well as their values. An impulse has no
  // barOrder entry, unlike a diagonal.
  EXPECT_EQ(f.actual, (std::vector<EvidenceValue>{
                          EvidenceValue::boolean("timeOrder", true), EvidenceValue::boolean("pivotKindAlternation", true),
                          EvidenceValue::boolean("pivotKindMatchesDirection", true),
                          EvidenceValue::text("directionSequence", "down,up,down,up,down")}));
  EXPECT_EQ(f.expected, (std::vector<EvidenceValue>{
                            EvidenceValue::boolean("timeOrder", true),
                            EvidenceValue::boolean("pivotKindAlternation", true),
                            EvidenceValue::boolean("pivotKindMatchesDirection", true),
                            EvidenceValue::text("directionSequence", "down,up,down,up,down")}));
  // ASSERT stops the test here if the count is wrong, because the next line reads index 5.
  ASSERT_EQ(f.involved_pivots.size(), 6u);
  EXPECT_EQ(f.involved_pivots[5], c.points[5].id);
  // Calls the rule directly rather than through judge. The expected sequence follows the direction
  // and has one word for each of the zigzag's three legs.
  EXPECT_EQ(rules::order_and_direction(make_candidate(P::Zigzag, kUp, {1, 3, 2, 4}), 0.5, 12, 3, true,
                                       "wave.classic.zigzag.orderAndDirection")
                .expected.back(),
            EvidenceValue::text("directionSequence", "up,down,up"));
}

TEST(OrderAndDirection, SkeletonFaultsFailTheRule) {
  struct Case {
    const char* name;
    WaveCandidate candidate;
    const char* false_measure;  // the evidence Boolean that reads false, if any
  };
  std::vector<Case> cases;
  {
    auto c = make_candidate(P::Zigzag, kUp, {100, 110, 104, 115});
    // Gives point 2 the bar and time of point 1. Equal times must fail, so time order means
    // strictly increasing.
    testing::move_point(c, 2, c.points[1].bar_index, c.points[1].time_ms);
    cases.push_back({"equal times", c, "timeOrder"});
  }
  {
    // Starts at a high for an up count; kinds still alternate afterwards.
    auto c = make_candidate(P::Zigzag, kDown, {100, 110, 104, 115});
    // Building the count as down makes its kinds start at a high; flipping the direction
    // afterwards leaves them so. The prices already move up, down, up, which isolates the kinds as
    // the only mismatch.
    c.direction = kUp;
    cases.push_back({"up count starting at a high", c, "pivotKindMatchesDirection"});
  }
  {
    auto c = make_candidate(P::Zigzag, kUp, {100, 110, 104, 115});
    c.points[2].kind = PivotKind::High;
    // The kind is stored in the pivot and again in its id, so both are changed to keep them in
    // agreement. Points 1, 2 and 3 are then all highs.
    c.points[2].id.kind = PivotKind::High;
    cases.push_back({"kinds do not alternate", c, "pivotKindAlternation"});
  }
  for (const Case& c : cases) {
    EXPECT_FALSE(quick(c.candidate, 12)) << c.name;
    const RuleFinding f = judge(12, c.candidate);
    EXPECT_TRUE(f.failed()) << c.name;
    EXPECT_EQ(evidence(f.actual, c.false_measure)->value, EvidenceValue::Value{false}) << c.name;
  }
}

TEST(OrderAndDirection, QuickTestRejectsWrongCountsCombinationsAndBadEndpoints) {
  const auto zigzag = make_candidate(P::Zigzag, kUp, {100, 110, 104, 115});
  // Five prices make four legs, one more than a zigzag has.
  const auto five = make_candidate(P::Zigzag, kUp, {100, 110, 104, 115, 110});
  EXPECT_FALSE(quick(five, 12));
  for (const P p : {P::DoubleZigzag, P::TripleZigzag, P::Wxy, P::Wxyxz}) {
    // Calls the rule directly because quick would take the pattern from the candidate. The points
    // form a valid zigzag, so the rejection comes from the pattern, which has no leg count.
    EXPECT_FALSE(rules::order_and_direction_holds(p, 12, zigzag.points, kUp, 1.0, 0.5)) << pattern_name(p);
    EXPECT_FALSE(rules::endpoint::leg_count(p).has_value());
  }
  auto nan_end = zigzag;
  // Ordered comparisons with NaN are false, so a check that rejects only when the move is at most
  // epsilon would let this through.
  nan_end.points[3].price = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(quick(nan_end, 12));
  // A rule with no level of its own leaves the final leg's move unjudged.
  const auto flat_end = make_candidate(P::Zigzag, kUp, {100, 110, 104, 104.25});
  // The last leg moves 0.25, under the epsilon of 0.5.
  EXPECT_FALSE(quick(flat_end, 12));
  EXPECT_TRUE(quick(flat_end, 13));
}

TEST(DiagonalOrderAndDirection, NeedsStrictBarOrderAndAMovingFifthWave) {
  auto shared_bar = make_candidate(P::Diagonal, kUp, {100, 110, 104, 113, 108, 115});
  // Only the bar index is copied, so barOrder is the one measure that turns false.
  shared_bar.points[2].bar_index = shared_bar.points[1].bar_index;  // times still increase
  const RuleFinding dia = judge(5, shared_bar);
  EXPECT_TRUE(dia.failed());
  EXPECT_EQ(dia.actual, (std::vector<EvidenceValue>{
                            EvidenceValue::boolean("timeOrder", true), EvidenceValue::boolean("barOrder", false),
                            EvidenceValue::boolean("pivotKindAlternation", true),
                            EvidenceValue::boolean("pivotKindMatchesDirection", true),
                            EvidenceValue::text("directionSequence", "up,down,up,down,up")}));
  EXPECT_EQ(dia.expected.size(), 5u);
  EXPECT_EQ(dia.expected.back(), EvidenceValue::text("directionSequence", "up,down,up,down,up"));
  EXPECT_EQ(dia.message_key, "wave.classic.diagonal.orderAndDirection");
  // The impulse's order rule does not look at bars.
  auto as_impulse = shared_bar;
  // Changing just the pattern shows that the verdict depends on the rule and not on some other
  // fault in the points.
  as_impulse.pattern = P::Impulse;
  EXPECT_FALSE(judge(0, as_impulse).failed());

  // The fifth wave must move by more than epsilon (0.5): 108.5 is not enough.
  EXPECT_TRUE(judge(5, make_candidate(P::Diagonal, kUp, {100, 110, 104, 113, 108, 108.5})).failed());
  EXPECT_FALSE(judge(5, make_candidate(P::Diagonal, kUp, {100, 110, 104, 113, 108, 108.5625})).failed());

  // Kinds by position: a down diagonal starts at a high.
  auto wrong_start = make_candidate(P::Diagonal, kDown, {120, 110, 115, 100, 105, 95});
  // The unflipped count has to hold first, so the failure below can only come from the change of
  // direction.
  EXPECT_FALSE(judge(5, wrong_start).failed());
  // Unlike the flipped zigzag above, these prices fall, so the legs as well as the kinds now
  // contradict the direction.
  wrong_start.direction = kUp;
  const RuleFinding wrong = judge(5, wrong_start);
  EXPECT_TRUE(wrong.failed());
  EXPECT_EQ(evidence(wrong.actual, "pivotKindMatchesDirection")->value, EvidenceValue::Value{false});
}

}  // namespace
}  // namespace vd::wave_core
