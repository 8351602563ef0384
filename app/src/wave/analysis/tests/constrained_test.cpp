/*
 * Checks how a constrained response is put together from an automatic analysis, a validated
 * constraint set and the engine's outcome, using a small hand-made frame in place of a real engine
 * run. The usual path is a fixture, whose pin and constraint items go through validation, and then
 * the builder, which gets the frame-result ids along with the analysis. The tests look at the
 * selection, conflicts, applied ids, evidence, fingerprints and written text that come out. The
 * last test leaves the builder aside and drives the constrained frame run with an engine that
 * counts its calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <nlohmann/json.hpp>

#include "wave/analysis/constrained.hpp"
#include "wave/analysis/frame_run.hpp"

namespace vd::wave_session {
namespace {

using nlohmann::json;
using wave_commands::WaveConstraintDto;
using wave_commands::WavePinnedCandidateDto;
namespace cs = wave_core::constraints;

// The index ties three things together: entry i is the role of pivot i in both candidates and in
// the pin. Changing the order or the length means changing the loops over six as well.
constexpr std::string_view kImpulse[] = {"origin", "one", "two", "three", "four", "five"};

// Six pivots of an up impulse and two candidates over them: the engine's
// selection is the first ("candidate:engine", lineage "L-engine"); the
// second ("candidate:other", lineage "L-other") is the one a pin may ask for.
struct Fixture {
  // Both members hold the same frame object, so a test can see through the second whether the
  // builder wrote into the shared frame or worked on a copy.
  WaveAnalysisResponse analysis;
  SharedFrame original;

  Fixture() {
    auto frame = std::make_shared<wave_types::PublicWaveFrame>();
    for (int i = 0; i < 6; ++i) {
      wave_types::PublicPivot p;
      p.id = "pivot:" + std::to_string(i);
      p.time_ms = 1'000 * (i + 1);
      // Lows are at 1.100, 1.102 and 1.104 and highs at 1.104, 1.106 and 1.108, each plus
      // 0.0000001. For i = 3 that is 1.1 + 0.001 * 6 + 0.0000001 = 1.1060001.
      p.price = 1.1 + 0.001 * ((i % 2 == 0) ? i : i + 3) + 0.0000001;  // not a round binary number
      p.kind = i % 2 == 0 ? "low" : "high";
      frame->pivots.push_back(p);
    }
    // The two candidates differ in id and lineage alone. Type, direction and anchors are equal, so
    // a pin can tell them apart only by its lineage.
    for (std::string name : {"engine", "other"}) {
      wave_types::PublicCandidate c;
      c.id = "candidate:" + name;
      c.lineage_id = "L-" + name;
      c.pattern_type = "impulse";
      c.direction = "up";
      c.is_current = true;
      for (int i = 0; i < 6; ++i) c.anchors.push_back({std::string(kImpulse[i]), frame->pivots[i].id});
      frame->candidates.push_back(c);
    }
    // Selected and current start out equal, which lets a test see that a pin moves the first and
    // leaves the second.
    frame->selected_candidate_id = "candidate:engine";
    frame->current_candidate_id = "candidate:engine";
    original = frame;
    analysis.primary = frame;
    analysis.ruleset = ruleset_info(wave_core::RuleSet::from_id("classic-v1"));
    analysis.mapping.primary.role = project::FrameRole::Primary;
  }

  // With its defaults the pin fits "candidate:other". Times and prices are copied from the pivots
  // unrounded, because a match needs the exact price.
  WavePinnedCandidateDto pin(std::string rule_set = "classic-v1", std::string lineage = "L-other") const {
    WavePinnedCandidateDto p{"pin", std::move(rule_set), "impulse", "up", std::move(lineage), {}};
    for (int i = 0; i < 6; ++i) {
      const auto& pivot = original->pivots[i];
      p.anchors.push_back(
          {"a" + std::to_string(i), project::ConstraintStrength::Hard,
           project::PointTarget{std::string(kImpulse[i]), pivot.time_ms, pivot.price}});
    }
    return p;
  }
};

WaveConstraintDto direction_item(std::string id) {
  return {std::move(id), project::ConstraintStrength::Hard, project::DirectionTarget{"up"}};
}

// A null pin means a set without one. The rule set given here belongs to the constraints, not to
// the analysis, and each test with a pin passes the pin's own.
wave_constraints::ValidatedWaveConstraints validated(const std::vector<WaveConstraintDto>& items,
                                                     const WavePinnedCandidateDto* pin, std::uint64_t revision = 7,
                                                     std::string rule_set = "classic-v1") {
  auto v = wave_constraints::validate_constraints(
      wave_constraints::ConstraintFields{1, revision, items, pin, rule_set});
  // ASSERT cannot be used in a function that returns a value, so a refusal is recorded here with
  // its message before the value is taken.
  EXPECT_TRUE(v) << (v ? "" : v.error().message);
  return std::move(v).value();
}

struct Built {
  WaveConstrainedResponse response;
  FrameResultIds ids;
};

Built build(const Fixture& f, const wave_constraints::ValidatedWaveConstraints& c,
            const wave_core::frame::FrameConstraintOutcome& outcome) {
  // The ids start as those of the engine's frame, taken before the build. The builder brings the
  // primary one up to date in place, which is why they are returned beside the response.
  FrameResultIds ids{frame_result_id(*f.original), std::nullopt, std::nullopt};
  auto r = build_constrained_result(f.analysis, c, outcome, ids);
  EXPECT_TRUE(r);
  return {std::move(r).value(), ids};
}

TEST(ConstrainedResult, PinnedCandidateDecidesThePrimarySelection) {
  const Fixture f;
  const std::string engine_id = frame_result_id(*f.original);
  auto last_bit = f.pin();
  auto& moved = std::get<project::PointTarget>(last_bit.anchors[3].target);
  // The next double above about 1.106 is some 2.2e-16 away, far less than any price step. A
  // comparison with a tolerance would accept it, so this anchor shows that the match is exact.
  moved.price = std::nextafter(moved.price, 2.0);
  const auto other_lineage = f.pin("classic-v1", "L-none");

  struct Case {
    const char* name;
    std::optional<WavePinnedCandidateDto> pin;
    std::string rule_set;  // of the constraint set; the analysis is classic-v1
    // What the engine's outcome reports, as against the last flag below, which is what the
    // response must say.
    bool engine_empty;
    std::optional<std::string> selected, current;
    bool empty;
    std::size_t mismatches;
  };
  // In the first row the engine's empty flag passes through although a candidate stays selected.
  // In the classic-v2 row lineage and anchors do fit "candidate:other", so the rule set alone
  // causes the mismatch, and the current candidate is cleared along with the selected one.
  const Case cases[] = {
      {"no pin keeps the engine's selection and flag", std::nullopt, "classic-v1", true, "candidate:engine",
       "candidate:engine", true, 0},
      {"no pin, engine not empty", std::nullopt, "classic-v1", false, "candidate:engine", "candidate:engine", false, 0},
      {"a matching pin selects its candidate; the current one stays", f.pin(), "classic-v1", false, "candidate:other",
       "candidate:engine", false, 0},
      {"a pin of another rule set clears the selection", f.pin("classic-v2"), "classic-v2", false, std::nullopt,
       std::nullopt, true, 1},
      {"a price one bit off matches nothing", last_bit, "classic-v1", false, std::nullopt, std::nullopt, true, 1},
      {"another lineage matches nothing", other_lineage, "classic-v1", false, std::nullopt, std::nullopt, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto constraints = validated({}, c.pin ? &*c.pin : nullptr, 7, c.rule_set);
    wave_core::frame::FrameConstraintOutcome outcome;
    outcome.empty_due_to_constraints = c.engine_empty;
    const auto [r, ids] = build(f, constraints, outcome);
    EXPECT_EQ(r.analysis.primary->selected_candidate_id, c.selected);
    EXPECT_EQ(r.analysis.primary->current_candidate_id, c.current);
    EXPECT_EQ(r.empty_due_to_constraints, c.empty);
    EXPECT_EQ(r.conflicts.size(), c.mismatches);
    if (c.mismatches == 1) {
      EXPECT_EQ(r.conflicts[0], (WaveConstraintConflict{"PINNED_CANDIDATE_MISMATCH", {"pin"},
                                                        "wave.constraintConflict.pinnedCandidateMismatch"}));
      EXPECT_TRUE(r.applied_constraint_ids.empty()) << "the pin is named by a conflict";
    } else if (c.pin) {
      EXPECT_EQ(r.applied_constraint_ids, std::vector<std::string>{"pin"});
    }
    EXPECT_EQ(ids.primary, frame_result_id(*r.analysis.primary)) << "the primary frame-result id follows the frame";
    // The id is derived from the frame, selection included, so a pin that moves or clears the
    // selection must give a new one. Rows that keep the engine's selection skip this check.
    if (c.selected != f.original->selected_candidate_id) {
      EXPECT_NE(ids.primary, engine_id);
    }
    // The synthesis speaks of the selection as it now stands.
    EXPECT_EQ(r.analysis.synthesis.primary_candidate_id, c.selected);
  }
  // The shared frame the cache holds keeps the engine's selection.
  EXPECT_EQ(f.original->selected_candidate_id, "candidate:engine");
  EXPECT_EQ(f.original->current_candidate_id, "candidate:engine");
}

// Under classic-v5 the pin's lineage, which neither candidate carries, does not count against it.
// Both candidates then fit by type, direction and all six anchors, and the first in frame order is
// taken. Under classic-v1 an unknown lineage is a mismatch, as the table above shows.
TEST(ConstrainedResult, FifthWaveLineageIsWaivedForAFullImpulsePin) {
  Fixture f;
  // The fixture gets a fresh frame with the same content, set in both places so that the id taken
  // in build belongs to the frame the analysis holds.
  auto frame = std::make_shared<wave_types::PublicWaveFrame>(*f.original);
  f.analysis.ruleset = ruleset_info(wave_core::RuleSet::from_id("classic-v5"));
  f.analysis.primary = frame;
  f.original = frame;
  const auto pin = f.pin("classic-v5", "v5-lineage:someone-else");
  const auto r = build(f, validated({}, &pin, 1, "classic-v5"), {}).response;
  EXPECT_EQ(r.analysis.primary->selected_candidate_id, "candidate:engine") << "the first fitting candidate wins";
  EXPECT_TRUE(r.conflicts.empty());
  EXPECT_FALSE(r.empty_due_to_constraints);
}

TEST(ConstrainedResult, EngineMismatchIsNotRepeatedAndConflictsAreSortedOnce) {
  const Fixture f;
  const auto pin = f.pin("classic-v2");
  const auto constraints = validated({direction_item("d1"), direction_item("d2"), direction_item("d3")}, &pin, 7,
                                     "classic-v2");
  wave_core::frame::FrameConstraintOutcome outcome;
  // Four conflicts go in and the builder finds the pin mismatch once more, yet three come out. The
  // two direction entries become one once their ids are sorted, the mismatch is kept once, and the
  // unknown code gets the generic message key. Only d3 is named by no conflict, so it alone counts
  // as applied.
  outcome.conflicts = {{"HARD_DIRECTION_CONFLICT", {"d2", "d1"}},
                       {"PINNED_CANDIDATE_MISMATCH", {"pin"}},
                       {"HARD_DIRECTION_CONFLICT", {"d1", "d2"}},
                       {"SOMETHING_NEW", {"d1"}}};
  const auto r = build(f, constraints, outcome).response;
  const std::vector<WaveConstraintConflict> expected{
      {"HARD_DIRECTION_CONFLICT", {"d1", "d2"}, "wave.constraintConflict.hardDirection"},
      {"PINNED_CANDIDATE_MISMATCH", {"pin"}, "wave.constraintConflict.pinnedCandidateMismatch"},
      {"SOMETHING_NEW", {"d1"}, "wave.constraintConflict.generic"},
  };
  EXPECT_EQ(r.conflicts, expected);
  EXPECT_TRUE(r.empty_due_to_constraints) << "the builder still finds no match";
  EXPECT_EQ(r.applied_constraint_ids, std::vector<std::string>{"d3"});
}

TEST(ConstrainedResult, ConflictOrderPutsAPrefixListFirst) {
  // The order is by code, then by id list, so "A" comes before "AB" and {"a"} before {"a", "b"}.
  // The message key takes no part in equality: of the two {"a", "b"} entries the one with "k1"
  // came first and stays, and five entries become four.
  std::vector<WaveConstraintConflict> c{{"B", {"x"}, "k"}, {"A", {"a", "b"}, "k1"}, {"A", {"a"}, "k"},
                                        {"A", {"a", "b"}, "k2"}, {"AB", {}, "k"}};
  sort_and_dedupe_conflicts(c);
  const std::vector<WaveConstraintConflict> expected{
      {"A", {"a"}, "k"}, {"A", {"a", "b"}, "k1"}, {"AB", {}, "k"}, {"B", {"x"}, "k"}};
  EXPECT_EQ(c, expected) << "the first of equal conflicts keeps its message key";
}

TEST(ConstrainedResult, PreferenceEvidenceUsesThePrimaryCandidateIds) {
  const Fixture f;
  wave_core::frame::FrameConstraintOutcome outcome;
  wave_core::search::CandidatePreference group;
  group.matches = {{"d1", "k9", "classic-v1-constraints-v1", true, 250}, {"d2", "k9", "classic-v1-constraints-v1", false, 0}};
  // The empty group adds no evidence. The other group's two matches become two entries in their
  // order, the unmatched one with zero points included.
  outcome.preferences = {wave_core::search::CandidatePreference{}, group};
  const auto r = build(f, validated({direction_item("d1"), direction_item("d2")}, nullptr), outcome).response;
  ASSERT_EQ(r.preference_evidence.size(), 2u);
  EXPECT_EQ(r.preference_evidence[0], (WavePreferenceEvidence{wave_types::candidate_public_id("k9"), "d1", true, 250,
                                                              "classic-v1-constraints-v1"}));
  EXPECT_EQ(r.preference_evidence[1].constraint_id, "d2");
  // The comma at the end of the sought text shows that the second entry follows the first
  // directly, and the search also fixes the order of the members.
  EXPECT_NE(constrained_response_text(r).find(
                R"("preferenceEvidence":[{"candidateId":")" + wave_types::candidate_public_id("k9") +
                R"(","constraintId":"d1","matched":true,"bonusBasisPoints":250,"policy":"classic-v1-constraints-v1"},)"),
            std::string::npos);
}

TEST(ConstrainedResult, FingerprintFollowsTheRevisionAndNothingElseChanges) {
  const Fixture f;
  const std::vector<WaveConstraintDto> items{direction_item("d1")};
  const auto a = build(f, validated(items, nullptr, 7), {}).response;
  const auto again = build(f, validated(items, nullptr, 7), {}).response;
  // Only the revision differs, 8 instead of 7. The outer fingerprint must change with it, while
  // the one in the analysis context must not.
  const auto b = build(f, validated(items, nullptr, 8), {}).response;
  EXPECT_EQ(a.result_fingerprint, again.result_fingerprint);
  EXPECT_EQ(a.result_fingerprint.size(), 64u);
  EXPECT_EQ(a.result_fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a.result_fingerprint, b.result_fingerprint);
  EXPECT_EQ(a.analysis.context.result_fingerprint, b.analysis.context.result_fingerprint);
  EXPECT_FALSE(a.analysis.context.result_fingerprint.empty());

  // The nine members, in their order.
  const json doc = json::parse(constrained_response_text(b));
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  // nlohmann sorts object keys; the text keeps the written order.
  const std::string text = constrained_response_text(b);
  // Each search starts where the last key was found, so a key written earlier than its predecessor
  // is not found there and the test stops.
  std::size_t at = 0;
  for (std::string_view k : {"schemaVersion", "resultFingerprint", "analysis", "constraintsVersion",
                             "constraintsRevision", "appliedConstraintIds", "preferenceEvidence", "conflicts",
                             "emptyDueToConstraints"}) {
    const auto found = text.find("\"" + std::string(k) + "\":", at);
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
  EXPECT_EQ(keys.size(), 9u);
  EXPECT_EQ(doc["constraintsRevision"], 8);
  EXPECT_EQ(doc["appliedConstraintIds"], json::array({"d1"}));
  EXPECT_EQ(doc["conflicts"], json::array());
}

TEST(ConstrainedResult, ATickThatIsNotPositiveIsRefusedBeforeTheEngineRuns) {
  int calls = 0;
  const IncrementalEngine engine = [&](wave_core::incremental::IncrementalRequest, const cs::ConstraintSet*,
                                       const wave_core::CancelFlag*)
      -> wave_core::WaveResult<wave_core::incremental::IncrementalAnalysis> {
    ++calls;
    // Were the engine reached, this answer would come back as a cancellation, which the expected
    // error code below tells apart from the refusal.
    return unexpected(wave_core::WaveAnalysisError(wave_core::WaveAnalysisError::Cancelled{}));
  };
  LoadedWaveFrame frame;
  frame.wave_bars.resize(20);
  const cs::ConstraintSet set;
  const WaveRequestToken token = new_request_token();
  // NaN and infinity are listed because a plain test for "zero or less" lets both through: every
  // ordered comparison with NaN is false, and infinity is greater than zero.
  for (double tick : {0.0, -1e-5, std::nan(""), double(INFINITY)}) {
    const auto r = run_incremental_constrained(engine, frame, FrameRunSettings{tick}, nullptr, set, token);
    ASSERT_FALSE(r) << tick;
    // The engine's own refusal ("invalid wave setting: candidate tick_size
    // must be positive"), reported as a fault, not as a user conflict.
    EXPECT_EQ(r.error().code, WaveErrorCode::CoreAnalysisFailed) << tick;
    EXPECT_EQ(r.error().handling, WaveErrorHandling::Report) << tick;
    ASSERT_TRUE(r.error().details_json);
    // Compared as parsed JSON, so the order of the members in the details does not matter here.
    EXPECT_EQ(json::parse(*r.error().details_json),
              json({{"coreError", "INVALID_SETTING"}, {"reason", "candidate tick_size must be positive"}}))
        << tick;
  }
  // Checked after the loop, so it covers all four ticks.
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vd::wave_session
