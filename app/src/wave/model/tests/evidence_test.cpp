/*
 * Pins the ids, statuses and JSON texts that evidence and pivots get when they are turned into
 * their public form. Most tests build a small finding by hand, convert it and compare the result
 * with a literal text or with an id rebuilt from its parts. Ids are hashes over ordered parts, so
 * a change in part order, number format or key order shows up here as a different id. The last
 * test runs pivot ids in bulk to check that reuse within a thread never mixes up two pivots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "model_fixtures.hpp"
#include "wave/model/evidence.hpp"
#include "wave/session/public_id.hpp"

namespace vd::wave_types {
namespace {

using namespace testing;

// Both objects hold the same pairs and differ only in the order of the set calls, so an id made
// from insertion order would split one finding into two.
TEST(EvidenceId, ObjectKeysInAnyInsertionOrderGiveOneId) {
  JsonValue ba = JsonValue::object();
  ba.set("b", 1.0).set("a", std::int64_t{2});
  JsonValue ab = JsonValue::object();
  ab.set("a", std::int64_t{2}).set("b", 1.0);
  const JsonValue expected = JsonValue::array();
  EXPECT_EQ(evidence_id(WaveFrameRole::Primary, "subject", "IMP-H-001", {}, ba, expected),
            evidence_id(WaveFrameRole::Primary, "subject", "IMP-H-001", {}, ab, expected));
}

// The role reaches the id and the pivot ids alike, so one finding seen from two roles shares
// neither. Rule codes count from zero while registry numbers count from one, which is why code 3
// becomes IMP-H-004.
TEST(EvidenceId, RoleSubjectAndValuesEnterTheId) {
  const auto item = finding(3, true, {pivot(0).id, pivot(1).id});
  const auto primary = rule_evidence_to_public(WaveFrameRole::Primary, "candidate:x", item);
  const auto higher = rule_evidence_to_public(WaveFrameRole::Higher, "candidate:x", item);
  EXPECT_NE(primary.id, higher.id);
  EXPECT_NE(primary.involved_pivot_ids, higher.involved_pivot_ids);
  EXPECT_NE(primary.id, rule_evidence_to_public(WaveFrameRole::Primary, "candidate:y", item).id);
  EXPECT_EQ(primary.registry_id, "IMP-H-004");
  EXPECT_EQ(primary.status, "failed");
  EXPECT_EQ(primary.involved_pivot_ids[0], pivot_public_id(WaveFrameRole::Primary, pivot(0).id));
}

// With no pivots, the hash goes straight from the registry id to the values; not even an empty
// part stands between them, since that would change the id.
TEST(EvidenceId, AFindingWithoutPivotsHashesNoPivotParts) {
  const auto item = finding(12, false, {});
  const auto e = rule_evidence_to_public(WaveFrameRole::Lower, "candidate:z", item);
  // One compact text holding two lists, ratio and count in the first, required and relation in the
  // second. It is hashed as it stands, so spacing, key order and number format all matter.
  const std::string values =
      R"([[{"key":"ratio","value":{"type":"number","value":0.618}},{"key":"count","value":{"type":"integer","value":3}}],)"
      R"([{"key":"required","value":{"type":"boolean","value":true}},{"key":"relation","value":{"type":"text","value":"below"}}]])";
  EXPECT_EQ(e.id, public_id("evidence", {kIdSchemaPart, "lower", "candidate:z", "ZZ-H-001", values}));
  EXPECT_TRUE(e.involved_pivot_ids.empty());
}

// An unavailable measure keeps its key and its number type and only the value turns null, so a
// reader can tell it from a measure that is not there.
TEST(EvidenceValues, AnUnavailableNumberIsWrittenAsANullNumber) {
  const std::vector<wave_core::EvidenceValue> measures{wave_core::EvidenceValue::number("acMove", 0.5),
                                                       wave_core::EvidenceValue::unavailable_number("ceToAcRatio")};
  EXPECT_EQ(json_text(metrics_array(measures)),
            R"([{"key":"acMove","value":{"type":"number","value":0.5}},)"
            R"({"key":"ceToAcRatio","value":{"type":"number","value":null}}])");
}

// A rule code other than kNoHardRule picks the registry id, code 2 giving IMP-H-003; otherwise the
// finding's own rule_id is used. The code also splits Information in two: "passed" with a rule
// code, "information" without one.
TEST(ManualFindings, StatusAndRegistryFollowSeverityAndRuleCode) {
  const struct {
    FindingSeverity severity;
    std::uint8_t code;
    const char* status;
    const char* registry;
    const char* severity_text;
  } cases[] = {
      {FindingSeverity::HardViolation, 2, "failed", "IMP-H-003", "hardViolation"},
      {FindingSeverity::SoftWarning, kNoHardRule, "warning", "wave.manual.note", "softWarning"},
      {FindingSeverity::Information, 0, "passed", "IMP-H-001", "information"},
      {FindingSeverity::Information, kNoHardRule, "information", "wave.manual.note", "information"},
  };
  for (const auto& c : cases) {
    WaveManualFinding f;
    f.rule_id = "wave.manual.note";
    f.involved_pivots = {"a1", "a2"};
    f.severity = c.severity;
    f.hard_rule_code = c.code;
    const auto e = finding_to_public(f);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.registry_id, c.registry);
    EXPECT_EQ(json_text(e.actual), std::string(R"({"metrics":[],"severity":")") + c.severity_text + "\"}");
    EXPECT_EQ(json_text(e.expected), "[]");
    EXPECT_EQ(e.involved_pivot_ids, (std::vector<std::string>{"a1", "a2"}));
  }
}

// The extension conversion keeps each finding's own code, while the truncation conversion gives
// TRN-H-001 whatever code comes in.
TEST(VariantFindings, RegistryIdsOfTruncationAndExtension) {
  wave_core::extension::VariantFinding first;
  first.code = "EXT-H-001";
  auto second = first;
  second.code = "EXT-H-002";
  second.status = wave_core::RuleStatus::Failed;
  const std::vector<wave_core::extension::VariantFinding> items{first, second};
  const auto ext = extension_findings(WaveFrameRole::Primary, "candidate:v", items);
  EXPECT_EQ(ext[0].registry_id, "EXT-H-001");
  EXPECT_EQ(ext[1].registry_id, "EXT-H-002");
  EXPECT_EQ(ext[1].status, "failed");
  const auto trn = truncation_findings(WaveFrameRole::Primary, "candidate:v", items);
  EXPECT_EQ(trn[0].registry_id, "TRN-H-001");
  EXPECT_EQ(trn[1].registry_id, "TRN-H-001");
}

// Seven points are more than any pattern here labels, so the label list sets the length: a zigzag
// stops after four anchors, an impulse after six.
TEST(LabelAnchors, LabelsFollowThePatternAndStopAfterItsLastOrTheSixthPoint) {
  const auto seven = ids_of(pivots(0, 7));
  const struct {
    wave_core::WavePattern pattern;
    std::vector<std::string> labels;
  } cases[] = {
      {wave_core::WavePattern::Zigzag, {"origin", "a", "b", "c"}},
      {wave_core::WavePattern::Wxy, {"origin", "w", "x", "y"}},
      {wave_core::WavePattern::TripleZigzag, {"origin", "w", "x", "y", "x", "z"}},
      {wave_core::WavePattern::Impulse, {"origin", "one", "two", "three", "four", "five"}},
      {wave_core::WavePattern::BarrierTriangle, {"origin", "a", "b", "c", "d", "e"}},
  };
  for (const auto& c : cases) {
    const auto anchors = label_anchors(seven, c.pattern, WaveFrameRole::Primary);
    std::vector<std::string> labels;
    for (const auto& a : anchors) labels.push_back(a.label);
    EXPECT_EQ(labels, c.labels);
    // Anchors pair with points by position, so the last of a zigzag's four anchors must name
    // seven[3].
    EXPECT_EQ(anchors.back().pivot_id, pivot_public_id(WaveFrameRole::Primary, seven[anchors.size() - 1]));
  }
}

TEST(WireTexts, CodesOutsideTheirTablesTakeTheStatedFallback) {
  EXPECT_EQ(pattern_text(std::uint8_t{13}), "impulse");
  EXPECT_EQ(wave_role_text(15), "root");
  EXPECT_EQ(degree_relation_text(7), "oneHigher");
  EXPECT_EQ(scale_text(9), "slow");
  EXPECT_EQ(projection_status_text(5), "unavailable");
  // A time before the epoch is written as a plain negative number.
  EXPECT_EQ(json_text(pivot_id_value(wave_core::PivotId{wave_core::PivotScale::Slow, -5, wave_core::PivotKind::Low})),
            R"({"kind":"low","scale":"slow","timeMs":-5})");
}

// Pivot ids are kept per thread once made: every role, scale, kind and time
// still names its own pivot, the same before and after the kept ids are
// dropped to make room, and equal to the id built afresh.
TEST(PivotPublicId, KeptIdsNameTheirOwnPivot) {
  // Builds the id from its parts without going through pivot_public_id, which gives the kept ids
  // something independent to be compared with. The order scope, scale, time, kind is part of the
  // id.
  const auto fresh = [](WaveFrameRole role, const wave_core::PivotId& p) {
    return PublicIdBuilder("pivot")
        .scope(role)
        .part(scale_text(static_cast<std::uint8_t>(p.scale)))
        .part_i64(p.time_ms)
        .part(pivot_kind_text(p.kind))
        .finish();
  };
  std::vector<std::string> first;
  // The first pass checks 1,003 times x 3 roles x 2 scales x 2 kinds = 12,036 ids against fresh
  // ones and records them; the second asks for all of them again and compares with the record.
  for (int pass = 0; pass < 2; ++pass) {
    // Restarts with each pass, so first[i] names the same pivot only while both passes walk the
    // loops in the same order.
    std::size_t i = 0;
    for (std::int64_t t = -3; t < 1'000; ++t) {
      for (const auto role : {WaveFrameRole::Primary, WaveFrameRole::Higher, WaveFrameRole::Lower}) {
        for (const auto scale : {wave_core::PivotScale::Fast, wave_core::PivotScale::Slow}) {
          for (const auto kind : {wave_core::PivotKind::High, wave_core::PivotKind::Low}) {
            const wave_core::PivotId p{scale, t * 60'000, kind};
            const std::string id = pivot_public_id(role, p);
            if (pass == 0) {
              ASSERT_EQ(id, fresh(role, p));
              first.push_back(id);
            } else {
              ASSERT_EQ(id, first[i]);
            }
            ++i;
          }
        }
      }
    }
  }
  // Sorting puts equal ids side by side, so finding no equal neighbours proves that all recorded
  // ids differ.
  std::sort(first.begin(), first.end());
  EXPECT_EQ(std::adjacent_find(first.begin(), first.end()), first.end());
}

}  // namespace
}  // namespace vd::wave_types
