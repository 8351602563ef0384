// Fixtures of the parallel import tests: generated tick CSV files, imports
// into fresh staged folders, and comparisons of two imported packages.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fs.hpp"
#include "common/time.hpp"
#include "csv_importer/v4_import.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/tickpack_reader.hpp"

namespace vd::csv_importer::v4_import::testing_support {

namespace stdfs = std::filesystem;

inline std::int64_t ms_at(std::int64_t y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return ((days_from_civil(y, m, d) * 24 + h) * 3600 + mi * 60 + s) * 1000LL;
}

// One fixed-column line for a time in ms and integer prices of 5 decimals.
inline std::string tick_line(std::int64_t t_ms, std::int64_t bid, std::int64_t ask, std::uint64_t volume) {
  const auto c = civil_from_days(t_ms / 86'400'000);
  const std::int64_t ms = t_ms % 86'400'000;
  char line[128];
  const int n = std::snprintf(line, sizeof line, "%04lld%02u%02u %02lld:%02lld:%02lld.%03lld,%lld.%05lld,%lld.%05lld,%llu\n",
                              static_cast<long long>(c.year), c.month, c.day, static_cast<long long>(ms / 3'600'000),
                              static_cast<long long>(ms / 60'000 % 60), static_cast<long long>(ms / 1000 % 60),
                              static_cast<long long>(ms % 1000), static_cast<long long>(bid / 100'000),
                              static_cast<long long>(bid % 100'000), static_cast<long long>(ask / 100'000),
                              static_cast<long long>(ask % 100'000), static_cast<unsigned long long>(volume));
  return std::string(line, static_cast<std::size_t>(n));
}

// About `bytes` of ticks after a header, from `start_ms`: steps of 0 to
// `max_step_ms` (so equal times occur), now and then a pause of more than an
// hour, a bid walking around 1.10000 and spreads of 0 to 20 points.
inline stdfs::path generate_csv(const stdfs::path& path, std::uint64_t bytes, std::int64_t start_ms,
                                std::int64_t max_step_ms = 400, std::uint64_t seed = 11) {
  std::ofstream out(path, std::ios::binary);
  out << "DateTime,Bid,Ask,Volume\n";
  std::mt19937_64 rng(seed);
  std::int64_t t = start_ms;
  std::int64_t bid = 110'000;
  std::string buf;
  std::uint64_t written = 0;
  while (written < bytes) {
    t += static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(max_step_ms + 1));
    if (rng() % 50'000 == 0) t += 3'600'000 + static_cast<std::int64_t>(rng() % 7'200'000);
    bid = std::max<std::int64_t>(50'000, bid + static_cast<std::int64_t>(rng() % 21) - 10);
    const std::int64_t ask = bid + static_cast<std::int64_t>(rng() % 21);
    const std::string line = tick_line(t, bid, ask, rng() % 100);
    buf += line;
    written += line.size();
    if (buf.size() > (1 << 20)) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  }
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  return path;
}

inline QdmV4ImportOptions eurusd_options() {
  QdmV4ImportOptions o;
  o.symbol = "EURUSD";
  o.import_task_id = "csv-v4-parallel";
  o.digits = 5;
  o.price_scale = 100'000;
  return o;
}

inline QdmV4ImportOptions segment_options(SegmentReadStrategy strategy, std::uint64_t workers) {
  QdmV4ImportOptions o = eurusd_options();
  o.segment_parallel = true;
  o.parallel_workers = workers;
  o.segment_read_strategy = strategy;
  return o;
}

inline QdmV4ImportOptions spooled_options(std::uint64_t workers) {
  QdmV4ImportOptions o = eurusd_options();
  o.spooled = true;
  o.parallel_workers = workers;
  return o;
}

// The statistics every path must agree on.
inline void expect_same_statistics(const QdmV4ImportSummary& a, const QdmV4ImportSummary& b) {
  EXPECT_EQ(a.rows_read, b.rows_read);
  EXPECT_EQ(a.rows_written, b.rows_written);
  EXPECT_EQ(a.rows_skipped, b.rows_skipped);
  EXPECT_EQ(a.first_ns, b.first_ns);
  EXPECT_EQ(a.last_ns, b.last_ns);
  EXPECT_EQ(a.m1_bar_count, b.m1_bar_count);
  EXPECT_EQ(a.tick_duplicate_count, b.tick_duplicate_count);
  EXPECT_EQ(a.tick_gap_count, b.tick_gap_count);
  EXPECT_EQ(a.max_tick_gap_ns, b.max_tick_gap_ns);
  EXPECT_EQ(a.max_tick_gap_start_ns, b.max_tick_gap_start_ns);
  EXPECT_EQ(a.max_tick_gap_end_ns, b.max_tick_gap_end_ns);
  EXPECT_EQ(a.max_spread_raw, b.max_spread_raw);
  EXPECT_EQ(a.max_spread_time_ns, b.max_spread_time_ns);
  EXPECT_EQ(a.max_spread_bid_raw, b.max_spread_bid_raw);
  EXPECT_EQ(a.max_spread_ask_raw, b.max_spread_ask_raw);
}

// Same ticks (walked side by side) and the same M1 bar cache.
inline void expect_same_package(const stdfs::path& expected, const stdfs::path& actual) {
  auto a = tickbin::TickPackReader::open(expected);
  auto b = tickbin::TickPackReader::open(actual);
  ASSERT_TRUE(a.has_value()) << a.error().display();
  ASSERT_TRUE(b.has_value()) << b.error().display();
  ASSERT_EQ(a->tick_count(), b->tick_count());
  for (std::uint64_t i = 0; i < a->tick_count(); ++i) {
    const auto x = a->tick_at(i);
    const auto y = b->tick_at(i);
    ASSERT_TRUE(x && y);
    ASSERT_TRUE(x->time_ns == y->time_ns && x->bid == y->bid && x->ask == y->ask) << "tick " << i;
  }
  const char* m1 = "bars/M1/full/EURUSD_M1_full.qxbars";
  auto ba = tickbin::BarCacheFile::open(expected / m1, tickbin::Granularity::M1);
  auto bb = tickbin::BarCacheFile::open(actual / m1, tickbin::Granularity::M1);
  ASSERT_TRUE(ba.has_value() && bb.has_value());
  ASSERT_EQ(ba->bar_count(), bb->bar_count());
  for (std::size_t i = 0; i < ba->bars().size(); ++i) {
    const tickbin::Bar& x = ba->bars()[i];
    const tickbin::Bar& y = bb->bars()[i];
    ASSERT_TRUE(x.start_ns == y.start_ns && x.open == y.open && x.high == y.high && x.low == y.low &&
                x.close == y.close && x.tick_count == y.tick_count)
        << "bar " << i;
  }
}

// Threads of this process now, leaving out those on their way out. The first
// thread a process starts may bring a helper thread of the runtime with it (the
// thread sanitizer's), so one thread is started and joined before the first
// count. A joined thread can still be listed for a moment after the join
// returns (the kernel clears the id that the join waits on before it removes
// the thread), and on a busy machine that moment is long enough to be counted;
// such a thread already has the kernel's exiting flag in its stat line.
inline std::size_t thread_count() {
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  std::size_t n = 0;
  for (const auto& e : stdfs::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;  // gone while listed
    // After the name's closing parenthesis: state, ppid, pgrp, session, tty, tpgid, flags.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string skip;
    unsigned long flags = 0;
    for (int i = 0; i < 6; ++i) fields >> skip;
    if (fields >> flags && (flags & kExiting) != 0) continue;
    ++n;
  }
  return n;
}

}  // namespace vd::csv_importer::v4_import::testing_support
