// The wave tree below a depth-zero leg: the leg's own structure found among
// the slow pivots of the next lower timeframe, down to three degrees, up to
// three ranked structures per leg, each end pivot tied to its lower-timeframe
// bar by a lineage record. One budget of calls per hypothesis bounds it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/global/structure.hpp"

namespace vd::wave_core::global {

struct SubwaveBudget {
  std::uint64_t calls = 0;
  bool exhausted = false;
};
inline constexpr std::uint64_t kMaxSubwaveCalls = 2'048;

struct SubwaveRequest {
  const LowerTimeframeWindows& windows;
  std::span<const GlobalSegment> segments;
  const RuleSetDefinition& definition;
  double tick_size = 0;
  std::string hypothesis_id;
  std::string parent_id;
  std::string parent_path;
  WavePattern parent_pattern = WavePattern::Impulse;
  LegLabel parent_label;
  Pivot start;
  Pivot end;
  std::uint64_t depth = 1;
};

std::string leg_role(LegLabel label);        // "one", "a", "w", "root", "component"
std::string upper_leg_text(LegLabel label);  // "1", "A", "W", "?"
std::string lower_leg_text(LegLabel label);  // "i", "a", "w", "?"

// A node between two pivots: ids, times and prices of its ends, "up" when the
// start price is below the end price, "developing" when either end is.
GlobalNode span_node(std::string id, const std::string& hypothesis_id, const Pivot& start, const Pivot& end);

// Appends an assignment of each slow segment inside the node's time span.
void assign_slow_segments(std::vector<GlobalSegmentAssignment>& out, std::span<const GlobalSegment> segments,
                          const GlobalNode& node);

// The next finer granularity label ("1h" -> "15m"); none for "1m" or an unknown label.
std::optional<std::string_view> lower_granularity(std::string_view label);
// [start, end) in ms of the bucket of the granularity that holds the time; none
// when the time in nanoseconds does not fit or the label is unknown.
std::optional<std::pair<std::int64_t, std::int64_t>> bucket_bounds_ms(std::string_view label, std::int64_t time_ms);

PivotLineage pivot_lineage(const Pivot& pivot, std::string_view granularity, std::optional<std::int64_t> parent_time);
struct MappedPivot {
  Pivot pivot;
  PivotLineage lineage;
};
std::optional<MappedPivot> map_pivot_to_source(std::span<const Pivot> window, std::string_view parent_granularity,
                                               std::string_view window_granularity, const Pivot& parent,
                                               double tick_size);
WaveResult<std::vector<ComponentCandidate>> find_leg_subcomponents(
    std::span<const Pivot> window, std::optional<std::string_view> window_granularity,
    std::optional<std::string_view> parent_granularity, const Pivot& start, const Pivot& end,
    const RuleSetDefinition& definition, double tick_size, bool corrective);

WaveStatus build_subwave_nodes(std::vector<GlobalNode>& nodes, std::vector<GlobalSegmentAssignment>& assignments,
                               const SubwaveRequest& request, SubwaveBudget& budget);

}  // namespace vd::wave_core::global
