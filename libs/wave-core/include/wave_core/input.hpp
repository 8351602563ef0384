// The bars an analysis may see: those at or before the replay cursor, checked
// before any later stage reads them. Positions in the window (0 for the
// oldest bar) are the bar indexes of every pivot, edge and candidate.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "wave_core/error.hpp"

namespace vd::wave_core {

struct WaveBar {
  std::int64_t time_ms = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double tick_count = 0;  // finite and not below zero
  bool operator==(const WaveBar&) const = default;
};

// Copies of the visible bars in input order, with the cursor that chose them.
struct BarWindow {
  std::vector<WaveBar> bars;
  std::int64_t cursor_time_ms = 0;
};

namespace input {

// Keeps every bar with time_ms <= cursor (a filter over the whole input, not a
// cut at the first later bar), refuses more than max_bars of them (the window
// is never trimmed), then checks each kept bar in order: strictly increasing
// time, finite prices, low <= min(open, close), max(open, close) <= high,
// and a finite, non-negative tick count. The first failure is returned.
WaveResult<BarWindow> select_bar_window(std::span<const WaveBar> bars, std::int64_t cursor_time_ms,
                                        std::uint64_t max_bars);
// The same window, taking the bars over instead of copying them when every
// one is visible (the usual case: the caller loaded the bars up to the cursor).
// `known_valid`: how many leading bars are known to pass every check among
// themselves (a run of bars of a window that passed them); a window taken
// over as it is checks only the bars after those, the first against the one
// before it. Any fault is named as the whole check names it.
WaveResult<BarWindow> select_bar_window(std::vector<WaveBar>&& bars, std::int64_t cursor_time_ms,
                                        std::uint64_t max_bars, std::uint64_t known_valid = 0);

}  // namespace input
}  // namespace vd::wave_core
