// Attaches the data-center commands to the dispatcher: reading and saving the
// state, and the catalog sync.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "data_center/sync.hpp"
#include "dispatch/dispatcher.hpp"

namespace vd::data_center {

struct DataCenterDeps {
  std::function<Result<std::filesystem::path, std::string>()> app_data_dir;
  SyncOptions sync;
};

Status attach_data_center_commands(dispatch::Dispatcher& dispatcher, DataCenterDeps deps);

}  // namespace vd::data_center
