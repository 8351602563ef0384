// The lists of the local data view and the project view: the project
// records of the projects folder, and the full local data listing that
// merges the catalog, the project records and the data found on disk, each
// entry checked against the disk.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "local_data/local_index/local_data_file.hpp"
#include "project/load.hpp"

namespace vd::local_list {

namespace stdfs = std::filesystem;
using local_index::LocalDataFile;

inline constexpr std::string_view kProjectListContext = "project_file.list";

// The entries of the record files directly inside "<app data>/projects",
// newest first (equal times in the folder's order). A record that cannot be
// loaded is skipped with a diagnostic event and a warning; data-only
// records only when asked for. No projects folder: an empty list.
Result<std::vector<LocalDataFile>, std::string> scan_project_files(const stdfs::path& app_data_dir,
                                                                   bool include_data_only);

// Appends the tick files and tick package folders under `folder`, without
// following links and without entering a folder whose path key is skipped.
Status collect_local_data_paths(const stdfs::path& folder, const std::set<std::string>& skipped,
                                std::vector<stdfs::path>& out);

using EntryMap = std::unordered_map<std::string, LocalDataFile>;
// Keeps the more recently updated entry of the same data; on equal times the
// one already there.
void insert_newer_local_data_file(EntryMap& entries, LocalDataFile entry);

struct ListingContext {
  local_index::EntryContext entry;  // application data folder, default balance, now
  project::FreshRecordSettings fresh;
  stdfs::path repository_dir;
};

// The full listing: catalog rows with their chunk facts, the project records
// (data-only ones too) lying inside a local data root, the tick files and
// packages under the roots and the repository's "chunks" folder, and the
// catalog's remaining rows; one entry per data, checked, newest first.
Result<std::vector<LocalDataFile>, std::string> list_local_data_deep(const ListingContext& ctx);

}  // namespace vd::local_list
