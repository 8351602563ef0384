// Diagonal geometry: the wedge between the line through the ends of waves 1
// and 3 (the action line) and the line through the ends of waves 2 and 4
// (the reaction line), computed exactly in micro-ticks.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "wave_core/exact.hpp"
#include "wave_core/types.hpp"
#include "wave_core/pivot.hpp"

namespace vd::wave_core::rules::diagonal {

enum class WedgeSubtype : std::uint8_t { Contracting, Expanding };

std::string_view wedge_subtype_text(WedgeSubtype subtype);  // "contracting" / "expanding"

struct WedgeGeometry {
  // Fractional bar index where the boundaries meet; absent when parallel.
  std::optional<ExactRational> apex_bar_index;
  ExactLine action_line;    // through points 1 and 3
  ExactLine reaction_line;  // through points 2 and 4
  // Distances between the lines in micro-ticks, multiplied by the direction
  // sign so that a well-formed wedge has both positive; a width at or below
  // zero means the boundaries cross at that bar.
  ExactRational width_at_wave_two;
  ExactRational width_at_wave_four;
  // Absent unless both widths and their change clear epsilon and the apex
  // lies on the side that the change implies.
  std::optional<WedgeSubtype> subtype;

  friend bool operator==(const WedgeGeometry&, const WedgeGeometry&) = default;
};

// points: a diagonal's points in order (origin, ends of waves 1 to 5); at
// least five, only points 1 to 4 are read, so a five-point prefix will do.
// epsilon is the evaluation's price tolerance: widths and width changes at or
// below it count as none. Absent means numerically unavailable: fewer than
// five points, bar indexes that do not increase from point 1 to 3 or 2 to 4,
// non-finite prices or epsilon, an invalid tick size, or any range overflow.
std::optional<WedgeGeometry> wedge_geometry(std::span<const WavePivot> points, WaveDirection direction,
                                            double tick_size, double epsilon);

// The apex of the wedge_geometry of the same points, worked out alone;
// absent when that geometry would be unavailable for its lines, or they are
// parallel.
std::optional<ExactRational> wedge_apex(std::span<const WavePivot> points, double tick_size);

// Whether moving all the points of a wedge by the same number of bars moves
// its apex by as much and leaves the rest of its geometry (whether it is
// available, the widths, the subtype) as it is, for points whose prices are
// at most max_abs_price in size and whose bar indexes lie below bar_limit
// before and after the move. The widths read bar indexes only as differences;
// the intercepts at bar zero, the apex and its comparisons with bars 2 and 4
// read them as they are, and for M micro-ticks and N bars each of their steps
// stays below 6·M·N⁴ in size. Within these limits none leaves the 128-bit
// range, so each gives its exact value, and exact values move with the bars.
bool wedges_move_with_their_bars(double max_abs_price, double tick_size, std::uint64_t bar_limit);

}  // namespace vd::wave_core::rules::diagonal
