// Time windows: when, in bars, the final wave would end. Each window is a
// classic ratio of a reference leg's duration counted from the origin's bar,
// widened by plus or minus 3 % and rounded inwards to whole bars (with a
// nearest-bar fallback when no whole bar lies inside). Windows that overlap
// or touch merge. Exact integer arithmetic on bar indexes only.
#pragma once

#include <span>
#include <vector>

#include "wave_core/pivot.hpp"
#include "wave_core/projection/records.hpp"

namespace vd::wave_core::projection::registry {

struct TimeWindows {
  std::vector<TimeWindow> windows;
  std::vector<ProjectionEvidence> evidence;  // one item per definition, in table order
};

// Never fails: a definition that cannot be computed is an unavailable item,
// and a prefix of the wrong length turns every definition into one. A
// combination pattern gives one unavailable item.
TimeWindows time_windows(WavePattern pattern, std::span<const Pivot> prefix);

}  // namespace vd::wave_core::projection::registry
