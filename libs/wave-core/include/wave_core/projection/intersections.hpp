// Completion intersections: for each pair of a price target zone and a time
// window, the bars of the window at which a narrow band around the channel's
// target line (3 % of the channel width, at least one tick either side)
// passes through the zone, with the region's lower and upper boundary as
// straight pieces in price units. Everything is exact; a value that does not
// fit fails the whole operation, and the caller reports the channel
// unavailable instead of publishing a partial list.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "wave_core/exact.hpp"
#include "wave_core/projection/records.hpp"
#include "wave_core/rules/endpoint.hpp"

namespace vd::wave_core::projection {

// A line as slope (micro-ticks per bar) and intercept (micro-ticks at bar 0).
struct ExactLineForm {
  ExactRational slope;
  ExactRational intercept;

  static Exact<ExactLineForm> of(const ExactLine& line);
  static Exact<ExactLineForm> difference(const ExactLineForm& a, const ExactLineForm& b);
  static Exact<ExactLineForm> sum(const ExactLineForm& a, const ExactLineForm& b);
  static Exact<ExactLineForm> scaled(const ExactLineForm& a, i128 n, i128 d);
  Exact<ExactRational> value_at(const ExactRational& x) const;
  // Whether the value at bar x is below one tick (1,000,000 micro-ticks).
  Exact<bool> below_one_tick_at(i128 x) const;
  bool operator==(const ExactLineForm&) const = default;
};

// One run of bars over which the band's half-width follows one rule.
struct BandSegment {
  ExactLineForm lower_edge;  // target line minus the half-width
  ExactLineForm upper_edge;  // target line plus the half-width
  std::uint64_t segment_index = 0;
  std::uint64_t first_bar_index = 0;
  std::uint64_t last_bar_index = 0;
  bool minimum_width_applied = false;  // the half-width is the constant one tick
  bool operator==(const BandSegment&) const = default;
};

// Lower side: the bars where the line lies at or above the level; upper
// side: at or below it.
enum class LevelSide : std::uint8_t { Lower, Upper };

struct BarInterval {
  ExactRational first;
  ExactRational last;
};

// half_width is the band's half-width line, or ignored when the minimum
// width applies (the half-width is then one tick at every bar).
Exact<BandSegment> band_segment(const ExactLineForm& target, const ExactLineForm& half_width,
                                std::uint64_t segment_index, std::uint64_t first_bar, std::uint64_t last_bar,
                                bool minimum_width_applied);

// The part of the interval where the line lies on the side of the level;
// nullopt inside the result when nothing is left. A single bar is a result.
Exact<std::optional<BarInterval>> narrow_to_level(const ExactLineForm& line, i128 level, const BarInterval& interval,
                                                  LevelSide side);

// The region's boundary on one side between two bars: max(level, edge) on
// the lower side, min(level, edge) on the upper side, as one or two pieces.
Exact<std::vector<BoundarySegment>> boundary_segments(const ExactLineForm& edge, i128 level, LevelSide side,
                                                      std::uint64_t first_bar, std::uint64_t last_bar,
                                                      double tick_size);

struct CompletionIntersections {
  std::vector<CompletionIntersection> intersections;  // zone, then window, then segment order
  bool channel_domain_constrained = false;            // the apex shortened at least one window
};

Exact<CompletionIntersections> completion_intersections(std::span<const PriceTargetZone> zones,
                                                        const std::optional<ElliottChannel>& channel,
                                                        std::span<const TimeWindow> windows,
                                                        const rules::endpoint::EndpointInvalidation& invalidation);

}  // namespace vd::wave_core::projection
