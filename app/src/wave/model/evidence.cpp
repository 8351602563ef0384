/*
 * Turns the engine's rule findings into public WaveRuleEvidence records, and its measurements and
 * pivots into JSON values. The converters for manual, rule, combination and variant findings pick
 * a registry id and a status, render measured and expected values with metrics_array, and hand the
 * parts to make_record, which derives the id through evidence_id. The list form for rule findings
 * can copy a record from an earlier result instead of building it. The functions keep no state
 * between calls. label_anchors stands apart and pairs pivots with wave labels.
 */
#include "wave/model/evidence.hpp"

#include <variant>

namespace vd::wave_types {
namespace {


// Status and message key are stored but stay out of the id, so two records that differ in nothing
// else share one id.
WaveRuleEvidence make_record(WaveFrameRole role, std::string_view subject, std::string_view registry_id,
                             std::string_view status, std::string_view message_key,
                             std::vector<std::string> pivot_ids, JsonValue actual, JsonValue expected) {
  WaveRuleEvidence r;
  // Must come before the moves below: they may empty pivot_ids, actual and expected, and the id
  // would then no longer depend on the content.
  r.id = evidence_id(role, subject, registry_id, pivot_ids, actual, expected);
  r.registry_id = std::string(registry_id);
  r.status = std::string(status);
  r.message_key = std::string(message_key);
  r.involved_pivot_ids = std::move(pivot_ids);
  r.actual = std::move(actual);
  r.expected = std::move(expected);
  return r;
}

// Knows two outcomes; "warning" and "information" are set in finding_to_public.
std::string_view violated_status(bool failed) { return failed ? "failed" : "passed"; }

}  // namespace

// Yields a key with a nested type and value, so a reader learns the kind of a measurement even
// where the value is null. For example, an integer 3 under key "n" becomes
// {"key":"n","value":{"type":"integer","value":3}}.
JsonValue metric_to_value(const wave_core::EvidenceValue& measurement) {
  JsonValue inner = JsonValue::object(2);
  std::visit(
      [&inner](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          inner.set("type", "number").set("value", v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          inner.set("type", "integer").set("value", v);
        } else if constexpr (std::is_same_v<T, bool>) {
          inner.set("type", "boolean").set("value", v);
        } else if constexpr (std::is_same_v<T, wave_core::UnavailableNumber>) {
          // A number that could not be had keeps the type "number" and carries null, which sets it
          // apart from a measured 0.
          inner.set("type", "number").set("value", nullptr);
        } else {
          // Takes every remaining alternative of the variant, so a new one that does not convert
          // to string_view fails to compile here.
          inner.set("type", "text").set("value", std::string_view(v));
        }
      },
      measurement.value);
  JsonValue out = JsonValue::object(2);
  out.set("key", std::string_view(measurement.key)).set("value", std::move(inner));
  return out;
}

JsonValue metrics_array(std::span<const wave_core::EvidenceValue> measurements) {
  JsonArray items;
  items.reserve(measurements.size());
  for (const auto& m : measurements) items.push_back(metric_to_value(m));
  return JsonValue(std::move(items));
}

JsonValue pivot_id_value(const wave_core::PivotId& pivot) {
  JsonValue v = JsonValue::object(3);
  v.set("kind", pivot_kind_text(pivot.kind))
      .set("scale", scale_text(code_of(pivot.scale)))
      .set("timeMs", pivot.time_ms);
  return v;
}

JsonValue pivot_ids_value(std::span<const wave_core::PivotId> pivots) {
  JsonArray items;
  items.reserve(pivots.size());
  for (const auto& p : pivots) items.push_back(pivot_id_value(p));
  return JsonValue(std::move(items));
}

std::vector<std::string> pivot_public_ids(WaveFrameRole role, std::span<const wave_core::PivotId> pivots) {
  std::vector<std::string> ids;
  ids.reserve(pivots.size());
  for (const auto& p : pivots) ids.push_back(pivot_public_id(role, p));
  return ids;
}

// The id depends on role, subject, registry id, the pivot ids in their given order, and both
// values. Reordering pivots or metrics for the same finding can therefore change its id.
std::string evidence_id(WaveFrameRole role, std::string_view subject, std::string_view registry_id,
                        std::span<const std::string> pivot_ids, const JsonValue& actual, const JsonValue& expected) {
  ByteBuffer text(128);
  JsonWriter<ByteBuffer> w(text);
  // Wrapping both values in one array keeps the border between them: [[1],[]] and [[],[1]] give
  // different texts.
  w.begin_array();
  write_value(w, actual);
  write_value(w, expected);
  w.end_array();
  PublicIdBuilder b("evidence");
  b.scope(role).part(subject).part(registry_id);
  for (const std::string& id : pivot_ids) b.part(id);
  b.part(text.view());
  return b.finish();
}

WaveRuleEvidence finding_to_public(const WaveManualFinding& finding) {
  // Codes below kNoHardRule have a registry entry; a finding without one goes under its own
  // rule_id.
  const bool has_rule = finding.hard_rule_code < kNoHardRule;
  const std::string_view registry = has_rule ? hard_rule_registry_id(finding.hard_rule_code)
                                             : std::string_view(finding.rule_id);
  std::string_view severity = "information";
  // This default survives for Information findings: with a hard rule they read "passed", without
  // one "information". A hard violation reads "failed" and a soft warning "warning", whether or
  // not a rule code is present.
  std::string_view status = has_rule ? "passed" : "information";
  switch (finding.severity) {
    case FindingSeverity::HardViolation: severity = "hardViolation"; status = "failed"; break;
    case FindingSeverity::SoftWarning: severity = "softWarning"; status = "warning"; break;
    case FindingSeverity::Information: break;
  }
  JsonValue actual = JsonValue::object();
  // Severity sits inside the actual value and so enters the id: the same measurements at another
  // severity get another id.
  actual.set("metrics", metrics_array(finding.measured)).set("severity", severity);
  return make_record(WaveFrameRole::Primary, finding.rule_id, registry, status, finding.message_key,
                     finding.involved_pivots, std::move(actual), metrics_array(finding.expected));
}

WaveRuleEvidence rule_evidence_to_public(WaveFrameRole role, std::string_view subject,
                                         const wave_core::RuleFinding& item) {
  return make_record(role, subject, hard_rule_registry_id(item.rule_id), violated_status(item.failed()),
                     item.message_key, pivot_public_ids(role, item.involved_pivots), metrics_array(item.actual),
                     metrics_array(item.expected));
}

std::vector<WaveRuleEvidence> rule_evidences_to_public(WaveFrameRole role, std::string_view subject,
                                                       std::span<const wave_core::RuleFinding> items,
                                                       const EarlierItems<wave_core::RuleFinding>& earlier) {
  std::vector<WaveRuleEvidence> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The lookup gets the index and the finding, but not role or subject. The earlier records have
    // to stem from the same role and subject, since a copied record keeps its old id.
    if (const auto* record = earlier.record_for(i, items[i])) {
      out.push_back(*record);
    } else {
      out.push_back(rule_evidence_to_public(role, subject, items[i]));
    }
  }
  return out;
}

std::vector<WaveRuleEvidence> combination_evidences_to_public(
    WaveFrameRole role, std::string_view subject, std::span<const wave_core::combination::CombinationFinding> items) {
  std::vector<WaveRuleEvidence> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    out.push_back(make_record(role, subject, combination_rule_registry_id(code_of(item.rule_id)),
                              violated_status(item.failed()), item.message_key,
                              pivot_public_ids(role, item.involved_pivots), metrics_array(item.actual),
                              metrics_array(item.expected)));
  }
  return out;
}

WaveRuleEvidence variant_evidence_to_public(WaveFrameRole role, std::string_view subject,
                                            std::string_view registry_id,
                                            const wave_core::extension::VariantFinding& item) {
  return make_record(role, subject, registry_id, violated_status(item.failed()), item.message_key,
                     pivot_public_ids(role, item.involved_pivots), metrics_array(item.actual),
                     metrics_array(item.expected));
}

// Every code other than EXT-H-001 is filed under EXT-H-002. The returned views point to literals,
// so they outlive the item.
std::string_view extension_registry_id(const wave_core::extension::VariantFinding& item) {
  return item.code == "EXT-H-001" ? "EXT-H-001" : "EXT-H-002";
}

// All items share one registry id, so within one call their ids differ by pivots and values alone.
std::vector<WaveRuleEvidence> truncation_findings(WaveFrameRole role, std::string_view subject,
                                                  std::span<const wave_core::extension::VariantFinding> items) {
  std::vector<WaveRuleEvidence> out;
  for (const auto& item : items) out.push_back(variant_evidence_to_public(role, subject, "TRN-H-001", item));
  return out;
}

std::vector<WaveRuleEvidence> extension_findings(WaveFrameRole role, std::string_view subject,
                                                 std::span<const wave_core::extension::VariantFinding> items) {
  std::vector<WaveRuleEvidence> out;
  for (const auto& item : items) {
    out.push_back(variant_evidence_to_public(role, subject, extension_registry_id(item), item));
  }
  return out;
}

std::vector<PublicAnchor> label_anchors(std::span<const wave_core::PivotId> points, wave_core::WavePattern pattern,
                                        WaveFrameRole role) {
  std::vector<PublicAnchor> out;
  const auto& labels = pattern_labels(pattern);
  // Point 0 is the origin and point i takes label i - 1, so n labels serve at most n + 1 points,
  // capped at six. With three labels and five points, i = 3 still reads labels[2] and i = 4 stops
  // the loop, leaving four anchors. No points give an empty list.
  for (std::size_t i = 0; i < points.size() && i < 6; ++i) {
    if (i > labels.size()) break;
    out.push_back(PublicAnchor{std::string(i == 0 ? std::string_view("origin") : labels[i - 1]),
                               pivot_public_id(role, points[i])});
  }
  return out;
}

}  // namespace vd::wave_types
