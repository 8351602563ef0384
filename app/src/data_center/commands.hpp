// Attaches the data-center commands to the dispatcher: reading and saving the
// state, the catalog sync, the product download and the download tasks.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/result.hpp"
#include "data_center/download.hpp"
#include "data_center/sync.hpp"
#include "dispatch/dispatcher.hpp"

namespace vd::data_center {

struct DataCenterDeps {
  std::function<Result<std::filesystem::path, std::string>()> app_data_dir;
  std::function<Result<std::filesystem::path, std::string>()> repository_dir;
  std::function<void(std::string_view event, std::string_view payload)> emit_event;
  SyncOptions sync;
  // Where free practice packages come from (the key that signs them is the
  // user's data-service setting); the longest a package transfer may take.
  std::string official_host = std::string(kOfficialDownloadHost);
  std::chrono::milliseconds transfer_timeout = std::chrono::hours(12);
};

Status attach_data_center_commands(dispatch::Dispatcher& dispatcher, DataCenterDeps deps);

}  // namespace vd::data_center
