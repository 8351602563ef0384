#include "csv_import/v4_import_command.hpp"
#include "catalog/resource_locks.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "bars/bar_commands.hpp"
#include "common/testing/temp_dir.hpp"
#include "replay/commands.hpp"
#include "replay/engine.hpp"

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

const char* const kCsv =
    "DateTime,Bid,Ask,Volume\n"
    "20240131 23:58:00.000,1.10010,1.10020,1\n"
    "20240131 23:58:30.250,1.10014,1.10024,2\n"
    "20240131 23:59:59.999,1.10012,1.10022,3\n"
    "20240201 00:00:00.000,1.10020,1.10030,4\n"
    "20240201 00:01:00.500,1.10021,1.10029,5\n";

// The import, session and bar commands on inline executors, with the
// repository in a temporary folder.
class Desk {
 public:
  Desk() {
    (void)states_.add(dispatch::kEngineState, engine_);
    (void)states_.add(dispatch::kSessionsState, std::make_shared<replay::NoWaveSessions>());
    dispatcher_ = std::make_unique<dispatch::Dispatcher>(states_, serial_, pool_);
    replay::ReplayCommandContext ctx;
    ctx.app_data_dir = [dir = dir_.path()]() -> Result<stdfs::path, std::string> { return dir; };
    ctx.fresh_record_settings = [] { return project::FreshRecordSettings{}; };
    EXPECT_TRUE(replay::attach_replay_commands(*dispatcher_, std::move(ctx)));
    EXPECT_TRUE(bars::attach_bar_commands(*dispatcher_));
    CsvImportDeps deps;
    deps.repository_dir = [dir = dir_.path()]() -> Result<stdfs::path, std::string> { return dir / "VomarReplayData"; };
    deps.fresh_record_settings = [] { return project::FreshRecordSettings{}; };
    deps.emit_event = [this](std::string_view name, std::string_view payload) {
      events.push_back({std::string(name), json::parse(payload)});
      if (on_event) on_event();
    };
    EXPECT_TRUE(attach_csv_import_commands(*dispatcher_, std::move(deps)));
  }

  // {"ok": ..., "value"|"error": ...} as the page receives it.
  json call(std::string_view command, const json& args) {
    std::optional<dispatch::Reply> reply;
    dispatcher_->call(command, args.dump(), [&](dispatch::Reply r) { reply = std::move(r); });
    const json data = json::parse(reply->data);
    return reply->ok() ? json{{"ok", true}, {"value", data}} : json{{"ok", false}, {"error", data}};
  }

  stdfs::path write_csv(const std::string& text) {
    const auto path = dir_ / "EURUSD ticks.csv";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  const stdfs::path& dir() const { return dir_.path(); }

  std::vector<std::pair<std::string, json>> events;
  std::function<void()> on_event;

 private:
  testing::TempDir dir_;
  std::shared_ptr<replay::ReplayEngine> engine_ = std::make_shared<replay::ReplayEngine>();
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_;
  dispatch::InlineExecutor pool_;
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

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
  EXPECT_EQ(summary["chunkCount"], 2);
  EXPECT_EQ(summary["m1BarCount"], 4);
  const stdfs::path package = desk.dir() / "VomarReplayData/imports/EURUSD_EURUSD_ticks_csv-v4-test_v4_local.tickpack";
  EXPECT_EQ(summary["outputPath"], (package / "manifest.json").string());
  EXPECT_TRUE(stdfs::exists(package / "ticks/month/2024/EURUSD_2024-02_0000.qxchunk"));
  // Only the package is left in the imports folder: the staged copy is gone.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(package.parent_path()), stdfs::directory_iterator()), 1);

  const auto id = value["meta"]["id"].get<std::uint64_t>();
  const json ticks = desk.call("jvr_get_ticks", {{"projectId", id}, {"start", 0}, {"count", 10}});
  ASSERT_TRUE(ticks["ok"]) << ticks.dump();
  ASSERT_EQ(ticks["value"].size(), 5u);
  EXPECT_EQ(ticks["value"][1]["bid"], 1.10014);
  const json bars = desk.call("jvr_get_bars", {{"projectId", id}, {"granularity", "1m"}});
  ASSERT_TRUE(bars["ok"]) << bars.dump();
  EXPECT_EQ(bars["value"].size(), 4u);

  ASSERT_FALSE(desk.events.empty());
  EXPECT_EQ(desk.events.front().first, "jvr://csv_import_progress");
  EXPECT_EQ(desk.events.front().second["phase"], "reading");
  EXPECT_EQ(desk.events.back().second["phase"], "finalizing");
  EXPECT_EQ(desk.events.back().second["importId"], "csv-v4-test");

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
  const std::vector<Case> cases = {
      {{{"csvPath", csv.string()}, {"symbol", "  "}, {"digits", 5}}, "symbol is required"},
      {{{"csvPath", csv.string()}, {"symbol", "X"}, {"digits", 11}}, "digits must be <= 10"},
      {{{"csvPath", csv.string()}, {"symbol", "X"}, {"digits", 5}, {"priceScale", 0}}, "priceScale must be > 0"},
      {{{"csvPath", csv.string()}, {"symbol", "X"}, {"digits", 5}, {"performanceMode", "turbo"}},
       "unsupported QDM v4 import performanceMode: turbo; expected direct or segmentParallel"},
  };
  Desk free_desk;
  for (const Case& c : cases) {
    const json r = free_desk.call("jvr_import_qdm_csv_v4_local", c.args);
    EXPECT_FALSE(r["ok"]);
    EXPECT_EQ(r["error"], c.error);
  }
  const json unsafe = free_desk.call("jvr_import_qdm_csv_v4_local",
                                     {{"csvPath", csv.string()}, {"symbol", "../../x"}, {"digits", 5}});
  EXPECT_FALSE(unsafe["ok"]);
}

TEST(ImportQdmCsvV4Local, CancelStopsTheRunningImport) {
  Desk desk;
  desk.on_event = [&] {
    desk.on_event = nullptr;
    const json r = desk.call("jvr_cancel_csv_import_task", {{"importId", "csv-v4-test"}});
    EXPECT_TRUE(r["ok"]) << r.dump();
  };
  const json reply = desk.call("jvr_import_qdm_csv_v4_local", import_args(desk.write_csv(kCsv)));
  EXPECT_FALSE(reply["ok"]);
  EXPECT_EQ(reply["error"], "CSV 导入已停止，已保留任务参数；点击继续会重新构建输出。");
  EXPECT_TRUE(stdfs::is_empty(desk.dir() / "VomarReplayData/imports"));
  const json none = desk.call("jvr_cancel_csv_import_task", {{"importId", "csv-v4-test"}});
  EXPECT_FALSE(none["ok"]);
}

}  // namespace
}  // namespace vd::csv_import
