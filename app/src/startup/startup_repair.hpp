// Repairs of what an earlier run left in the data repository, run once at
// start-up off the user-interface thread: the catalog is prepared (integrity
// check, quarantine of a damaged file) and its schema ensured, CSV import
// tasks that were cut off become "interrupted", and background bar-cache
// builds of imported tick packages that never finished are started again.
// Failures are warnings and never stop the start.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::startup {

namespace stdfs = std::filesystem;

inline constexpr std::string_view kInterruptedImportNote =
    "软件上次关闭或系统重启导致导入中断，进度和参数已保留，可点击继续重新构建输出。";
inline constexpr std::int64_t kResumedBuildLimit = 4;

// The background bar-cache builds that the repairs start. Unset members fall
// back to the plain behaviour noted on each.
struct CatalogServices {
  // Records "building" for the package's missing bar caches (unset: fails).
  std::function<Status(const stdfs::path& catalog, const stdfs::path& root, std::string_view status)> set_background_bar_status;
  // Starts the package's background build on its own thread (unset: nothing).
  std::function<void(const stdfs::path& catalog, const stdfs::path& root, const std::string& import_key)> spawn_background_bars;
  // Finishes or rolls back deletions that a crash interrupted; the number
  // resolved (unset: nothing).
  std::function<Result<std::uint64_t, std::string>(const stdfs::path& repository)> resume_pending_deletions;
  // Marks the data-center download runs a killed process left running as
  // interrupted (unset: nothing).
  std::function<Status(const stdfs::path& repository)> mark_interrupted_downloads;
  // Removes the CSV-import worker files of tasks the task list no longer
  // shows and that cannot be resumed; the number removed (unset: nothing).
  std::function<Result<std::uint64_t, std::string>(const stdfs::path& repository)> prune_import_worker_files;
};

// Marks tasks in "running", "cancelling", "finalizing" or "opening" as
// "interrupted" (keeping an existing last error), after preparing the catalog
// and ensuring the import-task table. No catalog file: nothing.
Status mark_interrupted_import_tasks(const stdfs::path& repository_dir);

// Resumes the builds of at most the 4 most recently updated ready CSV-import
// packages that miss a bar cache of a default timeframe and still have their
// manifest; returns how many were selected.
Result<std::uint64_t, std::string> resume_v4_background_bar_builds(const stdfs::path& repository_dir,
                                                                   const CatalogServices& services);

// A temporary file younger than this may still be on its way (its writer's
// process id may have been taken over by another process).
inline constexpr std::chrono::seconds kAbandonedTemporaryAge{60};

// Removes the temporaries of this program's writers whose process no longer
// exists and that are old enough, and the settings save's write probes of
// that age from the repository. It looks in the application data folder,
// its projects, diagnostics and health-cache folders, the data repository,
// the repository's sub-folders, the packages in its imports folder and their
// bar-cache folders, each for the temporaries of the files its writers make
// there. A user's file of a
// like shape, final files and ".bak"/".corrupt" copies stay. Returns how
// many were removed.
std::size_t sweep_abandoned_temporaries(const stdfs::path& app_dir, const std::optional<stdfs::path>& repository_dir);

// The repairs with their log lines: interrupted imports are marked before
// their worker files are pruned; the resume of interrupted deletions last.
void run_startup_repairs(const stdfs::path& repository_dir, const CatalogServices& services);

}  // namespace vd::startup
