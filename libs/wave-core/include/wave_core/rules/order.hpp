// The skeleton test of every ordinary pattern's first hard rule: points in
// time order, kinds alternating from the kind the direction implies, every
// leg moving by more than epsilon in its expected direction (the last one
// through its origin invalidation level).
#pragma once

#include <span>

#include "wave_core/pattern.hpp"
#include "wave_core/pivot.hpp"

namespace vd::wave_core::rules {

// False for a combination pattern and for any point count other than the
// pattern's legs + 1. The rule selects which endpoint levels the last point
// must respect: those of that rule.
bool order_and_direction_holds(WavePattern pattern, HardRuleId rule, std::span<const Pivot> points,
                               WaveDirection direction, double tick_size, double epsilon);

}  // namespace vd::wave_core::rules
