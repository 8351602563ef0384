/*
 * Tests the path from ticks to a readable bar cache: ticks are pushed into BarCacheBuilder,
 * finish() completes temporary files, commit_bar_cache renames them to their final names, and
 * BarCacheFile opens the result. The build helper runs that chain in order and cached_bars reads
 * one timeframe back, so bars on disk can be compared with expected ones. Other tests drive
 * BarFileWriter directly or patch file bytes to pin exact error texts. File system failures come
 * from a scoped hook that returns an errno value, or 0 to let the operation go on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_fixtures.hpp"

namespace vd::tickbin {
namespace {

using G = Granularity;
using testing::read_bytes;
using testing::write_bytes;
using vd::testing::TempDir;

constexpr std::int64_t kMinute = 60'000'000'000;

using Counts = std::vector<std::pair<G, std::uint64_t>>;

// Builds and commits the caches of `requested` for `ticks`.
TbResult<Counts> build(const std::filesystem::path& tick_file, std::vector<G> requested, const std::vector<Tick>& ticks) {
  auto builder = BarCacheBuilder::create(tick_file, requested);
  if (!builder) return unexpected(builder.error());
  // The targets are read before finish() consumes the builder, because their paths are needed for
  // the commits afterwards.
  const auto targets = builder->targets();
  for (const Tick& t : ticks) VD_TRY(builder->push_tick(t.time_ns, t.bid));
  auto counts = std::move(*builder).finish();
  if (!counts) return counts;
  // Commits come last, so a failed push or finish returns before any final path is touched.
  for (const auto& target : targets) VD_TRY(commit_bar_cache(target.temporary_path, target.final_path));
  return counts;
}

// Opens one committed cache and copies its bars out, because the opened file ends with this
// function. A failed open is recorded without stopping the test and gives an empty vector.
std::vector<Bar> cached_bars(const std::filesystem::path& tick_file, G g) {
  auto file = BarCacheFile::open(bar_cache_path(tick_file, g), g);
  if (!file) {
    ADD_FAILURE() << file.error().display();
    return {};
  }
  return {file->bars().begin(), file->bars().end()};
}

TEST(BarCachePath, NamesFollowTheTickFile) {
  EXPECT_EQ(bar_cache_path("/data/XAUUSD.tickbin", G::H1), "/data/XAUUSD.tickbin.1h.qxbars");
  EXPECT_EQ(bar_cache_path("/data/XAUUSD.tickbin", G::MN1), "/data/XAUUSD.tickbin.1mn.qxbars");
  EXPECT_EQ(bar_cache_path("EURUSD.tickbin", G::M15), "EURUSD.tickbin.15m.qxbars");
  EXPECT_EQ(bar_cache_path("", G::M1), "ticks.tickbin.1m.qxbars");

  const auto temp = bar_cache_temp_path("/data/EURUSD.tickbin.15m.qxbars").value();
  EXPECT_EQ(temp.parent_path(), "/data");
  // ".<name>.<pid>.<unix ns>.tmp"
  const std::string name = temp.filename().string();
  const std::string prefix = ".EURUSD.tickbin.15m.qxbars.";
  ASSERT_EQ(name.substr(0, prefix.size()), prefix);
  ASSERT_EQ(name.substr(name.size() - 4), ".tmp");
  // Cuts the 27-character prefix and the 4-character suffix, leaving pid and time: a name ending
  // in qxbars.4242.1765900000000000000.tmp gives 4242.1765900000000000000, whose dot is at index 4
  // with 19 digits after it.
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  const auto dot = middle.find('.');
  ASSERT_NE(dot, std::string::npos);
  EXPECT_EQ(middle.substr(0, dot), std::to_string(::getpid()));
  EXPECT_EQ(middle.size() - dot - 1, 19u) << name;  // nanoseconds since 1970 have 19 digits until 2286
}

// The request H1, M5, H1 gives two targets, M5 then H1: duplicates collapse and the order comes
// from the granularity, so callers must match targets and counts by granularity and not by request
// position.
TEST(BarCacheBuilder, LevelsFollowCodeOrderWhateverTheRequest) {
  TempDir dir;
  const auto tick_file = dir / "EURUSD.tickbin";
  {
    auto b = BarCacheBuilder::create(tick_file, std::vector<G>{G::H1, G::M5, G::H1});
    ASSERT_TRUE(b);
    const auto targets = b->targets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].granularity, G::M5);
    EXPECT_EQ(targets[1].granularity, G::H1);
    EXPECT_EQ(targets[1].final_path, bar_cache_path(tick_file, G::H1));
    EXPECT_EQ(targets[1].temporary_path.parent_path(), dir.path());
    // No one-minute file although one-minute bars are built.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    // One tick leaves a bar open at both levels; finish() has to close and write it, hence a count
    // of 1 for each.
    ASSERT_TRUE(b->push_tick(0, 1.0));
    auto counts = std::move(*b).finish();
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, (Counts{{G::M5, 1}, {G::H1, 1}}));
    for (const auto& t : targets) ASSERT_TRUE(commit_bar_cache(t.temporary_path, t.final_path));
  }
  auto counts = build(tick_file, {G::D1, G::M1}, {});
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (Counts{{G::M1, 0}, {G::D1, 0}}));
  // An empty source gives header-only files.
  for (G g : {G::M1, G::D1}) {
    const auto path = bar_cache_path(tick_file, g);
    EXPECT_EQ(std::filesystem::file_size(path), 128u);
    auto file = BarCacheFile::open(path, g);
    ASSERT_TRUE(file);
    // With no bars there is no first or last start, so both fields stay 0; only the bar count
    // tells this apart from a single bar that starts at 0.
    EXPECT_EQ(file->header().first_start_ns, 0);
    EXPECT_EQ(file->header().last_start_ns, 0);
    EXPECT_EQ(file->header().timeframe_minutes, granularity_minutes(g));
  }
}

// Four ticks lie around a weekend: Friday 21:58 and just after 21:59, then Monday 00:00 and 00:01.
// They give four minute bars and two week bars with nothing filled in between.
TEST(BarCacheBuilder, WeekendGapGivesNoBars) {
  TempDir dir;
  const auto tick_file = dir / "w.tickbin";
  const std::int64_t friday_2158 = 1717797480000000000;  // 2024-06-07 21:58 UTC
  const std::int64_t monday = 1717977600000000000;       // 2024-06-10 00:00 UTC
  const std::vector<Tick> ticks = {{friday_2158, 1.0, 1.1},
                                   {friday_2158 + kMinute + 1, 1.2, 1.3},
                                   {monday, 0.9, 1.0},
                                   {monday + kMinute, 1.1, 1.2}};
  ASSERT_TRUE(build(tick_file, {G::M1, G::W1}, ticks));
  const auto weeks = cached_bars(tick_file, G::W1);
  ASSERT_EQ(weeks.size(), 2u);
  // Prices come from the bid alone: Friday's bids 1.0 and 1.2 give open 1.0, high 1.2, low 1.0,
  // close 1.2 and two ticks, while the ask 1.3 appears nowhere.
  EXPECT_EQ(weeks[0], (Bar{1717372800000000000, 1.0, 1.2, 1.0, 1.2, 2, 0}));  // Monday 2024-06-03
  EXPECT_EQ(weeks[1], (Bar{monday, 0.9, 1.1, 0.9, 1.1, 2, 0}));
  const auto minutes = cached_bars(tick_file, G::M1);
  ASSERT_EQ(minutes.size(), 4u);
  EXPECT_EQ(minutes[2].start_ns, monday);
}

// Compares the tick-by-tick builder with aggregate_ticks_to_bars over the whole tick vector. The
// fixed seed makes a failure repeatable, and the rounds grow from 5000 to 40000 ticks.
TEST(BarCacheBuilder, EqualsAggregationForEveryTimeframe) {
  std::mt19937_64 rng(2024);
  for (int round = 0; round < 6; ++round) {
    TempDir dir;
    const auto tick_file = dir / "p.tickbin";
    // Round 0 starts 40 days before 1970, where bucket starts must round down: a tick at -1 ns
    // belongs to the minute starting at -60000000000, while plain integer division would put it in
    // minute 0. Later rounds start off whole seconds, for example round 1 at 1600000000999999937.
    const std::int64_t start = round == 0 ? -40 * 86'400'000'000'000 : 1'600'000'000'000'000'000 + std::int64_t{round} * 999'999'937;
    const auto ticks = testing::random_monotone_ticks(rng, 5'000 + 7'000 * round, start);
    const std::vector<G> all(kAllGranularities.begin(), kAllGranularities.end());
    auto counts = build(tick_file, all, ticks);
    ASSERT_TRUE(counts) << counts.error().display();
    ASSERT_EQ(counts->size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto want = aggregate_ticks_to_bars(ticks, all[i]);
      EXPECT_EQ((*counts)[i], std::make_pair(all[i], std::uint64_t{want.size()}));
      ASSERT_EQ(cached_bars(tick_file, all[i]), want) << granularity_label(all[i]) << " round " << round;
    }
  }
}

// Order is checked on the starts of bars being written, not on ticks, so the step back is accepted
// and the error appears one push later, when the older minute is closed.
TEST(BarCacheBuilder, TickBackAcrossAMinuteFailsOnALaterWrite) {
  TempDir dir;
  auto b = BarCacheBuilder::create(dir / "t.tickbin", std::vector<G>{G::M1});
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->push_tick(2 * kMinute, 1.0));
  ASSERT_TRUE(b->push_tick(kMinute, 1.0));  // closes minute 2, opens minute 1
  auto r = b->push_tick(3 * kMinute, 1.0);  // writing minute 1 after minute 2 fails
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "time_ns out of order: 120000000000 -> 60000000000");
}

// Starts must be strictly increasing: an equal start is refused too. The refused bar changes
// neither the count nor the writer's ability to go on, so the next append succeeds and finish()
// reports 2.
TEST(BarFileWriter, BarStartsMustIncrease) {
  TempDir dir;
  const auto path = dir / "b.qxbars";
  auto w = BarFileWriter::create(path, G::M5);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->append_bar(Bar{300'000'000'000, 1, 2, 0.5, 1.5, 9, 0}));
  auto r = w->append_bar(Bar{300'000'000'000, 1, 1, 1, 1, 1, 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "time_ns out of order: 300000000000 -> 300000000000");
  EXPECT_EQ(w->header().bar_count, 1u);
  ASSERT_TRUE(w->append_bar(Bar{600'000'000'000, 1, 1, 1, 1, 1, 77}));  // the reserved word is written as zero
  auto count = std::move(*w).finish();
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 2u);

  const std::string bytes = read_bytes(path);
  ASSERT_EQ(bytes.size(), 128u + 2 * 48u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x01JVRQXB1", 8));
  auto file = BarCacheFile::open(path, G::M5);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->header().first_start_ns, 300'000'000'000);
  EXPECT_EQ(file->header().last_start_ns, 600'000'000'000);
  EXPECT_EQ(file->bars()[1].reserved, 0u);
}

TEST(BarFileWriter, FlushesToDiskEveryMillionBars) {
  TempDir dir;
  auto w = BarFileWriter::create(dir / "b.qxbars", G::M1);
  ASSERT_TRUE(w);
  // A sync would now fail with errno 5, so the 999999 successful appends prove that none of them
  // synced; the millionth append is the first to do so and must pass the error on.
  fs::ScopedFaultHook hook([](fs::FileOp op, const std::filesystem::path&) { return op == fs::FileOp::Sync ? 5 : 0; });
  for (std::int64_t i = 0; i < 999'999; ++i) ASSERT_TRUE(w->append_bar(Bar{i * kMinute, 1, 1, 1, 1, 1, 0}));
  auto r = w->append_bar(Bar{999'999 * kMinute, 1, 1, 1, 1, 1, 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), TickBinError::Kind::Io);
}

TEST(BarCacheFile, ReadingRules) {
  TempDir dir;
  const auto path = dir / "r.qxbars";
  auto w = BarFileWriter::create(path, G::M5);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->append_bar(Bar{0, 1, 1, 1, 1, 1, 0}));
  ASSERT_TRUE(std::move(*w).finish());
  const std::string good = read_bytes(path);

  // Returns a changed copy and leaves the valid bytes as they are. Offsets follow the header
  // layout: magic from 0, version at 8, bar count at 16; one byte is enough for the count because
  // its other bytes are zero.
  auto patched = [&](std::size_t offset, const std::string& bytes) {
    std::string s = good;
    s.replace(offset, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* what;
    std::string content;
    G wanted;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"wrong timeframe", good, G::M15, "invalid header: bar cache granularity mismatch"},
      {"60-byte file", good.substr(0, 60), G::M5,
       "truncated file: header claims 0 ticks but only 60 bytes of data present"},
      {"magic", patched(1, "X"), G::M5, "bad magic: not a tickbin file or wrong endianness"},
      {"version", patched(8, std::string("\x03", 1)), G::M5, "unknown version 3 (this build only understands v1)"},
      {"two bars claimed", patched(16, std::string("\x02", 1)), G::M5,
       "truncated file: header claims 2 bars but only 48 bytes of data present"},
  };
  for (const auto& c : cases) {
    write_bytes(dir / "case.qxbars", c.content);
    auto r = BarCacheFile::open(dir / "case.qxbars", c.wanted);
    ASSERT_FALSE(r) << c.what;
    // The truncated text says "ticks" for bars too.
    std::string want = c.text;
    if (auto p = want.find(" bars but"); p != std::string::npos) want.replace(p, 5, " ticks");
    EXPECT_EQ(r.error().display(), want) << c.what;
  }
  // Trailing bytes are ignored.
  write_bytes(dir / "case.qxbars", good + "junk");
  EXPECT_EQ(BarCacheFile::open(dir / "case.qxbars", G::M5)->bars().size(), 1u);
}

TEST(BarCachePath, OnlyBarCacheNamesGetATemporaryOrACommit) {
  TempDir dir;
  write_bytes(dir / "EURUSD.tickbin", "ticks");
  // Cut at the NUL by the system, this name is the tick file itself.
  const std::string with_nul = (dir / "EURUSD.tickbin").string() + std::string("\0.x", 3);
  const std::filesystem::path refused[] = {
      bar_cache_path(std::filesystem::path(with_nul), G::M1), dir / "EURUSD.tickbin", dir / ".qxbars", dir / "x.qxbars.tmp"};
  // Four kinds of name are refused: a NUL inside the path, a name without the .qxbars ending, the
  // bare ending with nothing before it, and a further suffix behind it.
  for (const auto& final_path : refused) {
    SCOPED_TRACE(final_path.string());
    auto temp = bar_cache_temp_path(final_path);
    ASSERT_FALSE(temp);
    EXPECT_EQ(temp.error().display().substr(0, 24), "io: not a bar cache name");
    // Written again for each name so that the commit has a real source file and can fail only
    // because of the target.
    write_bytes(dir / "t.tmp", "bars");
    EXPECT_FALSE(commit_bar_cache(dir / "t.tmp", final_path));
  }
  EXPECT_EQ(read_bytes(dir / "EURUSD.tickbin"), "ticks");
}

TEST(CommitBarCache, ReplacesAnExistingCache) {
  TempDir dir;
  const auto final_path = dir / "t.tickbin.1h.qxbars";
  write_bytes(final_path, "old");
  const auto temp = bar_cache_temp_path(final_path).value();
  write_bytes(temp, "new");
  ASSERT_TRUE(commit_bar_cache(temp, final_path));
  EXPECT_EQ(read_bytes(final_path), "new");
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(CommitBarCache, FailureLeavesTheTemporaryFile) {
  TempDir dir;
  const auto final_path = dir / "t.tickbin.1h.qxbars";
  const auto temp = bar_cache_temp_path(final_path).value();
  write_bytes(temp, "new");

  // Nothing at the final path: the rename's own error.
  {
    fs::ScopedFaultHook hook([](fs::FileOp op, const std::filesystem::path&) { return op == fs::FileOp::Rename ? 18 : 0; });
    auto r = commit_bar_cache(temp, final_path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "io: Invalid cross-device link (os error 18)");
  }
  // An old cache that can be neither replaced nor deleted stays, and so does
  // the temporary file.
  write_bytes(final_path, "old");
  {
    int renames = 0;
    fs::ScopedFaultHook hook([&](fs::FileOp op, const std::filesystem::path&) {
      // The two renames fail with different numbers, so the final text shows which one is
      // reported: 16 comes from the second rename, which is tried even though the delete in
      // between failed with 13.
      if (op == fs::FileOp::Rename) return ++renames == 1 ? 13 : 16;
      return op == fs::FileOp::Remove ? 13 : 0;
    });
    auto r = commit_bar_cache(temp, final_path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "io: Device or resource busy (os error 16)");
    EXPECT_EQ(renames, 2);
  }
  EXPECT_EQ(read_bytes(final_path), "old");
  EXPECT_EQ(read_bytes(temp), "new");
  // When only the first rename is refused, the old file is deleted and the
  // second rename succeeds.
  {
    int renames = 0;
    fs::ScopedFaultHook hook(
        [&](fs::FileOp op, const std::filesystem::path&) { return op == fs::FileOp::Rename && ++renames == 1 ? 13 : 0; });
    ASSERT_TRUE(commit_bar_cache(temp, final_path));
  }
  EXPECT_EQ(read_bytes(final_path), "new");
}

}  // namespace
}  // namespace vd::tickbin
