// Resuming import tasks through the dispatcher: the refusals, a standard
// import stopped and rerun with its own rules and layout, and a fast import
// cut off by a crash, listed for clean-up, cleaned and resumed.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "local_data/catalog/resource_locks.hpp"
#include "csv_import/import_tasks.hpp"
#include "csv_import/resume.hpp"
#include "csv_import/tests/import_desk.hpp"
#include "startup/startup_repair.hpp"

#ifndef VD_APP_EXE
#error "VD_APP_EXE names the application executable"
#endif

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using test::ImportDesk;

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A row as an earlier run left it.
void store_task(const ImportDesk& desk, const std::string& id, const std::string& status, const stdfs::path& source,
                const stdfs::path& output, const std::string& target = "tickbin-v1") {
  NewImportTask t;
  t.id = id;
  t.source_path = source.string();
  t.source_schema = "auto_detect:with_headers";
  t.source_encoding = "utf-8";
  t.target_format = target;
  t.output_path = output;
  t.symbol = "EURUSD";
  t.digits = 5;
  ASSERT_TRUE(insert_import_task(desk.catalog(), t));
  if (status != "running") {
    ASSERT_TRUE(set_import_task_status(desk.catalog(), id, status, std::string("earlier"), true));
  }
}

TEST(ResumeCsvImportTask, RefusalsChangeNothing) {
  ImportDesk desk(stdfs::path(VD_APP_EXE));
  const stdfs::path source = desk.write("EURUSD.csv", "time,bid,ask\n2024.03.01 00:00:00,1.1,1.2\n");
  const stdfs::path imports = desk.repo() / "imports";
  stdfs::create_directories(imports);
  const stdfs::path output = imports / "EURUSD_EURUSD_1.tickbin";
  desk.write("VomarReplayData/imports/.EURUSD_EURUSD_1.tickbin.77.1.tmp", "left");
  struct Case {
    const char* id;
    const char* status;
    bool source_present;
    const char* target;
    std::string error;
  };
  const Case cases[] = {
      {"done", "completed", true, "tickbin-v1", "该导入任务当前不可继续。"},
      {"moved", "failed", false, "tickbin-v1", "源 CSV 不在原路径，无法继续；请把文件放回原位置或重新导入。"},
      {"row-running", "running", true, "tickbin-v1", "该导入任务当前不可继续。"},
      {"other-format", "failed", true, "tickbin-v2", "该导入任务当前不可继续。"},
  };
  for (const Case& c : cases) {
    store_task(desk, c.id, c.status, c.source_present ? source : desk.dir() / "gone.csv", output, c.target);
  }
  const std::string rows = desk.query("SELECT * FROM import_tasks ORDER BY id");
  for (const Case& c : cases) {
    const json r = desk.call("jvr_resume_csv_import_task", {{"importId", c.id}});
    EXPECT_FALSE(r["ok"]) << c.id;
    EXPECT_EQ(r["error"], c.error) << c.id;
  }
  const json unknown = desk.call("jvr_resume_csv_import_task", {{"importId", "nope"}});
  EXPECT_EQ(unknown["error"], "read csv import task nope: Query returned no rows");

  // Another data task holds the symbol: busy, and the leftovers stay.
  store_task(desk, "stopped", "cancelled", source, output);
  {
    auto held = resource_locks::acquire({resource_locks::ResourceKey::asset("eurusd")});
    ASSERT_TRUE(held);
    const json busy = desk.call("jvr_resume_csv_import_task", {{"importId", "stopped"}});
    EXPECT_EQ(busy["error"].get<std::string>().rfind("DATA.RESOURCE_BUSY: ", 0), 0u) << busy.dump();
  }
  EXPECT_TRUE(stdfs::exists(imports / ".EURUSD_EURUSD_1.tickbin.77.1.tmp"));
  EXPECT_EQ(desk.query("SELECT * FROM import_tasks WHERE id != 'stopped' ORDER BY id"), rows);
  EXPECT_EQ(desk.query("SELECT status, last_error FROM import_tasks WHERE id = 'stopped'"), "cancelled|earlier;");
}

// Time, ask, bid under a header nothing can be detected from, with two
// rows that only a lenient import with room for two bad rows passes.
std::string ask_first_csv() {
  std::string csv = "a,b,c\n";
  char line[96];
  for (int i = 0; i < 300; ++i) {
    std::snprintf(line, sizeof line, "2024.03.01 00:%02d:%02d,1.%05d,1.%05d\n", i / 60, i % 60, 10003 + i, 10000 + i);
    csv += line;
    if (i == 100 || i == 200) csv += "2024.03.01 00:00:00,x,1.1\n";
  }
  return csv;
}

TEST(ResumeCsvImportTask, AStoppedStandardImportRerunsWithItsRulesAndLayout) {
  ImportDesk desk(stdfs::path(VD_APP_EXE));
  const stdfs::path csv = desk.write("ask first.csv", ask_first_csv());
  // Stopped at its first report, before the worker has started.
  std::atomic<bool> stopped{false};
  desk.on_event = [&](const json& e) {
    if (e["phase"] == "reading" && !stopped.exchange(true)) {
      EXPECT_TRUE(desk.call("jvr_cancel_csv_import_task", {{"importId", "ask-1"}})["ok"]);
    }
  };
  const json layout = {{"kind", "customTick"}, {"time", 0}, {"ask", 1}, {"bid", 2}};
  const json first = desk.call("jvr_import_csv", {{"csvPath", csv.string()}, {"symbol", "EURUSD"}, {"digits", 5},
                                                 {"lenient", true}, {"maxBad", 2}, {"layout", layout},
                                                 {"importId", "ask-1"}});
  ASSERT_TRUE(stopped.load());
  ASSERT_FALSE(first["ok"]);
  EXPECT_EQ(first["error"], "CSV 导入已停止；临时文件会清理，点击继续会重新构建输出。");
  const std::string created = desk.query("SELECT created_at_ms FROM import_tasks");
  EXPECT_EQ(desk.query("SELECT status, source_schema, lenient, max_bad FROM import_tasks"),
            "cancelled|customTick_custom:with_headers|1|2;");

  // The layout id alone names no layout; the rerun still reads ask before
  // bid and skips the two bad rows.
  desk.on_event = nullptr;
  const json resumed = desk.call("jvr_resume_csv_import_task", {{"importId", "ask-1"}});
  ASSERT_TRUE(resumed["ok"]) << resumed.dump();
  const json& summary = resumed["value"]["summary"];
  EXPECT_EQ(summary["rowsWritten"], 300);
  EXPECT_EQ(summary["rowsSkipped"], 2);  // the two bad rows; a header is no row
  const json ticks = desk.call("jvr_get_ticks", {{"projectId", resumed["value"]["meta"]["id"]}, {"start", 0}, {"count", 1}});
  ASSERT_TRUE(ticks["ok"]) << ticks.dump();
  EXPECT_DOUBLE_EQ(ticks["value"][0]["bid"].get<double>(), 1.1);
  EXPECT_DOUBLE_EQ(ticks["value"][0]["ask"].get<double>(), 1.10003);
  EXPECT_EQ(desk.query("SELECT id, status, rows_skipped, lenient, max_bad, last_error FROM import_tasks"),
            "ask-1|completed|2|1|2|NULL;");
  EXPECT_EQ(desk.query("SELECT created_at_ms FROM import_tasks"), created);
  // Completed now: a second resume is refused.
  EXPECT_EQ(desk.call("jvr_resume_csv_import_task", {{"importId", "ask-1"}})["error"], "该导入任务当前不可继续。");
}

// A UTF-16 source, so that the import reads a full-size UTF-8 copy.
std::string utf16_csv() {
  const std::string text =
      "DateTime,Bid,Ask,Volume\n"
      "20240131 23:58:00.000,1.10010,1.10020,1\n"
      "20240131 23:58:30.250,1.10014,1.10024,2\n"
      "20240201 00:00:00.000,1.10020,1.10030,4\n"
      "20240201 00:01:00.500,1.10021,1.10029,5\n";
  std::string out = "\xFF\xFE";
  for (char ch : text) {
    out.push_back(ch);
    out.push_back('\0');
  }
  return out;
}

// Runs the fast import in a child process that dies at the engine's first
// report, when the UTF-8 copy and the staged package exist: a crash.
void import_and_crash(const stdfs::path& folder, const json& args) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ImportDesk child(std::nullopt, folder);
    int seen = 0;
    child.on_event = [&](const json&) {
      if (++seen == 2) ::_exit(42);
    };
    (void)child.call("jvr_import_qdm_csv_v4_local", args);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 42) << "the import never reported";
}

TEST(ResumeCsvImportTask, ACrashedFastImportIsListedCleanedAndResumedWithItsSettings) {
  testing::TempDir folder;
  ImportDesk desk(std::nullopt, folder.path());
  const stdfs::path csv = desk.write("EURUSD ticks.csv", utf16_csv());
  const json args = {{"csvPath", csv.string()}, {"symbol", "EURUSD"}, {"digits", 5},      {"priceScale", 1000000},
                     {"importId", "v4-crash"},  {"performanceMode", "segment-parallel"}, {"parallelWorkers", 3}};
  const stdfs::path imports = desk.repo() / "imports";
  const std::string package = "EURUSD_EURUSD_ticks_v4-crash_v4_local.tickpack";

  import_and_crash(folder.path(), args);
  // The crash left the full-size UTF-8 copy and the staged package, both
  // named as temporary siblings of the package.
  auto left = names_in(imports);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind("." + package + ".", 0), 0u);
  EXPECT_EQ(left[1].rfind("." + package + ".utf8-", 0), 0u) << left[1];
  EXPECT_EQ(stdfs::file_size(imports / left[1]), utf16_csv().size() / 2 - 1);

  // The next start marks the task interrupted; the list offers resume and clean-up.
  ASSERT_TRUE(startup::mark_interrupted_import_tasks(desk.repo()));
  json task = desk.call("jvr_list_csv_import_tasks", json::object())["value"][0];
  EXPECT_EQ(task["status"], "interrupted");
  EXPECT_EQ(task["canResume"], true);
  EXPECT_EQ(task["canCleanup"], true);
  EXPECT_EQ(task["recoveryHint"], "上次导入被软件关闭或系统重启中断；点击继续会沿用原任务参数重新构建输出。");
  const json cleaned = desk.call("jvr_cleanup_csv_import_task", {{"importId", "v4-crash"}});
  ASSERT_TRUE(cleaned["ok"]) << cleaned.dump();
  EXPECT_EQ(cleaned["value"]["lastError"], "已清理未完成导入任务：删除临时目录 2 个。");
  EXPECT_EQ(cleaned["value"]["canCleanup"], false);
  EXPECT_TRUE(stdfs::is_empty(imports));

  // Crashed again; this time resume removes the leftovers itself before it
  // reruns with the stored price scale, performance mode and workers.
  import_and_crash(folder.path(), args);
  ASSERT_EQ(names_in(imports).size(), 2u);
  ASSERT_TRUE(startup::mark_interrupted_import_tasks(desk.repo()));
  const json resumed = desk.call("jvr_resume_csv_import_task", {{"importId", "v4-crash"}});
  ASSERT_TRUE(resumed["ok"]) << resumed.dump();
  EXPECT_EQ(resumed["value"]["summary"]["rowsWritten"], 4);
  EXPECT_EQ(names_in(imports), std::vector<std::string>{package});
  const json manifest = json::parse(catalog::test::read_text(imports / package / "manifest.json"));
  EXPECT_EQ(manifest["priceScale"], 1000000);
  EXPECT_EQ(manifest["localImport"]["parallelWorkers"], 3);
  EXPECT_EQ(manifest["localImport"]["performanceMode"], "segmentParallel");
  EXPECT_EQ(manifest["importTaskId"], "v4-crash");
  task = desk.call("jvr_list_csv_import_tasks", json::object())["value"][0];
  EXPECT_EQ(task["id"], "v4-crash");
  EXPECT_EQ(task["status"], "completed");
  EXPECT_EQ(task["priceScale"], 1000000);
  EXPECT_EQ(task["performanceMode"], "segmentParallel");
  EXPECT_EQ(task["parallelWorkers"], 3);
  EXPECT_EQ(task["sourceEncoding"], "utf-16le");
  EXPECT_EQ(task["canResume"], false);
}

}  // namespace
}  // namespace vd::csv_import
