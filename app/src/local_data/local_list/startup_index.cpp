/*
 * Repairs the data repository at start and reads the two lists of the first screen. The repair
 * runs in a fixed order: folder, catalog preparation, opening the catalog, a rebuild if one is
 * owed, then interrupted deletions. A failing step returns its error at once, so no later step
 * works on a half-prepared repository. The listing is a separate call that does none of these
 * repairs, so it belongs after them.
 */
#include "local_data/local_list/startup_index.hpp"

#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/local_data.hpp"
#include "local_data/catalog/recovery.hpp"
#include "local_data/catalog/resource_locks.hpp"
#include "common/path_text.hpp"
#include "local_data/local_index/asset_index.hpp"
#include "local_data/local_index/local_listing.hpp"
#include "local_data/local_list/local_lists.hpp"
#include "local_data/maintenance/deletion_journal.hpp"
#include "local_data/maintenance/warehouse_cleanup.hpp"
#include "project/paths.hpp"

namespace vd::local_list {
namespace {

// Both the journal rollback and the resumed deletions take their folders from here, so they work
// on the same projects folder and data roots.
Result<maintenance::DeletionPlaces, std::string> deletion_places(const RepositoryPlaces& places,
                                                                 const stdfs::path& repository) {
  auto app = places.app_data_dir();
  if (!app) return unexpected(app.error());
  return maintenance::DeletionPlaces{repository, project::projects_folder(*app),
                                     local_data::local_data_roots(*app, repository)};
}

// Journals rolled back against the new, empty catalog, every package of the
// repository registered again, the recovery record completed. The deletion
// lock is taken after the repository key and let go before it.
Status finish_catalog_rebuild(const RepositoryPlaces& places, const stdfs::path& repository,
                              const catalog::CatalogPreparation& prep) {
  auto guard = resource_locks::acquire({resource_locks::ResourceKey::repository()});
  if (!guard) return unexpected(guard.error());
  // On an early error return the destructors run in reverse order of declaration, so the deletion
  // lock still goes before the repository key.
  std::unique_lock deletions(maintenance::data_deletion_lock());
  auto where = deletion_places(places, repository);
  if (!where) return unexpected(where.error());
  // Comes before the repair below, which registers the packages as the rollback leaves them on
  // disk.
  if (auto r = maintenance::recover_delete_journals(*where, /*catalog_rebuilt=*/true); !r) return unexpected(r.error());
  auto report = maintenance::repair_local_data_repository(repository);
  if (!report) return unexpected(report.error());
  const stdfs::path catalog = repository / std::string(catalog::kCatalogFileName);
  // Has to stay last: an error above returns before the record is completed, so the rebuild stays
  // pending and the next start runs it again.
  VD_TRY(catalog::complete_catalog_recovery(catalog, catalog_rebuild_summary_json(prep.recovery_dir, *report)));
  deletions.unlock();
  guard->release();
  return {};
}

}  // namespace

std::string catalog_rebuild_summary_json(const std::optional<stdfs::path>& recovery_dir,
                                         const maintenance::LocalDataRepairReport& report) {
  nlohmann::json s = nlohmann::json::object();  // std::map: keys in ascending order
  s["errors"] = report.errors;
  s["recoveryDir"] = recovery_dir ? nlohmann::json(path_text(*recovery_dir)) : nlohmann::json(nullptr);
  s["repairedAssets"] = report.repaired_assets;
  s["repairedChunkStates"] = report.repaired_chunk_states;
  s["scannedTickpacks"] = report.scanned_tickpacks;
  s["skippedTickpacks"] = report.skipped_tickpacks;
  s["staleChunkStatesRemoved"] = report.stale_chunk_states_removed;
  s["trimmedManifests"] = report.trimmed_manifests;
  // Compact, with non-ASCII text left as UTF-8. A path or error text with invalid UTF-8 gets
  // replacement characters; the default handler would throw here.
  return s.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status startup_local_data_repair(const RepositoryPlaces& places) {
  auto repository = places.repository_dir();
  if (!repository) return unexpected(repository.error());
  std::error_code ec;
  stdfs::create_directories(*repository, ec);
  if (ec) return unexpected(std::string(kCreateRepositoryFailed) + path_text(*repository) + ": " + ec.message());
  const stdfs::path catalog = *repository / std::string(catalog::kCatalogFileName);
  // Asked before the catalog is opened, but acted on only afterwards, since the rebuild writes
  // into a catalog that must already have its tables.
  auto prep = catalog::prepare_catalog(catalog);
  if (!prep) return unexpected(prep.error());
  {
    // Opened only to bring the file and its schema into being; the scope closes this connection
    // before the rebuild starts.
    auto db = local_index::open_local_catalog(catalog);
    if (!db) return unexpected(db.error());
  }
  if (prep->rebuild_required) VD_TRY(finish_catalog_rebuild(places, *repository, *prep));
  auto where = deletion_places(places, *repository);
  if (!where) return unexpected(where.error());
  // Runs at each start that gets this far, with or without a rebuild before it.
  if (auto r = maintenance::resume_pending_deletions(*where); !r) return unexpected(r.error());
  return {};
}

Result<StartupLists, std::string> startup_listing(const RepositoryPlaces& places) {
  auto app = places.app_data_dir();
  if (!app) return unexpected(app.error());
  StartupLists out;
  auto projects = scan_project_files(*app, /*include_data_only=*/false);
  if (!projects) return unexpected(std::move(projects).error());
  out.project_files = std::move(*projects);
  auto repository = places.repository_dir();
  if (!repository) return unexpected(repository.error());
  auto local = local_index::list_local_data_quick(local_index::listing_entry_context(*app), *repository);
  if (!local) return unexpected(std::move(local).error());
  out.local_data_files = std::move(*local);
  return out;
}

}  // namespace vd::local_list
