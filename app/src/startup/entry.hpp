// The process entry: element 1 of the command line alone chooses the run
// mode, before any logger, diagnostics or window exists.
//   "--vomar-update-helper"  the update helper (exit 0 or 1)
//   "--csv-import-worker"    the CSV-import worker on the request file in element 2 (exit 0 or 2)
//   anything else            the desktop application
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vd::startup {

inline constexpr std::string_view kCsvWorkerSwitch = "--csv-import-worker";

enum class RunMode { Desktop, CsvImportWorker, UpdateHelper };

// Comparisons are exact; a switch anywhere but in element 1 selects nothing.
RunMode select_mode(const std::vector<std::string>& argv);

struct EntryHooks {
  // The CSV-import worker on its request file; success or the error text.
  std::function<Status(const std::filesystem::path& request)> run_csv_worker;
  // The desktop application; returns the process exit code.
  std::function<int()> run_desktop;
  // The update helper's parent wait (tests shorten it).
  std::uint64_t parent_timeout_ms = 120'000;
  // One line for standard error, without its line break.
  std::function<void(std::string_view)> report;
};

// Runs the mode that argv selects and returns the exit code.
int run_entry(const std::vector<std::string>& argv, const EntryHooks& hooks);

// The worker until the CSV-import subsystem provides its own.
Status csv_worker_unavailable(const std::filesystem::path& request);

}  // namespace vd::startup
