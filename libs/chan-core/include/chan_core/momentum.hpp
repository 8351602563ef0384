// MACD momentum (12, 26, 9) over the closes of a frame's raw bars: one point
// per bar, with no warm-up period and no skipped points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "chan_core/types.hpp"

namespace vd::chan_core {

struct MomentumPoint {
  std::size_t raw_index = 0;
  std::int64_t time_ms = 0;
  double macd_line = 0;    // fast average minus slow average
  double signal_line = 0;  // average of the MACD line
  double histogram = 0;    // macd_line minus signal_line (no factor 2)
};

// The first point is all zeros; both averages start at the first close and
// the signal at 0.
std::vector<MomentumPoint> compute_momentum(std::span<const ChanRawBar> raw);

}  // namespace vd::chan_core
