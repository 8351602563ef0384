// Triangle boundaries: whether the sides contract, the contracting-triangle
// test the search also prunes with, and which approved variant (barrier or
// expanding) the first five points describe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "wave_core/error.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::rules::triangle {

struct BoundaryContraction {
  bool highs_fall = false;
  bool lows_rise = false;
  bool operator==(const BoundaryContraction&) const = default;
};

// Highs (positions direction+1, direction+3, ...) must each exceed the next by
// more than epsilon; lows (positions 2-direction, 4-direction, ...) must each
// stay below the next by more than epsilon. The origin is neither. Fewer than
// two highs (lows) count as falling (rising).
BoundaryContraction boundaries_contract(std::span<const WavePivot> points, WaveDirection direction, double epsilon);

// Six points whose first five contract on both sides and whose last price is
// finite and stays inside the contraction level of the fourth wave's end.
bool contracting_triangle_holds(std::span<const WavePivot> points, WaveDirection direction, double tick_size,
                                double epsilon);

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
WaveResult<TriangleVariant> resolve_triangle_variant(std::span<const WavePivot> points, WaveDirection direction,
                                                     double tick_size);

}  // namespace vd::wave_core::rules::triangle
