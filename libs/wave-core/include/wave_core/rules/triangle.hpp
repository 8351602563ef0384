// Boundary tests of triangles. The highs are the points at positions 1, 3, 5
// of an up triangle (2, 4 of a down one), the lows those at 2, 4 (1, 3, 5);
// the origin belongs to neither.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "wave_core/error.hpp"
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

// Which approved variant the first five points describe: barrier (wave c
// short of wave a, flat B-D side) or expanding (both sides widening).
enum class UnresolvedReason : std::uint8_t {
  DevelopingBoundaryUnconfirmed,
  InvalidSequence,
  GeometryDoesNotMatchApprovedVariants,
};

// Either a pattern (barrierTriangle or expandingTriangle) or a reason.
struct TriangleVariant {
  std::optional<WavePattern> pattern;
  UnresolvedReason reason = UnresolvedReason::GeometryDoesNotMatchApprovedVariants;

  // The pattern's wire name, or "developingBoundaryUnconfirmed",
  // "invalidSequence", "geometryDoesNotMatchApprovedVariants".
  std::string_view text() const;
  bool operator==(const TriangleVariant&) const = default;
};

// Reads p0 to p4 only, with the tick epsilon of tick_size; InvalidSetting
// "candidate tick_size must be positive" for a tick size that is not finite
// and above zero.
WaveResult<TriangleVariant> resolve_triangle_variant(std::span<const Pivot> points, WaveDirection direction,
                                                     double tick_size);

}  // namespace vd::wave_core::rules::triangle
