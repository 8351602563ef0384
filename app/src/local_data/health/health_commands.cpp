/*
 * Connects the page's health commands to the report builder, the report cache and the replay
 * engine. Each handler reads its arguments, finds the data to examine, and turns the result into a
 * JSON reply or an error reply. An open session is scanned from the tick file its engine already
 * holds, while the other commands work from a path, given directly or taken from a project record.
 */
#include "local_data/health/health_commands.hpp"

#include "local_data/health/health_cache.hpp"
#include "local_data/health/local_report.hpp"
#include "local_data/health/report_json.hpp"
#include "project/load.hpp"
#include "project/paths.hpp"
#include "replay/engine.hpp"
#include "replay/replay_error.hpp"

namespace vd::health {

using dispatch::Args;
using dispatch::Reply;
using dispatch::States;

namespace {

constexpr std::string_view kDefaultGranularity = "1m";
// Used for an open session when neither the request nor the session's saved state names a
// timeframe.
constexpr std::string_view kProjectDefaultGranularity = "4h";

Reply report_reply(const Result<ProjectHealthReport, std::string>& r) {
  if (!r) return Reply::error(r.error());
  return Reply::json(health_report_to_json(*r));
}

// The text is already finished JSON from the cache functions, so it is passed on without being
// converted.
Reply text_reply(const Result<std::string, std::string>& r) {
  if (!r) return Reply::error(r.error());
  return Reply::json(*r);
}

// The timeframe comes from the request first, then from the session's saved state, then from the
// default: with none requested and "15m" saved, the bars are cut at 15 minutes.
Reply project_health(replay::ReplayEngine& engine, std::uint64_t id, const std::optional<std::string>& granularity) {
  auto meta = engine.meta(id);
  if (!meta) return Reply::error(meta.error().display());
  auto snapshot = engine.project_state_snapshot(id);
  if (!snapshot) return Reply::error(snapshot.error().display());
  std::string label = granularity ? *granularity : snapshot->ui.granularity.value_or(std::string(kProjectDefaultGranularity));
  // The engine lock is held only to take the handles; the scan runs without it.
  auto handles = engine.bar_handles(id);
  if (!handles) return Reply::error(handles.error().display());
  // A session without a source and a source without a tick file both end as null here, and so give
  // the same unsupported-format error.
  auto file = handles->source ? handles->source->shared_tick_file() : nullptr;
  if (!file) {
    return Reply::error(
        replay::ReplayError::unsupported_data_format("raw tick-slice analysis currently requires .tickbin").display());
  }
  return Reply::json(health_report_to_json(scan_tick_bar_quality(file->ticks(), label, meta->digits, "当前项目")));
}

}  // namespace

Status attach_health_commands(dispatch::Dispatcher& d, HealthCommandDeps deps) {
  // Shared by the handlers that need the folder. It is called on each command rather than here, so
  // a folder that cannot be resolved fails that command and not the attaching.
  auto app_dir = std::make_shared<std::function<Result<std::filesystem::path, std::string>()>>(std::move(deps.app_data_dir));
  const auto label = [](const Args& a) { return a.opt_str("granularity").value_or(std::string(kDefaultGranularity)); };
  VD_TRY(d.attach("jvr_get_project_health", [](const Args& a, const States& s) {
    return project_health(s.get<replay::ReplayEngine>(dispatch::kEngineState), a.uint("projectId"), a.opt_str("granularity"));
  }));
  // Only the data path is taken from the project record; without a requested timeframe the report
  // uses "1m", whatever the project itself has saved.
  VD_TRY(d.attach("jvr_get_project_file_health", [app_dir, label](const Args& a, const States&) {
    auto dir = (*app_dir)();
    if (!dir) return Reply::error(dir.error());
    auto path = project::resolve_project_file_path(*dir, a.path("projectFilePath"));
    if (!path) return Reply::error(path.error());
    auto record = project::load_project_state(*path);
    if (!record) return Reply::error(record.error());
    return report_reply(build_local_data_health_report(record->tickbin_path, label(a)));
  }));
  VD_TRY(d.attach("jvr_get_local_data_health", [label](const Args& a, const States&) {
    return report_reply(build_local_data_health_report(a.path("tickbinPath"), label(a)));
  }));
  VD_TRY(d.attach("jvr_get_local_data_health_cache", [app_dir, label](const Args& a, const States&) {
    auto dir = (*app_dir)();
    if (!dir) return Reply::error(dir.error());
    return text_reply(local_data_health_cache_status(*dir, a.path("tickbinPath"), label(a)));
  }));
  // Rebuilds and stores the report even when the cached one is still fresh; the status command
  // above never builds one.
  VD_TRY(d.attach("jvr_generate_local_data_health_cache", [app_dir, label](const Args& a, const States&) {
    auto dir = (*app_dir)();
    if (!dir) return Reply::error(dir.error());
    return text_reply(generate_local_data_health_cache(*dir, a.path("tickbinPath"), label(a)));
  }));
  return {};
}

}  // namespace vd::health
