/*
 * Serves the data-center commands by turning each call's arguments into a call on the state, sync,
 * plan or download code, and its result into a JSON, null or error reply. Handlers that need a
 * folder ask the shared dependencies for it at call time and reply with the error if it cannot be
 * had. Planning and downloading also load the data-service settings on each call, because the
 * public key that goes into their environment is stored there. Cancelling a download and setting
 * the rate limit use no folder and act through free functions.
 */
#include "data_center/commands.hpp"

#include <nlohmann/json.hpp>

#include "common/time.hpp"
#include "data_center/plan.hpp"
#include "data_center/record_json.hpp"
#include "data_center/repository.hpp"
#include "data_center/service_settings.hpp"
#include "data_center/state.hpp"

namespace vd::data_center {
namespace {

using dispatch::Args;
using dispatch::Reply;
using dispatch::States;

// Shared tail of the commands that answer with the whole state, so a failed load, save or sync and
// a failed conversion to text both reach the page as an error reply.
Reply state_reply(const Result<DataCenterState, std::string>& state) {
  if (!state) return Reply::error(state.error());
  auto text = state_text(*state, false);
  return text ? Reply::json(*text) : Reply::error(text.error());
}

// The endpoint and products from the page replace the stored ones whole; the
// sync history stays.
Result<DataCenterState, std::string> save_request(const std::filesystem::path& app_dir, const DataCenterSaveRequest& request) {
  const std::uint64_t now = now_ms();
  // The callback receives the stored state as a result, which may be an error. The new state is
  // built from the request either way; a stored state that could not be read only means that the
  // sync time and sync error start out at their defaults.
  return update_state(app_dir, [&](Result<DataCenterState, std::string> stored) -> Result<DataCenterState, std::string> {
    DataCenterState next;
    next.endpoint = request.endpoint;
    next.products = request.products;
    next.updated_at_ms = now;
    if (stored) {
      next.last_sync_at_ms = stored->last_sync_at_ms;
      next.last_sync_error = stored->last_sync_error;
    }
    // Normalizing is the last step, so it sees the merged state, and an error from it becomes the
    // result of the callback instead of a new state.
    return normalize_state(std::move(next));
  });
}

}  // namespace

// Stops at the first type or command that cannot be registered and returns that error; those
// registered before it are not withdrawn here.
Status attach_data_center_commands(dispatch::Dispatcher& d, DataCenterDeps deps) {
  // The converters behind args.get for these two types; the save, plan and download handlers below
  // depend on them.
  VD_TRY(d.define_type("DataCenterSaveRequest", &save_request_from_value));
  VD_TRY(d.define_type("DataCenterProduct", &product_from_value));
  // The handlers outlive this call, so they hold the dependencies by shared pointer: one object
  // serves them all and lives as long as the last handler.
  auto shared = std::make_shared<DataCenterDeps>(std::move(deps));

  VD_TRY(d.attach("jvr_get_data_center", [shared](const Args&, const States&) {
    auto dir = shared->app_data_dir();
    if (!dir) return Reply::error(dir.error());
    return state_reply(load_state(*dir));
  }));
  VD_TRY(d.attach("jvr_save_data_center", [shared](const Args& args, const States&) {
    auto dir = shared->app_data_dir();
    if (!dir) return Reply::error(dir.error());
    return state_reply(save_request(*dir, args.get<DataCenterSaveRequest>("update")));
  }));
  VD_TRY(d.attach("jvr_sync_data_center", [shared](const Args& args, const States&) {
    auto dir = shared->app_data_dir();
    if (!dir) return Reply::error(dir.error());
    return state_reply(sync_catalog(*dir, args.opt_str("endpoint"), shared->sync));
  }));
  VD_TRY(d.attach("jvr_plan_data_center_product", [shared](const Args& args, const States&) {
    auto dir = shared->app_data_dir();
    if (!dir) return Reply::error(dir.error());
    auto settings = load_data_service_settings(*dir);
    if (!settings) return Reply::error(settings.error());
    auto repo = shared->repository_dir();
    if (!repo) return Reply::error(repo.error());
    PlanEnvironment env;
    env.repository = *repo;
    env.official_host = shared->official_host;
    env.public_key_hex = settings->free_package_public_key;
    auto r = plan_product(env, args.get<DataCenterProduct>("product"));
    return r ? Reply::json(*r) : Reply::error(r.error());
  }));
  VD_TRY(d.attach("jvr_download_data_center_product", [shared](const Args& args, const States&) {
    auto dir = shared->app_data_dir();
    if (!dir) return Reply::error(dir.error());
    auto settings = load_data_service_settings(*dir);
    if (!settings) return Reply::error(settings.error());
    auto repo = shared->repository_dir();
    if (!repo) return Reply::error(repo.error());
    DownloadEnvironment env;
    env.app_dir = *dir;
    env.repository = *repo;
    env.emit = shared->emit_event;
    env.official_host = shared->official_host;
    env.public_key_hex = settings->free_package_public_key;
    env.transfer_timeout = shared->transfer_timeout;
    auto r = download_product(env, args.get<DataCenterProduct>("product"));
    return r ? Reply::json(r->to_json()) : Reply::error(r.error());
  }));
  VD_TRY(d.attach("jvr_list_data_center_download_tasks", [shared](const Args&, const States&) {
    auto repo = shared->repository_dir();
    if (!repo) return Reply::error(repo.error());
    auto tasks = list_download_tasks(*repo);
    return tasks ? Reply::json(download_tasks_json(*tasks)) : Reply::error(tasks.error());
  }));
  VD_TRY(d.attach("jvr_delete_data_center_download_task", [shared](const Args& args, const States&) {
    auto repo = shared->repository_dir();
    if (!repo) return Reply::error(repo.error());
    // Both filters are optional and are passed on as they came, absent ones included.
    auto r = delete_download_tasks(*repo, args.opt_str("taskId"), args.opt_str("symbol"));
    return r ? Reply::null() : Reply::error(r.error());
  }));
  // Captures nothing: a running download is found by its symbol alone, and the transfer and
  // decompression loops poll for the cancel themselves.
  VD_TRY(d.attach("jvr_cancel_data_center_download", [](const Args& args, const States&) {
    auto r = cancel_download(args.str("symbol"));
    return r ? Reply::null() : Reply::error(r.error());
  }));
  // The limit applies to every transfer that starts afterwards; absent or
  // null lifts it.
  VD_TRY(d.attach("jvr_set_data_center_download_limit", [](const Args& args, const States&) {
    set_download_rate_limit(args.opt_uint("bytesPerSec").value_or(0));
    return Reply::null();
  }));
  return {};
}

}  // namespace vd::data_center
