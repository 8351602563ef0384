// Pivots: the turning points every wave count is built from, found on three
// scales. swing_candidates compares each bar with its neighbours;
// confirm_pivots turns the candidates into a strictly alternating list by
// reversal filters measured in ATR, percent of price and ticks;
// developing_pivot adds the opposite extreme after the last confirmed pivot,
// not yet confirmed by anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wave_core/error.hpp"
#include "wave_core/input.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core {

struct PivotSettings {
  std::uint64_t left_bars = 0;         // a swing bar is not exceeded by this many bars before it (> 0)
  std::uint64_t right_bars = 0;        // and stays strictly beyond this many bars after it (> 0)
  std::uint64_t min_bars_between = 0;  // least bar distance to the next opposite pivot (> 0)
  double atr_multiplier = 0;           // a reversal reaches this many ATR (finite, >= 0)
  double min_reversal_percent = 0;     // and this fraction of the last pivot's price: 0.01 is one hundredth
  std::uint32_t min_reversal_ticks = 0;  // and this many ticks
  bool operator==(const PivotSettings&) const = default;
};

struct SwingCandidate {
  std::uint64_t bar_index = 0;
  std::int64_t time_ms = 0;
  double price = 0;                 // the bar's high for a High, its low for a Low
  std::int64_t confirmed_at_ms = 0;  // time of the bar right_bars later, which completes the swing
  PivotScale scale = PivotScale::Fast;
  PivotKind kind = PivotKind::High;
  bool operator==(const SwingCandidate&) const = default;
};

struct Pivot {
  PivotId id;  // (scale, time_ms, kind) of this pivot
  std::uint64_t bar_index = 0;
  PivotScale scale = PivotScale::Fast;
  std::int64_t time_ms = 0;
  double price = 0;
  PivotKind kind = PivotKind::High;
  PivotState state = PivotState::Confirmed;
  double strength_atr = 0;  // size of the move into this pivot, in ATR
  std::optional<std::int64_t> confirmed_at_ms;  // absent for the developing pivot
  bool operator==(const Pivot&) const = default;
};
using WavePivot = Pivot;

// Confirmed pivots in ascending bar order with strictly alternating kinds, and
// an optional developing pivot after the last of them, of the opposite kind.
struct ScalePivots {
  std::vector<Pivot> confirmed;
  std::optional<Pivot> developing;
  bool operator==(const ScalePivots&) const = default;
};

namespace pivot {

// The order used wherever candidate lists are merged: bar_index, then kind
// (High first), then time_ms. Sort with std::stable_sort.
bool candidate_before(const SwingCandidate& a, const SwingCandidate& b);

// Swing highs and lows from bar max(start_index, left_bars) up to n - right_bars
// - 1. Ties with earlier bars are allowed, later bars must be strictly beyond,
// so within a run of equal highs the last bar of the run can qualify. A bar
// that is both a swing high and a swing low (an outside bar) gives nothing.
WaveResult<std::vector<SwingCandidate>> swing_candidates(std::span<const WaveBar> bars, PivotScale scale,
                                                         std::uint64_t left_bars, std::uint64_t right_bars,
                                                         std::uint64_t start_index);

// Candidates (ascending bar order) to confirmed pivots; keeps the newest
// max_pivots_per_scale of them.
WaveResult<std::vector<Pivot>> confirm_pivots(std::span<const SwingCandidate> candidates, std::uint64_t bar_count,
                                              std::span<const double> atr, const PivotSettings& settings,
                                              double tick_size, std::uint64_t max_pivots_per_scale);

// The extreme after the last confirmed pivot (its latest bar on ties), of the
// opposite kind, with no reversal filter: it may lie on the wrong side.
WaveResult<std::optional<Pivot>> developing_pivot(std::span<const Pivot> confirmed, std::span<const WaveBar> bars,
                                                  std::span<const double> atr);

// Validates the scale's settings, then confirms the candidates and adds the
// developing pivot.
WaveResult<ScalePivots> detect_pivots(std::span<const SwingCandidate> candidates, std::span<const WaveBar> bars,
                                      std::span<const double> atr, const PivotSettings& settings, double tick_size,
                                      std::uint64_t max_pivots_per_scale);

// strength_atr clamped to 0..1,000,000 (NaN as 0), times 1000, rounded half
// away from zero: the integer strength the priority key and anchor order use.
std::int64_t strength_milli(double strength_atr);

}  // namespace pivot
}  // namespace vd::wave_core
