/*
 * Tests the project scan, the folder walk, the merge of entries and the full listing on real
 * files. The Listings fixture builds an application folder and a repository whose catalog, records
 * and disk disagree on purpose; its tests then compare what the quick and the deep list show.
 * Further tests run the deep list against a thread that keeps publishing and deleting data, and
 * end scans by a shutdown request. The diagnostic recorder and the shutdown flag are process-wide,
 * so the tests that set them put them back before asserting.
 */
#include "local_data/local_list/local_lists.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "local_data/catalog/local_data.hpp"
#include "common/log.hpp"
#include "common/shutdown.hpp"
#include "common/testing/wait.hpp"
#include "fixture.hpp"
#include "local_data/local_index/local_listing.hpp"
#include "local_data/local_index/tests/package_fixture.hpp"

namespace vd::local_list {
namespace {

using namespace test;

// The recorder is a free function with nowhere to keep what it hears, hence these globals. The
// lock covers its writes; the test reads the events after the recorder has been taken off.
std::mutex events_mutex;
std::vector<std::pair<std::string, std::string>> events;
void remember_event(std::string_view context, std::string_view message) {
  std::lock_guard lock(events_mutex);
  // Both views are copied into strings, so the events outlast the call that reported them.
  events.emplace_back(context, message);
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the contents.
std::vector<std::string> tick_paths(const std::vector<LocalDataFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(stdfs::path(f.tickbin_path).filename().string());
  return out;
}

TEST(ScanProjectFiles, SkipsCorruptAndDataOnlyRecordsWithADiagnostic) {
  testing::TempDir app;
  // The projects folder does not exist yet; that is an empty list, not an error.
  auto none = scan_project_files(app.path(), false);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  write_record(app.path(), record_of("/d/a.tickbin", 10));
  write_record(app.path(), record_of("/d/b.tickbin", 20));
  write_record(app.path(), record_of("/d/c.tickbin", 30, json{{"dataOnly", true}}));
  const auto projects = project::projects_folder(app.path());
  write_text(projects / "bad.tarvik-project.json", "{");
  // Not record names: compared case-sensitively, ".json" required.
  write_text(projects / "BAD.TARVIK-PROJECT.JSON", "{");
  // These files hold broken JSON as well, so a name accepted by mistake would raise the event
  // count checked below.
  write_text(projects / "other.tarvik-project", "{");
  write_text(projects / "plain.json", "{");

  log::set_diagnostic_event_recorder(&remember_event);
  events.clear();
  auto listed = scan_project_files(app.path(), false);
  auto all = scan_project_files(app.path(), true);
  // Taken off before the first ASSERT, because a failing one leaves the test and the recorder
  // would stay installed for those that follow.
  log::set_diagnostic_event_recorder(nullptr);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_TRUE(all) << all.error();
  // Newest first by the records' times, 20 before 10. With data-only records included, c leads
  // with 30.
  EXPECT_EQ(tick_paths(*listed), (std::vector<std::string>{"b.tickbin", "a.tickbin"}));
  EXPECT_EQ(tick_paths(*all), (std::vector<std::string>{"c.tickbin", "b.tickbin", "a.tickbin"}));
  EXPECT_TRUE((*all)[0].data_only);
  // Only the corrupt file is reported; leaving out the data-only record in the first scan raises
  // no event.
  ASSERT_EQ(events.size(), 2u);  // one per scan
  EXPECT_EQ(events[0].first, "project_file.list");
  EXPECT_TRUE(events[0].second.starts_with("skip corrupt project file " + (projects / "bad.tarvik-project.json").string() +
                                           ": "))
      << events[0].second;
}

TEST(CollectLocalDataPaths, FindsTickFilesAndPackagesButNotSkippedFolders) {
  testing::TempDir dir;
  write_tick_file(dir / "a" / "X.TICKBIN", "X", 1);
  // A name that is nothing but ".tickbin" has no extension in std::filesystem terms, so it is not
  // a tick file, while "X.TICKBIN" above shows that the extension is matched without regard to
  // case.
  write_text(dir / "a" / ".tickbin", "x");
  write_text(dir / "a" / "notes.txt", "x");
  write_package(dir / "b" / "p.tickpack", 1, 1);
  // The package is reported as a whole and the walk does not go into it, so this file must not
  // appear.
  write_text(dir / "b" / "p.tickpack" / "inner.tickbin", "x");
  write_text(dir / "skip" / "s.tickbin", "x");
  std::vector<stdfs::path> found;
  ASSERT_TRUE(collect_local_data_paths(dir.path(), {(dir / "skip").string()}, found));
  std::vector<std::string> names;
  for (const auto& p : found) names.push_back(stdfs::relative(p, dir.path()).string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a/X.TICKBIN", "b/p.tickpack"}));
  // A folder that does not exist counts as an empty one and gives success.
  EXPECT_TRUE(collect_local_data_paths(dir / "none", {}, found));
}

// A repository and an application folder side by side, with data that only
// the catalog knows, only the disk knows, only a record knows, and all three.
class Listings : public ::testing::Test {
 protected:
  void SetUp() override {
    write_tick_file(app() / "data" / "EURUSD.tickbin", "EURUSD", 3);
    write_tick_file(app() / "data" / "old.tickbin", "EURUSD", 3);
    write_tick_file(app() / "data" / "loose.TICKBIN", "USDJPY", 2);
    local_index::test::make_package(repo() / "chunks", "GBPUSD.tickpack", local_index::test::tick_csv(2024, 1, 2, 40, 1));
    // An indexed healthy package: its folder is not walked.
    write_text(repo() / "imports" / "x.tickpack" / "inner.tickbin", "x");

    write_record(app(), record_of(at(app() / "data" / "EURUSD.tickbin"), 100));
    write_record(app(), record_of(at(app() / "data" / "old.tickbin"), 90, json{{"dataOnly", true}}));
    // Lies outside the local data roots, so the deep list must leave this record out.
    write_record(app(), record_of("/outside/x.tickbin", 95));
    // Far newer than the catalog row of the same package, 500 against 50, yet the deep list is
    // expected to show the catalog's side: data-only true and the asset id L1.
    write_record(app(), record_of(at(repo() / "imports" / "x.tickpack"), 500));
    // The rows go into two tables. Only local_assets has an asset id, which is why the two
    // packages in assets show null for it. "gone.tickpack" is never created on disk, so it exists
    // as a row and nothing else.
    catalog_exec(repo(),
                 "INSERT INTO local_assets (asset_id, symbol, data_format, tickpack_version, root_path, manifest_path, "
                 "created_at_ms, updated_at_ms, checked_at_ms) VALUES ('L1', 'EURUSD', 'tickpack', 'v4-local', '" +
                     at(repo() / "imports" / "x.tickpack") + "', '" + at(repo() / "imports" / "x.tickpack" / "manifest.json") +
                     "', 1, 50, 1);"
                     "INSERT INTO assets (symbol, data_format, local_path, package_name, installed_at_ms, updated_at_ms) "
                     "VALUES ('GBPUSD', 'tickpack', '" +
                     at(repo() / "chunks" / "GBPUSD.tickpack") + "', 'GBPUSD.tickpack', 1, 40),"
                     "('XAUUSD', 'tickpack', '" + at(repo() / "gone.tickpack") + "', 'gone.tickpack', 1, 30)");
  }
  stdfs::path app() const { return dir_.path() / "app"; }
  stdfs::path repo() const { return dir_.path() / "repo"; }
  std::string at(const stdfs::path& p) const { return p.string(); }

  // What a reader of the list sees of each entry, by path.
  json seen(const std::vector<LocalDataFile>& files) const {
    json out = json::object();
    for (const auto& f : json::parse(local_index::local_data_file_json(files))) {
      const std::string rel = stdfs::relative(f["tickbinPath"].get<std::string>(), dir_.path()).string();
      out[rel] = {f["installStatus"], f["warehouseIssues"], f["dataOnly"], f["localAssetId"]};
    }
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(Listings, QuickListsTheCatalogAlone) {
  // The context holds the application folder, a default balance of 10000 and 5 as the current
  // time.
  auto files = local_index::list_local_data_quick({app(), 10000, 5}, repo());
  ASSERT_TRUE(files) << files.error();
  // "gone.tickpack" still counts as complete: this list does not look at the disk. The deep list
  // below calls the same row missing.
  EXPECT_EQ(seen(*files), json::parse(R"({
    "repo/imports/x.tickpack": ["complete", [], true, "L1"],
    "repo/chunks/GBPUSD.tickpack": ["complete", [], true, null],
    "repo/gone.tickpack": ["complete", [], true, null]
  })"));
}

TEST_F(Listings, DeepMergesCatalogRecordsAndDiskAndChecksEveryEntry) {
  auto files = list_local_data_deep({{app(), 10000, 5}, {}, repo()});
  ASSERT_TRUE(files) << files.error();
  // Six entries: three tick files under the application's data folder, two packages on disk and
  // the catalog row without data. "old.tickbin" stays data-only through its record, and
  // "loose.TICKBIN" is known from the disk alone.
  EXPECT_EQ(seen(*files), json::parse(R"({
    "app/data/EURUSD.tickbin": ["complete", [], false, null],
    "app/data/old.tickbin": ["complete", [], true, null],
    "app/data/loose.TICKBIN": ["complete", [], false, null],
    "repo/imports/x.tickpack": ["complete", [], true, "L1"],
    "repo/chunks/GBPUSD.tickpack": ["complete", [], false, null],
    "repo/gone.tickpack": ["missing", ["catalog 记录指向的本地文件或目录不存在"], false, null]
  })")) << seen(*files).dump(1);
  for (std::size_t i = 1; i < files->size(); ++i) EXPECT_GE((*files)[i - 1].updated_at_ms, (*files)[i].updated_at_ms);

  const auto gbp = std::find_if(files->begin(), files->end(),
                                [](const LocalDataFile& f) { return f.tickbin_path.ends_with("GBPUSD.tickpack"); });
  ASSERT_NE(gbp, files->end());
  EXPECT_EQ(gbp->package_name, "GBPUSD.tickpack");
  EXPECT_GT(gbp->tick_count, 0u);
  // All chunks the package lists are there, so nothing is left over between total and available.
  EXPECT_EQ(gbp->total_chunks, gbp->available_chunks);
}

TEST_F(Listings, DeepWithoutACatalogStillShowsRecordsAndDisk) {
  // The package in "chunks" is the same one that is complete in the test above; only its catalog
  // row is gone now, so the changed verdict comes from that alone.
  stdfs::remove(repo() / "catalog.sqlite");
  auto files = list_local_data_deep({{app(), 10000, 5}, {}, repo()});
  ASSERT_TRUE(files) << files.error();
  const json s = seen(*files);
  EXPECT_EQ(s["app/data/EURUSD.tickbin"], json::parse(R"(["complete", [], false, null])"));
  // A package without its catalog record is always failed.
  EXPECT_EQ(s["repo/chunks/GBPUSD.tickpack"][0], "failed");
  EXPECT_EQ(s["repo/chunks/GBPUSD.tickpack"][1], json::array({"catalog.sqlite 缺少资产记录"}));
  // Without the catalog's word the imported folder is walked.
  EXPECT_TRUE(s.contains("repo/imports/x.tickpack/inner.tickbin"));
}

TEST(OwnTemporaryNames, AreNeverData) {
  // A leading dot is not enough, as ".hidden.tickpack" shows, and neither is a ".tmp" ending
  // without the dot. Both must hold together with one of the program's own endings or markers,
  // otherwise real data would vanish from the lists.
  const std::pair<const char*, bool> cases[] = {
      {".X.tickpack.1234.tmp", true},
      {".X.tickpack.vomar-delete-op-7", true},
      {".EURUSD.tickbin.99.123456.parts", true},
      {".EURUSD.tickbin.99.123.tmp", true},
      {".p.tickpack.tmp.1.qxbars", true},
      {".x.qxbody", true},
      {"X.tickpack", false},
      {"X.tickpack.tmp", false},  // no leading dot: not a name this program makes
      {".tickbin", false},
      {".hidden.tickpack", false},
      {"..", false},
  };
  for (const auto& [name, own] : cases) EXPECT_EQ(local_data::is_own_temporary_name(name), own) << name;
}

// A package being written under its temporary name, and one being deleted
// under its staging name, hold a manifest like any package: neither is data.
TEST_F(Listings, TemporaryAndStagingFoldersAreNotListed) {
  write_package(repo() / "imports" / ".N.tickpack.4242.tmp", 2, 2);
  write_package(repo() / "chunks" / ".GBPUSD.tickpack.vomar-delete-op-1", 2, 2);
  write_package(app() / "data" / ".D.tickpack.7.tmp", 1, 1);
  // Here the temporary name belongs to a folder and the tick file inside has an ordinary name, so
  // the walk has to stop at the folder.
  write_tick_file(app() / "data" / ".EURUSD.tickbin.7.1.parts" / "x.tickbin", "EURUSD", 1);
  auto files = list_local_data_deep({{app(), 10000, 5}, {}, repo()});
  ASSERT_TRUE(files) << files.error();
  for (const auto& f : *files) {
    // Looks for a dot name anywhere in the path, so a file inside a temporary folder is caught
    // too.
    EXPECT_EQ(f.tickbin_path.find("/."), std::string::npos) << f.tickbin_path;
  }
  // The same six as without the extra folders: nothing was added and no real entry was lost.
  EXPECT_EQ(files->size(), 6u);
}

// Imports publish and deletions stage while the list runs. Entries vanish
// between the listing of a folder and the look at them: the list passes
// over them and never fails, and never shows a temporary.
TEST_F(Listings, DeepListNeverFailsWhileDataComesAndGoes) {
  std::atomic<bool> stop{false};
  std::atomic<int> cycles{0};
  std::thread churn([&] {
    // The counter is part of each name, so whatever a failed step leaves behind cannot block the
    // renames of a later cycle.
    for (int i = 0; !stop.load(); ++i) {
      const stdfs::path parent = repo() / "imports";
      const stdfs::path temp = parent / (".P" + std::to_string(i) + ".tickpack.1.tmp");
      const stdfs::path final_dir = parent / ("P" + std::to_string(i) + ".tickpack");
      const stdfs::path staged = parent / (".P" + std::to_string(i) + ".tickpack.vomar-delete-op");
      // Written under the temporary name first, then renamed to the final one, renamed again to
      // the staging name and removed, so a list can meet the package at each of these stages.
      write_package(temp, 40, 40);
      // The error_code forms do not throw on a file system error; an exception leaving the
      // thread's function would end the whole process.
      std::error_code ec;
      stdfs::rename(temp, final_dir, ec);
      write_tick_file(parent / ("T" + std::to_string(i) + ".tickbin"), "EURUSD", 1);
      stdfs::rename(final_dir, staged, ec);
      stdfs::remove_all(staged, ec);
      stdfs::remove(parent / ("T" + std::to_string(i) + ".tickbin"), ec);
      cycles.fetch_add(1);
    }
  });
  int lists = 0;
  // Findings are collected here and judged after the join. Leaving the test while the thread is
  // still joinable would call std::terminate.
  std::vector<std::string> failures, temporaries;
  // Enough rounds on both sides that lists overlap many publications and
  // deletions, however the threads are scheduled.
  const bool raced = vd::testing::wait_until([&] {
    auto files = list_local_data_deep({{app(), 10000, 5}, {}, repo()});
    ++lists;
    if (!files) {
      failures.push_back(files.error());
    } else {
      for (const auto& f : *files) {
        if (f.tickbin_path.find("/.") != std::string::npos) temporaries.push_back(f.tickbin_path);
      }
    }
    // Both counts must reach 200, so neither a fast list nor a fast thread can end the race early.
    // After five minutes the wait gives up and raced is false.
    return lists >= 200 && cycles.load() >= 200;
  }, std::chrono::minutes(5));
  stop = true;
  churn.join();
  EXPECT_TRUE(raced) << lists << " lists, " << cycles.load() << " cycles";
  // The message is built only when the expectation fails, so front() is not reached on an empty
  // vector.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  EXPECT_TRUE(temporaries.empty()) << temporaries.front();
}

// Many records of one package: its size walk and chunk summary are taken
// once per scan and every record shows the same facts.
TEST(ScanProjectFiles, RecordsOfOnePackageShareItsFacts) {
  testing::TempDir app, data;
  const stdfs::path pkg = data / "EURUSD_v4_local.tickpack";
  write_package(pkg, 30, 30);
  const auto projects = project::projects_folder(app.path());
  for (int i = 0; i < 5; ++i) {
    // Written by hand under five names, since write_record derives the name from the data path and
    // would keep overwriting one file.
    write_text(projects / ("r" + std::to_string(i) + ".tarvik-project.json"), record_of(pkg.string(), i + 1).serialize().value());
  }
  auto files = scan_project_files(app.path(), true);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 5u);
  // Measured independently of the scan: the 30 chunk files and the manifest together. Each of the
  // five entries must show this size.
  const auto size = local_data::path_size_bytes(pkg);
  ASSERT_TRUE(size);
  for (const auto& f : *files) EXPECT_EQ(f.tickbin_file_size, size->size_bytes);
}

// At shutdown a long scan ends at its next step instead of keeping the
// process alive.
TEST(ScanProjectFiles, StopsAtShutdown) {
  testing::TempDir app, data;
  write_package(data / "p.tickpack", 3, 3);
  write_record(app.path(), record_of((data / "p.tickpack").string(), 1));
  // Set only after the fixtures are on disk, so the three calls below have real work that they
  // must break off.
  request_shutdown();
  auto scanned = scan_project_files(app.path(), true);
  auto walked = local_data::path_size_bytes(data / "p.tickpack");
  std::vector<stdfs::path> found;
  auto collected = collect_local_data_paths(data.path(), {}, found);
  // Cleared before the assertions, because a failing ASSERT would leave the test with the flag set
  // and later scans would stop at once.
  shutdown_flag().store(false);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), kShuttingDownText);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), kShuttingDownText);
  ASSERT_FALSE(collected);
  EXPECT_EQ(collected.error(), kShuttingDownText);
}

TEST(InsertNewerLocalDataFile, KeepsTheFresherEntryAndTheFirstOnEqualTimes) {
  EntryMap map;
  LocalDataFile a, b, c;
  a.tickbin_path = "/d/x.tickpack";
  a.updated_at_ms = 5;
  // Names the manifest inside the package while the other entries name the folder; both must lead
  // to the same key.
  b.tickbin_path = "/d/x.tickpack/manifest.json";
  b.updated_at_ms = 5;
  b.symbol = "second";
  c.tickbin_path = "/d/x.tickpack";
  c.updated_at_ms = 6;
  c.symbol = "newer";
  insert_newer_local_data_file(map, a);
  insert_newer_local_data_file(map, b);
  ASSERT_EQ(map.size(), 1u);
  // Times are equal, 5 and 5, so the first entry stays; "second" would mean that it had been
  // replaced.
  EXPECT_EQ(map.begin()->second.symbol, "");
  // 6 is later than 5, so this entry takes the place of the first.
  insert_newer_local_data_file(map, c);
  EXPECT_EQ(map.begin()->second.symbol, "newer");
}

}  // namespace
}  // namespace vd::local_list
