/*
 * Runs the columnar QDM import and the deletion of import tasks through the command dispatcher and
 * checks the reply, the progress events, the task row and the files on disk against each other.
 * Each test has its own Desk with a repository in a temporary folder. The import stages a package,
 * publishes it under imports and opens it as a session, which the tick and bar commands then read.
 * Stops and refused deletions are sent from the event callback, because that is when the import is
 * known to be running. Symbol, source name and import id together form the package path, which the
 * tests spell out.
 */
#include "csv_import/v4_import_command.hpp"
#include "local_data/catalog/resource_locks.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "bars/bar_commands.hpp"
#include "common/testing/temp_dir.hpp"
#include "csv_import/import_tasks.hpp"
#include "csv_import/tests/import_desk.hpp"
#include "replay/commands.hpp"

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Five ticks around a month's end: three in January and two in February give 2 monthly chunks.
// They fall in the minutes 23:58 (twice), 23:59, 00:00 and 00:01, which gives 4 one-minute bars.
// The header is the one skipped row. Changing a line here changes the counts expected in several
// tests.
const char* const kCsv =
    "DateTime,Bid,Ask,Volume\n"
    "20240131 23:58:00.000,1.10010,1.10020,1\n"
    "20240131 23:58:30.250,1.10014,1.10024,2\n"
    "20240131 23:59:59.999,1.10012,1.10022,3\n"
    "20240201 00:00:00.000,1.10020,1.10030,4\n"
    "20240201 00:01:00.500,1.10021,1.10029,5\n";

// The import, session and bar commands, with the repository in a temporary folder.
struct Desk : test::ImportDesk {
  // The import test reads the result back with jvr_get_bars, which these commands serve.
  Desk() { (void)bars::attach_bar_commands(dispatcher()); }
  // The file name is fixed because it becomes part of the package name; a second call overwrites
  // the same file.
  stdfs::path write_csv(const std::string& text) const { return write("EURUSD ticks.csv", text); }
};

// The id ends up in the package name as well, so tests that spell out the path depend on this
// default. The blanks around the symbol must be trimmed away.
json import_args(const stdfs::path& csv, const char* id = "csv-v4-test") {
  return json{{"csvPath", csv.string()}, {"symbol", " EURUSD "}, {"digits", 5}, {"importId", id}};
}

TEST(ImportQdmCsvV4Local, ImportsOpensAndServesTicksAndBars) {
  Desk desk;
  const json reply = desk.call("jvr_import_qdm_csv_v4_local", import_args(desk.write_csv(kCsv)));
  ASSERT_TRUE(reply["ok"]) << reply.dump();
  const json& value = reply["value"];
  const json& summary = value["summary"];
  EXPECT_EQ(summary["rowsWritten"], 5);
  EXPECT_EQ(summary["rowsSkipped"], 1);
  EXPECT_EQ(summary["layoutLabel"], "QDM 固定列位 DateTime,Bid,Ask,Volume -> TickPack v4-local");
  // One header line and nothing else found: penalty 0.
  EXPECT_EQ(summary["quality"]["score"], 96);
  EXPECT_EQ(summary["quality"]["label"], "健康");
  EXPECT_EQ(summary["quality"]["notes"][0],
            "极速 QDM 导入完成，跳过 1 行表头或空行，已生成 2 个 TickPack v4-local 分片和 4 根 M1 K线缓存。");
  // Made of the symbol, the source's stem with its blank as an underscore, and the import id:
  // EURUSD + EURUSD_ticks + csv-v4-test.
  const stdfs::path package = desk.dir() / "VomarReplayData/imports/EURUSD_EURUSD_ticks_csv-v4-test_v4_local.tickpack";
  // The stored output is the manifest inside the package and not the package folder itself.
  EXPECT_EQ(summary["outputPath"], (package / "manifest.json").string());
  // The chunk for February exists although just two ticks belong to it; ticks are split by month.
  EXPECT_TRUE(stdfs::exists(package / "ticks/month/2024/EURUSD_2024-02_0000.qxchunk"));
  // Only the package is left in the imports folder: the staged copy is gone.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(package.parent_path()), stdfs::directory_iterator()), 1);

  // This id names the open session; the tick and bar commands take it as their projectId.
  const auto id = value["meta"]["id"].get<std::uint64_t>();
  const json ticks = desk.call("jvr_get_ticks", {{"projectId", id}, {"start", 0}, {"count", 10}});
  ASSERT_TRUE(ticks["ok"]) << ticks.dump();
  ASSERT_EQ(ticks["value"].size(), 5u);
  // EXPECT_EQ compares doubles exactly, so the price must come back as the very value of 1.10014
  // and not just close to it.
  EXPECT_EQ(ticks["value"][1]["bid"], 1.10014);
  const json bars = desk.call("jvr_get_bars", {{"projectId", id}, {"granularity", "1m"}});
  ASSERT_TRUE(bars["ok"]) << bars.dump();
  EXPECT_EQ(bars["value"].size(), 4u);

  ASSERT_FALSE(desk.events().empty());
  EXPECT_EQ(desk.event_names().front(), "jvr://csv_import_progress");
  EXPECT_EQ(desk.events().front()["phase"], "reading");
  EXPECT_EQ(desk.events().back()["phase"], "opening");
  EXPECT_EQ(desk.events().back()["done"], true);
  EXPECT_EQ(desk.events().back()["importId"], "csv-v4-test");

  // The task row is completed with the counts, the manifest and the stored quality.
  const json tasks = desk.call("jvr_list_csv_import_tasks", json::object());
  ASSERT_TRUE(tasks["ok"]) << tasks.dump();
  // The list is newest first, and this desk has had one import, so index 0 is its row.
  const json& task = tasks["value"][0];
  EXPECT_EQ(task["status"], "completed");
  EXPECT_EQ(task["targetFormat"], "tickpack-v4-local");
  EXPECT_EQ(task["sourceSchema"], "qdm_datetime_bid_ask_volume:fixed_columns");
  EXPECT_EQ(task["rowsWritten"], 5);
  EXPECT_EQ(task["outputPath"], (package / "manifest.json").string());
  EXPECT_EQ(task["qualityScore"], 96);
  EXPECT_EQ(task["qualityLabel"], "健康");

  // A second import of the same id replaces the package in place.
  const json again = desk.call("jvr_import_qdm_csv_v4_local", import_args(desk.write_csv(kCsv)));
  ASSERT_TRUE(again["ok"]) << again.dump();
  EXPECT_EQ(std::distance(stdfs::directory_iterator(package.parent_path()), stdfs::directory_iterator()), 1);
}

TEST(ImportQdmCsvV4Local, BusyResourcesAndBadRequestsFailBeforeAnyFile) {
  Desk desk;
  const auto csv = desk.write_csv(kCsv);
  {
    // Another data task holds the symbol: the import answers the registry's
    // busy text and writes nothing.
    auto other = resource_locks::acquire({resource_locks::ResourceKey::asset("EURUSD")});
    ASSERT_TRUE(other);
    const json busy = desk.call("jvr_import_qdm_csv_v4_local", import_args(csv));
    EXPECT_FALSE(busy["ok"]);
    EXPECT_EQ(busy["error"], "DATA.RESOURCE_BUSY: 品种 EURUSD、目标 " +
                                 (desk.dir() / "VomarReplayData/imports/EURUSD_EURUSD_ticks_csv-v4-test_v4_local.tickpack").string() +
                                 " 正被另一项数据任务使用，请等待任务结束后再试。");
    // The imports folder may or may not have been created by then; both are fine as long as it
    // holds nothing.
    EXPECT_TRUE(!stdfs::exists(desk.dir() / "VomarReplayData/imports") || stdfs::is_empty(desk.dir() / "VomarReplayData/imports"));
  }
  {
    // The whole repository taken (a repair or clean-up) blocks it as well.
    auto repo = resource_locks::acquire({resource_locks::ResourceKey::repository()});
    ASSERT_TRUE(repo);
    const json busy = desk.call("jvr_import_qdm_csv_v4_local", import_args(csv));
    EXPECT_FALSE(busy["ok"]);
    EXPECT_EQ(busy["error"].get<std::string>().rfind("DATA.RESOURCE_BUSY", 0), 0u) << busy.dump();
  }

  struct Case {
    json args;
    std::string error;
  };
  // These arguments carry no importId, so the request is refused for its bad value without one
  // being needed. The error texts are compared in full.
  const std::vector<Case> cases = {
      {{{"csvPath", csv.string()}, {"symbol", "  "}, {"digits", 5}}, "symbol is required"},
      {{{"csvPath", csv.string()}, {"symbol", "X"}, {"digits", 11}}, "digits must be <= 10"},
      {{{"csvPath", csv.string()}, {"symbol", "X"}, {"digits", 5}, {"priceScale", 0}}, "priceScale must be > 0"},
      {{{"csvPath", csv.string()}, {"symbol", "X"}, {"digits", 5}, {"performanceMode", "turbo"}},
       "unsupported QDM v4 import performanceMode: turbo; expected direct or segmentParallel"},
  };
  // A second desk with its own repository, used after both locks above are released, so that no
  // busy error can hide the argument errors. The source file still lies in the first desk's
  // folder.
  Desk free_desk;
  for (const Case& c : cases) {
    const json r = free_desk.call("jvr_import_qdm_csv_v4_local", c.args);
    EXPECT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"], c.error);
  }
  // The symbol becomes part of the output path, and this one would lead out of the imports folder.
  // Just the refusal is checked, not its text.
  const json unsafe = free_desk.call("jvr_import_qdm_csv_v4_local",
                                     {{"csvPath", csv.string()}, {"symbol", "../../x"}, {"digits", 5}});
  EXPECT_FALSE(unsafe["ok"]);
}

TEST(ImportQdmCsvV4Local, CancelStopsTheRunningImport) {
  Desk desk;
  bool stopped = false;
  // The task list as a page that reloads it on the done event reads it.
  json status_when_done;
  desk.on_event = [&](const json& e) {
    // This has to come before the early return below, because the done event arrives after the
    // stop was sent. Reading the list inside the event shows that the row is updated before the
    // page is told.
    if (e["done"] == true) status_when_done = desk.call("jvr_list_csv_import_tasks", json::object())["value"][0]["status"];
    // exchange returns the old value, so the first event goes on to send the stop and later ones
    // return here. The flag is set before the call, so an event raised during the call can't send
    // a second stop.
    if (std::exchange(stopped, true)) return;
    const json r = desk.call("jvr_cancel_csv_import_task", {{"importId", "csv-v4-test"}});
    EXPECT_TRUE(r["ok"]) << r.dump();
  };
  const json reply = desk.call("jvr_import_qdm_csv_v4_local", import_args(desk.write_csv(kCsv)));
  EXPECT_FALSE(reply["ok"]);
  EXPECT_EQ(reply["error"], "CSV 导入已停止，已保留任务参数；点击继续会重新构建输出。");
  // Stopped during reading: nothing published, the row "cancelled", and the
  // last event the last reported phase with the stop message.
  for (const auto& e : stdfs::directory_iterator(desk.dir() / "VomarReplayData/imports")) {
    // A staged copy with a leading dot in its name may remain. A published package starts with the
    // symbol itself and would fail this check.
    EXPECT_EQ(e.path().filename().string().rfind(".EURUSD_", 0), 0u) << e.path();
  }
  // A stop this early ends on the phase last reported, with done and the error set. Stops after
  // publication end on the phase "cancelled" instead.
  EXPECT_EQ(desk.events().back()["phase"], "reading");
  EXPECT_EQ(desk.events().back()["done"], true);
  EXPECT_EQ(desk.events().back()["error"], "CSV 导入已停止，已保留任务参数；点击继续会重新构建输出。");
  const json tasks = desk.call("jvr_list_csv_import_tasks", json::object());
  EXPECT_EQ(tasks["value"][0]["status"], "cancelled");
  EXPECT_EQ(status_when_done, "cancelled");
}

TEST(ImportQdmCsvV4Local, StopsAfterTheJobAndWhileOpeningKeepThePackageAndRecordTheCounts) {
  struct Case {
    // The phase whose event triggers the stop; the error beside it is the text expected in the
    // reply, the last event and the row.
    const char* stop_on_phase;
    const char* error;
  };
  // A stop at "finalizing" gives the same text as one during reading. A stop at "opening" has its
  // own text, because the conversion is complete and a session just opened has to be closed again.
  const Case cases[] = {
      {"finalizing", "CSV 导入已停止，已保留任务参数；点击继续会重新构建输出。"},
      {"opening", "CSV 已完成转换，但打开阶段收到停止请求；已关闭刚打开的项目，任务可在我的数据中继续重新构建。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop_on_phase);
    Desk desk;
    const stdfs::path package = desk.dir() / "VomarReplayData/imports/EURUSD_EURUSD_ticks_csv-v4-test_v4_local.tickpack";
    bool stopped = false;
    json status_when_done;
    desk.on_event = [&](const json& e) {
      if (e["done"] == true) status_when_done = desk.call("jvr_list_csv_import_tasks", json::object())["value"][0]["status"];
      // The engine reports "finalizing" too; the stop belongs after publication.
      if (stopped || e["phase"] != c.stop_on_phase || e["done"] != false || !stdfs::exists(package / "manifest.json")) {
        return;
      }
      stopped = true;
      const json r = desk.call("jvr_cancel_csv_import_task", {{"importId", "csv-v4-test"}});
      EXPECT_TRUE(r["ok"]) << r.dump();
    };
    const json reply = desk.call("jvr_import_qdm_csv_v4_local", import_args(desk.write_csv(kCsv)));
    EXPECT_FALSE(reply["ok"]);
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(desk.events().back()["phase"], "cancelled");
    EXPECT_EQ(desk.events().back()["error"], c.error);
    // The published package stays; no session is left open.
    EXPECT_TRUE(stdfs::exists(package / "manifest.json"));
    // Id 1 is taken to be that of the first session in a fresh desk; the read must fail because
    // that session is closed or was not opened.
    const json sessions = desk.call("jvr_get_ticks", {{"projectId", 1}, {"start", 0}, {"count", 1}});
    EXPECT_FALSE(sessions["ok"]);
    const json tasks = desk.call("jvr_list_csv_import_tasks", json::object());
    const json& task = tasks["value"][0];
    EXPECT_EQ(task["status"], "cancelled");
    EXPECT_EQ(status_when_done, "cancelled");
    // The counts are stored although the row is cancelled: the conversion had finished, so they
    // describe a package that really exists.
    EXPECT_EQ(task["rowsWritten"], 5);
    EXPECT_EQ(task["qualityLabel"], "健康");
    EXPECT_EQ(task["lastError"], c.error);
  }
}

TEST(ImportQdmCsvV4Local, ReadsAUtf16SourceThroughATemporaryCopyThatDoesNotOutliveTheImport) {
  Desk desk;
  // FF FE is the byte order mark of little-endian UTF-16, which the task row must later name as
  // the source encoding.
  std::string utf16 = "\xFF\xFE";
  // The text is plain ASCII, so each character followed by a zero byte is its UTF-16 code unit:
  // "D" becomes 44 00.
  for (char ch : std::string(kCsv)) {
    utf16.push_back(ch);
    utf16.push_back('\0');
  }
  json args = import_args(desk.write_csv(utf16));
  // A null scale counts as not given and is derived from the digits: 5 digits give 100000. A scale
  // of 0, in contrast, is refused as an error.
  args["priceScale"] = nullptr;
  const json reply = desk.call("jvr_import_qdm_csv_v4_local", args);
  ASSERT_TRUE(reply["ok"]) << reply.dump();
  EXPECT_EQ(reply["value"]["summary"]["rowsWritten"], 5);
  // The package is the single entry, so the converted copy of the source has not been left in this
  // folder.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(desk.dir() / "VomarReplayData/imports"), stdfs::directory_iterator()), 1);
  const json tasks = desk.call("jvr_list_csv_import_tasks", json::object());
  EXPECT_EQ(tasks["value"][0]["sourceEncoding"], "utf-16le");
  EXPECT_EQ(tasks["value"][0]["priceScale"], 100000);
}

TEST(DeleteCsvImportTask, RefusesARunningOrOpenTaskThenRemovesDataRowAndTellsThePage) {
  Desk desk;
  const stdfs::path package = desk.dir() / "VomarReplayData/imports/EURUSD_EURUSD_ticks_csv-v4-test_v4_local.tickpack";
  // While the import runs, delete is refused and changes nothing.
  bool asked = false;
  desk.on_event = [&](const json&) {
    // Only the first event asks for the deletion. At that point the import can't have finished, so
    // the refusal must be the one for a running task.
    if (std::exchange(asked, true)) return;
    const json r = desk.call("jvr_delete_csv_import_task", {{"importId", "csv-v4-test"}});
    EXPECT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"], "CSV 导入仍在运行或正在安全停止，请先停止并等待任务退出后再删除。");
  };
  const json imported = desk.call("jvr_import_qdm_csv_v4_local", import_args(desk.write_csv(kCsv)));
  ASSERT_TRUE(imported["ok"]) << imported.dump();
  // Without this check the test would pass even if no event came and the refusal was not tried at
  // all.
  ASSERT_TRUE(asked);

  // Open in a replay session: the deletion's in-use error, the row and the package stay.
  const json in_use = desk.call("jvr_delete_csv_import_task", {{"importId", "csv-v4-test"}});
  EXPECT_FALSE(in_use["ok"]);
  EXPECT_EQ(in_use["error"].get<std::string>().rfind("DATA.DELETE.IN_USE: ", 0), 0u) << in_use.dump();
  EXPECT_TRUE(stdfs::exists(package / "manifest.json"));
  EXPECT_EQ(desk.call("jvr_list_csv_import_tasks", json::object())["value"].size(), 1u);

  // Closing the session is what frees the package; the same deletion succeeds right after it.
  ASSERT_TRUE(desk.call("jvr_close_tickbin", {{"projectId", imported["value"]["meta"]["id"]}})["ok"]);
  // Drops the events of the import, so that the count of 1 below covers the deletion alone.
  desk.clear_events();
  const json deleted = desk.call("jvr_delete_csv_import_task", {{"importId", "csv-v4-test"}});
  ASSERT_TRUE(deleted["ok"]) << deleted.dump();
  EXPECT_EQ(deleted["value"]["importId"], "csv-v4-test");
  EXPECT_EQ(deleted["value"]["deletedImportTasks"], 1);
  EXPECT_EQ(deleted["value"]["deletedTickbin"], true);
  EXPECT_EQ(deleted["value"]["deletedOutput"], true);
  // This desk indexes nothing in the catalog, so no asset rows go.
  EXPECT_EQ(deleted["value"]["deletedCatalogAssets"], 0);
  EXPECT_FALSE(stdfs::exists(package));
  EXPECT_TRUE(desk.call("jvr_list_csv_import_tasks", json::object())["value"].empty());
  ASSERT_EQ(desk.events().size(), 1u);
  EXPECT_EQ(desk.event_names()[0], "jvr://local_data_changed");
  EXPECT_EQ(desk.events()[0]["reason"], "csvImportTaskDeleted");
  EXPECT_EQ(desk.events()[0]["importId"], "csv-v4-test");

  // The row is gone, so deleting it again is an error and not a silent success.
  const json again = desk.call("jvr_delete_csv_import_task", {{"importId", "csv-v4-test"}});
  EXPECT_FALSE(again["ok"]);
}

TEST(DeleteCsvImportTask, ABlankOrOutsideOutputDeletesTheRowAndTouchesNothingOutsideTheRepository) {
  Desk desk;
  // Data and a temporary-looking sibling in a folder the repository does not manage.
  const stdfs::path elsewhere = desk.dir() / "elsewhere";
  stdfs::create_directories(elsewhere);
  // The folder lies in the desk's temporary directory but beside the repository, so the files are
  // cleaned up with the desk and still count as external.
  const stdfs::path outside = desk.write("elsewhere/EURUSD_x_1.tickbin", "ticks");
  // The name has the shape of a leftover of the file above: a dot, the output's name, two numbers
  // and .tmp. A clean-up that matched on names alone would remove it.
  const stdfs::path outside_temp = desk.write("elsewhere/.EURUSD_x_1.tickbin.9.1.tmp", "part");
  struct Case {
    const char* id;
    stdfs::path output;
    int preserved;
  };
  // An output path that is empty or made of blanks names no file, so nothing counts as preserved.
  // The outside file counts as 1; its temporary sibling is not added to that.
  const Case cases[] = {{"blank", "", 0}, {"spaces", "   ", 0}, {"outside", outside, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    NewImportTask t;
    t.id = c.id;
    t.source_path = (desk.dir() / "x.csv").string();
    t.target_format = "tickbin-v1";
    t.output_path = c.output;
    t.symbol = "EURUSD";
    ASSERT_TRUE(insert_import_task(desk.catalog(), t));
    // The task is stored as failed and nothing runs or has it open, so neither refusal of the test
    // above applies.
    ASSERT_TRUE(set_import_task_status(desk.catalog(), c.id, "failed", std::string("earlier"), true));
    desk.clear_events();
    const json r = desk.call("jvr_delete_csv_import_task", {{"importId", c.id}});
    ASSERT_TRUE(r["ok"]) << r.dump();
    // The whole reply is compared, so a missing or extra field fails too. The order of the keys
    // does not matter, since json compares objects by their content.
    EXPECT_EQ(r["value"], json::parse(R"({"importId":")" + std::string(c.id) +
                                      R"(","deletedImportTasks":1,"deletedTemps":0,"deletedOutput":false,)"
                                      R"("deletedProjectFiles":0,"deletedTickbin":false,"deletedCatalogAssets":0,)"
                                      R"("deletedChunkStates":0,"preservedExternalFiles":)" +
                                      std::to_string(c.preserved) + "}"));
    // The page is told even when no file was removed, because the task list itself has changed.
    EXPECT_EQ(desk.event_names(), std::vector<std::string>{"jvr://local_data_changed"});
    EXPECT_EQ(desk.events().at(0)["reason"], "csvImportTaskDeleted");
  }
  EXPECT_EQ(desk.query("SELECT COUNT(*) FROM import_tasks"), "0;");
  // The contents are read back, not just the existence checked, so a file emptied or rewritten
  // would be noticed as well.
  EXPECT_EQ(catalog::test::read_text(outside), "ticks");
  EXPECT_EQ(catalog::test::read_text(outside_temp), "part");
}

}  // namespace
}  // namespace vd::csv_import
