// The page's fast import of a fixed-column tick CSV (DateTime,Bid,Ask,Volume)
// into a local columnar tick package in the repository's "imports" folder:
// validate, take the symbol's and the target's resource keys, stage, convert,
// publish, open the package as a replay session and answer with its meta and
// the import summary. Progress goes out as "jvr://csv_import_progress".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "project/load.hpp"

namespace vd::csv_import {

// Keeps the resource keys of one data task until it is dropped.
using ResourceHold = std::shared_ptr<void>;
// Takes the keys of the symbol and of the output folder at once, or fails
// with the busy text; never waits. The process-wide registry of data tasks
// serves it; without one, every acquisition succeeds.
using AcquireResources =
    std::function<Result<ResourceHold, std::string>(std::string_view symbol, const std::filesystem::path& target)>;

struct CsvImportDeps {
  std::function<Result<std::filesystem::path, std::string>()> repository_dir;
  std::function<project::FreshRecordSettings()> fresh_record_settings;
  std::function<void(std::string_view event, std::string_view payload_json)> emit_event;
  AcquireResources acquire_resources;
};

// "{symbol}_{csv stem}_{import id}_v4_local.tickpack", each part made safe
// for a file name.
std::string v4_output_dir_name(std::string_view symbol, const std::filesystem::path& csv_path,
                               std::string_view import_id);

// jvr_import_qdm_csv_v4_local and jvr_cancel_csv_import_task.
Status attach_csv_import_commands(dispatch::Dispatcher& dispatcher, CsvImportDeps deps);

}  // namespace vd::csv_import
