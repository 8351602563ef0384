// The standard CSV import end to end: jvr_import_csv through the dispatcher,
// the real worker process, the task row, the catalog and the replay session.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/resource_locks.hpp"
#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/testing/wait.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/tests/import_desk.hpp"
#include "replay/commands.hpp"

#ifndef VD_APP_EXE
#error "VD_APP_EXE names the application executable"
#endif

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// The commands with the application's own executable as the worker.
struct Desk : test::ImportDesk {
  // The path handed to ImportDesk is that of the built application, so these tests need it built
  // first and start it as a real process.
  Desk() : ImportDesk(stdfs::path(VD_APP_EXE)) {}
};

// 10,000 tab-separated ticks, one a second from 2024-03-01 00:00:00.
stdfs::path write_tsv(const stdfs::path& dir) {
  // The blank in the name is deliberate: the output name is made from the file's stem, and the
  // import test checks that it becomes an underscore.
  const stdfs::path p = dir / "EURUSD ticks.tsv";
  std::ofstream out(p, std::ios::binary);
  out << "time\tbid\task\n";
  for (int i = 0; i < 10000; ++i) {
    // i = 3661 gives 01:01:01 and the last tick, i = 9999, gives 02:46:39, so the whole file lies
    // within one day.
    const int h = i / 3600, m = (i / 60) % 60, s = i % 60;
    char line[96];
    // The bid runs from 1.10000 to 1.10499 and starts over every 500 ticks; the ask is 3 points
    // above it. Starting at 10000 keeps five decimals without padding trouble.
    std::snprintf(line, sizeof line, "2024.03.01 %02d:%02d:%02d\t1.%05d\t1.%05d\n", h, m, s, 10000 + i % 500,
                  10003 + i % 500);
    out << line;
  }
  return p;
}

// The same QDM file through both import commands: the standard import's
// worker and the columnar import count its header and its empty line as
// read and skipped alike; neither is a bad row for the standard verdict.
TEST(ImportCsv, BothImportCommandsCountTheHeaderAndTheEmptyLine) {
  Desk desk;
  std::string text = "DateTime,Bid,Ask,Volume\n";
  // The times run from 03:04:00.250 to 03:04:05.250, each later than the one before, so no row can
  // be skipped for its order.
  for (int i = 0; i < 6; ++i) text += "20240102 03:04:0" + std::to_string(i) + ".250,1.10010,1.10020,1\n";
  text += "\n";
  const stdfs::path csv = desk.write("EURUSD qdm.csv", text);
  const json args = {{"csvPath", csv.string()}, {"symbol", "EURUSD"}, {"digits", 5}};
  json standard = args, columnar = args;
  // Strict mode with no bad rows allowed: if the header or the empty line counted as bad, the
  // standard import would fail here instead of merely showing another count.
  standard["lenient"] = false;
  standard["maxBad"] = 0;
  standard["importId"] = "counts-standard";
  columnar["importId"] = "counts-columnar";
  const json a = desk.call("jvr_import_csv", standard);
  const json b = desk.call("jvr_import_qdm_csv_v4_local", columnar);
  ASSERT_TRUE(a["ok"]) << a.dump();
  ASSERT_TRUE(b["ok"]) << b.dump();
  for (const json* reply : {&a, &b}) {
    const json& summary = (*reply)["value"]["summary"];
    // One header, six ticks and one empty line make 8 read; the header and the empty line are the
    // 2 skipped.
    EXPECT_EQ(summary["rowsRead"], 8) << summary.dump();
    EXPECT_EQ(summary["rowsWritten"], 6) << summary.dump();
    EXPECT_EQ(summary["rowsSkipped"], 2) << summary.dump();
  }
  // Two rows were skipped, yet the score stays at 100, because the verdict looks at bad rows and
  // not at the skipped count.
  EXPECT_EQ(a["value"]["summary"]["quality"]["score"], 100);
  EXPECT_EQ(a["value"]["summary"]["quality"]["notes"],
            json::array({"导入过程中未发现明显异常，TickBin 已写入完成。"}));
  // The task rows keep the same counts.
  EXPECT_EQ(desk.query("SELECT id, rows_read, rows_written, rows_skipped FROM import_tasks ORDER BY id"),
            "counts-columnar|8|6|2;counts-standard|8|6|2;");
}

// A lenient tick file with one tick earlier than the one before: four data
// rows read, the earlier one skipped, in the reply, the verdict and the row.
TEST(ImportCsv, TheStandardImportCountsDataRowsAndSkipsOnlyBadOnes) {
  Desk desk;
  // 1704164648 is earlier than 1704164650 and is dropped. The next tick, 1704164655, is later than
  // both, so the import goes on normally after the bad row.
  const stdfs::path csv = desk.write("EURUSD epoch.csv", "Time,Bid,Ask\n1704164645,1.1,1.2\n1704164650,1.1,1.2\n"
                                                         "1704164648,1.1,1.2\n1704164655,1.1,1.2\n");
  const json reply = desk.call("jvr_import_csv", {{"csvPath", csv.string()}, {"symbol", "EURUSD"}, {"digits", 5},
                                                 {"lenient", true}, {"maxBad", 5}, {"importId", "earlier-1"}});
  ASSERT_TRUE(reply["ok"]) << reply.dump();
  const json& summary = reply["value"]["summary"];
  // Here the header is not counted, unlike in the four-column file of the test above: 4 read = 3
  // written + 1 skipped.
  EXPECT_EQ(summary["rowsRead"], 4) << summary.dump();
  EXPECT_EQ(summary["rowsWritten"], 3) << summary.dump();
  EXPECT_EQ(summary["rowsSkipped"], 1) << summary.dump();
  EXPECT_EQ(summary["tickOutOfOrderCount"], 1) << summary.dump();
  // The one dropped row brings the score from 100 down to 78. It shows up twice in the notes, once
  // as a tick out of order and once as a skipped row.
  EXPECT_EQ(summary["quality"]["score"], 78) << summary.dump();
  EXPECT_EQ(summary["quality"]["notes"], json::array({"导入时发现 1 处 tick 时间倒序。", "宽松模式跳过 1 行异常记录。"}));
  EXPECT_EQ(desk.query("SELECT rows_read, rows_written, rows_skipped, quality_score FROM import_tasks"), "4|3|1|78;");
}

TEST(ImportCsv, TabSeparatedTicksAreImportedCataloguedAndOpened) {
  Desk desk;
  const stdfs::path csv = write_tsv(desk.dir());
  // The symbol has blanks around it; the reply, the file name and the asset row must carry it
  // trimmed.
  const json reply = desk.call("jvr_import_csv", {{"csvPath", csv.string()}, {"symbol", " EURUSD "}, {"digits", 5},
                                                 {"lenient", false}, {"maxBad", 0}, {"importId", "tsv-1"}});
  ASSERT_TRUE(reply["ok"]) << reply.dump();
  const json& meta = reply["value"]["meta"];
  const json& summary = reply["value"]["summary"];
  EXPECT_EQ(meta["tickCount"], 10000);
  EXPECT_EQ(meta["symbol"], "EURUSD");
  EXPECT_EQ(summary["rowsWritten"], 10000);
  EXPECT_EQ(summary["layoutLabel"], "Custom Tick");
  // 1709251200000 ms is 2024-03-01 00:00:00 UTC, so the times in the file are read as UTC and not
  // shifted by the machine's time zone.
  EXPECT_EQ(summary["firstMs"], 1709251200000.0);
  EXPECT_EQ(summary["quality"]["score"], 100);
  EXPECT_EQ(summary["quality"]["label"], "健康");
  const std::string output = summary["outputPath"];
  EXPECT_EQ(meta["path"], output);
  EXPECT_EQ(stdfs::path(output).parent_path(), desk.repo() / "imports");
  // rfind with position 0 tests for a prefix. What follows the prefix in the name is left open
  // here.
  EXPECT_EQ(stdfs::path(output).filename().string().rfind("EURUSD_EURUSD_ticks_", 0), 0u);

  const auto events = desk.events();
  // How many progress events arrive in between is not fixed, so the checks look just at the first
  // and the last.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["phase"], "reading");
  EXPECT_EQ(events.front()["done"], false);
  EXPECT_EQ(events.back()["phase"], "opening");
  EXPECT_EQ(events.back()["done"], true);
  EXPECT_TRUE(events.back()["error"].is_null());
  EXPECT_EQ(events.back()["rowsWritten"], 10000);

  // The query helper joins columns with | and ends each row with a semicolon. The completion time
  // differs from run to run, so the query asks whether it is set, which prints as 1.
  EXPECT_EQ(desk.query("SELECT status, source_schema, source_encoding, target_format, rows_written, quality_score, "
                       "quality_label, last_error, completed_at_ms IS NOT NULL FROM import_tasks WHERE id = 'tsv-1'"),
            "completed|auto_detect:with_headers|utf-8|tickbin-v1|10000|100|健康|NULL|1;");
  // There is no WHERE clause, so the expected text also shows that the import made exactly one
  // asset row. Its range is a single date because the ticks do not cross midnight.
  EXPECT_EQ(desk.query("SELECT symbol, data_format, source_type, import_task_id, manifest_path, tick_count, "
                       "data_range, status FROM local_assets"),
            "EURUSD|tickbin|csv_import|tsv-1|" + output + "|10000|2024.03.01|ready;");
  // An id left in the registry would make a later import with the same id fail as still running.
  EXPECT_FALSE(is_import_running("tsv-1"));
}

TEST(ImportCsv, ArgumentsAndEarlyChecksFailBeforeAnyRow) {
  Desk desk;
  const stdfs::path csv = write_tsv(desk.dir());
  // These arguments are valid as they stand, so each case fails because of its patch alone.
  const json base = {{"csvPath", csv.string()}, {"symbol", "EURUSD"}, {"digits", 5}, {"lenient", false}, {"maxBad", 0}};
  struct Case {
    const char* name;
    json patch;
    std::string error_start;
  };
  // The first case breaks two rules at once and so fixes the order: the symbol is checked before
  // the digits. Negative digits fail with another text than digits above ten, as an invalid
  // argument and not as a value over the limit.
  const Case cases[] = {
      {"blank symbol before digits", {{"symbol", "  "}, {"digits", 11}}, "symbol is required"},
      {"digits above ten", {{"digits", 11}}, "digits must be <= 10"},
      {"negative digits", {{"digits", -1}}, "invalid args `digits`"},
      {"negative maxBad", {{"maxBad", -1}}, "invalid args `maxBad`"},
      {"layout without time", {{"layout", {{"kind", "tick"}}}}, "invalid args `layout`"},
      {"unknown encoding", {{"encoding", "Latin-1"}}, "不支持的 CSV 编码 Latin-1；"},
      {"missing source", {{"csvPath", (desk.dir() / "none.csv").string()}}, "CSV_IMPORT.SOURCE: 无法读取源文件 "},
  };
  for (const Case& c : cases) {
    json args = base;
    // update replaces keys that exist and adds new ones, such as layout or encoding, which the
    // base does not have.
    args.update(c.patch);
    const json r = desk.call("jvr_import_csv", args);
    ASSERT_FALSE(r["ok"]) << c.name;
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.error_start, 0), 0u) << c.name << ": " << r["error"];
  }
  // Not even the catalog file exists, so each of these checks came before the catalog was opened.
  EXPECT_FALSE(stdfs::exists(desk.repo() / "catalog.sqlite"));

  // The same id still registered as running fails without touching a row.
  auto flag = register_running_import("busy-1");
  json args = base;
  args["importId"] = "busy-1";
  const json r = desk.call("jvr_import_csv", args);
  // Taken out before the assertions, so that a failure can't leave the id registered for later
  // tests.
  unregister_running_import("busy-1");
  ASSERT_FALSE(r["ok"]);
  EXPECT_EQ(r["error"], "同一个 CSV 导入任务仍在运行或停止中，请等待当前任务退出后再继续。");
  EXPECT_FALSE(stdfs::exists(desk.repo() / "catalog.sqlite"));
}

TEST(ImportCsv, AFailingWorkerEndsTheRowFailedWithItsError) {
  Desk desk;
  const stdfs::path csv = desk.dir() / "bad.csv";
  // The header and the first tick are good; the bid "x" in the second tick is the one bad row, and
  // strict mode with maxBad 0 does not allow it.
  std::ofstream(csv) << "time,bid,ask\n2024.03.01 00:00:00,1.1,1.2\n2024.03.01 00:00:01,x,1.2\n";
  const json r = desk.call("jvr_import_csv", {{"csvPath", csv.string()}, {"symbol", "EURUSD"}, {"digits", 5},
                                             {"lenient", false}, {"maxBad", 0}, {"importId", "bad-1"}});
  ASSERT_FALSE(r["ok"]);
  const std::string error = r["error"];
  // The row must hold the same text as the reply, so that the task list shows the user the error
  // the command gave.
  EXPECT_EQ(desk.query("SELECT status, last_error FROM import_tasks"), "failed|" + error + ";");
  const auto events = desk.events();
  EXPECT_EQ(events.back()["phase"], "failed");
  EXPECT_EQ(events.back()["done"], true);
  // Nothing of the failed output is left in the imports folder.
  EXPECT_TRUE(stdfs::is_empty(desk.repo() / "imports"));
}

// About 230 MB of ticks: far more than the worker reads before its first status.
stdfs::path write_large_csv(const stdfs::path& dir) {
  const stdfs::path p = dir / "large.csv";
  std::FILE* f = std::fopen(p.c_str(), "wb");
  std::fputs("time,bid,ask\n", f);
  char line[96];
  for (int i = 0; i < 6'000'000; ++i) {
    // The ticks are one millisecond apart, so 6,000,000 of them cover 100 minutes and end at
    // 01:39:59.999. Each line is 40 bytes, which makes 240,000,000 bytes in all.
    const int n = std::snprintf(line, sizeof line, "2024.03.01 %02d:%02d:%02d.%03d,1.%05d,1.%05d\n", (i / 3'600'000) % 24,
                                (i / 60'000) % 60, (i / 1000) % 60, i % 1000, 10000 + i % 500, 10003 + i % 500);
    std::fwrite(line, 1, static_cast<std::size_t>(n), f);
  }
  std::fclose(f);
  return p;
}

TEST(ImportCsv, CancelStopsTheWorkerAndLeavesNoTemporaryOutput) {
  Desk desk;
  const stdfs::path csv = write_large_csv(desk.dir());
  // Cancel as soon as the worker has reported reading: from the launcher's
  // own thread, as a page's cancel would race it.
  std::atomic<bool> cancelled{false};
  json cancel_reply;
  desk.on_event = [&](const json& e) {
    // The exchange stands last so that the flag is set only once the other conditions hold. A
    // reading event with 0 bytes comes too early: it does not show that the worker has started on
    // the file.
    if (e["phase"] == "reading" && e["bytesRead"].get<std::uint64_t>() > 0 && !cancelled.exchange(true)) {
      // This call is made while jvr_import_csv has not returned yet, so the desk has to serve both
      // commands at the same time.
      cancel_reply = desk.call("jvr_cancel_csv_import_task", {{"importId", "big-1"}});
    }
  };
  const json r = desk.call("jvr_import_csv", {{"csvPath", csv.string()}, {"symbol", "EURUSD"}, {"digits", 5},
                                             {"lenient", false}, {"maxBad", 0}, {"importId", "big-1"}});
  // If the import had finished before a cancel was sent, the checks below would be about the wrong
  // case; this stops the test first.
  ASSERT_TRUE(cancelled.load());
  EXPECT_TRUE(cancel_reply["ok"]) << cancel_reply.dump();
  ASSERT_FALSE(r["ok"]);
  EXPECT_EQ(r["error"], "CSV 导入已停止；临时文件会清理，点击继续会重新构建输出。");
  // A stop by the user must not be stored as failed, although the command itself returns an error
  // in both cases.
  EXPECT_EQ(desk.query("SELECT status FROM import_tasks"), "cancelled;");
  EXPECT_EQ(desk.events().back()["phase"], "cancelled");
  EXPECT_TRUE(stdfs::is_empty(desk.repo() / "imports"));
  EXPECT_FALSE(is_import_running("big-1"));
}

}  // namespace
}  // namespace vd::csv_import
