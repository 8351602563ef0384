// The repository catalog "catalog.sqlite": the one protocol by which every
// user reaches it, and the path key with which paths are compared.
//
// Every user first calls prepare_catalog with the catalog path and, only when
// that succeeds, open_catalog for a connection of its own, then the schema
// step it needs (catalog/schema.hpp), then its own statements:
//
//   VD_TRY(catalog::prepare_catalog(path));
//   auto db = catalog::open_catalog(path);
//
// Preparation guards a file once per process: preparations run one after
// another; each reads the rebuild marker; the first one of a path tests an
// existing file's integrity, moves a damaged file set into the recovery folder
// and puts a fresh catalog in its place (catalog/recovery.hpp), switches the
// file to write-ahead logging and remembers the path. Opening only applies the
// connection settings that every user shares; it never tests integrity.
// Preparation may take long (the integrity check of a large file): run it off
// the user-interface thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "local_data/catalog/sqlite.hpp"
#include "common/result.hpp"

namespace vd::catalog {

namespace stdfs = std::filesystem;

inline constexpr std::string_view kCatalogFileName = "catalog.sqlite";
inline constexpr std::string_view kLogTarget = "tarvik_lib::catalog_db";
inline constexpr int kBusyTimeoutMs = 5000;

// The path text with every backslash turned into "/". Letter case is kept:
// on a case-sensitive file system two paths that differ only in case name
// different files.
std::string normalized_path_key(std::string_view path_text);

struct CatalogPreparation {
  // The recovery folder named by the rebuild marker, or the one that a
  // quarantine has just filled.
  std::optional<stdfs::path> recovery_dir;
  // The catalog must be rebuilt from the data on disk: a marker was found or
  // has just been written.
  bool rebuild_required = false;
  // A marker that cannot be read or does not hold up: its error text. The
  // catalog is prepared all the same and `rebuild_required` is true; the
  // completion of the rebuild removes such a marker.
  std::optional<std::string> marker_error;
};

Result<CatalogPreparation, std::string> prepare_catalog(const stdfs::path& catalog);

// A connection of the caller's own, created with its folder when missing:
// busy timeout 5000 ms, foreign keys on, synchronous NORMAL, WAL
// auto-checkpoint every 1000 pages. Errors: "create catalog directory ...",
// "open replay catalog <path>: ...", "configure replay catalog <path>: ...".
Result<sqlite::Connection, std::string> open_catalog(const stdfs::path& catalog);

// The verdict of the quick check of an existing file.
struct CatalogIntegrity {
  enum class Verdict { Ok, Damaged, Failed };
  Verdict verdict = Verdict::Ok;
  std::string text;  // the damage reason or the error
};
CatalogIntegrity check_catalog_integrity(const stdfs::path& catalog);

// Switches the file of an open connection to write-ahead logging; fails with
// "CATALOG.WAL_NOT_ACTIVE: ..." when the database answers another mode.
Status enable_wal(sqlite::Connection& db, const stdfs::path& catalog);

bool is_catalog_prepared(const std::string& key);
void mark_catalog_prepared(const std::string& key);

// Test hooks. Not for product code.
namespace testing_hooks {
// The busy timeout of catalog connections (5000 ms unless set).
void set_busy_timeout_ms(int milliseconds);
// The journal mode that enable_wal asks for ("WAL" unless set).
void set_requested_journal_mode(std::string mode);
// How many integrity checks this process has run.
std::uint64_t integrity_checks_run();
}  // namespace testing_hooks

}  // namespace vd::catalog
