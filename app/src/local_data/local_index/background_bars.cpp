/*
 * Builds the higher-timeframe bar caches that a package's manifest does not list, by aggregating
 * its M1 cache, and reports the outcome through the log, the catalog and an event.
 * start_import_background_bars indexes the package and marks its status, then
 * spawn_v4_background_bars puts run_v4_background_bars on a thread that builds, re-indexes and
 * emits. The build writes temporaries, commits them and rewrites the manifest last, so a failure
 * before that step leaves the manifest as it was. The emitter and the list of running threads are
 * process-wide, each behind its own mutex.
 */
#include "local_data/local_index/background_bars.hpp"

#include <pthread.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "local_data/catalog/bar_status.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "common/time.hpp"
#include "csv_importer/v4_bars.hpp"
#include "csv_importer/v4_import.hpp"
#include "csv_importer/v4_manifest_json.hpp"
#include "local_data/local_index/asset_index.hpp"
#include "local_data/local_index/manifest_summary.hpp"
#include "platform/text.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/manifest.hpp"

namespace vd::local_index {

using csv_importer::ImportError;
using csv_importer::ImportResult;
using nlohmann::json;
namespace v4 = csv_importer::v4_import;

namespace {

constexpr std::string_view kLogTarget = "tarvik_lib::commands";

std::mutex g_emitter_mutex;
EventEmitter g_emitter;

// A temporary that was never committed is removed again.
struct PendingCache {
  tickbin::Granularity granularity;
  std::string code;
  std::string relative;
  // Empty until the writer loop in build_v4_local_bar_caches assigns it, so clean-up can meet
  // entries that have no file yet.
  stdfs::path temporary;
  stdfs::path final_path;
};

// The result of each removal is ignored, so an entry without a file does not keep the later ones
// from being removed.
void remove_temporaries(const std::vector<PendingCache>& pending) {
  for (const auto& p : pending) (void)fs::remove_file(p.temporary);
}

// The builds still running. They log and touch the catalog, so the process
// must not reach the destruction of its statics while one runs: shut-down
// joins them (join_v4_background_bars).
struct RunningBuilds {
  struct Build {
    std::thread thread;
    // Shared by the list entry and the thread, which sets it as its last step. It lets
    // spawn_v4_background_bars recognise an ended build without waiting for a live one.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex;
  std::list<Build> builds;
};

RunningBuilds& running_builds() {
  static RunningBuilds* r = new RunningBuilds();  // never destroyed: builds may outlive main's statics
  return *r;
}

}  // namespace

void set_process_event_emitter(EventEmitter emit) {
  std::lock_guard lock(g_emitter_mutex);
  g_emitter = std::move(emit);
}

// The returned function looks up g_emitter at each call, not now, so a job that took it before the
// application's emitter was set still reaches that emitter later.
EventEmitter process_event_emitter() {
  return [](std::string_view event, std::string_view payload) {
    EventEmitter emit;
    {
      std::lock_guard lock(g_emitter_mutex);
      // Copied under the lock and called after it is released, so an emitter that itself calls
      // set_process_event_emitter does not deadlock.
      emit = g_emitter;
    }
    if (emit) emit(event, payload);
  };
}

std::vector<std::string> default_bar_timeframes() {
  return {"M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1", "MN1"};
}

// The manifest, symbol and M1 path are checked before anything is created. From then on each
// failure return removes the temporaries not yet committed.
ImportResult<std::pair<stdfs::path, std::vector<BuiltBarCache>>> build_v4_local_bar_caches(const stdfs::path& package_dir) {
  const stdfs::path manifest_path = package_dir / "manifest.json";
  auto bytes = fs::read_file(manifest_path, tickbin::kMaxManifestBytes);
  if (!bytes) return unexpected(ImportError::io(bytes.error()));
  json doc;
  try {
    doc = json::parse(*bytes);
  } catch (const json::exception& e) {
    return unexpected(ImportError::json(e.what()));
  }
  std::string symbol;
  // A manifest that is not an object, or whose symbol is absent, not a string or blank, leaves
  // symbol empty and ends in the same "missing symbol" error.
  if (doc.is_object()) {
    if (auto s = doc.find("symbol"); s != doc.end() && s->is_string()) {
      symbol = std::string(platform::trim_unicode_whitespace(s->get_ref<const std::string&>()));
    }
  }
  if (symbol.empty()) return unexpected(ImportError::worker_spool("v4-local manifest missing symbol"));
  // The symbol becomes part of file names.
  if (auto ok = v4::check_symbol_for_file_names(symbol); !ok) return unexpected(std::move(ok).error());
  auto m1_rel = v4::find_manifest_bar_file(doc);
  if (!m1_rel) return unexpected(ImportError::worker_spool("v4-local manifest missing M1 bar cache"));
  // The M1 path is text from the manifest, so it is checked before it is joined to the package
  // folder and opened.
  if (auto safe = check_safe_chunk_path(m1_rel, "M1"); !safe) return unexpected(ImportError::worker_spool(safe.error()));
  auto m1 = tickbin::BarCacheFile::open_beneath(package_dir, *m1_rel, tickbin::Granularity::M1);
  if (!m1) return unexpected(ImportError::tick_bin(std::move(m1).error()));

  const std::set<std::string> present = v4::manifest_bar_timeframes(doc);
  std::vector<PendingCache> pending;
  for (const auto g : tickbin::kAllGranularities) {
    if (g == tickbin::Granularity::M1) continue;
    std::string code(tickbin::granularity_short_name(g));
    if (present.contains(code)) continue;
    std::string relative = v4::bar_cache_relative_path(symbol, g);
    stdfs::path final_path = package_dir / relative;
    pending.push_back({g, std::move(code), std::move(relative), {}, std::move(final_path)});
  }
  // Nothing to build: return before any folder or file is created. run_v4_background_bars reads
  // the empty list as "already complete".
  if (pending.empty()) return std::pair{manifest_path, std::vector<BuiltBarCache>{}};

  // writers[i] belongs to pending[i]; the finishing loop relies on both having the same order.
  std::vector<v4::BarAggregator> writers;
  for (auto& p : pending) {
    if (auto made = fs::create_directories(p.final_path.parent_path()); !made) {
      remove_temporaries(pending);
      return unexpected(ImportError::io(made.error()));
    }
    auto tmp = tickbin::bar_cache_temp_path(p.final_path);
    if (!tmp) {
      remove_temporaries(pending);
      return unexpected(ImportError::tick_bin(std::move(tmp).error()));
    }
    p.temporary = *tmp;
    auto w = v4::create_bar_builder_at(p.temporary, p.relative, p.granularity);
    if (!w) {
      remove_temporaries(pending);
      return unexpected(std::move(w).error());
    }
    writers.push_back(std::move(*w));
  }
  // Each M1 bar goes to every writer in turn, so the M1 cache is read once however many timeframes
  // are missing.
  for (const tickbin::Bar& bar : m1->bars()) {
    for (auto& w : writers) {
      if (auto r = w.push(bar); !r) {
        // The writers are destroyed before the temporaries they write to are removed.
        writers.clear();
        remove_temporaries(pending);
        return unexpected(std::move(r).error());
      }
    }
  }
  std::vector<BuiltBarCache> built;
  std::vector<v4::BarEntryUpdate> updates;
  for (std::size_t i = 0; i < writers.size(); ++i) {
    // Finishing consumes the writer and yields its bar count. All writers are finished before the
    // first file is committed, so an error here leaves no new cache in place.
    auto entry = v4::finish_bar_writer(std::move(writers[i]));
    if (!entry) {
      writers.clear();
      remove_temporaries(pending);
      return unexpected(std::move(entry).error());
    }
    built.push_back({pending[i].code, pending[i].relative, entry->bar_count});
    updates.push_back({pending[i].code, pending[i].relative, entry->bar_count});
  }
  writers.clear();
  // The files go into place first; only then does the manifest list them.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (auto c = tickbin::commit_bar_cache(pending[i].temporary, pending[i].final_path); !c) {
      // Entries before i already have their final names and stay; only i and later are removed.
      // With five pending and a failure at i = 2, files 0 and 1 remain, unlisted by the manifest,
      // and temporaries 2 to 4 go.
      remove_temporaries({pending.begin() + static_cast<std::ptrdiff_t>(i), pending.end()});
      return unexpected(ImportError::tick_bin(std::move(c).error()));
    }
  }
  if (auto merged = v4::replace_manifest_bar_entries(doc, manifest_path, symbol, updates); !merged) {
    return unexpected(std::move(merged).error());
  }
  return std::pair{manifest_path, std::move(built)};
}

std::string local_data_changed_payload(std::string_view reason, std::string_view import_id, const stdfs::path& path,
                                       const std::optional<std::string>& error) {
  json p = json::object();  // keys come out in ascending order
  p["error"] = error ? json(*error) : json(nullptr);
  p["importId"] = std::string(import_id);
  p["reason"] = std::string(reason);
  p["tickbinPath"] = path_text(path);
  p["updatedAtMs"] = now_ms();
  // dump() throws when a string is not valid UTF-8; emit_local_data_changed builds the payload
  // inside its try block for that reason.
  return p.dump();
}

void emit_local_data_changed(const EventEmitter& emit, std::string_view reason, std::string_view import_id,
                             const stdfs::path& path, const std::optional<std::string>& error) {
  if (!emit) return;
  // Covers both building the payload and the emitter's own work. On a build thread an escaping
  // exception would terminate the process.
  try {
    emit(kLocalDataChangedEvent, local_data_changed_payload(reason, import_id, path, error));
  } catch (const std::exception& e) {
    log::warn(kLogTarget, "failed to emit jvr://local_data_changed: " + std::string(e.what()));
  }
}

void run_v4_background_bars(const BackgroundBarsJob& job) {
  const std::string at = job.import_id + " at " + path_text(job.package);
  auto built = build_v4_local_bar_caches(job.package);
  if (!built) {
    const std::string text = built.error().display();
    log::warn(kLogTarget, "v4-local background bars failed for import " + at + ": " + text);
    // A failure to record the status is only logged, so the failure event is sent either way.
    if (auto marked = catalog::set_v4_background_bar_status(job.catalog, job.package, "failed"); !marked) {
      log::warn(kLogTarget, "failed to mark v4-local background bars failed for import " + at + ": " + marked.error());
    }
    emit_local_data_changed(job.emit, "v4BackgroundBarsFailed", job.import_id, job.package, text);
    return;
  }
  const auto& caches = built->second;
  if (!caches.empty()) {
    std::string list;
    for (const auto& c : caches) list += (list.empty() ? "" : ", ") + c.timeframe + "=" + std::to_string(c.bar_count);
    log::info(kLogTarget, "v4-local background bars built for import " + at + ": " + list);
    if (auto r = refresh_local_asset_index(job.catalog, job.package); !r) {
      log::warn(kLogTarget, "v4-local background bars index refresh failed for import " + at + ": " + r.error());
    }
  } else {
    log::info(kLogTarget, "v4-local background bars already complete for import " + at);
    // Refreshed even though nothing was built, because start_import_background_bars may have
    // marked the package "building" and the refresh replaces its bar-cache rows.
    if (auto r = refresh_local_asset_index(job.catalog, job.package); !r) {
      log::warn(kLogTarget,
                "v4-local background bars index refresh failed for already-complete import " + at + ": " + r.error());
    }
  }
  emit_local_data_changed(job.emit, "v4BackgroundBarsCompleted", job.import_id, job.package, std::nullopt);
}

void spawn_v4_background_bars(BackgroundBarsJob job) {
  // Copied first, since job is moved into the thread's closure and the catch block still needs the
  // id.
  const std::string import_id = job.import_id;
  RunningBuilds& running = running_builds();
  std::lock_guard lock(running.mutex);
  // Builds that ended are joined here, so the list holds only live ones.
  for (auto it = running.builds.begin(); it != running.builds.end();) {
    if (it->done->load()) {
      // The flag is set at the very end of the thread's work, so this join returns almost at once
      // although the mutex is held.
      it->thread.join();
      it = running.builds.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    running.builds.push_back({std::thread([job = std::move(job), done] {
                                // Linux accepts thread names of at most 15 characters and rejects
                                // longer ones; this one has 10.
                                pthread_setname_np(pthread_self(), std::string(kBackgroundBarsThreadName).c_str());
                                run_v4_background_bars(job);
                                done->store(true);
                              }),
                              done});
  } catch (const std::system_error& e) {
    log::warn(kLogTarget, "failed to spawn v4-local background bars for import " + import_id + ": " + e.what());
  }
}

std::size_t join_v4_background_bars() {
  RunningBuilds& running = running_builds();
  std::size_t joined = 0;
  for (;;) {
    std::list<RunningBuilds::Build> builds;
    {
      std::lock_guard lock(running.mutex);
      // The list is taken out under the lock but joined without it, so a build that is still
      // running can call spawn_v4_background_bars meanwhile. The next round picks up what was
      // added, and the loop ends when a round finds the list empty.
      builds.swap(running.builds);
    }
    if (builds.empty()) return joined;
    for (auto& b : builds) b.thread.join();
    joined += builds.size();
  }
}

void start_import_background_bars(const stdfs::path& catalog, const stdfs::path& package, const std::string& import_id,
                                  EventEmitter emit) {
  // The status is marked only if the index refresh succeeded. The job is started in either case,
  // as it refreshes the index again itself.
  if (auto indexed = refresh_local_asset_index(catalog, package); !indexed) {
    log::warn(kLogTarget, "failed to refresh v4-local asset index for import " + import_id + ": " + indexed.error());
  } else if (auto marked = catalog::set_v4_background_bar_status(catalog, package, "building"); !marked) {
    log::warn(kLogTarget, "failed to mark v4-local background bars building for import " + import_id + ": " + marked.error());
  }
  spawn_v4_background_bars({catalog, package, import_id, std::move(emit)});
}

}  // namespace vd::local_index
