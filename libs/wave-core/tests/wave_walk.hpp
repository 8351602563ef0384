// The generated series of the wave engine's benchmarks (and of the search's
// property test): a random walk of one-minute bars around 1.2 on a 1e-5
// tick, from a fixed xorshift seed, so every run sees the same bars.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "wave_core/input.hpp"

namespace vd::wave_core::bench {

inline constexpr std::uint64_t kWalkSeed = 88172645463325252ull;

inline std::vector<WaveBar> walk(std::size_t n, std::uint64_t seed = kWalkSeed) {
  std::vector<WaveBar> out;
  out.reserve(n);
  std::uint64_t state = seed;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
  };
  double close = 1.2;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = close;
    close = std::max(0.01, open + (next() - 0.5) * 0.002);
    const double high = std::max(open, close) + next() * 0.0008;
    const double low = std::min(open, close) - next() * 0.0008;
    out.push_back(WaveBar{1'600'000'000'000 + 60'000 * static_cast<std::int64_t>(i), open, high, low, close,
                          std::floor(next() * 100)});
  }
  return out;
}

}  // namespace vd::wave_core::bench
