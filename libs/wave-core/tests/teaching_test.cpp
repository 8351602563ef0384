#include "wave_core/teaching.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "manual_fixtures.hpp"

namespace vd::wave_core::teaching {
namespace {

using P = WavePattern;
using TR = TeachingResult;
using testing::drawn;

const std::vector<double> kImpulse = {100, 110, 104, 118, 112, 120};

manual::ManualCount impulse(std::string_view rule_set = "classic-v3") {
  return drawn(P::Impulse, WaveDirection::Up, {100, 110, 104, 118, 112, 120}, rule_set);
}

// A published up impulse on the drawn bars; `shift` moves the price of wave three's end.
RankedCandidate published(std::string id, std::uint64_t rank, double shift = 0, P pattern = P::Impulse,
                          std::string_view rule_set = "classic-v3") {
  RankedCandidate c;
  c.id = std::move(id);
  c.rank = rank;
  c.evaluation.pattern = pattern;
  c.evaluation.direction = WaveDirection::Up;
  c.evaluation.hard_valid = true;
  c.evaluation.rule_set = RuleSet::from_id(rule_set);
  for (std::size_t i = 0; i < kImpulse.size(); ++i) {
    WavePivot p;
    p.bar_index = 10 + 5 * i;
    p.time_ms = static_cast<std::int64_t>(p.bar_index) * 1000;
    p.price = kImpulse[i] + (i == 3 ? shift : 0);
    c.points.push_back(p);
  }
  projection::HardInvalidationLevel level;
  level.id = "inv";
  level.boundary_price = 100;
  c.projection.definition.hard_invalidation_levels.push_back(level);
  projection::PriceTargetZone zone;
  zone.lower_price = 130;
  zone.upper_price = 126;
  c.projection.target_zones.push_back(zone);
  return c;
}

TeachingAttempt attempt(TeachingExercise exercise, manual::ManualCount answer = impulse()) {
  TeachingAttempt a;
  a.answer = std::move(answer);
  a.exercise = exercise;
  return a;
}

std::string error_of(const TeachingAttempt& a, const TeachingReference& r) {
  const auto result = evaluate_teaching_attempt(a, r);
  return result ? "(no error)" : result.error().message();
}

TEST(TeachingEvaluation, LimitsAreCheckedFirst) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  const std::string prefix = "invalid wave setting: ";
  struct Case {
    const char* name;
    std::vector<std::string> considered;
    std::string public_id;
    std::optional<std::int8_t> degree;
    std::optional<double> invalidation;
    std::optional<double> target;
    std::string error;
  };
  const std::vector<std::string> too_many(65, "   ");
  const std::vector<Case> cases = {
      {"65 considered ids, even bad ones", too_many, "c", {}, {}, {}, "teaching considered candidate count exceeds limit"},
      {"three spaces", {"   "}, "c", {}, {}, {}, "teaching considered candidate id is invalid"},
      {"tab and ideographic space", {"\t\u3000"}, "c", {}, {}, {}, "teaching considered candidate id is invalid"},
      {"not UTF-8", {"ab\xff"}, "c", {}, {}, {}, "teaching considered candidate id is invalid"},
      {"overlong UTF-8 space", {"\xc0\xa0"}, "c", {}, {}, {}, "teaching considered candidate id is invalid"},
      {"257 bytes", {std::string(257, 'x')}, "c", {}, {}, {}, "teaching considered candidate id is invalid"},
      {"empty public id", {"a b"}, "", {}, {}, {}, "teaching public candidate id is invalid"},
      {"degree 17", {}, "c", 17, {}, {}, "teaching relative degree is outside supported range"},
      {"NaN invalidation", {}, "c", -16, kNan, {}, "teaching invalidation price must be finite"},
      {"infinite target", {}, "c", 16, 1.0, std::numeric_limits<double>::infinity(),
       "teaching target price must be finite"},
  };
  for (const Case& c : cases) {
    TeachingAttempt a = attempt(TeachingExercise::Free);
    a.considered_candidate_ids = c.considered;
    a.relative_degree_answer = c.degree;
    a.invalidation_answer = c.invalidation;
    a.target_answer = c.target;
    const TeachingReference r{{published(c.public_id, 1)}, std::nullopt};
    EXPECT_EQ(error_of(a, r), prefix + c.error) << c.name;
  }
  TeachingReference crowded;
  for (int i = 0; i < 65; ++i) crowded.public_candidates.push_back(published("c" + std::to_string(i), 1));
  EXPECT_EQ(error_of(attempt(TeachingExercise::Free), crowded), prefix + "teaching public candidate count exceeds limit");
  // A count of a combination pattern has no definition to grade against.
  EXPECT_EQ(error_of(attempt(TeachingExercise::Free, drawn(P::Wxy, WaveDirection::Down, {10, 5, 8, 2}, "classic-v4")),
                     TeachingReference{}),
            prefix + "teaching pattern is unsupported by the rule set");
}

TEST(TeachingEvaluation, MatchingWithinOneTickAndTheResultClasses) {
  struct Case {
    const char* name;
    TeachingExercise exercise;
    std::vector<RankedCandidate> candidates;
    TR result;
    std::vector<std::string> matched;
    bool accepted_alternative;
  };
  const std::vector<Case> cases = {
      {"1.0 tick off matches", TeachingExercise::Free, {published("a", 1, 1.0)}, TR::Valid, {"a"}, false},
      {"1.4 ticks off does not", TeachingExercise::Free, {published("a", 1, 1.4)}, TR::Inconclusive, {}, false},
      {"only an alternative", TeachingExercise::Impulse, {published("b", 2)}, TR::Valid, {"b"}, true},
      {"primary and alternative", TeachingExercise::Free, {published("b", 2), published("a", 1)}, TR::Valid,
       {"a", "b"}, false},
      {"rank 0 is never eligible", TeachingExercise::Free, {published("a", 0)}, TR::Inconclusive, {}, false},
      {"an impulse in the abc exercise", TeachingExercise::Abc, {published("a", 1)}, TR::Invalid, {}, false},
      {"invalidation without an answer", TeachingExercise::Invalidation, {published("a", 1)}, TR::Incomplete,
       {"a"}, false},
  };
  for (const Case& c : cases) {
    const auto result = evaluate_teaching_attempt(attempt(c.exercise), TeachingReference{c.candidates, std::nullopt});
    ASSERT_TRUE(result) << c.name << ": " << result.error().message();
    EXPECT_EQ(result->result, c.result) << c.name;
    EXPECT_EQ(result->matched_candidate_ids, c.matched) << c.name;
    EXPECT_EQ(result->accepted_alternative, c.accepted_alternative) << c.name;
    EXPECT_EQ(result->scores.rule_validity, 100) << c.name;
    EXPECT_EQ(result->evaluation_profile, RuleSet::classic(2)) << c.name;
  }

  // Four of six points: completeness 67, incomplete, no fit scores.
  const auto partial = evaluate_teaching_attempt(
      attempt(TeachingExercise::Free, drawn(P::Impulse, WaveDirection::Up, {100, 110, 104, 118})), {});
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->result, TR::Incomplete);
  EXPECT_EQ(partial->scores.structure, 67);
  EXPECT_EQ(partial->scores.fibonacci, 0);

  // A count breaking a hard rule is invalid and names the rule.
  const auto broken = evaluate_teaching_attempt(
      attempt(TeachingExercise::Free, drawn(P::Impulse, WaveDirection::Up, {100, 110, 104, 125, 108, 130})), {});
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->result, TR::Invalid);
  EXPECT_FALSE(broken->feedback_rule_ids.empty());
  EXPECT_LT(broken->scores.rule_validity, 100);

  // Under classic-v5 the target exercise has nothing to compare with.
  TeachingAttempt v5 = attempt(TeachingExercise::Target, impulse("classic-v5"));
  v5.target_answer = 128;
  const auto target_v5 =
      evaluate_teaching_attempt(v5, TeachingReference{{published("a", 1, 0, P::Impulse, "classic-v5")}, std::nullopt});
  ASSERT_TRUE(target_v5);
  EXPECT_EQ(target_v5->result, TR::Invalid);
  EXPECT_EQ(target_v5->scores.fibonacci, 0);
  EXPECT_EQ(target_v5->scores.alternatives, 0);
}

TEST(TeachingEvaluation, InvalidationTargetAndDegreeScores) {
  const TeachingReference reference{{published("a", 1)}, std::nullopt};
  struct Case {
    double answer;
    std::uint8_t score;
    TR result;
  };
  // The boundary is 100 on a one-unit tick.
  for (const Case c : {Case{101, 100, TR::Valid}, Case{98.5, 99, TR::Invalid}, Case{-1, 0, TR::Invalid}}) {
    TeachingAttempt a = attempt(TeachingExercise::Invalidation);
    a.invalidation_answer = c.answer;
    const auto result = evaluate_teaching_attempt(a, reference);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->scores.risk, c.score) << c.answer;
    EXPECT_EQ(result->result, c.result) << c.answer;
  }

  // The zone runs from 126 to 130, written upside down; unavailable zones do not count.
  for (const Case c : {Case{128, 100, TR::Valid}, Case{124.5, 99, TR::Invalid}}) {
    TeachingAttempt a = attempt(TeachingExercise::Target);
    a.target_answer = c.answer;
    const auto result = evaluate_teaching_attempt(a, reference);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->scores.fibonacci, c.score) << c.answer;
    EXPECT_EQ(result->result, c.result) << c.answer;
  }
  TeachingReference unavailable = reference;
  unavailable.public_candidates[0].projection.target_zones[0].status = projection::ProjectionStatus::Unavailable;
  TeachingAttempt a = attempt(TeachingExercise::Target);
  a.target_answer = 128;
  EXPECT_EQ(evaluate_teaching_attempt(a, unavailable)->result, TR::Inconclusive);

  struct Degrees {
    std::int8_t answer;
    std::int8_t reference;
    std::uint8_t score;
  };
  for (const Degrees d : {Degrees{2, -1, 25}, Degrees{2, -2, 0}, Degrees{-3, -3, 100}}) {
    TeachingAttempt degree = attempt(TeachingExercise::Degree);
    degree.relative_degree_answer = d.answer;
    const auto result = evaluate_teaching_attempt(degree, TeachingReference{reference.public_candidates, d.reference});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->scores.degree, d.score);
    EXPECT_EQ(result->result, d.score == 100 ? TR::Valid : TR::Invalid);
  }
}

TEST(TeachingEvaluation, AlternativesScoreOverEligibleCandidates) {
  TeachingReference reference;
  // Four eligible: the matched one and three others on other bars' prices.
  reference.public_candidates.push_back(published("match", 2));
  for (const char* id : {"e1", "e2", "e3"}) reference.public_candidates.push_back(published(id, 3, 5));
  // Sixteen that are not: rank 0, not hard-valid, another rule set, another pattern.
  for (int i = 0; i < 4; ++i) {
    reference.public_candidates.push_back(published("r0-" + std::to_string(i), 0));
    RankedCandidate soft = published("soft-" + std::to_string(i), 1);
    soft.evaluation.hard_valid = false;
    reference.public_candidates.push_back(soft);
    reference.public_candidates.push_back(published("v1-" + std::to_string(i), 1, 0, P::Impulse, "classic-v1"));
    reference.public_candidates.push_back(published("zz-" + std::to_string(i), 1, 0, P::Zigzag));
  }
  ASSERT_EQ(reference.public_candidates.size(), 20u);
  TeachingAttempt a = attempt(TeachingExercise::Impulse);
  a.considered_candidate_ids = {"e1", "e2", "zz-0", "match"};
  const auto result = evaluate_teaching_attempt(a, reference);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->matched_candidate_ids, (std::vector<std::string>{"match"}));
  EXPECT_EQ(result->scores.alternatives, 75);
  EXPECT_TRUE(result->accepted_alternative);
}

}  // namespace
}  // namespace vd::wave_core::teaching
