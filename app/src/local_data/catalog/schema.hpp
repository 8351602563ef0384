// The catalog schema: every table that the catalog's users share is created
// here, in one place (metadata, installed assets, tick-package chunk states,
// CSV import tasks, local assets with their chunks and bar caches), with the
// column migrations of older catalogs and the schema version.
//
// The steps are idempotent and cheap: run them on an open connection
// (catalog/catalog_db.hpp) before using the tables. Statements that a step has
// run stay run when a later one fails; all are harmless to repeat.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "local_data/catalog/sqlite.hpp"
#include "common/result.hpp"

namespace vd::catalog {

inline constexpr std::int64_t kLocalCatalogSchemaVersion = 4;

// The whole shared schema; ends by writing schemaVersion 4 (never lowering a
// stored higher version). Error texts: "init local data catalog schema: ...",
// "migrate assets column note: ...", those of migrate_import_tasks and
// "write local data catalog metadata: ...".
Status init_local_data_catalog_schema(sqlite::Connection& db);

// Only the import-task table, its indexes and its column migrations.
// Error texts: "init csv import task schema: ..." and those of migrate_import_tasks.
Status init_import_task_schema(sqlite::Connection& db);

// Adds the columns that older import-task tables lack, in a fixed order.
// Error texts: those of table_column_names, "migrate csv import task column <c>: ...".
Status migrate_import_tasks(sqlite::Connection& db);

// Whether the catalog has the table. Error: "query sqlite table <name>: ...".
Result<bool, std::string> table_exists(sqlite::Connection& db, std::string_view name);

// The column names of one of the catalog's own tables; any other name is
// refused. Errors: "inspect <table> schema: ...", "query <table> columns: ...",
// "read <table> column: ...".
Result<std::set<std::string>, std::string> table_column_names(sqlite::Connection& db, std::string_view table);

// Upserts metadata.schemaVersion unless the stored number is already greater
// or equal, under the busy retry schedule; error: context + ": " + error.
Status write_schema_version(sqlite::Connection& db, std::int64_t version, std::string_view context);

}  // namespace vd::catalog
