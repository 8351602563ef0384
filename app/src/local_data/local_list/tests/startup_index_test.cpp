/*
 * Checks that local data listing and start-up repair work together on a real temporary folder
 * tree. The fixture supplies an app folder and a repository folder, and helpers plant a damaged
 * catalog, a half-done deletion or a package before a test runs. Tests then either call the repair
 * directly or send a named command through a dispatcher, and judge the result by the reply and by
 * what is left on disk. The rebuild marker links the steps: a quarantine leaves it, and a finished
 * rebuild removes it.
 */
#include "local_data/local_list/startup_index.hpp"

#include <gtest/gtest.h>

#include "local_data/catalog/recovery.hpp"
#include "local_data/catalog/resource_locks.hpp"
#include "dispatch/dispatcher.hpp"
#include "fixture.hpp"
#include "local_data/local_index/tests/package_fixture.hpp"
#include "local_data/local_list/list_commands.hpp"
#include "local_data/maintenance/deletion_journal.hpp"
#include "replay/engine.hpp"

namespace vd::local_list {
namespace {

using namespace test;

// Each test gets its own temporary folder, so neither the app nor the repository folder carries
// state from one test to the next.
class Startup : public ::testing::Test {
 protected:
  stdfs::path app() const { return dir_.path() / "app"; }
  stdfs::path repo() const { return dir_.path() / "repo"; }
  stdfs::path marker() const { return repo() / std::string(catalog::kRebuildMarkerName); }
  // The lambdas hold their paths by value, so the returned object stays usable after this call
  // ends.
  RepositoryPlaces places() const {
    return {[a = app()]() -> Result<stdfs::path, std::string> { return a; },
            [r = repo()]() -> Result<stdfs::path, std::string> { return r; }};
  }
  // A damaged catalog that the next preparation quarantines, leaving the
  // rebuild marker behind.
  void damage_catalog() const { write_text(repo() / "catalog.sqlite", std::string(8192, 'x')); }

  // A deletion that stopped before committing the catalog: its tick file
  // sits at its staged path.
  stdfs::path interrupted_deletion() const {
    const stdfs::path data = repo() / "data" / "a.tickbin";
    const std::string staged = *maintenance::staged_delete_path(data, "op1");
    // The bytes are written at the staged path alone. Nothing exists at the returned path, so
    // finding a file there later proves that a rollback moved it back.
    write_tick_file(staged, "EURUSD", 2);
    maintenance::DeleteJournal j;
    j.operation_id = "op1";
    j.stage = maintenance::kStageCommitPending;
    j.target_tickbins = {data.string()};
    j.entries = {{maintenance::DeleteEntry::Kind::MarketData, data.string(), staged, false}};
    EXPECT_TRUE(maintenance::write_delete_journal(repo() / ".deletions" / "op1.json", j));
    return data;
  }

  json command(std::string_view name) { return json::parse(raw(name)); }
  // Builds a fresh dispatcher for each call, so two commands in one test share only what is on
  // disk. The reply is read straight after the call, which relies on the inline executors having
  // run the handler by then. Without a reply the test fails and "null" is returned, which still
  // parses as JSON.
  std::string raw(std::string_view name, bool expect_ok = true) {
    dispatch::StateRegistry states;
    EXPECT_TRUE(states.add(dispatch::kEngineState, std::make_shared<replay::ReplayEngine>()));
    dispatch::InlineExecutor serial, pool;
    dispatch::Dispatcher d(states, serial, pool);
    EXPECT_TRUE(attach_local_list_commands(d, places()));
    std::optional<dispatch::Reply> reply;
    d.call(name, "{}", [&](dispatch::Reply r) { reply = std::move(r); });
    EXPECT_TRUE(reply && reply->ok() == expect_ok) << (reply ? reply->data : "no reply");
    return reply ? reply->data : "null";
  }

  testing::TempDir dir_;
};

TEST_F(Startup, AFirstStartCreatesTheRepositoryAndListsNothing) {
  // Compared as text, not as parsed JSON, so the order of the keys and the empty arrays are pinned
  // too.
  EXPECT_EQ(raw("jvr_get_startup_local_data_index"), R"({"openProjects":[],"projectFiles":[],"localDataFiles":[]})");
  EXPECT_TRUE(stdfs::exists(repo() / "catalog.sqlite"));
  EXPECT_FALSE(stdfs::exists(marker()));
  EXPECT_EQ(command("jvr_list_project_files"), json::array());
  EXPECT_EQ(command("jvr_list_local_data_files"), json::array());
}

TEST_F(Startup, TheIndexListsRecordsWithoutDataOnlyOnesAndTheCatalog) {
  write_record(app(), record_of("/d/a.tickbin", 10));
  // Differs from the record above by the dataOnly flag, which must keep it out of projectFiles.
  write_record(app(), record_of("/d/b.tickbin", 20, json{{"dataOnly", true}}));
  catalog_exec(repo(), "INSERT INTO assets (symbol, data_format, local_path, installed_at_ms, updated_at_ms) VALUES "
                       "('GBPUSD', 'tickpack', '/r/g.tickpack', 1, 2)");
  const json reply = command("jvr_get_startup_local_data_index");
  ASSERT_EQ(reply["projectFiles"].size(), 1u);
  EXPECT_EQ(reply["projectFiles"][0]["tickbinPath"], "/d/a.tickbin");
  // The test creates no file at the recorded path: such a record is still listed, with its state
  // showing the gap.
  EXPECT_EQ(reply["projectFiles"][0]["installStatus"], "missing");
  ASSERT_EQ(reply["localDataFiles"].size(), 1u);
  EXPECT_EQ(reply["localDataFiles"][0]["tickbinPath"], "/r/g.tickpack");
}

// The damage and the pending deletion are both in place before the single repair call, which has
// to quarantine the catalog, settle the deletion and register the package in one pass.
TEST_F(Startup, AfterAQuarantineTheRebuildIsFinished) {
  damage_catalog();
  const stdfs::path data = interrupted_deletion();
  local_index::test::make_package(repo() / "chunks", "GBPUSD.tickpack", local_index::test::tick_csv(2024, 1, 2, 40, 1));

  ASSERT_TRUE(startup_local_data_repair(places()));
  // The deletion is rolled back instead of being judged by the empty catalog.
  EXPECT_TRUE(stdfs::exists(data));
  EXPECT_FALSE(stdfs::exists(repo() / ".deletions" / "op1.json"));
  EXPECT_FALSE(stdfs::exists(marker()));
  // Takes the first entry of the recovery folder, which is enough because the repair above
  // quarantines one catalog.
  const auto recovery = stdfs::directory_iterator(repo() / "catalog-recovery")->path();
  const std::string evidence = read_text(recovery / std::string(catalog::kRecoveryEvidenceName));
  const json e = json::parse(evidence);
  EXPECT_EQ(e["status"], "rebuildCompleted");
  const json& s = e["rebuildSummary"];
  EXPECT_EQ(s["scannedTickpacks"], 1);
  EXPECT_EQ(s["errors"], json::array());
  EXPECT_EQ(s["recoveryDir"], recovery.string());
  // The summary keeps its keys in ascending order.
  const std::vector<std::string> keys = {"errors", "recoveryDir", "repairedAssets", "repairedChunkStates",
                                         "scannedTickpacks", "skippedTickpacks", "staleChunkStatesRemoved",
                                         "trimmedManifests"};
  // Each search starts where the previous key was found, so a key out of order is not found and
  // the test stops. Starting at "rebuildSummary" keeps a key of the same name earlier in the file
  // from matching.
  std::size_t at = evidence.find("\"rebuildSummary\"");
  for (const auto& k : keys) {
    const std::size_t next = evidence.find("\"" + k + "\"", at);
    ASSERT_NE(next, std::string::npos) << k;
    at = next;
  }
  // The package is registered in the new catalog.
  const json reply = command("jvr_get_startup_local_data_index");
  ASSERT_EQ(reply["localDataFiles"].size(), 1u);
  // The package folder is named GBPUSD, so the listed symbol cannot have come from the folder
  // name.
  EXPECT_EQ(reply["localDataFiles"][0]["symbol"], "EURUSD");
}

TEST_F(Startup, AHeldRepositoryKeyLeavesTheRebuildForALaterStart) {
  damage_catalog();
  {
    // The key is released at the end of this block. The first repair therefore meets a busy
    // resource and keeps the marker, and the second one, run after the block, can finish the
    // rebuild.
    auto held = resource_locks::acquire({resource_locks::ResourceKey::asset("EURUSD")});
    ASSERT_TRUE(held);
    auto r = startup_local_data_repair(places());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("DATA.RESOURCE_BUSY: ")) << r.error();
    EXPECT_TRUE(stdfs::exists(marker()));
  }
  ASSERT_TRUE(startup_local_data_repair(places()));
  EXPECT_FALSE(stdfs::exists(marker()));
}

TEST_F(Startup, FailuresAreTheReplyAndStopWhatFollows) {
  // The repository cannot be created: no listing is attempted.
  write_text(repo(), "a file");
  // Both places are broken at once, so the reply shows which failure comes first: the repository
  // error, with nothing from the project scan.
  write_text(project::projects_folder(app()), "a file too");
  // A failed command replies with a JSON string, so it is parsed before its text is compared.
  const std::string repo_error = json::parse(raw("jvr_get_startup_local_data_index", false));
  EXPECT_TRUE(repo_error.starts_with("创建本地数据仓库目录失败 " + repo().string() + ": ")) << repo_error;

  // The project scan fails: its text is the reply of both commands.
  stdfs::remove(repo());
  const std::string scan_error = "read_dir " + project::projects_folder(app()).string() + ": ";
  for (const char* name : {"jvr_get_startup_local_data_index", "jvr_list_project_files", "jvr_list_local_data_files"}) {
    const std::string error = json::parse(raw(name, false));
    EXPECT_TRUE(error.starts_with(scan_error)) << name << ": " << error;
  }
}

TEST_F(Startup, SummaryOfARepairWithErrors) {
  maintenance::LocalDataRepairReport report;
  report.errors = {"x: broken"};
  report.scanned_tickpacks = 2;
  report.skipped_tickpacks = 1;
  // An absent recovery folder is written as null instead of dropping the key, and counters not set
  // above appear as 0.
  EXPECT_EQ(catalog_rebuild_summary_json(std::nullopt, report),
            R"({"errors":["x: broken"],"recoveryDir":null,"repairedAssets":0,"repairedChunkStates":0,)"
            R"("scannedTickpacks":2,"skippedTickpacks":1,"staleChunkStatesRemoved":0,"trimmedManifests":0})");
}

}  // namespace
}  // namespace vd::local_list
