// Small bar lists made in code for the wave tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "wave_core/input.hpp"

namespace vd::wave_core::testing {

inline WaveBar bar(std::int64_t time_ms, double open, double high, double low, double close, double ticks = 1) {
  return WaveBar{time_ms, open, high, low, close, ticks};
}

// Bars from (high, low) pairs at times 1000, 1060, ...; open at the low and
// close at the high, so every bar is valid.
inline std::vector<WaveBar> hl_bars(std::initializer_list<std::pair<double, double>> ranges,
                                    std::int64_t first_time = 1000, std::int64_t step = 60) {
  std::vector<WaveBar> out;
  std::int64_t t = first_time;
  for (const auto& [high, low] : ranges) {
    out.push_back(bar(t, low, high, low, high));
    t += step;
  }
  return out;
}

// A zigzag of n bars: mid-prices swing with the given period and amplitude on
// a slow drift, each bar spanning +-0.5 around its mid-price.
inline std::vector<WaveBar> swinging_bars(std::size_t n, std::size_t period = 12, double amplitude = 10) {
  std::vector<WaveBar> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t phase = i % period;
    const double tri = phase < period / 2 ? static_cast<double>(phase) : static_cast<double>(period - phase);
    const double mid = 100 + amplitude * tri / static_cast<double>(period / 2) + 0.01 * static_cast<double>(i);
    out.push_back(bar(1000 + 60 * static_cast<std::int64_t>(i), mid, mid + 0.5, mid - 0.5, mid));
  }
  return out;
}

}  // namespace vd::wave_core::testing
