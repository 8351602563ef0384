// Days the health tests build their ticks on.
#pragma once

#include <cstdint>

namespace vd::health {

// 2024-01-03 00:00 UTC, a Wednesday, in nanoseconds.
inline constexpr std::int64_t kWed = 1704240000LL * 1'000'000'000;

}  // namespace vd::health
