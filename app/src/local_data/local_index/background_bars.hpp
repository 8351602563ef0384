// Background bar-cache builds of imported v4-local tick packages: the import
// writes only the M1 cache; M5 to MN1 are built afterwards from it on a
// thread of their own, one per package, then the package is re-indexed and
// "jvr://local_data_changed" tells the page.
//
// New bar files are written under temporary sibling names and renamed into
// place before the manifest (replaced the same way) lists them, so a reader
// never sees a half-written cache and one holding a map of an older file
// keeps reading it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "csv_importer/import_error.hpp"

namespace vd::local_index {

namespace stdfs = std::filesystem;

inline constexpr std::string_view kLocalDataChangedEvent = "jvr://local_data_changed";
inline constexpr std::string_view kBackgroundBarsThreadName = "vd-v4-bars";  // role: tarvik-v4-background-bars

// Sends one backend event (name, JSON payload) to every window.
using EventEmitter = std::function<void(std::string_view event, std::string_view payload_json)>;

// The emitter that start-up jobs use: the application's, once the backend is
// attached; until then events are dropped.
void set_process_event_emitter(EventEmitter emit);
EventEmitter process_event_emitter();

struct BuiltBarCache {
  std::string timeframe;  // "M5"
  std::string file;       // relative, forward slashes
  std::uint64_t bar_count = 0;
};

// The default timeframe list, M1 to MN1.
std::vector<std::string> default_bar_timeframes();

// Builds the caches of M5 ... MN1 that the manifest does not list, in one
// pass over the package's M1 cache, and merges them into the manifest.
// Returns the manifest path and the caches in build order (none when nothing
// was missing).
csv_importer::ImportResult<std::pair<stdfs::path, std::vector<BuiltBarCache>>> build_v4_local_bar_caches(
    const stdfs::path& package_dir);

// {"error", "importId", "reason", "tickbinPath", "updatedAtMs"}.
std::string local_data_changed_payload(std::string_view reason, std::string_view import_id, const stdfs::path& path,
                                       const std::optional<std::string>& error);
void emit_local_data_changed(const EventEmitter& emit, std::string_view reason, std::string_view import_id,
                             const stdfs::path& path, const std::optional<std::string>& error);

struct BackgroundBarsJob {
  stdfs::path catalog;
  stdfs::path package;
  std::string import_id;
  EventEmitter emit;
};

// The job's body: build, mark failures or refresh the index, send the event.
void run_v4_background_bars(const BackgroundBarsJob& job);
// Runs the job on a new thread of its own.
void spawn_v4_background_bars(BackgroundBarsJob job);
// Waits for every build started so far (and any they start meanwhile);
// returns how many were joined. Shut-down calls it before the process's
// statics go, since a build logs and writes the catalog until its end.
std::size_t join_v4_background_bars();

// What the import runner does after publishing a package: refresh its index,
// mark its missing timeframes "building" and start the job.
void start_import_background_bars(const stdfs::path& catalog, const stdfs::path& package, const std::string& import_id,
                                  EventEmitter emit);

}  // namespace vd::local_index
