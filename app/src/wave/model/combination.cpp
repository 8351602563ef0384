/*
 * Builds the public record of a combination candidate from the engine's evaluation, geometry,
 * score and projection, along with the small rules that record rests on.
 * combination_candidate_to_public drives the work: it scopes ids to the frame role, asks
 * recursion_validated whether the tree proves the child grammar, and picks the status words from
 * that answer and the terminal pivot's state. The candidate id, pivot ids and provisional flag
 * must be set before the evidence and projection steps that take them as input. The functions keep
 * no state of their own between calls.
 */
#include "wave/model/combination.hpp"

#include "wave/model/projection.hpp"

namespace vd::wave_types {
namespace {

namespace wc = wave_core;

}  // namespace

// A developing pivot counts even without a provisional-from time. With that time at 1000, a pivot
// at 900 confirmed at 1000 is provisional because the bound is inclusive, while one at 900
// confirmed at 990 is not. A pivot without a confirmation time is judged by its own time alone.
bool pivot_provisional(const wc::WavePivot& pivot, std::optional<std::int64_t> provisional_from_ms) {
  if (pivot.state == wc::PivotState::Developing) return true;
  if (!provisional_from_ms) return false;
  return pivot.time_ms >= *provisional_from_ms ||
         (pivot.confirmed_at_ms && *pivot.confirmed_at_ms >= *provisional_from_ms);
}

// One provisional point is enough, and the search stops at it. An empty span yields false.
bool points_provisional(std::span<const wc::WavePivot> points, std::optional<std::int64_t> provisional_from_ms) {
  for (const auto& p : points) {
    if (pivot_provisional(p, provisional_from_ms)) return true;
  }
  return false;
}

std::vector<std::string> candidate_edge_ids(std::span<const wc::WavePivot> points, std::span<const LegRef> legs,
                                            WaveFrameRole role) {
  std::vector<std::string> ids;
  // Starting at 1 pairs each point with the one before it and lets zero or one point fall through
  // without a subtraction on the size. For points A, B, C with a leg only from B to C the result
  // has one id, so an id's position does not tell which pair it belongs to.
  for (std::size_t i = 1; i < points.size(); ++i) {
    for (const LegRef& leg : legs) {
      // The leg must run in the same direction as the points: a leg from B to A does not join the
      // pair A, B.
      if (leg.start == points[i - 1].id && leg.end == points[i].id) {
        ids.push_back(scoped_id("leg", role, leg.key));
        break;
      }
    }
  }
  return ids;
}

// The null test comes first so that a candidate without a tree is simply not validated. A tree in
// the right state still fails if it stopped short of the requested depth: validated 1 of 2
// requested gives false.
bool recursion_validated(const wc::recursive::RecursiveStructure* tree) {
  return tree != nullptr && tree->state == wc::recursive::RecursiveTreeState::RecursivelyValidated &&
         tree->validated_depth >= tree->requested_depth && tree->unresolved_reasons.empty() &&
         tree->all_terminals_confirmed;
}

// The parent leg label and the fullyConfirmed and waveCConfirmed flags keep their defaults, so the
// label is left out of the text and both flags read false.
PublicConfirmation combination_confirmation(bool terminal_developing, std::string_view child_grammar,
                                            bool complete_five_three_five) {
  PublicConfirmation c;
  c.terminal_pivot = terminal_developing ? "developing" : "confirmed";
  c.top_level_geometry = "validated";
  c.child_grammar = std::string(child_grammar);
  c.complete_five_three_five = complete_five_three_five;
  c.parent_position = "unresolved";
  c.trend_context = "unresolved";
  c.wave_degree = "unresolved";
  return c;
}

PublicCandidate combination_candidate_to_public(WaveFrameRole role, const wc::RuleSet& rule_set,
                                                std::span<const LegRef> legs,
                                                const wc::combination::CombinationCandidate& candidate,
                                                std::optional<std::int64_t> provisional_from_ms,
                                                const wc::recursive::RecursiveStructure* tree) {
  const auto& eval = candidate.evaluation;
  const auto& points = candidate.geometry.pivots;
  PublicCandidate c;
  c.id = scoped_id("candidate", role, eval.candidate_id);
  // A candidate without a lineage id of its own falls back to its candidate id. The rule set,
  // pattern and direction are parts as well, so the same lineage key under another pattern gives a
  // different public id.
  c.lineage_id = PublicIdBuilder("lineage")
                     .scope(role)
                     .part(rule_set.id_text())
                     .part(pattern_text(eval.pattern_type))
                     .part(direction_text(eval.direction))
                     .part(eval.lineage_id ? std::string_view(*eval.lineage_id) : std::string_view(eval.candidate_id))
                     .finish();
  c.rank = candidate.rank;
  const bool validated = recursion_validated(tree);
  // The empty test guards back(), which is undefined on an empty sequence. Without points the
  // candidate counts as developing and gets no endpoint index.
  const bool terminal_developing = points.empty() || points.back().state == wc::PivotState::Developing;
  // Validation outranks the terminal's state: the developing wording is chosen only when the tree
  // proves nothing.
  c.semantic_status = validated               ? "recursiveChildGrammarValidated"
                      : terminal_developing ? "developingChildEvidence"
                                              : "partialChildGrammar";
  c.classification_scope = validated ? "recursiveChildGrammar" : "delegatedChildEvidence";
  if (!points.empty()) c.endpoint_bar_index = points.back().bar_index;
  // A structure records a complete 5-3-5 as the wave-C child it observed.
  c.confirmation = combination_confirmation(terminal_developing, validated ? "validated" : "partial",
                                            tree != nullptr && tree->wave_c_child_structure_observed);
  c.kind = "combination";
  c.pattern_type = std::string(pattern_text(eval.pattern_type));
  c.direction = std::string(direction_text(eval.direction));
  c.pivot_ids.reserve(points.size());
  for (const auto& p : points) c.pivot_ids.push_back(pivot_public_id(role, p.id));
  c.edge_ids = candidate_edge_ids(points, legs, role);
  for (const auto& a : candidate.geometry.anchors) {
    c.anchors.push_back(PublicAnchor{std::string(anchor_label_text(code_of(a.role))), pivot_public_id(role, a.pivot.id)});
  }
  for (const auto& comp : eval.components) {
    c.components.push_back(PublicComponent{scoped_id("candidate", role, comp.source_id),
                                           std::string(wave_role_text(code_of(comp.role))),
                                           std::string(pattern_text(comp.pattern_type)),
                                           std::string(direction_text(comp.direction))});
  }
  c.hard_rule_evidence = combination_evidences_to_public(role, c.id, eval.evidence);
  const auto& score = candidate.score;
  // Scores are kept in hundredths of a point: 8750 becomes 87.5. The mean of the components gives
  // the fit and the weakest component gives the ranking.
  c.scores.fit = static_cast<double>(score.mean_component_basis_points) / 100.0;
  c.scores.ranking = static_cast<double>(score.weakest_component_basis_points) / 100.0;
  // Stability is the share of confirmed components in percent, so 1 of 2 gives 50. The empty case
  // is handled apart to avoid dividing by zero.
  c.scores.stability = eval.components.empty() ? 0.0
                                               : static_cast<double>(score.confirmed_component_count) * 100.0 /
                                                     static_cast<double>(eval.components.size());
  c.provisional = points_provisional(points, provisional_from_ms);

  const auto& cp = candidate.completion_projection;
  c.projection = projection_to_public(role, c.id, cp.delegated_projection, c.provisional);
  // projection_to_public has filled in the delegated component's projection; its id and completion
  // leg are replaced afterwards, so these assignments must follow that call. The combination's own
  // evidence is then appended behind the delegated evidence.
  c.projection.id = PublicIdBuilder("projection").scope(role).part(c.id).part(cp.profile).finish();
  c.projection.completion_leg = std::string(wave_role_text(code_of(cp.final_role)));
  auto extra = combination_projection_evidence(role, c.id, c.pivot_ids, cp);
  for (auto& e : extra) c.projection.evidence.push_back(std::move(e));
  return c;
}

}  // namespace vd::wave_types
