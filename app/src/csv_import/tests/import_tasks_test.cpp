// The import task table: statements, their NULL and keep rules, the
// migration of an older table under concurrent first use, and the small
// rules of status, target and output root.
#include "csv_import/import_tasks.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "common/testing/temp_dir.hpp"

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;
using catalog::test::rows_text;

// A task with fixed parameters, so that tests differ only by id. The price scale is left unset to
// read back as NULL, the offset is negative to check that its sign survives, and the total of 500
// is the value that later updates keep or replace.
NewImportTask task(std::string id) {
  NewImportTask t;
  t.id = std::move(id);
  t.source_path = "/data/EURUSD ticks.csv";
  t.source_schema = "auto_detect:with_headers";
  t.source_encoding = "utf-8";
  t.target_format = "tickbin-v1";
  t.output_path = "/repo/imports/EURUSD_t_1.tickbin";
  t.symbol = "EURUSD";
  t.digits = 5;
  t.timezone_offset_minutes = -120;
  t.performance_mode = "balanced";
  t.parallel_workers = 2;
  t.total_bytes = 500;
  return t;
}

// gtest builds a new fixture for each test, so each one starts in its own folder without a
// catalog. `query` opens its own connection on each call and so reads what the code under test has
// stored in the file, not the state of a shared handle.
class TaskTable : public ::testing::Test {
 protected:
  stdfs::path catalog() const { return dir_.path() / "catalog.sqlite"; }
  std::string query(const std::string& sql) {
    auto db = catalog::open_catalog(catalog());
    return rows_text(*db, sql);
  }
  testing::TempDir dir_;
};

TEST_F(TaskTable, AnOlderTableIsMigratedOnceWhenEightThreadsUseItFirstAtOnce) {
  {
    // The scope ends the setup connection before the threads start, so they compete only with each
    // other.
    auto db = catalog::open_catalog(catalog());
    ASSERT_TRUE(db->exec(
        "CREATE TABLE import_tasks (id TEXT PRIMARY KEY, source_path TEXT NOT NULL, source_file_name TEXT NOT NULL "
        "DEFAULT '', source_schema TEXT NOT NULL DEFAULT '', target_format TEXT NOT NULL DEFAULT '', output_path TEXT "
        "NOT NULL DEFAULT '', symbol TEXT NOT NULL, digits INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL, "
        "total_bytes INTEGER NOT NULL DEFAULT 0, bytes_read INTEGER NOT NULL DEFAULT 0, rows_read INTEGER NOT NULL "
        "DEFAULT 0, rows_written INTEGER NOT NULL DEFAULT 0, rows_skipped INTEGER NOT NULL DEFAULT 0, first_ns "
        "INTEGER, last_ns INTEGER, created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL, completed_at_ms "
        "INTEGER, last_error TEXT);"
        "INSERT INTO import_tasks (id, source_path, symbol, status, created_at_ms, updated_at_ms) "
        "VALUES ('old', '/x.csv', 'XAUUSD', 'completed', 1, 2);"));
  }
  // Each thread writes only its own slot, so no lock is needed, and the slots are read only after
  // the joins.
  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Even threads insert and odd ones load the old row, so the migration must work whether a
      // write or a read comes first. SQLite refuses to add a column twice, so two threads
      // migrating at once would show up as an error text here.
      if (i % 2 == 0) {
        if (auto done = insert_import_task(catalog(), task("t" + std::to_string(i))); !done) errors[i] = done.error();
      } else if (auto loaded = load_import_task(catalog(), "old"); !loaded) {
        errors[i] = loaded.error();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  // The old table has 20 columns, so the migration must add exactly 16.
  EXPECT_EQ(query("SELECT COUNT(*) FROM pragma_table_info('import_tasks')"), "36;");
  // The old row takes defaults that read as "not known": the score is NULL and not 0, which would
  // look like the worst verdict, and the notes are an empty JSON array that can still be parsed.
  EXPECT_EQ(query("SELECT source_encoding, quality_label, quality_notes, timezone_offset_minutes, "
                  "tick_duplicate_count, tick_gap_count, quality_score, price_scale, max_spread_raw "
                  "FROM import_tasks WHERE id = 'old'"),
            "auto||[]|0|0|0|NULL|NULL|NULL;");
  // The old row plus the four inserts of threads 0, 2, 4 and 6.
  EXPECT_EQ(query("SELECT COUNT(*) FROM import_tasks"), "5;");
}

TEST_F(TaskTable, InsertResetsARowAndTheUpdatesKeepOrReplaceAsTheyShould) {
  ASSERT_TRUE(insert_import_task(catalog(), task("a")));
  // The file name is not set by the task; it is taken from the last part of the source path, space
  // included.
  EXPECT_EQ(query("SELECT source_file_name, status, total_bytes, price_scale, parallel_workers FROM import_tasks"),
            "EURUSD ticks.csv|running|500|NULL|2;");
  // Kept for comparison, because a second insert of the same id must leave the creation time
  // alone.
  const std::string created = query("SELECT created_at_ms FROM import_tasks");

  // A completed row with quality, reset by a second insert of its id.
  WorkerOutcome outcome;
  outcome.counters.rows_read = 10;
  outcome.counters.rows_written = 8;
  outcome.counters.rows_skipped = 2;
  outcome.counters.first_ns = 5;
  outcome.counters.last_ns = 9;
  outcome.counters.tick_duplicate_count = 3;
  ASSERT_TRUE(finish_import_task(catalog(), "a", "completed", outcome, stdfs::path("/o.tickbin"), std::nullopt));
  // The stored score comes from the outcome's counters: 3 duplicates cost 12 and 2 skipped rows
  // cost 4, so 100 - 16 = 84. The last column compares the two times inside SQL, where 1 means
  // equal, so the test needs no clock value.
  EXPECT_EQ(query("SELECT status, output_path, rows_written, first_ns, last_ns, quality_score, quality_label, "
                  "quality_notes, tick_duplicate_count, completed_at_ms = updated_at_ms FROM import_tasks"),
            "completed|/o.tickbin|8|5|9|84|需关注|[\"导入时发现 3 处 tick 时间重复。\",\"宽松模式跳过 2 行异常记录。\"]|3|1;");
  // The same id is no conflict: the row goes back to running, and its counts, times, error and
  // verdict are cleared, so nothing of the earlier run shows in the new one.
  ASSERT_TRUE(insert_import_task(catalog(), task("a")));
  EXPECT_EQ(query("SELECT status, rows_written, first_ns, completed_at_ms, last_error, quality_score, quality_label, "
                  "quality_notes, tick_duplicate_count FROM import_tasks"),
            "running|0|NULL|NULL|NULL|NULL||[]|0;");
  EXPECT_EQ(query("SELECT created_at_ms FROM import_tasks"), created);

  // A total of 0 keeps the stored total; 5 replaces it.
  ASSERT_TRUE(update_import_progress(catalog(), "a", "running", {1, 1, 0, 50, 0}, std::nullopt));
  // The byte count is replaced by each update, while the total has its own rule.
  EXPECT_EQ(query("SELECT total_bytes, bytes_read FROM import_tasks"), "500|50;");
  ASSERT_TRUE(update_import_progress(catalog(), "a", "running", {1, 1, 0, 50, 5}, std::string("e")));
  EXPECT_EQ(query("SELECT total_bytes, last_error FROM import_tasks"), "5|e;");

  // Completing flag unset keeps completed_at_ms; set, it equals updated_at_ms.
  ASSERT_TRUE(set_import_task_status(catalog(), "a", "opening", std::nullopt, false));
  // Passing no error clears the "e" stored just before, so a status change does not carry an old
  // message along.
  EXPECT_EQ(query("SELECT status, completed_at_ms, last_error FROM import_tasks"), "opening|NULL|NULL;");
  ASSERT_TRUE(set_import_task_status(catalog(), "a", "cancelled", std::string("stop"), true));
  EXPECT_EQ(query("SELECT completed_at_ms = updated_at_ms FROM import_tasks"), "1;");

  // Without an outcome the counts and quality stay, the time range and maxima go.
  ASSERT_TRUE(finish_import_task(catalog(), "a", "completed", outcome, std::nullopt, std::nullopt));
  ASSERT_TRUE(finish_import_task(catalog(), "a", "failed", std::nullopt, std::nullopt, std::string("boom")));
  // The 8 written rows and the score of 84 survive the failure, while first_ns goes from 5 to
  // NULL.
  EXPECT_EQ(query("SELECT status, rows_written, first_ns, quality_score, last_error, completed_at_ms IS NOT NULL "
                  "FROM import_tasks"),
            "failed|8|NULL|84|boom|1;");
  // With no rows written the time range is NULL.
  outcome.counters.rows_written = 0;
  ASSERT_TRUE(finish_import_task(catalog(), "a", "completed", outcome, std::nullopt, std::nullopt));
  // The outcome still holds 5 and 9 here, so the NULLs come from the row count and not from
  // missing times.
  EXPECT_EQ(query("SELECT first_ns, last_ns FROM import_tasks"), "NULL|NULL;");

  // An update of an unknown id changes nothing and is no error.
  EXPECT_TRUE(update_import_progress(catalog(), "nope", "running", {}, std::nullopt));
}

TEST_F(TaskTable, LoadAndDeleteReadBackStoredParameters) {
  ASSERT_TRUE(insert_import_task(catalog(), task("a")));
  auto t = load_import_task(catalog(), "a");
  ASSERT_TRUE(t) << t.error();
  // The output root is derived from the stored output path, which stays as it is because it does
  // not name a manifest.
  EXPECT_EQ(t->output_root, stdfs::path("/repo/imports/EURUSD_t_1.tickbin"));
  EXPECT_EQ(t->timezone_offset_minutes, -120);
  EXPECT_EQ(t->digits, 5u);
  EXPECT_EQ(t->performance_mode, std::optional<std::string>("balanced"));
  EXPECT_EQ(t->source_encoding, "utf-8");
  auto missing = load_import_task(catalog(), "b");
  ASSERT_FALSE(missing);
  // `rfind` with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(missing.error().rfind("read csv import task b: ", 0), 0u);
  // Deleting an unknown id succeeds with a count of 0, unlike loading one, which is an error.
  EXPECT_EQ(delete_import_task_row(catalog(), "b").value(), 0u);
  EXPECT_EQ(delete_import_task_row(catalog(), "a").value(), 1u);

  // Without a catalog file nothing is created.
  const stdfs::path none = dir_.path() / "other" / "catalog.sqlite";
  EXPECT_EQ(delete_import_task_row(none, "a").value(), 0u);
  // Checking the parent shows that not even the folder was made.
  EXPECT_FALSE(stdfs::exists(none.parent_path()));
}

TEST(TaskRules, StatusTargetAndOutputRoot) {
  // Case is ignored but spaces are not trimmed, so " running" is not active.
  for (const char* s : {"running", "RUNNING", "Finalizing", "opening", "cancelling"}) EXPECT_TRUE(is_active_status(s)) << s;
  for (const char* s : {" running", "completed", "interrupted", ""}) EXPECT_FALSE(is_active_status(s)) << s;
  EXPECT_TRUE(is_tickbin_target("TickBin-V1"));
  EXPECT_FALSE(is_tickbin_target("tickbin-v1 "));
  // An empty or blank path gives an empty root, which callers must tell apart from a real folder.
  EXPECT_EQ(task_output_root(""), stdfs::path());
  EXPECT_EQ(task_output_root("   "), stdfs::path());
  // A path to a manifest, in any case, stands for the folder that holds it; other paths are their
  // own root.
  EXPECT_EQ(task_output_root("/x/pack/MANIFEST.JSON"), stdfs::path("/x/pack"));
  EXPECT_EQ(task_output_root("/x/a.tickbin"), stdfs::path("/x/a.tickbin"));
}

}  // namespace
}  // namespace vd::csv_import
