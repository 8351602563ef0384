/*
 * Checks how the results of a fast QDM import become the summary a user reads, and how its speed
 * options are interpreted. qdm_import_summary takes raw counts and nanosecond times and derives a
 * score, a label and notes from them. The UTC time texts and the performance mode are tested on
 * their own, without running an import.
 */
#include "csv_import/qdm_import.hpp"

#include <gtest/gtest.h>

namespace vd::csv_import {
namespace {

namespace v4 = csv_importer::v4_import;

constexpr std::int64_t kHourNs = 3'600'000'000'000;

TEST(QdmImportSummary, ScoreLabelAndNotesFollowTheFindings) {
  struct Case {
    const char* name;
    std::uint64_t skipped, duplicates, gaps, spread;
    int score;
    const char* label;
    std::size_t notes;
  };
  // The score starts from 96 and the first skipped line is free: 7 skipped cost 6 and give 90,
  // while 8 give 89 and change the label. 21 duplicates and 21 gaps cost 40 together, which leaves
  // 56. Extra notes come from duplicates, gaps and a raw spread of 1000 or more, not from skipped
  // lines.
  const Case cases[] = {
      {"header line only", 1, 0, 0, 0, 96, "健康", 1},
      {"nothing skipped", 0, 0, 0, 0, 96, "健康", 1},
      {"seven skipped lines", 7, 0, 0, 0, 90, "健康", 1},
      {"eight skipped lines", 8, 0, 0, 0, 89, "需关注", 1},
      {"every count past its cap", 12, 25, 30, 0, 46, "异常", 3},
      {"spread 999 adds no note", 1, 0, 0, 999, 96, "健康", 1},
      {"spread 1000 adds one", 1, 0, 0, 1000, 96, "健康", 2},
      {"penalty 40 still needs attention", 1, 21, 21, 0, 56, "需关注", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v4::QdmV4ImportSummary r;
    r.rows_read = r.rows_written = 100;
    r.rows_skipped = c.skipped;
    r.tick_duplicate_count = c.duplicates;
    r.tick_gap_count = c.gaps;
    r.max_tick_gap_ns = c.gaps ? 3 * kHourNs / 2 : 0;
    r.max_spread_raw = c.spread;
    const CsvImportSummary s = qdm_import_summary(r, "/r/imports/p/manifest.json");
    EXPECT_EQ(s.quality.score, c.score);
    EXPECT_EQ(s.quality.label, c.label);
    EXPECT_EQ(s.quality.notes.size(), c.notes);
    // A raw spread of 0 is reported as no value.
    EXPECT_EQ(s.max_spread_raw.has_value(), c.spread != 0);
  }
}

TEST(QdmImportSummary, NotesNameTheGapTheSpreadAndTheTimings) {
  v4::QdmV4ImportSummary r;
  r.rows_read = 10;
  r.rows_written = 10;
  r.chunk_count = 3;
  r.m1_bar_count = 40;
  r.tick_duplicate_count = 2;
  r.tick_gap_count = 1;
  r.max_tick_gap_ns = 5 * kHourNs / 2;
  r.max_tick_gap_start_ns = 1'706'745'510'250'000'000;  // 2024-01-31 23:58:30.250
  // 23:58:30.250 plus 2.5 hours is 02:28:30.250 on 1 February, so the two times in the note cross
  // a month end.
  r.max_tick_gap_end_ns = *r.max_tick_gap_start_ns + r.max_tick_gap_ns;
  r.max_spread_raw = 1500;
  r.max_spread_bid_raw = 110010;
  r.read_seconds = 1.25;
  const CsvImportSummary s = qdm_import_summary(r, "/r/manifest.json");
  ASSERT_EQ(s.quality.notes.size(), 5u);
  EXPECT_EQ(s.quality.notes[0], "极速 QDM 导入完成，已生成 3 个 TickPack v4-local 分片和 40 根 M1 K线缓存。");
  EXPECT_EQ(s.quality.notes[1], "发现 2 处重复 tick 时间戳，Reader 会按原顺序保留。");
  EXPECT_EQ(s.quality.notes[2],
            "发现 1 处超过 1 小时的 tick 时间断点，最大断点约 2.5 小时，最大断点发生在 2024.01.31 23:58:30.250 UTC 至 "
            "2024.02.01 02:28:30.250 UTC。");
  // No spread time: "未知时间"; no ask: "-".
  EXPECT_EQ(s.quality.notes[3], "最大点差原始值 1500，发生在 未知时间，Bid/Ask 原始值 110010/-，建议抽样核查源 CSV。");
  // 1.25 is exact in binary and a tie at one decimal, so it rounds to the even digit and prints
  // 1.2. One timing above zero is enough to bring this note.
  EXPECT_EQ(s.quality.notes[4], "导入性能诊断：CSV 批量读取约 1.2s，分片解析写入约 0.0s，M1 合并约 0.0s。");
  EXPECT_EQ(s.max_tick_gap_ms, 9'000'000.0);
  EXPECT_EQ(s.max_tick_gap_start_ms, 1'706'745'510'250.0);
}

TEST(QdmImportSummary, UtcTextsFloorBeforeTheEpochAndStopAtTheCalendarsEdge) {
  EXPECT_EQ(format_utc_ns(0), "1970.01.01 00:00:00.000 UTC");
  // One nanosecond before the epoch belongs to the last millisecond of 1969; division that
  // truncates toward zero would give 1970.
  EXPECT_EQ(format_utc_ns(-1), "1969.12.31 23:59:59.999 UTC");
  EXPECT_EQ(format_utc_ns(1'706'745'599'999'000'000), "2024.01.31 23:59:59.999 UTC");
  EXPECT_TRUE(format_utc_ns(INT64_MAX).has_value());  // year 2262
}

TEST(QdmImportPerformanceMode, SpellingsWorkerRangeAndUnknownWords) {
  struct Case {
    std::optional<std::string> mode;
    std::optional<std::uint64_t> workers;
    bool segment_parallel;
    // Left at 0 for refused cases, where the loop moves on before comparing it.
    std::uint64_t stored_workers;
    const char* error;
  };
  // Case, spaces, dashes and underscores in the mode do not matter. Direct mode stores 1 worker
  // even when 99 are asked for; parallel mode defaults to 2 and refuses 1 and 17 rather than
  // clamping them.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, 1, nullptr},
      {"  ", std::nullopt, false, 1, nullptr},
      {"direct", 99, false, 1, nullptr},
      {" Segment-Parallel ", std::nullopt, true, 2, nullptr},
      {"parallel_segment", 16, true, 16, nullptr},
      {"parallelMemory", 3, true, 3, nullptr},
      {"segmentParallel", 1, false, 0, "parallelWorkers must be between 2 and 16"},
      {"segmentParallel", 17, false, 0, "parallelWorkers must be between 2 and 16"},
      {"Turbo Mode", std::nullopt, false, 0,
       "unsupported QDM v4 import performanceMode: turbomode; expected direct or segmentParallel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.value_or("<none>"));
    auto o = apply_performance_mode({}, c.mode, c.workers);
    if (c.error) {
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error(), c.error);
      continue;
    }
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->segment_parallel, c.segment_parallel);
    EXPECT_EQ(o->parallel_workers, c.stored_workers);
  }
}

}  // namespace
}  // namespace vd::csv_import
