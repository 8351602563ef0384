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
#include "csv_import/import_deps.hpp"

namespace vd::csv_import {


// "{symbol}_{csv stem}_{import id}_v4_local.tickpack", each part made safe
// for a file name.
std::string v4_output_dir_name(std::string_view symbol, const std::filesystem::path& csv_path,
                               std::string_view import_id);

// The import commands and the task commands (list, resume, cancel, clean-up, delete).
Status attach_csv_import_commands(dispatch::Dispatcher& dispatcher, CsvImportDeps deps);

}  // namespace vd::csv_import
