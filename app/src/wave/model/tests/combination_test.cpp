/*
 * Checks how a combination candidate of the engine becomes a public candidate, and how public
 * candidates are written as JSON. The conversion tests build engine records with the shared
 * fixtures, change one input at a time and go through one local helper that fills in the rest.
 * Expected ids are rebuilt with the same id functions the model uses, so those tests pin the parts
 * of an id and their order rather than its final text. The last test skips the conversion and
 * compares hand-built records with their complete text, then with a byte count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model_fixtures.hpp"
#include "wave/model/candidate_json.hpp"
#include "wave/model/combination.hpp"

namespace vd::wave_types {
namespace {

using namespace testing;
namespace wc = wave_core;

// Joins each point to the next, so four points give three legs and fewer than two give none. All
// keys are pushed before the first leg is built, because a growing vector moves its strings. The
// keys stay with the caller, who also needs them to form the expected ids and must keep them alive
// while the legs are in use.
std::vector<LegRef> legs_between(const std::vector<wc::Pivot>& points, std::vector<std::string>& keys) {
  keys.clear();
  for (std::size_t i = 1; i < points.size(); ++i) keys.push_back(edge_key(points[i - 1], points[i]));
  std::vector<LegRef> legs;
  for (std::size_t i = 1; i < points.size(); ++i) legs.push_back({keys[i - 1], points[i - 1].id, points[i].id});
  return legs;
}

// Puts the arguments in an order where those that vary can be left off. By default there is no
// provisional start, no recursive tree and the primary role, so a test names just what it is
// about.
PublicCandidate convert(const wc::combination::CombinationCandidate& c, std::span<const LegRef> legs,
                        WaveFrameRole role = WaveFrameRole::Primary,
                        std::optional<std::int64_t> provisional_from = std::nullopt,
                        const wc::recursive::RecursiveStructure* tree = nullptr,
                        const wc::RuleSet& rule_set = wc::RuleSet::classic(4)) {
  return combination_candidate_to_public(role, rule_set, legs, c, provisional_from, tree);
}

// The expected values are exact in binary, so plain equality is enough. Stability is the confirmed
// share of the components, 1 of 2 or 50.0, and fit is 7350 basis points divided by 100.
TEST(CombinationCandidate, ScoresComeFromTheComponents) {
  const auto points = pivots(0, 4);
  auto engine = combination("wxy:1", wc::WavePattern::Wxy, points, 2);
  const auto c = convert(engine, {});
  EXPECT_EQ(c.scores.stability, 50.0);  // one of two components confirmed
  EXPECT_EQ(c.scores.fit, 73.5);        // mean 7350 basis points
  EXPECT_EQ(c.scores.ranking, 60.0);
  EXPECT_TRUE(c.scores.evidence.empty());
  EXPECT_EQ(c.rank, 2u);
  EXPECT_FALSE(c.is_current);
  EXPECT_EQ(c.kind, "combination");
  // Without components the share would be 0 / 0. The result has to be 0.0; a NaN would fail this
  // comparison, since it equals nothing.
  engine.evaluation.components.clear();
  EXPECT_EQ(convert(engine, {}).scores.stability, 0.0);
}

// A candidate is provisional when a point's time or its confirmation lies at or after the given
// start, or when a point is still developing.
TEST(CombinationCandidate, ProvisionalFromTheFrameTimeOrADevelopingPoint) {
  const auto points = pivots(0, 4);
  const auto engine = combination("wxy:1", wc::WavePattern::Wxy, points, 1);
  // The cases are placed around the time T of the last point. Start T catches the point itself, so
  // the limit is inclusive. T + 1 ms lies after all points but before the confirmation at T + 3
  // minutes, so it still counts. T + 10 minutes is later than both.
  const std::int64_t last = points.back().time_ms;
  const struct {
    const char* name;
    std::optional<std::int64_t> from;
    bool provisional;
  } cases[] = {
      {"no provisional-from, all confirmed", std::nullopt, false},
      {"from equal to the last point's time", last, true},
      {"from after every time but before a confirmation", last + 1, true},  // confirmed 3 minutes later
      {"from after every confirmation", last + 10 * kMinute, false},
  };
  for (const auto& c : cases) {
    const auto out = convert(engine, {}, WaveFrameRole::Primary, c.from);
    EXPECT_EQ(out.provisional, c.provisional) << c.name;
    // The projection carries its own flag, which must not drift from the candidate's.
    EXPECT_EQ(out.projection.provisional, c.provisional) << c.name;
  }
  // No start is given here, so the developing point alone has to make the candidate provisional.
  const auto developing = combination("wxy:2", wc::WavePattern::Wxy, pivots(0, 4, true), 1);
  EXPECT_TRUE(convert(developing, {}).provisional);
}

// Starts from one engine record and varies role, rule set and lineage text in turn, so a differing
// id can be put down to a single input.
TEST(CombinationCandidate, IdsDependOnRoleRuleSetAndLineage) {
  const auto points = pivots(0, 4);
  auto engine = combination("wxy:1", wc::WavePattern::Wxy, points, 1);
  const auto primary = convert(engine, {});
  const auto higher = convert(engine, {}, WaveFrameRole::Higher);
  EXPECT_NE(primary.id, higher.id);
  EXPECT_NE(primary.lineage_id, higher.lineage_id);
  // Pivot ids carry the role as well: the same engine pivot seen in two frames is two public
  // pivots.
  EXPECT_NE(primary.pivot_ids, higher.pivot_ids);
  EXPECT_NE(primary.lineage_id,
            convert(engine, {}, WaveFrameRole::Primary, std::nullopt, nullptr, wc::RuleSet::classic(3)).lineage_id);
  // Without a lineage text the id stands in; two candidates with one lineage text share it.
  EXPECT_EQ(primary.lineage_id, PublicIdBuilder("lineage")
                                    .scope(WaveFrameRole::Primary)
                                    .part("classic-v5")
                                    .part("wxy")
                                    .part("up")
                                    .part("wxy:1")
                                    .finish());
  // The two candidates differ in key and in points, but share pattern, direction, role and rule
  // set. Those are parts of the lineage id too, so equal lineage text would not be enough if one
  // of them differed.
  engine.evaluation.lineage_id = "shared";
  auto other = combination("wxy:other", wc::WavePattern::Wxy, pivots(1, 4), 1);
  other.evaluation.lineage_id = "shared";
  EXPECT_EQ(convert(engine, {}).lineage_id, convert(other, {}).lineage_id);
  // The component's own key is published in the candidate scope, which lets a reader find the
  // component among the simple candidates.
  EXPECT_EQ(primary.components[0].source_candidate_id,
            scoped_id("candidate", WaveFrameRole::Primary, "zz:wxy:1:w"));
  // Built from the finished public id of the candidate, so whatever changes that id changes the
  // projection's id as well.
  EXPECT_EQ(primary.projection.id, PublicIdBuilder("projection")
                                       .scope(WaveFrameRole::Primary)
                                       .part(primary.id)
                                       .part("classic-v5-combination-projection-v1")
                                       .finish());
  EXPECT_EQ(primary.projection.completion_leg, "y");
  // The delegated projection's item, then the combination's three.
  EXPECT_EQ(primary.projection.evidence.size(), 4u);
}

// A pair of neighbouring points without a leg in the frame is skipped: no error, no placeholder.
// The edge list can therefore be shorter than the number of point pairs.
TEST(CombinationCandidate, EdgesOnlyWhereAFrameLegJoinsThePoints) {
  const auto points = pivots(0, 4);
  std::vector<std::string> keys;
  auto legs = legs_between(points, keys);
  legs.erase(legs.begin() + 1);  // no leg from point 1 to point 2
  // Legs 0-1 and 2-3 are left. `keys` was not touched by the erase, so `keys[2]` still names the
  // edge from point 2 to point 3.
  const auto c = convert(combination("wxy:1", wc::WavePattern::Wxy, points, 1), legs);
  EXPECT_EQ(c.edge_ids, (std::vector<std::string>{scoped_id("leg", WaveFrameRole::Primary, keys[0]),
                                                  scoped_id("leg", WaveFrameRole::Primary, keys[2])}));
}

// Three texts follow from the recursive tree together: status, scope and child grammar. The 5-3-5
// flag is taken from the tree independently of them.
TEST(CombinationCandidate, RecursionDecidesStatusScopeAndGrammar) {
  const auto points = pivots(0, 4);
  const auto engine = combination("wxy:1", wc::WavePattern::Wxy, points, 1);
  wc::recursive::RecursiveStructure proven;
  proven.state = wc::recursive::RecursiveTreeState::RecursivelyValidated;
  proven.requested_depth = 2;
  proven.validated_depth = 2;
  proven.all_terminals_confirmed = true;
  proven.wave_c_child_structure_observed = true;
  // Keeps the state RecursivelyValidated but reaches depth 1 of the 2 requested. The state alone
  // must not be enough: this tree reads as partial, just like no tree at all.
  auto shallow = proven;
  shallow.validated_depth = 1;
  const struct {
    const char* name;
    const wc::recursive::RecursiveStructure* tree;
    const char* status;
    const char* scope;
    const char* grammar;
    // True for the shallow tree also, because it follows `wave_c_child_structure_observed` and not
    // the depth reached.
    bool five_three_five;
  } cases[] = {
      {"no tree", nullptr, "partialChildGrammar", "delegatedChildEvidence", "partial", false},
      {"validated below the requested depth", &shallow, "partialChildGrammar", "delegatedChildEvidence", "partial",
       true},
      {"validated", &proven, "recursiveChildGrammarValidated", "recursiveChildGrammar", "validated", true},
  };
  for (const auto& c : cases) {
    const auto out = convert(engine, {}, WaveFrameRole::Primary, std::nullopt, c.tree);
    EXPECT_EQ(out.semantic_status, c.status) << c.name;
    EXPECT_EQ(out.classification_scope, c.scope) << c.name;
    EXPECT_EQ(out.confirmation.child_grammar, c.grammar) << c.name;
    EXPECT_EQ(out.confirmation.complete_five_three_five, c.five_three_five) << c.name;
  }
  // Without points there is no last pivot to judge. The candidate must fall back to developing
  // texts and leave the endpoint index unset, and the conversion must not read a last element.
  auto empty = engine;
  empty.geometry.pivots.clear();
  empty.geometry.anchors.clear();
  const auto none = convert(empty, {});
  EXPECT_EQ(none.semantic_status, "developingChildEvidence");
  EXPECT_EQ(none.confirmation.terminal_pivot, "developing");
  EXPECT_FALSE(none.endpoint_bar_index.has_value());
  EXPECT_TRUE(none.pivot_ids.empty());
}

// Hand-built records with short ids, so the text can be read as a whole.
PublicCandidate simple_record() {
  // Fields not set here keep their defaults, and the expected texts rely on that: the projection's
  // lists come out as `[]` and its channel as null.
  PublicCandidate c;
  c.id = "candidate:s1";
  c.lineage_id = "lineage:s1";
  c.rank = 1;
  c.is_current = true;
  c.semantic_status = "pivotConfirmedGeometry";
  c.classification_scope = "topLevelGeometryOnly";
  c.endpoint_bar_index = 40;
  c.confirmation = combination_confirmation(false, "unresolved", false);
  c.confirmation.parent_leg_label = "c";
  c.kind = "simple";
  c.pattern_type = "zigzag";
  c.direction = "down";
  c.pivot_ids = {"pivot:p0", "pivot:p1"};
  c.edge_ids = {"leg:l0"};
  c.anchors = {{"origin", "pivot:p0"}, {"a", "pivot:p1"}};
  WaveRuleEvidence e;
  e.id = "evidence:e1";
  e.registry_id = "ZZ-H-001";
  e.status = "passed";
  // Holds quotes and a line feed so that escaping shows in the text; both must come out with a
  // backslash.
  e.message_key = "wave.\"quoted\"\n";
  e.involved_pivot_ids = {"pivot:p0"};
  e.actual = JsonValue::array();
  // Set as z, then a, but written as a, then z: the text does not depend on the order of the
  // calls. The double keeps its fraction as 1.0 while the integer is written as -1.
  e.actual.push(JsonValue::object().set("z", 1.0).set("a", std::int64_t{-1}));
  e.expected = JsonValue::array();
  c.hard_rule_evidence = {e};
  // JSON has no NaN, so the fit must be written as null. The other two scores show that whole and
  // fractional doubles keep a decimal point.
  c.scores = {std::nan(""), 60.0, 75.5, {}};
  c.projection.id = "projection:s1";
  c.projection.status = "active";
  c.projection.completion_leg = "c";
  c.provisional = false;
  return c;
}

// Compares whole texts, so a renamed, moved, added or dropped key fails the test. Both kinds of
// candidate share one layout.
TEST(CandidateText, ASimpleAndACombinationCandidateAsWritten) {
  const std::string simple = write_json_text([](auto& w) { serialize_candidate(w, simple_record()); });
  EXPECT_EQ(simple,
            R"({"id":"candidate:s1","lineageId":"lineage:s1","rank":1,"isCurrent":true,)"
            R"("semanticStatus":"pivotConfirmedGeometry","classificationScope":"topLevelGeometryOnly",)"
            R"("endpointBarIndex":40,"confirmation":{"terminalPivot":"confirmed","topLevelGeometry":"validated",)"
            R"("childGrammar":"unresolved","completeFiveThreeFive":false,"parentPosition":"unresolved",)"
            R"("parentLegLabel":"c","trendContext":"unresolved","waveDegree":"unresolved","fullyConfirmed":false,)"
            R"("waveCConfirmed":false},"kind":"simple","patternType":"zigzag","direction":"down",)"
            R"("pivotIds":["pivot:p0","pivot:p1"],"edgeIds":["leg:l0"],)"
            R"("anchors":[{"label":"origin","pivotId":"pivot:p0"},{"label":"a","pivotId":"pivot:p1"}],)"
            R"("components":[],"hardRuleEvidence":[{"id":"evidence:e1","registryId":"ZZ-H-001","status":"passed",)"
            R"("messageKey":"wave.\"quoted\"\n","involvedPivotIds":["pivot:p0"],"actual":[{"a":-1,"z":1.0}],)"
            R"("expected":[]}],"scores":{"fit":null,"stability":60.0,"ranking":75.5,"evidence":[]},)"
            R"("projection":{"id":"projection:s1","status":"active","completionLeg":"c","targetZones":[],)"
            R"("channel":null,"timeWindows":[],"hardInvalidationLevels":[],"completionIntersections":[],)"
            R"("observation":{},"evidence":[],"provisional":false},"provisional":false})");

  PublicCandidate combo = simple_record();
  combo.id = "candidate:c1";
  combo.kind = "combination";
  combo.pattern_type = "wxy";
  // An unset endpoint index or parent leg label drops its key from the text. The lists cleared
  // below behave differently: their keys stay, with `[]`.
  combo.endpoint_bar_index.reset();
  combo.confirmation.parent_leg_label.reset();
  combo.pivot_ids.clear();
  combo.edge_ids.clear();
  combo.anchors.clear();
  combo.hard_rule_evidence.clear();
  combo.components = {{"candidate:w", "w", "zigzag", "up"}, {"candidate:y", "y", "zigzag", "up"}};
  combo.scores = {73.5, 50.0, 60.0, {}};
  const std::string text = write_json_text([&](auto& w) { serialize_candidate(w, combo); });
  EXPECT_EQ(text,
            R"({"id":"candidate:c1","lineageId":"lineage:s1","rank":1,"isCurrent":true,)"
            R"("semanticStatus":"pivotConfirmedGeometry","classificationScope":"topLevelGeometryOnly",)"
            R"("confirmation":{"terminalPivot":"confirmed","topLevelGeometry":"validated",)"
            R"("childGrammar":"unresolved","completeFiveThreeFive":false,"parentPosition":"unresolved",)"
            R"("trendContext":"unresolved","waveDegree":"unresolved","fullyConfirmed":false,)"
            R"("waveCConfirmed":false},"kind":"combination","patternType":"wxy","direction":"down",)"
            R"("pivotIds":[],"edgeIds":[],"anchors":[],)"
            R"("components":[{"sourceCandidateId":"candidate:w","role":"w","patternType":"zigzag","direction":"up"},)"
            R"({"sourceCandidateId":"candidate:y","role":"y","patternType":"zigzag","direction":"up"}],)"
            R"("hardRuleEvidence":[],"scores":{"fit":73.5,"stability":50.0,"ranking":60.0,"evidence":[]},)"
            R"("projection":{"id":"projection:s1","status":"active","completionLeg":"c","targetZones":[],)"
            R"("channel":null,"timeWindows":[],"hardInvalidationLevels":[],"completionIntersections":[],)"
            R"("observation":{},"evidence":[],"provisional":false},"provisional":false})");

  // The same writer runs on a sink that counts. Its total has to equal the length of the written
  // text, or sizes found without building the text would be wrong.
  ByteCounter counter;
  JsonWriter<ByteCounter> w(counter);
  serialize_candidate(w, combo);
  EXPECT_EQ(counter.size(), text.size());
}

}  // namespace
}  // namespace vd::wave_types
