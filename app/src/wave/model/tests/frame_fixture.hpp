// One whole frame analysis built by hand: ten pivots (the last developing),
// eight legs, eight classic and three combination candidates, one recursive
// tree, two hypotheses with transitions, two developing prefixes and one
// truncated-fifth and one extension variant.
#pragma once

#include "model_fixtures.hpp"
#include "wave/model/frame.hpp"

namespace vd::wave_types::testing {

// Joins two pivots, a being the earlier. bar_count is the distance between their bar indices, not
// the number of bars touched, and equal prices count as Down.
inline wc::SearchEdge edge(const wc::Pivot& a, const wc::Pivot& b) {
  wc::SearchEdge e;
  e.id = edge_key(a, b);
  e.start = a.id;
  e.end = b.id;
  e.start_bar_index = a.bar_index;
  e.end_bar_index = b.bar_index;
  e.start_time_ms = a.time_ms;
  e.end_time_ms = b.time_ms;
  e.start_price = a.price;
  e.end_price = b.price;
  e.bar_count = b.bar_index - a.bar_index;
  e.atr_multiple = 2.5;
  e.direction = b.price > a.price ? wc::WaveDirection::Up : wc::WaveDirection::Down;
  e.scale = wc::PivotScale::Standard;
  return e;
}

// Copies count pivots starting at index first, without a range check, so first + count must not
// exceed the size of the list: slice(all, 6, 4) gives pivots 6 to 9.
inline std::vector<wc::Pivot> slice(const std::vector<wc::Pivot>& all, int first, int count) {
  return {all.begin() + first, all.begin() + first + count};
}

// Builds a root proof over the whole span and three leaves, one for each step between neighbouring
// points. It needs at least four points, and with exactly four the leaves cover the root's span
// end to end.
inline wc::recursive::RecursiveStructure tree_for(std::string key, const std::vector<wc::Pivot>& points) {
  namespace rc = wc::recursive;
  rc::RecursiveStructure t;
  // The key is moved from here on, so the lines below read it back from source_candidate_id.
  t.source_candidate_id = std::move(key);
  t.parent_pattern_type = wc::WavePattern::Zigzag;
  t.child_structure = "5-3-5";
  t.grammar.root = wc::ChildWaveNodeId{0};
  t.canonical_grammar_id = std::string(64, 'a');
  t.lineage_grammar_id = std::string(64, 'b');
  t.expected_child_roles = {rc::WaveRole::A, rc::WaveRole::B, rc::WaveRole::C};
  t.child_source_ids = {"child:a", "child:b", "child:c"};
  t.child_pattern_types = {wc::WavePattern::Impulse, wc::WavePattern::Zigzag, wc::WavePattern::Impulse};
  t.tree_id = "wave-tree:" + t.source_candidate_id + ":" + std::string(64, 'c');
  rc::RecursiveProof root;
  root.node = wc::ChildWaveNodeId{0};
  root.start = points.front().id;
  root.end = points.back().id;
  root.status = rc::ProofStatus::StructurallyComplete;
  root.pattern = wc::WavePattern::Zigzag;
  // These ids must match the node ids of the leaves added in the loop below; with the root pushed
  // first, each proof's index equals its node id.
  root.child_nodes = {wc::ChildWaveNodeId{1}, wc::ChildWaveNodeId{2}, wc::ChildWaveNodeId{3}};
  root.candidate_id = t.source_candidate_id;
  root.passed_rules = {12, 13};
  root.projection = wc::ProjectionSummary{"proj:" + t.source_candidate_id, {"ZZ-P-001"}};
  root.validated_depth = 1;
  t.proofs.push_back(root);
  for (std::uint16_t i = 1; i <= 3; ++i) {
    rc::RecursiveProof leaf;
    leaf.node = wc::ChildWaveNodeId{i};
    leaf.degree = -1;
    // Cast from the codes 6, 7 and 8, so the leaves depend on the numeric order of WaveRole.
    leaf.role = static_cast<rc::WaveRole>(5 + i);
    leaf.direction = i == 2 ? wc::WaveDirection::Down : wc::WaveDirection::Up;
    leaf.start = points[i - 1].id;
    leaf.end = points[i].id;
    // Comes from the pivot itself, so a leaf that ends on a developing pivot carries that state.
    leaf.end_state = points[i].state;
    leaf.status = rc::ProofStatus::GeometryTerminal;
    t.proofs.push_back(leaf);
  }
  t.unresolved_reasons = {rc::RecursiveUnresolvedReason::RequestedDepthLimit};
  t.requested_depth = 2;
  t.validated_depth = 1;
  t.state = rc::RecursiveTreeState::PartiallyValidated;
  t.wave_c_child_source_id = "child:c";
  return t;
}

// Only the ids built from id and the fields taken from points differ between calls; the source,
// tree and projection ids are fixed to k0, and a caller that wants others must overwrite them. The
// list of points must not be empty.
inline wc::current_wave::CurrentWaveHypothesis hypothesis(std::string id, const std::vector<wc::Pivot>& points) {
  namespace cw = wc::current_wave;
  cw::CurrentWaveHypothesis h;
  h.id = std::move(id);
  h.lineage_id = "lineage:" + h.id;
  h.scope_id = "scope:" + h.id;
  h.source_id = "k0";
  h.source_kind = cw::HypothesisSourceKind::ClassicCandidate;
  h.source_rank = 1;
  h.pattern_type = wc::WavePattern::Zigzag;
  h.pivot_ids = ids_of(points);
  h.endpoint_bar_index = points.back().bar_index;
  h.endpoint_time_ms = points.back().time_ms;
  h.terminal_pivot_state = points.back().state;
  h.target_point_count = 4;
  h.state = cw::HypothesisState::Developing;
  h.c_wave_stage = cw::CWaveStage::C3;
  h.recursive_state = wc::recursive::RecursiveTreeState::PartiallyValidated;
  h.recursive_tree_id = "wave-tree:k0";
  h.evidence = {cw::HypothesisReason::TopLevelGeometryValidated, cw::HypothesisReason::TerminalPivotDeveloping};
  wc::projection::HardInvalidationLevel level;
  level.id = "ZZ-INV-001";
  level.source_rule_ids = {12};
  // JSON has no number for infinity, so this level makes the writer deal with a price that is not
  // finite.
  level.boundary_price = std::numeric_limits<double>::infinity();
  level.invalid_relation = wc::rules::endpoint::InvalidRelation::Below;
  level.involved_pivot_ids = {points.front().id};
  level.message_key = "wave.classic.zigzag.invalidation";
  h.invalidation = {level};
  h.projection_id = "proj:k0";
  h.is_current = true;
  // Has to be set, because frame_analysis changes the retired hypothesis through this optional
  // without testing it first.
  h.transition = cw::HypothesisTransition{cw::HypothesisTransitionKind::Advanced,
                                          cw::HypothesisState::Candidate,
                                          cw::HypothesisState::Developing,
                                          points.back().time_ms,
                                          std::string("previous"),
                                          std::nullopt,
                                          {}};
  return h;
}

// Takes the points reached so far and, as target, the point count of the full pattern, so three
// pivots can go with a target of 4. n points give n - 1 edge ids.
inline wc::PrefixSnapshot prefix(std::vector<wc::Pivot> points, wc::WavePattern pattern, std::uint64_t target) {
  wc::PrefixSnapshot s;
  for (std::size_t i = 1; i < points.size(); ++i) s.edge_ids.push_back(edge_key(points[i - 1], points[i]));
  s.priority.stable_path_id = "path:" + std::to_string(points.front().time_ms) + ":" + std::to_string(points.size());
  // Moved only now, because the edge loop and the path id above still read the points.
  s.pivots = std::move(points);
  s.point_count = target;
  s.pattern = pattern;
  return s;
}

// A hard-valid evaluation with one finding, not failed, on the first two points, so points needs
// at least two entries.
inline wc::CandidateEvaluation evaluation(std::string key, wc::WavePattern pattern, const std::vector<wc::Pivot>& points) {
  wc::CandidateEvaluation e;
  e.candidate_key = std::move(key);
  e.rule_set = wc::RuleSet::classic(0);
  e.pattern = pattern;
  e.hard_valid = true;
  e.findings = {finding(0, false, {points[0].id, points[1].id})};
  return e;
}

// Both variants hang on the candidate k4 and use pivots 0 to 5, the same span that frame_analysis
// gives k4; a change to k4 there has to be repeated here.
inline std::vector<wc::extension::FifthWaveVariant> variants(const std::vector<wc::Pivot>& all) {
  namespace ext = wc::extension;
  const auto parent = slice(all, 0, 6);
  ext::FifthWaveVariant trn;
  trn.candidate_id = "v5:trn:k4";
  trn.parent_candidate_id = "k4";
  trn.parent_pivots = parent;
  trn.kind = ext::VariantKind::TruncatedFifth;
  ext::TruncationDetails t;
  t.parent_evaluation = evaluation("k4", wc::WavePattern::Impulse, parent);
  t.finding.code = "TRN-H-001";
  t.finding.actual = {wc::EvidenceValue::number("fifthToThird", -0.25)};
  t.finding.involved_pivots = {parent[3].id, parent[5].id};
  t.finding.message_key = "wave.classic.truncation.fifthShort";
  t.guidelines = {{"TRN-G-001", ext::VariantGuidelineStatus::Unavailable, "wave.classic.truncation.g1"},
                  {"TRN-G-005", ext::VariantGuidelineStatus::Unavailable, "wave.classic.truncation.g5"}};
  t.valid = true;
  // The details struct has to go with the kind set above: truncation details here, extension
  // details for the second variant.
  trn.details = t;

  ext::FifthWaveVariant ex;
  ex.candidate_id = "v5:ext:k4";
  ex.parent_candidate_id = "k4";
  ex.child_candidate_id = "child:ext";
  ex.parent_pivots = parent;
  ex.child_pivots = parent;
  ex.kind = ext::VariantKind::Extension3;
  ex.provisional = true;
  ext::ExtensionDetails x;
  x.parent_evaluation = evaluation("k4", wc::WavePattern::Impulse, parent);
  x.child_evaluation = evaluation("child:ext", wc::WavePattern::Impulse, parent);
  // Replaces the finding that evaluation() put in, so the child's rule and pivots can be told
  // apart from the parent's.
  x.child_evaluation.findings = {finding(1, false, {parent[1].id, parent[2].id})};
  ext::VariantFinding bind;
  bind.code = "EXT-H-002";
  bind.actual = {wc::EvidenceValue::boolean("childImpulseValid", true)};
  bind.message_key = "wave.classic.extension.lowerDegreeImpulseBinding";
  x.findings = {bind};
  x.guidelines = {{"EXT-G-002", ext::VariantGuidelineStatus::Unavailable, "wave.classic.extension.g2"}};
  x.selected_wave = 1;
  x.child_degree.selected_role = wc::child_grammar::WaveRole::Three;
  // The truncation above is valid and this one is not, so both outcomes occur in the frame.
  x.valid = false;
  ex.details = x;
  return {trn, ex};
}

// Cuts every part from one list of ten pivots, so candidates, trees, hypotheses and prefixes share
// pivot ids. The parts also refer to each other by key, such as k0, k2, k4 and h-live, so a
// renamed key or a moved slice must be followed through the helpers as well.
inline wc::FrameAnalysis frame_analysis() {
  namespace cw = wc::current_wave;
  wc::FrameAnalysis a;
  a.rule_set = wc::RuleSet::classic(4);
  a.frame_profile = wc::FrameProfile::ClassicV5Standard;
  a.bar_count = 98;  // last bar 97: the developing pivot (bar 90) lies 7 bars before it
  a.cursor_time_ms = kT0 + 97 * kMinute;
  const auto all = pivots(0, 10, true);
  // The confirmed list takes pivots 0 to 8 and the developing one is stored apart, while slices of
  // the full list can still reach pivot 9.
  a.pivots.confirmed = slice(all, 0, 9);
  a.pivots.developing = all[9];
  // Legs in an order other than their time order, as a graph keeps them;
  // no leg leaves the first pivot.
  for (int i = 8; i >= 1; --i) a.graph.edges.push_back(edge(all[i], all[i + 1]));

  using P = wc::WavePattern;
  // Each row takes count pivots from index first. k0 and k1 end at index 9, the developing pivot;
  // the others end on confirmed ones.
  const struct {
    const char* key;
    P pattern;
    int first;
    int count;
    std::uint16_t ranking;
  } classic[] = {
      {"k0", P::Zigzag, 6, 4, 8000},        {"k1", P::Impulse, 4, 6, 7900},
      {"k2", P::Zigzag, 2, 4, 7800},        {"k3", P::Flat, 5, 4, 7700},
      {"k4", P::Impulse, 0, 6, 7600},       {"k5", P::Zigzag, 0, 4, 7500},
      {"k6", P::ContractingTriangle, 3, 6, 7400}, {"k7", P::Zigzag, 1, 4, 7300},
  };
  std::uint64_t rank = 1;
  for (const auto& c : classic) {
    // Rank comes from row order, 1 to 8, while the ranking column falls from 8000 to 7300, so rows
    // must stay sorted by it. The testing:: prefix is needed because the local array hides the
    // function of the same name.
    a.search.candidates.push_back(testing::classic(c.key, c.pattern, slice(all, c.first, c.count), rank++, c.ranking));
  }
  // The counters all have different values, so two swapped fields would show in the output.
  a.search.statistics.searched_anchors = 12;
  a.search.statistics.expansions = 340;
  a.search.statistics.beam_pruned = 7;
  a.search.statistics.clusters = 5;
  a.search.statistics.fallback_used = true;
  a.search.truncated = true;
  a.search.truncation = wc::SearchTruncation::EvaluationBudget;

  wc::combination::CombinationSearchOutcome combos;
  // These cover pivots 0 to 3, 2 to 5 and 4 to 7, so no combination touches the developing pivot.
  combos.combinations = {combination("wxy:a", P::Wxy, slice(all, 0, 4), 1),
                         combination("dzz:b", P::DoubleZigzag, slice(all, 2, 4), 2),
                         combination("wxy:c", P::Wxy, slice(all, 4, 4), 3)};
  combos.stats.input_component_count = 9;
  combos.stats.valid_component_count = 6;
  a.combinations = combos;

  wc::extension::VariantSearchResult v;
  v.variants = variants(all);
  v.impulse_parents_seen = 2;
  v.truncated = true;
  v.truncation_reason = wc::extension::VariantTruncationReason::PublicCandidateBudget;
  a.variants = v;

  // Uses the same slice as the k2 row, so the tree's ends agree with its candidate. The counts
  // below fit too: eight classic parents, one of them proven.
  a.recursion.structures = {tree_for("k2", slice(all, 2, 4))};
  a.recursion.parent_candidate_count = 8;
  a.recursion.proven_parent_count = 1;
  a.recursion.max_validated_depth = 1;

  a.current_wave.cursor_time_ms = a.cursor_time_ms;
  // Same pivots as k0, the source named inside hypothesis(), ending on the developing pivot.
  a.current_wave.hypotheses = {hypothesis("h-live", slice(all, 6, 4))};
  // Starts as a full hypothesis over pivots 5 to 8 and is then turned into a replaced one.
  // Clearing the optional fields gives the frame one hypothesis with them and one without.
  auto retired = hypothesis("h-old", slice(all, 5, 4));
  retired.source_kind = cw::HypothesisSourceKind::DevelopingPrefix;
  retired.source_id = "path:old";
  retired.source_rank.reset();
  retired.c_wave_stage.reset();
  retired.recursive_state.reset();
  retired.recursive_tree_id.reset();
  retired.projection_id.reset();
  retired.is_current = false;
  retired.state = cw::HypothesisState::Replaced;
  // The transition arrives as Advanced to Developing, so its kind and target state must change
  // along with the hypothesis state.
  retired.transition->kind = cw::HypothesisTransitionKind::Replaced;
  retired.transition->to_state = cw::HypothesisState::Replaced;
  retired.transition->related_hypothesis_id = "h-live";
  retired.transition->invalidation_ids = {"ZZ-INV-001"};
  a.current_wave.retired_hypotheses = {retired};
  // Must name the hypothesis in the current list, not the retired one.
  a.current_wave.selected_hypothesis_id = "h-live";

  // Both prefixes end on the developing pivot and are one point short: three of four, and five of
  // six.
  a.developing_prefixes.prefixes = {prefix(slice(all, 7, 3), P::Zigzag, 4),
                                    prefix(slice(all, 5, 5), P::ContractingTriangle, 6)};
  return a;
}

// Times fit the 98 bars of frame_analysis, one minute apart: confirmed through bar 96, provisional
// from bar 97, which is also the cursor, and an exclusive end at minute 98. Change the bar count
// or the profile in both places together.
inline WaveFrameMeta frame_meta() {
  WaveFrameMeta m;
  m.confirmed_through_ms = kT0 + 96 * kMinute;
  m.provisional_from_ms = kT0 + 97 * kMinute;
  m.source_fingerprint = "f00d";
  m.source_start_ms = kT0;
  m.source_end_exclusive_ms = kT0 + 98 * kMinute;
  m.warmup_bar_count = 20;
  m.has_forming_bar = true;
  m.role = WaveFrameRole::Primary;
  m.granularity = tickbin::Granularity::M1;
  m.profile = wc::FrameProfile::ClassicV5Standard;
  return m;
}

}  // namespace vd::wave_types::testing
