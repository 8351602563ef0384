// "classic-v5" truncated-fifth and extension variants of a frame.
#include <variant>

#include "wave/model/engine_values.hpp"
#include "wave/model/frame.hpp"

namespace vd::wave_types {
namespace {

namespace wc = wave_core;
namespace ext = wave_core::extension;


// Shared by the hard-rule findings and the variant findings, so both have the same members. The
// caller resolves the rule id first, because each kind of finding gets it in a different way.
JsonValue evidence_value(std::string_view rule_id, bool failed, std::span<const wc::EvidenceValue> actual,
                         std::span<const wc::EvidenceValue> expected, std::span<const wc::PivotId> pivots,
                         std::string_view message_key) {
  JsonValue v = JsonValue::object();
  v.set("actual", metrics_array(actual))
      .set("expected", metrics_array(expected))
      .set("involvedPivots", pivot_ids_value(pivots))
      .set("messageKey", message_key)
      .set("ruleId", rule_id)
      .set("status", failed ? "failed" : "passed");
  return v;
}

}  // namespace

// Serves as a nested part of a variant's evaluation too: as "impulse" for a truncation, as
// "parent" and "child" for an extension. "valid" is copied from `hard_valid` and not worked out
// again from the findings, which keep their order.
JsonValue candidate_evaluation_value(const wc::CandidateEvaluation& e) {
  JsonArray evidence;
  for (const auto& f : e.findings) {
    evidence.push_back(evidence_value(hard_rule_registry_id(f.rule_id), f.failed(), f.actual, f.expected,
                                      f.involved_pivots, f.message_key));
  }
  JsonValue v = JsonValue::object();
  v.set("candidateId", std::string_view(e.candidate_key))
      .set("direction", direction_text(e.direction))
      .set("evidence", JsonValue(std::move(evidence)))
      .set("patternType", pattern_text(e.pattern))
      .set("ruleSetId", e.rule_set.id_text())
      .set("valid", e.hard_valid);
  return v;
}

namespace {

// `extension` chooses where the rule id comes from: extension findings are looked up one by one,
// while a truncation finding gets the one fixed id.
JsonValue finding_values(std::span<const ext::VariantFinding> findings, bool extension) {
  JsonArray out;
  for (const auto& f : findings) {
    const std::string_view rule = extension ? extension_registry_id(f) : std::string_view("TRN-H-001");
    out.push_back(evidence_value(rule, f.failed(), f.actual, f.expected, f.involved_pivots, f.message_key));
  }
  return JsonValue(std::move(out));
}

JsonValue guideline_values(std::span<const ext::VariantGuideline> guidelines, std::string_view family) {
  JsonArray out;
  for (std::size_t i = 0; i < guidelines.size(); ++i) {
    const auto& g = guidelines[i];
    // Known codes are kept; anything else is the family's third guideline.
    std::string id = g.code;
    // The family is part of the comparison. With family "TRN", "TRN-G-002" stays as it is, while
    // "TRN-G-007" and even "EXT-G-001" come out as "TRN-G-003". Several unknown codes in one list
    // therefore share an id.
    if (id != std::string(family) + "-G-001" && id != std::string(family) + "-G-002") {
      id = std::string(family) + "-G-003";
    }
    JsonValue v = JsonValue::object();
    // Contribution and status are constants here: whatever the guideline holds, it is reported as
    // unavailable and adds nothing.
    v.set("contributionBasisPoints", std::uint64_t{0})
        .set("guidelineId", std::move(id))
        .set("messageKey", std::string_view(g.message_key))
        .set("status", "unavailable");
    out.push_back(std::move(v));
  }
  return JsonValue(std::move(out));
}

}  // namespace

// The grammar is written as a flat list, not as nested objects: a composite names its children by
// node id, and "root" names the node to start from. A reader rebuilds the tree by looking the ids
// up in "nodes", so ids must be written unchanged in all three places.
JsonValue child_grammar_value(const wc::child_grammar::ChildWaveGrammar& g) {
  JsonArray nodes;
  for (const auto& node : g.nodes) {
    JsonValue kind = JsonValue::object();
    if (const auto* composite = std::get_if<wc::child_grammar::Composite>(&node.kind)) {
      JsonArray children;
      for (const auto& c : composite->children) {
        JsonValue ref = JsonValue::object();
        ref.set("degreeRelation", degree_relation_text(code_of(c.relation))).set("nodeId", c.child.value);
        children.push_back(std::move(ref));
      }
      kind.set("children", JsonValue(std::move(children)))
          .set("patternType", pattern_text(composite->pattern))
          .set("type", "composite");
    } else {
      // Whatever is not a composite has to be a terminal; `std::get` throws
      // `std::bad_variant_access` for any other alternative. The reference points into `g`, so
      // nothing is copied.
      const auto& span = std::get<wc::child_grammar::Terminal>(node.kind).span;
      JsonValue s = JsonValue::object();
      s.set("endPivotId", pivot_id_value(span.end))
          .set("endPrice", span.end_price)
          .set("endState", pivot_state_text(code_of(span.end_state)))
          .set("startPivotId", pivot_id_value(span.start))
          .set("startPrice", span.start_price);
      kind.set("span", std::move(s)).set("type", "terminal");
    }
    JsonValue v = JsonValue::object();
    // Brace initialisation lets the degree widen to 64 bits but would not compile if a change of
    // its type made the conversion narrowing.
    v.set("degree", std::int64_t{node.degree})
        .set("direction", direction_text(node.direction))
        .set("id", node.id.value)
        .set("kind", std::move(kind))
        .set("role", wave_role_text(code_of(node.role)));
    nodes.push_back(std::move(v));
  }
  JsonValue v = JsonValue::object();
  v.set("derivationStateCount", g.derivation_state_count)
      .set("nodes", JsonValue(std::move(nodes)))
      .set("root", g.root.value)
      .set("schemaVersion", g.schema_version);
  return v;
}

namespace {

// The degrees and relations are written even when the status is "unavailable", so a reader has to
// check the status before relying on them.
JsonValue child_degree_value(const ext::ExtensionChildDegree& d) {
  JsonValue v = JsonValue::object();
  v.set("status", d.validated ? "validated" : "unavailable")
      .set("selectedRole", wave_role_text(code_of(d.selected_role)))
      .set("rootDegree", std::int64_t{d.root_degree})
      .set("selectedChildDegree", std::int64_t{d.selected_child_degree})
      .set("terminalDegree", std::int64_t{d.terminal_degree})
      .set("rootToSelectedRelation", degree_relation_text(code_of(d.root_to_selected_relation)))
      .set("selectedToTerminalRelation", degree_relation_text(code_of(d.selected_to_terminal_relation)));
  // The four optional members are left out when they have no value, not written as null.
  if (d.canonical_grammar_id) v.set("canonicalGrammarId", std::string_view(*d.canonical_grammar_id));
  if (d.lineage_grammar_id) v.set("lineageGrammarId", std::string_view(*d.lineage_grammar_id));
  if (d.node_count) v.set("nodeCount", *d.node_count);
  if (d.max_depth) v.set("maxDepth", *d.max_depth);
  return v;
}

// Writes the given pairs as they are. Callers use it for fixed statements about what an evaluation
// covers and what it leaves open; none of these texts depends on the variant.
JsonValue unresolved_context(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  JsonValue v = JsonValue::object();
  for (const auto& [k, text] : members) v.set(k, text);
  return v;
}

}  // namespace

// The result has one of two shapes, chosen by the alternative held in `details`. Both share the
// candidate id, context, direction, evidence, guidelines, profile, schema version and validity. A
// truncation adds "impulse"; an extension adds "parent", "child", "childDegree" and "variant". No
// role is passed in, so the candidate ids inside are the engine's own, not the role-scoped public
// ones.
JsonValue v5_evaluation_value(const ext::FifthWaveVariant& variant) {
  JsonValue context = JsonValue::object();
  if (const auto* t = std::get_if<ext::TruncationDetails>(&variant.details)) {
    // A truncation has a single finding, not a list; a span of length one over it lets the list
    // helper serve both shapes.
    context.set("candidateId", std::string_view(variant.candidate_id))
        .set("context", unresolved_context({{"classificationScope", "topLevelImpulseGeometryOnly"},
                                            {"failureFamily", "unresolved"},
                                            {"fifthWaveChildStructure", "unresolved"},
                                            {"parentPosition", "unresolved"},
                                            {"parentTrend", "unresolved"}}))
        .set("direction", direction_text(t->direction))
        .set("evidence", finding_values(std::span(&t->finding, 1), false))
        .set("guidelines", guideline_values(t->guidelines, "TRN"))
        .set("impulse", candidate_evaluation_value(t->parent_evaluation))
        .set("profile", std::string_view(t->profile))
        .set("schemaVersion", t->version)
        .set("valid", t->valid);
  } else {
    const auto& x = std::get<ext::ExtensionDetails>(variant.details);
    // Indexed by the zero-based selected wave: 0 gives "extension1", 1 gives "extension3", 2 gives
    // "extension5". A value of 3 or more is held to the last entry, so the lookup does not run
    // past the array.
    static constexpr std::string_view kExtensions[] = {"extension1", "extension3", "extension5"};
    context.set("candidateId", std::string_view(variant.candidate_id))
        .set("child", candidate_evaluation_value(x.child_evaluation))
        .set("childDegree", child_degree_value(x.child_degree))
        .set("context", unresolved_context({{"classificationScope", "rootAndSelectedChildStructureOnly"},
                                            {"nonSelectedChildStructure", "unresolved"},
                                            {"parentPosition", "unresolved"},
                                            {"parentTrend", "unresolved"}}))
        .set("direction", direction_text(x.direction))
        .set("evidence", finding_values(x.findings, true))
        .set("guidelines", guideline_values(x.guidelines, "EXT"))
        .set("parent", candidate_evaluation_value(x.parent_evaluation))
        .set("profile", std::string_view(x.profile))
        .set("schemaVersion", x.version)
        .set("valid", x.valid)
        .set("variant", kExtensions[x.selected_wave < 3 ? x.selected_wave : 2]);
    // The grammar that proves the extension, when the pivots give one.
    if (auto grammar = ext::check_child_grammar_limits(variant.parent_pivots, variant.child_pivots, x.direction,
                                                       x.selected_wave)) {
      // The grammar is derived here from the two pivot lists, not read from the details. When the
      // check yields none, the member is absent and "valid" keeps the value written above.
      context.set("childWaveGrammar", child_grammar_value(*grammar));
    }
  }
  return context;
}

// Builds the public candidate around the same evaluation, but with ids bound to the frame's role.
// Details, pivots and evidence all come from `variant`; `provisional_from_ms` affects just the
// provisional flag.
PublicV5Candidate v5_candidate_to_public(WaveFrameRole role, const ext::FifthWaveVariant& variant,
                                         std::optional<std::int64_t> provisional_from_ms) {
  PublicV5Candidate v;
  // Set before anything else, since the evidence builders below take this id.
  v.id = scoped_id("candidate", role, variant.candidate_id);
  for (const auto& p : variant.parent_pivots) v.parent_pivot_ids.push_back(pivot_public_id(role, p.id));
  for (const auto& p : variant.child_pivots) v.child_pivot_ids.push_back(pivot_public_id(role, p.id));

  if (const auto* t = std::get_if<ext::TruncationDetails>(&variant.details)) {
    // The parent's hard-rule evidence comes first and the variant's own finding is appended after
    // it.
    v.hard_rule_evidence = rule_evidences_to_public(role, v.id, t->parent_evaluation.findings);
    for (auto& e : truncation_findings(role, v.id, std::span(&t->finding, 1))) v.hard_rule_evidence.push_back(std::move(e));
    v.valid = t->valid;
  } else {
    const auto& x = std::get<ext::ExtensionDetails>(variant.details);
    // Order is parent, child, then the extension's own findings. The child's evidence is also
    // filed under this variant's id, not under the id of the child candidate.
    v.hard_rule_evidence = rule_evidences_to_public(role, v.id, x.parent_evaluation.findings);
    for (auto& e : rule_evidences_to_public(role, v.id, x.child_evaluation.findings)) {
      v.hard_rule_evidence.push_back(std::move(e));
    }
    for (auto& e : extension_findings(role, v.id, x.findings)) v.hard_rule_evidence.push_back(std::move(e));
    // Validity is taken from the details, as in the truncation branch; the collected evidence does
    // not change it.
    v.valid = x.valid;
  }
  v.context = v5_evaluation_value(variant);

  // The lineage is built from role, kind and the parent and child candidates, without the
  // variant's own candidate id. Two variants that agree in those parts therefore share a lineage
  // even if their candidate ids differ. A missing child adds no part at all.
  PublicIdBuilder lineage("v5-lineage");
  lineage.scope(role).part(ext::variant_kind_text(variant.kind)).part(variant.parent_candidate_id);
  if (variant.child_candidate_id) lineage.part(*variant.child_candidate_id);
  v.lineage_id = lineage.finish();
  v.variant = std::string(ext::variant_kind_text(variant.kind));
  v.direction = std::string(direction_text(variant.direction));
  // One reason is enough: the variant's own flag, or provisional points in either the parent or
  // the child pivots.
  v.provisional = variant.provisional || points_provisional(variant.parent_pivots, provisional_from_ms) ||
                  points_provisional(variant.child_pivots, provisional_from_ms);
  return v;
}

}  // namespace vd::wave_types
