// Recursive structures, current-wave hypotheses and developing states of a frame.
#include <algorithm>
#include <unordered_map>

#include "wave/model/engine_json.hpp"
#include "wave/model/frame.hpp"
#include "wave/model/projection.hpp"

namespace vd::wave_types {
namespace {

namespace wc = wave_core;
namespace rc = wave_core::recursive;
namespace cw = wave_core::current_wave;


// Trees and hypotheses both take their recursive state text from here, so one state reads the same
// in either record.
std::string_view tree_state_text(std::uint8_t code) { return engine_json::recursive_state_text(code); }

// Order and repeats are kept: the n-th text belongs to the n-th reason, and no reasons give an
// empty list.
std::vector<std::string> unresolved_reason_texts(std::span<const rc::RecursiveUnresolvedReason> reasons) {
  std::vector<std::string> out;
  out.reserve(reasons.size());
  for (auto r : reasons) out.emplace_back(engine_json::unresolved_reason_text(code_of(r)));
  return out;
}

// A node number means something only inside its own tree, so the structure's public id goes in
// first. Node, child and root ids all come from here; an id built in another way would point at no
// node.
std::string tree_node_id(std::string_view structure_id, std::uint16_t node) {
  return PublicIdBuilder("wave-tree-node").part(structure_id).part_u16(node).finish();
}

// Turns one proof of a tree into a public node. `structure_id` must be the finished public id of
// the tree, because the node's own id and its child links are derived from it. The tree itself is
// read just to find out whether this proof is the root.
PublicWaveTreeNode tree_node_to_public(WaveFrameRole role, std::string_view structure_id,
                                       const rc::RecursiveStructure& tree, const rc::RecursiveProof& proof) {
  // Indexed by the clamped status code. Codes 2 and 3 both read as composite, so the node type
  // does not tell them apart and the state text has to. A code of 7 would be clamped to 3 and stay
  // inside the array.
  static constexpr std::string_view kNodeTypes[] = {"terminal", "depthLimitBoundary", "composite", "composite"};
  // The state's text and the node type follow one code; a code the engine
  // never writes reads as the last state, as the engine record's text does.
  const std::uint8_t kind = std::min<std::uint8_t>(code_of(proof.status), 3);
  PublicWaveTreeNode n;
  n.id = tree_node_id(structure_id, proof.node.value);
  // Set before the evidence below, which copies this id. It is scoped like the candidate id of a
  // structure, so a node can be matched to the candidate that proved it.
  if (proof.candidate_id) n.source_candidate_id = scoped_id("candidate", role, *proof.candidate_id);
  n.role = std::string(wave_role_text(code_of(proof.role)));
  n.degree_offset = proof.degree;
  n.direction = std::string(direction_text(proof.direction));
  n.node_type = std::string(kNodeTypes[kind]);
  n.state = std::string(engine_json::tree_node_state_text(kind));
  if (proof.pattern) n.pattern_type = std::string(pattern_text(*proof.pattern));
  n.start_pivot_id = pivot_public_id(role, proof.start);
  n.end_pivot_id = pivot_public_id(role, proof.end);
  n.end_state = std::string(pivot_state_text(code_of(proof.end_state)));
  // Children are named by id and not nested: the public tree is a flat list of nodes, and a reader
  // follows these links.
  for (auto child : proof.child_nodes) n.child_ids.push_back(tree_node_id(structure_id, child.value));
  // A proof without a validated depth reads as 0, the same as one validated to depth 0.
  n.validated_depth = proof.validated_depth.value_or(0);
  // Evidence hangs on a candidate. A node without one gets an empty evidence list, even when its
  // proof has passed rules. The condition repeats the one that filled `source_candidate_id`, which
  // is why it can be dereferenced here.
  if (proof.candidate_id) {
    PublicTreeNodeEvidence e;
    e.source_candidate_id = *n.source_candidate_id;
    for (auto rule : proof.passed_rules) e.passed_rule_ids.emplace_back(hard_rule_registry_id(rule));
    // The root names the subdivision scheme its children were proven under.
    if (proof.node == tree.grammar.root) e.subdivision = tree.child_structure;
    n.evidence.push_back(std::move(e));
  }
  if (proof.projection) {
    // Of the engine's projection just the id is carried over, unscoped. Zones and windows are set
    // as empty arrays, so their keys are present in the object.
    JsonValue p = JsonValue::object();
    p.set("projectionId", std::string_view(proof.projection->projection_id))
        .set("status", "active")
        .set("targetZones", JsonValue::array())
        .set("timeWindows", JsonValue::array());
    n.projection = std::move(p);
  }
  return n;
}

// The id of a hypothesis, the links in its transition and the selected id of the wave are all
// built here. They have to share this recipe, or a link would match no hypothesis.
std::string hypothesis_id(WaveFrameRole role, std::string_view key) { return scoped_id("current-wave", role, key); }

// Serves both the developing states and the hypotheses that grew from a prefix. The two get the
// same id when role, pattern, direction and key agree, which lets a hypothesis point at its
// developing state. A change to the parts or their order has to stay in this one place.
std::string developing_prefix_id(WaveFrameRole role, wc::WavePattern pattern, wc::WaveDirection direction,
                                 std::string_view key) {
  return PublicIdBuilder("developing-prefix")
      .scope(role)
      .part(pattern_text(pattern))
      .part(direction_text(direction))
      .part(key)
      .finish();
}

std::optional<std::string> optional_hypothesis_id(WaveFrameRole role, const std::optional<std::string>& key) {
  if (!key) return std::nullopt;
  return hypothesis_id(role, *key);
}

}  // namespace

// Whether `challenger` should replace `held`. The deeper validated tree wins first, so depth 3
// beats depth 2 even when the deeper one is truncated. Two trees equal in every compared field
// give false, and the held one stays.
bool tree_preferred(const rc::RecursiveStructure& challenger, const rc::RecursiveStructure& held) {
  if (challenger.validated_depth != held.validated_depth) return challenger.validated_depth > held.validated_depth;
  const bool ct = challenger.state == rc::RecursiveTreeState::Truncated;
  const bool ht = held.state == rc::RecursiveTreeState::Truncated;
  // Exactly one of the two is truncated here. If it is the held tree the challenger wins,
  // otherwise it loses.
  if (ct != ht) return ht;
  // The remaining ties fall to the smaller id in text order. This has no meaning for the waves; it
  // makes the choice independent of the order in which the trees arrive.
  if (challenger.canonical_grammar_id != held.canonical_grammar_id) {
    return challenger.canonical_grammar_id < held.canonical_grammar_id;
  }
  return challenger.tree_id < held.tree_id;
}

// Converts the trees one for one and in their order; choosing between trees is not done here. The
// ids build on each other: candidate id, then structure id, then node ids, so those assignments
// cannot be reordered.
std::vector<PublicRecursiveStructure> recursive_structures_to_public(WaveFrameRole role,
                                                                     std::span<const rc::RecursiveStructure> trees) {
  std::vector<PublicRecursiveStructure> out;
  out.reserve(trees.size());
  for (const auto& t : trees) {
    PublicRecursiveStructure s;
    s.candidate_id = scoped_id("candidate", role, t.source_candidate_id);
    // The role enters through the candidate id, so the same engine tree gets different ids in two
    // frames. A hypothesis rebuilds this id from its own source id, so both recipes must change
    // together.
    s.id = PublicIdBuilder("recursive-tree").part(s.candidate_id).part(t.tree_id).finish();
    s.nodes.reserve(t.proofs.size());
    for (const auto& proof : t.proofs) s.nodes.push_back(tree_node_to_public(role, s.id, t, proof));
    s.profile = t.profile;
    s.subdivision = t.child_structure;
    s.grammar_canonical_fingerprint = t.canonical_grammar_id;
    s.grammar_lineage_fingerprint = t.lineage_grammar_id;
    s.state = std::string(tree_state_text(code_of(t.state)));
    s.unresolved_reasons = unresolved_reason_texts(t.unresolved_reasons);
    // Built from the grammar's root number in the same way as the node ids, so it equals the id of
    // the node whose proof carries that number.
    s.root_node_id = tree_node_id(s.id, t.grammar.root.value);
    for (auto r : t.expected_child_roles) s.child_roles.emplace_back(wave_role_text(code_of(r)));
    for (const auto& key : t.child_source_ids) s.child_source_candidate_ids.push_back(scoped_id("candidate", role, key));
    for (auto p : t.child_pattern_types) s.child_pattern_types.emplace_back(pattern_text(p));
    if (t.wave_c_child_source_id) {
      s.wave_c_child_source_candidate_id = scoped_id("candidate", role, *t.wave_c_child_source_id);
    }
    s.requested_depth = t.requested_depth;
    s.validated_depth = t.validated_depth;
    // The tree records a complete 5-3-5 as the wave-C child structure it observed.
    s.complete_five_three_five = t.wave_c_child_structure_observed;
    s.all_terminal_confirmed = t.all_terminals_confirmed;
    out.push_back(std::move(s));
  }
  return out;
}

// Depends on nothing but the role and the hypothesis. The reuse of earlier entries further down
// relies on that: an input read from elsewhere would make a shared entry stale.
PublicWaveHypothesis current_wave_hypothesis_to_public(WaveFrameRole role, const cw::CurrentWaveHypothesis& h) {
  PublicWaveHypothesis p;
  // The source kind decides in which id space the source key lives, so equal keys of different
  // kinds do not collide.
  switch (h.source_kind) {
    case cw::HypothesisSourceKind::DevelopingPrefix:
      p.source_id = developing_prefix_id(role, h.pattern_type, h.direction, h.source_id);
      break;
    // Both kinds are published as candidates, so the source id uses the same scope as the
    // candidate id of a recursive structure.
    case cw::HypothesisSourceKind::ClassicCandidate:
    case cw::HypothesisSourceKind::CombinationCandidate:
      p.source_id = scoped_id("candidate", role, h.source_id);
      break;
    case cw::HypothesisSourceKind::CWindowExtension:
      p.source_id = scoped_id("current-wave-extension-source", role, h.source_id);
      break;
  }
  // Has to follow the switch, since it reads `source_id`. For a candidate source the result equals
  // the id that recursive_structures_to_public gives the same tree.
  if (h.recursive_tree_id) {
    p.recursive_tree_id = PublicIdBuilder("recursive-tree").part(p.source_id).part(*h.recursive_tree_id).finish();
  }
  if (h.projection_id) p.projection_id = scoped_id("projection", role, *h.projection_id);
  p.id = hypothesis_id(role, h.id);
  p.lineage_id = scoped_id("current-wave-lineage", role, h.lineage_id);
  p.scope_id = scoped_id("current-wave-scope", role, h.scope_id);
  p.source_kind = std::string(engine_json::hypothesis_source_text(code_of(h.source_kind)));
  p.source_rank = h.source_rank;
  p.pattern_type = std::string(pattern_text(h.pattern_type));
  p.direction = std::string(direction_text(h.direction));
  p.pivot_ids = pivot_public_ids(role, h.pivot_ids);
  p.endpoint_bar_index = h.endpoint_bar_index;
  p.endpoint_time_ms = h.endpoint_time_ms;
  p.terminal_pivot_state = std::string(pivot_state_text(code_of(h.terminal_pivot_state)));
  p.target_point_count = h.target_point_count;
  p.state = std::string(engine_json::hypothesis_state_text(code_of(h.state)));
  if (h.c_wave_stage) p.c_wave_stage = std::string(engine_json::c_wave_stage_text(code_of(*h.c_wave_stage)));
  p.recursive_requested_depth = h.recursive_requested_depth;
  p.recursive_validated_depth = h.recursive_validated_depth;
  if (h.recursive_state) p.recursive_state = std::string(tree_state_text(code_of(*h.recursive_state)));
  p.recursive_unresolved_reasons = unresolved_reason_texts(h.recursive_unresolved_reasons);
  p.complete_five_three_five = h.complete_five_three_five;
  p.all_recursive_terminals_confirmed = h.all_recursive_terminals_confirmed;
  for (auto e : h.evidence) p.evidence.emplace_back(engine_json::hypothesis_evidence_text(code_of(e)));
  for (const auto& level : h.invalidation) {
    PublicHypothesisInvalidation inv;
    // Copied without the role. The transition's `invalidation_ids` are copied raw too, so the two
    // still match; scoping one of them alone would break the link.
    inv.id = level.id;
    for (auto rule : level.source_rule_ids) inv.source_rule_ids.emplace_back(hard_rule_registry_id(rule));
    inv.boundary_price = level.boundary_price;
    inv.invalid_relation = std::string(invalid_relation_text(code_of(level.invalid_relation)));
    inv.involved_pivot_ids = pivot_public_ids(role, level.involved_pivot_ids);
    inv.message_key = level.message_key;
    p.invalidation.push_back(std::move(inv));
  }
  p.is_current = h.is_current;
  if (h.transition) {
    const auto& t = *h.transition;
    PublicHypothesisTransition pt;
    pt.kind = std::string(engine_json::transition_kind_text(code_of(t.kind)));
    pt.from_state = std::string(engine_json::hypothesis_state_text(code_of(t.from_state)));
    pt.to_state = std::string(engine_json::hypothesis_state_text(code_of(t.to_state)));
    pt.at_ms = t.at_ms;
    pt.previous_hypothesis_id = optional_hypothesis_id(role, t.previous_hypothesis_id);
    pt.related_hypothesis_id = optional_hypothesis_id(role, t.related_hypothesis_id);
    pt.invalidation_ids = t.invalidation_ids;
    p.transition = std::move(pt);
  }
  return p;
}

namespace {

// Each hypothesis of `now`, the entry of its earlier conversion when the
// engine gave it again unchanged (its conversion is a function of it and the
// role); a list that came again whole is the earlier list.
EntryList<PublicWaveHypothesis> hypotheses_to_public(WaveFrameRole role,
                                                     const std::vector<cw::CurrentWaveHypothesis>& now,
                                                     const std::vector<cw::CurrentWaveHypothesis>* engine_before,
                                                     const EntryList<PublicWaveHypothesis>* published_before) {
  // Entry i of the published list is taken to be the conversion of engine entry i, and equal sizes
  // are the one check of that pairing. The role is not compared, so the earlier lists must have
  // been converted for the same role.
  if (engine_before != nullptr && published_before != nullptr && engine_before->size() == published_before->size() &&
      *engine_before == now) {
    return *published_before;
  }
  // The keys are views into the ids of `engine_before`, which outlives the map. Without a usable
  // earlier pair the map stays empty and each hypothesis is converted anew. With a repeated id the
  // first position is kept.
  std::unordered_map<std::string_view, std::size_t> before;
  if (engine_before != nullptr && published_before != nullptr &&
      engine_before->size() == published_before->size()) {
    before.reserve(engine_before->size());
    for (std::size_t i = 0; i < engine_before->size(); ++i) before.emplace((*engine_before)[i].id, i);
  }
  EntryList<PublicWaveHypothesis> out;
  out.reserve(now.size());
  for (const auto& h : now) {
    const auto it = before.find(h.id);
    // The id finds the earlier entry, but the whole hypothesis must be equal to share it. With A,
    // B before and a changed B, then A now, B is converted again and A shares entry 0. A hit also
    // means both earlier pointers are set.
    if (it != before.end() && (*engine_before)[it->second] == h) {
      out.share(published_before->entry(it->second));
    } else {
      out.push_back(current_wave_hypothesis_to_public(role, h));
    }
  }
  return out;
}

}  // namespace

PublicCurrentWave current_wave_to_public(WaveFrameRole role, const cw::CurrentWave& wave,
                                         const EarlierCurrentWave& earlier) {
  // Engine wave and published wave are useful only as a pair: one tells what changed, the other
  // holds the finished entries. If either is absent, everything is converted.
  const bool lent = earlier.engine != nullptr && earlier.published != nullptr;
  PublicCurrentWave out;
  out.profile = wave.profile;
  out.cursor_time_ms = wave.cursor_time_ms;
  out.hypotheses = hypotheses_to_public(role, wave.hypotheses, lent ? &earlier.engine->hypotheses : nullptr,
                                        lent ? &earlier.published->hypotheses : nullptr);
  out.retired_hypotheses =
      hypotheses_to_public(role, wave.retired_hypotheses, lent ? &earlier.engine->retired_hypotheses : nullptr,
                           lent ? &earlier.published->retired_hypotheses : nullptr);
  out.selected_hypothesis_id = optional_hypothesis_id(role, wave.selected_hypothesis_id);
  return out;
}

// Converts the prefixes in order and drops those whose number of points does not fit the labels of
// their pattern, so the result can be shorter than the input and positions need not correspond.
std::vector<PublicDevelopingState> developing_prefixes_to_public(WaveFrameRole role,
                                                                 std::span<const wc::PrefixSnapshot> prefixes,
                                                                 const std::optional<wc::PivotId>& latest_developing,
                                                                 std::optional<std::uint64_t> last_bar_index) {
  std::vector<PublicDevelopingState> out;
  for (const auto& prefix : prefixes) {
    const std::size_t n = prefix.pivots.size();
    const bool five_leg = is_five_leg_pattern(prefix.pattern);
    // The first point is the origin, so three legs make at most 4 points and five legs at most 6.
    // The test keeps the label lookups below in range, and n == 0 must go before `n - 1` and
    // `back()` are used.
    if (n == 0 || n > 6 || (n >= 5 && !five_leg)) continue;
    const auto& labels = pattern_labels(prefix.pattern);
    auto label_at = [&](std::size_t i) -> std::string_view { return i == 0 ? "origin" : labels[i - 1]; };

    PublicDevelopingState d;
    // The last point is the one in progress; those between it and the origin are completed. Four
    // points labelled origin, a, b, c give current c and completed a, b. A single point gives
    // current "origin" and nothing completed.
    d.current_label = std::string(label_at(n - 1));
    for (std::size_t i = 1; i + 1 < n; ++i) d.completed_labels.emplace_back(label_at(i));
    const std::uint64_t t = prefix.point_count;
    // `point_count` is the full size of the pattern, origin included, and not the number of points
    // so far. A count of 4 reads `labels[2]`. The lower bound keeps `t - 1` from wrapping at 0. A
    // count that fails the test leaves the final label unset, but the prefix is still published.
    if (t >= 1 && (t <= 4 || (t <= 6 && five_leg)) && t - 1 <= labels.size()) {
      d.expected_final_label = std::string(label_at(static_cast<std::size_t>(t - 1)));
    }
    std::vector<wc::PivotId> ids;
    ids.reserve(n);
    for (const auto& p : prefix.pivots) ids.push_back(p.id);
    d.pivot_ids = pivot_public_ids(role, ids);
    d.anchors = label_anchors(ids, prefix.pattern, role);
    d.id = developing_prefix_id(role, prefix.pattern, prefix.direction, prefix.priority.stable_path_id);
    for (const auto& key : prefix.edge_ids) d.edge_ids.push_back(scoped_id("leg", role, key));
    const auto& last = prefix.pivots.back();
    d.endpoint_bar_index = last.bar_index;
    // Current means that the prefix ends in the newest developing pivot and that this pivot is at
    // most 8 bars old: with the pivot at bar 100, last bar 108 still counts and 109 does not. The
    // order test comes before the subtraction because the indexes are unsigned and would wrap.
    d.is_current = latest_developing && *latest_developing == last.id && last_bar_index &&
                   *last_bar_index >= last.bar_index && *last_bar_index - last.bar_index <= 8;
    d.pattern_type = std::string(pattern_text(prefix.pattern));
    d.direction = std::string(direction_text(prefix.direction));
    d.confirmation = combination_confirmation(true, "unresolved", false);
    // Overwrites what the helper put there, so it has to come after the call: a prefix is viable
    // so far, not a finished geometry.
    d.confirmation.top_level_geometry = "prefixViable";
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace vd::wave_types
