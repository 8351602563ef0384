// Sessions of one tick file open at once: each asks for a warm-up and keeps
// querying bars of every timeframe while the sidecars are being written. Every
// answer must equal the aggregation of the ticks in range, whether it came
// from the ticks alone or from a sidecar stitched with tick edges.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "bar_fixtures.hpp"
#include "common/testing/temp_dir.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/session_bars.hpp"
#include "tick_fixtures.hpp"

namespace vd::tickbin {
namespace {

using namespace bartest;

TEST(BarWarmupThreads, QueriesDuringWarmupAgreeWithTheTicks) {
  vd::testing::TempDir dir;
  const auto path = dir / "t.tickbin";
  std::mt19937_64 rng(11);
  const auto ticks = testing::random_monotone_ticks(rng, 20000, kT0);
  write_tick_file(path, ticks);
  BarCacheMap shared_map;
  const auto started = bar_cache_warmups_started();

  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const MarketDataSource source = open_source(path);
      start_bar_cache_warmup(path, source);
      BarCacheMap own_map;
      std::mt19937_64 r(static_cast<std::uint64_t>(t) + 1);
      for (int i = 0; i < 60; ++i) {
        const Granularity g = kAllGranularities[r() % kAllGranularities.size()];
        const std::size_t a = r() % ticks.size();
        const std::size_t b = a + r() % (ticks.size() - a);
        const std::int64_t start = ticks[a].time_ns;
        const std::int64_t end = ticks[b].time_ns;
        auto first_at = [&](std::int64_t time) {
          return static_cast<std::size_t>(
              std::partition_point(ticks.begin(), ticks.end(), [&](const Tick& x) { return x.time_ns < time; }) -
              ticks.begin());
        };
        const std::size_t from = first_at(start);
        const std::size_t to = first_at(end);
        const auto expected =
            to > from ? aggregate_ticks_to_bars(std::span(ticks).subspan(from, to - from), g) : std::vector<Bar>{};
        BarCacheMap& map = i % 2 == 0 ? own_map : shared_map;
        if (bars_for_granularity(source, path, map, g, start, end) != expected && failures[t].empty()) {
          failures[t] = std::string(granularity_label(g)) + " [" + std::to_string(a) + ", " + std::to_string(b) + ")";
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  wait_for_bar_cache_warmups();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  EXPECT_GE(bar_cache_warmups_started(), started + 1);
  for (Granularity g : kAllGranularities) {
    const MarketDataSource source = open_source(path);
    EXPECT_TRUE(open_tick_file_sidecar(path, *source.tick_file(), g).has_value());
  }
}

}  // namespace
}  // namespace vd::tickbin
