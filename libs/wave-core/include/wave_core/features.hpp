// The average true range, the engine's unit of price movement: one value per
// window bar, Wilder-smoothed after a plain mean seed. Every range entering it
// is clamped to at least 1e-12, so no value is zero.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "wave_core/error.hpp"
#include "wave_core/input.hpp"

namespace vd::wave_core::features {

inline constexpr double kMinRange = 1e-12;

// With n bars and period p: n <= p gives the clamped mean high-low range on
// every bar; otherwise bars 0..p carry the mean of the clamped true ranges of
// bars 1..p, and each later bar smooths its own true range into the previous
// value. A period of 0 fails even for no bars.
WaveResult<std::vector<double>> atr_series(std::span<const WaveBar> bars, std::uint64_t atr_period);

}  // namespace vd::wave_core::features
