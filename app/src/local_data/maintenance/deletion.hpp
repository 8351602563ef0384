// Deleting one piece of local market data: the data itself when the
// repository manages it, every project record whose data it is, and every
// catalog row that describes it, crash-safely through a deletion journal.
//
// Market data is only ever removed from inside the data repository and
// project records only from directly inside the projects folder, whatever
// path the request names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "local_data/maintenance/deletion_journal.hpp"

namespace vd::replay {
class ReplayEngine;
}

namespace vd::maintenance {

// The folders local data upkeep works in.
struct MaintenanceDeps {
  std::function<Result<std::filesystem::path, std::string>()> app_data_dir;
  std::function<Result<std::filesystem::path, std::string>()> repository_dir;
};

// The repository, the "projects" folder of the application data folder, and
// the repository as the one root inside which market data may be removed.
Result<DeletionPlaces, std::string> deletion_places(const MaintenanceDeps& deps);

struct DeleteResult {
  std::uint64_t deleted_project_files = 0;
  bool deleted_tickbin = false;
  std::uint64_t deleted_catalog_assets = 0;
  std::uint64_t deleted_chunk_states = 0;
  std::uint64_t preserved_external_files = 0;
};

// {"deletedProjectFiles":..,"deletedTickbin":..,"deletedCatalogAssets":..,
//  "deletedChunkStates":..,"preservedExternalFiles":..}
std::string delete_result_json(const DeleteResult& result);

// An open replay, as the in-use check sees it.
struct OpenSessionData {
  std::uint64_t project_id = 0;
  std::string data_path;
  std::optional<std::string> record_path;
};
std::vector<OpenSessionData> open_session_data_paths(const replay::ReplayEngine& engine);

// The records directly in the projects folder whose data is `data_path`,
// in path order; records that do not load are passed over.
Result<std::vector<stdfs::path>, std::string> find_projects_using_data(const stdfs::path& projects,
                                                                      const std::string& data_path);
// The IN_USE error of the first session that replays the data or has one of
// the records open.
Status check_data_not_in_use(const std::vector<OpenSessionData>& sessions, const std::string& data_path,
                             const std::vector<stdfs::path>& records);

// "<pid>-<unix ms>-<fnv1a64 of the data path key, 16 hex digits>".
std::string delete_operation_id(const std::string& data_path);
stdfs::path delete_journal_path(const stdfs::path& repository, std::string_view operation_id);

// Renames each entry to its staged path, in order; the first failure stops.
Status stage_delete_entries(const std::vector<DeleteEntry>& entries);

// The whole deletion. `places.roots` are where market data may be removed.
Result<DeleteResult, std::string> delete_local_data(const DeletionPlaces& places,
                                                    const std::function<std::vector<OpenSessionData>()>& sessions,
                                                    const std::string& data_path_text);

}  // namespace vd::maintenance
