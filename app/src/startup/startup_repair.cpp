/*
 * Puts a repository in order after a run that ended in the middle of its work, and deletes the
 * temporaries such a run left behind. The repairs go one after another: import tasks, worker
 * files, downloads, background bar builds, pending deletions. Some work on the catalog directly
 * and others call an optional service; a failed step is logged and the next one still runs. The
 * sweep is separate: it builds a table of folders, each with tests for the file names written
 * there, and removes matching temporaries once they are old enough, then old write probes in the
 * repository folder.
 */
#include "startup/startup_repair.hpp"

#include <sys/stat.h>

#include <vector>

#include "local_data/catalog/bar_status.hpp"
#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/recovery.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "common/temp_sweep.hpp"
#include "common/time.hpp"
#include "settings/settings_commands.hpp"
#include "csv_importer/v4_bars.hpp"
#include "data_center/state.hpp"
#include "local_data/maintenance/deletion_journal.hpp"
#include "project/paths.hpp"
#include "replay/sample.hpp"
#include "settings/app_settings.hpp"
#include "shell/browser_port.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/manifest.hpp"

namespace vd::startup {
namespace {

constexpr std::string_view kImportTarget = "tarvik_lib::commands::csv_import";
constexpr std::string_view kCommandsTarget = "tarvik_lib::commands";
constexpr std::string_view kSweepTarget = "tarvik_lib::startup";
constexpr std::string_view kTickFileSuffix = ".tickbin";

// Follows symbolic links, so a link to a regular file counts as a file.
bool is_file(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Also true for a folder. Any stat failure, denied access included, reads as absent, and the
// callers then report success with nothing done.
bool path_exists(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

stdfs::path catalog_of(const stdfs::path& repository_dir) {
  return repository_dir / std::string(catalog::kCatalogFileName);
}

// Prepares and opens the catalog; "open replay catalog <path>: ..." on failure.
Result<sqlite::Connection, std::string> open_catalog(const stdfs::path& catalog) {
  const std::string prefix = "open replay catalog " + path_text(catalog) + ": ";
  if (auto prepared = catalog::prepare_catalog(catalog); !prepared) return unexpected(prefix + prepared.error());
  auto db = catalog::open_catalog(catalog);
  if (!db) return unexpected(prefix + db.error());
  return std::move(*db);
}

// The stored root may be the package folder or the manifest itself: "/r/p1" becomes
// "/r/p1/manifest.json", while "/r/p1/Manifest.JSON" is kept as it stands, since ASCII case is
// ignored in the comparison.
stdfs::path manifest_of(const stdfs::path& root) {
  std::string last = root.filename().string();
  for (char& c : last) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return last == "manifest.json" ? root : root / "manifest.json";
}

// One row of the query for resumable packages; import_key is the import task's id, or the asset id
// where no task id is stored.
struct Candidate {
  std::string asset_id;
  stdfs::path root;
  std::string import_key;
};

}  // namespace

Status mark_interrupted_import_tasks(const stdfs::path& repository_dir) {
  const stdfs::path catalog = catalog_of(repository_dir);
  if (!path_exists(catalog)) return {};
  auto db = open_catalog(catalog);
  if (!db) return unexpected(std::move(db).error());
  // Comes before the UPDATE is prepared, because SQLite refuses to prepare a statement on a table
  // that does not exist.
  VD_TRY(catalog::init_import_task_schema(*db));
  const auto fail = [](const sqlite::Error& e) { return unexpected("mark interrupted csv import tasks: " + e.text); };
  // The page's commands are held back until the repairs are done, so a task found in one of the
  // four active states belongs to a run that has ended. COALESCE keeps an error text already
  // stored and writes the note only where last_error is NULL. No matching row is a success.
  auto stmt = db->prepare(
      "UPDATE import_tasks SET status = ?1, updated_at_ms = ?2, last_error = COALESCE(last_error, ?7) "
      "WHERE status IN (?3, ?4, ?5, ?6)");
  if (!stmt) return fail(stmt.error());
  const std::string_view texts[] = {"running", "cancelling", "finalizing", "opening"};
  // VD_TRY leaves only the lambda, so a bind error and a run error both get the prefix from
  // fail().
  auto ran = [&]() -> sqlite::SqlResult<void> {
    VD_TRY(stmt->bind(1, "interrupted"));
    VD_TRY(stmt->bind(2, static_cast<std::int64_t>(now_ms())));
    // Index 0 to 3 fills ?3 to ?6; ?7 comes earlier in the SQL text but keeps its own number.
    for (int i = 0; i < 4; ++i) VD_TRY(stmt->bind(i + 3, texts[i]));
    VD_TRY(stmt->bind(7, kInterruptedImportNote));
    return stmt->run();
  }();
  if (!ran) return fail(ran.error());
  return {};
}

// Works in two phases: with the catalog open it chooses ready packages that lack a default bar
// cache, at most kResumedBuildLimit of them; with the connection closed it marks each as building
// and hands it to the build service. An error while choosing ends the call before anything is
// started.
Result<std::uint64_t, std::string> resume_v4_background_bar_builds(const stdfs::path& repository_dir,
                                                                   const CatalogServices& services) {
  const stdfs::path catalog = catalog_of(repository_dir);
  if (!path_exists(catalog)) return std::uint64_t{0};
  std::vector<Candidate> selected;
  {
    auto db = open_catalog(catalog);
    if (!db) return unexpected(std::move(db).error());
    VD_TRY(catalog::init_local_data_catalog_schema(*db));
    // A missing table means there is nothing to resume, not a failure.
    for (const char* table : {"local_assets", "bar_caches"}) {
      auto present = catalog::table_exists(*db, table);
      if (!present) return unexpected(std::move(present).error());
      if (!*present) return std::uint64_t{0};
    }
    // NULLIF turns an empty import_task_id into NULL, so both '' and NULL fall back to the asset
    // id. The newest packages come first and so get the limited places first.
    auto stmt = db->prepare(
        "SELECT asset_id, root_path, COALESCE(NULLIF(import_task_id, ''), asset_id) FROM local_assets "
        "WHERE target_format = ?1 AND lower(COALESCE(tickpack_version, '')) = 'v4-local' "
        "AND lower(COALESCE(source_type, '')) = 'csv_import' AND status = 'ready' "
        "ORDER BY updated_at_ms DESC");
    if (!stmt) return unexpected("prepare v4-local background bar candidates: " + stmt.error().text);
    auto bound = stmt->bind(1, "tickpack-v4-local");
    if (!bound) return unexpected("query v4-local background bar candidates: " + bound.error().text);
    std::vector<Candidate> rows;
    for (;;) {
      auto row = stmt->step();
      if (!row) return unexpected("read v4-local background bar candidate: " + row.error().text);
      if (!*row) break;
      rows.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_text(2)});
    }
    // The limit applies to unfinished packages: finished ones in front must
    // not keep an older unfinished one from ever resuming.
    for (auto& row : rows) {
      if (selected.size() == static_cast<std::size_t>(kResumedBuildLimit)) break;
      auto done = catalog::completed_bar_cache_timeframes(*db, row.asset_id);
      if (!done) return unexpected(std::move(done).error());
      bool missing = false;
      // One absent timeframe is enough: if a package has completed all default timeframes but one,
      // that one sets missing and the package counts as unfinished.
      for (auto tf : catalog::kDefaultBarTimeframes) missing = missing || done->count(std::string(tf)) == 0;
      // A package whose manifest is gone is passed over and uses up none of the limited places.
      if (missing && is_file(manifest_of(row.root))) selected.push_back(std::move(row));
    }
  }  // the connection is closed before any build starts
  std::uint64_t started = 0;
  for (const auto& pkg : selected) {
    // Without the status service this yields an error, so no build is started that the catalog was
    // not told about.
    Status marked = services.set_background_bar_status
                        ? services.set_background_bar_status(catalog, pkg.root, "building")
                        : Status(unexpected(std::string("background bar builds are not available in this build")));
    // One package's failure does not stop the others. The package still lacks its caches, so a
    // later start can choose it again.
    if (!marked) {
      log::warn("tarvik_lib::commands", "failed to mark resumed v4-local background bars building for " + pkg.import_key +
                                            " at " + path_text(pkg.root) + ": " + marked.error());
      continue;
    }
    if (services.spawn_background_bars) services.spawn_background_bars(catalog, pkg.root, pkg.import_key);
    ++started;
  }
  return started;
}

namespace {

bool is_exactly_one_of(std::string_view name, std::initializer_list<std::string_view> finals) {
  for (std::string_view f : finals) {
    if (name == f) return true;
  }
  return false;
}

// Empty text is refused, so a name with nothing between its fixed head and tail does not match.
bool all_of_class(std::string_view text, bool (*in_class)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!in_class(c)) return false;
  }
  return true;
}

// A bar cache of `tick_name`, named as the bar-cache writer names it.
bool is_bar_cache_of(std::string_view final_name, std::string_view tick_name) {
  // The names come from the writer's own path function, so a change of naming there reaches the
  // sweep without an edit here.
  for (const auto g : tickbin::kAllGranularities) {
    if (final_name == tickbin::bar_cache_path(stdfs::path(std::string(tick_name)), g).filename().string()) return true;
  }
  return false;
}

// A bar cache of any tick file ("<name>.tickbin.<label>.qxbars").
bool is_bar_cache_of_a_tick_file(std::string_view final_name) {
  constexpr std::string_view kTickFile = "x.tickbin";
  for (const auto g : tickbin::kAllGranularities) {
    // Cutting the 9 characters of "x.tickbin" from the made name leaves the tail.
    // "EURUSD.tickbin.1m.qxbars" then matches: it ends with ".1m.qxbars", and what stands before
    // that ends with ".tickbin". "EURUSD.1m.qxbars" fails the second test.
    const std::string made = tickbin::bar_cache_path(stdfs::path(std::string(kTickFile)), g).filename().string();
    const std::string_view tail = std::string_view(made).substr(kTickFile.size());  // ".1m.qxbars"
    if (final_name.size() > tail.size() && final_name.ends_with(tail) &&
        final_name.substr(0, final_name.size() - tail.size()).ends_with(kTickFileSuffix)) {
      return true;
    }
  }
  return false;
}

// The folders of a package's bar caches, one per timeframe ("bars/M5/full"
// and so on); the background build writes all but M1's after the import.
std::vector<stdfs::path> package_bar_folders() {
  // One entry per granularity, in the order of kAllGranularities. swept_folders() pairs the two by
  // index, so an entry skipped or moved here would test a folder for the wrong timeframe.
  std::vector<stdfs::path> out;
  for (const auto g : tickbin::kAllGranularities) {
    out.push_back(stdfs::path(csv_importer::v4_import::bar_cache_relative_path("", g)).parent_path());
  }
  return out;
}

// A package bar cache of the folder's timeframe: "<symbol>_M5_full.qxbars".
bool is_package_bar_cache(std::string_view final_name, tickbin::Granularity g) {
  // An empty symbol leaves just the shared tail, such as "_M5_full.qxbars"; the length test then
  // asks for a symbol of at least one character.
  const std::string tail = stdfs::path(csv_importer::v4_import::bar_cache_relative_path("", g)).filename().string();
  return final_name.size() > tail.size() && final_name.ends_with(tail);
}

// A folder the sweep looks in, and the temporaries its writers make.
struct SweptFolder {
  stdfs::path dir;
  std::vector<OwnTemporaries> kinds;
};

// Builds the sweep's table and deletes nothing itself. The tests are about the name of the
// finished file, not that of its temporary; the style tells how the temporary was formed from it.
// The narrow tests keep foreign files in these folders out of the sweep.
std::vector<SweptFolder> swept_folders(const stdfs::path& app_dir, const std::optional<stdfs::path>& repository_dir) {
  using Style = TemporaryStyle;
  const auto tick_files = [](std::string_view f) { return f.size() > kTickFileSuffix.size() && f.ends_with(kTickFileSuffix); };
  std::vector<SweptFolder> folders = {
      {app_dir,
       {{Style::Replace,
         [](std::string_view f) {
           return is_exactly_one_of(f, {settings::kSettingsFileName, shell::kBrowserPortFile, data_center::kStateFileName,
                                        replay::kSampleFileName});
         }},
        {Style::Hidden, [](std::string_view f) { return is_bar_cache_of(f, replay::kSampleFileName); }}}},
      {app_dir / "projects",
       {{Style::Replace,
         [](std::string_view f) {
           // Must be longer than the suffix, so a file named by the suffix alone is not taken for
           // a project.
           return f.size() > project::kProjectFileSuffix.size() && f.ends_with(project::kProjectFileSuffix);
         }}}},
      // "tarvik-diagnostics-<unix ms>.json", the bundles of the diagnostics export.
      {app_dir / "diagnostics",
       {{Style::Replace,
         [](std::string_view f) {
           constexpr std::string_view kHead = "tarvik-diagnostics-", kTail = ".json";
           // For "tarvik-diagnostics-1700000000000.json" the head takes 19 of the 37 characters
           // and the tail 5, which leaves 13 to be tested as digits.
           return f.starts_with(kHead) && f.ends_with(kTail) && f.size() > kHead.size() + kTail.size() &&
                  all_of_class(f.substr(kHead.size(), f.size() - kHead.size() - kTail.size()),
                               [](char c) { return c >= '0' && c <= '9'; });
         }}}},
      // "<16 hex digits>.json", named by the digest of the data path and timeframe.
      {app_dir / "health-cache",
       {{Style::Replace,
         [](std::string_view f) {
           constexpr std::size_t kDigest = 16;
           // The 5 is the length of ".json", so a name has exactly 21 characters:
           // "0123456789abcdef.json" passes, the same with capital letters does not.
           return f.size() == kDigest + 5 && f.ends_with(".json") &&
                  all_of_class(f.substr(0, kDigest), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
         }}}},
  };
  // Without a repository folder only the application's own folders are swept.
  if (!repository_dir) return folders;
  const stdfs::path& repo = *repository_dir;
  folders.push_back({repo, {{Style::Replace, [](std::string_view f) { return f == catalog::kRebuildMarkerName; }}}});
  // Tick files and their bar caches sit in the repository's sub-folders
  // (the imports folder among them); the deletion journals in their own.
  const std::vector<OwnTemporaries> tick_file_kinds = {
      {Style::Hidden, tick_files},
      {Style::Replace, tick_files},
      {Style::Hidden, is_bar_cache_of_a_tick_file},
  };
  const auto subfolders = [](const stdfs::path& parent) {
    std::vector<stdfs::path> out;
    std::error_code ec;
    // Goes one level deep. Errors land in ec instead of being thrown, and end the listing with the
    // folders found so far.
    for (stdfs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // is_directory() follows links, so the second test is needed to keep the sweep from leaving
      // the repository through a linked folder.
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) out.push_back(it->path());
    }
    return out;
  };
  for (const stdfs::path& sub : subfolders(repo)) {
    std::vector<OwnTemporaries> kinds = tick_file_kinds;
    // The journal test is added to the tick-file tests for this folder only; the other sub-folders
    // do not match on a bare ".json" ending.
    if (sub.filename() == maintenance::kDeletionsFolder) {
      kinds.push_back({Style::Replace, [](std::string_view f) { return f.size() > 5 && f.ends_with(".json"); }});
    }
    folders.push_back({sub, std::move(kinds)});
  }
  // The columnar packages of the imports folder: their manifests, and the
  // bar caches that the background build writes three folders down.
  const std::vector<stdfs::path> bar_folders = package_bar_folders();
  // Each folder inside the imports folder is treated as a package, whatever its name; if the
  // imports folder is missing, the list is empty and nothing is added.
  for (const stdfs::path& package : subfolders(repo / std::string(settings::kImportsFolderName))) {
    folders.push_back({package, {{Style::Replace, [](std::string_view f) { return f == tickbin::kManifestFileName; }}}});
    for (std::size_t i = 0; i < bar_folders.size(); ++i) {
      const auto g = tickbin::kAllGranularities[i];
      // The granularity is captured by value because the test is called long after this loop has
      // ended. The M5 folder thus accepts M5 names only.
      folders.push_back({package / bar_folders[i],
                         {{Style::Hidden, [g](std::string_view f) { return is_package_bar_cache(f, g); }}}});
    }
  }
  return folders;
}

}  // namespace

std::size_t sweep_abandoned_temporaries(const stdfs::path& app_dir, const std::optional<stdfs::path>& repository_dir) {
  std::size_t removed = 0;
  const auto note = [&](const stdfs::path& path) {
    log::info(kSweepTarget, "removed an abandoned temporary file " + path_text(path));
    ++removed;
  };
  for (const SweptFolder& folder : swept_folders(app_dir, repository_dir)) {
    // The call removes the files itself and returns their names, so note() only logs and counts
    // them.
    for (const std::string& name : remove_abandoned_temporaries(folder.dir, folder.kinds, kAbandonedTemporaryAge)) {
      note(folder.dir / name);
    }
  }
  // The settings save's write probe carries no process id; it lives for a
  // moment, so one of a minute's age was left by a save that failed or died.
  if (repository_dir) {
    const auto now = stdfs::file_time_type::clock::now();
    std::error_code ec;
    for (stdfs::directory_iterator it(*repository_dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!settings::is_write_probe_name(it->path().filename().string())) continue;
      std::error_code type_ec;
      // is_regular_file() follows links, so links are excluded by name of their own type; a folder
      // or link that happens to be called like a probe stays.
      if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
      const auto changed = it->last_write_time(type_ec);
      // A time that cannot be read keeps the file, and so does one in the future, because the
      // difference is then negative and below the limit.
      if (type_ec || now - changed < kAbandonedTemporaryAge) continue;
      // A failed removal is neither logged nor counted; the file stays for a later sweep.
      if (fs::remove_file(it->path())) note(it->path());
    }
  }
  return removed;
}

// Each result is examined on its own, so a catalog that cannot be opened does not keep the
// worker-file or download steps from running. The function returns nothing: its failures show only
// in the log.
void run_startup_repairs(const stdfs::path& repository_dir, const CatalogServices& services) {
  if (auto r = mark_interrupted_import_tasks(repository_dir); !r) {
    log::warn(kImportTarget, "failed to mark interrupted csv import tasks on startup: " + r.error());
  }
  // An unset service skips its step without a log line, and a count of zero is not logged either.
  if (services.prune_import_worker_files) {
    auto pruned = services.prune_import_worker_files(repository_dir);
    if (!pruned) {
      log::warn(kImportTarget, "failed to prune csv import worker files on startup: " + pruned.error());
    } else if (*pruned > 0) {
      log::info(kImportTarget, "removed " + std::to_string(*pruned) + " csv import worker file(s) of old tasks on startup");
    }
  }
  if (services.mark_interrupted_downloads) {
    if (auto r = services.mark_interrupted_downloads(repository_dir); !r) {
      log::warn("tarvik_lib::data_center", "failed to mark interrupted data center downloads on startup: " + r.error());
    }
  }
  // Called without testing for a service, since the function deals with unset ones itself and logs
  // each package it could not mark.
  auto resumed = resume_v4_background_bar_builds(repository_dir, services);
  if (!resumed) {
    log::warn(kImportTarget, "failed to resume v4-local background bars on startup: " + resumed.error());
  } else if (*resumed > 0) {
    log::info(kImportTarget, "resumed " + std::to_string(*resumed) + " v4-local background bar job(s) on startup");
  }
  if (services.resume_pending_deletions) {
    auto deletions = services.resume_pending_deletions(repository_dir);
    if (!deletions) {
      log::warn(kCommandsTarget, "failed to resume pending local data deletions on startup: " + deletions.error());
    } else if (*deletions > 0) {
      log::info(kCommandsTarget, "resolved " + std::to_string(*deletions) + " pending local data deletion(s) on startup");
    }
  }
}

}  // namespace vd::startup
