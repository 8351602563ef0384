/*
 * Finds, for each parent candidate, the trees of smaller waves that prove its legs, and publishes
 * them as ranked structures with totals. Eligible seeds are first indexed by the pivots they span,
 * and a tree builder then looks up children in that index. The alternatives it returns are
 * filtered, sorted and freed of repeats before each becomes a structure with a validated grammar
 * and its own ids. Limits on the pool, the build or the number of structures do not fail the call
 * but are marked in the result, while a grammar error ends it.
 */
#include "wave_core/recursive/integration.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "common/sha256.hpp"

namespace vd::wave_core::recursive {

std::string_view seed_pool_truncation_text(SeedPoolTruncationReason r) {
  switch (r) {
    case SeedPoolTruncationReason::ExpansionBudget: return "expansionBudget";
    case SeedPoolTruncationReason::EvaluationBudget: return "evaluationBudget";
    case SeedPoolTruncationReason::CompletionBudget: return "completionBudget";
    case SeedPoolTruncationReason::SeedBudget: return "seedBudget";
    case SeedPoolTruncationReason::SpanBudget: return "spanBudget";
    case SeedPoolTruncationReason::TreeBudget: return "treeBudget";
  }
  return "treeBudget";
}

std::string_view recursive_tree_state_text(RecursiveTreeState s) {
  switch (s) {
    case RecursiveTreeState::StructurallyComplete: return "structurallyComplete";
    case RecursiveTreeState::PartiallyValidated: return "partiallyValidated";
    case RecursiveTreeState::RecursivelyValidated: return "recursivelyValidated";
    case RecursiveTreeState::Truncated: return "truncated";
  }
  return "truncated";
}

std::string_view recursive_unresolved_reason_text(RecursiveUnresolvedReason r) {
  switch (r) {
    case RecursiveUnresolvedReason::MissingSubdivision: return "missingSubdivision";
    case RecursiveUnresolvedReason::RequestedDepthLimit: return "requestedDepthLimit";
    case RecursiveUnresolvedReason::SeedPoolTruncated: return "seedPoolTruncated";
    case RecursiveUnresolvedReason::TreeBudget: return "treeBudget";
  }
  return "treeBudget";
}

namespace {

using Error = RecursiveIntegrationError;

// A seed can stand for a leg only when its geometry is settled and sound:
// enough points, none developing, times increasing, a first leg that goes its
// way and a span that moves.
bool seed_eligible(const SearchCandidate& seed) {
  const auto& p = seed.pivots;
  // Four pivots are three legs. The check also has to come before the direct reads of the first
  // two pivots below.
  if (p.size() < 4) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].state == PivotState::Developing) return false;
    if (i > 0 && p[i].time_ms <= p[i - 1].time_ms) return false;
  }
  if (p[0].price == p[1].price) return false;
  const WaveDirection first_leg = p[1].price > p[0].price ? WaveDirection::Up : WaveDirection::Down;
  // The last condition guarantees a net move, so index_seeds can tell up from down by a single
  // comparison.
  return first_leg == seed.direction && p.front().price != p.back().price;
}

// Keeps the depth and text next to the node so that they are computed once; the sort, the repeat
// check and the tree id all use them.
struct Ranked {
  WaveTreeNode node;
  std::uint64_t depth = 0;
  std::string text;
};

// Proven alternatives only, deepest first, then by canonical text; a text
// equal to the previous one is a repeat.
std::vector<Ranked> proven_alternatives(std::vector<WaveTreeNode> alternatives) {
  std::vector<Ranked> ranked;
  for (WaveTreeNode& node : alternatives) {
    const std::uint64_t depth = min_leaf_depth(node);
    // Depth 0 means that some leaf has no proven subdivision, so the alternative proves nothing
    // and is left out.
    if (depth == 0) continue;
    std::string text = canonical_tree_string(node);
    // The depth and text are taken before this move, which empties the node.
    ranked.push_back(Ranked{std::move(node), depth, std::move(text)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.depth != b.depth) return a.depth > b.depth;
    return a.text < b.text;
  });
  std::vector<Ranked> out;
  for (Ranked& r : ranked) {
    // Comparing neighbours is enough within one depth, because the sort has put equal texts side
    // by side.
    if (!out.empty() && out.back().text == r.text) continue;
    out.push_back(std::move(r));
  }
  return out;
}

bool terminals_confirmed(const std::vector<RecursiveProof>& proofs) {
  // Looks at terminal proofs and ignores the other statuses. An empty list counts as confirmed.
  return std::none_of(proofs.begin(), proofs.end(), [](const RecursiveProof& p) {
    const bool terminal = p.status == ProofStatus::GeometryTerminal || p.status == ProofStatus::DepthLimitBoundary;
    return terminal && p.end_state == PivotState::Developing;
  });
}

// A zigzag proven as 5-3-5 over three admitted children has its wave C child
// structure observed; the third child is wave C.
std::optional<std::string> wave_c_child(const SearchCandidate& parent, const WaveTreeNode& root) {
  if (parent.pattern != WavePattern::Zigzag || !root.structure || root.structure->text != "5-3-5") return std::nullopt;
  // Both sizes are checked because the loop below indexes the children and the families together.
  if (root.children.size() != 3 || root.structure->families.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const SearchCandidate* child = root.children[i].candidate;
    // A child without a candidate fails here, so the id read after the loop has a candidate behind
    // it.
    if (child == nullptr || !family_admits(root.structure->families[i], child->pattern)) return std::nullopt;
  }
  return root.children[2].candidate->id;
}

// Turns one ranked alternative into a publishable structure. The grammar is validated before its
// ids are computed, and an error at any step is returned to integrate_child_waves, which gives up
// the whole result. The two truncation flags stay apart because they lead to different reasons.
Result<RecursiveStructure, Error> prove_structure(const SearchCandidate& parent, const Ranked& alternative,
                                                  std::uint64_t requested_depth, bool pool_truncated,
                                                  bool build_truncated) {
  auto converted = assign_node_ids(alternative.node);
  if (!converted) return unexpected(std::move(converted).error());
  RecursiveStructure s;
  s.source_candidate_id = parent.id;
  s.parent_pattern_type = parent.pattern;
  const WaveTreeNode& root = alternative.node;
  if (root.structure) s.child_structure = std::string(root.structure->text);
  // The nodes are moved out of converted here; its proofs are a separate member and are still
  // intact when they are taken below.
  s.grammar = child_grammar::ChildWaveGrammar{child_grammar::kSchemaVersion, ChildWaveNodeId{0},
                                              std::move(converted->nodes), converted->derivation_state_count};
  if (auto valid = child_grammar::validate_grammar(s.grammar); !valid) {
    return unexpected(Error::CandidateGrammar{parent.id, std::move(valid).error()});
  }
  auto ids = child_grammar::grammar_identities(s.grammar);
  if (!ids) return unexpected(Error::Grammar{std::move(ids).error()});
  s.canonical_grammar_id = std::move(ids->canonical);
  s.lineage_grammar_id = std::move(ids->lineage);
  s.expected_child_roles = child_roles(parent.pattern);
  for (const WaveTreeNode& child : root.children) {
    // Reads the candidate without a null check, so the direct children of the root must each have
    // one.
    s.child_source_ids.push_back(child.candidate->id);
    s.child_pattern_types.push_back(child.candidate->pattern);
  }
  s.tree_id = wave_tree_id(parent.id, alternative.text);
  s.proofs = std::move(converted->proofs);
  s.requested_depth = requested_depth;
  s.validated_depth = alternative.depth;
  // The reasons add up, while the state picks one value. A depth of 2 against a requested 3 gives
  // MissingSubdivision, and PartiallyValidated if nothing was truncated.
  if (s.validated_depth < requested_depth) s.unresolved_reasons.push_back(RecursiveUnresolvedReason::MissingSubdivision);
  if (pool_truncated) s.unresolved_reasons.push_back(RecursiveUnresolvedReason::SeedPoolTruncated);
  if (build_truncated) s.unresolved_reasons.push_back(RecursiveUnresolvedReason::TreeBudget);
  // Truncation takes precedence over depth: a structure that reached the requested depth is still
  // Truncated when the pool or the build was cut.
  if (build_truncated || pool_truncated) {
    s.state = RecursiveTreeState::Truncated;
  } else if (s.validated_depth >= requested_depth) {
    s.state = RecursiveTreeState::RecursivelyValidated;
  } else {
    s.state = RecursiveTreeState::PartiallyValidated;
  }
  s.wave_c_child_source_id = wave_c_child(parent, root);
  s.wave_c_child_structure_observed = s.wave_c_child_source_id.has_value();
  s.all_terminals_confirmed = terminals_confirmed(s.proofs);
  return s;
}

}  // namespace

// The index stores pointers into pool.seeds, so the pool must outlive it and its vector must not
// be changed while the index is in use.
SeedIndex index_seeds(const SeedPool& pool) {
  SeedIndex index;
  for (const SearchCandidate& seed : pool.seeds) {
    if (!seed_eligible(seed)) continue;
    const WavePivot& first = seed.pivots.front();
    const WavePivot& last = seed.pivots.back();
    // The key takes the direction of the net move, which can differ from the seed's own. Prices
    // 100, 110, 95, 98 start upwards but end lower, so that seed is filed under Down.
    const WaveDirection span = last.price > first.price ? WaveDirection::Up : WaveDirection::Down;
    index.map[SpanKey{first.id, last.id, span}].push_back(&seed);
    ++index.eligible_seed_count;
  }
  for (auto& [key, seeds] : index.map) {
    // Gives each span a fixed order of candidates; seeds that compare equal keep their pool order.
    std::stable_sort(seeds.begin(), seeds.end(),
                     [](const SearchCandidate* a, const SearchCandidate* b) { return search_candidate_before(*a, *b); });
  }
  return index;
}

// The parent id is written in front of the digest and not hashed, so the same tree under two
// parents has the same digest but two different ids.
std::string wave_tree_id(std::string_view parent_id, std::string_view canonical_text) {
  Sha256 hash;
  hash.update(kTreeSelectionTag);
  // The zero byte marks where the tag ends and the tree text begins.
  hash.update_byte(0);
  hash.update(canonical_text);
  std::string id = "wave-tree:";
  id += parent_id;
  id += ':';
  id += hash.finish_hex();
  return id;
}

// Works through the parents in order and stops early on cancellation or when the structure limit
// is reached. Depths from 1 to kMaxRecursiveDepth are accepted; others are an error and not
// clamped.
IntegrationResult integrate_child_waves(std::span<const SearchCandidate> parents, const SeedPool& seed_pool,
                                        std::uint64_t requested_depth, const CancelFlag* cancel) {
  if (requested_depth < 1 || requested_depth > kMaxRecursiveDepth) {
    return unexpected(Error::DepthOutOfRange{requested_depth, kMaxRecursiveDepth});
  }
  const SeedIndex index = index_seeds(seed_pool);
  RecursiveIntegration out;
  // cut: the integration itself was limited (a truncated build or the
  // structure budget); only the structure budget ends the loop.
  bool cut = false;
  bool full = false;
  // The builder is made once for all parents and works on index.map, so the index is declared
  // before it and outlives it.
  WaveTreeBuilder builder(index.map);
  for (std::size_t p = 0; p < parents.size() && !full; ++p) {
    // Polled once for each parent. Cancelling keeps the structures found so far and does not set
    // cut, so the result is not marked truncated for that reason; parents not reached count as
    // unresolved.
    if (cancel != nullptr && is_cancelled(*cancel)) break;
    const SearchCandidate& parent = parents[p];
    WaveTreeAlternatives built = builder.alternatives(parent, WaveRole::Root, requested_depth);
    cut |= built.truncated;
    for (const Ranked& alternative : proven_alternatives(std::move(built.alternatives))) {
      // Tested before adding, so the limit is never passed. Reaching it exactly is no cut by
      // itself; needing one more structure is.
      if (out.structures.size() == kMaxRecursiveStructures) {
        cut = full = true;
        break;
      }
      auto structure = prove_structure(parent, alternative, requested_depth, seed_pool.truncated, built.truncated);
      if (!structure) return unexpected(std::move(structure).error());
      out.structures.push_back(std::move(*structure));
    }
    // Covers a limit reached on a parent's last alternative while further parents wait. If the
    // last parent fills it exactly, nothing was left out and cut stays as it was.
    if (out.structures.size() == kMaxRecursiveStructures && p + 1 < parents.size()) cut = full = true;
  }

  // Groups structures by parent with the deepest first. The ids that follow settle ties, so the
  // order does not depend on the order of the parents.
  std::stable_sort(out.structures.begin(), out.structures.end(),
                   [](const RecursiveStructure& a, const RecursiveStructure& b) {
                     if (a.source_candidate_id != b.source_candidate_id) {
                       return a.source_candidate_id < b.source_candidate_id;
                     }
                     if (a.validated_depth != b.validated_depth) return a.validated_depth > b.validated_depth;
                     if (a.lineage_grammar_id != b.lineage_grammar_id) {
                       return a.lineage_grammar_id < b.lineage_grammar_id;
                     }
                     return a.tree_id < b.tree_id;
                   });
  // The views point into the strings of out.structures, so the set is built after the sort and the
  // vector must not change while it is in use. Several structures of one parent count once.
  std::set<std::string_view> proven;
  for (const RecursiveStructure& s : out.structures) {
    proven.insert(s.source_candidate_id);
    out.max_validated_depth = std::max(out.max_validated_depth, s.validated_depth);
  }
  out.parent_candidate_count = parents.size();
  out.requested_span_count = seed_pool.requested_span_count;
  out.searched_span_count = seed_pool.searched_span_count;
  out.targeted_pattern_count = seed_pool.targeted_pattern_count;
  out.expansion_count = seed_pool.expansion_count;
  out.evaluation_count = seed_pool.evaluation_count;
  out.valid_complete_count = seed_pool.valid_complete_count;
  out.eligible_seed_count = index.eligible_seed_count;
  out.proven_parent_count = proven.size();
  // The comparison keeps the unsigned difference from wrapping. Three parents of which two have
  // structures leave one unresolved.
  out.unresolved_parent_count =
      out.parent_candidate_count > out.proven_parent_count ? out.parent_candidate_count - out.proven_parent_count : 0;
  out.tree_candidate_count = out.structures.size();
  out.truncated = seed_pool.truncated || cut;
  // A cut made here outranks the pool's own reason: a pool stopped by SeedBudget is reported as
  // TreeBudget if the integration was cut as well. Otherwise the pool's reason passes through,
  // even when it is empty.
  out.truncation_reason = cut ? std::optional(SeedPoolTruncationReason::TreeBudget) : seed_pool.truncation_reason;
  return out;
}

}  // namespace vd::wave_core::recursive
