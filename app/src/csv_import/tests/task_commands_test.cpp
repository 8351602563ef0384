// Cancel and clean-up of a recorded import task: the refusals, the messages
// stored with the "cancelled" row, what is removed and what never is.
#include "csv_import/task_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/resource_locks.hpp"
#include "local_data/catalog/schema.hpp"
#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "common/testing/temp_dir.hpp"
#include "csv_import/import_tasks.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/task_list.hpp"
#include "replay/engine.hpp"

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

class TaskCommands : public ::testing::Test {
 protected:
  stdfs::path repo() const { return dir_.path(); }
  stdfs::path catalog() const { return repo() / "catalog.sqlite"; }
  stdfs::path imports() const { return repo() / "imports"; }

  void add(const std::string& id, const std::string& status, const stdfs::path& output, const std::string& target = "tickbin-v1") {
    NewImportTask t;
    t.id = id;
    t.source_path = (repo() / "in.csv").string();
    t.target_format = target;
    t.output_path = output;
    t.symbol = "EURUSD";
    ASSERT_TRUE(insert_import_task(catalog(), t));
    ASSERT_TRUE(set_import_task_status(catalog(), id, status, std::nullopt, false));
  }
  std::string row(const std::string& id) {
    auto db = catalog::open_catalog(catalog());
    return catalog::test::rows_text(*db, "SELECT status, COALESCE(last_error, 'NULL'), completed_at_ms IS NOT NULL "
                                         "FROM import_tasks WHERE id = '" + id + "'");
  }
  void touch(const stdfs::path& p) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }

  testing::TempDir dir_;
  replay::ReplayEngine engine_;
};

TEST_F(TaskCommands, CancelRefusesCompletedAndRecordsWhatItStopped) {
  add("done", "completed", imports() / "a.tickbin");
  auto refused = cancel_import_task(repo(), "done");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kCancelCompleted);
  EXPECT_EQ(row("done"), "completed|NULL|0;");

  add("failed", "failed", imports() / "b.tickbin");
  auto nothing = cancel_import_task(repo(), "failed");
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(row("failed"), "cancelled|" + std::string(kCancelNothingRunning) + "|1;");
  EXPECT_EQ(json::parse(*nothing)["status"], "cancelled");

  // A stop flag only (a fast import finishing): the finalizing message, and
  // the listed reply shows the import still leaving.
  add("fin", "finalizing", imports() / "c.tickbin");
  auto flag = register_running_import("fin");
  auto finishing = cancel_import_task(repo(), "fin");
  ASSERT_TRUE(finishing) << finishing.error();
  EXPECT_TRUE(flag->load());
  const json listed = json::parse(*finishing);
  unregister_running_import("fin");
  EXPECT_EQ(listed["lastError"], kCancelFinalizing);
  EXPECT_EQ(listed["canCleanup"], false);
  EXPECT_EQ(listed["recoveryHint"], kHintStillStopping);

  // An id nobody knows: not an error, but a stop that is pending.
  auto unknown = cancel_import_task(repo(), "nope");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(json::parse(*unknown),
            (json{{"id", "nope"}, {"status", "stopPending"}, {"lastError", std::string(kCancelPending)}}));
  forget_pending_stop("nope");
}

// A stop pressed while the import command is still queued (no row yet) or has
// written its row but not registered must not let it run to the end.
TEST_F(TaskCommands, AStopBeforeTheImportRegistersStopsItWhenItDoes) {
  ASSERT_TRUE(cancel_import_task(repo(), "queued"));
  auto queued = register_running_import("queued");
  EXPECT_TRUE(queued->load());
  unregister_running_import("queued");
  // consumed: the next start under the id runs
  auto again = register_running_import("queued");
  EXPECT_FALSE(again->load());
  unregister_running_import("queued");

  add("starting", "running", imports() / "s.tickbin");
  ASSERT_TRUE(cancel_import_task(repo(), "starting"));
  auto claimed = claim_running_import("starting");
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(claimed->load());
  unregister_running_import("starting");

  // a task that is not running leaves nothing behind for a later start (a resume)
  add("stopped", "failed", imports() / "t.tickbin");
  ASSERT_TRUE(cancel_import_task(repo(), "stopped"));
  auto resumed = register_running_import("stopped");
  EXPECT_FALSE(resumed->load());
  unregister_running_import("stopped");

  ASSERT_TRUE(cancel_import_task(repo(), "left"));
  forget_pending_stop("left");
  auto fresh = register_running_import("left");
  EXPECT_FALSE(fresh->load());
  unregister_running_import("left");

  // A pending stop lasts a short while only: an import registering under the
  // id after that starts normally, whenever it comes.
  const auto now = std::chrono::steady_clock::now();
  const std::pair<std::chrono::seconds, bool> ages[] = {
      {std::chrono::seconds(kPendingStopSeconds - 2), true},
      {std::chrono::seconds(kPendingStopSeconds + 1), false},
      {std::chrono::seconds(3600), false},
  };
  for (const auto& [age, stops] : ages) {
    stop_when_registered("ghost-1", now - age);
    auto later = register_running_import("ghost-1");
    EXPECT_EQ(later->load(), stops) << age.count() << " s";
    unregister_running_import("ghost-1");
  }
}

TEST_F(TaskCommands, CleanupRemovesLeftoversAndAnUnfinishedTickFileOnly) {
  struct Case {
    const char* name;
    const char* status;
    bool tick_file;
    int leftovers;
    std::string message;
  };
  const Case cases[] = {
      {"two leftovers, no output", "failed", false, 2, "已清理未完成导入任务：删除临时目录 2 个。"},
      {"failed tick file", "failed", true, 0, "已清理未完成导入任务：删除临时目录 0 个，并删除未完成输出目录。"},
      {"interrupted with both", "interrupted", true, 1, "已清理未完成导入任务：删除临时目录 1 个，并删除未完成输出目录。"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "c" + std::to_string(n++);
    const stdfs::path out = imports() / (id + ".tickbin");
    if (c.tick_file) touch(out);
    for (int i = 0; i < c.leftovers; ++i) touch(imports() / ("." + id + ".tickbin." + std::to_string(i) + ".tmp"));
    add(id, c.status, out);
    auto r = cleanup_import_task(repo(), engine_, id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(row(id), "cancelled|" + c.message + "|1;");
    EXPECT_FALSE(stdfs::exists(out));
    EXPECT_TRUE(list_stale_temp_outputs(out)->empty());
  }
}

TEST_F(TaskCommands, CleanupNeverTouchesRunningCompletedCataloguedOrPackagedOutputs) {
  // Running in this process, or stored as opening.
  add("run", "failed", imports() / "r.tickbin");
  register_running_import("run");
  auto running = cleanup_import_task(repo(), engine_, "run");
  unregister_running_import("run");
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(), kCleanupStillRunning);
  add("open", "opening", imports() / "o.tickbin");
  EXPECT_EQ(cleanup_import_task(repo(), engine_, "open").error(), kCleanupStillRunning);

  // A completed tick file (no manifest in it) stays.
  touch(imports() / "done.tickbin");
  add("done", "completed", imports() / "done.tickbin");
  EXPECT_EQ(cleanup_import_task(repo(), engine_, "done").error(), kCleanupCompleted);
  EXPECT_TRUE(stdfs::exists(imports() / "done.tickbin"));

  // A failed row whose output the catalog lists as local data stays too.
  touch(imports() / "listed.tickbin");
  add("listed", "failed", imports() / "listed.tickbin");
  {
    auto db = catalog::open_catalog(catalog());
    ASSERT_TRUE(catalog::init_local_data_catalog_schema(*db));
    auto stmt = db->prepare(
        "INSERT INTO local_assets (asset_id, symbol, data_format, root_path, manifest_path, created_at_ms, "
        "updated_at_ms, checked_at_ms) VALUES ('path:x', 'EURUSD', 'tickbin', ?1, ?1, 1, 1, 1)");
    ASSERT_TRUE(stmt->bind(1, (imports() / "listed.tickbin").string()));
    ASSERT_TRUE(stmt->run());
  }
  EXPECT_EQ(cleanup_import_task(repo(), engine_, "listed").error(), kCleanupCompleted);
  EXPECT_TRUE(stdfs::exists(imports() / "listed.tickbin"));

  // An unfinished package folder is not managed data: only its siblings go.
  const stdfs::path pack = imports() / "p_v4_local.tickpack";
  stdfs::create_directories(pack / "ticks");
  touch(imports() / ".p_v4_local.tickpack.1.tmp");
  add("pack", "failed", pack / "manifest.json", "tickpack-v4-local");
  ASSERT_TRUE(cleanup_import_task(repo(), engine_, "pack"));
  EXPECT_TRUE(stdfs::exists(pack / "ticks"));
  EXPECT_EQ(row("pack"), "cancelled|已清理未完成导入任务：删除临时目录 1 个。|1;");

  // Another data task holding the symbol: busy, nothing removed.
  touch(imports() / "busy.tickbin");
  add("busy", "failed", imports() / "busy.tickbin");
  auto held = resource_locks::acquire({resource_locks::ResourceKey::asset("EURUSD")});
  auto busy = cleanup_import_task(repo(), engine_, "busy");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().rfind("DATA.RESOURCE_BUSY: ", 0), 0u);
  EXPECT_TRUE(stdfs::exists(imports() / "busy.tickbin"));
}

}  // namespace
}  // namespace vd::csv_import
