// Synthetic market ticks for the benchmarks: about 250 ms apart with jitter
// and runs of equal times, a wandering bid, starting on Monday 1 January 2024.
#pragma once

#include <cstdint>

#include "tick_bin/types.hpp"

namespace vd::bench {

class MarketTicks {
 public:
  tickbin::Tick next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    if (x_ % 5 != 0) t_ += static_cast<std::int64_t>(x_ % 500'000'000);
    bid_ += (static_cast<double>(x_ % 21) - 10.0) * 1e-6;
    return tickbin::Tick{t_, bid_, bid_ + 0.00002};
  }
  // The last draw of the generator, for callers that vary more.
  std::uint64_t last_draw() const { return x_; }

 private:
  std::uint64_t x_ = 88172645463325252ull;
  std::int64_t t_ = 1'704'067'200'000'000'000;
  double bid_ = 1.1;
};

}  // namespace vd::bench
