/*
 * Checks how a candidate is turned into an evaluation: malformed input is refused with a fixed
 * message, accepted input gets a key and one finding for each rule that was run. Candidates come
 * from make_candidate and are then spoiled in a chosen field, so that a case isolates one check or
 * shows which of two comes first. The same well-formed impulse serves as the base for most of the
 * point checks and as the valid count for early stopping.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "candidate_fixtures.hpp"
#include "wave_core/candidate.hpp"

namespace vd::wave_core {
namespace {

using testing::make_candidate;
using testing::move_point;
using P = WavePattern;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A valid up impulse: 100 -> 110 -> 104 -> 118 -> 112 -> 120.
WaveCandidate impulse() { return make_candidate(P::Impulse, kUp, {100, 110, 104, 118, 112, 120}); }

// Gives the message of the refusal, or a placeholder, so that a candidate accepted by mistake
// shows up as a readable mismatch.
std::string error_text(const WaveCandidate& c) {
  const auto r = candidate::evaluate_candidate(c, false);
  return r ? std::string("(no error)") : r.error().message();
}

// The cases also pin the order of the checks, since some candidates are wrong in two ways and only
// the first fault may be reported.
TEST(CandidateEvaluation, RejectsMalformedCandidatesWithTheirMessages) {
  struct Case {
    const char* name;
    WaveCandidate candidate;
    std::string message;
  };
  std::vector<Case> cases;
  {
    // The unrecognised rule set is rejected before the tick size or the points.
    auto c = make_candidate(P::Zigzag, kUp, {1, 2, 3, 4, 5}, kNan, "classic-v9");
    // Its tick size is NaN and it has five points instead of four, yet only the rule set is named.
    cases.push_back({"unrecognised rule set", c, "unsupported wave rule set: classic-v9"});
  }
  cases.push_back({"diagonal under classic-v1", make_candidate(P::Diagonal, kUp, {100, 110, 104, 118, 112, 120}, 1,
                                                                "classic-v1"),
                   "wave rule set classic-v1 does not support ordinary candidate pattern Diagonal"});
  cases.push_back({"combination pattern", make_candidate(P::DoubleZigzag, kUp, {100, 110}, 1, "classic-v5"),
                   "wave rule set classic-v5 does not support ordinary candidate pattern DoubleZigzag"});
  // NaN compares false with everything, so a plain test for zero or less would let it through.
  // Infinity is positive but must be refused as well.
  for (const double tick : {0.0, -1.0, kInf, kNan}) {
    // The tick size is checked before the point count, which is also wrong here.
    cases.push_back({"bad tick size", make_candidate(P::Zigzag, kUp, {100, 110, 104, 118, 112}, tick),
                     "invalid wave setting: candidate tick_size must be positive"});
  }
  cases.push_back({"zigzag with five points", make_candidate(P::Zigzag, kUp, {100, 110, 104, 118, 112}),
                   "candidate Zigzag requires 4 pivots, received 5"});
  {
    auto c = impulse();
    // Scale is changed in the point and in its id. With only one of them changed, the id would
    // disagree with its point and a different fault would be present.
    c.points[3].scale = PivotScale::Slow;
    c.points[3].id.scale = PivotScale::Slow;
    cases.push_back({"mixed scale", c, "candidate pivot 3 uses scale Slow, expected Standard"});
  }
  {
    auto c = impulse();
    c.points[2].id.time_ms += 1;
    cases.push_back({"id time differs from the point's time", c, "candidate pivot 2 has an id inconsistent with its fields"});
  }
  {
    auto c = impulse();
    c.points[1].id.kind = PivotKind::Low;
    cases.push_back({"id kind differs", c, "candidate pivot 1 has an id inconsistent with its fields"});
  }
  {
    auto c = impulse();
    // The price is no part of the pivot id, so the id stays consistent and the price check alone
    // can object.
    c.points[4].price = kInf;
    cases.push_back({"infinite price", c, "candidate pivot 4 has a non-finite price"});
  }
  {
    auto c = impulse();
    c.points[2].state = PivotState::Developing;
    cases.push_back({"developing point before the end", c,
                     "developing pivot is only allowed at the candidate endpoint: index 2"});
  }
  {
    auto c = impulse();
    // Copies the whole point, so its id still agrees with its fields and only the repetition is
    // wrong. The second pivot sits at bar 15, which gives the time 15000 in the message.
    c.points[3] = c.points[1];
    cases.push_back({"duplicate id at its second occurrence", c,
                     "candidate contains duplicate pivot id PivotId { scale: Standard, time_ms: 15000, kind: High }"});
  }
  {
    // A duplicate whose id also disagrees with its own fields is reported as inconsistent first.
    auto c = impulse();
    // Copies the id alone: the point keeps its time 25000 while the id says 15000.
    c.points[3].id = c.points[1].id;
    cases.push_back({"duplicate and inconsistent", c, "candidate pivot 3 has an id inconsistent with its fields"});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(c.candidate), c.message) << c.name;
    // The key can be asked for without an evaluation and must refuse the same input with the same
    // words.
    const auto key = candidate::candidate_key(c.candidate);
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_EQ(key.error().message(), c.message) << c.name;
  }
}

TEST(CandidateEvaluation, AcceptsADevelopingEndpointAndWritesTheKey) {
  auto c = make_candidate(P::Zigzag, kDown, {-5, -20, -12, -30}, 0.25, "classic-v4");
  // A time before zero must appear in the key with its plain minus sign. The remaining points keep
  // 15000, 20000 and 25000.
  move_point(c, 0, 0, -3000);
  c.points[3].state = PivotState::Developing;
  // A pivot still developing has no confirmation time, and the last point is the one place where
  // that is allowed.
  c.points[3].confirmed_at_ms.reset();
  const auto r = candidate::evaluate_candidate(c, false);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The key is built from rule set, pattern, direction, scale and the time and kind of each point.
  // Neither the prices nor the developing state of the endpoint show in it.
  EXPECT_EQ(r->candidate_key, "classic-v4:zigzag:down:standard:-3000-h>15000-l>20000-h>25000-l");
  EXPECT_TRUE(r->hard_valid);
  EXPECT_EQ(r->rule_set, RuleSet::from_id("classic-v4"));
  EXPECT_EQ(r->direction, kDown);
  EXPECT_EQ(r->pattern, P::Zigzag);
  ASSERT_EQ(r->findings.size(), 2u);
  EXPECT_EQ(r->findings[0].message_key, "wave.classic.zigzag.orderAndDirection");
  EXPECT_EQ(r->findings[1].message_key, "wave.classic.zigzag.waveBOrigin");
}

TEST(CandidateEvaluation, EarlyStopEndsAtTheFirstFailedRule) {
  // Wave three stops short of wave one's end: the third impulse rule fails,
  // wave five outruns the short wave three and wave four overlaps wave one.
  const auto c = make_candidate(P::Impulse, kUp, {100, 110, 104, 109, 106, 112});
  const auto early = candidate::evaluate_candidate(c, true);
  const auto full = candidate::evaluate_candidate(c, false);
  ASSERT_TRUE(early.has_value() && full.has_value());
  // The failed finding is kept, so a stop at the third rule leaves three findings, not two.
  ASSERT_EQ(early->findings.size(), 3u);
  EXPECT_TRUE(early->findings[2].failed());
  EXPECT_EQ(early->findings[2].rule_id, 2);
  EXPECT_FALSE(early->hard_valid);
  ASSERT_EQ(full->findings.size(), 5u);
  std::vector<RuleStatus> statuses;
  for (const RuleFinding& f : full->findings) statuses.push_back(f.status);
  const auto pass = RuleStatus::Passed;
  const auto fail = RuleStatus::Failed;
  EXPECT_EQ(statuses, (std::vector<RuleStatus>{pass, pass, fail, fail, fail}));
  EXPECT_FALSE(full->hard_valid);
  // The key depends on the points and not on how many rules were run.
  EXPECT_EQ(early->candidate_key, full->candidate_key);

  // Both modes agree on a valid count and keep one finding per rule.
  const auto valid_early = candidate::evaluate_candidate(impulse(), true);
  ASSERT_TRUE(valid_early.has_value());
  EXPECT_TRUE(valid_early->hard_valid);
  EXPECT_EQ(valid_early->findings.size(), 5u);
}

TEST(CandidateEvaluation, FindingsFollowEachPatternsRuleOrder) {
  struct Case {
    WaveCandidate candidate;
    std::vector<HardRuleId> rules;
  };
  // Each count is valid for its pattern, so the rule ids show the full order. Flats share rule 14
  // and triangles share rule 20. The expanded flat passes both ends of its A leg (98 below 100,
  // 113 above 110), while the running flat ends at 108, short of 110.
  const std::vector<Case> cases = {
      {impulse(), {0, 1, 2, 3, 4}},
      {make_candidate(P::Diagonal, kUp, {100, 110, 104, 113, 108, 115}), {5, 6, 7, 8, 9, 10, 11}},
      {make_candidate(P::Zigzag, kUp, {100, 110, 104, 115}), {12, 13}},
      {make_candidate(P::Flat, kUp, {100, 110, 101, 111}), {14, 15}},
      {make_candidate(P::ExpandedFlat, kUp, {100, 110, 98, 113}), {14, 15, 16, 17}},
      {make_candidate(P::RunningFlat, kUp, {100, 110, 98, 108}), {14, 18, 19}},
      {make_candidate(P::ContractingTriangle, kUp, {100, 120, 104, 116, 108, 112}), {20, 21}},
      {make_candidate(P::BarrierTriangle, kUp, {100, 120, 104, 116, 104, 112}), {20, 22, 23}},
      {make_candidate(P::ExpandingTriangle, kUp, {100, 110, 104, 112, 102, 115}), {20, 24, 25}},
  };
  for (const Case& c : cases) {
    const auto r = candidate::evaluate_candidate(c.candidate, false);
    ASSERT_TRUE(r.has_value()) << pattern_name(c.candidate.pattern);
    std::vector<HardRuleId> got;
    for (const RuleFinding& f : r->findings) {
      got.push_back(f.rule_id);
      EXPECT_EQ(f.message_key, hard_rule_id_text(f.rule_id));
    }
    EXPECT_EQ(got, c.rules) << pattern_name(c.candidate.pattern);
    EXPECT_TRUE(r->hard_valid) << pattern_name(c.candidate.pattern);
  }
}

TEST(CandidateEvaluation, TickEpsilonIsHalfATickNeverBelowTheFloor) {
  EXPECT_EQ(tick_epsilon(0.5), 0.25);
  // Half of 1e-13 would be 5e-14, so the floor of 1e-12 applies. At 2e-12 half a tick equals the
  // floor, and from there on the half counts again, as 4e-12 shows.
  EXPECT_EQ(tick_epsilon(1e-13), 1e-12);
  EXPECT_EQ(tick_epsilon(2e-12), 1e-12);
  EXPECT_EQ(tick_epsilon(4e-12), 2e-12);
  // A positive subnormal tick size is a valid tick size.
  const auto c = make_candidate(P::Zigzag, kUp, {100, 110, 104, 115}, std::numeric_limits<double>::denorm_min());
  EXPECT_TRUE(candidate::check_candidate_points(c).has_value());
}

}  // namespace
}  // namespace vd::wave_core
