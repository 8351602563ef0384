// Offline repair of local tick packages and their catalog rows: the manifest
// is made to agree with the chunk files on disk, then the chunk states and
// the symbol's asset row are made to agree with both. Every step commits on
// its own, so an interrupted repair is continued by the next one, and a
// repair of a package that is already in line changes no byte and no row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local_data/catalog/sqlite.hpp"
#include "common/result.hpp"
#include "local_data/local_index/manifest_summary.hpp"

namespace vd::maintenance {

namespace stdfs = std::filesystem;

struct ChunkFileStat {
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
};
// Present: a regular file (no link, no folder), not empty, of the entry's raw
// size when it names one.
std::optional<ChunkFileStat> local_chunk_file_stat(const stdfs::path& package_dir,
                                                  const local_index::TickPackChunkEntry& entry);

struct RepairedManifest {
  local_index::TickPackManifestSummary summary;
  bool manifest_trimmed = false;
};
// Drops entries of missing chunks, recomputes range, counts, coverage and
// "localInstall", and replaces the manifest crash-safely; writes nothing when
// the result would equal the file apart from the materialisation time.
Result<RepairedManifest, std::string> repair_tickpack_manifest(const stdfs::path& data_path,
                                                              const local_index::TickPackManifestSummary& summary);

std::optional<std::uint64_t> count_part_files(const stdfs::path& data_path);
Result<bool, std::string> tickpack_owns_catalog_asset(sqlite::Connection& db, const std::string& symbol,
                                                      const stdfs::path& data_path);
std::pair<std::uint64_t, std::uint64_t> count_present_chunks(const std::vector<local_index::TickPackChunkEntry>& entries,
                                                             const stdfs::path& package_dir);
Result<std::uint64_t, std::string> remove_stale_completed_chunk_states(sqlite::Connection& db, const std::string& symbol,
                                                                       const std::string& package_name,
                                                                       const stdfs::path& package_dir);
Result<std::uint64_t, std::string> remove_obsolete_chunk_states(sqlite::Connection& db, const std::string& symbol,
                                                                const std::string& package_name,
                                                                const std::vector<local_index::TickPackChunkEntry>& entries);
// Number of chunks whose failed state became a completed one.
Result<std::uint64_t, std::string> rebuild_tickpack_chunk_states(sqlite::Connection& db,
                                                                 const local_index::TickPackManifestSummary& summary,
                                                                 const std::string& package_name,
                                                                 const stdfs::path& package_dir);
struct ChunkStateCounts {
  std::optional<std::uint64_t> completed;
  std::optional<std::uint64_t> failed;
};
Result<ChunkStateCounts, std::string> tickpack_chunk_state_counts(sqlite::Connection& db, const std::string& symbol,
                                                                  const std::string& package_name,
                                                                  const std::optional<std::string>& manifest_sha256);
// False when the symbol's row belongs to another existing copy.
Result<bool, std::string> upsert_repaired_asset(sqlite::Connection& db, const local_index::TickPackManifestSummary& summary,
                                                const std::string& package_name, const stdfs::path& data_path,
                                                std::uint64_t size_bytes, std::uint64_t target_total,
                                                std::uint64_t completed);

struct TickPackRepairResult {
  std::string tickbin_path;
  std::string symbol;
  std::string data_format = "tickpack";
  bool catalog_asset_refreshed = false;
  std::optional<std::uint64_t> total_chunks;
  std::optional<std::uint64_t> completed_chunks;
  std::optional<std::uint64_t> pending_chunks;
  std::optional<std::uint64_t> failed_chunks;
  std::uint64_t repaired_failed_chunks = 0;
  std::uint64_t stale_chunk_states_removed = 0;
  bool manifest_trimmed = false;
  std::optional<std::string> manifest_version;
  std::optional<std::string> catalog_version;
};
std::string tickpack_repair_json(const TickPackRepairResult& r);

Result<TickPackRepairResult, std::string> repair_tickpack_catalog_state(const stdfs::path& catalog,
                                                                       const stdfs::path& data_path,
                                                                       std::uint64_t size_bytes);

struct LocalDataRepairReport {
  std::uint64_t checked_at_ms = 0;
  std::string repository_dir;
  std::uint64_t scanned_tickpacks = 0;
  std::uint64_t repaired_assets = 0;
  std::uint64_t repaired_chunk_states = 0;
  std::uint64_t stale_chunk_states_removed = 0;
  std::uint64_t trimmed_manifests = 0;
  std::uint64_t skipped_tickpacks = 0;
  std::vector<std::string> errors;
};
std::string repair_report_json(const LocalDataRepairReport& r);

// Every tick package of the repository, one after another.
Result<LocalDataRepairReport, std::string> repair_local_data_repository(const stdfs::path& repository);

// The repair of one data path (its package when it is one, nothing for a
// tick file); a package outside the repository is refused, and so is a
// symbolic link (followed by nothing: the error names the link).
inline constexpr std::string_view kRepairLinkText = "DATA.REPAIR.LINK: 本地行情路径是符号链接，不跟随链接，请选择链接指向的数据：";
Result<TickPackRepairResult, std::string> repair_local_data_path(const stdfs::path& repository, const stdfs::path& path);

}  // namespace vd::maintenance
