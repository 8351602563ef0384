/*
 * Publishes the settings, storage and diagnostics operations as named commands on a dispatcher.
 * Two JSON readers are registered first, under the type names the commands' record arguments use,
 * and then each command body is attached. Bodies that work on a folder resolve it on each call,
 * hand it to the subsystem function and turn the outcome into a reply, so a failed lookup becomes
 * an error reply before any work starts.
 */
#include "app_commands/app_commands.hpp"

#include <nlohmann/json.hpp>

#include "common/time.hpp"
#include "platform/app_dirs.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_commands.hpp"
#include "storage/storage_commands.hpp"

namespace vd::app_commands {
namespace {

using dispatch::Args;
using dispatch::Reply;
using dispatch::States;

// Only for results that are plain text, such as an opened path: json_string makes the text a JSON
// string, while Reply::json in the bodies below takes text that is JSON already.
template <class T>
Reply text_reply(const Result<T, std::string>& r) {
  if (!r) return Reply::error(r.error());
  return Reply::json_string(*r);
}

// The settings decoder takes JSON text, so the parsed value is serialized again; the report
// decoder below takes the value directly.
Result<settings::AppSettings, std::string> read_app_settings(const nlohmann::json& v) {
  return settings::decode_app_settings(v.dump());
}

Result<diagnostics_export::ClientErrorReport, std::string> read_report(const nlohmann::json& v) {
  return diagnostics_export::decode_client_error_report(v);
}

}  // namespace

Status attach_app_commands(dispatch::Dispatcher& d, AppCommandDeps deps) {
  VD_TRY(d.define_type("AppSettings", &read_app_settings));
  VD_TRY(d.define_type("DiagnosticClientErrorReport", &read_report));
  // Bodies outlive this call, so they share ownership of one copy of the deps instead of referring
  // to the parameter, which is moved from here.
  auto shared = std::make_shared<AppCommandDeps>(std::move(deps));

  VD_TRY(d.attach("jvr_get_app_settings", [](const Args&, const States&) {
    auto dir = platform::app_local_data_dir();
    if (!dir) return Reply::error(dir.error());
    auto r = settings::get_app_settings(*dir);
    return r ? Reply::json(*r) : Reply::error(r.error());
  }));
  VD_TRY(d.attach("jvr_save_app_settings", [](const Args& args, const States&) {
    auto dir = platform::app_local_data_dir();
    if (!dir) return Reply::error(dir.error());
    auto r = settings::save_app_settings(args.get<settings::AppSettings>("settings"), *dir);
    return r ? Reply::json(settings::settings_compact_json(*r)) : Reply::error(r.error());
  }));
  VD_TRY(d.attach("jvr_get_storage_info", [](const Args&, const States&) {
    auto r = storage::get_storage_info();
    return r ? Reply::json(r->to_json()) : Reply::error(r.error());
  }));
  VD_TRY(d.attach("jvr_open_replay_data_repository_dir", [shared](const Args&, const States&) {
    auto repo = settings::data_repository_dir();
    if (!repo) return Reply::error(repo.error());
    return text_reply(storage::open_replay_data_repository_dir(*repo, shared->open_folder));
  }));
  VD_TRY(d.attach("jvr_open_replay_imports_dir", [shared](const Args&, const States&) {
    auto repo = settings::data_repository_dir();
    if (!repo) return Reply::error(repo.error());
    return text_reply(storage::open_replay_imports_dir(*repo, shared->open_folder));
  }));
  VD_TRY(d.attach("jvr_record_diagnostic_error", [shared](const Args& args, const States&) {
    diagnostics_export::record_client_error(args.get<diagnostics_export::ClientErrorReport>("report"), shared->diagnostics);
    return Reply::null();
  }));
  VD_TRY(d.attach("jvr_export_diagnostics", [shared](const Args& args, const States&) {
    auto dir = platform::app_local_data_dir();
    if (!dir) return Reply::error(dir.error());
    // projectId is optional, so an export can be requested without naming a project. The time is
    // taken per request.
    auto r = diagnostics_export::export_diagnostics(*dir, args.opt_uint("projectId"), shared->diagnostics, now_ms());
    return r ? Reply::json(r->to_json()) : Reply::error(r.error());
  }));
  VD_TRY(d.attach("jvr_open_diagnostics_dir", [shared](const Args&, const States&) {
    auto dir = platform::app_local_data_dir();
    if (!dir) return Reply::error(dir.error());
    return text_reply(diagnostics_export::open_diagnostics_dir(*dir, shared->open_folder));
  }));
  // Reached only once every registration above has succeeded.
  return {};
}

}  // namespace vd::app_commands
