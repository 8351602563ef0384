// The records of a completion projection: where (price target zones), along
// which line (Elliott channel) and when (time windows) the final wave of a
// hard-valid count would end, the exact regions where all three meet, and
// where the actual endpoint stands against each of them. Every component also
// yields one evidence item with a status and typed reasons, so a component
// that cannot be computed stays visible as unavailable instead of vanishing.
//
// Every double in these records is finite: a value that is not becomes the
// unavailable status of its component, never a published number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/evidence.hpp"
#include "wave_core/exact.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/rules/endpoint.hpp"
#include "wave_core/shared_list.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::projection {

enum class ProjectionComponent : std::uint8_t { PriceTarget = 0, ElliottChannel = 1, TimeWindow = 2, HardInvalidation = 3 };
std::string_view component_text(ProjectionComponent c);  // "priceTarget", ...

enum class ProjectionStatus : std::uint8_t { Applied = 0, Constrained = 1, Unavailable = 2 };
std::string_view status_text(ProjectionStatus s);  // "applied", "constrained", "unavailable"

// An item lists its reasons in the order they arose, each at most once.
enum class ProjectionReason : std::uint8_t {
  HardRangeConstrained = 0,
  OutsideHardRange = 1,
  NoTradableTick = 2,
  CoincidentChannelLines = 3,
  ParallelTriangleBoundaries = 4,
  TriangleApexNotFuture = 5,
  ChannelDomainConstrained = 6,
  NumericRangeExceeded = 7,
  UnverifiedRuleSetTarget = 8,
};
std::string_view reason_text(ProjectionReason r);  // "hardRangeConstrained", ...

struct ProjectionEvidence {
  std::string component_id;  // "IMP-P-001", "ZZ-CH-001", "DIA-P-UNVERIFIED", ...
  ProjectionComponent component = ProjectionComponent::PriceTarget;
  ProjectionStatus status = ProjectionStatus::Applied;
  std::vector<EvidenceValue> actual;
  std::vector<EvidenceValue> expected;
  std::vector<PivotId> involved_pivots;  // without repeats, first use first
  std::vector<ProjectionReason> reasons;
  std::string message_key;
  bool operator==(const ProjectionEvidence&) const = default;
};

// Targets whose tick ranges overlap or touch, merged in definition order.
struct PriceTargetZone {
  std::string zone_id;  // source ids joined by "+"
  std::vector<std::string> source_ids;
  std::vector<double> ideal_prices;
  double lower_price = 0;  // lowest tradable tick * tick size
  double upper_price = 0;  // highest tradable tick * tick size
  ProjectionStatus status = ProjectionStatus::Applied;  // constrained when a source was clipped; never unavailable
  bool operator==(const PriceTargetZone&) const = default;
};

// Durations in bars counted from the origin's bar, inclusive.
struct TimeWindow {
  std::string window_id;  // source ids joined by "+"
  std::vector<std::string> source_ids;
  std::vector<std::uint64_t> ideal_duration_millionths;
  std::uint64_t first_duration_bars = 0;
  std::uint64_t last_duration_bars = 0;
  std::uint64_t first_bar_index = 0;
  std::uint64_t last_bar_index = 0;
  bool operator==(const TimeWindow&) const = default;
};

// The exact channel: a reference line and a target line in bar and micro-tick
// space, bounded in time by the apex when the lines converge ahead.
struct ElliottChannel {
  std::optional<ExactRational> apex_bar_index;
  std::string channel_id;
  ExactLine reference_line;
  ExactLine target_line;
  std::uint64_t domain_first_bar_index = 0;  // the origin's bar + 1
  double tick_size = 0;
  bool operator==(const ElliottChannel&) const = default;
};

struct ChannelLineSummary {
  std::uint64_t anchor_bar_index = 0;
  double anchor_price = 0;
  std::int64_t delta_microticks = 0;
  std::int64_t delta_bars = 0;  // never negative
  bool operator==(const ChannelLineSummary&) const = default;
};

// The channel as the projection publishes it.
struct ElliottChannelSummary {
  std::string channel_id;
  double tick_size = 0;
  ChannelLineSummary reference_line;
  ChannelLineSummary target_line;
  std::uint32_t width_ratio_millionths = 30'000;
  double minimum_half_width = 0;  // one tick in price units
  std::uint64_t domain_first_bar_index = 0;
  std::optional<double> domain_apex_bar_index;
  bool operator==(const ElliottChannelSummary&) const = default;
};

// One straight piece of a region's lower or upper boundary.
struct BoundarySegment {
  std::uint64_t first_bar_index = 0;
  std::uint64_t last_bar_index = 0;
  double first_price = 0;
  double last_price = 0;
  bool operator==(const BoundarySegment&) const = default;
};

// The bars of one window at which the band around the channel's target line
// passes through one zone.
struct CompletionIntersection {
  std::string intersection_id;  // zone id | channel id | window id | segment index
  std::vector<std::string> source_target_ids;
  std::string channel_id;
  std::vector<std::string> source_time_ids;
  std::uint64_t first_bar_index = 0;
  std::uint64_t last_bar_index = 0;
  std::vector<BoundarySegment> lower_boundary;  // one or two
  std::vector<BoundarySegment> upper_boundary;  // one or two
  std::vector<std::string> hard_invalidation_ids;
  bool operator==(const CompletionIntersection&) const = default;
};

enum class ProjectionRelation : std::uint8_t { Before = 0, Inside = 1, Beyond = 2 };
std::string_view relation_text(ProjectionRelation r);  // "before", "inside", "beyond"
inline constexpr std::string_view kEndpointOutsideChannelDomain = "endpointOutsideChannelDomain";

struct ComponentRelation {
  std::string component_id;
  bool endpoint_outside_channel_domain = false;  // only a channel relation that could not be evaluated
  std::optional<ProjectionRelation> relation;     // none when unavailable
  bool operator==(const ComponentRelation&) const = default;
};

struct ObservedEndpoint {
  PivotId pivot_id;
  std::uint64_t bar_index = 0;
  std::int64_t time_ms = 0;
  double price = 0;
  PivotState state = PivotState::Confirmed;
  bool operator==(const ObservedEndpoint&) const = default;
};

// "Before" means the move has not reached the component yet, "beyond" that it
// has passed through it; both follow the pattern's direction.
struct ProjectionObservation {
  ObservedEndpoint endpoint;
  std::uint64_t realized_duration_bars = 0;
  SharedList<ComponentRelation> target_relations;
  std::optional<ComponentRelation> channel_relation;
  SharedList<ComponentRelation> time_relations;
  SharedList<std::string> intersection_hits;
  bool operator==(const ProjectionObservation&) const = default;
};

struct HardInvalidationLevel {
  std::string id;
  std::vector<HardRuleId> source_rule_ids;  // the one rule that produced the level
  double boundary_price = 0;
  rules::endpoint::InvalidRelation invalid_relation = rules::endpoint::InvalidRelation::Below;
  std::vector<PivotId> involved_pivot_ids;
  std::string message_key;
  bool operator==(const HardInvalidationLevel&) const = default;
};

struct ProjectionOrigin {
  PivotId pivot_id;
  std::uint64_t bar_index = 0;
  double price = 0;
  bool operator==(const ProjectionOrigin&) const = default;
};

struct ProjectionDefinition {
  ProjectionOrigin origin;
  SharedList<PivotId> prefix_pivot_ids;  // every point before the endpoint
  SharedList<HardInvalidationLevel> hard_invalidation_levels;
  bool operator==(const ProjectionDefinition&) const = default;
};

struct TradablePriceRange {
  std::optional<double> lower_price;
  std::optional<double> upper_price;
  bool operator==(const TradablePriceRange&) const = default;
};

// Its lists are shared by the copies of a projection: a copy made for
// another list of counts, or for the next step's records, takes references
// rather than every zone, window and text, and a projection moved to other
// bars (registry::move_bar_indexes) makes its own only the lists that hold
// bar indexes.
struct CompletionProjection {
  RuleSet rule_set;
  std::string projection_id;  // projection version ":" candidate key
  WaveLabel completion_leg = WaveLabel::Five;
  WaveDirection direction = WaveDirection::Up;
  ProjectionDefinition definition;
  SharedList<PriceTargetZone> target_zones;
  SharedList<TimeWindow> time_windows;
  std::optional<ElliottChannelSummary> channel;
  rules::endpoint::PriceRange hard_valid_price_range;
  std::optional<TradablePriceRange> tradable_tick_range;
  SharedList<CompletionIntersection> completion_intersections;
  SharedList<ProjectionEvidence> evidence;
  ProjectionObservation observation;
  bool endpoint_confirmed = false;
  std::uint64_t evidence_count = 0;
  std::uint64_t unavailable_count = 0;
  std::uint64_t intersection_count = 0;
  bool operator==(const CompletionProjection&) const = default;
};

}  // namespace vd::wave_core::projection
