// The CSV-import worker process body: reads the request file, writes the
// first status, runs the import, then writes the last status and the result.
// The process entry turns its outcome into exit code 0 or 2 and one line on
// standard error.
#pragma once

#include <filesystem>

#include "common/result.hpp"

namespace vd::csv_import {

inline constexpr std::string_view kWorkerFailed = "CSV import worker failed";

// Nothing on success, else the text for standard error.
Status run_worker(const std::filesystem::path& request_path);

}  // namespace vd::csv_import
