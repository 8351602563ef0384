// The beam order of prefixes: more confirmed points first, then the stronger
// weakest point, the larger total strength, fewer skipped internal pivots, the
// later end, the earlier pattern in its rule set's list, and finally the
// identity text. The order is total on the prefixes of one search.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "wave_core/error.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core {

struct SearchPrefix;

struct PriorityKey {
  std::uint64_t confirmed_point_count = 0;
  std::int64_t minimum_strength_milli = 0;
  std::int64_t total_strength_milli = 0;
  std::uint64_t skipped_internal_pivot_count = 0;
  std::int64_t end_time_ms = 0;
  std::uint64_t pattern_priority = 0;  // position of the pattern in its rule set's list
  std::string stable_path_id;
  bool operator==(const PriorityKey&) const = default;
};

namespace search {

// Broken search invariants that ordinary input never reaches. They come back
// as a ScoringInvariant under kSearchInvariantId with one of these reasons,
// so the analysis ends with an error value instead of a crash.
inline constexpr std::string_view kSearchInvariantId = "search-prefix";
inline constexpr std::string_view kPatternOutsideRuleSet = "enabled search pattern belongs to its rule set";
inline constexpr std::string_view kUnsupportedRuleSetInSearch = "unsupported rule set cannot enter search";
inline constexpr std::string_view kPathPivotMissing = "search path pivot is missing from its graph";
inline constexpr std::string_view kMovedCountJudgedAgain = "a count moved with its bars is judged otherwise";
inline constexpr std::string_view kEmptyPath = "priority key requires a non-empty path";
WaveAnalysisError search_invariant(std::string_view reason);

}  // namespace search

namespace search::priority {

// Position of the pattern's definition in the rule set's list, or none for a
// pattern the rule set does not define or a rule set with another id text.
std::optional<std::uint64_t> pattern_priority(const RuleSet& rule_set, WavePattern pattern);

// Fails with a search invariant for an empty path, an end pivot missing from
// the lookup, or a rule set or pattern the search never enables.
WaveResult<PriorityKey> priority_key(const SearchPrefix& prefix, const std::map<PivotId, Pivot>& pivots);

// Whether key a sorts strictly before key b.
bool key_before(const PriorityKey& a, const PriorityKey& b);

// Whether prefix a sorts strictly before prefix b, computing both keys on
// every call. The search sorts keys it computed once per prefix instead; a
// prefix whose key cannot be built sorts after every other one here.
bool compare_priority(const SearchPrefix& a, const SearchPrefix& b, const std::map<PivotId, Pivot>& pivots);

}  // namespace search::priority
}  // namespace vd::wave_core
