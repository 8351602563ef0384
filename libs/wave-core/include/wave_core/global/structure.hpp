// The whole-history wave structure of one scanned chunk: the slow pivots read
// as a skeleton of segments, the components that cover it, at most two ranked
// hypotheses (primary and alternative) with their depth-zero node trees, the
// fifth-wave variants of their impulses, and the checks that the primary one
// covers every slow segment exactly once. Deterministic and bounded by fixed
// budgets, never by time: every order ends in a comparison of id or key texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex.hpp"
#include "wave_core/error.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::global {

struct PivotLineage {
  std::string lineage_id;
  std::string source_granularity;  // "1m" .. "1mn"
  std::optional<std::int64_t> parent_pivot_time_ms;
  std::int64_t source_pivot_time_ms = 0;
  double price = 0;
  PivotKind kind = PivotKind::High;
};

struct GlobalSegment {
  std::string id;
  PivotScale scale = PivotScale::Slow;
  std::string start_pivot_id;
  std::string end_pivot_id;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  double start_price = 0;
  double end_price = 0;
  WaveDirection direction = WaveDirection::Up;
  bool provisional = false;
};

struct GlobalV5Variant {
  std::string id;
  std::string parent_node_id;
  std::string variant;
  std::string selected_role;
  WaveDirection direction = WaveDirection::Up;
  std::vector<std::string> parent_pivot_ids;
  std::vector<std::string> child_pivot_ids;
  bool provisional = false;
  std::vector<std::string> evidence_rule_ids;
};

struct GlobalNode {
  std::string id;
  std::string hypothesis_id;
  std::optional<std::string> parent_id;
  std::vector<std::string> child_ids;
  std::string start_pivot_id;
  std::string end_pivot_id;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  double start_price = 0;
  double end_price = 0;
  std::optional<PivotLineage> start_lineage;
  std::optional<PivotLineage> end_lineage;
  std::uint64_t degree_depth = 0;
  std::uint64_t subtree_rank = 1;
  std::optional<std::string> source_granularity;
  std::string role;
  std::string display_label;
  std::optional<std::string> pattern_type;
  WaveDirection direction = WaveDirection::Up;
  std::string state;
  std::vector<std::string> evidence_rule_ids;
  std::string path_text;
};

struct GlobalSegmentAssignment {
  std::string segment_id;
  std::string hypothesis_id;
  std::string node_id;
  PivotScale scale = PivotScale::Slow;
  std::uint64_t degree_depth = 0;
  std::string display_label;
  std::string path_text;
  std::string state;
};

struct GlobalHypothesis {
  std::string id;
  std::uint64_t rank = 1;
  std::string role;   // "primary", "alternative"
  std::string state;  // "partial", "developing", "confirmed"
  std::vector<std::string> root_node_ids;
  std::uint64_t covered_segment_count = 0;
  std::uint64_t unresolved_segment_count = 0;
  std::uint64_t total_segment_count = 0;
  double coverage_ratio = 0;
  std::vector<std::string> unresolved_reasons;
  std::vector<GlobalV5Variant> v5_variants;
};

// The slow pivots of one lower timeframe near the end of the visible data,
// alternated, positions 0..n-1, at least four.
struct LowerTimeframeWindow {
  std::string granularity;  // "1m" .. "1w"
  std::vector<Pivot> pivots;
};
struct LowerTimeframeWindows {
  std::string granularity;  // the request's
  std::array<std::optional<LowerTimeframeWindow>, 3> levels;
};

struct HypothesisResult {
  std::vector<GlobalHypothesis> hypotheses;
  std::vector<GlobalNode> nodes;
  std::vector<GlobalSegmentAssignment> assignments;
  std::uint64_t max_degree_depth = 0;
};

// ---- ids and hashes -------------------------------------------------------

inline constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
inline std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t hash = kFnvOffset) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}
using vd::hex16;  // 16 lower-case hexadecimal digits
// "global:slow:1000:h".
std::string pivot_id_text(PivotScale scale, std::int64_t time_ms, PivotKind kind);
inline std::string pivot_id_text(const Pivot& p) { return pivot_id_text(p.scale, p.time_ms, p.kind); }
std::vector<std::string> pivot_id_texts(std::span<const Pivot> pivots);

// ---- components -----------------------------------------------------------

// (tag, code): tag 0 a WaveLabel code, tag 1 a child-grammar WaveRole code.
struct LegLabel {
  std::uint8_t tag = 0;
  std::uint8_t code = 0;
  bool operator==(const LegLabel&) const = default;
};

struct ComponentCandidate {
  std::vector<Pivot> pivots;
  std::vector<LegLabel> labels;
  std::vector<std::string> evidence_rule_ids;
  std::string id;
  std::vector<std::optional<PivotLineage>> lineages;
  std::int64_t score = 0;
  WavePattern pattern = WavePattern::Impulse;
};

enum class KindFilter : std::uint8_t { Any, MotiveOnly, CorrectiveOnly };

// Successor positions that end a clean leg, ascending, at most 16 ahead.
using LegGraph = std::vector<std::vector<std::uint32_t>>;
LegGraph build_leg_graph(std::span<const Pivot> pivots);
// Depth-first paths of 4 or 6 positions from current to target; every
// successor tried counts one expansion against the cap.
void enumerate_leg_paths(const LegGraph& graph, std::uint32_t target, std::uint32_t current,
                         std::vector<std::uint32_t>& path, std::vector<std::vector<std::uint32_t>>& paths,
                         std::uint64_t& counter, std::uint64_t cap);
WaveResult<std::vector<ComponentCandidate>> evaluate_component_paths(
    std::span<const Pivot> pivots, std::span<const std::vector<std::uint32_t>> paths,
    std::span<const PatternDefinition> definitions, const RuleSet& rule_set, double tick_size, KindFilter filter,
    bool corrective_only);
// Combinations first, then score descending, then id ascending; repeated ids dropped.
void sort_and_dedup_components(std::vector<ComponentCandidate>& components);
WaveResult<std::vector<ComponentCandidate>> search_combination_components(
    std::span<const Pivot> pivots, std::span<const PatternDefinition> definitions, const RuleSet& rule_set,
    double tick_size, const Pivot* start_anchor, const Pivot* end_anchor);
// 100 x max(strength, 0), rounded half away from zero, saturating.
std::int64_t strength_points(double strength_atr);

// ---- skeleton and coverage --------------------------------------------------

struct SkeletonEdge {
  std::vector<LegLabel> labels;
  std::vector<Pivot> pivots;
  std::vector<std::string> evidence_rule_ids;
  std::string id;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::int64_t score = 0;
  bool down = false;
  bool corrective = false;
  WavePattern pattern = WavePattern::Impulse;
};

// One entry of a complete chain: an edge, or the unresolved gap (a, a + 1).
struct ChainEntry {
  const SkeletonEdge* edge = nullptr;  // null for a gap
  std::uint64_t gap_start = 0;
};
struct CoverageChain {
  std::vector<ChainEntry> entries;
  std::string key;
  std::uint64_t key_hash = kFnvOffset;  // FNV-1a 64 of key
  std::uint64_t covered = 0;
  std::uint64_t unresolved = 0;
  std::int64_t score = 0;
  std::int64_t value = 0;
};

// The search's shares: the expansions one start may spend out of the budget
// left for the starts still to come (16 to 2,048), and how many of its
// components a start keeps on a skeleton of n pivots.
std::uint64_t start_expansion_cap(std::uint64_t budget, std::uint64_t remaining_starts);
std::uint64_t components_kept_per_start(std::uint64_t n);

// The components of the skeleton placed as edges, one list per position.
WaveResult<std::vector<std::vector<SkeletonEdge>>> search_skeleton_edges(std::span<const Pivot> skeleton,
                                                                         const RuleSetDefinition& definition,
                                                                         double tick_size);
// The ranked complete chains after selection: one or two, best first. Chains
// share their tails while searching, so a move costs O(1) whatever the length.
std::vector<CoverageChain> select_coverage_chains(const std::vector<std::vector<SkeletonEdge>>& edges);
// The same search with every state carrying its own copy of the chain and key
// text: the straightforward form, kept to compare against in benchmarks.
std::vector<CoverageChain> select_coverage_chains_copying(const std::vector<std::vector<SkeletonEdge>>& edges);

// ---- hypotheses -------------------------------------------------------------

WaveStatus check_global_invariants(std::span<const GlobalHypothesis> hypotheses,
                                   std::span<const GlobalSegmentAssignment> assignments,
                                   std::uint64_t slow_pivot_count, std::span<const GlobalSegment> segments);

inline constexpr std::string_view kSkeletonInconsistentText = "global slow skeleton coverage is inconsistent";
inline constexpr std::string_view kPrimaryAssignmentText =
    "global primary hypothesis must assign every slow segment exactly once";

WaveResult<HypothesisResult> build_hypotheses(std::span<const Pivot> pivots, std::span<const GlobalSegment> segments,
                                              const RuleSet& rule_set, double tick_size,
                                              const LowerTimeframeWindows& windows);

}  // namespace vd::wave_core::global
