#include "updater/commands.hpp"

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "updater/check.hpp"
#include "updater/service_settings.hpp"

namespace vd::updater {
namespace {

using dispatch::Args;
using dispatch::Reply;
using dispatch::States;

struct Context {
  std::filesystem::path app_dir;
  UpdateServiceSettings settings;
};

Result<Context, std::string> context(const UpdaterDeps& deps) {
  auto dir = deps.app_data_dir();
  if (!dir) return unexpected(std::move(dir).error());
  auto settings = load_update_service_settings(*dir);
  if (!settings) return unexpected(std::move(settings).error());
  return Context{*dir, std::move(*settings)};
}

Reply text_reply(const Result<std::string, std::string>& r) { return r ? Reply::json(*r) : Reply::error(r.error()); }

}  // namespace

Status attach_updater_commands(dispatch::Dispatcher& d, UpdaterDeps deps) {
  VD_TRY(d.define_type("UpdateCheckRequest", &check_request_from_value));
  VD_TRY(d.define_type("UpdatePackage", &package_from_value));
  VD_TRY(d.define_type("DownloadedUpdate", &downloaded_from_value));
  auto shared = std::make_shared<UpdaterDeps>(std::move(deps));

  VD_TRY(d.attach("jvr_check_update", [shared](const Args& args, const States&) {
    auto ctx = context(*shared);
    if (!ctx) return Reply::error(ctx.error());
    const UpdateCheckRequest* request = args.named<UpdateCheckRequest>("request");
    CheckEnvironment env;
    env.default_manifest_url = ctx->settings.manifest_url;
    env.public_key = ctx->settings.public_key;
    env.limits = shared->limits;
    return text_reply(check_for_update(request ? *request : UpdateCheckRequest{}, env));
  }));
  VD_TRY(d.attach("jvr_download_update", [shared](const Args& args, const States&) {
    auto ctx = context(*shared);
    if (!ctx) return Reply::error(ctx.error());
    DownloadEnvironment env;
    env.app_dir = ctx->app_dir;
    env.public_key = ctx->settings.public_key;
    env.limits = shared->limits;
    env.emit = shared->emit_event;
    auto r = download_update(args.get<UpdatePackage>("package"), env);
    return r ? Reply::json(downloaded_json(*r).dump()) : Reply::error(r.error());
  }));
  VD_TRY(d.attach("jvr_install_update", [shared](const Args& args, const States& states) {
    auto ctx = context(*shared);
    if (!ctx) return Reply::error(ctx.error());
    InstallEnvironment env;
    env.app_dir = ctx->app_dir;
    env.public_key = ctx->settings.public_key;
    env.app_path = shared->app_path;
    env.acknowledge_timeout = shared->acknowledge_timeout;
    auto& state = states.get<UpdateHandoffState>(dispatch::kHandoffState);
    return text_reply(install_update(args.get<DownloadedUpdate>("downloaded"), state, env));
  }));
  VD_TRY(d.attach("jvr_finish_update_exit", [shared](const Args& args, const States& states) {
    auto r = finish_update_exit(args.str("handoffId"), states.get<UpdateHandoffState>(dispatch::kHandoffState),
                                shared->request_exit);
    return r ? Reply::null() : Reply::error(r.error());
  }));
  VD_TRY(d.attach("jvr_get_update_handoff_status", [shared](const Args& args, const States& states) {
    auto dir = shared->app_data_dir();
    if (!dir) return Reply::error(dir.error());
    return text_reply(
        handoff_status_reply(args.opt_str("handoffId"), states.get<UpdateHandoffState>(dispatch::kHandoffState), *dir));
  }));
  return {};
}

void request_process_exit(int code) {
  if (::kill(::getpid(), SIGTERM) != 0) ::_exit(code);
}

}  // namespace vd::updater
