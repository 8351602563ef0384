// The health commands of the page: the report of an open session's tick
// file, of the data behind a project record, of any local data path, and the
// stored report of a data path with its freshness.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"

namespace vd::health {

struct HealthCommandDeps {
  std::function<Result<std::filesystem::path, std::string>()> app_data_dir;
};

// jvr_get_project_health, jvr_get_project_file_health,
// jvr_get_local_data_health, jvr_get_local_data_health_cache and
// jvr_generate_local_data_health_cache.
Status attach_health_commands(dispatch::Dispatcher& dispatcher, HealthCommandDeps deps);

}  // namespace vd::health
