// Small tick streams and file helpers shared by the storage tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/checked.hpp"
#include "common/fs.hpp"
#include "tick_bin/types.hpp"

namespace vd::tickbin::testing {

// `n` valid ticks from `start_ns`, `step_ns` apart, bids wandering around 1.1.
inline std::vector<Tick> make_ticks(std::size_t n, std::int64_t start_ns = 1'700'000'000'000'000'000,
                                    std::int64_t step_ns = 1'000'000) {
  std::vector<Tick> ticks(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double bid = 1.1 + 0.0001 * static_cast<double>(i % 7);
    ticks[i] = Tick{start_ns + static_cast<std::int64_t>(i) * step_ns, bid, bid + 0.0002};
  }
  return ticks;
}

// A monotone stream with random gaps (equal times, seconds, minutes, whole
// weekends and months) so that every timeframe sees several buckets. Times
// stop at the largest value rather than wrap.
inline std::vector<Tick> random_monotone_ticks(std::mt19937_64& rng, std::size_t n, std::int64_t start_ns) {
  std::vector<Tick> ticks;
  ticks.reserve(n);
  std::int64_t t = start_ns;
  double bid = 1.2;
  std::uniform_int_distribution<int> kind(0, 99);
  for (std::size_t i = 0; i < n; ++i) {
    const int k = kind(rng);
    if (k < 20) {
      // same time as the previous tick
    } else if (k < 85) {
      t = saturating_add(t, std::uniform_int_distribution<std::int64_t>(1, 20'000'000'000)(rng));
    } else if (k < 98) {
      t = saturating_add(t, std::uniform_int_distribution<std::int64_t>(60'000'000'000, 6 * 3'600'000'000'000)(rng));
    } else {
      t = saturating_add(t, std::uniform_int_distribution<std::int64_t>(86'400'000'000'000, 40 * 86'400'000'000'000)(rng));
    }
    bid = std::max(0.5, bid + std::uniform_real_distribution<double>(-0.001, 0.001)(rng));
    ticks.push_back(Tick{t, bid, bid + 0.0001});
  }
  return ticks;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path, std::uint64_t{1} << 32);
  return bytes ? std::move(bytes).value() : std::string("<unreadable>");
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vd::tickbin::testing
