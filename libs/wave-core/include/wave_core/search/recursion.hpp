// The common record of the recursive stages: a candidate structure with its
// completion projection, points, priority-key numbers, findings and depth.
// Ranked and combination candidates of the frame are turned into it, the
// child-seed search finds more of them inside the legs of the others, and the
// pool of all of them goes to the child-wave integration.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wave_core/candidate.hpp"
#include "wave_core/combination.hpp"
#include "wave_core/error.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/projection/records.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/search/anchor.hpp"
#include "wave_core/search/graph.hpp"
#include "wave_core/search/ranking.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::search {

// A ranked candidate carries a completion projection; a combination carries
// its own evaluation with the projection of its final component.
struct CombinationProjectionRecord {
  combination::CombinationEvaluation evaluation;
  combination::CombinationProjection projection;
};
using RecursionProjection = std::variant<projection::CompletionProjection, CombinationProjectionRecord>;

struct RecursionCandidate {
  RecursionProjection projection;
  std::string id;
  std::vector<Pivot> pivots;
  std::string stable_path_id;
  std::uint64_t confirmed_point_count = 0;
  std::int64_t minimum_strength_milli = 0;
  std::int64_t total_strength_milli = 0;
  std::uint64_t skipped_internal_pivot_count = 0;
  std::int64_t end_time_ms = 0;
  std::uint64_t pattern_priority = 0;
  std::vector<RuleFinding> findings;
  std::vector<combination::CombinationFinding> combination_findings;
  std::uint64_t depth = 0;  // 0 frame degree, 1 projected components, g a child of generation g
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Impulse;
};

// A target search reads the pivots and edges of paths of up to its pattern's
// point count from the leg's start, the end pivot and the budgets left, and
// adds the counts it found and what it spent of each budget. Over a graph
// unchanged within that reach, with room in every budget, it adds this again.
// It reads bar indexes only to order points (a diagonal's wedge aside), so
// over the same nodes and edges moved by a number of bars (a window that
// slid) it finds the same counts with every bar index moved by as much: their
// findings and projections moved too, all but the few values that read
// absolute bars (a diagonal's wedge, a converging channel's apex), which are
// worked out again at the new bars.
struct TargetRun {
  std::uint64_t expansions = 0;
  std::uint64_t evaluations = 0;
  std::uint64_t completions = 0;
  std::vector<RecursionCandidate> found;
  // The origin (see AnchorRunBook) of the search that made it: its bar
  // indexes count from that bar.
  std::uint64_t origin = 0;
  // Its allocation and what it holds, approximately, weighed once when made.
  std::uint64_t heap_bytes = 0;
};

// The six key numbers as the priority order compares them, then id bytes.
bool recursion_candidate_before(const RecursionCandidate& a, const RecursionCandidate& b);
// Sorted in candidate order, the first of each id kept; the same over a list
// of candidates read in place.
void sort_unique_candidates(std::vector<RecursionCandidate>& list);
void sort_unique_candidates(std::vector<const RecursionCandidate*>& list);
// Depth ascending, then candidate order.
bool recursion_depth_before(const RecursionCandidate& a, const RecursionCandidate& b);

// A complete count found by a search, as a recursion candidate of the given
// depth with its projection.
RecursionCandidate recursion_candidate_from_wave(WaveCandidate candidate, RecursionProjection projection,
                                                 std::uint64_t depth);

// The entry of the stages that search the graph on their own after the main
// search: cancel flag, tick size, the rule set's definition, the graph.
// The graph is `shared`'s when one is given, else the setup's own.
struct StageSetup {
  RuleSetDefinition definition;
  const SearchGraph* shared = nullptr;
  std::optional<SearchGraph> own;
  const SearchGraph& graph() const { return own ? *own : *shared; }
};
WaveResult<StageSetup> prepare_stage(const RuleSet& rule_set, const ScaleGraph& graph, double tick_size,
                                     const CancelFlag* cancel, SharedSearchGraph* shared = nullptr);

// score x count, held at the largest signed value instead of wrapping.
std::int64_t saturating_strength_product(std::uint64_t score, std::uint64_t count);

// Sorts by candidate order and drops repeated ids; when more than limit
// remain, keeps the best of every distinct span first, fills up in candidate
// order and sorts again. True when it cut.
bool trim_candidates(std::vector<RecursionCandidate>& candidates, std::uint64_t limit);
bool trim_candidates(std::vector<const RecursionCandidate*>& candidates, std::uint64_t limit);

std::vector<RecursionCandidate> combination_recursion_candidates(
    std::span<const combination::CombinationCandidate> combinations);
RecursionCandidate recursion_candidate_from_ranked(const RankedCandidate& ranked);
// The same as a parent of the seed search, which reads a parent's points,
// pattern, direction, id and key numbers only: without its findings and
// with an empty projection.
RecursionCandidate recursion_parent_from_ranked(const RankedCandidate& ranked);
// Component id -> its evaluation, borrowed from the combinations; the last
// occurrence of an id wins.
std::map<std::string, std::reference_wrapper<const CandidateEvaluation>> index_component_evaluations(
    std::span<const combination::CombinationCandidate> combinations);

// Why a seed pool is incomplete.
enum class SeedPoolTruncation : std::uint8_t {
  ExpansionBudget = 0,
  EvaluationBudget = 1,
  CompletionBudget = 2,
  SeedBudget = 3,
  SpanBudget = 4,
  TreeBudget = 5,
  None = 6,
};
// "expansionBudget" .. "treeBudget"; none for None.
std::optional<std::string_view> seed_pool_truncation_text(SeedPoolTruncation t);

struct RecursiveSeedPool {
  std::vector<RecursionCandidate> seeds;  // depth order
  std::uint64_t requested_span_count = 0;
  std::uint64_t searched_span_count = 0;
  std::uint64_t targeted_pattern_count = 0;
  std::uint64_t expansion_count = 0;
  std::uint64_t evaluation_count = 0;
  std::uint64_t valid_complete_count = 0;
  bool truncated = false;
  SeedPoolTruncation truncation = SeedPoolTruncation::None;
};

inline constexpr std::uint64_t kRecursiveSeedLimit = 2048;
inline constexpr std::uint64_t kRecursiveParentLimit = 128;
inline constexpr std::uint64_t kRecursiveSpanLimit = 640;
inline constexpr std::uint64_t kRecursiveExpansionBudget = 500'000;
inline constexpr std::uint64_t kRecursiveChildrenPerTarget = 3;
inline constexpr std::uint64_t kRecursiveGenerations = 3;

// Searches the legs of the parents (and seeds) for complete child counts the
// parent's pattern admits there, for up to three generations.
WaveResult<RecursiveSeedPool> search_recursive_seeds(const RuleSet& rule_set, const ScaleGraph& graph,
                                                     double tick_size, std::span<const RecursionCandidate> parents,
                                                     std::vector<RecursionCandidate> seeds,
                                                     const CancelFlag* cancel, AnchorReuse* reuse = nullptr,
                                                     SharedSearchGraph* shared = nullptr);

}  // namespace vd::wave_core::search
