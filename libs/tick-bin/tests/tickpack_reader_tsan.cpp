// Eight threads read one zstd pack at once, through a cache small enough to
// evict all the time, and must see exactly what a single thread sees.
#include <gtest/gtest.h>

#include <atomic>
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

// Readers of their own read one pack in order at once, each asking for the
// blocks ahead of it on the one prefetch thread, while others are opened,
// read a few ticks (which asks for their next blocks) and closed again: every
// reader reads exactly the input.
TEST(TickPackReaderThreads, ReadsInOrderShareThePrefetchThread) {
  vd::testing::TempDir dir;
  std::mt19937_64 rng(91);
  // Blocks of 30,000 ticks: payloads large enough to be decompressed ahead.
  const auto ticks = packtest::random_ticks(rng, 200'000, 1'700'000'000'000'000'000);
  packtest::write_pack(dir.path(), ticks, {60'000, 150'000}, {V4Compression::Zstd, 1, 30'000, 10}, {2, 0, 1});
  auto expected = [&](std::size_t i) {
    return Tick{ticks[i].time_ns, static_cast<double>(ticks[i].bid) / 100000.0,
                static_cast<double>(ticks[i].ask) / 100000.0};
  };
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto reader = TickPackReader::open(dir.path());
      if (!reader) {
        ++wrong;
        return;
      }
      TickPackCursor cursor(*reader, static_cast<std::uint64_t>(t) * 14'000);
      for (std::size_t i = static_cast<std::size_t>(t) * 14'000; i < ticks.size(); ++i) {
        if (reader->tick_at(i) != expected(i) || cursor.next() != expected(i)) ++wrong;
      }
    });
  }
  threads.emplace_back([&] {
    for (int k = 0; k < 40; ++k) {
      auto reader = TickPackReader::open(dir.path());
      if (!reader) {
        ++wrong;
        return;
      }
      const std::size_t at = static_cast<std::size_t>(k) * 30'000 % ticks.size();
      for (std::size_t i = at; i < at + 3 && i < ticks.size(); ++i) {
        if (reader->tick_at(i) != expected(i)) ++wrong;
      }
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vd::tickbin
