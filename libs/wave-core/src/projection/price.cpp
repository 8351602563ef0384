/*
 * Projects price targets for a wave pattern from fixed ratios of earlier wave lengths and merges
 * them into zones. For each ratio, measure works in integer microticks and snaps the result
 * outward to whole ticks; price_targets then clips it to the tradable range and records an
 * evidence item whether or not the target survives. Surviving candidates go to merge in definition
 * order, and that order decides which zones can join. A failure in one target leaves the others
 * untouched.
 */
#include "wave_core/projection/price.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "shared.hpp"

namespace vd::wave_core::projection::price {

namespace {

using detail::kOneTick;
using rules::endpoint::EndpointInvalidation;
using rules::endpoint::TradableTickRange;

// Each row holds an id, a ratio in millionths (618'000 is 0.618) and three indexes into the pivot
// prefix. The indexes are used unchecked, so the prefix must have the length that price_targets
// tests for.
constexpr std::array<detail::RatioDefinition, 3> kImpulse = {{
    {"IMP-P-001", 618'000, 4, 0, 1}, {"IMP-P-002", 1'000'000, 4, 0, 1}, {"IMP-P-003", 1'618'000, 4, 0, 1}}};
constexpr std::array<detail::RatioDefinition, 3> kZigzag = {{
    {"ZZ-P-001", 618'000, 2, 0, 1}, {"ZZ-P-002", 1'000'000, 2, 0, 1}, {"ZZ-P-003", 1'618'000, 2, 0, 1}}};
constexpr std::array<detail::RatioDefinition, 1> kFlat = {{{"FLT-P-001", 1'000'000, 2, 0, 1}}};
constexpr std::array<detail::RatioDefinition, 2> kExpandedFlat = {{
    {"EFL-P-001", 1'236'000, 2, 0, 1}, {"EFL-P-002", 1'618'000, 2, 0, 1}}};
constexpr std::array<detail::RatioDefinition, 3> kTriangle = {{
    {"TRI-P-001", 500'000, 4, 2, 3}, {"TRI-P-002", 618'000, 4, 2, 3}, {"TRI-P-003", 786'000, 4, 2, 3}}};

std::span<const detail::RatioDefinition> definitions(WavePattern pattern) {
  // The tables are passed by position, so their order has to match what detail::ratio_definitions
  // expects.
  return detail::ratio_definitions({kImpulse, kZigzag, kFlat, kExpandedFlat, kTriangle}, pattern);
}

// 30'000 millionths is 3 %, taken of the projected distance, not of the price.
constexpr std::int64_t kZoneHalfWidthRatioMillionths = 30'000;

// A target that keeps at least one tradable tick.
struct ZoneCandidate {
  std::string_view id;
  double ideal_price = 0;
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  bool clipped = false;
};

// Steps 1 to 8 of a target: the exact projection and its snapped tick range.
struct Measured {
  double reference_length = 0;
  double origin_price = 0;
  double ideal_price = 0;
  double continuous_lower = 0;
  double continuous_upper = 0;
  std::int64_t snapped_lower = 0;
  std::int64_t snapped_upper = 0;
};

std::optional<Measured> measure(const detail::RatioDefinition& d, bool up, std::span<const Pivot> prefix, double tick) {
  const auto a = price_to_microticks(prefix[d.reference_start].price, tick);
  const auto b = price_to_microticks(prefix[d.reference_end].price, tick);
  const auto o = price_to_microticks(prefix[d.origin].price, tick);
  if (!a || !b || !o) return std::nullopt;
  const auto diff = checked_sub(*b, *a);
  if (!diff) return std::nullopt;
  // Negating in unsigned arithmetic is well defined even for the most negative difference, where a
  // signed negation would overflow.
  const u128 length = *diff < 0 ? static_cast<u128>(0) - static_cast<u128>(*diff) : static_cast<u128>(*diff);
  u128 scaled = 0;
  if (__builtin_mul_overflow(length, static_cast<u128>(d.ratio_millionths), &scaled)) return std::nullopt;
  // Adding half a unit before the division rounds to the nearest microtick. A length of 1001 at
  // ratio 618'000 gives 618'618'000, then 619'118'000, and ends as 619.
  if (__builtin_add_overflow(scaled, static_cast<u128>(500'000), &scaled)) return std::nullopt;
  const u128 distance_u = scaled / static_cast<u128>(kMillionthsPerUnit);
  // The product was formed in u128, so it has to be checked before it goes back into the signed
  // type.
  if (distance_u > static_cast<u128>(kI128Max)) return std::nullopt;
  const i128 distance = static_cast<i128>(distance_u);
  const auto ideal = up ? checked_add(*o, distance) : checked_sub(*o, distance);
  if (!ideal) return std::nullopt;
  const auto half_scaled = checked_mul(distance, kZoneHalfWidthRatioMillionths);
  if (!half_scaled) return std::nullopt;
  const auto half_rounded = checked_add(*half_scaled, 500'000);
  if (!half_rounded) return std::nullopt;
  // The 3 % is rounded the same way: a distance of 619 gives 18.57 and becomes 19. The result is
  // then raised to one tick if it is smaller, so even a zero distance yields a range.
  const i128 half = std::max<i128>(*half_rounded / kMillionthsPerUnit, kOneTick);
  const auto lower = checked_sub(*ideal, half);
  const auto upper = checked_add(*ideal, half);
  if (!lower || !upper) return std::nullopt;

  Measured m;
  m.reference_length = detail::microticks_price(static_cast<i128>(length), tick);
  m.origin_price = detail::microticks_price(*o, tick);
  m.ideal_price = detail::microticks_price(*ideal, tick);
  m.continuous_lower = detail::microticks_price(*lower, tick);
  m.continuous_upper = detail::microticks_price(*upper, tick);
  for (const double v : {m.reference_length, m.origin_price, m.ideal_price, m.continuous_lower, m.continuous_upper}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  // Rounding down below and up above makes the tick range cover the continuous one. With a tick of
  // 0.25, prices 100.10 to 100.60 are 400.4 to 402.4 ticks and snap to 400 to 403.
  const auto snapped_lower = checked_to_i64(std::floor(m.continuous_lower / tick));
  const auto snapped_upper = checked_to_i64(std::ceil(m.continuous_upper / tick));
  if (!snapped_lower || !snapped_upper) return std::nullopt;
  m.snapped_lower = *snapped_lower;
  m.snapped_upper = *snapped_upper;
  return m;
}

// Tests one price against each hard level; with no levels the answer is true.
bool inside_hard_range(const EndpointInvalidation& invalidation, double price) {
  return std::all_of(invalidation.hard_invalidation_levels.begin(), invalidation.hard_invalidation_levels.end(),
                     [&](const auto& level) { return rules::endpoint::respects(level, price); });
}

// Fills in what is known before any calculation, so a target that later fails still shows its
// ratio, width rules and pivots.
ProjectionEvidence item_frame(const detail::RatioDefinition& d, std::span<const Pivot> prefix) {
  ProjectionEvidence e;
  e.component_id = std::string(d.id);
  e.component = ProjectionComponent::PriceTarget;
  e.actual.reserve(10);  // the longest list: measures plus the available ticks
  e.actual.push_back(EvidenceValue::integer("ratioMillionths", static_cast<std::int64_t>(d.ratio_millionths)));
  e.expected = {EvidenceValue::integer("zoneHalfWidthRatioMillionths", kZoneHalfWidthRatioMillionths),
                EvidenceValue::integer("minimumHalfWidthTicks", 1)};
  e.involved_pivots = detail::involved(prefix, {d.origin, d.reference_start, d.reference_end});
  e.message_key = "wave.classic.projection.priceTarget";
  return e;
}

void mark_unavailable(ProjectionEvidence& e, ProjectionReason last) {
  // Appends to the reasons already recorded, so callers must add their other reasons first for
  // this one to stand last.
  e.reasons.push_back(last);
  e.status = ProjectionStatus::Unavailable;
}

// Targets join the last zone when their tick ranges overlap or touch; only
// the last zone is compared, so merging follows definition order.
std::vector<PriceTargetZone> merge(const std::vector<ZoneCandidate>& candidates, double tick) {
  struct Building {
    PriceTargetZone zone;
    std::int64_t lower = 0;
    std::int64_t upper = 0;
  };
  std::vector<Building> built;
  for (const ZoneCandidate& c : candidates) {
    if (!built.empty()) {
      Building& last = built.back();
      // Ranges that are neighbours on the tick grid count as touching: 100 to 105 and 106 to 110
      // join as 100 to 110, but a range starting at 107 stays separate. Widening to i128 keeps the
      // + 1 from overflowing at the largest tick.
      const bool touches = static_cast<i128>(c.lower) <= static_cast<i128>(last.upper) + 1 &&
                           static_cast<i128>(last.lower) <= static_cast<i128>(c.upper) + 1;
      if (touches) {
        last.lower = std::min(last.lower, c.lower);
        last.upper = std::max(last.upper, c.upper);
        last.zone.source_ids.emplace_back(c.id);
        last.zone.ideal_prices.push_back(c.ideal_price);
        // One clipped target marks the whole zone as constrained, and later unclipped ones do not
        // reset it.
        if (c.clipped) last.zone.status = ProjectionStatus::Constrained;
        continue;
      }
    }
    Building b;
    b.lower = c.lower;
    b.upper = c.upper;
    b.zone.source_ids.emplace_back(c.id);
    b.zone.ideal_prices.push_back(c.ideal_price);
    b.zone.status = c.clipped ? ProjectionStatus::Constrained : ProjectionStatus::Applied;
    built.push_back(std::move(b));
  }
  std::vector<PriceTargetZone> zones;
  for (Building& b : built) {
    // Prices are computed after all merging, because a zone's tick bounds can still grow while
    // candidates are being added.
    b.zone.lower_price = static_cast<double>(b.lower) * tick;
    b.zone.upper_price = static_cast<double>(b.upper) * tick;
    if (!std::isfinite(b.zone.lower_price) || !std::isfinite(b.zone.upper_price)) continue;
    // Joins the ids in merge order, as in IMP-P-001+IMP-P-002, so the zone id changes with the set
    // of targets it holds.
    for (std::size_t i = 0; i < b.zone.source_ids.size(); ++i) {
      if (i > 0) b.zone.zone_id += '+';
      b.zone.zone_id += b.zone.source_ids[i];
    }
    zones.push_back(std::move(b.zone));
  }
  return zones;
}

}  // namespace

PriceTargets price_targets(WavePattern pattern, WaveDirection direction, std::span<const Pivot> prefix,
                           double tick_size, const EndpointInvalidation& invalidation) {
  PriceTargets out;
  const auto shape = detail::shape_of(pattern);
  if (!shape) {
    out.evidence.push_back(detail::combination_item(pattern, ProjectionComponent::PriceTarget, prefix));
    return out;
  }
  // A prefix of any other length gives an empty result without evidence. This check also protects
  // the fixed pivot indexes used by measure and item_frame.
  if (prefix.size() != shape->waves) return out;
  const bool up = direction == WaveDirection::Up;
  std::vector<ZoneCandidate> candidates;
  for (const detail::RatioDefinition& d : definitions(pattern)) {
    ProjectionEvidence e = item_frame(d, prefix);
    const auto m = measure(d, up, prefix, tick_size);
    if (!m) {
      mark_unavailable(e, ProjectionReason::NumericRangeExceeded);
      out.evidence.push_back(std::move(e));
      continue;
    }
    e.actual.push_back(EvidenceValue::number("referenceLength", m->reference_length));
    e.actual.push_back(EvidenceValue::number("originPrice", m->origin_price));
    e.actual.push_back(EvidenceValue::number("idealPrice", m->ideal_price));
    e.actual.push_back(EvidenceValue::number("continuousLower", m->continuous_lower));
    e.actual.push_back(EvidenceValue::number("continuousUpper", m->continuous_upper));
    e.actual.push_back(EvidenceValue::integer("snappedLowerTick", m->snapped_lower));
    e.actual.push_back(EvidenceValue::integer("snappedUpperTick", m->snapped_upper));

    // Judges the ideal price alone. A target whose ideal price breaks a hard level can still give
    // a zone if part of its tick range remains tradable.
    const bool inside = inside_hard_range(invalidation, m->ideal_price);
    const TradableTickRange& range = invalidation.tradable_tick_range;
    // Without a usable tick range there is nothing to clip against. The measured values stay in
    // the evidence, but no candidate is made.
    if (range.kind != TradableTickRange::Kind::Range) {
      if (!inside) e.reasons.push_back(ProjectionReason::OutsideHardRange);
      mark_unavailable(e, range.kind == TradableTickRange::Kind::NoTradableTick
                              ? ProjectionReason::NoTradableTick
                              : ProjectionReason::NumericRangeExceeded);
      out.evidence.push_back(std::move(e));
      continue;
    }
    // A missing limit leaves that side open. A snapped range of 400 to 403 with a lowest tick of
    // 402 becomes 402 to 403 and is marked as clipped.
    const std::int64_t lower = range.lowest ? std::max(m->snapped_lower, *range.lowest) : m->snapped_lower;
    const std::int64_t upper = range.highest ? std::min(m->snapped_upper, *range.highest) : m->snapped_upper;
    const bool clipped = lower != m->snapped_lower || upper != m->snapped_upper;
    if (clipped) e.reasons.push_back(ProjectionReason::HardRangeConstrained);
    if (!inside) e.reasons.push_back(ProjectionReason::OutsideHardRange);
    // The bounds cross when the target lies wholly outside the tradable range. The clipping reason
    // recorded above then stays in front of this one.
    if (upper < lower) {
      mark_unavailable(e, ProjectionReason::NoTradableTick);
    } else {
      e.actual.push_back(EvidenceValue::integer("availableLowerTick", lower));
      e.actual.push_back(EvidenceValue::integer("availableUpperTick", upper));
      // Checked here so that a target is not reported as applied when its bounds have no finite
      // price.
      if (!std::isfinite(tick_size * static_cast<double>(lower)) ||
          !std::isfinite(tick_size * static_cast<double>(upper))) {
        mark_unavailable(e, ProjectionReason::NumericRangeExceeded);
      } else {
        candidates.push_back(ZoneCandidate{d.id, m->ideal_price, lower, upper, clipped});
        e.status = clipped ? ProjectionStatus::Constrained : ProjectionStatus::Applied;
      }
    }
    out.evidence.push_back(std::move(e));
  }
  out.zones = merge(candidates, tick_size);
  return out;
}

}  // namespace vd::wave_core::projection::price
