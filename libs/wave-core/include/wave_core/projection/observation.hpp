// Where a count's actual endpoint stands against each projected component:
// before, inside or beyond each price zone and time window (in the pattern's
// direction), against the channel's band at the endpoint's bar, and which
// completion intersections contain it. The endpoint may still be developing;
// the observation is recomputed with it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wave_core/pivot.hpp"
#include "wave_core/projection/records.hpp"

namespace vd::wave_core::projection {

// Never fails: an exact computation that overflows only makes the channel
// relation unavailable. Without a channel component id there is no channel
// relation; with one but no channel the relation is present and unavailable.
ProjectionObservation observe_endpoint(WaveDirection direction, std::uint64_t reference_bar_index,
                                       const Pivot& endpoint, std::span<const PriceTargetZone> zones,
                                       const std::optional<std::string>& channel_component_id,
                                       const std::optional<ElliottChannel>& channel,
                                       std::span<const TimeWindow> windows,
                                       std::span<const CompletionIntersection> intersections);

// The ids of the intersections whose region holds the point (bar, price),
// boundary prices interpolated along their pieces; none for a non-finite price.
std::vector<std::string> intersection_hits(std::span<const CompletionIntersection> intersections,
                                           std::uint64_t bar_index, double price);

}  // namespace vd::wave_core::projection
