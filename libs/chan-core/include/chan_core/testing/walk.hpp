// A seeded random walk of one-minute bars, so that every Chan stage has work
// to do. For tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "chan_core/types.hpp"

namespace vd::chan_core::testing {

struct WalkShape {
  double start_price = 100;
  double tick = 0.01;  // each close moves by -100..100 ticks, each wick 0..49 ticks
  std::int64_t start_time_ms = 0;
};

inline std::vector<ChanRawBar> random_walk(std::size_t n, std::uint64_t seed = 88172645463325252ull,
                                           WalkShape shape = {}) {
  std::vector<ChanRawBar> bars;
  bars.reserve(n);
  std::uint64_t x = seed;
  double price = shape.start_price;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const double open = price;
    price += (static_cast<double>(x % 201) - 100.0) * shape.tick;
    const double wick = static_cast<double>((x >> 20) % 50) * shape.tick;
    bars.push_back({shape.start_time_ms + static_cast<std::int64_t>(i) * 60'000, open, std::max(open, price) + wick,
                    std::min(open, price) - wick, price});
  }
  return bars;
}

}  // namespace vd::chan_core::testing
