// Which catalog rows describe a list of local data paths, and their removal
// in one transaction.
//
// A deletion makes the plan before any file moves, stores it in its journal
// and commits exactly that plan; the recovery checks whether its rows are
// still there; the warehouse clean-up removes the rows of assets whose files
// are gone the same way. Paths are compared by the local data path key,
// which keeps letter case: two paths that differ only in case are two files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "local_data/catalog/sqlite.hpp"
#include "common/result.hpp"

namespace vd::maintenance {

namespace stdfs = std::filesystem;

inline constexpr std::string_view kCommandsLogTarget = "tarvik_lib::commands";

struct CatalogCleanupPlan {
  std::set<std::string> asset_symbols;                            // assets rows by symbol
  std::set<std::pair<std::string, std::string>> chunk_keys;       // tickpack_chunks by (symbol, package)
  std::set<std::string> local_asset_ids;                          // local_assets, local_chunks, bar_caches
  bool empty() const { return asset_symbols.empty() && chunk_keys.empty() && local_asset_ids.empty(); }
  friend bool operator==(const CatalogCleanupPlan&, const CatalogCleanupPlan&) = default;
};

// Rows removed: (assets + local_assets, tickpack_chunks + bar_caches + local_chunks); sums saturate.
struct CleanupCounts {
  std::uint64_t assets = 0;
  std::uint64_t chunk_states = 0;
};

struct CatalogAssetRow {
  std::string symbol;
  std::string package_name;
  std::string local_path;
};

// The folder name of a tick package, given as the folder or its
// "manifest.json" (any ASCII case); trimmed, nothing when empty.
std::optional<std::string> tickpack_package_name(const stdfs::path& path);
// Inserts the trimmed pair when neither is empty.
void add_chunk_key(CatalogCleanupPlan& plan, std::string_view symbol, std::string_view package_name);

// Every assets row (symbol, package_name, local_path). Errors:
// "read catalog asset rows for delete: ...", "read catalog asset delete row: ...".
Result<std::vector<CatalogAssetRow>, std::string> read_catalog_asset_rows(sqlite::Connection& db);

// The plan on an open connection; errors as the reading steps name them.
Result<CatalogCleanupPlan, std::string> build_catalog_cleanup_plan(sqlite::Connection& db,
                                                                  const std::vector<std::string>& targets);
// The plan for a catalog file; an empty plan when the file does not exist.
// Error: "open replay catalog <path>: ...".
Result<CatalogCleanupPlan, std::string> plan_catalog_cleanup(const stdfs::path& catalog,
                                                            const std::vector<std::string>& targets);

// Deletes the plan's rows on a connection inside an open transaction.
Result<CleanupCounts, std::string> delete_plan_rows(sqlite::Connection& db, const CatalogCleanupPlan& plan);
// The plan's rows in one "BEGIN IMMEDIATE" transaction on `db`; errors
// "begin <what> transaction: ...", "commit <what> transaction: ..." and the
// row deletion's. A failed transaction is rolled back.
Result<CleanupCounts, std::string> delete_plan_rows_at_once(sqlite::Connection& db, const CatalogCleanupPlan& plan,
                                                           std::string_view what);
// The plan's rows in one "BEGIN IMMEDIATE" transaction; all or none. Errors:
// "DATA.DELETE.CATALOG_MISSING: ...", "open replay catalog ...",
// "begin local data delete catalog transaction: ...",
// "commit local data delete catalog transaction: ..." and the row deletion's.
Result<CleanupCounts, std::string> commit_delete_catalog(const stdfs::path& catalog, const CatalogCleanupPlan& plan);

// Prepares and opens the catalog; "open replay catalog <path>: <error>".
Result<sqlite::Connection, std::string> open_prepared_catalog(const stdfs::path& catalog);

}  // namespace vd::maintenance
