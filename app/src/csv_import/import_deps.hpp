// What the import commands need from the application: the repository
// folder, the settings of a fresh project record, the page's events, the
// background bar builds of a new tick package and the worker program.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "project/load.hpp"

namespace vd::csv_import {

struct CsvImportDeps {
  std::function<Result<std::filesystem::path, std::string>()> repository_dir;
  // The application data folder (its "projects" folder holds the records a
  // task deletion removes).
  std::function<Result<std::filesystem::path, std::string>()> app_data_dir;
  std::function<project::FreshRecordSettings()> fresh_record_settings;
  std::function<void(std::string_view event, std::string_view payload_json)> emit_event;
  // Indexes a freshly published package and starts building its higher
  // bar caches in the background (repository folder, package, import id).
  std::function<void(const std::filesystem::path&, const std::filesystem::path&, const std::string&)> start_background_bars;
  // The program started as the CSV-import worker; unset: this executable.
  std::optional<std::filesystem::path> worker_program;
};

}  // namespace vd::csv_import
