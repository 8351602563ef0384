// Partial wave counts. A prefix is started from one edge of the search graph
// and grows one edge at a time along the graph; every leg must run between
// pivots of opposite kinds on the search's scale, forward in bars and time,
// in the direction its position in the pattern asks for, by more than the
// price epsilon. A prefix that ends at the developing pivot is never extended.
// prefix_admissible then drops prefixes whose points already break a hard
// rule of their pattern.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wave_core/graph.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/search/priority.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core {

// The pivots of a search graph by id; read, never changed.
using PivotLookup = std::map<PivotId, Pivot>;

struct SearchPrefix {
  std::vector<PivotId> path;          // the points, at least 2
  std::vector<std::string> edge_ids;  // one per leg
  std::string stable_path_id;         // "path:..." identity text
  RuleSet rule_set;
  std::uint64_t point_count = 0;  // complete at this length
  std::uint64_t confirmed_point_count = 0;
  std::int64_t minimum_strength_milli = 0;
  std::int64_t total_strength_milli = 0;
  std::uint64_t skipped_internal_pivot_count = 0;  // internal pivots of the legs' edges
  WaveDirection direction = WaveDirection::Up;     // of the first leg
  bool ends_developing = false;
  bool fallback = false;  // started from a fallback anchor
  PivotScale scale = PivotScale::Fast;
  WavePattern pattern = WavePattern::Impulse;
  bool operator==(const SearchPrefix&) const = default;
};

// A prefix resolved to its pivots, with its key.
struct PrefixSnapshot {
  std::vector<Pivot> pivots;
  std::vector<std::string> edge_ids;
  PriorityKey priority;
  std::uint64_t point_count = 0;
  bool fallback = false;
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Impulse;
  bool complete() const { return pivots.size() == point_count; }
  bool operator==(const PrefixSnapshot&) const = default;
};

namespace search::prefix {

bool leg_admissible(const Pivot& start, const Pivot& end, const SearchEdge& edge, WaveDirection direction,
                    PivotScale scale, double epsilon);

// A two-point prefix on one edge, or none when the edge cannot start one
// (a developing start pivot, a bad leg, a pivot missing from the lookup).
std::optional<SearchPrefix> start_prefix(const RuleSet& rule_set, WavePattern pattern, std::uint64_t point_count,
                                         bool fallback, const PivotLookup& pivots, const SearchEdge& edge,
                                         double epsilon);

// The prefix one edge longer, or none; the given prefix is unchanged.
std::optional<SearchPrefix> extend_prefix(const SearchPrefix& prefix, const PivotLookup& pivots,
                                          const SearchEdge& edge, double epsilon);

// extend_prefix in two steps, for a search that judges the longer path
// before it makes the prefix: the end pivot (from the lookup) when the edge
// extends the prefix, or none; then the longer prefix on that end.
const Pivot* extension_end(const SearchPrefix& prefix, const PivotLookup& pivots, const SearchEdge& edge,
                           double epsilon);
// The same with the prefix's last pivot looked up once by the caller for all
// the edges it tries (null when the lookup lacks it: no edge extends).
const Pivot* extension_end(const SearchPrefix& prefix, const Pivot* last, const PivotLookup& pivots,
                           const SearchEdge& edge, double epsilon);
SearchPrefix extended_prefix(const SearchPrefix& prefix, const Pivot& end, const SearchEdge& edge);

// "path:" rule set ":" pattern ":" direction ":" scale ":" points joined by
// ">" (each "scale:time:h|l"), then "|" and the edge ids joined by ">".
std::string stable_path_id(const RuleSet& rule_set, WavePattern pattern, WaveDirection direction, PivotScale scale,
                           std::span<const PivotId> path, std::span<const std::string> edge_ids);

// The code of the first hard rule of the pattern's definition that the given
// points (2 up to the pattern's point count, in path order) already break,
// or none. A rule that needs points not yet given, or whose deciding point is
// still developing, is undecided and passes.
// A pattern the rule set does not define is a search invariant error.
WaveResult<std::optional<HardRuleId>> prefix_admissible(const RuleSet& rule_set, WavePattern pattern, WaveDirection direction,
                                            std::span<const Pivot> points, double tick_size, double epsilon);

// The same test on a definition the caller already holds (the search looks
// each definition up once per pattern, not once per prefix).
std::optional<HardRuleId> first_violated_rule(const PatternDefinition& definition, WaveDirection direction,
                                              std::span<const Pivot> points, double tick_size, double epsilon);

}  // namespace search::prefix

namespace search::state {

// Copies of the pivots of a path, in path order. A path built from the same
// lookup always resolves; a missing id is a search invariant error.
WaveResult<std::vector<Pivot>> lookup_state(std::span<const PivotId> path, const PivotLookup& pivots);

}  // namespace search::state
}  // namespace vd::wave_core
