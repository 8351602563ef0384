/*
 * Exercises the startup repair functions against real SQLite catalogs and real files in temporary
 * folders: import tasks cut off midway, unfinished bar builds, empty or damaged catalogs, and
 * abandoned temporary files. The catalog tests put rows in through a small repository helper, pass
 * only its path to the function under test, then read the rows back or look at the disk. In the
 * resume test the services are lambdas that record their calls, so the expected order of marking
 * and spawning can be compared without starting a build. The sweep tests rely on POSIX processes:
 * one forks to obtain the id of an ended process, the other kills a child in the middle of a
 * build.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/schema.hpp"
#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "common/testing/temp_dir.hpp"
#include "startup/startup_repair.hpp"
#include "common/fs.hpp"
#include "common/temp_sweep.hpp"
#include "common/testing/kill_child.hpp"
#include "local_data/local_index/background_bars.hpp"
#include "local_data/local_index/tests/package_fixture.hpp"

namespace vd::startup {
namespace {

namespace stdfs = std::filesystem;

// A repository folder with a catalog in the shared schema.
class Repository {
 public:
  // The file is prepared first, then opened, and the tables come last because they are made
  // through the open connection. Failures are noted with EXPECT, since gtest's ASSERT macros
  // return from the function and cannot be used in a constructor.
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
  // Gives the rows as one string: columns are joined by "|", each row ends in ";", and SQL NULL
  // shows as NULL. A single count of five is therefore "5;".
  std::string query(const std::string& sql) { return catalog::test::rows_text(db_, sql); }
  // Both times are set to 1, so a row the repair touches can be told from one it leaves alone. The
  // ASSERTs leave only this helper; the calling test carries on after a failure.
  void add_task(const std::string& id, const std::string& status, const char* last_error = nullptr) {
    auto stmt = db_.prepare(
        "INSERT INTO import_tasks (id, source_path, symbol, status, created_at_ms, updated_at_ms, last_error) "
        "VALUES (?1, '/in.csv', 'EURUSD', ?2, 1, 1, ?3)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, id) && stmt->bind(2, status));
    // A null pointer is stored as SQL NULL, not as empty text, so the tests can tell "no error
    // recorded" from a recorded one.
    ASSERT_TRUE(last_error ? stmt->bind(3, last_error) : stmt->bind_null(3));
    ASSERT_TRUE(stmt->run());
  }
  // `updated` becomes updated_at_ms, the value that decides which packages are resumed first. The
  // manifest path is only written into the row here; no file is made.
  void add_asset(const std::string& id, const std::string& root, const std::string& task, const std::string& source_type,
                 int updated) {
    auto stmt = db_.prepare(
        "INSERT INTO local_assets (asset_id, symbol, data_format, source_type, target_format, tickpack_version,"
        " import_task_id, root_path, manifest_path, status, created_at_ms, updated_at_ms, checked_at_ms)"
        " VALUES (?1, 'EURUSD', 'tickpack', ?2, 'tickpack-v4-local', 'V4-Local', ?3, ?4, ?5, 'ready', 1, ?6, 1)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, id) && stmt->bind(2, source_type) && stmt->bind(4, root) && stmt->bind(5, root + "/manifest.json") &&
                stmt->bind(6, std::int64_t{updated}));
    // Without a task the column is NULL, and the resume test then expects the asset id to serve as
    // the build's key.
    ASSERT_TRUE(task.empty() ? stmt->bind_null(3) : stmt->bind(3, task));
    ASSERT_TRUE(stmt->run());
  }
  // A ready CSV-import package with a manifest and completed bar caches.
  void add_package(const std::string& id, int updated, const std::vector<std::string>& completed, bool manifest = true,
                   const std::string& task = "") {
    const stdfs::path root = path() / "imports" / id;
    stdfs::create_directories(root);
    // The stream is a temporary that closes at the end of the statement, so the manifest is on
    // disk before the row naming it is added.
    if (manifest) std::ofstream(root / "manifest.json") << "{}";
    add_asset(id, root.string(), task, "csv_import", updated);
    // One completed row per timeframe. Parameter ?2 is bound once and fills both timeframe and
    // cache_id.
    for (const auto& tf : completed) {
      auto stmt = db_.prepare(
          "INSERT INTO bar_caches (asset_id, timeframe, cache_id, install_rel, local_path, status, updated_at_ms)"
          " VALUES (?1, ?2, ?2, '', '', 'completed', 1)");
      ASSERT_TRUE(stmt && stmt->bind(1, id) && stmt->bind(2, tf) && stmt->run());
    }
  }
  const stdfs::path& path() const { return dir_.path(); }

 private:
  // Members are destroyed in reverse order, so the connection closes before the temporary folder
  // object goes. Keep the folder declared first.
  testing::TempDir dir_;
  sqlite::Connection db_;
};

// The nine timeframes that make a package count as finished. MN1 has to stay last, because a test
// drops the last element to get a package that lacks just that one.
const std::vector<std::string> kAll = {"M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"};

// A missing catalog is a success with zero builds, and neither call may create the file as a side
// effect.
TEST(StartupRepair, NoCatalogMeansNothingToDo) {
  testing::TempDir empty;
  EXPECT_TRUE(mark_interrupted_import_tasks(empty.path()));
  EXPECT_EQ(resume_v4_background_bar_builds(empty.path(), {}).value(), 0u);
  EXPECT_FALSE(stdfs::exists(empty.path() / "catalog.sqlite"));
}

// Each status doubles as the task's id, so a result row such as "opening|interrupted|..." still
// tells what the task was before. The four statuses of work in progress change; the four final
// ones keep both status and NULL error.
TEST(StartupRepair, CutOffImportTasksBecomeInterrupted) {
  Repository repo;
  for (const char* s : {"running", "opening", "finalizing", "cancelling", "completed", "failed", "cancelled", "interrupted"}) {
    repo.add_task(s, s);
  }
  // A task that already carries an error changes its status but keeps its own text; the note only
  // fills an empty last_error.
  repo.add_task("kept", "running", "disk full");
  ASSERT_TRUE(mark_interrupted_import_tasks(repo.path()));
  const std::string note(kInterruptedImportNote);
  EXPECT_EQ(repo.query("SELECT id, status, last_error FROM import_tasks ORDER BY rowid"),
            "running|interrupted|" + note + ";opening|interrupted|" + note + ";finalizing|interrupted|" + note +
                ";cancelling|interrupted|" + note +
                ";completed|completed|NULL;failed|failed|NULL;cancelled|cancelled|NULL;interrupted|interrupted|NULL;"
                "kept|interrupted|disk full;");
  // Rows start with the time 1, so a value above 1000 was written by the repair. Four tasks in
  // progress plus "kept" make five; the four final ones must not be touched.
  EXPECT_EQ(repo.query("SELECT COUNT(*) FROM import_tasks WHERE updated_at_ms > 1000"), "5;");
}

// Packages are taken by falling update value. 100 is complete and 80 has lost its manifest, so
// both are passed over; 90, 70, 60 and 50 fill the four places, and 40 and 30 are left.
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
  // Has the highest update value of all, so it would come first if the source type were not looked
  // at. It must be neither marked nor take one of the four places.
  repo.add_asset("other", "/x", "", "download", 999);

  std::vector<std::string> marked;
  std::vector<std::string> spawned;
  CatalogServices services;
  // The call is recorded before the failure is returned, so the list shows that marking
  // "fails-mark" was tried even though no build follows.
  services.set_background_bar_status = [&](const stdfs::path&, const stdfs::path& root, std::string_view status) -> Status {
    marked.push_back(root.filename().string() + ":" + std::string(status));
    if (root.filename() == "fails-mark") return unexpected(std::string("locked"));
    return {};
  };
  // The key is the import task's id where the asset has one and the asset id otherwise: "task-9"
  // for missing-mn1, but "fresh" for fresh.
  services.spawn_background_bars = [&](const stdfs::path& catalog, const stdfs::path& root, const std::string& key) {
    EXPECT_EQ(catalog, repo.path() / "catalog.sqlite");
    spawned.push_back(root.filename().string() + ":" + key);
  };
  // Only the file goes; the catalog row stays. The package can be passed over only if the disk is
  // checked as well as the catalog.
  stdfs::remove(repo.path() / "imports" / "no-manifest" / "manifest.json");

  auto count = resume_v4_background_bar_builds(repo.path(), services);
  ASSERT_TRUE(count) << count.error();
  // Four unfinished packages are selected; the one that cannot be marked
  // gets no build and is not counted.
  EXPECT_EQ(*count, 3u);
  // Marking follows the update order 90, 70, 60, 50. The failure at 70 does not stop the two after
  // it, and no further package is taken in its place.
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
  // A lookup that fails counts as a missing table through value_or(false), so an error cannot pass
  // as success.
  for (const char* table : {"import_tasks", "local_assets", "bar_caches", "metadata"}) {
    EXPECT_TRUE(catalog::table_exists(*db, table).value_or(false)) << table;
  }
}

// 4096 times 'x' has no SQLite header, so the file is not a database. The repair still succeeds:
// it leaves the rebuild marker behind and puts a usable catalog with tables at the same path.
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
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left open and printed on failure.
  EXPECT_EQ(marked.error().rfind("open replay catalog " + (dir.path() / "catalog.sqlite").string() +
                                     ": create catalog recovery directory ",
                                 0),
            0u)
      << marked.error();
}


// Each folder the sweep looks in, with a final name its own writers make
// there: of nine kinds of file, only the program's temporary whose writer
// ended a while ago goes. A user's file of a like shape stays, as does a
// temporary the folder's writers never make.
TEST(StartupSweep, RemovesOnlyTheProgramsOwnAbandonedTemporaries) {
  testing::TempDir root;
  const stdfs::path app = root / "app";
  const stdfs::path repo = root / "repo";
  const stdfs::path package = repo / "imports" / "EURUSD_x_v4_local.tickpack";
  // The child ends at once and is reaped, which leaves an id whose process is gone. _exit skips
  // the exit handlers and stream flushing the child inherited from the test program.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const auto dead = static_cast<std::uint32_t>(child);
  const auto alive = static_cast<std::uint32_t>(::getpid());
  using Style = TemporaryStyle;
  // One folder the sweep visits, with the naming style its writers use and a final name that
  // belongs elsewhere.
  struct Folder {
    stdfs::path dir;
    std::string final_name;  // a file its writers make
    Style style;
    std::string foreign;  // a temporary's final name of ours, but of another folder
  };
  const Folder folders[] = {
      {app, "app-settings.json", Style::Replace, "manifest.json"},
      {app / "projects", "a_00.tarvik-project.json", Style::Replace, "app-settings.json"},
      {app / "diagnostics", "tarvik-diagnostics-1765900000000.json", Style::Replace, "a_00.tarvik-project.json"},
      {app / "health-cache", "0123456789abcdef.json", Style::Replace, "app-settings.json"},
      {repo, ".catalog-rebuild-required.json", Style::Replace, "app-settings.json"},
      {repo / "imports", "EURUSD_t_1.tickbin", Style::Hidden, "app-settings.json"},
      {package, "manifest.json", Style::Replace, "app-settings.json"},
      {package / "bars" / "M5" / "full", "EURUSD_M5_full.qxbars", Style::Hidden, "EURUSD_H1_full.qxbars"},
  };
  // The same instant in two units: 1765900000000 ms times 1,000,000 gives the ns value.
  // Hidden-style names are stamped in nanoseconds, Replace-style names in milliseconds.
  const std::uint64_t ms = 1765900000000, ns = 1765900000000000000;
  const auto old_time = stdfs::file_time_type::clock::now() - std::chrono::minutes(5);
  // One kind of file: how its name is built for a folder, whether its write time is set back, and
  // whether the sweep should remove it.
  struct Kind {
    const char* what;
    std::function<std::string(const Folder&)> name;
    bool old;
    bool removed;
  };
  const auto stamp = [&](const Folder& f) { return f.style == Style::Hidden ? ns : ms; };
  // The fresh file's stamp is one higher than that of the first kind. With equal stamps both would
  // have the same path, and the second write would make the file that should be removed look new.
  const Kind kinds[] = {
      {"ours, writer ended", [&](const Folder& f) { return temporary_name(f.final_name, dead, stamp(f), f.style); }, true, true},
      {"ours, writer alive", [&](const Folder& f) { return temporary_name(f.final_name, alive, stamp(f), f.style); }, true, false},
      {"ours, still fresh", [&](const Folder& f) { return temporary_name(f.final_name, dead, stamp(f) + 1, f.style); }, false, false},
      {"a user's dated file", [](const Folder&) { return std::string("report.2024.0115.tmp"); }, true, false},
      {"a user's file of our shape", [&](const Folder&) { return temporary_name("user-notes", dead, ms, Style::Replace); }, true, false},
      {"the final file", [](const Folder& f) { return f.final_name; }, true, false},
      {"a backup", [&](const Folder& f) { return temporary_name(f.final_name, dead, ms, Style::Replace, "bak"); }, true, false},
      {"a quarantined copy", [&](const Folder& f) { return temporary_name(f.final_name, dead, ms, Style::Replace, "corrupt"); }, true, false},
      {"another folder's", [&](const Folder& f) { return temporary_name(f.foreign, dead, stamp(f), f.style); }, true, false},
  };
  struct Made {
    stdfs::path path;
    bool removed;
    std::string what;
  };
  std::vector<Made> made;
  for (const Folder& f : folders) {
    stdfs::create_directories(f.dir);
    for (const Kind& k : kinds) {
      const stdfs::path path = f.dir / k.name(f);
      std::ofstream(path) << "";
      // Set after the stream has closed, as writing would renew the time. Files not marked old
      // keep the present time.
      if (k.old) stdfs::last_write_time(path, old_time);
      made.push_back({path, k.removed, k.what});
    }
  }
  // Below the folders the writers use, nothing is looked at.
  stdfs::create_directories(package / "deeper");
  // Name, writer and age all match what is removed one level up, so only its place can save it.
  const stdfs::path deeper = package / "deeper" / temporary_name("manifest.json", dead, ms, Style::Replace);
  std::ofstream(deeper) << "";
  stdfs::last_write_time(deeper, old_time);

  // Just one of the nine kinds goes in each folder, so the count equals the number of folders: 8
  // of 72 files.
  EXPECT_EQ(sweep_abandoned_temporaries(app, repo), std::size(folders));
  for (const Made& m : made) EXPECT_EQ(stdfs::exists(m.path), !m.removed) << m.what << ": " << m.path;
  EXPECT_TRUE(stdfs::exists(deeper));
  // Without a repository only the data folder is swept; a missing folder is no failure.
  EXPECT_EQ(sweep_abandoned_temporaries(root / "none", std::nullopt), 0u);
}

// A package bar build killed while it writes leaves its temporaries in the
// package's bar-cache folders; once they are old enough, the next start's
// sweep removes them all and keeps the package's own files.
TEST(StartupSweep, ClearsWhatAKilledPackageBarBuildLeft) {
  testing::TempDir root;
  const stdfs::path app = root / "app";
  const stdfs::path repo = root / "repo";
  stdfs::create_directories(repo / "imports");
  const stdfs::path package = local_index::test::make_package(repo / "imports", "EURUSD_x_v4_local.tickpack",
                                                              local_index::test::tick_csv(2024, 1, 25, 3000, 13));
  // Lists either the .tmp files or all the others. The iterator's order is unspecified, so the
  // result is sorted to make lists taken at different times comparable.
  const auto files_below = [&](bool temporaries) {
    std::vector<stdfs::path> out;
    for (const auto& e : stdfs::recursive_directory_iterator(package)) {
      if (e.is_regular_file() && e.path().extension() == ".tmp" && temporaries) out.push_back(e.path());
      if (e.is_regular_file() && e.path().extension() != ".tmp" && !temporaries) out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto kept = files_below(false);

  // Stops for good once the third temporary is being made.
  ASSERT_TRUE(vd::testing::kill_child_at_point([&](const std::function<void()>& reached) {
    // The counter comes last in the condition, so only creations of .tmp files raise it. The first
    // two pass; the third calls `reached`, where the child is killed.
    int made = 0;
    fs::ScopedFaultHook stop([&](fs::FileOp op, const stdfs::path& p) {
      if (op == fs::FileOp::Create && p.extension() == ".tmp" && ++made == 3) reached();
      return 0;
    });
    (void)local_index::build_v4_local_bar_caches(package);
  })) << "the build ended before it was to be killed";

  const auto left = files_below(true);
  // The first two temporaries must be there; whether the third already exists at the kill is left
  // open.
  ASSERT_GE(left.size(), 2u);
  // Four steps up from a file in package/bars/M5/full lead through full, M5 and bars to the
  // package, so this fixes the depth at which the build leaves its temporaries.
  for (const auto& p : left) EXPECT_EQ(p.parent_path().parent_path().parent_path().parent_path(), package) << p;
  // A start within a minute of the kill keeps them: their writer's process
  // id may belong to a live process by now.
  EXPECT_EQ(sweep_abandoned_temporaries(app, repo), 0u);
  const auto old_time = stdfs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const auto& p : left) stdfs::last_write_time(p, old_time);
  EXPECT_EQ(sweep_abandoned_temporaries(app, repo), left.size());
  EXPECT_EQ(files_below(true), std::vector<stdfs::path>{});
  // `kept` was listed before the build, so this also shows that the killed build had put no file
  // under a final name.
  EXPECT_EQ(files_below(false), kept);
}

}  // namespace
}  // namespace vd::startup
