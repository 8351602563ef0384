// The commands of local data upkeep: repair of one data path or the whole
// repository, the warehouse clean-up, and the two deletions.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "maintenance/deletion_journal.hpp"

namespace vd::maintenance {

struct MaintenanceDeps {
  std::function<Result<std::filesystem::path, std::string>()> app_data_dir;
  std::function<Result<std::filesystem::path, std::string>()> repository_dir;
};

// The repository, the "projects" folder of the application data folder, and
// the repository as the one root inside which market data may be removed.
Result<DeletionPlaces, std::string> deletion_places(const MaintenanceDeps& deps);

// jvr_repair_local_data_by_tickbin, jvr_repair_local_data_warehouse,
// jvr_cleanup_local_data_warehouse, jvr_delete_local_data and
// jvr_delete_local_data_by_tickbin.
Status attach_maintenance_commands(dispatch::Dispatcher& dispatcher, MaintenanceDeps deps);

}  // namespace vd::maintenance
