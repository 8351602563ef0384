// The wedge of a diagonal: the line through the ends of waves 1 and 3 and the
// line through the ends of waves 2 and 4, their apex, and the oriented widths
// between them at waves two and four, all in exact micro-tick arithmetic.
#pragma once

#include <optional>
#include <span>

#include "wave_core/pivot.hpp"
#include "wave_core/rules/exact.hpp"

namespace vd::wave_core::rules::diagonal {

enum class WedgeSubtype : std::uint8_t { Contracting, Expanding };

struct WedgeGeometry {
  std::optional<exact::ExactRational> apex_bar_index;  // absent for parallel boundaries
  exact::ExactLine action_line;                        // through points 1 and 3
  exact::ExactLine reaction_line;                      // through points 2 and 4
  exact::ExactRational width_at_wave_two;              // oriented, micro-ticks
  exact::ExactRational width_at_wave_four;
  std::optional<WedgeSubtype> subtype;  // absent unless clearly contracting or expanding
  bool operator==(const WedgeGeometry&) const = default;
};

// Reads points 1 to 4 of at least five; none (unavailable) for points out of
// bar order, non-finite values, an invalid tick size or any overflow.
std::optional<WedgeGeometry> wedge_geometry(std::span<const Pivot> points, WaveDirection direction, double tick_size,
                                            double epsilon);

}  // namespace vd::wave_core::rules::diagonal
