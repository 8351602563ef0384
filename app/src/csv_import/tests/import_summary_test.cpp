// The import summary and its quality verdict, the layout ids of the task
// row, the disk-space rule, the progress event and the temporary outputs
// beside an import's output.
#include "csv_import/import_summary.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "common/time.hpp"
#include "csv_import/progress_event.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/tickbin_import.hpp"

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;

// The expected numbers pin the penalties: a skipped row costs 2 points, a duplicate time 4 and an
// invalid quote 10. So 3 duplicates and 5 skipped rows give 100 - 12 - 10 = 78. The label changes
// between neighbouring scores: 90 is still 健康 and 88 is 需关注, while 56 is 需关注 and 54 is 异常.
TEST(ImportQuality, ScoreLabelAndNotesFollowTheProblemCounts) {
  struct Case {
    // The rows below fill these fields by position, so a reordered field would silently move every
    // count to another problem.
    std::uint64_t negative, out_of_order, duplicate, invalid, skipped, m1;
    int score;
    const char* label;
    std::vector<std::string> notes;
  };
  // The M1 count never costs points; it only changes the sentence of a run without problems. Notes
  // come in a fixed order, not by size: time order before negative spread, duplicates before
  // skipped rows. The UINT64_MAX row demands a score that stops at 0 while the note still prints
  // the full count, so the penalty may not wrap round or go below zero.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 100, "健康", {"导入过程中未发现明显异常，TickBin 已写入完成。"}},
      {0, 0, 0, 0, 0, 42, 100, "健康", {"导入过程中未发现明显异常，已同步生成 42 根 M1 K线缓存。"}},
      {0, 0, 3, 0, 5, 0, 78, "需关注", {"导入时发现 3 处 tick 时间重复。", "宽松模式跳过 5 行异常记录。"}},
      {1, 3, 0, 0, 0, 0, 25, "异常", {"导入时发现 3 处 tick 时间倒序。", "导入时发现 1 条负点差记录。"}},
      {0, 0, 0, 1, 0, 0, 90, "健康", {"导入时发现 1 条无效报价。"}},
      {0, 0, 0, 0, 0, 0, 100, "健康", {"导入过程中未发现明显异常，TickBin 已写入完成。"}},
      {0, 0, 0, 0, 5, 0, 90, "健康", {"宽松模式跳过 5 行异常记录。"}},
      {0, 0, 0, 1, 0, 0, 90, "健康", {"导入时发现 1 条无效报价。"}},
      {0, 0, 0, 0, 6, 0, 88, "需关注", {"宽松模式跳过 6 行异常记录。"}},
      {0, 0, 0, 0, 23, 0, 54, "异常", {"宽松模式跳过 23 行异常记录。"}},
      {0, 0, 0, 0, 22, 0, 56, "需关注", {"宽松模式跳过 22 行异常记录。"}},
      {0, 0, 0, 0, UINT64_MAX, 0, 0, "异常", {"宽松模式跳过 18446744073709551615 行异常记录。"}},
  };
  for (const Case& c : cases) {
    CsvImportWorkerSummary s;
    s.negative_spread_count = c.negative;
    s.tick_out_of_order_count = c.out_of_order;
    s.tick_duplicate_count = c.duplicate;
    s.invalid_quote_count = c.invalid;
    s.rows_skipped = c.skipped;
    s.bar_count_m1 = c.m1;
    const auto q = worker_quality(s);
    EXPECT_EQ(q.score, c.score) << c.skipped;
    EXPECT_EQ(q.label, c.label) << c.skipped;
    EXPECT_EQ(q.notes, c.notes) << c.skipped;
  }
}

// A strict run skips no row as bad, so the lines its summary counts as
// skipped (the fixed-column path's header and blank lines) stay out of the
// verdict; the summary still shows them.
TEST(ImportSummary, OnlyALenientRunsSkippedRowsCountAgainstTheVerdict) {
  // Both halves use one outcome with 2 skipped rows and differ only in `lenient`. Strict keeps 100
  // and the note of a run without problems; lenient gives 100 - 2 * 2 = 96 and the skipped-rows
  // note.
  WorkerOutcome o;
  o.counters.rows_read = 8;
  o.counters.rows_written = 6;
  o.counters.rows_skipped = 2;
  o.lenient = false;
  auto s = import_summary_from_worker(o, "/repo/imports/a.tickbin");
  EXPECT_EQ(s.rows_skipped, 2u);
  EXPECT_EQ(s.quality.score, 100);
  EXPECT_EQ(s.quality.label, "健康");
  EXPECT_EQ(s.quality.notes, std::vector<std::string>{"导入过程中未发现明显异常，TickBin 已写入完成。"});
  o.lenient = true;
  s = import_summary_from_worker(o, "/repo/imports/a.tickbin");
  EXPECT_EQ(s.quality.score, 96);
  EXPECT_EQ(s.quality.notes, std::vector<std::string>{"宽松模式跳过 2 行异常记录。"});
}

TEST(ImportSummary, WorkerOutcomeBecomesTheSummaryObject) {
  // Nanoseconds become milliseconds with the fraction kept, also below zero.
  EXPECT_EQ(time_ms(-1'500'000), -1.5);
  // Doubles of this size are about 0.00024 apart, so the equality asks for the double nearest to
  // the literal, not for all its decimals.
  EXPECT_EQ(time_ms(1'700'000'000'123'456'789), 1'700'000'000'123.456789);
  // `lenient` stays at its default here, and the score of 98 further down shows that the default
  // counts the one skipped row.
  WorkerOutcome o;
  o.counters.rows_read = 4;
  o.counters.rows_written = 3;
  o.counters.rows_skipped = 1;
  o.counters.first_ns = 1'000'000;
  o.counters.last_ns = 2'500'000;
  const auto s = import_summary_from_worker(o, "/repo/imports/a.tickbin");
  // The ordered JSON type is needed because plain nlohmann::json sorts its keys, which would hide
  // the order that the key list below checks.
  const auto j = nlohmann::ordered_json::parse(summary_json(s));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "layoutLabel", "rowsRead", "rowsWritten", "rowsSkipped", "firstMs", "lastMs", "outputPath",
                      "quality", "tickOutOfOrderCount", "tickDuplicateCount", "tickGapCount", "maxTickGapMs",
                      "maxTickGapStartMs", "maxTickGapEndMs", "maxSpreadRaw", "maxSpreadTimeMs", "maxSpreadBidRaw",
                      "maxSpreadAskRaw", "invalidQuoteCount", "negativeSpreadCount", "largeSpreadCount",
                      "barOutOfOrderCount", "barDuplicateCount", "barGapCount", "qualityIssues"}));
  EXPECT_EQ(j["layoutLabel"], "Custom Tick");
  EXPECT_EQ(j["firstMs"], 1.0);
  EXPECT_EQ(j["lastMs"], 2.5);
  EXPECT_EQ(j["quality"].dump(), R"({"score":98,"label":"健康","notes":["宽松模式跳过 1 行异常记录。"]})");
  // With no gap recorded the key stays in the object with a null value; it is neither dropped nor
  // set to 0.
  EXPECT_TRUE(j["maxTickGapMs"].is_null());
  EXPECT_EQ(j["qualityIssues"].dump(), "[]");
  // The catalog form carries the same verdict, with the notes packed into one JSON array text for
  // a single column.
  const auto stored = stored_quality_fields(s);
  EXPECT_EQ(stored.notes_json, R"(["宽松模式跳过 1 行异常记录。"])");
  EXPECT_EQ(stored.score, 98);
}

TEST(ImportProgressEvent, CarriesNullErrorAndFullUnsignedCounters) {
  // The counters are read, written and skipped rows, then bytes read and total bytes. Comparing
  // the whole text fixes the key order too, and UINT64_MAX must come out as an unsigned integer,
  // not as -1 or a rounded float.
  EXPECT_EQ(import_progress_json("a", {1, 2, 3, 4, UINT64_MAX}, "reading", false, std::nullopt),
            R"({"importId":"a","rowsRead":1,"rowsWritten":2,"rowsSkipped":3,"bytesRead":4,)"
            R"("totalBytes":18446744073709551615,"phase":"reading","done":false,"error":null})");
  EXPECT_EQ(import_progress_json("a", {}, "cancelled", true, std::string("stop")),
            R"({"importId":"a","rowsRead":0,"rowsWritten":0,"rowsSkipped":0,"bytesRead":0,)"
            R"("totalBytes":0,"phase":"cancelled","done":true,"error":"stop"})");
}

TEST(ImportLayoutId, NamesTheLayoutAndTheHeaderChoice) {
  // The column indexes go by position: date, time, bid, ask, then open, high, low, close and
  // volume. An absent column is nullopt, which the id writes as "-".
  CsvImportWorkerLayout qdm{"TICK", std::nullopt, 0, 1, 2};
  CsvImportWorkerLayout tick{"tick", 0, 1, 3, 2};
  CsvImportWorkerLayout ohlc{"OHLC", std::nullopt, 0, std::nullopt, std::nullopt, 1, 2, 3, 4, 5};
  CsvImportWorkerLayout spaced = ohlc;
  spaced.kind = " ohlc ";
  CsvImportWorkerLayout other{" bars ", std::nullopt, 0};
  EXPECT_EQ(layout_id(std::nullopt, true), "auto_detect:with_headers");
  // A tick layout with no date column, time 0, bid 1 and ask 2 gets a fixed name instead of a list
  // of its columns. The kind is matched without regard to case.
  EXPECT_EQ(layout_id(qdm, false), "qdm_datetime_bid_ask_volume:no_headers");
  EXPECT_EQ(layout_id(tick, true), "tick_custom:d0_t1_b3_a2:with_headers");
  EXPECT_EQ(layout_id(ohlc, true), "ohlc_custom:d-_t0_o1_h2_l3_c4_v5_s-:with_headers");
  // Spaces round the kind are trimmed from the id, but " ohlc " no longer matches the OHLC kind,
  // so the column list is missing.
  EXPECT_EQ(layout_id(spaced, true), "ohlc_custom:with_headers");
  EXPECT_EQ(layout_id(other, true), "bars_custom:with_headers");
}

TEST(ImportDiskSpace, RequiresSourceQuarterTranscodingAndReserve) {
  testing::TempDir dir;
  const std::uint64_t s = 1000;
  // For 1000 bytes this is 1000 + 250 + 2^30 = 1073743074. Transcoding adds one and a half times
  // the source, another 1500 bytes. The checks sit exactly on each limit and one byte below it.
  const std::uint64_t plain = s + s / 4 + (1ULL << 30);
  const std::uint64_t transcoding = plain + s + s / 2;
  // The free space is injected as a function, so the limits can be tested without regard to the
  // real disk.
  const auto free_is = [](std::uint64_t bytes) {
    return [bytes](const stdfs::path&) { return std::optional<std::uint64_t>(bytes); };
  };
  // A source size of 0 passes even with no free space, so not even the 1 GiB reserve is asked for.
  EXPECT_TRUE(check_disk_space(dir.path(), 0, true, free_is(0)));
  EXPECT_TRUE(check_disk_space(dir.path(), s, false, free_is(plain)));
  EXPECT_FALSE(check_disk_space(dir.path(), s, false, free_is(plain - 1)));
  EXPECT_TRUE(check_disk_space(dir.path(), s, true, free_is(transcoding)));
  // The output folder need not exist yet. One byte short is refused, although both sizes in the
  // message round to 1.0 GB.
  auto short_of = check_disk_space(dir.path() / "not" / "yet", s, true, free_is(transcoding - 1));
  ASSERT_FALSE(short_of);
  EXPECT_EQ(short_of.error(), "CSV_IMPORT.DISK_SPACE: 磁盘空间不足。导入前建议至少保留 1.0 GB，当前可用 1.0 GB。"
                              "请更换数据目录或清理磁盘后继续。");
  // A volume that cannot be asked lets the import go on.
  EXPECT_TRUE(check_disk_space(dir.path(), s, false, [](const stdfs::path&) { return std::optional<std::uint64_t>(); }));
  EXPECT_EQ(byte_size_text(1023), "1023 B");
  EXPECT_EQ(byte_size_text(1536), "1.5 KB");
  EXPECT_EQ(byte_size_text(1395864371), "1.3 GB");
  // TB is the largest unit: 2^64 / 2^40 = 16777216, so huge values grow in number and not in unit.
  EXPECT_EQ(byte_size_text(UINT64_MAX), "16777216.0 TB");
}

TEST(ImportTemporaryOutputs, FoundByPrefixAndEndingAndRemovedInOrder) {
  testing::TempDir dir;
  const stdfs::path out = dir / "EURUSD_t_1.tickbin";
  // A match needs the leading dot, the full output name and a known ending in lower case. The
  // names without the dot, with ".TMP", with a bare ".qxbars" or of another output are there to be
  // left alone.
  for (const char* name : {".EURUSD_t_1.tickbin.4711.99.tmp", ".EURUSD_t_1.tickbin.parts", "EURUSD_t_1.tickbin.tmp",
                           ".EURUSD_t_1.tickbin.TMP", ".EURUSD_t_1.tickbin.x.tmp.qxbars", ".EURUSD_t_1.tickbin.qxbars",
                           ".other.tickbin.1.tmp", "EURUSD_t_1.tickbin"}) {
    std::ofstream(dir / name) << "x";
  }
  // A leftover can also be a folder with content, so removal has to be recursive.
  stdfs::create_directories(dir / ".EURUSD_t_1.tickbin.seg.qxbody" / "inner");
  auto found = list_stale_temp_outputs(out);
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> names;
  for (const auto& p : *found) names.push_back(p.filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".EURUSD_t_1.tickbin.4711.99.tmp", ".EURUSD_t_1.tickbin.parts",
                                             ".EURUSD_t_1.tickbin.seg.qxbody", ".EURUSD_t_1.tickbin.x.tmp.qxbars"}));
  // The count is of matched entries: the folder counts once, whatever it holds.
  EXPECT_EQ(cleanup_task_files(out).value(), 4u);
  EXPECT_TRUE(stdfs::exists(out));
  EXPECT_TRUE(stdfs::exists(dir / "EURUSD_t_1.tickbin.tmp"));
  EXPECT_EQ(list_stale_temp_outputs(out)->size(), 0u);
  // A missing parent folder means there is nothing to find and gives an empty list; only a path
  // without any parent is an error.
  EXPECT_EQ(list_stale_temp_outputs(dir / "missing" / "a.tickbin")->size(), 0u);
  auto empty = list_stale_temp_outputs("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "导入输出路径缺少父目录: ");
}

TEST(RunningImports, AWorkerAloneStillCountsAsRunning) {
  // The registry is reached through free functions and outlives this test, so the test has to end
  // with "r1" released.
  EXPECT_FALSE(is_import_running("r1"));
  auto flag = claim_running_import("r1");
  ASSERT_TRUE(flag);
  // A claim is exclusive: the second caller gets nothing and must not start the import.
  EXPECT_FALSE(claim_running_import("r1"));
  EXPECT_TRUE(raise_stop_flag("r1"));
  // The stop flag is shared between the registry and the claimant, so raising it by id is seen
  // through the pointer returned by the claim.
  EXPECT_TRUE(flag->load());
  unregister_running_import("r1");
  EXPECT_FALSE(is_import_running("r1"));
  // The claim is gone by now, so the worker entry alone must keep the id busy. The entry counts by
  // its id, even with a null worker.
  insert_csv_worker("r1", nullptr);
  EXPECT_TRUE(is_import_running("r1"));
  EXPECT_FALSE(claim_running_import("r1"));
  remove_csv_worker("r1", nullptr);
  EXPECT_FALSE(is_import_running("r1"));
}

}  // namespace
}  // namespace vd::csv_import
