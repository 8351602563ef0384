/*
 * Turns projection enums into their published texts and supplies the small tables, conversions and
 * evidence builders that the projection stages call. The functions keep no state and work from
 * their arguments alone. shape_of sets the frame: it tells the registry and the time stage how
 * many pivots to expect and where the final wave starts. For a combination pattern it returns
 * nothing, and the time stage then publishes combination_item instead.
 */
#include "shared.hpp"

#include <algorithm>
#include <limits>

namespace vd::wave_core::projection {

// The switch has no default, so a compiler can warn when an enumerator is added without a text.
// The return after it covers a value outside the enum. The other text functions here follow the
// same plan.
std::string_view component_text(ProjectionComponent c) {
  switch (c) {
    case ProjectionComponent::PriceTarget: return "priceTarget";
    case ProjectionComponent::ElliottChannel: return "elliottChannel";
    case ProjectionComponent::TimeWindow: return "timeWindow";
    case ProjectionComponent::HardInvalidation: return "hardInvalidation";
  }
  return "priceTarget";
}

std::string_view status_text(ProjectionStatus s) {
  switch (s) {
    case ProjectionStatus::Applied: return "applied";
    case ProjectionStatus::Constrained: return "constrained";
    case ProjectionStatus::Unavailable: return "unavailable";
  }
  return "applied";
}

std::string_view reason_text(ProjectionReason r) {
  switch (r) {
    case ProjectionReason::HardRangeConstrained: return "hardRangeConstrained";
    case ProjectionReason::OutsideHardRange: return "outsideHardRange";
    case ProjectionReason::NoTradableTick: return "noTradableTick";
    case ProjectionReason::CoincidentChannelLines: return "coincidentChannelLines";
    case ProjectionReason::ParallelTriangleBoundaries: return "parallelTriangleBoundaries";
    case ProjectionReason::TriangleApexNotFuture: return "triangleApexNotFuture";
    case ProjectionReason::ChannelDomainConstrained: return "channelDomainConstrained";
    case ProjectionReason::NumericRangeExceeded: return "numericRangeExceeded";
    case ProjectionReason::UnverifiedRuleSetTarget: return "unverifiedRuleSetTarget";
  }
  return "numericRangeExceeded";
}

std::string_view relation_text(ProjectionRelation r) {
  switch (r) {
    case ProjectionRelation::Before: return "before";
    case ProjectionRelation::Inside: return "inside";
    case ProjectionRelation::Beyond: return "beyond";
  }
  return "before";
}

}  // namespace vd::wave_core::projection

namespace vd::wave_core::projection::detail {

// In each shape origin_index is waves - 1, so the prefix up to and including the origin has
// exactly as many pivots as the pattern has waves. time_windows compares the prefix size with
// waves and depends on this.
std::optional<Shape> shape_of(WavePattern pattern) {
  using P = WavePattern;
  switch (pattern) {
    case P::Impulse:
    case P::Diagonal: return Shape{5, 4, WaveLabel::Five};
    case P::ContractingTriangle:
    case P::BarrierTriangle:
    case P::ExpandingTriangle: return Shape{5, 4, WaveLabel::E};
    case P::Zigzag:
    case P::Flat:
    case P::ExpandedFlat:
    case P::RunningFlat: return Shape{3, 2, WaveLabel::C};
    case P::DoubleZigzag:
    case P::TripleZigzag:
    case P::Wxy:
    case P::Wxyxz: return std::nullopt;
  }
  return std::nullopt;
}

// The code starts the ids of the unverified items, and the ratio tables of the time stage spell
// the same codes out by hand, as in EFL-T-001. A code changed here has to be changed there too.
std::string_view pattern_code(WavePattern pattern) {
  using P = WavePattern;
  switch (pattern) {
    case P::Impulse: return "IMP";
    case P::Diagonal: return "DIA";
    case P::Zigzag: return "ZZ";
    case P::DoubleZigzag: return "DZZ";
    case P::TripleZigzag: return "TZZ";
    case P::Wxy: return "WXY";
    case P::Wxyxz: return "WXYXZ";
    case P::Flat: return "FLT";
    case P::ExpandedFlat: return "EFL";
    case P::RunningFlat: return "RFL";
    case P::ContractingTriangle: return "TRI";
    case P::BarrierTriangle: return "BTR";
    case P::ExpandingTriangle: return "XTR";
  }
  return "CMB";
}

// The result views the caller's arrays and not the RatioTables argument, so the argument may be a
// temporary while the arrays must outlive the span. A pattern without a table gets an empty span,
// and a loop over it does nothing.
std::span<const RatioDefinition> ratio_definitions(const RatioTables& tables, WavePattern pattern) {
  switch (pattern) {
    case WavePattern::Impulse: return tables.impulse;
    case WavePattern::Zigzag: return tables.zigzag;
    case WavePattern::Flat: return tables.flat;
    case WavePattern::ExpandedFlat: return tables.expanded_flat;
    case WavePattern::ContractingTriangle: return tables.contracting_triangle;
    default: return {};
  }
}

// Divides before it multiplies: 1,500,000 micro-ticks at a tick size of 0.25 give 1.5 * 0.25 =
// 0.375. Another order of operations can round differently in the last bit.
double microticks_price(i128 x, double tick_size) {
  return tick_size * (static_cast<double>(x) / static_cast<double>(kMicroticksPerTick));
}

// For 3,000,000 over 2 at a tick size of 0.25 the steps are 1,500,000, then 1.5, then 0.375. The
// fraction is rounded to a double first, so the order matters here too.
double fraction_price(const ExactRational& r, double tick_size) {
  return static_cast<double>(r.numerator) / static_cast<double>(r.denominator) /
         static_cast<double>(kMicroticksPerTick) * tick_size;
}

std::optional<std::int64_t> fit_i64(i128 v) {
  // Compared in 128 bits, before the cast could drop the high half.
  if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(v);
}

std::optional<std::int64_t> fit_i64(u128 v) {
  // An unsigned value needs no lower check. 2^63 - 1 fits and 2^63 does not.
  if (v > static_cast<u128>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::vector<PivotId> pivot_ids(std::span<const Pivot> points) {
  std::vector<PivotId> out;
  out.reserve(points.size());
  for (const Pivot& p : points) out.push_back(p.id);
  return out;
}

std::vector<PivotId> involved(std::span<const Pivot> prefix, std::initializer_list<std::size_t> at) {
  std::vector<PivotId> out;
  for (const std::size_t i : at) {
    // A short prefix loses its missing indexes instead of being read past its end; the time stage
    // builds its items even when the prefix has the wrong size. For {4, 3, 4} the result is the
    // ids of pivots 4 and 3.
    if (i >= prefix.size()) continue;
    if (std::find(out.begin(), out.end(), prefix[i].id) == out.end()) out.push_back(prefix[i].id);
  }
  return out;
}

// A double zigzag gets DZZ-T-UNVERIFIED from the time stage. No measurement is needed, so the item
// is complete when it is returned.
ProjectionEvidence combination_item(WavePattern pattern, ProjectionComponent component,
                                    std::span<const Pivot> prefix) {
  const std::string_view kind = component == ProjectionComponent::PriceTarget     ? "-P-UNVERIFIED"
                                : component == ProjectionComponent::ElliottChannel ? "-CH-UNVERIFIED"
                                                                                    : "-T-UNVERIFIED";
  ProjectionEvidence e;
  e.component_id = std::string(pattern_code(pattern)) + std::string(kind);
  e.component = component;
  e.status = ProjectionStatus::Unavailable;
  e.actual.push_back(EvidenceValue::text("projectionContract", "combination"));
  e.expected.push_back(EvidenceValue::text("evidencePolicy", "finalChildProjectionRequired"));
  e.involved_pivots = pivot_ids(prefix);
  e.reasons.push_back(ProjectionReason::UnverifiedRuleSetTarget);
  e.message_key = "wave.classic.projection.combination.unverifiedTarget";
  return e;
}

}  // namespace vd::wave_core::projection::detail
