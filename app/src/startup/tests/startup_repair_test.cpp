#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>

#include "common/testing/temp_dir.hpp"
#include "startup/startup_repair.hpp"

namespace vd::startup {
namespace {

namespace stdfs = std::filesystem;

// A repository folder with a catalog made by the test.
class Repository {
 public:
  Repository() {
    sqlite3_open((dir_.path() / "catalog.sqlite").c_str(), &db_);
    exec("CREATE TABLE import_tasks (id TEXT, status TEXT, updated_at_ms INTEGER, last_error TEXT);"
         "CREATE TABLE local_assets (asset_id TEXT, root_path TEXT, import_task_id TEXT, target_format TEXT,"
         " tickpack_version TEXT, source_type TEXT, status TEXT, updated_at_ms INTEGER);"
         "CREATE TABLE bar_caches (asset_id TEXT, timeframe TEXT, status TEXT);");
  }
  ~Repository() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  std::string query(const std::string& sql) {
    std::string out;
    sqlite3_exec(
        db_, sql.c_str(),
        [](void* o, int n, char** v, char**) {
          auto* s = static_cast<std::string*>(o);
          for (int i = 0; i < n; ++i) *s += std::string(v[i] ? v[i] : "NULL") + (i + 1 < n ? "|" : ";");
          return 0;
        },
        &out, nullptr);
    return out;
  }
  // A ready CSV-import package with a manifest and completed bar caches.
  void add_package(const std::string& id, int updated, const std::vector<std::string>& completed, bool manifest = true,
                   const std::string& task = "") {
    const stdfs::path root = dir_.path() / "imports" / id;
    stdfs::create_directories(root);
    if (manifest) std::ofstream(root / "manifest.json") << "{}";
    exec("INSERT INTO local_assets VALUES ('" + id + "', '" + root.string() + "', " + (task.empty() ? "NULL" : "'" + task + "'") +
         ", 'tickpack-v4-local', 'V4-Local', 'csv_import', 'ready', " + std::to_string(updated) + ")");
    for (const auto& tf : completed) exec("INSERT INTO bar_caches VALUES ('" + id + "', '" + tf + "', 'completed')");
  }
  const stdfs::path& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  sqlite3* db_ = nullptr;
};

const std::vector<std::string> kAll = {"M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"};

TEST(StartupRepair, NoCatalogMeansNothingToDo) {
  testing::TempDir empty;
  EXPECT_TRUE(mark_interrupted_import_tasks(empty.path(), {}));
  EXPECT_EQ(resume_v4_background_bar_builds(empty.path(), {}).value(), 0u);
  EXPECT_FALSE(stdfs::exists(empty.path() / "catalog.sqlite"));
}

TEST(StartupRepair, CutOffImportTasksBecomeInterrupted) {
  Repository repo;
  for (const char* s : {"running", "opening", "finalizing", "cancelling", "completed", "failed", "cancelled", "interrupted"}) {
    repo.exec(std::string("INSERT INTO import_tasks VALUES ('") + s + "', '" + s + "', 1, NULL)");
  }
  repo.exec("INSERT INTO import_tasks VALUES ('kept', 'running', 1, 'disk full')");
  ASSERT_TRUE(mark_interrupted_import_tasks(repo.path(), {}));
  const std::string note(kInterruptedImportNote);
  EXPECT_EQ(repo.query("SELECT id, status, last_error FROM import_tasks ORDER BY rowid"),
            "running|interrupted|" + note + ";opening|interrupted|" + note + ";finalizing|interrupted|" + note +
                ";cancelling|interrupted|" + note +
                ";completed|completed|NULL;failed|failed|NULL;cancelled|cancelled|NULL;interrupted|interrupted|NULL;"
                "kept|interrupted|disk full;");
  EXPECT_EQ(repo.query("SELECT COUNT(*) FROM import_tasks WHERE updated_at_ms > 1000"), "5;");
}

TEST(StartupRepair, ResumesOnlyRecentPackagesThatMissABarCache) {
  Repository repo;
  std::vector<std::string> no_mn1(kAll.begin(), kAll.end() - 1);
  repo.add_package("complete", 100, kAll);
  repo.add_package("missing-mn1", 90, no_mn1, true, "task-9");
  repo.add_package("no-manifest", 80, {});
  repo.add_package("fails-mark", 70, {});
  repo.add_package("fresh", 60, {});
  repo.add_package("too-old", 50, {});  // the fifth most recent is never looked at
  repo.exec("INSERT INTO local_assets VALUES ('other', '/x', NULL, 'tickpack-v4-local', 'v4-local', 'download', 'ready', 999)");

  std::vector<std::string> marked;
  std::vector<std::string> spawned;
  CatalogServices services;
  services.set_background_bar_status = [&](const stdfs::path&, const stdfs::path& root, std::string_view status) -> Status {
    marked.push_back(root.filename().string() + ":" + std::string(status));
    if (root.filename() == "fails-mark") return unexpected(std::string("locked"));
    return {};
  };
  services.spawn_background_bars = [&](const stdfs::path& catalog, const stdfs::path& root, const std::string& key) {
    EXPECT_EQ(catalog, repo.path() / "catalog.sqlite");
    spawned.push_back(root.filename().string() + ":" + key);
  };
  stdfs::remove(repo.path() / "imports" / "no-manifest" / "manifest.json");

  auto count = resume_v4_background_bar_builds(repo.path(), services);
  ASSERT_TRUE(count) << count.error();
  // missing-mn1 and fails-mark are selected; the one that cannot be marked
  // still counts but gets no build.
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(marked, (std::vector<std::string>{"missing-mn1:building", "fails-mark:building"}));
  EXPECT_EQ(spawned, (std::vector<std::string>{"missing-mn1:task-9"}));
}

TEST(StartupRepair, MissingTablesAndDamagedCatalogs) {
  testing::TempDir dir;
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir.path() / "catalog.sqlite").c_str(), &db);
    sqlite3_close(db);
  }
  // Without the catalog schema code, a catalog without tables has nothing to resume
  // and cannot mark tasks.
  EXPECT_EQ(resume_v4_background_bar_builds(dir.path(), {}).value(), 0u);
  auto marked = mark_interrupted_import_tasks(dir.path(), {});
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().rfind("mark interrupted csv import tasks: ", 0), 0u) << marked.error();

  CatalogServices refusing;
  refusing.prepare_catalog = [](const stdfs::path&) -> Status { return unexpected(std::string("catalog quarantined")); };
  EXPECT_EQ(mark_interrupted_import_tasks(dir.path(), refusing).error(),
            "open replay catalog " + (dir.path() / "catalog.sqlite").string() + ": catalog quarantined");
}


TEST(StartupSweep, RemovesTheAbandonedTemporariesOfEachDataFolder) {
  testing::TempDir root;
  const stdfs::path app = root / "app";
  const stdfs::path repo = root / "repo";
  const stdfs::path package = repo / "EURUSD-pack";
  for (const auto& d : {app / "projects", package / "deeper"}) stdfs::create_directories(d);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(::getpid());
  const auto old_time = stdfs::file_time_type::clock::now() - std::chrono::minutes(5);
  struct Case {
    stdfs::path path;
    bool removed;
  };
  const Case cases[] = {
      {app / ("app-settings.json." + dead + ".1765900000000.tmp"), true},
      {app / (".sample.tickbin.1m.qxbars." + dead + ".1765900000000000000.tmp"), true},
      {app / "projects" / ("a_00.tarvik-project.json." + dead + ".1765900000000.tmp"), true},
      {repo / ("catalog.json." + dead + ".1765900000000.tmp"), true},
      {package / (".ticks.tickbin.1h.qxbars." + dead + ".1765900000000000000.tmp"), true},
      {app / "projects" / ("b_00.tarvik-project.json." + alive + ".1765900000000.tmp"), false},
      {app / "projects" / "a_00.tarvik-project.json", false},
      {app / "projects" / ("a_00.tarvik-project.json." + dead + ".1765900000000.bak"), false},
      {app / "projects" / "a_00.tarvik-project.json.corrupt-1765900000000", false},
      {package / "deeper" / ("x.json." + dead + ".1765900000000.tmp"), false},  // below the sweep's reach
  };
  for (const Case& c : cases) {
    std::ofstream(c.path) << "x";
    stdfs::last_write_time(c.path, old_time);
  }
  EXPECT_EQ(sweep_abandoned_temporaries(app, repo), 5u);
  for (const Case& c : cases) EXPECT_EQ(stdfs::exists(c.path), !c.removed) << c.path;
  // Without a repository only the data folder is swept; a missing folder is no failure.
  EXPECT_EQ(sweep_abandoned_temporaries(root / "none", std::nullopt), 0u);
}

}  // namespace
}  // namespace vd::startup
