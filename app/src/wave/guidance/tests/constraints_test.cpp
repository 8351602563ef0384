/*
 * Tables and small requests drive constraint validation, first for analyze requests, then for
 * teaching attempts, and the last test goes straight to the core function that applies a
 * constraint set to pivots. The helpers build constraint items that differ only in their target,
 * and the base request validates as it stands, so a test changes just what it is about. Validation
 * yields either an error with code, handling and message, or a set with sorted ids and a
 * fingerprint, and both sides are compared. Each table row starts from a fresh request.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "wave/guidance/constraints.hpp"

namespace vd::wave_constraints {
namespace {

using wave_commands::WaveConstraintDto;
using wave_commands::WavePinnedCandidateDto;
using wave_session::WaveErrorCode;
using wave_session::WaveErrorHandling;
using Request = wave_commands::WaveConstrainedAnalyzeRequest;

// A label of nullopt makes a point that fixes time and price only; validation accepts it, while a
// label it does not know is refused.
WaveConstraintDto point(std::string id, std::optional<std::string> label, std::int64_t t, double price) {
  return {std::move(id), project::ConstraintStrength::Hard, project::PointTarget{std::move(label), t, price}};
}
WaveConstraintDto pattern(std::string id, std::string name) {
  return {std::move(id), project::ConstraintStrength::Hard, project::PatternTarget{std::move(name)}};
}
WaveConstraintDto direction(std::string id, std::string text) {
  return {std::move(id), project::ConstraintStrength::Hard, project::DirectionTarget{std::move(text)}};
}

// A complete classic-v2 zigzag count pinned on the chart.
WavePinnedCandidateDto pinned(std::string id, std::string rule_set) {
  WavePinnedCandidateDto p{std::move(id), std::move(rule_set), "zigzag", "up", "lineage-1", {}};
  const char* labels[] = {"origin", "a", "b", "c"};
  // Gives times 0, 60,000, 120,000 and 180,000 and prices 1.10, 1.11, 1.10, 1.11, so the legs
  // alternate and start upwards as the direction says.
  for (int i = 0; i < 4; ++i) p.anchors.push_back(point("k" + std::to_string(i), labels[i], 60'000 * i, 1.1 + 0.01 * (i % 2)));
  return p;
}

Request request(std::string rule_set = "classic-v2") {
  Request r;
  r.rule_set = std::move(rule_set);
  r.constraints_version = 1;
  r.constraints_revision = 4;
  return r;
}

TEST(WaveConstraintValidation, EachRefusalHasItsCodeAndMessage) {
  struct Row {
    std::string name;
    std::function<void(Request&)> change;
    std::string message;  // empty: accepted
  } rows[] = {
      {"version 2", [](Request& r) { r.constraints_version = 2; r.constraints = {direction("d", "up")}; },
       "wave constraints version or count is invalid"},
      {"33 items",
       [](Request& r) {
         // Each id is distinct and each direction valid, so the count alone can cause the refusal.
         for (int i = 0; i < 33; ++i) r.constraints.push_back(direction("d" + std::to_string(i), "up"));
       },
       "wave constraints version or count is invalid"},
      {"version 1 without items", [](Request&) {}, ""},
      {"label six", [](Request& r) { r.constraints = {point("p", "six", 0, 1.1)}; },
       "wave constraint point label is unsupported"},
      {"no label", [](Request& r) { r.constraints = {point("p", std::nullopt, 0, 1.1)}; }, ""},
      {"direction Up", [](Request& r) { r.constraints = {direction("d", "Up")}; },
       "wave constraint direction is unsupported"},
      {"diagonal under classic-v1", [](Request& r) { r.rule_set = "classic-v1"; r.constraints = {pattern("q", "diagonal")}; },
       "wave constraint pattern is not supported by the selected rule set"},
      {"diagonal under classic-v2", [](Request& r) { r.constraints = {pattern("q", "diagonal")}; }, ""},
      {"pinned classic-v2 under classic-v3",
       [](Request& r) { r.rule_set = "classic-v3"; r.pinned_candidate = pinned("a0", "classic-v2"); },
       "wave pinned candidate is not supported by the selected rule set"},
      {"unknown pattern before unknown label",
       [](Request& r) { r.constraints = {pattern("q", "sextuple"), point("p", "six", 0, 1.1)}; },
       "wave constraint pattern is unsupported"},
      {"an item error wins over the pinned count's",
       [](Request& r) {
         r.constraints = {direction("d", "sideways")};
         r.pinned_candidate = pinned("a0", "classic-v2");
         // The pinned pattern is broken too, so the request carries two faults and the message
         // tells which check ran first.
         r.pinned_candidate->pattern_type = "nothing";
       },
       "wave constraint direction is unsupported"},
      {"duplicate ids refused by the engine", [](Request& r) { r.constraints = {direction("d", "up"), direction("d", "down")}; },
       "wave constraint structure is invalid"},
  };
  for (const auto& row : rows) {
    auto r = request();
    row.change(r);
    auto v = validate_constraints(r);
    if (row.message.empty()) {
      EXPECT_TRUE(v) << row.name << " " << v.error().to_json();
      continue;
    }
    ASSERT_FALSE(v) << row.name;
    EXPECT_EQ(v.error().code, WaveErrorCode::InvalidWaveConstraint) << row.name;
    EXPECT_EQ(v.error().handling, WaveErrorHandling::UserAction) << row.name;
    EXPECT_EQ(v.error().message, row.message) << row.name;
  }
}

TEST(WaveConstraintValidation, AppliedIdsAreSortedAndTheSetIsFingerprinted) {
  auto r = request();
  r.constraints = {direction("b", "up"), pattern("a", "zigzag")};
  r.pinned_candidate = pinned("a0", "classic-v2");
  auto v = validate_constraints(r);
  ASSERT_TRUE(v) << v.error().to_json();
  // Items and the pinned candidate share one sorted list: b and a from the items plus a0 give a,
  // a0, b, the shorter a sorting before a0.
  EXPECT_EQ(v->applied_ids, (std::vector<std::string>{"a", "a0", "b"}));
  EXPECT_EQ(v->set.items.front().id, "a");
  EXPECT_EQ(v->set.revision, 4u);
  EXPECT_EQ(v->pinned_lineage_id, "lineage-1");
  EXPECT_EQ(v->fingerprint.size(), 64u);
  // The order of the items and the revision leave the fingerprint alone.
  auto swapped = r;
  // r was copied, not moved, so v still describes the original order b, a while this request
  // presents a, b.
  std::swap(swapped.constraints[0], swapped.constraints[1]);
  swapped.constraints_revision = 9;
  EXPECT_EQ(validate_constraints(swapped)->fingerprint, v->fingerprint);
}

TEST(WaveConstraintValidation, TeachingAttemptsWithoutConstraintFieldsAreUnconstrained) {
  wave_commands::WaveTeachingAttemptRequest t;
  t.rule_set = "classic-v2";
  auto none = validate_teaching_constraints(t);
  ASSERT_TRUE(none);
  // Two layers are checked: the call succeeds, and the optional inside it is empty, which is how
  // unconstrained differs from refused.
  EXPECT_FALSE(none->has_value());
  t.pinned_candidate = pinned("a0", "classic-v2");
  auto only_pinned = validate_teaching_constraints(t);
  ASSERT_TRUE(only_pinned && only_pinned->has_value());
  EXPECT_EQ((*only_pinned)->set.version, 1u);
  // The request named neither version nor revision; a pinned candidate alone is enough to get a
  // set, with version 1 and revision 0.
  EXPECT_EQ((*only_pinned)->set.revision, 0u);
}

TEST(WaveConstraintApplication, ABadTickIsACallerErrorNotAConflict) {
  wave_core::WavePivot pivot;
  pivot.time_ms = 60'000;
  pivot.price = 1.1;
  wave_core::constraints::ConstraintSet set;
  set.items.push_back({"p", wave_core::constraints::ConstraintStrength::Hard,
                       wave_core::constraints::PointTarget{std::nullopt, 60'000, 1.1}});
  // The three values fail in different ways: NaN compares false with everything, zero is the
  // boundary, and infinity is greater than zero yet no usable size.
  for (double tick : {std::nan(""), 0.0, std::numeric_limits<double>::infinity()}) {
    auto applied = wave_core::constraints::apply_constraints(std::span(&pivot, 1), tick, set);
    ASSERT_FALSE(applied) << tick;
    EXPECT_EQ(applied.error().message(), "invalid wave setting: candidate tick_size must be positive") << tick;
  }
  auto applied = wave_core::constraints::apply_constraints(std::span(&pivot, 1), 0.0001, set);
  ASSERT_TRUE(applied);
  // Pivot and target coincide in time and price, so with a proper tick the same set applies
  // without conflict; the errors above came from the tick alone.
  EXPECT_TRUE(applied->conflicts.empty());
  EXPECT_EQ(applied->anchors.size(), 1u);
}

}  // namespace
}  // namespace vd::wave_constraints
