/*
 * Runs the upkeep commands by name with JSON arguments through a real dispatcher and compares the
 * JSON replies with the files, catalog rows, project records and journals left behind. Replay and
 * maintenance commands share one state registry and engine, which is how a deletion learns that a
 * replay still has the data open. Resource locks are shared as well: a key taken directly by a
 * test blocks the commands. Each test declares its data folder before the desk, so the folder
 * outlives the dispatcher that works in it.
 */
#include "local_data/maintenance/maintenance_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_data/catalog/resource_locks.hpp"
#include "local_data/local_index/tests/package_fixture.hpp"
#include "local_data/maintenance/repair.hpp"
#include "local_data/maintenance/tests/maintenance_fixture.hpp"
#include "replay/commands.hpp"
#include "replay/engine.hpp"

namespace vd::maintenance {
namespace {

using json = nlohmann::json;
using test::DataFolder;
using test::write_text;

// The upkeep and replay commands as the page calls them, on inline executors.
class Desk {
 public:
  // The states are registered before the dispatcher is built and the commands attached. The path
  // callbacks capture copies of the folder paths, so they hold no reference to the fixture.
  explicit Desk(const DataFolder& f) {
    (void)states_.add(dispatch::kEngineState, engine_);
    (void)states_.add(dispatch::kSessionsState, std::make_shared<replay::NoWaveSessions>());
    dispatcher_ = std::make_unique<dispatch::Dispatcher>(states_, serial_, pool_);
    replay::ReplayCommandContext ctx;
    ctx.app_data_dir = [dir = f.app()]() -> Result<stdfs::path, std::string> { return dir; };
    ctx.fresh_record_settings = [] { return project::FreshRecordSettings{}; };
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns from the function
    // and cannot be used in a constructor.
    EXPECT_TRUE(replay::attach_replay_commands(*dispatcher_, std::move(ctx)));
    EXPECT_TRUE(attach_maintenance_commands(
        *dispatcher_, {[dir = f.app()]() -> Result<stdfs::path, std::string> { return dir; },
                       [dir = f.repository()]() -> Result<stdfs::path, std::string> { return dir; }}));
  }
  // Wraps the reply as {"ok": true, "value": ...} or {"ok": false, "error": ...}, so tests read
  // both outcomes the same way. The callback writes to a local variable, which works because the
  // inline executors finish the command before call returns; with executors on other threads the
  // reply would still be empty when it is read.
  json call(std::string_view command, const json& args = json::object()) {
    std::optional<dispatch::Reply> reply;
    dispatcher_->call(command, args.dump(), [&](dispatch::Reply r) { reply = std::move(r); });
    // Parsed before the outcome is looked at, so error replies must be valid JSON too.
    const json data = json::parse(reply->data);
    return reply->ok() ? json{{"ok", true}, {"value", data}} : json{{"ok", false}, {"error", data}};
  }

 private:
  std::shared_ptr<replay::ReplayEngine> engine_ = std::make_shared<replay::ReplayEngine>();
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_;
  dispatch::InlineExecutor pool_;
  // Declared last and so destroyed first, while the states and executors it was given still exist.
  std::unique_ptr<dispatch::Dispatcher> dispatcher_;
};

// Two records point at one tick file. Deleting through the first removes both, hence the count of
// 2, and a second deletion by path finds nothing and still succeeds with zero counts.
TEST(MaintenanceCommands, DeletionThroughTheProjectRecordThenThroughThePath) {
  DataFolder f;
  Desk desk(f);
  const auto data = f.repository() / "EURUSD.tickbin";
  test::write_ticks(data);
  const auto rec = f.record("EURUSD_1", data.string());
  f.record("EURUSD_2", data.string());
  f.exec("INSERT INTO assets (symbol, data_format, local_path, package_name, installed_at_ms, updated_at_ms) VALUES "
         "('EURUSD', 'tickbin', '" + data.string() + "', 'p', 1, 1)");
  const json r = desk.call("jvr_delete_local_data", {{"projectFilePath", rec.string()}});
  // Compares the whole object, so a field added to or dropped from the reply fails here.
  EXPECT_EQ(r["value"], json::parse(R"({"deletedProjectFiles":2,"deletedTickbin":true,"deletedCatalogAssets":1,
      "deletedChunkStates":0,"preservedExternalFiles":0})")) << r.dump();
  EXPECT_FALSE(stdfs::exists(data));
  EXPECT_TRUE(f.journals().empty());
  const json again = desk.call("jvr_delete_local_data_by_tickbin", {{"tickbinPath", data.string()}});
  EXPECT_EQ(again["value"]["deletedProjectFiles"], 0);
  EXPECT_EQ(again["value"]["deletedTickbin"], false);
  EXPECT_TRUE(f.journals().empty());
}

// The replay is opened through the same desk, since the deletion must see it in the shared engine.
// The refusal names the id that the open command returned.
TEST(MaintenanceCommands, DataOfAnOpenReplayIsNotDeleted) {
  DataFolder f;
  Desk desk(f);
  const auto data = f.repository() / "EURUSD.tickbin";
  test::write_ticks(data, 50);
  const json opened = desk.call("jvr_open_tickbin", {{"path", data.string()}});
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  const auto id = opened["value"]["id"].get<std::uint64_t>();
  const json r = desk.call("jvr_delete_local_data_by_tickbin", {{"tickbinPath", data.string()}});
  EXPECT_EQ(r["error"], "DATA.DELETE.IN_USE: 这份行情正在项目 " + std::to_string(id) + " 中使用，请先关闭对应复盘项目后再删除。");
  EXPECT_TRUE(stdfs::exists(data));
}

// A key on a single asset is enough to refuse both repository-wide commands, even though the
// repository holds nothing of that symbol.
TEST(MaintenanceCommands, RepairAndCleanUpTakeTheRepositoryKey) {
  DataFolder f;
  Desk desk(f);
  write_text(f.repository() / "x.part", "x");
  {
    // The key is held until the end of this block; the calls after it succeed only because it has
    // been released.
    auto held = resource_locks::acquire({resource_locks::ResourceKey::asset("EURUSD")});
    ASSERT_TRUE(held);
    for (const char* command : {"jvr_cleanup_local_data_warehouse", "jvr_repair_local_data_warehouse"}) {
      EXPECT_EQ(desk.call(command)["error"], "DATA.RESOURCE_BUSY: 本地数据仓库 正被另一项数据任务使用，请等待任务结束后再试。");
    }
  }
  // The refusal comes before the sweep, so the leftover is still there for the next call to count.
  EXPECT_TRUE(stdfs::exists(f.repository() / "x.part"));
  const json cleaned = desk.call("jvr_cleanup_local_data_warehouse");
  ASSERT_EQ(cleaned["ok"], true) << cleaned.dump();
  EXPECT_EQ(cleaned["value"]["deletedPartFiles"], 1) << cleaned.dump();
  const json repaired = desk.call("jvr_repair_local_data_warehouse");
  ASSERT_EQ(repaired["ok"], true) << repaired.dump();
  EXPECT_EQ(repaired["value"]["scannedTickpacks"], 0) << repaired.dump();

  const auto missing = f.repository() / "nothing.tickbin";
  EXPECT_EQ(desk.call("jvr_repair_local_data_by_tickbin", {{"tickbinPath", missing.string()}})["error"],
            "本地行情路径不存在: " + missing.string());
  const auto pkg = local_index::test::make_package(f.repository(), "folder", local_index::test::tick_csv(2024, 1, 25, 50, 13));
  // A package folder without the ".tickpack" name goes through its meta and is still repaired.
  for (const auto& p : {pkg / "manifest.json", pkg}) {
    // The second round repairs a package that the first has already put in line, and must still
    // report the asset as refreshed.
    const json r = desk.call("jvr_repair_local_data_by_tickbin", {{"tickbinPath", p.string()}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["value"]["dataFormat"], "tickpack") << r.dump();
    EXPECT_EQ(r["value"]["catalogAssetRefreshed"], true) << r.dump();
    // Null and not 0: the optional failed count was left empty.
    EXPECT_EQ(r["value"]["failedChunks"], nullptr) << r.dump();
  }
}

// Other spellings of one package reach the command as the package's own
// path: the files, the catalog row and the record go together, and nothing
// is refused for a trailing slash.
TEST(MaintenanceCommands, DeletionThroughOtherSpellingsOfThePath) {
  struct Case {
    const char* name;
    std::string suffix_of_chunks;  // appended to "<repository>/chunks"
  };
  // Each suffix leads back to the package folder: "chunks/../chunks/GBPUSD.tickpack", for one,
  // goes up a level and down again.
  const Case cases[] = {
      {"dot dot", "/../chunks/GBPUSD.tickpack"},
      {"dot slash", "/./GBPUSD.tickpack"},
      {"trailing slash, other case of the extension", "/gbpusd.TICKPACK/"},
      {"repeated separators", "//GBPUSD.tickpack//"},
  };
  for (const auto& c : cases) {
    DataFolder f;
    Desk desk(f);
    // The folder is created in the spelling the suffix uses, so the path also resolves on a
    // case-sensitive file system. The choice hangs on the case name starting with "trailing", so
    // renaming that case changes the folder.
    const std::string name = std::string(c.name).starts_with("trailing") ? "gbpusd.TICKPACK" : "GBPUSD.tickpack";
    const auto pkg = local_index::test::make_package(f.repository() / "chunks", name, local_index::test::tick_csv(2024, 1, 25, 30, 13));
    // The row and the record hold the plain path, while the command gets the other spelling; the
    // counts of 1 below show that the two were matched.
    f.exec("INSERT INTO assets (symbol, data_format, local_path, package_name, installed_at_ms, updated_at_ms) VALUES "
           "('GBPUSD', 'tickpack', '" + pkg.string() + "', '" + name + "', 1, 1)");
    f.record("GBPUSD_1", pkg.string());
    // Joined as strings because operator/ would take a suffix with a leading slash as an absolute
    // path and drop the repository part.
    const json r = desk.call("jvr_delete_local_data_by_tickbin", {{"tickbinPath", (f.repository() / "chunks").string() + c.suffix_of_chunks}});
    ASSERT_EQ(r["ok"], true) << c.name << ": " << r.dump();
    EXPECT_EQ(r["value"]["deletedCatalogAssets"], 1) << c.name << ": " << r.dump();
    EXPECT_EQ(r["value"]["deletedProjectFiles"], 1) << c.name << ": " << r.dump();
    EXPECT_FALSE(stdfs::exists(pkg)) << c.name;
    EXPECT_EQ(f.rows("SELECT count(*) FROM assets"), "0;") << c.name;
    EXPECT_TRUE(f.journals().empty()) << c.name;
  }
}

// A link to a package is not followed: repair names the link instead of
// failing on the folder behind it as if it were a tick file, and deletion
// removes neither the package nor its row.
TEST(MaintenanceCommands, ALinkToAPackageIsNotFollowed) {
  DataFolder f;
  Desk desk(f);
  const auto pkg = local_index::test::make_package(f.repository() / "chunks", "GBPUSD.tickpack", local_index::test::tick_csv(2024, 1, 25, 30, 13));
  const auto link = f.repository() / "link.tickpack";
  stdfs::create_directory_symlink(pkg, link);
  const json repaired = desk.call("jvr_repair_local_data_by_tickbin", {{"tickbinPath", link.string()}});
  // The error ends with the path of the link as it was passed in, not with its target.
  EXPECT_EQ(repaired["error"], std::string(kRepairLinkText) + link.string()) << repaired.dump();
  f.exec("INSERT INTO assets (symbol, data_format, local_path, package_name, installed_at_ms, updated_at_ms) VALUES "
         "('GBPUSD', 'tickpack', '" + pkg.string() + "', 'GBPUSD.tickpack', 1, 1)");
  const json deleted = desk.call("jvr_delete_local_data_by_tickbin", {{"tickbinPath", link.string()}});
  // The deletion's own reply is not pinned, only printed on failure; what counts is that the
  // package, its row and the empty journal folder are unchanged.
  EXPECT_TRUE(stdfs::exists(pkg / "manifest.json")) << deleted.dump();
  EXPECT_EQ(f.rows("SELECT count(*) FROM assets"), "1;") << deleted.dump();
  EXPECT_TRUE(f.journals().empty());
}

}  // namespace
}  // namespace vd::maintenance
