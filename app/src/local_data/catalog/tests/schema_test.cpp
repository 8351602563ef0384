/*
 * Runs the catalog's schema setup on real SQLite files and reads the outcome back through SQL.
 * open() provides a connection to a Repo's catalog, init_local_data_catalog_schema creates or
 * upgrades the tables, and query() turns the result into one string to compare. Running the setup
 * twice must leave the schema unchanged, and older layouts must keep their rows. The last tests
 * make writing impossible and check the error that comes back.
 */
#include <gtest/gtest.h>

#include "local_data/catalog/schema.hpp"
#include "catalog_fixture.hpp"

namespace vd::catalog {
namespace {

using test::journal_mode;
using test::Repo;

// Joins columns with "|" and ends each row with ";", so one row of two columns reads
// "schemaVersion|4;" and no rows give an empty string. Errors come back as text too, so a failed
// statement shows its reason in the mismatch.
std::string query(sqlite::Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return "error: " + stmt.error().text;
  std::string out;
  for (;;) {
    auto row = stmt->step();
    // The Result carries a failure, while the bool inside it turns false after the last row.
    if (!row) return "error: " + row.error().text;
    if (!*row) break;
    for (int i = 0; i < stmt->column_count(); ++i) {
      out += stmt->column_is_null(i) ? "NULL" : stmt->column_text(i);
      out += i + 1 < stmt->column_count() ? "|" : ";";
    }
  }
  return out;
}

sqlite::Connection open(const Repo& repo) {
  auto db = open_catalog(repo.catalog());
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

// Sorted so that equal schemas give equal text. Including the sql column means a changed column
// definition shows up, not just a new name.
const char* kSchemaDump = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name";

TEST(CatalogSchema, EmptyCatalogGetsEveryTableIndexAndTheVersion) {
  Repo repo;
  auto db = open(repo);
  ASSERT_TRUE(init_local_data_catalog_schema(db));
  EXPECT_EQ(query(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            "assets;bar_caches;import_tasks;local_assets;local_chunks;metadata;tickpack_chunks;");
  // Indexes that SQLite creates itself for primary keys have no SQL text, so the filter leaves
  // only the declared ones.
  EXPECT_EQ(query(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
            "idx_bar_caches_asset_status;idx_bar_caches_timeframe;idx_import_tasks_status_updated;"
            "idx_import_tasks_symbol_updated;idx_local_assets_import_task;idx_local_assets_manifest_path;"
            "idx_local_assets_status;idx_local_assets_symbol_updated;idx_local_chunks_asset_status;"
            "idx_local_chunks_kind;idx_tickpack_chunks_symbol_package;");
  EXPECT_EQ(query(db, "SELECT \"unique\" FROM pragma_index_list('local_assets') WHERE name = 'idx_local_assets_manifest_path'"),
            "1;");
  // The default is reported as SQL source text, hence the two quote characters for an empty
  // string, followed by 1 for NOT NULL.
  EXPECT_EQ(query(db, "SELECT dflt_value, \"notnull\" FROM pragma_table_info('assets') WHERE name = 'note'"), "''|1;");
  EXPECT_EQ(query(db, "SELECT COUNT(*) FROM pragma_table_info('import_tasks')"), "36;");
  EXPECT_EQ(query(db, "SELECT value FROM metadata WHERE key = 'schemaVersion'"), "4;");
  EXPECT_EQ(journal_mode(repo.catalog()), "wal");

  // A second run changes nothing.
  const std::string before = query(db, kSchemaDump);
  ASSERT_TRUE(init_local_data_catalog_schema(db));
  EXPECT_EQ(query(db, kSchemaDump), before);
  // One row only: the second run must not add another version entry.
  EXPECT_EQ(query(db, "SELECT key, value FROM metadata"), "schemaVersion|4;");
}

TEST(CatalogSchema, OlderLayoutsMigrateAndKeepTheirRows) {
  Repo repo;
  auto db = open(repo);
  // The data center's older schema: assets without note; an early import-task table.
  ASSERT_TRUE(db.exec(
      "CREATE TABLE assets (symbol TEXT PRIMARY KEY, display_name TEXT NOT NULL DEFAULT '', data_format TEXT NOT NULL,"
      " source_kind TEXT NOT NULL DEFAULT 'paid-full', local_path TEXT NOT NULL, package_name TEXT NOT NULL DEFAULT '',"
      " data_range TEXT NOT NULL DEFAULT '', digits INTEGER, file_size INTEGER NOT NULL DEFAULT 0, total_chunks INTEGER,"
      " downloaded_chunks INTEGER, reused_chunks INTEGER, installed_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL);"
      "INSERT INTO assets (symbol, data_format, local_path, installed_at_ms, updated_at_ms) VALUES ('EURUSD', 'tickpack', '/d', 1, 2);"
      "CREATE TABLE import_tasks (id TEXT PRIMARY KEY, source_path TEXT NOT NULL, symbol TEXT NOT NULL, status TEXT NOT NULL,"
      " created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL, last_error TEXT);"
      "INSERT INTO import_tasks VALUES ('t1', '/in.csv', 'XAUUSD', 'completed', 1, 2, NULL);"
      "CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
      "INSERT INTO metadata VALUES ('schemaVersion', '3');"));
  auto exists = table_exists(db, "local_assets");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);

  ASSERT_TRUE(init_local_data_catalog_schema(db));
  // The added note column holds its empty default, which is why nothing stands between the two
  // bars.
  EXPECT_EQ(query(db, "SELECT symbol, note, local_path FROM assets"), "EURUSD||/d;");
  // These columns were not in the early table, apart from id and symbol. The old row takes their
  // defaults, and the two without a default read NULL.
  EXPECT_EQ(query(db, "SELECT id, symbol, source_encoding, quality_notes, timezone_offset_minutes, tick_gap_count, "
                      "max_spread_time_ms, lenient, max_bad, source_layout FROM import_tasks"),
            "t1|XAUUSD|auto|[]|0|0|NULL|0|0|NULL;");
  EXPECT_EQ(query(db, "SELECT value FROM metadata WHERE key = 'schemaVersion'"), "4;");
  exists = table_exists(db, "local_assets");
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);

  const std::string before = query(db, kSchemaDump);
  ASSERT_TRUE(init_local_data_catalog_schema(db));
  EXPECT_EQ(query(db, kSchemaDump), before);
}

TEST(CatalogSchema, StoredVersionNeverDecreases) {
  // Pairs of stored and expected version. A 5 from a newer layout stays, 3 rises to 4, and "x",
  // which is not a number, is replaced by 4.
  const std::pair<const char*, const char*> cases[] = {{"5", "5"}, {"3", "4"}, {"4", "4"}, {"x", "4"}};
  for (const auto& [stored, expected] : cases) {
    Repo repo;
    auto db = open(repo);
    // The metadata table must exist before setup runs, so that setup meets a stored version
    // instead of writing the first one.
    ASSERT_TRUE(db.exec("CREATE TABLE metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    auto ins = db.prepare("INSERT INTO metadata VALUES ('schemaVersion', ?1)");
    ASSERT_TRUE(ins && ins->bind(1, stored) && ins->run());
    ASSERT_TRUE(init_local_data_catalog_schema(db));
    EXPECT_EQ(query(db, "SELECT value FROM metadata WHERE key = 'schemaVersion'"), std::string(expected) + ";") << stored;
  }
}

TEST(CatalogSchema, ImportTaskSchemaAlone) {
  Repo repo;
  auto db = open(repo);
  ASSERT_TRUE(init_import_task_schema(db));
  // Setting up import tasks alone creates no metadata table, so it records no version.
  EXPECT_EQ(query(db, "SELECT name FROM sqlite_master WHERE type = 'table'"), "import_tasks;");
  ASSERT_TRUE(init_import_task_schema(db));
}

TEST(CatalogSchema, ColumnNamesOnlyOfCatalogTables) {
  Repo repo;
  auto db = open(repo);
  ASSERT_TRUE(init_local_data_catalog_schema(db));
  auto cols = table_column_names(db, "metadata");
  ASSERT_TRUE(cols);
  EXPECT_EQ(*cols, (std::set<std::string>{"key", "value"}));
  // This name is accepted although the catalog has no such table; the answer is an empty set, not
  // an error.
  auto missing = table_column_names(db, "download_tasks");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // Names outside the accepted list are refused, even sqlite_master, which does exist. The error
  // repeats the name as given.
  for (const char* name : {"sqlite_master", "metadata); DROP TABLE assets; --", ""}) {
    auto refused = table_column_names(db, name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), "inspect " + std::string(name) + " schema: not a catalog table");
  }
  // table_exists takes any text and must treat it as a plain value. Pasted into the SQL, this one
  // would make the condition true and report a table.
  auto odd = table_exists(db, "x' OR '1'='1");
  ASSERT_TRUE(odd);
  EXPECT_FALSE(*odd);
}

TEST(CatalogSchema, FailuresOtherThanBusyEndTheStep) {
  Repo repo;
  auto db = open(repo);
  // Makes every write on this connection fail with a read-only error, which waiting cannot cure,
  // unlike a busy database.
  ASSERT_TRUE(db.exec("PRAGMA query_only = ON"));
  auto r = init_local_data_catalog_schema(db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "init local data catalog schema: attempt to write a readonly database");
}

TEST(CatalogSchema, BusyThroughEveryAttemptEndsTheStep) {
  Repo repo;
  // Puts the catalog in WAL mode first. In that mode an exclusive transaction blocks writers but
  // not readers, so the second connection can still be opened while the lock is held.
  ASSERT_TRUE(prepare_catalog(repo.catalog()));
  auto holder = open(repo);
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE; CREATE TABLE held (x);"));
  // The short timeout is set only around the opening of the second connection, so its attempts
  // give up quickly; the normal value is restored before anything can end the test early.
  testing_hooks::set_busy_timeout_ms(20);
  auto db = open(repo);
  testing_hooks::set_busy_timeout_ms(kBusyTimeoutMs);
  auto r = init_local_data_catalog_schema(db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "init local data catalog schema: database is locked");
  ASSERT_TRUE(holder.exec("ROLLBACK"));
  // The same connection succeeds once the lock is gone, so a busy failure leaves it usable.
  EXPECT_TRUE(init_local_data_catalog_schema(db));
}

}  // namespace
}  // namespace vd::catalog
