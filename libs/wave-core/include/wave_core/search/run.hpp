// One run of the classic beam search over one scale's pivot graph: settings
// checked, search graph built, anchors ordered (strongest first), a primary
// phase of anchors and, when its result is insufficient and no budget ran
// out, a fallback phase; then the pinned count filters the candidates, the
// ranking orders them, and the constraint outcome is reported. Conflicts
// with the user's constraints are results, not errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wave_core/constraints.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/search/ranking.hpp"

namespace vd::wave_core::search {

struct SearchOutcome {
  std::vector<RankedCandidate> candidates;
  std::vector<RankedCandidate> current_candidates;
  std::vector<RankedCandidate> settled_candidates;
  SearchStatistics statistics;
  bool truncated = false;
  SearchTruncation truncation = SearchTruncation::None;
  std::vector<CandidatePreference> preferences;
  std::vector<constraints::ConstraintConflict> conflicts;
  bool empty_due_to_constraints = false;
  std::vector<ComponentCandidate> component_pool;
  std::vector<ImpulseSeed> seed_pool;
  bool seed_pool_truncated = false;
};

WaveResult<SearchOutcome> run_beam_search(const ScaleGraph& graph, RuleSetDefinition definition, double tick_size,
                                          const SearchSettings& settings,
                                          const constraints::AppliedConstraints* constraints,
                                          std::uint64_t component_pool_limit, std::uint64_t seed_pool_limit,
                                          const CancelFlag* cancel, AnchorReuse* reuse = nullptr,
                                          SharedSearchGraph* shared = nullptr);

// Component pool 1024, no seed pool.
WaveResult<SearchOutcome> run_search_unconstrained(const RuleSet& rule_set, const ScaleGraph& graph, double tick_size,
                                                   const SearchSettings& settings, const CancelFlag* cancel,
                                                   AnchorReuse* reuse = nullptr, SharedSearchGraph* shared = nullptr);

// Checks the set against the rule set, applies it to the graph's pivots and
// runs with both pools off.
WaveResult<SearchOutcome> run_search_constrained(const RuleSet& rule_set, const ScaleGraph& graph, double tick_size,
                                                 const SearchSettings& settings,
                                                 const constraints::ConstraintSet& set, const CancelFlag* cancel);

namespace priority {
// Anchor order: strength thousandths descending, Confirmed first, later
// time first, then PivotId order.
bool compare_anchors(const Pivot& a, const Pivot& b);
}  // namespace priority

// The candidate has the pinned rule set, pattern and direction, and each
// pinned anchor's point at its time and within half a tick of its price.
bool matches_pinned_candidate(const WaveCandidate& candidate, const constraints::PinnedCandidate& pinned,
                              double tick_size);
void retain_pinned_matches(std::vector<WaveCandidate>& candidates, const constraints::PinnedCandidate& pinned,
                           double tick_size);

// Ids of the hard items, the hard pattern and direction constraints and the
// pinned count; sorted by bytes, each once.
std::vector<std::string> hard_constraint_ids(const constraints::AppliedConstraints& applied);
constraints::ConstraintConflict hard_constraints_conflict(std::vector<std::string> ids);

}  // namespace vd::wave_core::search
