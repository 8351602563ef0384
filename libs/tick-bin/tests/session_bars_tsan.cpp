// A range of ticks in memory is aggregated on a few threads at once, and
// two sessions of the file ask for it at the same time: each answer is the
// bars of one pass over the range.
#include <gtest/gtest.h>

#include <thread>

#include "bar_fixtures.hpp"
#include "common/testing/temp_dir.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/session_bars.hpp"

namespace vd::tickbin {
namespace {

using namespace bartest;

TEST(SessionBarsThreads, RangeInMemoryAggregatedInRunsOnTwoSessionsAtOnce) {
  vd::testing::TempDir dir;
  const auto path = dir / "r.tickbin";
  std::vector<Tick> ticks;
  for (std::size_t i = 0; i < 600'000; ++i) {  // 14 MB, in memory once written
    const double bid = 1.1 + 0.0001 * static_cast<double>((i * 7919) % 1000);
    ticks.push_back({kT0 + static_cast<std::int64_t>(i) * 900'000'000, bid, bid + 0.0002});
  }
  write_tick_file(path, ticks);
  const std::vector<Bar> want = aggregate_ticks_to_bars(std::span(ticks).subspan(1, ticks.size() - 2), Granularity::M5);
  std::vector<Bar> got[2];
  std::thread other([&] {
    const MarketDataSource source = open_source(path);
    BarCacheMap map;
    got[1] = bars_for_granularity(source, path, map, Granularity::M5, ticks[1].time_ns, ticks.back().time_ns);
  });
  {
    const MarketDataSource source = open_source(path);
    BarCacheMap map;
    got[0] = bars_for_granularity(source, path, map, Granularity::M5, ticks[1].time_ns, ticks.back().time_ns);
  }
  other.join();
  EXPECT_EQ(got[0], want);
  EXPECT_EQ(got[1], want);
}

}  // namespace
}  // namespace vd::tickbin
