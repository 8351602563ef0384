/*
 * Checks how `bars_for_granularity` builds bars from each kind of source. For a tick file it takes
 * the buckets at both edges of the range from ticks and the whole ones between from a bar file
 * beside it, provided that file fits the ticks; otherwise the bars come from ticks. For a package
 * it prefers bar files, found through the manifest or the folder layout, can derive coarser bars
 * from finer files, and falls back to ticks up to a cap. Hand-made bars carry prices far from
 * those of the ticks, so a result shows where each bar came from.
 */
#include "tick_bin/session_bars.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "bar_fixtures.hpp"
#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/tick_file.hpp"
#include "tickpack_fixtures.hpp"

namespace vd::tickbin {
namespace {

using namespace bartest;
using G = Granularity;
namespace stdfs = std::filesystem;

// Six ticks an hour over five hours: tick k at k * 10 minutes.
std::vector<Tick> five_hours() {
  std::vector<Tick> ticks;
  // Tick k belongs to hour k / 6, so hour 0 holds ticks 0 to 5 and hour 4 holds 24 to 29. Expected
  // values below are given as such index ranges.
  for (int k = 0; k < 30; ++k) {
    const double bid = 1.1 + 0.001 * k;
    ticks.push_back({kT0 + k * 10 * kMinute, bid, bid + 0.0002});
  }
  return ticks;
}

// Expected bars for the ticks [from, to), made by one plain aggregation pass. A cut inside a
// bucket gives a partial bar: ticks 3 to 5 make an hour bar with a count of 3.
std::vector<Bar> agg(const std::vector<Tick>& t, std::size_t from, std::size_t to, G g) {
  return aggregate_ticks_to_bars(std::span(t).subspan(from, to - from), g);
}

std::vector<Bar> concat(std::initializer_list<std::vector<Bar>> parts) {
  std::vector<Bar> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Bar> query(const MarketDataSource& source, const stdfs::path& path, BarCacheMap& map, G g,
                       std::optional<std::int64_t> start, std::optional<std::int64_t> end, BarQueryOptions o = {}) {
  return bars_for_granularity(source, path, map, g, start, end, o);
}

// The hand-made hourly cache: wrong values at the edge hours (0 and 4), a
// marker at hour 2 that also counts the ticks of hour 3, which has no bar.
// Its counts add up to the 30 ticks of five_hours(), and its first and last
// bars are their first and last buckets, so it fits that tick file.
const std::vector<Bar> kHourCache = {bar(kT0, 50, 6), bar(kT0 + kHour, 51, 6), bar(kT0 + 2 * kHour, 99, 12),
                                     bar(kT0 + 4 * kHour, 54, 6)};

std::vector<Bar> edited_hour_cache(const std::function<void(std::vector<Bar>&)>& edit) {
  std::vector<Bar> out = kHourCache;
  edit(out);
  return out;
}

TEST(TickFileBars, StitchesTickEdgesAroundCachedMiddle) {
  vd::testing::TempDir dir;
  const auto path = dir / "EURUSD.tickbin";
  const auto ticks = five_hours();
  write_tick_file(path, ticks);
  const MarketDataSource source = open_source(path);

  enum class Cache { Fitting, None, WrongTimeframe, CountsShort, FirstBucketOff, LastBucketOff, Older };
  struct Case {
    const char* name;
    Cache cache;
    std::optional<std::int64_t> start, end;
    std::vector<Bar> expected;
  };
  const std::int64_t in_first = kT0 + 30 * kMinute;            // tick 3
  const std::int64_t in_last = kT0 + 4 * kHour + 30 * kMinute;  // tick 27, excluded
  // Five bars with 3, 6, 6, 6 and 3 ticks. Hour 3 is among them, which tells this answer from the
  // stitched one, where the cache has no bar for it.
  const auto from_ticks = agg(ticks, 3, 27, G::H1);
  // A cached bar is used only for a bucket with another bucket of the range on either side. 1:05
  // to 1:45 stays within hour 1 and takes ticks 7 to 10; 0:50 to 1:15 touches hours 0 and 1, takes
  // ticks 5, 6 and 7, and leaves no middle. Without bounds the edge hours still come from ticks,
  // so the wrong values 50 and 54 do not appear.
  const std::vector<Case> cases = {
      {"edges from ticks, middle from cache, hour 3 stays missing", Cache::Fitting, in_first, in_last,
       concat({agg(ticks, 3, 6, G::H1), {kHourCache[1], kHourCache[2]}, agg(ticks, 24, 27, G::H1)})},
      {"no bounds: whole edge buckets from ticks", Cache::Fitting, std::nullopt, std::nullopt,
       concat({agg(ticks, 0, 6, G::H1), {kHourCache[1], kHourCache[2]}, agg(ticks, 24, 30, G::H1)})},
      {"range inside one bucket gives one bar from ticks", Cache::Fitting, kT0 + kHour + 5 * kMinute,
       kT0 + kHour + 45 * kMinute, agg(ticks, 7, 11, G::H1)},
      {"range over two buckets has no middle", Cache::Fitting, kT0 + 50 * kMinute, kT0 + kHour + 15 * kMinute,
       concat({agg(ticks, 5, 6, G::H1), agg(ticks, 6, 8, G::H1)})},
      {"no cache: every bar from ticks", Cache::None, in_first, in_last, from_ticks},
      {"cache of another timeframe is ignored", Cache::WrongTimeframe, in_first, in_last, from_ticks},
      // Caches of an earlier tick file under the same name.
      {"tick counts that do not add up", Cache::CountsShort, in_first, in_last, from_ticks},
      {"first bar not the first tick's bucket", Cache::FirstBucketOff, in_first, in_last, from_ticks},
      {"last bar not the last tick's bucket", Cache::LastBucketOff, in_first, in_last, from_ticks},
      {"cache older than the tick file", Cache::Older, in_first, in_last, from_ticks},
      {"end before start", Cache::Fitting, in_last, in_first, {}},
      {"end equal to start", Cache::Fitting, in_first, in_first, {}},
      {"start after the last tick", Cache::Fitting, kT0 + 6 * kHour, std::nullopt, {}},
  };
  const auto sidecar = bar_cache_sidecar_path(path, G::H1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove(sidecar);
    switch (c.cache) {
      case Cache::Fitting: write_bar_file(sidecar, G::H1, kHourCache); break;
      case Cache::None: break;
      case Cache::WrongTimeframe: write_bar_file(sidecar, G::H4, kHourCache); break;
      case Cache::CountsShort:
        // The counts become 6 + 6 + 6 + 6 = 24 against 30 ticks, while both end buckets still fit.
        write_bar_file(sidecar, G::H1, edited_hour_cache([](auto& b) { b[2].tick_count = 6; }));
        break;
      case Cache::FirstBucketOff:
        // Moves the bar to the hour before the first tick. The counts still add up to 30.
        write_bar_file(sidecar, G::H1, edited_hour_cache([](auto& b) { b[0].start_ns -= kHour; }));
        break;
      case Cache::LastBucketOff:
        write_bar_file(sidecar, G::H1, edited_hour_cache([](auto& b) { b[3].start_ns += kHour; }));
        break;
      case Cache::Older:
        write_bar_file(sidecar, G::H1, kHourCache);
        stdfs::last_write_time(sidecar, stdfs::last_write_time(path) - std::chrono::seconds(1));
        break;
    }
    BarCacheMap map;
    EXPECT_EQ(query(source, path, map, G::H1, c.start, c.end), c.expected);
    // A fitting cache is kept even when the range leaves no middle for it to fill. A range without
    // ticks leaves the map empty.
    EXPECT_EQ(map.find(G::H1) != nullptr, c.cache == Cache::Fitting && !c.expected.empty());
  }
}

TEST(TickFileBars, MissedSidecarIsTriedAgainAndThenKept) {
  vd::testing::TempDir dir;
  const auto path = dir / "t.tickbin";
  const auto ticks = five_hours();
  write_tick_file(path, ticks);
  const MarketDataSource source = open_source(path);
  BarCacheMap map;
  // With no sidecar, the miss must not be remembered in the map, or the file written next would go
  // unnoticed.
  EXPECT_EQ(query(source, path, map, G::H1, std::nullopt, std::nullopt), agg(ticks, 0, 30, G::H1));

  write_bar_file(bar_cache_sidecar_path(path, G::H1), G::H1, kHourCache);
  const auto with_cache = query(source, path, map, G::H1, std::nullopt, std::nullopt);
  // Four bars, not five: the cache has none for hour 3, and the gap is not filled from ticks.
  ASSERT_EQ(with_cache.size(), 4u);
  EXPECT_EQ(with_cache[2], kHourCache[2]);
  const SharedBarCache kept = map.find(G::H1);
  ASSERT_NE(kept, nullptr);

  // The entry stays for the session even when the file goes away.
  stdfs::remove(bar_cache_sidecar_path(path, G::H1));
  EXPECT_EQ(query(source, path, map, G::H1, std::nullopt, std::nullopt), with_cache);
  EXPECT_EQ(map.find(G::H1), kept);
  // `insert` returns the entry already held for the granularity and not the new one, so later
  // callers share one cache.
  EXPECT_EQ(map.insert(G::H1, std::make_shared<const BarCacheFile>()), kept);
}

// A range whose pages are all in memory is aggregated in a few runs at once,
// each cut between two ticks of different buckets: the bars are those of one
// pass over the range, at every bar shape (buckets far longer than a run
// among them), also with ticks out of time order around the cuts.
TEST(TickFileBars, RangeInMemoryAggregatedInRunsGivesTheBarsOfOnePass) {
  vd::testing::TempDir dir;
  const auto path = dir / "r.tickbin";
  // 1,200,000 ticks (29 MB) mostly a second apart, with a jump of 40 days
  // after every 150,000, so that a month or a week holds several runs' worth.
  std::vector<Tick> sorted;
  sorted.reserve(1'200'000);
  std::int64_t time = kT0;
  for (std::size_t i = 0; i < 1'200'000; ++i) {
    // The step runs from 1.0 s down to 0.4 s as i % 7 goes from 0 to 6. The first tick is also
    // moved by 40 days, as 0 is a multiple of 150,000.
    time += i % 150'000 == 0 ? 40 * 24 * kHour : 1'000'000'000 - static_cast<std::int64_t>(i % 7) * 100'000'000;
    const double bid = 1.1 + 0.0001 * static_cast<double>((i * 7919) % 1000);
    sorted.push_back({time, bid, bid + 0.0002});
  }
  // Every seventh tick within 200 ticks of a quarter of the file takes the
  // time of a tick 3,000 earlier (an earlier bucket), sampled records aside.
  std::vector<bool> is_sample(sorted.size());
  for_each_sampled_tick_index(sorted.size(), [&](std::uint64_t i) { is_sample[static_cast<std::size_t>(i)] = true; });
  std::vector<Tick> shuffled = sorted;
  for (std::size_t q = 1; q < 4; ++q) {
    for (std::size_t i = sorted.size() * q / 4 - 200; i < sorted.size() * q / 4 + 200; i += 7) {
      if (!is_sample[i]) shuffled[i].time_ns = sorted[i - 3000].time_ns;
    }
  }
  for (const bool in_order : {true, false}) {
    const std::vector<Tick>& ticks = in_order ? sorted : shuffled;
    write_tick_file(path, sorted);
    if (!in_order) {
      // Only the records after the header are replaced, in the same number; the header stays as
      // written for the sorted ticks. This relies on `Tick` having the layout of a stored record.
      auto f = fs::File::open_read_write(path);
      ASSERT_TRUE(f);
      ASSERT_TRUE(f->write_all_at(std::as_bytes(std::span(shuffled)), kTickHeaderSize));
    }
    const MarketDataSource source = open_source(path);
    const TickFile& file = *source.tick_file();
    for (const G g : {G::M1, G::H1, G::D1, G::W1, G::MN1}) {
      SCOPED_TRACE(std::string(granularity_label(g)) + (in_order ? " in order" : " out of order"));
      const std::int64_t start = ticks[5].time_ns + 1;
      const std::int64_t end = ticks[ticks.size() - 5].time_ns;
      // A binary search is valid for the shuffled ticks too: the moved times still lie between
      // start and end, so for either bound the condition is true up to one index and false from
      // there on.
      const auto at = [&](std::int64_t t) {
        return static_cast<std::size_t>(
            std::partition_point(ticks.begin(), ticks.end(), [&](const Tick& x) { return x.time_ns < t; }) -
            ticks.begin());
      };
      const std::size_t c = at(start);
      const std::size_t e = at(end);
      ASSERT_EQ(file.lower_bounds(start, end), std::pair(c, e));
      for (std::size_t i = c; i < e; i += 512) ASSERT_EQ(file.ticks()[i], ticks[i]);
      // Without the pages in memory the aggregation in runs would not be exercised. GTEST_SKIP
      // leaves the whole test, not just this granularity.
      if (!file.prepare_pass(c, e)) GTEST_SKIP() << "the file is not kept in memory here";
      BarCacheMap map;
      EXPECT_EQ(query(source, path, map, g, start, end), agg(ticks, c, e, g));
    }
  }
}

// A pass that reports its bars as it goes hands over, in order, final bars
// that begin the answer, and the answer is that of a pass that does not.
TEST(TickFileBars, BarsReportedDuringAPassBeginTheAnswer) {
  vd::testing::TempDir dir;
  const auto path = dir / "s.tickbin";
  std::vector<Tick> ticks;
  // 150,000 steps of 0.7 s make about 29 hours, so the daily case has two buckets and can hand
  // over the first as final.
  for (std::size_t i = 0; i < 150'000; ++i) {  // 3.6 MB
    const double bid = 1.1 + 0.0001 * static_cast<double>((i * 7919) % 1000);
    ticks.push_back({kT0 + static_cast<std::int64_t>(i) * 700'000'000, bid, bid + 0.0002});
  }
  write_tick_file(path, ticks);
  const MarketDataSource source = open_source(path);
  for (const G g : {G::M1, G::H1, G::D1}) {
    SCOPED_TRACE(std::string(granularity_label(g)));
    std::vector<Bar> reported;
    std::size_t calls = 0;
    BarQueryOptions o;
    o.on_bars = [&](std::span<const Bar> run) {
      ++calls;
      EXPECT_FALSE(run.empty());
      reported.insert(reported.end(), run.begin(), run.end());
    };
    BarCacheMap map;
    const auto answer = query(source, path, map, g, ticks[3].time_ns, std::nullopt, o);
    EXPECT_EQ(answer, agg(ticks, 3, ticks.size(), g));
    EXPECT_GE(calls, g == G::D1 ? 1u : 2u);  // the ticks span a day and a few hours
    // The last bar may still grow until the pass ends, so it is not reported early. The assertion
    // also keeps `std::equal` from reading past the answer.
    ASSERT_LT(reported.size(), answer.size());
    EXPECT_TRUE(std::equal(reported.begin(), reported.end(), answer.begin()));
  }
}

// ---- tick packages ----

constexpr std::uint64_t kScale = 100000;

// The ticks of five_hours() as a package in `dir`.
std::vector<Tick> write_five_hour_pack(const stdfs::path& dir) {
  std::vector<V4TickRecord> records;
  std::vector<Tick> ticks;
  for (int k = 0; k < 30; ++k) {
    // Prices are whole multiples of 1 / 100000: 110000 + 100 * k stands for 1.1 + 0.001 * k. The
    // returned ticks are divided from the same integers, as sums of doubles could differ in the
    // last bits.
    const std::int64_t bid = 110000 + 100 * k;
    records.push_back({kT0 + k * 10 * kMinute, bid, bid + 20, 0});
    ticks.push_back({kT0 + k * 10 * kMinute, static_cast<double>(bid) / kScale, static_cast<double>(bid + 20) / kScale});
  }
  packtest::write_pack(dir, records, {}, {}, {0});
  return ticks;
}

void add_bar_listing(const stdfs::path& dir, const nlohmann::ordered_json& chunks) {
  auto manifest = nlohmann::ordered_json::parse(packtest::read_file_bytes(dir / "manifest.json"));
  manifest["bars"] = {{"chunks", chunks}};
  packtest::write_text(dir / "manifest.json", manifest.dump(2));
}

std::vector<double> opens(const std::vector<Bar>& bars) {
  std::vector<double> out;
  for (const Bar& b : bars) out.push_back(b.open);
  return out;
}

TEST(TickPackBars, ManifestEntriesWithUnsafePathsAreSkippedAndTheRestSortedByTime) {
  vd::testing::TempDir dir;
  const auto pack = dir / "pack";
  write_five_hour_pack(pack);
  write_bar_file(pack / "bars" / "h1-early.qxbars", G::H1, {bar(kT0, 10), bar(kT0 + kHour, 11), bar(kT0 + 2 * kHour, 12)});
  write_bar_file(pack / "bars" / "h1-late.qxbars", G::H1, {bar(kT0 + 3 * kHour, 13), bar(kT0 + 4 * kHour, 14)});
  const auto outside = dir / "outside.qxbars";
  write_bar_file(outside, G::H1, {bar(kT0 + 5 * kHour, 66)});
  // The path of the link breaks no rule as text; it is the target that lies outside. It is
  // therefore reported as unreadable, not as an unsafe path.
  stdfs::create_symlink(outside, pack / "bars" / "link.qxbars");
  write_bar_file(pack / "bars" / "m15.qxbars", G::M15, {bar(kT0, 77)});

  using nlohmann::ordered_json;
  // Of the twelve entries two are read, eight give a warning, and two are passed over in silence:
  // the string, and the M15 entry, whose timeframe rules it out before its unsafe path matters. A
  // number as installFile does not fall back to file. Timeframes are trimmed and matched in either
  // case, and the path of the early entry is accepted with its outer spaces and its backslash.
  add_bar_listing(pack, ordered_json::array({
      {{"id", "late"}, {"timeframe", "H1"}, {"file", "bars/h1-late.qxbars"}},
      {{"id", "up"}, {"timeframe", "H1"}, {"file", "../outside.qxbars"}},
      {{"id", "abs"}, {"timeframe", " h1 "}, {"installFile", outside.string()}},
      {{"id", "ext"}, {"timeframe", "H1"}, {"file", "bars/h1-late.bin"}},
      {{"id", "dot"}, {"timeframe", "H1"}, {"file", "bars/./h1-late.qxbars"}},
      {{"timeframe", "H1"}, {"installFile", 5}, {"file", "bars/h1-late.qxbars"}},
      {{"id", 7}, {"timeframe", "H1"}, {"install_file", ""}},
      {{"id", "drive"}, {"timeframe", "H1"}, {"file", "C:\\bars\\h1-late.qxbars"}},
      {{"id", "link"}, {"timeframe", "H1"}, {"file", "bars/link.qxbars"}},
      {{"id", "other-timeframe"}, {"timeframe", "M15"}, {"file", "../m15.qxbars"}},
      "not an object",
      {{"id", "early"}, {"timeframe", "H1"}, {"install_file", " bars\\h1-early.qxbars "}},
  }));

  LogCapture log;
  const MarketDataSource source = open_source(pack);
  BarCacheMap map;
  EXPECT_EQ(opens(query(source, pack, map, G::H1, std::nullopt, std::nullopt)),
            (std::vector<double>{10, 11, 12, 13, 14}));
  const std::string warn = "WARN tarvik_lib::replay::handle: ";
  const std::string unsafe = warn + "skip unsafe tickpack bar cache path in manifest chunk ";
  const auto lines = log.take();
  const std::vector<std::string> expected_prefixes = {
      unsafe + "up", unsafe + "abs", unsafe + "ext", unsafe + "dot", unsafe + "<unknown>", unsafe + "<unknown>",
      unsafe + "drive", warn + "skip unreadable tickpack bar cache " + (pack / "bars" / "link.qxbars").string() + ": "};
  ASSERT_EQ(lines.size(), expected_prefixes.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected_prefixes[i], 0), 0u) << lines[i];
  EXPECT_TRUE(map.find(G::H1) == nullptr);  // package bar files are not kept

  // The manifest listing hides the folder layout, also for timeframes it does not list.
  write_bar_file(pack / "bars" / "M5" / "year" / "2024" / "a.qxbars", G::M5, {bar(kT0, 5)});
  EXPECT_FALSE(tickpack_bar_cache_entries(pack, G::M5).has_value());
  EXPECT_TRUE(tickpack_bar_cache_entries(pack / "manifest.json", G::H1).has_value());
}

TEST(TickPackBars, FolderLayoutRangesAndTheTickFallback) {
  vd::testing::TempDir dir;
  const auto pack = dir / "pack";
  const auto ticks = write_five_hour_pack(pack);
  // Hours 0 to 2 only, in two year folders listed in reverse time order.
  write_bar_file(pack / "bars" / "H1" / "year" / "2023" / "b.QXBARS", G::H1, {bar(kT0 + 2 * kHour, 12)});
  // The later bar is in the 2023 folder, so sorting by folder name would give the wrong order. The
  // .txt file below holds an open of 0 for hour 0 and must be ignored.
  write_bar_file(pack / "bars" / "H1" / "year" / "2024" / "a.qxbars", G::H1, {bar(kT0, 10), bar(kT0 + kHour, 11)});
  write_bar_file(pack / "bars" / "H1" / "year" / "2024" / "notes.txt", G::H1, {bar(kT0, 0)});
  const MarketDataSource source = open_source(pack);
  BarCacheMap map;

  struct Case {
    const char* name;
    std::optional<std::int64_t> start, end;
    std::vector<Bar> expected;
  };
  // Unlike a tick file, a package answers with whole file bars only: a bar counts when its bucket
  // starts at or after the start and ends by the end. From 0:30 the bar of hour 0 drops out, and
  // up to 2:30 that of hour 2, which ends at 3:00. Ticks are used only when no file bar is left,
  // so the first case lacks hours 3 and 4.
  const std::vector<Case> cases = {
      {"no bounds: every file bar in time order", std::nullopt, std::nullopt,
       {bar(kT0, 10), bar(kT0 + kHour, 11), bar(kT0 + 2 * kHour, 12)}},
      {"aligned bounds", kT0 + kHour, kT0 + 2 * kHour, {bar(kT0 + kHour, 11)}},
      {"start inside a bucket leaves that bucket out", kT0 + 30 * kMinute, std::nullopt,
       {bar(kT0 + kHour, 11), bar(kT0 + 2 * kHour, 12)}},
      {"end inside a bucket keeps only buckets that end by it", std::nullopt, kT0 + 2 * kHour + 30 * kMinute,
       {bar(kT0, 10), bar(kT0 + kHour, 11)}},
      {"aligned range the files do not cover comes from the ticks", kT0 + 3 * kHour, kT0 + 5 * kHour,
       aggregate_ticks_to_bars(std::span(ticks).subspan(18, 12), G::H1)},
      {"no whole bucket inside the range: ticks", kT0 + 10 * kMinute, kT0 + 50 * kMinute,
       aggregate_ticks_to_bars(std::span(ticks).subspan(1, 4), G::H1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(query(source, pack, map, G::H1, c.start, c.end), c.expected);
  }
}

TEST(TickPackBars, ThirtyMinuteAndMonthBarsAreDerivedFromFinerFiles) {
  vd::testing::TempDir dir;
  const auto pack = dir / "pack";
  write_five_hour_pack(pack);
  std::vector<Bar> quarters;
  for (int q = 0; q < 8; ++q) {
    quarters.push_back({kT0 + q * 15 * kMinute, 10.0 + q, 20.0 + q, 5.0 - q, 15.0 + q, static_cast<std::uint32_t>(q + 1), 0});
  }
  write_bar_file(pack / "bars" / "M15" / "year" / "2024" / "q.qxbars", G::M15, quarters);
  // 4-hour bars around the turn of January and February 2024.
  const std::int64_t feb1 = kT0 + 31 * 24 * kHour;
  write_bar_file(pack / "bars" / "H4" / "year" / "2024" / "h4.qxbars", G::H4,
                 {bar(feb1 - 8 * kHour, 1), bar(feb1 - 4 * kHour, 2), bar(feb1, 3)});
  const MarketDataSource source = open_source(pack);
  BarCacheMap map;

  // Whole quarters inside [0:15, 1:45): 0:15 ... 1:30.
  const auto halves = query(source, pack, map, G::M30, kT0 + 15 * kMinute, kT0 + 105 * kMinute);
  // The range takes quarters 1 to 6. The first half hour has only quarter 1 and the last only
  // quarter 6; the second merges 2 and 3: open 12, the higher high 23, the lower low 2, close 18
  // and 3 + 4 ticks. Partial half hours still carry the start of their bucket.
  const std::vector<Bar> expected_halves = {
      {kT0, 11, 21, 4, 16, 2, 0},
      {kT0 + 30 * kMinute, 12, 23, 2, 18, 3 + 4, 0},
      {kT0 + 60 * kMinute, 14, 25, 0, 20, 5 + 6, 0},
      {kT0 + 90 * kMinute, 16, 26, -1, 21, 7, 0},
  };
  EXPECT_EQ(halves, expected_halves);

  const auto months = query(source, pack, map, G::MN1, std::nullopt, std::nullopt);
  ASSERT_EQ(months.size(), 2u);
  // The bars with values 1 and 2 merge: open and low of the first, high and close of the second,
  // and one tick each. The start is that of January, not of the first 4-hour bar.
  EXPECT_EQ(months[0], (Bar{kT0, 1, 2.5, 0.5, 2.25, 2, 0}));
  EXPECT_EQ(months[1], bar(feb1, 3));
}

TEST(TickPackBars, TickAggregationUpToTheCapAndNotOneTickMore) {
  vd::testing::TempDir dir;
  const auto pack = dir / "pack";
  const auto ticks = write_five_hour_pack(pack);
  const MarketDataSource source = open_source(pack);
  BarCacheMap map;
  LogCapture log;
  // 0:00 to 3:00 holds ticks 0 to 17, exactly the 18 allowed.
  EXPECT_EQ(query(source, pack, map, G::H1, kT0, kT0 + 3 * kHour, {18}),
            aggregate_ticks_to_bars(std::span(ticks).subspan(0, 18), G::H1));
  EXPECT_TRUE(log.take().empty());
  bool over = false;
  EXPECT_TRUE(query(source, pack, map, G::H1, kT0, kT0 + 3 * kHour, {18, &over}).size() > 0);
  EXPECT_FALSE(over);
  // One tick over the cap gives no bars at all, not a shortened answer, and the flag and the log
  // both say so.
  EXPECT_TRUE(query(source, pack, map, G::H1, kT0, kT0 + 3 * kHour, {17, &over}).empty());
  EXPECT_TRUE(over);  // told apart from a range without data
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            "WARN tarvik_lib::replay::handle: skip uncached tickpack bar aggregation for H1: window "
                            "exceeds 17 ticks"}));
  EXPECT_EQ(query(source, pack, map, G::D1, std::nullopt, std::nullopt),
            aggregate_ticks_to_bars(ticks, G::D1));
  EXPECT_EQ(BarQueryOptions{}.tickpack_tick_cap, 5'000'000u);
}

TEST(SidecarPath, NamesTheSidecarBesideTheTickFile) {
  EXPECT_EQ(bar_cache_sidecar_path("/d/EURUSD.tickbin", G::H4), "/d/EURUSD.tickbin.4h.qxbars");
  EXPECT_EQ(granularity_short_name(G::MN1), "MN1");
  // A month counts as 30 days here: 30 * 86,400 s in nanoseconds. Grouping into months goes by the
  // calendar instead, as the February bar above shows.
  EXPECT_EQ(fixed_width_ns(G::MN1), 2'592'000'000'000'000);
}

}  // namespace
}  // namespace vd::tickbin
