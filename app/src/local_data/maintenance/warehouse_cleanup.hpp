// The warehouse clean-up: finishes interrupted deletions, removes catalog
// rows of assets whose files are gone, and clears what unfinished downloads
// left (".downloads" folders and ".part" files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "local_data/maintenance/catalog_plan.hpp"
#include "local_data/maintenance/deletion_journal.hpp"

namespace vd::maintenance {

struct CleanupReply {
  std::uint64_t checked_at_ms = 0;
  std::string repository_dir;
  std::uint64_t deleted_catalog_assets = 0;
  std::uint64_t deleted_chunk_states = 0;
  std::uint64_t deleted_part_files = 0;
  std::uint64_t deleted_download_dirs = 0;
  std::vector<std::string> errors;
};
std::string cleanup_reply_json(const CleanupReply& reply);

// The recovery of pending deletions under the data-deletion lock.
Result<std::uint64_t, std::string> resume_pending_deletions(const DeletionPlaces& places);

// Removes, in one transaction, the catalog rows of the listed paths.
Result<CleanupCounts, std::string> cleanup_missing_catalog_assets(const stdfs::path& catalog,
                                                                 const std::vector<std::string>& paths);

// Walks `folder` without following links: removes every ".downloads" folder
// (any ASCII case) and every file or link whose extension is "part" (any
// ASCII case), counting them; failures go into `errors`.
void remove_stale_download_files(const stdfs::path& folder, std::vector<std::string>& errors,
                                 std::uint64_t& part_files, std::uint64_t& download_dirs);

// The whole clean-up, without the repository lock (the command takes it).
Result<CleanupReply, std::string> cleanup_local_data_warehouse(const DeletionPlaces& places);

}  // namespace vd::maintenance
