// Price target zones: each target is a classic ratio of a reference leg,
// measured from the origin of the final wave in the pattern's direction,
// widened to a band of 3 % of the projected distance (at least one tick),
// snapped outwards to whole ticks and cut to the tradable tick range of the
// hard invalidation levels. Targets whose tick ranges overlap or touch merge
// into one zone. Every target yields one evidence item, whatever its fate.
#pragma once

#include <span>
#include <vector>

#include "wave_core/pivot.hpp"
#include "wave_core/projection/records.hpp"
#include "wave_core/rules/endpoint.hpp"

namespace vd::wave_core::projection::price {

struct PriceTargets {
  std::vector<PriceTargetZone> zones;
  std::vector<ProjectionEvidence> evidence;  // one item per definition, in table order
};

// Never fails: a target that cannot be computed is an unavailable item. A
// prefix of the wrong length gives two empty lists; a combination pattern
// gives one unavailable item (its targets come from its final child).
PriceTargets price_targets(WavePattern pattern, WaveDirection direction, std::span<const Pivot> prefix,
                           double tick_size, const rules::endpoint::EndpointInvalidation& invalidation);

}  // namespace vd::wave_core::projection::price
