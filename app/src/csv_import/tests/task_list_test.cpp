// The listed import tasks: the three derived fields over status, source,
// output on disk, leftovers and a running import, the row conversion and
// the JSON view.
#include "csv_import/task_list.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "common/testing/temp_dir.hpp"
#include "csv_import/import_tasks.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/worker_files.hpp"

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Folder puts a directory at the source path, so the path exists but holds no file to read;
// Missing leaves nothing there. The failed and interrupted rows expect no resume for either.
enum class Source { File, Folder, Missing };
// ManifestIsFolder makes manifest.json a directory. A check for mere existence would take that
// package for a finished one; the table expects it to count as leftover output.
enum class Output { None, TickFile, PackageWithManifest, PackageWithoutManifest, ManifestIsFolder };

// One stored task and what the list must derive from it. The fields down to running set up the
// row, its files and the registry of running imports; resume, cleanup and hint are the expected
// results, with nullopt for no hint.
struct Row {
  const char* name;
  const char* target;
  const char* status;
  Source source;
  Output output;
  bool leftovers;
  bool running;
  bool resume;
  bool cleanup;
  std::optional<std::string_view> hint;
};

class TaskList : public ::testing::Test {
 protected:
  // The listing and pruning calls further down get just the folder, yet must see the rows stored
  // through this path, so the file name has to be the one they look for.
  stdfs::path catalog() const { return dir_.path() / "catalog.sqlite"; }

  // Lays out the row's files and stores it; the stored output path.
  std::string store(const Row& r, int n) {
    const stdfs::path base = dir_.path() / ("t" + std::to_string(n));
    stdfs::create_directories(base);
    const stdfs::path source = base / "in.csv";
    if (r.source == Source::File) std::ofstream(source) << "time,bid,ask\n";
    if (r.source == Source::Folder) stdfs::create_directories(source);
    // The target is compared with the exact text tickbin-v1, so TICKBIN-V1 and csv-v0 get a
    // package path too, whatever their output kind. The csv-v0 row then has a plain file where a
    // package folder would be.
    const bool package = r.output == Output::PackageWithManifest || r.output == Output::PackageWithoutManifest ||
                         r.output == Output::ManifestIsFolder || std::string_view(r.target) != "tickbin-v1";
    const stdfs::path root = base / (package ? "out_v4_local.tickpack" : "out.tickbin");
    switch (r.output) {
      case Output::None: break;
      case Output::TickFile: std::ofstream(root) << "ticks"; break;
      case Output::PackageWithManifest:
        stdfs::create_directories(root);
        std::ofstream(root / "manifest.json") << "{}";
        break;
      case Output::PackageWithoutManifest: stdfs::create_directories(root / "ticks"); break;
      case Output::ManifestIsFolder: stdfs::create_directories(root / "manifest.json"); break;
    }
    // A leftover sits beside the output and carries its whole name after a dot, for example
    // .out.tickbin.4711.1.tmp for out.tickbin. That name is what ties it to the task.
    if (r.leftovers) std::ofstream(base / ("." + root.filename().string() + ".4711.1.tmp")) << "x";
    // The stored path ends in MANIFEST.JSON while the file on disk is manifest.json. On a
    // case-sensitive file system the stored path names no file, yet the cancelled package with a
    // manifest must still count as complete.
    const std::string output = package ? (root / "MANIFEST.JSON").string() : root.string();
    NewImportTask t;
    t.id = r.name;
    t.source_path = source.string();
    t.target_format = r.target;
    t.output_path = output;
    t.symbol = "EURUSD";
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion returns without a value and does
    // not compile in a function that returns a string.
    EXPECT_TRUE(insert_import_task(catalog(), t));
    EXPECT_TRUE(set_import_task_status(catalog(), r.name, r.status, std::nullopt, false));
    return output;
  }

  testing::TempDir dir_;
};

TEST_F(TaskList, DerivedFieldsFollowStatusSourceOutputLeftoversAndRunning) {
  using enum Source;
  using enum Output;
  // Several rows pin which rule wins. A missing source outranks leftovers in the hint, though
  // cleanup stays possible; an interrupted task keeps its own hint even with leftovers, while a
  // failed one changes to the leftovers hint. A running import blocks cleanup but not the resume
  // flag. Status and target ignore case, but a leading blank in the status is not trimmed and
  // turns everything off.
  const Row rows[] = {
      {"interrupted", "tickbin-v1", "interrupted", File, None, false, false, true, false, kHintInterrupted},
      {"interrupted, leftovers", "tickbin-v1", "interrupted", File, None, true, false, true, true, kHintInterrupted},
      {"cancelled", "tickbin-v1", "cancelled", File, None, false, false, true, false, kHintCancelled},
      {"cancelled package with manifest", "tickpack-v4-local", "cancelled", File, PackageWithManifest, false, false, true,
       false, kHintCancelled},
      {"failed", "tickbin-v1", "failed", File, None, false, false, true, false, kHintFailed},
      {"failed, tick file left", "tickbin-v1", "failed", File, TickFile, false, false, true, true, kHintLeftovers},
      {"FAILED in capitals", "TICKBIN-V1", "FAILED", File, None, false, false, true, false, kHintFailed},
      {"interrupted with a blank", "tickbin-v1", " interrupted", File, None, false, false, false, false, std::nullopt},
      {"failed package without manifest", "tickpack-v4-local", "failed", File, PackageWithoutManifest, false, false,
       true, true, kHintLeftovers},
      {"manifest entry is a folder", "tickpack-v4-local", "failed", File, ManifestIsFolder, false, false, true, true,
       kHintLeftovers},
      {"source missing", "tickbin-v1", "failed", Missing, TickFile, false, false, false, true, kHintSourceMissing},
      {"source is a folder", "tickbin-v1", "interrupted", Folder, None, false, false, false, false, kHintSourceMissing},
      {"stored running, nothing runs, source missing", "tickbin-v1", "running", Missing, None, false, false, false,
       false, kHintSourceMissing},
      {"stored running, nothing runs", "tickbin-v1", "running", File, TickFile, true, false, false, false,
       std::nullopt},
      {"completed", "tickbin-v1", "completed", Missing, TickFile, true, false, false, false, std::nullopt},
      {"running in this process", "tickbin-v1", "cancelled", File, TickFile, true, true, true, false,
       kHintStillStopping},
      {"other target", "csv-v0", "failed", File, TickFile, true, false, false, false, std::nullopt},
  };
  int n = 0;
  // The number gives each row its own folder. Many rows share the output name out.tickbin, so in
  // one common folder the leftovers of one would show up for the others.
  for (const Row& r : rows) store(r, n++);
  for (const Row& r : rows) {
    if (r.running) register_running_import(r.name);
  }
  auto db = catalog::open_catalog(catalog());
  auto listed = list_import_tasks(*db, 1000);
  // The registry belongs to the process, not to this fixture. The ids are taken out before the
  // first ASSERT, since a failed one leaves the test at once and would keep them registered for
  // later tests.
  for (const Row& r : rows) {
    if (r.running) unregister_running_import(r.name);
  }
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows are looked up by id because they are stored in quick succession and their order in the
    // list is not fixed. With the size check before it, this also shows that no other task is
    // listed.
    const auto it = std::find_if(listed->begin(), listed->end(), [&](const ImportTask& t) { return t.id == r.name; });
    ASSERT_NE(it, listed->end());
    EXPECT_EQ(it->can_resume, r.resume);
    EXPECT_EQ(it->can_cleanup, r.cleanup);
    EXPECT_EQ(it->recovery_hint, r.hint ? std::optional<std::string>(*r.hint) : std::nullopt);
  }
}

TEST_F(TaskList, ListIsNewestFirstAtMostThirtyAndWrittenInItsKeyOrder) {
  // At this point no catalog file has been created, and that must give an empty list and not an
  // error.
  auto empty = list_csv_import_tasks(dir_.path());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "[]");
  {
    auto db = catalog::open_catalog(catalog());
    // The creation times are equal and the update time is i, so the order can come from the update
    // time alone. With 35 rows and a limit of 30, k34 comes first and k5 last (34 - 29).
    for (int i = 0; i < 35; ++i) {
      // The values are out of range on purpose, to show what the row conversion does with them.
      // last_ns is left out and so must come back as null.
      auto stmt = db->prepare(
          "INSERT INTO import_tasks (id, source_path, symbol, status, created_at_ms, updated_at_ms, first_ns, "
          "quality_score, quality_notes, digits, rows_read, max_tick_gap_ms) "
          "VALUES (?1, '/none.csv', 'EURUSD', 'completed', 1, ?2, -1500000, 250, "
          "'[\"  a \", \"\", \"b\"]', 9999999999, -4, 5)");
      ASSERT_TRUE(stmt->bind(1, "k" + std::to_string(i)));
      ASSERT_TRUE(stmt->bind(2, static_cast<std::int64_t>(i)));
      ASSERT_TRUE(stmt->run());
    }
  }
  const json list = json::parse(list_csv_import_tasks(dir_.path()).value());
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list.front()["id"], "k34");
  EXPECT_EQ(list.back()["id"], "k5");
  const json& t = list.front();
  // -1500000 ns / 1000000 = -1.5 ms: the fraction and the sign both survive.
  EXPECT_EQ(t["firstMs"], -1.5);
  EXPECT_EQ(t["qualityScore"], 100);
  EXPECT_EQ(t["qualityNotes"], json({"a", "b"}));
  // Too large a score is cut to its upper bound, but digits that do not fit become 0. Keeping just
  // the low 32 bits of 9999999999 would give 1410065407 instead.
  EXPECT_EQ(t["digits"], 0);
  EXPECT_EQ(t["rowsRead"], 0);
  EXPECT_EQ(t["maxTickGapMs"], 5.0);
  EXPECT_TRUE(t["lastMs"].is_null());
  std::vector<std::string> keys;
  // ordered_json keeps the keys as written, whereas plain json sorts them by name and would hide a
  // changed order. k0 is older than the 30 listed tasks, so the lookup by id must not stop at the
  // list's limit.
  const auto one = nlohmann::ordered_json::parse(import_task_json(find_listed_import_task(catalog(), "k0").value()));
  for (const auto& [k, v] : one.items()) keys.push_back(k);
  ASSERT_EQ(keys.size(), 36u);
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys[4], "sourceEncoding");
  EXPECT_EQ(keys.back(), "recoveryHint");
  auto missing = find_listed_import_task(catalog(), "zz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "导入任务不存在: zz");
}

// After 100 imports the worker folder keeps the files of the 30 tasks the
// list shows, of a running task and of the resumable ones further down;
// older tasks' files, files of ids no row has, and the temporary copies of
// tasks that are not running go.
TEST_F(TaskList, WorkerFilesOfOldTasksArePrunedAtStartUp) {
  const stdfs::path folder = dir_.path() / ".csv-import-workers";
  stdfs::create_directories(folder);
  const stdfs::path source = dir_.path() / "in.csv";
  std::ofstream(source) << "time,bid,ask\n";
  const auto files_of = [&](const std::string& id) {
    const auto p = worker_file_paths(catalog(), id);
    return std::vector<stdfs::path>{p.request, p.status, p.result};
  };
  std::set<std::string> expected;
  for (int n = 0; n < 100; ++n) {
    // Task 99 is the newest. Of the 70 older ones, 10 failed, 5 of those
    // with their source gone, one is running and one was stopped.
    const std::string id = "import " + std::to_string(n);
    // The newest 30 are tasks 70 to 99. Of the older ones the multiples of 7 from 0 to 63 failed,
    // and the even ones among them (0, 14, 28, 42, 56) lost their source. Neither 3 nor 5 is a
    // multiple of 7, so the groups do not overlap.
    const bool newest = n >= 70;
    const bool failed = n < 70 && n % 7 == 0;
    const bool source_gone = failed && n % 2 == 0;
    // Task 3 is running by its stored status alone; nothing registers it in this process. Its
    // files must stay all the same.
    const char* status = n == 3 ? "running" : n == 5 ? "cancelled" : failed ? "failed" : "completed";
    NewImportTask t;
    t.id = id;
    t.source_path = source_gone ? (dir_.path() / "gone.csv").string() : source.string();
    t.target_format = "tickbin-v1";
    t.output_path = (dir_.path() / ("out" + std::to_string(n) + ".tickbin")).string();
    t.symbol = "EURUSD";
    ASSERT_TRUE(insert_import_task(catalog(), t));
    ASSERT_TRUE(set_import_task_status(catalog(), id, status, std::nullopt, false));
    {
      auto db = catalog::open_catalog(catalog());
      ASSERT_TRUE(db);
      // Tasks stored this quickly could share an update time. Setting 1000 + n after the last
      // other write to the row makes n the order of age.
      ASSERT_TRUE(db->exec("UPDATE import_tasks SET updated_at_ms = " + std::to_string(1'000 + n) + " WHERE id = '" + id + "'"));
    }
    for (const auto& f : files_of(id)) std::ofstream(f) << "{}";
    // A failed task whose source is gone can't be resumed, so nothing needs its files any more.
    const bool kept = newest || n == 3 || n == 5 || (failed && !source_gone);
    for (const auto& f : files_of(id)) {
      if (kept) expected.insert(f.filename().string());
    }
  }
  // A status copy of a running task stays, of a listed finished one goes;
  // files of an id without a row go; other names stay.
  std::ofstream(folder / "import_3.status.tmp") << "{}";
  // Task 99 is listed and keeps its three files, but it is completed, so this extra copy goes.
  std::ofstream(folder / "import_99.result.bak") << "{}";
  std::ofstream(folder / "gone-task.request.json") << "{}";
  std::ofstream(folder / "notes.txt") << "x";
  expected.insert({"import_3.status.tmp", "notes.txt"});

  auto removed = prune_worker_files(dir_.path());
  ASSERT_TRUE(removed) << removed.error();
  std::set<std::string> left;
  for (const auto& e : stdfs::directory_iterator(folder)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, expected);
  // 90 files of the newest tasks, 6 of tasks 3 and 5, 15 of the resumable failed ones (7, 21, 35,
  // 49, 63) and the 2 extra names make 113. Of the 300 + 4 files written, 191 are therefore
  // removed.
  EXPECT_EQ(left.size(), 30u * 3 + 2 * 3 + 5 * 3 + 2);
  EXPECT_EQ(removed->size(), 100u * 3 + 4 - left.size());
  // A second run finds nothing to do.
  EXPECT_EQ(prune_worker_files(dir_.path()).value(), std::vector<std::string>{});
  // No catalog: nothing is touched.
  testing::TempDir bare;
  stdfs::create_directories(bare / ".csv-import-workers");
  std::ofstream(bare / ".csv-import-workers" / "x.status.json") << "{}";
  // Without a catalog no id can be looked up, and each file would seem to belong to a task without
  // a row. Pruning must then do nothing, or it would empty the folder.
  EXPECT_EQ(prune_worker_files(bare.path()).value(), std::vector<std::string>{});
  EXPECT_TRUE(stdfs::exists(bare / ".csv-import-workers" / "x.status.json"));
}

TEST(QualityNotes, ParsedLeniently) {
  EXPECT_EQ(parse_quality_notes(R"(["  a ", "", "b"])"), (std::vector<std::string>{"a", "b"}));
  // Eight notes are cut to six without an error.
  EXPECT_EQ(parse_quality_notes(R"(["1","2","3","4","5","6","7","8"])").size(), 6u);
  EXPECT_EQ(parse_quality_notes("[\"a\"] \n"), (std::vector<std::string>{"a"}));
  // One wrong element rejects the whole array: ["a", 1] gives no notes, not just "a". Blanks and a
  // line break after the closing bracket are accepted, other text there is not.
  for (const char* bad : {R"(["a"] x)", R"({"a":1})", "not json", "", R"(["a", 1])"}) {
    EXPECT_TRUE(parse_quality_notes(bad).empty()) << bad;
  }
}

}  // namespace
}  // namespace vd::csv_import
