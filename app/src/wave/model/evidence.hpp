// Rule evidence in the public result: hard-rule findings of classic and
// combination candidates, the "classic-v5" variant findings and the findings
// of a hand-drawn count become one record shape, WaveRuleEvidence, with an id
// that hashes what the finding says (its subject, rule, pivots and the exact
// text of its measured and expected values). The small value encodings that
// other converters build evidence values from live here too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave/model/json_value.hpp"
#include "wave/model/public_id.hpp"
#include "wave/model/wire_texts.hpp"
#include "wave_core/candidate.hpp"
#include "wave_core/combination.hpp"
#include "wave_core/evidence.hpp"
#include "wave_core/extension.hpp"

namespace vd::wave_types {

struct WaveRuleEvidence {
  std::string id;
  std::string registry_id;
  std::string status;
  std::string message_key;
  std::vector<std::string> involved_pivot_ids;
  JsonValue actual;
  JsonValue expected;
  friend bool operator==(const WaveRuleEvidence&, const WaveRuleEvidence&) = default;
};

// The earlier conversion of a list of engine items: the items and the records
// made from them, one each in the same order, for the same role and subject.
// An item equal to the earlier item at its place takes that record, as a
// record is a function of the role, the subject and its item alone.
template <class Item>
struct EarlierItems {
  std::span<const Item> items;
  std::span<const WaveRuleEvidence> records;

  const WaveRuleEvidence* record_for(std::size_t i, const Item& item) const {
    if (items.size() != records.size() || i >= items.size() || !(items[i] == item)) return nullptr;
    return &records[i];
  }
};

// A finding of a hand-drawn count or a teaching attempt, as the workers hand it over.
enum class FindingSeverity : std::uint8_t { HardViolation = 0, SoftWarning = 1, Information = 2 };
inline constexpr std::uint8_t kNoHardRule = 26;
struct WaveManualFinding {
  std::string rule_id;
  std::vector<std::string> involved_pivots;  // the engine's texts, copied as they are
  std::vector<wave_core::EvidenceValue> measured;
  std::vector<wave_core::EvidenceValue> expected;
  std::string message_key;
  FindingSeverity severity = FindingSeverity::Information;
  std::uint8_t hard_rule_code = kNoHardRule;
};

// {"key": name, "value": {"type": "number"|"integer"|"boolean"|"text", "value": v}}
JsonValue metric_to_value(const wave_core::EvidenceValue& measurement);
JsonValue metrics_array(std::span<const wave_core::EvidenceValue> measurements);
// {"kind": "high"|"low", "scale": ..., "timeMs": ...}
JsonValue pivot_id_value(const wave_core::PivotId& pivot);
JsonValue pivot_ids_value(std::span<const wave_core::PivotId> pivots);
std::vector<std::string> pivot_public_ids(WaveFrameRole role, std::span<const wave_core::PivotId> pivots);

// "evidence" over [schema, role, subject, registry id, each pivot id, text of [actual, expected]].
std::string evidence_id(WaveFrameRole role, std::string_view subject, std::string_view registry_id,
                        std::span<const std::string> pivot_ids, const JsonValue& actual, const JsonValue& expected);

WaveRuleEvidence finding_to_public(const WaveManualFinding& finding);
WaveRuleEvidence rule_evidence_to_public(WaveFrameRole role, std::string_view subject,
                                         const wave_core::RuleFinding& item);
std::vector<WaveRuleEvidence> rule_evidences_to_public(WaveFrameRole role, std::string_view subject,
                                                       std::span<const wave_core::RuleFinding> items,
                                                       const EarlierItems<wave_core::RuleFinding>& earlier = {});
std::vector<WaveRuleEvidence> combination_evidences_to_public(
    WaveFrameRole role, std::string_view subject, std::span<const wave_core::combination::CombinationFinding> items);
WaveRuleEvidence variant_evidence_to_public(WaveFrameRole role, std::string_view subject,
                                            std::string_view registry_id,
                                            const wave_core::extension::VariantFinding& item);
// Truncation findings are always "TRN-H-001"; extension findings "EXT-H-001"
// for the first rule and "EXT-H-002" for any other.
std::vector<WaveRuleEvidence> truncation_findings(WaveFrameRole role, std::string_view subject,
                                                  std::span<const wave_core::extension::VariantFinding> items);
std::vector<WaveRuleEvidence> extension_findings(WaveFrameRole role, std::string_view subject,
                                                 std::span<const wave_core::extension::VariantFinding> items);
std::string_view extension_registry_id(const wave_core::extension::VariantFinding& item);

struct PublicAnchor {
  std::string label;
  std::string pivot_id;
  friend bool operator==(const PublicAnchor&, const PublicAnchor&) = default;
};
// "origin" for the first point, then the pattern's labels; points past the
// pattern's last label (and past the sixth) get none.
std::vector<PublicAnchor> label_anchors(std::span<const wave_core::PivotId> points, wave_core::WavePattern pattern,
                                        WaveFrameRole role);

}  // namespace vd::wave_types
