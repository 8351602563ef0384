/*
 * Tests the building of bar cache sidecars beside a tick file: which ones are built, when an
 * existing one is accepted, and what remains after a failure or a stop. A test writes a tick file,
 * opens it as a MarketDataSource, then starts a warm-up thread and waits for it, or calls
 * run_bar_cache_warmup in its own thread. Results are judged by the sidecars on disk, directory
 * listings, captured log lines and the count of started warm-ups. That count runs on across tests,
 * so it is compared with an earlier reading, and builds are waited for before a fault hook goes
 * away.
 */
#include "tick_bin/bar_warmup.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "bar_fixtures.hpp"
#include "common/testing/temp_dir.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/session_bars.hpp"
#include "tick_fixtures.hpp"
#include "tickpack_fixtures.hpp"

namespace vd::tickbin {
namespace {

using namespace bartest;
using G = Granularity;
namespace stdfs = std::filesystem;

bool is_temporary(const stdfs::path& p) { return p.filename().string().ends_with(".tmp"); }

// Sorted because directory iteration has no fixed order; two listings can then be compared as
// vectors.
std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The same seed and count give the same ticks, so tests use different seeds where the contents
// must differ.
std::vector<Tick> random_ticks(std::uint64_t seed, std::size_t n) {
  std::mt19937_64 rng(seed);
  return testing::random_monotone_ticks(rng, n, kT0);
}

std::string file_bytes(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every timeframe's sidecar opens for `source` and holds exactly the
// aggregation of all ticks, with the header's reserved bytes 40..127 zero.
void expect_fresh_sidecars(const stdfs::path& path, const MarketDataSource& source, const std::vector<Tick>& ticks) {
  for (G g : kAllGranularities) {
    SCOPED_TRACE(std::string(granularity_label(g)));
    auto file = open_tick_file_sidecar(path, *source.tick_file(), g);
    ASSERT_TRUE(file.has_value()) << file.error().display();
    const auto expected = aggregate_ticks_to_bars(ticks, g);
    ASSERT_EQ(std::vector<Bar>(file->bars().begin(), file->bars().end()), expected);
    const std::string bytes = file_bytes(bar_cache_sidecar_path(path, g));
    // Checked first because substr throws when its start lies past the end of the string.
    ASSERT_GE(bytes.size(), kBarHeaderSize);
    // Bytes 0 to 39 hold the header fields (8 + 4 + 4 + 8 + 8 + 8), leaving 88 zero bytes. Nothing
    // in those ties a cache to its tick file, so the fit must be judged from other facts.
    EXPECT_EQ(bytes.substr(40, kBarHeaderSize - 40), std::string(kBarHeaderSize - 40, '\0'));
  }
}

// A cache as another program writes it, byte by byte from the format: the
// header (magic, version, minutes, count, first and last start, 88 zero
// bytes) and the 48-byte bars.
void write_foreign_cache(const stdfs::path& path, G g, const std::vector<Bar>& bars) {
  std::string out(kBarHeaderSize, '\0');
  // Copies as many bytes as the argument's type has, so each value needs the exact width of its
  // field: 4 bytes for the version, 8 for the count.
  auto put = [&](std::size_t at, const auto& v) { std::memcpy(out.data() + at, &v, sizeof v); };
  out[0] = '\x01';
  std::memcpy(out.data() + 1, "JVRQXB1", 7);
  put(8, std::uint32_t{1});
  put(12, granularity_minutes(g));
  put(16, static_cast<std::uint64_t>(bars.size()));
  if (!bars.empty()) {
    put(24, bars.front().start_ns);
    put(32, bars.back().start_ns);
  }
  for (const Bar& b : bars) {
    // Record layout: start at 0, the four prices at 8, 16, 24 and 32, tick count at 40; the last 4
    // bytes stay zero as the reserved word.
    std::string record(kBarRecordSize, '\0');
    std::memcpy(record.data(), &b.start_ns, 8);
    for (int k = 0; k < 4; ++k) {
      const double v[] = {b.open, b.high, b.low, b.close};
      std::memcpy(record.data() + 8 + 8 * k, &v[k], 8);
    }
    std::memcpy(record.data() + 40, &b.tick_count, 4);
    out += record;
  }
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // caller reads it or its modification time.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
}

TEST(BarWarmup, WritesAllNineSidecarsOfANewTickFileAndRebuildsAfterARewrite) {
  vd::testing::TempDir dir;
  const auto path = dir / "EURUSD.tickbin";
  const auto first = random_ticks(1, 4000);
  write_tick_file(path, first);
  {
    const MarketDataSource source = open_source(path);
    start_bar_cache_warmup(path, source);
    wait_for_bar_cache_warmups();
    expect_fresh_sidecars(path, source, first);
    // Nothing missing: no thread.
    const auto started = bar_cache_warmups_started();
    start_bar_cache_warmup(path, source);
    EXPECT_EQ(bar_cache_warmups_started(), started);
  }

  // Re-import: same name, other ticks. The old sidecars must not be served.
  const auto second = random_ticks(2, 3000);
  write_tick_file(path, second);
  const MarketDataSource source = open_source(path);
  BarCacheMap map;
  // The 1h sidecar of the first import still exists but does not fit, so the query aggregates the
  // new ticks and, as the next check shows, puts nothing in the map.
  EXPECT_EQ(bars_for_granularity(source, path, map, G::H1, std::nullopt, std::nullopt),
            aggregate_ticks_to_bars(second, G::H1));
  EXPECT_EQ(map.find(G::H1), nullptr);
  start_bar_cache_warmup(path, source);
  wait_for_bar_cache_warmups();
  expect_fresh_sidecars(path, source, second);
  EXPECT_EQ(bars_for_granularity(source, path, map, G::H1, std::nullopt, std::nullopt),
            aggregate_ticks_to_bars(second, G::H1));
  // Once the sidecar fits again, the same query is answered through the map with equal bars.
  EXPECT_NE(map.find(G::H1), nullptr);
  for (const auto& name : names_in(dir.path())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

// Caches from another writer that fit the tick file are used as they are:
// neither the open, the warm-up nor a bar query rewrites them.
TEST(BarWarmup, FittingCachesOfAnotherWriterAreUsedUnchanged) {
  vd::testing::TempDir dir;
  const auto path = dir / "EURUSD.tickbin";
  const auto ticks = random_ticks(11, 3000);
  write_tick_file(path, ticks);
  std::vector<std::pair<std::string, stdfs::file_time_type>> before;
  for (G g : kAllGranularities) {
    const auto sidecar = bar_cache_sidecar_path(path, g);
    write_foreign_cache(sidecar, g, aggregate_ticks_to_bars(ticks, g));
    // Bytes alone would not show a rewrite with equal contents, so the modification time is kept
    // as well.
    before.emplace_back(file_bytes(sidecar), stdfs::last_write_time(sidecar));
  }
  const MarketDataSource source = open_source(path);
  const auto started = bar_cache_warmups_started();
  start_bar_cache_warmup(path, source);
  EXPECT_EQ(bar_cache_warmups_started(), started);  // nothing to build
  LogCapture log;
  // Called directly to get past the check in the start function: the build itself must also find
  // nothing to do, and then it logs nothing.
  run_bar_cache_warmup(path, source.shared_tick_file());
  EXPECT_EQ(log.take(), std::vector<std::string>{});
  BarCacheMap map;
  for (G g : kAllGranularities) {
    EXPECT_EQ(bars_for_granularity(source, path, map, g, std::nullopt, std::nullopt), aggregate_ticks_to_bars(ticks, g));
    EXPECT_NE(map.find(g), nullptr) << granularity_label(g);
  }
  for (std::size_t k = 0; k < kAllGranularities.size(); ++k) {
    const auto sidecar = bar_cache_sidecar_path(path, kAllGranularities[k]);
    EXPECT_EQ(file_bytes(sidecar), before[k].first) << sidecar;
    EXPECT_EQ(stdfs::last_write_time(sidecar), before[k].second) << sidecar;
  }
}

// Caches left from an earlier tick file of the same name are built again,
// judged by what the files say (counts, edge buckets, modification times).
TEST(BarWarmup, CachesOfAnEarlierTickFileAreRebuilt) {
  struct Case {
    const char* name;
    std::function<std::vector<Tick>(std::vector<Tick>)> replace;  // the new tick file from the old ticks
    bool age_caches;  // the caches' modification time before the new tick file's, else after
  };
  // Each case leaves its own clue. The added tick repeats the last time, so no bucket start
  // changes and only the counts differ; in the last case the contents are equal and only the file
  // times differ.
  const std::vector<Case> cases = {
      {"tick count differs", [](std::vector<Tick> t) { t.push_back({t.back().time_ns, 1.3, 1.3002}); return t; }, false},
      {"same count, other buckets",
       [](std::vector<Tick> t) {
         // 40 days is more than a month and not a whole number of weeks, so even monthly and
         // weekly buckets move: 2024-01-01 becomes 2024-02-10.
         for (Tick& x : t) x.time_ns += 40LL * 86'400'000'000'000;
         return t;
       },
       false},
      {"same ticks, caches older", [](std::vector<Tick> t) { return t; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vd::testing::TempDir dir;
    const auto path = dir / "EURUSD.tickbin";
    const auto old_ticks = random_ticks(12, 2500);
    write_tick_file(path, old_ticks);
    {
      const MarketDataSource old_source = open_source(path);
      ASSERT_TRUE(build_bar_cache_sidecars(path, *old_source.tick_file(), kAllGranularities).has_value());
    }
    const auto new_ticks = c.replace(old_ticks);
    write_tick_file(path, new_ticks);
    // Newer caches unless the case ages them, so that only the case's own
    // difference can tell them apart from the new tick file.
    const auto shift = c.age_caches ? -std::chrono::seconds(2) : std::chrono::seconds(2);
    for (G g : kAllGranularities) {
      // Set explicitly, since files written moments apart could have times too close to show their
      // order reliably.
      stdfs::last_write_time(bar_cache_sidecar_path(path, g), stdfs::last_write_time(path) + shift);
    }
    const MarketDataSource source = open_source(path);
    // Each sidecar must be refused before the warm-up, which shows that the later success comes
    // from a rebuild.
    for (G g : kAllGranularities) EXPECT_FALSE(open_tick_file_sidecar(path, *source.tick_file(), g).has_value());
    start_bar_cache_warmup(path, source);
    wait_for_bar_cache_warmups();
    expect_fresh_sidecars(path, source, new_ticks);
  }
}

TEST(BarWarmup, OnlyTheMissingOrBrokenSidecarsAreBuilt) {
  vd::testing::TempDir dir;
  const auto path = dir / "t.tickbin";
  const auto ticks = random_ticks(3, 2000);
  write_tick_file(path, ticks);
  const MarketDataSource source = open_source(path);
  auto shared = source.shared_tick_file();
  ASSERT_TRUE(build_bar_cache_sidecars(path, *shared, kAllGranularities).has_value());

  // 4h removed, 1d cut short, 1w naming another timeframe.
  stdfs::remove(bar_cache_sidecar_path(path, G::H4));
  // The file becomes 138 bytes: the header stays whole but only 10 bytes of bars remain, less than
  // one 48-byte record.
  stdfs::resize_file(bar_cache_sidecar_path(path, G::D1), kBarHeaderSize + 10);
  write_bar_file(bar_cache_sidecar_path(path, G::W1), G::D1, {});
  // The 1m sidecar is intact, so its unchanged time later shows that a valid file is not rewritten
  // along with the three others.
  const auto untouched = stdfs::last_write_time(bar_cache_sidecar_path(path, G::M1));

  LogCapture log;
  run_bar_cache_warmup(path, shared);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"INFO tarvik_lib::replay::handle: built 3 missing bar cache sidecar(s)"}));
  expect_fresh_sidecars(path, source, ticks);
  EXPECT_EQ(stdfs::last_write_time(bar_cache_sidecar_path(path, G::M1)), untouched);
}

TEST(BarWarmup, AFailedWriteLeavesNoTemporaryFile) {
  vd::testing::TempDir dir;
  const auto path = dir / "t.tickbin";
  const auto ticks = random_ticks(4, 2000);
  write_tick_file(path, ticks);
  const MarketDataSource source = open_source(path);
  const auto before = names_in(dir.path());

  struct Case {
    const char* name;
    fs::FileOp op;
    std::vector<std::string> log;
  };
  // Two warnings are expected per case: the build runs in two groups, priority sidecars and then
  // the missing rest, and a failure in the first does not keep the second from being tried.
  const std::string warn = "WARN tarvik_lib::replay::handle: ";
  const std::vector<Case> cases = {
      {"disk full while writing", fs::FileOp::Write,
       {warn + "failed to build priority bar cache sidecars: io: No space left on device (os error 28)",
        warn + "failed to build missing bar cache sidecars: io: No space left on device (os error 28)"}},
      {"temporary file cannot be created", fs::FileOp::Create,
       {warn + "failed to build priority bar cache sidecars: io: No space left on device (os error 28)",
        warn + "failed to build missing bar cache sidecars: io: No space left on device (os error 28)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    {
      fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) { return op == c.op && is_temporary(p) ? ENOSPC : 0; });
      run_bar_cache_warmup(path, source.shared_tick_file());
    }
    EXPECT_EQ(names_in(dir.path()), before);
    auto lines = log.take();
    // Keeps the text up to the errno and drops what may follow it, so only the fixed part is
    // compared.
    for (auto& l : lines) l = l.substr(0, l.find(" (os error") + std::string(" (os error 28)").size());
    EXPECT_EQ(lines, c.log);
  }

  // A failing commit keeps the caches committed before it and removes the rest.
  int renames = 0;
  {
    // Renames 1 and 2 go through and the later ones fail, retries included. That lets M5 be
    // committed but not M15, and the files already in place are kept.
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path&) { return op == fs::FileOp::Rename && ++renames > 2 ? EIO : 0; });
    EXPECT_FALSE(build_bar_cache_sidecars(path, *source.tick_file(), kAllGranularities).has_value());
  }
  const auto after = names_in(dir.path());
  for (const auto& name : after) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  EXPECT_TRUE(open_tick_file_sidecar(path, *source.tick_file(), G::M5).has_value());
  EXPECT_FALSE(open_tick_file_sidecar(path, *source.tick_file(), G::M15).has_value());
}

TEST(BarWarmup, ShutdownRemovesTheTemporariesOfABuildInProgress) {
  vd::testing::TempDir dir;
  const auto path = dir / "t.tickbin";
  write_tick_file(path, random_ticks(6, 3000));
  const MarketDataSource source = open_source(path);
  const auto before = names_in(dir.path());
  std::promise<void> reached;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<bool> first{true};
  {
    // The build pauses at its first commit, its temporaries all written.
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path&) {
      // The exchange makes only the first rename wait; a second set_value on the same promise
      // would throw.
      if (op == fs::FileOp::Rename && first.exchange(false)) {
        reached.set_value();
        released.wait();
      }
      return 0;
    });
    start_bar_cache_warmup(path, source);
    reached.get_future().wait();
    std::size_t temporaries = 0;
    for (const auto& name : names_in(dir.path())) temporaries += name.ends_with(".tmp") ? 1 : 0;
    // Three temporaries, not nine, exist at the first commit: sidecars are built in groups and the
    // first group has three.
    EXPECT_EQ(temporaries, 3u);
    // The stop comes while the build is still held, and go follows before the wait, which would
    // otherwise never end.
    stop_bar_cache_warmups();
    go.set_value();
    wait_for_bar_cache_warmups();
  }
  EXPECT_EQ(names_in(dir.path()), before);  // no temporary, and nothing more was committed
  // A warm-up after the stop runs to its end.
  start_bar_cache_warmup(path, source);
  wait_for_bar_cache_warmups();
  EXPECT_TRUE(open_tick_file_sidecar(path, *source.tick_file(), G::MN1).has_value());
  EXPECT_GT(names_in(dir.path()).size(), before.size());
}

TEST(BarWarmup, LeftoversOfAKilledBuilderGoAtTheNextWarmup) {
  vd::testing::TempDir dir;
  const auto path = dir / "t.tickbin";
  write_tick_file(path, random_ticks(7, 500));
  // The child ends at once and is reaped, giving a process id that no running builder owns.
  // Leaving through _exit skips the exit handlers and buffered output that the child inherited.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const auto old_time = stdfs::file_time_type::clock::now() - std::chrono::minutes(5);
  const std::string leftover = ".t.tickbin.1m.qxbars." + dead + ".1765900000000000000.tmp";
  const std::string fresh = ".t.tickbin.5m.qxbars." + dead + ".1765900000000000001.tmp";
  const std::string other = ".u.tickbin.1m.qxbars." + dead + ".1765900000000000000.tmp";
  // The names differ in what should save them: leftover is old and belongs to this tick file,
  // fresh has a current modification time, and other is old but belongs to u.tickbin. Only the
  // first meets both conditions for removal.
  for (const auto& name : {leftover, fresh, other}) {
    std::ofstream(dir / name) << "x";
    if (name != fresh) stdfs::last_write_time(dir / name, old_time);
  }
  run_bar_cache_warmup(path, open_source(path).shared_tick_file());
  EXPECT_FALSE(stdfs::exists(dir / leftover));
  EXPECT_TRUE(stdfs::exists(dir / fresh));  // may still be on its way
  EXPECT_TRUE(stdfs::exists(dir / other));  // another tick file's
}

// The build runs at the lowest priority, on its own thread: the thread that
// opened the file keeps its own.
TEST(BarWarmup, BuildsAtTheLowestPriority) {
  vd::testing::TempDir dir;
  const auto path = dir / "t.tickbin";
  const auto ticks = random_ticks(8, 3000);
  write_tick_file(path, ticks);
  // getpriority may return -1 as a valid value, so errno is cleared first and checked after.
  errno = 0;
  const int opener = ::getpriority(PRIO_PROCESS, 0);  // this thread's (Linux)
  ASSERT_EQ(errno, 0);
  if (opener >= kWarmupNice) GTEST_SKIP() << "this test runs at the lowest priority already";
  // Starts as the opener's value, so the final comparison fails if the hook never stored a
  // priority.
  std::atomic<int> builder{opener};
  std::atomic<bool> first{true};
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      // The hook runs in the thread that creates the file, so this reads the builder's own
      // priority.
      if (op == fs::FileOp::Create && is_temporary(p) && first.exchange(false)) builder = ::getpriority(PRIO_PROCESS, 0);
      return 0;
    });
    const MarketDataSource source = open_source(path);
    start_bar_cache_warmup(path, source);
    release_bar_cache_warmup(path);
    wait_for_bar_cache_warmups();
    expect_fresh_sidecars(path, source, ticks);
  }
  EXPECT_FALSE(first.load());
  EXPECT_EQ(builder.load(), kWarmupNice);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), opener);
}

TEST(BarWarmup, ConcurrentOpensOfOneFileStartOneThread) {
  vd::testing::TempDir dir;
  const auto path = dir / "t.tickbin";
  const auto ticks = random_ticks(5, 3000);
  write_tick_file(path, ticks);

  // Hold the first warm-up inside its first file creation; the second open
  // asks for a warm-up while the first is writing.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  std::atomic<bool> first{true};
  // Declared after the promises so that it is destroyed before them; its callback refers to them.
  fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
    if (op == fs::FileOp::Create && is_temporary(p) && first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    return 0;
  });
  const auto started = bar_cache_warmups_started();
  const MarketDataSource a = open_source(path);
  const MarketDataSource b = open_source(path);
  std::thread t1([&] { start_bar_cache_warmup(path, a); });
  // From here the first warm-up is surely in progress and cannot finish.
  entered.get_future().wait();
  std::thread t2([&] { start_bar_cache_warmup(path, b); });
  // Both threads are joined before the release: a start call that waited for the running build
  // would hang here.
  t2.join();
  t1.join();
  EXPECT_EQ(bar_cache_warmups_started(), started + 1);
  release.set_value();
  wait_for_bar_cache_warmups();
  expect_fresh_sidecars(path, a, ticks);
}

TEST(BarWarmup, TickPacksAndLargeFilesGetNone) {
  vd::testing::TempDir dir;
  const auto path = dir / "big.tickbin";
  write_tick_file(path, random_ticks(6, 100));
  // Grow the file past 2 GiB without writing: bytes after the counted ticks are ignored.
  stdfs::resize_file(path, kWarmupMaxTickFileBytes + 1);
  const MarketDataSource big = open_source(path);
  LogCapture log;
  const auto started = bar_cache_warmups_started();
  start_bar_cache_warmup(path, big);
  EXPECT_EQ(bar_cache_warmups_started(), started);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"INFO tarvik_lib::replay::handle: skip automatic bar cache warmup "
                                                  "for large tickbin " +
                                                  path.string()}));
  // The limit itself is still accepted; only a larger file is skipped.
  stdfs::resize_file(path, kWarmupMaxTickFileBytes);
  const MarketDataSource exact = open_source(path);
  start_bar_cache_warmup(path, exact);
  EXPECT_EQ(bar_cache_warmups_started(), started + 1);
  wait_for_bar_cache_warmups();

  packtest::write_pack(dir / "pack", {{kT0, 110000, 110020, 0}}, {}, {}, {0});
  // A tick pack gets no warm-up: the count stays at the value of the previous step and the listing
  // shows no sidecar in the pack's directory.
  start_bar_cache_warmup(dir / "pack", open_source(dir / "pack"));
  EXPECT_EQ(bar_cache_warmups_started(), started + 1);
  EXPECT_EQ(names_in(dir / "pack"), (std::vector<std::string>{"chunk-0.qxchunk", "manifest.json"}));
}

}  // namespace
}  // namespace vd::tickbin
