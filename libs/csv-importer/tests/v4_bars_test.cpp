/*
 * Feeds ticks with integer prices into the bar writers, then opens the finished files and compares
 * the bars in them. Two routes are covered: a bar set filled tick by tick, and per-segment M1
 * parts that a later merge joins into one cache. Both follow the order create, push, finish, and
 * finish takes its set or part by move, so it has to come last. The part results are handed to the
 * merge in segment order, because one minute may run from the end of a part into the next.
 */
#include "csv_importer/v4_bars.hpp"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.hpp"
#include "common/time.hpp"

namespace vd::csv_importer::v4_import {
namespace {

using tickbin::Bar;
using tickbin::BarCacheFile;
using tickbin::Granularity;

constexpr std::int64_t kMinute = 60'000'000'000LL;
std::int64_t minute_at(std::int64_t y, unsigned m, unsigned d, std::int64_t minutes = 0) {
  return days_from_civil(y, m, d) * 1440 * kMinute + minutes * kMinute;
}

// EXPECT stands here because ASSERT needs a function returning void. A file that does not open
// gives an empty vector, so the caller's size check fails as well.
std::vector<Bar> read_bars(const std::filesystem::path& dir, const BarEntry& e) {
  auto file = BarCacheFile::open(dir / e.file, e.timeframe);
  EXPECT_TRUE(file.has_value()) << e.file;
  if (!file) return {};
  return {file->bars().begin(), file->bars().end()};
}

TEST(ImportBarSet, M1BarsSplitAtMinutesAndConvertByDivision) {
  testing::TempDir dir;
  auto set = create_import_bar_set(dir.path(), "EURUSD", 100'000, true);
  ASSERT_TRUE(set.has_value());
  const std::int64_t ten = minute_at(2024, 1, 2, 600);
  struct T {
    std::int64_t t, bid;
  };
  // The bid is divided by the scale, so 110'014 becomes 1.10014. The tick at ten + kMinute - 1 is
  // the last nanosecond of its minute and still joins that bar; one nanosecond later a new bar
  // opens.
  for (T t : {T{-1, 100'000}, T{ten, 110'014}, T{ten, 110'020}, T{ten + kMinute - 1, 110'001}, T{ten + kMinute, 110'030}}) {
    ASSERT_TRUE(push_m1_tick(*set, t.t, t.bid).has_value());
  }
  auto entries = finish_import_bar_set(std::move(set).value());
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0], (BarEntry{3, Granularity::M1, "bars/M1/full/EURUSD_M1_full.qxbars"}));
  const auto bars = read_bars(dir.path(), (*entries)[0]);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].start_ns, -kMinute);  // before 1970: the earlier whole minute
  EXPECT_EQ(bars[1], (Bar{ten, 1.10014, 1.1002, 1.10001, 1.10001, 3, 0}));
  EXPECT_EQ(bars[2].start_ns, ten + kMinute);
}

TEST(ImportBarSet, AllNineTimeframesWithMondayWeeksAndCalendarMonths) {
  testing::TempDir dir;
  // With false as the last argument the set covers nine timeframes instead of M1 alone. Scale 10
  // turns bid 12 into 1.2, and the symbol keeps its lower case in the file names.
  auto set = create_import_bar_set(dir.path(), "eurusd", 10, false);
  ASSERT_TRUE(set.has_value());
  // Monday 2024-01-29 to Wednesday 2024-01-31, then Thursday 2024-02-01.
  const std::vector<std::pair<std::int64_t, std::int64_t>> ticks = {
      {minute_at(2024, 1, 29, 5), 12},
      {minute_at(2024, 1, 30, 7), 15},
      {minute_at(2024, 1, 31, 23 * 60 + 59), 11},
      {minute_at(2024, 2, 1, 1), 13}};
  for (auto [t, bid] : ticks) ASSERT_TRUE(push_m1_tick(*set, t, bid).has_value());
  auto entries = finish_import_bar_set(std::move(set).value());
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 9u);
  const char* labels[] = {"M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"};
  for (std::size_t i = 0; i < 9; ++i) {
    // Granularity has to count from 0 to 8 in the order of the labels; the fixed indexes 6 (D1), 7
    // (W1) and 8 (MN1) below rely on it.
    EXPECT_EQ((*entries)[i].timeframe, static_cast<Granularity>(i));
    EXPECT_EQ((*entries)[i].file, std::string("bars/") + labels[i] + "/full/eurusd_" + labels[i] + "_full.qxbars");
  }
  const auto weeks = read_bars(dir.path(), (*entries)[7]);
  ASSERT_EQ(weeks.size(), 1u);
  // The month change does not cut the week: all four ticks lie in the one that starts on Monday 29
  // January.
  EXPECT_EQ(weeks[0], (Bar{minute_at(2024, 1, 29), 1.2, 1.5, 1.1, 1.3, 4, 0}));
  const auto months = read_bars(dir.path(), (*entries)[8]);
  ASSERT_EQ(months.size(), 2u);
  // A month bar starts on the 1st even though the first tick came on the 29th. Its close, 1.1, is
  // the tick in the last minute of January.
  EXPECT_EQ(months[0], (Bar{minute_at(2024, 1, 1), 1.2, 1.5, 1.1, 1.1, 3, 0}));
  EXPECT_EQ(months[1], (Bar{minute_at(2024, 2, 1), 1.3, 1.3, 1.3, 1.3, 1, 0}));
  const auto days = read_bars(dir.path(), (*entries)[6]);
  EXPECT_EQ(days.size(), 4u);
  EXPECT_EQ((*entries)[0].bar_count, 4u);
}

TEST(M1Parts, AMinuteCutBySegmentsComesOutOnce) {
  testing::TempDir dir;
  const std::int64_t t = minute_at(2024, 1, 2, 600);
  // Segment 3 ends and segment 4 starts inside the same minute.
  std::vector<M1PartResult> results;
  const std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> segments = {
      {{t, 100}, {t + kMinute + 1, 120}}, {{t + kMinute + 2, 90}, {t + 2 * kMinute, 95}}, {}};
  for (std::size_t i = 0; i < segments.size(); ++i) {
    auto part = create_m1_part(dir.path(), 100, 3 + i);
    ASSERT_TRUE(part.has_value());
    for (auto [time, bid] : segments[i]) ASSERT_TRUE(push_m1_part_tick(*part, time, bid).has_value());
    auto done = finish_m1_part(std::move(part).value());
    ASSERT_TRUE(done.has_value());
    results.push_back(*done);
  }
  EXPECT_EQ(results[0].path, dir.path() / ".m1-parts/segment-000003.qxbars");
  EXPECT_EQ(results[2].bar_count, 0u);
  // The parts hold 2 + 2 + 0 bars. The two that share minute t + kMinute are joined, which leaves
  // 3: open 1.2 comes from the earlier part, low and close 0.9 from the later one, and the tick
  // counts add up to 2.
  auto entries = build_m1_bar_cache(dir.path(), "EURUSD", 100, results);
  ASSERT_TRUE(entries.has_value()) << entries.error().display();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].bar_count, 3u);
  const auto bars = read_bars(dir.path(), (*entries)[0]);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[1], (Bar{t + kMinute, 1.2, 1.2, 0.9, 0.9, 2, 0}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".m1-parts"));

  // A part with bar count 0 is not opened, so a path that does not exist is no error, and the M1
  // entry is still returned.
  auto empty = build_m1_bar_cache(dir.path(), "EURUSD", 100, {{dir.path() / "never-opened", 0}});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)[0].bar_count, 0u);
}

TEST(M1Parts, AShortenedPartFailsTheMergeAndStays) {
  testing::TempDir dir;
  auto part = create_m1_part(dir.path(), 100, 0);
  ASSERT_TRUE(part.has_value());
  ASSERT_TRUE(push_m1_part_tick(*part, 0, 100).has_value());
  auto done = finish_m1_part(std::move(part).value());
  ASSERT_TRUE(done.has_value());
  // The file is cut after its result was recorded, so the merge has to find the damage when it
  // reads the part. Unlike a successful merge, a failed one leaves the part on disk.
  std::filesystem::resize_file(done->path, 100);
  auto merged = build_m1_bar_cache(dir.path(), "EURUSD", 100, {*done});
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().display(), "tickbin: truncated file: header claims 0 ticks but only 100 bytes of data present");
  EXPECT_TRUE(std::filesystem::exists(done->path));
}

}  // namespace
}  // namespace vd::csv_importer::v4_import
