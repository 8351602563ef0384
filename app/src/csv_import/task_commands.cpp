#include "csv_import/task_commands.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "local_data/catalog/catalog_db.hpp"
#include "local_data/catalog/local_data.hpp"
#include "local_data/catalog/resource_locks.hpp"
#include "local_data/catalog/schema.hpp"
#include "common/log.hpp"
#include "common/path_text.hpp"
#include "csv_import/import_tasks.hpp"
#include "csv_import/running_imports.hpp"
#include "csv_import/task_list.hpp"
#include "csv_import/text_rules.hpp"
#include "local_data/local_index/background_bars.hpp"
#include "local_data/maintenance/deletion.hpp"
#include "platform/process.hpp"
#include "replay/engine.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;

namespace {

stdfs::path catalog_of(const stdfs::path& repository) { return repository / catalog::kCatalogFileName; }

Result<std::string, std::string> listed_reply(const stdfs::path& catalog, const std::string& id) {
  auto task = find_listed_import_task(catalog, id);
  if (!task) return unexpected(std::move(task).error());
  return import_task_json(*task);
}

// Whether the catalog lists data at this path as a local asset.
bool catalogued(const stdfs::path& catalog, const stdfs::path& root) {
  if (!catalog::prepare_catalog(catalog)) return true;  // cannot tell: keep the data
  auto db = catalog::open_catalog(catalog);
  if (!db) return true;
  if (!catalog::init_local_data_catalog_schema(*db)) return true;
  auto stmt = db->prepare("SELECT root_path, manifest_path FROM local_assets");
  if (!stmt) return true;
  for (;;) {
    auto row = stmt->step();
    if (!row) return true;
    if (!*row) return false;
    for (int i = 0; i < 2; ++i) {
      if (local_data::same_local_data_path(stmt->column_text(i), root.string())) return true;
    }
  }
}

bool open_in_replay(const replay::ReplayEngine& engine, const stdfs::path& root) {
  for (const auto& s : engine.list_sessions()) {
    if (local_data::same_local_data_path(s.path, root.string())) return true;
  }
  return false;
}

// Removes what lies at the output root when the repository manages it and
// it holds no "manifest.json" (a tick file, or a package that never
// finished); whether something was removed.
Result<bool, std::string> remove_unmanifested_output(const stdfs::path& repository, const stdfs::path& root,
                                                     std::string_view folder_error, std::string_view file_error) {
  std::error_code ec;
  if (root.empty() || !stdfs::exists(stdfs::status(root, ec)) ||
      !local_data::is_repository_managed_data({repository}, root) || stdfs::exists(root / "manifest.json", ec)) {
    return false;
  }
  const bool folder = stdfs::is_directory(stdfs::symlink_status(root, ec));
  if (folder) {
    stdfs::remove_all(root, ec);
  } else {
    stdfs::remove(root, ec);
  }
  if (ec) return unexpected(std::string(folder ? folder_error : file_error) + root.string() + " 失败: " + ec.message());
  return true;
}

// The reply to a stop for an id with no task row and no running import.
std::string pending_stop_json(const std::string& import_id) {
  nlohmann::json j;
  j["id"] = import_id;
  j["status"] = "stopPending";
  j["lastError"] = std::string(kCancelPending);
  return j.dump();
}

}  // namespace

Result<std::string, std::string> cancel_import_task(const stdfs::path& repository, const std::string& import_id) {
  const stdfs::path catalog = catalog_of(repository);
  auto task = load_import_task(catalog, import_id);
  if (!task) {
    // The fast import keeps no task row yet: a running one is still stopped.
    if (raise_stop_flag(import_id)) return std::string("null");
    if (!is_missing_task_error(task.error())) return unexpected(std::move(task).error());
    // The import command may still be queued: it starts stopped if it
    // registers soon. That is not a failure, and the reply says so.
    stop_when_registered(import_id);
    return pending_stop_json(import_id);
  }
  const std::string status = ascii_lower(task->status);
  if (status == "completed") return unexpected(std::string(kCancelCompleted));
  const bool flagged = raise_stop_flag(import_id);
  // A row that says it runs, from an import not registered yet, stops as it registers.
  if (!flagged && is_active_status(status)) stop_when_registered(import_id);
  bool killed = false;
  if (auto child = take_csv_worker(import_id)) {
    child->terminate();
    // The launcher owns the exit status; here it is enough that the process has gone.
    auto ended = child->wait();
    if (!ended) log::warn("tarvik_lib::commands", "failed to wait csv import worker " + import_id + ": " + ended.error().text);
    killed = true;
  }
  std::string_view message = kCancelNothingRunning;
  if (killed) {
    message = kCancelKilled;
    unregister_running_import(import_id);
  } else if (flagged) {
    message = status == "finalizing" ? kCancelFinalizing : status == "opening" ? kCancelOpening : kCancelRequested;
  }
  VD_TRY(set_import_task_status(catalog, import_id, "cancelled", std::string(message), true));
  return listed_reply(catalog, import_id);
}

Result<std::string, std::string> cleanup_import_task(const stdfs::path& repository, const replay::ReplayEngine& engine,
                                                     const std::string& import_id) {
  const stdfs::path catalog = catalog_of(repository);
  auto task = load_import_task(catalog, import_id);
  if (!task) return unexpected(std::move(task).error());
  if (is_active_status(task->status) || is_import_running(import_id)) {
    return unexpected(std::string(kCleanupStillRunning));
  }
  const stdfs::path& root = task->output_root;
  // A completed import's output is finished data whatever its form, and so is
  // an output that the catalog lists or a replay session has open: only the
  // local data list may delete those.
  if (ascii_lower(task->status) == "completed" ||
      (!root.empty() && (catalogued(catalog, root) || open_in_replay(engine, root)))) {
    return unexpected(std::string(kCleanupCompleted));
  }
  auto hold = resource_locks::acquire({resource_locks::ResourceKey::asset(task->symbol), resource_locks::ResourceKey::target(root)});
  if (!hold) return unexpected(hold.error());
  auto cleaned = cleanup_task_files_in_repository(repository, root);
  if (!cleaned) return unexpected(std::move(cleaned).error());
  const std::uint64_t removed = *cleaned;
  auto output_removed = remove_unmanifested_output(repository, root, "删除未完成导入目录 ", "删除未完成导入文件 ");
  if (!output_removed) return unexpected(std::move(output_removed).error());
  const std::string message = "已清理未完成导入任务：删除临时目录 " + std::to_string(removed) + " 个" +
                              (*output_removed ? "，并删除未完成输出目录" : "") + "。";
  VD_TRY(set_import_task_status(catalog, import_id, "cancelled", message, true));
  return listed_reply(catalog, import_id);
}

Result<std::string, std::string> delete_import_task(const maintenance::DeletionPlaces& places,
                                                    const replay::ReplayEngine& engine, const std::string& import_id,
                                                    const EmitEvent& emit) {
  const stdfs::path& repository = places.repository;
  const stdfs::path catalog = catalog_of(repository);
  auto task = load_import_task(catalog, import_id);
  if (!task) return unexpected(std::move(task).error());
  if (is_active_status(task->status) || is_import_running(import_id)) {
    return unexpected(std::string(kDeleteStillRunning));
  }
  const stdfs::path& root = task->output_root;
  std::uint64_t temps = 0;
  maintenance::DeleteResult deleted;
  bool output_deleted = false;
  if (!root.empty()) {
    // Leftovers beside an output outside the repository are not ours to remove.
    auto cleaned = cleanup_task_files_in_repository(repository, root);
    if (!cleaned) return unexpected(std::move(cleaned).error());
    temps = *cleaned;
    // The data, its catalog rows and the project records that replay it go
    // through the journaled deletion, which refuses data open in a session.
    auto result = maintenance::delete_local_data(
        places, [&engine] { return maintenance::open_session_data_paths(engine); }, path_text(root));
    if (!result) return unexpected(std::move(result).error());
    deleted = *result;
    output_deleted = deleted.deleted_tickbin;
    auto leftover = remove_unmanifested_output(repository, root, "删除导入输出目录 ", "删除导入输出文件 ");
    if (!leftover) return unexpected(std::move(leftover).error());
    output_deleted = output_deleted || *leftover;
  }
  auto rows = delete_import_task_row(catalog, import_id);
  if (!rows) return unexpected(std::move(rows).error());
  local_index::emit_local_data_changed(emit, "csvImportTaskDeleted", import_id, root, std::nullopt);
  nlohmann::ordered_json j;
  j["importId"] = import_id;
  j["deletedImportTasks"] = *rows;
  j["deletedTemps"] = temps;
  j["deletedOutput"] = output_deleted;
  j["deletedProjectFiles"] = deleted.deleted_project_files;
  j["deletedTickbin"] = deleted.deleted_tickbin;
  j["deletedCatalogAssets"] = deleted.deleted_catalog_assets;
  j["deletedChunkStates"] = deleted.deleted_chunk_states;
  j["preservedExternalFiles"] = deleted.preserved_external_files;
  return j.dump();
}

}  // namespace vd::csv_import
