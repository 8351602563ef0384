/*
 * Attaches five upkeep commands to the dispatcher, each a thin handler that turns its arguments
 * into paths, calls the repair, clean-up or deletion code and wraps the outcome as a JSON or error
 * reply. The handlers share one constant copy of the dependencies. The repairs and the clean-up
 * take resource locks before they look up the repository; the two deletions take none here and
 * meet in one helper, which also hands over a way to list the open replay sessions.
 */
#include "local_data/maintenance/maintenance_commands.hpp"

#include <sys/stat.h>

#include <memory>

#include "local_data/catalog/local_data.hpp"
#include "local_data/catalog/resource_locks.hpp"
#include "local_data/maintenance/deletion.hpp"
#include "local_data/maintenance/repair.hpp"
#include "local_data/maintenance/warehouse_cleanup.hpp"
#include "project/load.hpp"
#include "project/paths.hpp"
#include "replay/engine.hpp"

namespace vd::maintenance {

using dispatch::Args;
using dispatch::Reply;
using dispatch::States;

namespace {

template <class T, class F>
Reply reply_of(const Result<T, std::string>& r, F&& to_json) {
  if (!r) return Reply::error(r.error());
  return Reply::json(to_json(*r));
}

// Both deletion commands end here, one with the path from its arguments, the other with the path
// stored in a project record.
Reply delete_reply(const MaintenanceDeps& deps, const replay::ReplayEngine& engine, const std::string& data_path) {
  auto places = deletion_places(deps);
  if (!places) return Reply::error(places.error());
  // Passed as a callable and not as a ready list, so the open paths are read when the deletion
  // asks for them.
  auto sessions = [&engine] { return open_session_data_paths(engine); };
  return reply_of(delete_local_data(*places, sessions, data_path), delete_result_json);
}

}  // namespace

Status attach_maintenance_commands(dispatch::Dispatcher& d, MaintenanceDeps deps_in) {
  auto deps = std::make_shared<const MaintenanceDeps>(std::move(deps_in));
  VD_TRY(d.attach("jvr_delete_local_data_by_tickbin", [deps](const Args& a, const States& s) {
    return delete_reply(*deps, s.get<replay::ReplayEngine>(dispatch::kEngineState), a.path("tickbinPath"));
  }));
  // The request names a project file, and the data path comes from its record; a record that fails
  // to resolve or load ends the command before any deletion starts.
  VD_TRY(d.attach("jvr_delete_local_data", [deps](const Args& a, const States& s) {
    auto app = deps->app_data_dir();
    if (!app) return Reply::error(app.error());
    auto record_path = project::resolve_project_file_path(*app, a.path("projectFilePath"));
    if (!record_path) return Reply::error(record_path.error());
    auto record = project::load_project_state(*record_path);
    if (!record) return Reply::error(record.error());
    return delete_reply(*deps, s.get<replay::ReplayEngine>(dispatch::kEngineState), record->tickbin_path);
  }));
  VD_TRY(d.attach("jvr_cleanup_local_data_warehouse", [deps](const Args&, const States&) {
    // The guard lives until the handler returns, so the lock covers the whole clean-up.
    auto guard = resource_locks::acquire({resource_locks::ResourceKey::repository()});
    if (!guard) return Reply::error(guard.error());
    auto places = deletion_places(*deps);
    if (!places) return Reply::error(places.error());
    return reply_of(cleanup_local_data_warehouse(*places), cleanup_reply_json);
  }));
  VD_TRY(d.attach("jvr_repair_local_data_warehouse", [deps](const Args&, const States&) {
    auto guard = resource_locks::acquire({resource_locks::ResourceKey::repository()});
    if (!guard) return Reply::error(guard.error());
    auto repository = deps->repository_dir();
    if (!repository) return Reply::error(repository.error());
    return reply_of(repair_local_data_repository(*repository), repair_report_json);
  }));
  VD_TRY(d.attach("jvr_repair_local_data_by_tickbin", [deps](const Args& a, const States&) {
    const std::filesystem::path path = a.path("tickbinPath");
    struct stat st {};
    // stat follows links, so a link without a target is reported as missing here, while a link
    // that leads somewhere goes on and is refused by repair_local_data_path.
    if (::stat(path.c_str(), &st) != 0) return Reply::error("本地行情路径不存在: " + path.string());
    const std::string symbol = local_data::symbol_for_data_path(path);
    // The inner function bounds the life of the guard: the locks on the symbol and the path are
    // released before the reply is built.
    Result<TickPackRepairResult, std::string> result = [&]() -> Result<TickPackRepairResult, std::string> {
      auto guard = resource_locks::acquire(
          {resource_locks::ResourceKey::asset(symbol), resource_locks::ResourceKey::target(path)});
      if (!guard) return unexpected(guard.error());
      auto repository = deps->repository_dir();
      if (!repository) return unexpected(repository.error());
      return repair_local_data_path(*repository, path);
    }();
    return reply_of(result, tickpack_repair_json);
  }));
  return {};
}

}  // namespace vd::maintenance
