// What the page's first screen needs, after the data repository has been
// brought into a consistent state: the repository folder and its catalog
// exist with the current schema, a rebuild that an earlier quarantine left
// pending is finished (deletion journals rolled back against the empty
// catalog, every package registered again, the recovery record completed),
// and interrupted deletions are resumed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "local_data/local_index/local_data_file.hpp"
#include "local_data/maintenance/repair.hpp"

namespace vd::local_list {

namespace stdfs = std::filesystem;

inline constexpr std::string_view kCreateRepositoryFailed = "创建本地数据仓库目录失败 ";

struct RepositoryPlaces {
  std::function<Result<stdfs::path, std::string>()> app_data_dir;
  std::function<Result<stdfs::path, std::string>()> repository_dir;
};

// The rebuild summary kept in the recovery record, keys in ascending order.
std::string catalog_rebuild_summary_json(const std::optional<stdfs::path>& recovery_dir,
                                         const maintenance::LocalDataRepairReport& report);

// The repairs before anything is listed. While another data task holds a
// resource key, a pending rebuild fails with the busy error and stays
// pending for the next start.
Status startup_local_data_repair(const RepositoryPlaces& places);

struct StartupLists {
  std::vector<local_index::LocalDataFile> project_files;  // without data-only records
  std::vector<local_index::LocalDataFile> local_data_files;  // the quick listing
};
// The project files, then (only when they could be read) the quick listing.
Result<StartupLists, std::string> startup_listing(const RepositoryPlaces& places);

}  // namespace vd::local_list
