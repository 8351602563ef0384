// Eight threads read one zstd pack at once, through a cache small enough to
// evict all the time, and must see exactly what a single thread sees.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "common/testing/temp_dir.hpp"
#include "tick_bin/tickpack_reader.hpp"
#include "tickpack_fixtures.hpp"

namespace vd::tickbin {
namespace {

TEST(TickPackReaderThreads, EightReadersAgreeWithOne) {
  vd::testing::TempDir dir;
  std::mt19937_64 rng(77);
  const auto ticks = packtest::random_ticks(rng, 6000, 1'700'000'000'000'000'000);
  packtest::write_pack(dir.path(), ticks, {1500, 3000, 4500}, {V4Compression::Zstd, 3, 200, 10}, {3, 1, 0, 2});
  auto opened = TickPackReader::open(dir.path(), {16 * 1024});
  ASSERT_TRUE(opened) << opened.error().display();
  const TickPackReader& reader = *opened;

  constexpr int kThreads = 8;
  constexpr int kReads = 3000;
  // Each thread's script: a mix of random reads, runs and seeks.
  auto script = [&](int thread, auto&& emit) {
    std::mt19937_64 r(static_cast<std::uint64_t>(thread) * 7919 + 1);
    for (int i = 0; i < kReads; ++i) {
      const std::uint64_t index = r() % (ticks.size() + 10);
      if (i % 5 == 0) {
        emit(static_cast<std::int64_t>(reader.seek_ms(ticks[index % ticks.size()].time_ns + static_cast<std::int64_t>(r() % 3) - 1)));
      } else {
        auto t = reader.tick_at(index);
        emit(t ? t->time_ns ^ static_cast<std::int64_t>(t->bid * 1e5) : -1);
      }
    }
  };
  std::vector<std::vector<std::int64_t>> expected(kThreads), seen(kThreads);
  for (int t = 0; t < kThreads; ++t) script(t, [&](std::int64_t v) { expected[static_cast<std::size_t>(t)].push_back(v); });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { script(t, [&](std::int64_t v) { seen[static_cast<std::size_t>(t)].push_back(v); }); });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<std::size_t>(t)], expected[static_cast<std::size_t>(t)]) << t;
  EXPECT_LE(reader.cached_bytes(), 16u * 1024);
}

}  // namespace
}  // namespace vd::tickbin
