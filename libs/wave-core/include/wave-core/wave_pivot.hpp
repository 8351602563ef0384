// The pivot as the judging half of the wave engine reads it: the turning
// points that pivot detection finds and that every candidate, component and
// count holds as its points. Only the fields read by rules, geometry and
// scoring are listed; ids order field by field (scale, time, kind).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

namespace vd::wave_core {

enum class PivotScale : std::uint8_t { Fast = 0, Standard = 1, Slow = 2 };
enum class PivotKind : std::uint8_t { High = 0, Low = 1 };
enum class PivotState : std::uint8_t { Confirmed = 0, Developing = 1 };

// Identity of a pivot: equal when all three fields are equal.
struct PivotId {
  PivotScale scale = PivotScale::Fast;
  std::int64_t time_ms = 0;
  PivotKind kind = PivotKind::High;

  friend auto operator<=>(const PivotId&, const PivotId&) = default;
};

struct WavePivot {
  PivotId id;                    // repeats scale, time and kind
  std::uint64_t bar_index = 0;   // position of the pivot's bar in the analysed window
  PivotScale scale = PivotScale::Fast;
  std::int64_t time_ms = 0;
  double price = 0;
  PivotKind kind = PivotKind::High;
  PivotState state = PivotState::Confirmed;
  double strength_atr = 0;       // swing size in ATR multiples; finite and >= 0 when valid
  std::optional<std::int64_t> confirmed_at_ms;  // absent for a developing pivot
};

}  // namespace vd::wave_core
