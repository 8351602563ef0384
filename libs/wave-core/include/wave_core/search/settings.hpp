// The limits of one frame's beam search, and the two records that report how
// they were spent: the counters (SearchStatistics) and the first budget that
// ran out (SearchTruncation). The caller supplies every value; nothing here
// has a default that the search would rely on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "wave_core/error.hpp"

namespace vd::wave_core {

struct SearchSettings {
  std::uint64_t beam_width = 0;             // prefixes kept per layer of one anchor's search
  std::uint64_t primary_anchor_limit = 0;   // anchors of the primary phase (1..fallback_anchor_limit)
  std::uint64_t fallback_anchor_limit = 0;  // anchors at most, fallback phase included
  std::uint64_t max_expansions = 0;         // edges tried by the whole search
  std::uint64_t max_evaluations = 0;        // full-length evaluations of the whole search
  std::uint64_t max_completed = 0;          // completed candidates kept (>= top_k)
  std::uint64_t top_k = 0;                  // cluster representatives returned
  std::uint64_t cluster_max_positional_differences = 0;  // 0..3
  bool operator==(const SearchSettings&) const = default;
};

// The budget that stopped a search; the first one met is kept.
enum class SearchTruncation : std::uint8_t { ExpansionBudget = 0, EvaluationBudget = 1, CompletionBudget = 2, None = 3 };
// "expansionBudget", "evaluationBudget", "completionBudget"; none for None.
std::optional<std::string_view> truncation_text(SearchTruncation t);
// Records a budget that ran out unless an earlier one already did.
inline void note_truncation(SearchTruncation& current, SearchTruncation reason) {
  if (current == SearchTruncation::None) current = reason;
}

// Counters of one search, shared by all its anchors and both anchor phases.
struct SearchStatistics {
  std::uint64_t searched_anchors = 0;
  std::uint64_t expansions = 0;
  std::uint64_t pruned_prefixes = 0;
  std::uint64_t beam_pruned = 0;
  std::uint64_t evaluations = 0;
  std::uint64_t invalid_completions = 0;
  std::uint64_t valid_completions = 0;
  std::uint64_t suppressed_flats = 0;
  std::uint64_t clusters = 0;
  bool fallback_used = false;
  std::uint64_t ranked_candidates = 0;
  std::uint64_t score_evidence_items = 0;
  std::uint64_t truncated_competitions = 0;
  std::uint64_t representative_changes = 0;
  std::uint64_t output_candidates = 0;
  std::uint64_t projection_evidence_items = 0;
  std::uint64_t unavailable_projection_evidence_items = 0;
  std::uint64_t completion_intersections = 0;
  bool operator==(const SearchStatistics&) const = default;
};

// The JSON keys of SearchStatistics, in field order.
inline constexpr std::array<std::string_view, 18> kSearchStatisticsKeys = {
    "searchedAnchorCount", "expansionCount", "prefixPrunedCount", "beamPrunedCount", "evaluationCount",
    "invalidCompleteCount", "validCompleteCount", "flatAliasSuppressedCount", "clusterCount", "fallbackUsed",
    "scoredCandidateCount", "scoreEvidenceCount", "competitionUnavailableCount", "scoreSelectedRepresentativeCount",
    "projectedCandidateCount", "projectionEvidenceCount", "projectionUnavailableCount", "completionIntersectionCount"};

// The limits the combination search of classic-v4 and classic-v5 runs under.
struct CombinationSettings {
  std::uint64_t top_k = 0;                     // 1..32
  std::uint64_t max_component_candidates = 0;  // 1..1024
  std::uint64_t max_derivation_states = 0;     // 1..4096
  bool operator==(const CombinationSettings&) const = default;
};

// Pool limits of the ranking, on the searches whose result feeds the
// combination search and the fifth-wave variant search; 0 elsewhere.
inline constexpr std::uint64_t kComponentPoolLimit = 1024;
inline constexpr std::uint64_t kSeedPoolLimit = 128;
// The fifth-wave variant search runs with the search's top_k and these.
inline constexpr std::uint64_t kVariantSeedLimit = 128;
inline constexpr std::uint64_t kVariantStateLimit = 4096;

namespace search {

// The tick size, then the seven counts that must be positive (in field
// order), then the two orderings, then the cluster distance; the first
// failure is an InvalidSearchSetting naming the field.
WaveStatus validate_search_settings(double tick_size, const SearchSettings& settings);

// The developing-prefix pass evaluates nothing; only its beam width
// (16..96) and expansion budget (10000..75000) act.
SearchSettings developing_prefix_settings(const SearchSettings& settings);

// top_k = min(top_k, 32), or 1 for 0; 1024 components; 4096 states.
CombinationSettings combination_settings(const SearchSettings& settings);

// The note handed to the ranking after both anchor phases: "beamPruned" when
// any prefix was cut by the beam, else "anchorWindowCapped" when fewer anchors
// were searched than exist, else none.
std::optional<std::string_view> truncation_note(const SearchStatistics& stats, std::uint64_t anchor_count);

// Budget tests, made before spending. Each returns false when the budget has
// run out, recording it as the truncation unless an earlier budget was.
bool spend_expansion(const SearchSettings& settings, SearchStatistics& stats, SearchTruncation& truncation);
bool spend_evaluation(const SearchSettings& settings, SearchStatistics& stats, SearchTruncation& truncation);
// For a full-length candidate that passed its evaluation: true (and counted)
// when the completed list, holding completed_count entries, has room.
bool admit_completion(const SearchSettings& settings, std::uint64_t completed_count, SearchStatistics& stats,
                      SearchTruncation& truncation);

}  // namespace search
}  // namespace vd::wave_core
