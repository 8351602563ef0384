// Boundary tests of triangles. The highs are the points at positions 1, 3, 5
// of an up triangle (2, 4 of a down one), the lows those at 2, 4 (1, 3, 5);
// the origin belongs to neither.
#pragma once

#include <span>

#include "wave_core/pivot.hpp"

namespace vd::wave_core::rules::triangle {

struct BoundaryContraction {
  bool highs_fall = true;  // each high above the next by more than epsilon
  bool lows_rise = true;   // each low below the next by more than epsilon
  bool operator==(const BoundaryContraction&) const = default;
};

// A side with fewer than two points holds.
BoundaryContraction boundaries_contract(std::span<const Pivot> points, WaveDirection direction, double epsilon);

// Six points whose first five contract on both sides and whose last stays
// inside wave C's end by more than epsilon.
bool contracting_triangle_holds(std::span<const Pivot> points, WaveDirection direction, double tick_size,
                                double epsilon);

}  // namespace vd::wave_core::rules::triangle
