/*
 * Creates the catalog's SQLite tables and indexes and adds the columns that older databases lack.
 * Creation uses IF NOT EXISTS, which leaves an existing table's columns as they are, so both init
 * functions follow it with a migration that compares the real columns with constant definitions
 * and issues ALTER TABLE for the gaps. The full catalog init ends by recording the schema version
 * in the metadata table created at its start. Running an init again on an up-to-date catalog
 * changes nothing.
 */
#include "local_data/catalog/schema.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <sqlite3.h>

namespace vd::catalog {
namespace {

// The tables whose columns may be inspected; no other name reaches SQL.
constexpr std::array<std::string_view, 8> kCatalogTables = {
    "metadata", "assets", "tickpack_chunks", "import_tasks", "local_assets", "local_chunks", "bar_caches", "download_tasks"};

// Shared by both init functions. A column added here must also go into kImportTaskColumns, or
// tables that already exist never get it. The indexes are created before that migration runs, so
// they may name only columns that the oldest tables have; an index on a migrated column would make
// the batch fail on an old table.
constexpr std::string_view kImportTasksDdl = R"sql(
CREATE TABLE IF NOT EXISTS import_tasks (
  id TEXT PRIMARY KEY,
  source_path TEXT NOT NULL,
  source_file_name TEXT NOT NULL DEFAULT '',
  source_schema TEXT NOT NULL DEFAULT '',
  source_encoding TEXT NOT NULL DEFAULT 'auto',
  target_format TEXT NOT NULL DEFAULT '',
  output_path TEXT NOT NULL DEFAULT '',
  symbol TEXT NOT NULL,
  digits INTEGER NOT NULL DEFAULT 0,
  price_scale INTEGER,
  timezone_offset_minutes INTEGER NOT NULL DEFAULT 0,
  performance_mode TEXT,
  parallel_workers INTEGER,
  status TEXT NOT NULL,
  total_bytes INTEGER NOT NULL DEFAULT 0,
  bytes_read INTEGER NOT NULL DEFAULT 0,
  rows_read INTEGER NOT NULL DEFAULT 0,
  rows_written INTEGER NOT NULL DEFAULT 0,
  rows_skipped INTEGER NOT NULL DEFAULT 0,
  first_ns INTEGER,
  last_ns INTEGER,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  completed_at_ms INTEGER,
  last_error TEXT,
  quality_score INTEGER,
  quality_label TEXT NOT NULL DEFAULT '',
  quality_notes TEXT NOT NULL DEFAULT '[]',
  tick_duplicate_count INTEGER NOT NULL DEFAULT 0,
  tick_gap_count INTEGER NOT NULL DEFAULT 0,
  max_tick_gap_ms REAL,
  max_spread_raw INTEGER,
  max_spread_time_ms REAL,
  lenient INTEGER NOT NULL DEFAULT 0,
  max_bad INTEGER NOT NULL DEFAULT 0,
  source_layout TEXT
);
CREATE INDEX IF NOT EXISTS idx_import_tasks_status_updated ON import_tasks(status, updated_at_ms);
CREATE INDEX IF NOT EXISTS idx_import_tasks_symbol_updated ON import_tasks(symbol, updated_at_ms);
)sql";

// The journal mode leads the batch because SQLite cannot switch to WAL inside a transaction. The
// key columns of tickpack_chunks are NOT NULL, some with '' as default, since SQLite treats NULLs
// in such a key as distinct and would let duplicate rows in.
constexpr std::string_view kHeadDdl = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS metadata (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS assets (
  symbol TEXT PRIMARY KEY,
  display_name TEXT NOT NULL DEFAULT '',
  note TEXT NOT NULL DEFAULT '',
  data_format TEXT NOT NULL,
  source_kind TEXT NOT NULL DEFAULT 'paid-full',
  local_path TEXT NOT NULL,
  package_name TEXT NOT NULL DEFAULT '',
  data_range TEXT NOT NULL DEFAULT '',
  digits INTEGER,
  file_size INTEGER NOT NULL DEFAULT 0,
  total_chunks INTEGER,
  downloaded_chunks INTEGER,
  reused_chunks INTEGER,
  installed_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tickpack_chunks (
  symbol TEXT NOT NULL,
  package_name TEXT NOT NULL DEFAULT '',
  manifest_sha256 TEXT NOT NULL DEFAULT '',
  chunk_kind TEXT NOT NULL,
  chunk_id TEXT NOT NULL,
  install_rel TEXT NOT NULL,
  state TEXT NOT NULL,
  raw_sha256 TEXT,
  compressed_sha256 TEXT,
  raw_size INTEGER,
  compressed_size INTEGER,
  local_size INTEGER,
  local_mtime_ms INTEGER,
  part_size INTEGER,
  last_error TEXT,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (symbol, package_name, manifest_sha256, chunk_kind, chunk_id)
);
CREATE INDEX IF NOT EXISTS idx_tickpack_chunks_symbol_package ON tickpack_chunks(symbol, package_name, state);
)sql";

// Chunks and bar caches point to their asset by asset_id alone. No foreign key is declared, so
// deleting a local_assets row leaves its dependent rows for the caller to remove. The unique index
// on manifest_path stops two asset ids from claiming the same manifest.
constexpr std::string_view kLocalDdl = R"sql(
CREATE TABLE IF NOT EXISTS local_assets (
  asset_id TEXT PRIMARY KEY,
  symbol TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  data_format TEXT NOT NULL,
  source_kind TEXT NOT NULL DEFAULT '',
  source_type TEXT NOT NULL DEFAULT '',
  target_format TEXT NOT NULL DEFAULT '',
  tickpack_version TEXT,
  chunk_format TEXT,
  import_task_id TEXT,
  manifest_sha256 TEXT NOT NULL DEFAULT '',
  root_path TEXT NOT NULL,
  manifest_path TEXT NOT NULL,
  data_range TEXT NOT NULL DEFAULT '',
  digits INTEGER NOT NULL DEFAULT 0,
  price_scale INTEGER,
  tick_count INTEGER NOT NULL DEFAULT 0,
  first_ns INTEGER,
  last_ns INTEGER,
  file_size INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'ready',
  note TEXT NOT NULL DEFAULT '',
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  checked_at_ms INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_local_assets_manifest_path ON local_assets(manifest_path);
CREATE INDEX IF NOT EXISTS idx_local_assets_symbol_updated ON local_assets(symbol, updated_at_ms);
CREATE INDEX IF NOT EXISTS idx_local_assets_import_task ON local_assets(import_task_id);
CREATE INDEX IF NOT EXISTS idx_local_assets_status ON local_assets(status);
CREATE TABLE IF NOT EXISTS local_chunks (
  asset_id TEXT NOT NULL,
  chunk_kind TEXT NOT NULL,
  chunk_id TEXT NOT NULL,
  install_rel TEXT NOT NULL,
  local_path TEXT NOT NULL,
  first_ns INTEGER,
  last_ns INTEGER,
  record_count INTEGER,
  raw_size INTEGER,
  local_size INTEGER,
  local_mtime_ms INTEGER,
  status TEXT NOT NULL,
  raw_sha256 TEXT,
  compressed_sha256 TEXT,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (asset_id, chunk_kind, chunk_id)
);
CREATE INDEX IF NOT EXISTS idx_local_chunks_asset_status ON local_chunks(asset_id, status);
CREATE INDEX IF NOT EXISTS idx_local_chunks_kind ON local_chunks(chunk_kind, chunk_id);
CREATE TABLE IF NOT EXISTS bar_caches (
  asset_id TEXT NOT NULL,
  timeframe TEXT NOT NULL,
  cache_id TEXT NOT NULL,
  install_rel TEXT NOT NULL,
  local_path TEXT NOT NULL,
  bar_count INTEGER,
  local_size INTEGER,
  local_mtime_ms INTEGER,
  status TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (asset_id, timeframe, cache_id)
);
CREATE INDEX IF NOT EXISTS idx_bar_caches_asset_status ON bar_caches(asset_id, status);
CREATE INDEX IF NOT EXISTS idx_bar_caches_timeframe ON bar_caches(timeframe);
)sql";

// The column name is only compared with the table's columns; the SQL that runs is the constant
// statement. SQLite accepts ADD COLUMN with NOT NULL only when a non-null default is given, so
// that existing rows get a value.
struct ColumnMigration {
  std::string_view column;
  std::string_view statement;  // the whole ALTER TABLE text
};

// Import-task columns added after the first catalogs, in the order they are added.
constexpr std::array<ColumnMigration, 16> kImportTaskColumns = {{
    {"source_encoding", "ALTER TABLE import_tasks ADD COLUMN source_encoding TEXT NOT NULL DEFAULT 'auto'"},
    {"quality_score", "ALTER TABLE import_tasks ADD COLUMN quality_score INTEGER"},
    {"quality_label", "ALTER TABLE import_tasks ADD COLUMN quality_label TEXT NOT NULL DEFAULT ''"},
    {"quality_notes", "ALTER TABLE import_tasks ADD COLUMN quality_notes TEXT NOT NULL DEFAULT '[]'"},
    {"price_scale", "ALTER TABLE import_tasks ADD COLUMN price_scale INTEGER"},
    {"timezone_offset_minutes", "ALTER TABLE import_tasks ADD COLUMN timezone_offset_minutes INTEGER NOT NULL DEFAULT 0"},
    {"performance_mode", "ALTER TABLE import_tasks ADD COLUMN performance_mode TEXT"},
    {"parallel_workers", "ALTER TABLE import_tasks ADD COLUMN parallel_workers INTEGER"},
    {"tick_duplicate_count", "ALTER TABLE import_tasks ADD COLUMN tick_duplicate_count INTEGER NOT NULL DEFAULT 0"},
    {"tick_gap_count", "ALTER TABLE import_tasks ADD COLUMN tick_gap_count INTEGER NOT NULL DEFAULT 0"},
    {"max_tick_gap_ms", "ALTER TABLE import_tasks ADD COLUMN max_tick_gap_ms REAL"},
    {"max_spread_raw", "ALTER TABLE import_tasks ADD COLUMN max_spread_raw INTEGER"},
    {"max_spread_time_ms", "ALTER TABLE import_tasks ADD COLUMN max_spread_time_ms REAL"},
    // What a rerun of a standard import needs beyond its layout id: the
    // bad-row rules and the layout as given (the id cannot hold every kind).
    {"lenient", "ALTER TABLE import_tasks ADD COLUMN lenient INTEGER NOT NULL DEFAULT 0"},
    {"max_bad", "ALTER TABLE import_tasks ADD COLUMN max_bad INTEGER NOT NULL DEFAULT 0"},
    {"source_layout", "ALTER TABLE import_tasks ADD COLUMN source_layout TEXT"},
}};

// Mirrors the note column of assets in kHeadDdl; the two definitions must stay alike.
constexpr ColumnMigration kAssetNoteColumn = {"note", "ALTER TABLE assets ADD COLUMN note TEXT NOT NULL DEFAULT ''"};

// A retry runs the whole batch again from its first statement, so batches passed here must be
// repeatable, as the IF NOT EXISTS statements are.
Status exec_with_retry(sqlite::Connection& db, const std::string& batch, std::string_view context) {
  auto done = sqlite::with_busy_retry([&] { return db.exec(batch); });
  if (!done) return unexpected(std::string(context) + ": " + done.error().text);
  return {};
}

}  // namespace

// COUNT yields one row even without a match, so a missing table gives false, not an error. The
// name is compared case-sensitively, although SQLite ignores ASCII case in table names: with a
// table "assets", asking for "Assets" gives false.
Result<bool, std::string> table_exists(sqlite::Connection& db, std::string_view name) {
  const auto fail = [&](const sqlite::Error& e) { return unexpected("query sqlite table " + std::string(name) + ": " + e.text); };
  auto stmt = db.prepare("SELECT COUNT(1) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind(1, name); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row && stmt->column_int64(0) > 0;
}

Result<std::set<std::string>, std::string> table_column_names(sqlite::Connection& db, std::string_view table) {
  const std::string name(table);
  if (std::find(kCatalogTables.begin(), kCatalogTables.end(), table) == kCatalogTables.end()) {
    return unexpected("inspect " + name + " schema: not a catalog table");
  }
  auto stmt = db.prepare("SELECT name FROM pragma_table_info(?1)");
  if (!stmt) return unexpected("query " + name + " columns: " + stmt.error().text);
  if (auto b = stmt->bind(1, table); !b) return unexpected("query " + name + " columns: " + b.error().text);
  std::set<std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return unexpected("read " + name + " column: " + row.error().text);
    if (!*row) break;
    out.insert(stmt->column_text(0));
  }
  return out;
}

// The table must exist already. The first look at the columns takes no write lock, so opening an
// up-to-date catalog does not compete with a running writer.
Status migrate_import_tasks(sqlite::Connection& db) {
  auto columns = table_column_names(db, "import_tasks");
  if (!columns) return unexpected(std::move(columns).error());
  const auto missing = [&] {
    return std::any_of(kImportTaskColumns.begin(), kImportTaskColumns.end(),
                       [&](const ColumnMigration& m) { return !columns->contains(std::string(m.column)); });
  };
  if (!missing()) return {};
  // Several connections may meet an old table at once: the columns are read
  // again and added under the write lock, so no two add the same column.
  std::optional<sqlite::Transaction> tx;
  // Non-zero means that no transaction is open. Otherwise BEGIN would fail, since SQLite does not
  // nest transactions; the columns are then added inside the caller's transaction and last only if
  // the caller commits it.
  if (sqlite3_get_autocommit(db.handle()) != 0) {
    auto begun = sqlite::with_busy_retry([&] { return sqlite::Transaction::begin(db, sqlite::Transaction::Kind::Immediate); });
    if (!begun) return unexpected("migrate csv import task columns: " + begun.error().text);
    tx.emplace(std::move(*begun));
    // Suppose two connections both found "lenient" missing. The first adds it and commits; the
    // second then gets the lock, sees the column here and skips it. With the earlier list its
    // ALTER would fail on a duplicate column name.
    columns = table_column_names(db, "import_tasks");
    if (!columns) return unexpected(std::move(columns).error());
  }
  // ALTER puts new columns at the end of the table. source_encoding is the fifth column of a fresh
  // table but follows all older ones in an upgraded table, so queries must name their columns and
  // not rely on position.
  for (const auto& m : kImportTaskColumns) {
    if (columns->contains(std::string(m.column))) continue;
    if (auto r = db.exec(m.statement); !r) {
      return unexpected("migrate csv import task column " + std::string(m.column) + ": " + r.error().text);
    }
  }
  if (tx) {
    if (auto c = tx->commit(); !c) return unexpected("migrate csv import task columns: " + c.error().text);
  }
  return {};
}

// Only ever raises the stored version: with '3' stored, writing 5 stores '5'; with '7' stored, the
// WHERE clause skips the update and the call still succeeds. The casts are needed because the
// value is text, and as text '10' sorts before '9'. Stored text that does not start with a number
// casts to 0, so any positive version replaces it.
Status write_schema_version(sqlite::Connection& db, std::int64_t version, std::string_view context) {
  const auto fail = [&](const sqlite::Error& e) { return unexpected(std::string(context) + ": " + e.text); };
  auto done = sqlite::with_busy_retry([&]() -> sqlite::SqlResult<void> {
    auto stmt = db.prepare(
        "INSERT INTO metadata (key, value) VALUES ('schemaVersion', ?1) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value "
        "WHERE CAST(metadata.value AS INTEGER) < CAST(excluded.value AS INTEGER)");
    if (!stmt) return unexpected(std::move(stmt).error());
    VD_TRY(stmt->bind(1, std::to_string(version)));
    return stmt->run();
  });
  if (!done) return fail(done.error());
  return {};
}

// Prepares import_tasks alone: it neither switches the journal mode nor creates metadata or writes
// a version.
Status init_import_task_schema(sqlite::Connection& db) {
  VD_TRY(exec_with_retry(db, std::string(kImportTasksDdl), "init csv import task schema"));
  return migrate_import_tasks(db);
}

Status init_local_data_catalog_schema(sqlite::Connection& db) {
  const std::string batch = std::string(kHeadDdl) + std::string(kImportTasksDdl) + std::string(kLocalDdl);
  VD_TRY(exec_with_retry(db, batch, "init local data catalog schema"));
  auto asset_columns = table_column_names(db, "assets");
  if (!asset_columns) return unexpected(std::move(asset_columns).error());
  if (!asset_columns->contains(std::string(kAssetNoteColumn.column))) {
    if (auto r = db.exec(kAssetNoteColumn.statement); !r) {
      return unexpected("migrate assets column note: " + r.error().text);
    }
  }
  VD_TRY(migrate_import_tasks(db));
  // Written last, so a failure in an earlier step returns with the stored version unchanged. The
  // steps do not share one transaction; after a partial run, the next call finds what is already
  // there and adds the rest.
  return write_schema_version(db, kLocalCatalogSchemaVersion, "write local data catalog metadata");
}

}  // namespace vd::catalog
