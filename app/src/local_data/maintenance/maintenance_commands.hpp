// The commands of local data upkeep: repair of one data path or the whole
// repository, the warehouse clean-up, and the two deletions.
#pragma once

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "local_data/maintenance/deletion.hpp"

namespace vd::maintenance {

// jvr_repair_local_data_by_tickbin, jvr_repair_local_data_warehouse,
// jvr_cleanup_local_data_warehouse, jvr_delete_local_data and
// jvr_delete_local_data_by_tickbin.
Status attach_maintenance_commands(dispatch::Dispatcher& dispatcher, MaintenanceDeps deps);

}  // namespace vd::maintenance
