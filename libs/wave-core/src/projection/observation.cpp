/*
 * Places a wave's endpoint against a projection: observe_endpoint relates its price to the zones
 * and the channel band, relates its elapsed bars to the time windows, and lists the intersections
 * that contain it. band_at computes the channel range in exact rationals and converts it to prices
 * at the end, while intersection_hits interpolates the stored boundary pieces in doubles. Numeric
 * failure yields no error here; the channel relation is left unset or the hit is left out.
 */
#include "wave_core/projection/observation.hpp"

#include <cmath>

#include "shared.hpp"

namespace vd::wave_core::projection {

namespace {

using R = ExactRational;

// Before / inside / beyond an inclusive price range, in the move's direction.
ProjectionRelation price_relation(WaveDirection direction, double price, double lower, double upper) {
  // The same side of the range means opposite things for the two directions: a price under the
  // range has not arrived in an up move but has overshot in a down move.
  const bool up = direction == WaveDirection::Up;
  if (price < lower) return up ? ProjectionRelation::Before : ProjectionRelation::Beyond;
  if (price > upper) return up ? ProjectionRelation::Beyond : ProjectionRelation::Before;
  return ProjectionRelation::Inside;
}

// The band's price range at bar x: the target line plus and minus 3 % of the
// channel width, at least one tick. None when x is outside the domain or a
// value leaves the exact range.
std::optional<std::pair<double, double>> band_at(const ElliottChannel& ch, std::uint64_t x) {
  if (x < ch.domain_first_bar_index) return std::nullopt;
  if (ch.apex_bar_index) {
    // Tests x >= apex without dividing, which relies on a positive denominator. For an apex of
    // 25/2, bar 12 gives 24 < 25 and is inside, while bar 13 gives 26 and is outside.
    const auto at = checked_mul(static_cast<i128>(x), ch.apex_bar_index->denominator);
    if (!at || *at >= ch.apex_bar_index->numerator) return std::nullopt;
  }
  const auto t = ch.target_line.value_at(static_cast<i128>(x));
  const auto r = ch.reference_line.value_at(static_cast<i128>(x));
  if (!t || !r) return std::nullopt;
  const auto diff = R::checked_sub(*r, *t);
  if (!diff) return std::nullopt;
  // The reference line may run above or below the target; the band needs just the distance between
  // them.
  const auto w = R::abs(*diff);
  if (!w) return std::nullopt;
  const auto n = checked_mul(w->numerator, 3);
  const auto d = checked_mul(w->denominator, 100);
  if (!n || !d) return std::nullopt;
  auto h = R::make(*n, *d);
  if (!h) return std::nullopt;
  const auto small = R::compare(*h, R{detail::kOneTick, 1});
  if (!small) return std::nullopt;
  // A width of exactly one tick is left as it is. Narrower ones are raised so that the band does
  // not shrink away near the apex.
  if (*small < 0) *h = R{detail::kOneTick, 1};
  const auto lower = R::checked_sub(*t, *h);
  const auto upper = R::checked_add(*t, *h);
  if (!lower || !upper) return std::nullopt;
  const double lo = detail::fraction_price(*lower, ch.tick_size);
  const double hi = detail::fraction_price(*upper, ch.tick_size);
  if (!std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
  return std::pair{lo, hi};
}

// The boundary's price at bar x from its first piece that holds x.
std::optional<double> boundary_price_at(std::span<const BoundarySegment> boundary, std::uint64_t x) {
  for (const BoundarySegment& s : boundary) {
    if (x < s.first_bar_index || x > s.last_bar_index) continue;
    // A one-bar piece would divide by zero in the interpolation below, so its single price is
    // returned directly.
    if (s.first_bar_index == s.last_bar_index) {
      return std::isfinite(s.first_price) ? std::optional<double>(s.first_price) : std::nullopt;
    }
    // The range check above keeps the unsigned subtraction from wrapping. For bars 10 to 14 priced
    // 100 to 108, bar 11 is 0.25 along and gives 102.
    const double along = static_cast<double>(x - s.first_bar_index) /
                         static_cast<double>(s.last_bar_index - s.first_bar_index);
    const double v = s.first_price + (s.last_price - s.first_price) * along;
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> intersection_hits(std::span<const CompletionIntersection> intersections,
                                           std::uint64_t bar_index, double price) {
  std::vector<std::string> hits;
  if (!std::isfinite(price)) return hits;
  for (const CompletionIntersection& i : intersections) {
    if (bar_index < i.first_bar_index || bar_index > i.last_bar_index) continue;
    const auto lower = boundary_price_at(i.lower_boundary, bar_index);
    const auto upper = boundary_price_at(i.upper_boundary, bar_index);
    // Both limits are inclusive, and a bar with no usable price on either side counts as a miss.
    if (lower && upper && *lower <= price && price <= *upper) hits.push_back(i.intersection_id);
  }
  return hits;
}

ProjectionObservation observe_endpoint(WaveDirection direction, std::uint64_t reference_bar_index,
                                       const Pivot& endpoint, std::span<const PriceTargetZone> zones,
                                       const std::optional<std::string>& channel_component_id,
                                       const std::optional<ElliottChannel>& channel,
                                       std::span<const TimeWindow> windows,
                                       std::span<const CompletionIntersection> intersections) {
  ProjectionObservation o;
  o.endpoint = ObservedEndpoint{endpoint.id, endpoint.bar_index, endpoint.time_ms, endpoint.price, endpoint.state};
  // The indexes are unsigned, so an endpoint at or before the reference bar is given 0 instead of
  // a wrapped, huge duration.
  o.realized_duration_bars =
      endpoint.bar_index > reference_bar_index ? endpoint.bar_index - reference_bar_index : 0;
  const double p = endpoint.price;
  for (const PriceTargetZone& z : zones) {
    o.target_relations.push_back(
        ComponentRelation{z.zone_id, false, price_relation(direction, p, z.lower_price, z.upper_price)});
  }
  if (channel_component_id) {
    // Starts as outside the domain with no relation, and changes when a band exists. A channel
    // that is absent, or a band that cannot be computed, therefore reports the same state as a bar
    // outside the domain.
    ComponentRelation c{*channel_component_id, true, std::nullopt};
    const auto band = channel ? band_at(*channel, endpoint.bar_index) : std::nullopt;
    if (band) {
      c.endpoint_outside_channel_domain = false;
      c.relation = price_relation(direction, p, band->first, band->second);
    }
    o.channel_relation = std::move(c);
  }
  const std::uint64_t d = o.realized_duration_bars;
  for (const TimeWindow& w : windows) {
    // Windows are compared by bars elapsed since the reference bar, both ends inclusive and
    // regardless of direction. The intersections below are looked up by absolute bar index
    // instead.
    const ProjectionRelation r = d < w.first_duration_bars  ? ProjectionRelation::Before
                                 : d > w.last_duration_bars ? ProjectionRelation::Beyond
                                                            : ProjectionRelation::Inside;
    o.time_relations.push_back(ComponentRelation{w.window_id, false, r});
  }
  o.intersection_hits = intersection_hits(intersections, endpoint.bar_index, p);
  return o;
}

}  // namespace vd::wave_core::projection
