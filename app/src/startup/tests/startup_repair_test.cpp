#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/schema.hpp"
#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "common/testing/temp_dir.hpp"
#include "startup/startup_repair.hpp"

namespace vd::startup {
namespace {

namespace stdfs = std::filesystem;

// A repository folder with a catalog in the shared schema.
class Repository {
 public:
  Repository() {
    EXPECT_TRUE(catalog::prepare_catalog(path() / "catalog.sqlite"));
    auto db = catalog::open_catalog(path() / "catalog.sqlite");
    EXPECT_TRUE(db);
    db_ = std::move(*db);
    EXPECT_TRUE(catalog::init_local_data_catalog_schema(db_));
  }

  void exec(const std::string& sql) {
    auto r = db_.exec(sql);
    ASSERT_TRUE(r) << r.error().text;
  }
  std::string query(const std::string& sql) { return catalog::test::rows_text(db_, sql); }
  void add_task(const std::string& id, const std::string& status, const char* last_error = nullptr) {
    auto stmt = db_.prepare(
        "INSERT INTO import_tasks (id, source_path, symbol, status, created_at_ms, updated_at_ms, last_error) "
        "VALUES (?1, '/in.csv', 'EURUSD', ?2, 1, 1, ?3)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, id) && stmt->bind(2, status));
    ASSERT_TRUE(last_error ? stmt->bind(3, last_error) : stmt->bind_null(3));
    ASSERT_TRUE(stmt->run());
  }
  void add_asset(const std::string& id, const std::string& root, const std::string& task, const std::string& source_type,
                 int updated) {
    auto stmt = db_.prepare(
        "INSERT INTO local_assets (asset_id, symbol, data_format, source_type, target_format, tickpack_version,"
        " import_task_id, root_path, manifest_path, status, created_at_ms, updated_at_ms, checked_at_ms)"
        " VALUES (?1, 'EURUSD', 'tickpack', ?2, 'tickpack-v4-local', 'V4-Local', ?3, ?4, ?5, 'ready', 1, ?6, 1)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, id) && stmt->bind(2, source_type) && stmt->bind(4, root) && stmt->bind(5, root + "/manifest.json") &&
                stmt->bind(6, std::int64_t{updated}));
    ASSERT_TRUE(task.empty() ? stmt->bind_null(3) : stmt->bind(3, task));
    ASSERT_TRUE(stmt->run());
  }
  // A ready CSV-import package with a manifest and completed bar caches.
  void add_package(const std::string& id, int updated, const std::vector<std::string>& completed, bool manifest = true,
                   const std::string& task = "") {
    const stdfs::path root = path() / "imports" / id;
    stdfs::create_directories(root);
    if (manifest) std::ofstream(root / "manifest.json") << "{}";
    add_asset(id, root.string(), task, "csv_import", updated);
    for (const auto& tf : completed) {
      auto stmt = db_.prepare(
          "INSERT INTO bar_caches (asset_id, timeframe, cache_id, install_rel, local_path, status, updated_at_ms)"
          " VALUES (?1, ?2, ?2, '', '', 'completed', 1)");
      ASSERT_TRUE(stmt && stmt->bind(1, id) && stmt->bind(2, tf) && stmt->run());
    }
  }
  const stdfs::path& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  sqlite::Connection db_;
};

const std::vector<std::string> kAll = {"M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"};

TEST(StartupRepair, NoCatalogMeansNothingToDo) {
  testing::TempDir empty;
  EXPECT_TRUE(mark_interrupted_import_tasks(empty.path()));
  EXPECT_EQ(resume_v4_background_bar_builds(empty.path(), {}).value(), 0u);
  EXPECT_FALSE(stdfs::exists(empty.path() / "catalog.sqlite"));
}

TEST(StartupRepair, CutOffImportTasksBecomeInterrupted) {
  Repository repo;
  for (const char* s : {"running", "opening", "finalizing", "cancelling", "completed", "failed", "cancelled", "interrupted"}) {
    repo.add_task(s, s);
  }
  repo.add_task("kept", "running", "disk full");
  ASSERT_TRUE(mark_interrupted_import_tasks(repo.path()));
  const std::string note(kInterruptedImportNote);
  EXPECT_EQ(repo.query("SELECT id, status, last_error FROM import_tasks ORDER BY rowid"),
            "running|interrupted|" + note + ";opening|interrupted|" + note + ";finalizing|interrupted|" + note +
                ";cancelling|interrupted|" + note +
                ";completed|completed|NULL;failed|failed|NULL;cancelled|cancelled|NULL;interrupted|interrupted|NULL;"
                "kept|interrupted|disk full;");
  EXPECT_EQ(repo.query("SELECT COUNT(*) FROM import_tasks WHERE updated_at_ms > 1000"), "5;");
}

TEST(StartupRepair, ResumesTheFourMostRecentUnfinishedPackages) {
  Repository repo;
  std::vector<std::string> no_mn1(kAll.begin(), kAll.end() - 1);
  repo.add_package("complete", 100, kAll);
  repo.add_package("missing-mn1", 90, no_mn1, true, "task-9");
  repo.add_package("no-manifest", 80, {});
  repo.add_package("fails-mark", 70, {});
  repo.add_package("fresh", 60, {});
  // Finished packages in front do not use up the limit: these two are the
  // third and fourth unfinished ones; the fifth waits for the next start.
  repo.add_package("older", 50, {});
  repo.add_package("oldest", 40, {});
  repo.add_package("too-old", 30, {});
  repo.add_asset("other", "/x", "", "download", 999);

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
  // Four unfinished packages are selected; the one that cannot be marked
  // gets no build and is not counted.
  EXPECT_EQ(*count, 3u);
  EXPECT_EQ(marked, (std::vector<std::string>{"missing-mn1:building", "fails-mark:building", "fresh:building",
                                              "older:building"}));
  EXPECT_EQ(spawned, (std::vector<std::string>{"missing-mn1:task-9", "fresh:fresh",
                                               "older:older"}));
}

TEST(StartupRepair, ACatalogWithoutTablesGetsTheSchema) {
  testing::TempDir dir;
  { std::ofstream(dir.path() / "catalog.sqlite"); }  // an empty file is an empty database
  EXPECT_TRUE(mark_interrupted_import_tasks(dir.path()));
  EXPECT_EQ(resume_v4_background_bar_builds(dir.path(), {}).value(), 0u);
  auto db = catalog::open_catalog(dir.path() / "catalog.sqlite");
  ASSERT_TRUE(db);
  for (const char* table : {"import_tasks", "local_assets", "bar_caches", "metadata"}) {
    EXPECT_TRUE(catalog::table_exists(*db, table).value_or(false)) << table;
  }
}

TEST(StartupRepair, ADamagedCatalogIsQuarantinedAndReplaced) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "catalog.sqlite") << std::string(4096, 'x');
  EXPECT_TRUE(mark_interrupted_import_tasks(dir.path()));
  EXPECT_TRUE(stdfs::exists(dir.path() / ".catalog-rebuild-required.json"));
  auto db = catalog::open_catalog(dir.path() / "catalog.sqlite");
  ASSERT_TRUE(db);
  EXPECT_TRUE(catalog::table_exists(*db, "import_tasks").value_or(false));
}

TEST(StartupRepair, AnUnpreparableCatalogIsReported) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "catalog.sqlite") << std::string(4096, 'x');
  // The recovery folder cannot be made: a file stands where it would go.
  std::ofstream(dir.path() / "catalog-recovery") << "file";
  auto marked = mark_interrupted_import_tasks(dir.path());
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().rfind("open replay catalog " + (dir.path() / "catalog.sqlite").string() +
                                     ": create catalog recovery directory ",
                                 0),
            0u)
      << marked.error();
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
