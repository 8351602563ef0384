// Quarantine of a damaged catalog, the rebuild marker and the recovery
// evidence.
//
// A damaged catalog is neither repaired in place nor deleted: its files (the
// database and its "-wal" and "-shm" companions) move into a recovery folder
// "catalog-recovery/<unix ms>-<pid>" beside it, a fresh empty catalog takes
// their place, "recovery.json" records what happened, and the marker
// ".catalog-rebuild-required.json" tells every later preparation that the
// catalog must be rebuilt from the data on disk. After the rebuild,
// complete_catalog_recovery marks the record completed and removes the
// marker. A quarantine that fails after moving files puts them back; it never
// deletes the only copy of a damaged file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local_data/catalog/catalog_db.hpp"
#include "common/result.hpp"

namespace vd::catalog {

inline constexpr std::string_view kRebuildMarkerName = ".catalog-rebuild-required.json";
inline constexpr std::string_view kRecoveryRootName = "catalog-recovery";
inline constexpr std::string_view kRecoveryEvidenceName = "recovery.json";
inline constexpr std::string_view kStatusRebuildRequired = "rebuildRequired";
inline constexpr std::string_view kStatusRebuildCompleted = "rebuildCompleted";

struct CatalogRecoveryMarker {
  std::uint32_t version = 1;
  std::string catalog_path;   // paths as text, as written
  std::string recovery_dir;
  std::string evidence_path;
  std::uint64_t created_at_ms = 0;
};

struct CatalogRecoveryEvidence {
  std::uint32_t version = 1;
  std::string status;
  std::uint64_t detected_at_ms = 0;
  std::optional<std::uint64_t> completed_at_ms;
  std::string original_path;
  std::string recovery_dir;
  std::vector<std::string> quarantined_files;
  std::string reason;
  std::string rebuild_summary_json = "null";  // any JSON value, as compact text
};

// The database, "<name>-wal" and "<name>-shm".
std::array<stdfs::path, 3> catalog_file_set(const stdfs::path& catalog);

// Moves the damaged file set aside and puts a fresh catalog in its place;
// called by prepare_catalog only.
Result<CatalogPreparation, std::string> quarantine_catalog(const stdfs::path& catalog, std::string_view reason);

using QuarantineMoves = std::vector<std::pair<stdfs::path, stdfs::path>>;  // (old, new) in move order
// Moves files back, last first, where the new path still exists and the old
// one is free; errors are passed over.
void rollback_quarantine_moves(const QuarantineMoves& moves);

// The marker of the catalog's folder: none, the marker, or an error text
// ("parse catalog recovery marker ...", "CATALOG.RECOVERY_MARKER_INVALID: ...").
Result<std::optional<CatalogRecoveryMarker>, std::string> read_rebuild_marker(const stdfs::path& catalog);
Status validate_rebuild_marker(const stdfs::path& catalog, const CatalogRecoveryMarker& marker,
                               const stdfs::path& marker_path);

// Both files are written through the crash-safe replace.
Status write_recovery_evidence(const stdfs::path& target, const CatalogRecoveryEvidence& evidence);
Status write_rebuild_marker(const stdfs::path& target, const CatalogRecoveryMarker& marker);
Result<CatalogRecoveryEvidence, std::string> parse_recovery_evidence(std::string_view text);
Result<CatalogRecoveryMarker, std::string> parse_rebuild_marker(std::string_view text);

// After the rebuild: the record becomes "rebuildCompleted" with the summary
// (a JSON value as text) and the marker is removed. Without a marker nothing
// happens. A marker that cannot be used is removed (the rebuild it asked for
// has run) and no record is touched.
Status complete_catalog_recovery(const stdfs::path& catalog, std::string_view summary_json);

}  // namespace vd::catalog
