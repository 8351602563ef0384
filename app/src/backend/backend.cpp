#include "backend/backend.hpp"

#include "ai/ai_commands.hpp"
#include "bars/bar_commands.hpp"
#include "chan/chan_commands.hpp"
#include "chart/chart_commands.hpp"
#include "csv_import/preview.hpp"
#include "trade_history/import_command.hpp"
#include "csv_import/v4_import_command.hpp"
#include "data_center/commands.hpp"
#include "diagnostics/redact.hpp"
#include "diagnostics_export/export_commands.hpp"
#include "diagnostics_export/process_feed.hpp"
#include "diagnostics_export/session_feed.hpp"
#include "dispatch/shell_commands.hpp"
#include "local_data/health/health_commands.hpp"
#include "local_data/maintenance/maintenance_commands.hpp"
#include "local_data/local_index/background_bars.hpp"
#include "local_data/local_index/local_index_commands.hpp"
#include "local_data/local_list/list_commands.hpp"
#include "local_data/storage/storage_commands.hpp"
#include "platform/app_dirs.hpp"
#include "replay/commands.hpp"
#include "replay/engine.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_commands.hpp"
#include "structures/structure_commands.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "updater/commands.hpp"
#include "wave/global/command.hpp"
#include "wave/analysis/command.hpp"
#include "wave/commands/register.hpp"
#include "wave/guidance/command.hpp"
#include "wave/session/session_manager.hpp"

namespace vd::backend {
namespace {

// A fresh project record takes the defaults of the application settings,
// read anew each time (their own defaults when the file cannot be read).
project::FreshRecordSettings fresh_record_settings() {
  project::FreshRecordSettings out;
  auto dir = platform::app_local_data_dir();
  if (!dir) return out;
  auto settings = settings::load_app_settings(*dir);
  if (!settings) return out;
  out.default_initial_balance = settings->default_initial_balance;
  out.default_position_mode =
      settings->default_position_mode == "netting" ? broker::PositionMode::Netting : broker::PositionMode::Hedging;
  out.default_granularity = settings->default_granularity;
  out.sound_enabled = settings->sound_enabled;
  return out;
}

}  // namespace

BackendDeps process_deps(std::shared_ptr<dispatch::EventSink> events) {
  BackendDeps deps;
  if (events) deps.events = std::move(events);
  deps.diagnostics = diagnostics_export::process_diagnostics_feed();
  // Paths inside these folders stay readable in diagnostics.
  if (auto dir = platform::app_local_data_dir()) diagnostics::add_application_folder(dir->string());
  if (auto repo = settings::data_repository_dir()) diagnostics::add_application_folder(repo->string());
  return deps;
}

Status attach_all(dispatch::StateRegistry& states, dispatch::Dispatcher& d, const BackendDeps& deps) {
  // Managed states in start-up order: "engine", "sessions", "handoffState".
  auto engine = std::make_shared<replay::ReplayEngine>();
  VD_TRY(states.add(dispatch::kEngineState, engine));
  auto wave_sessions = std::make_shared<wave_session::WaveSessionManager>();
  VD_TRY(states.add(dispatch::kSessionsState, wave_sessions));
  VD_TRY(states.add(dispatch::kHandoffState, std::make_shared<updater::UpdateHandoffState>()));

  // Every subsystem's bodies. The diagnostics export reads the open
  // sessions of this engine and the AI assistant's settings view.
  diagnostics_export::DiagnosticsFeed diagnostics = deps.diagnostics;
  diagnostics_export::feed_open_sessions(diagnostics, engine);
  const ai::AiCommandDeps ai_deps{[] { return platform::app_local_data_dir(); }};
  diagnostics.ai_settings = ai::diagnostics_settings_view(ai_deps);
  VD_TRY(dispatch::attach_shell_commands(d));
  VD_TRY(settings::attach_settings_commands(d));
  VD_TRY(storage::attach_storage_commands(d, deps.open_folder));
  VD_TRY(diagnostics_export::attach_diagnostics_commands(d, std::move(diagnostics), deps.open_folder));
  replay::ReplayCommandContext replay;
  replay.app_data_dir = [] { return platform::app_local_data_dir(); };
  replay.fresh_record_settings = &fresh_record_settings;
  replay.release_wave_project = [wave_sessions](std::uint64_t id) { wave_sessions->release_project(id); };
  // Playback's events go to every window through the command server.
  replay.emit_event = [events = deps.events](std::string_view name, std::string_view payload) -> Status {
    events->emit(name, payload);
    return {};
  };
  VD_TRY(replay::attach_replay_commands(d, std::move(replay)));
  VD_TRY(bars::attach_bar_commands(d));
  VD_TRY(wave_global::attach_global_structure_command(d));
  VD_TRY(structures::attach_structure_commands(d));
  VD_TRY(chan::attach_chan_commands(d));
  VD_TRY(chart::attach_chart_commands(d));
  VD_TRY(wave_commands::define_wave_request_types(d));
  VD_TRY(wave_session::attach_wave_analyze_command(d));
  VD_TRY(wave_session::attach_wave_guidance_commands(d));
  const local_index::EventEmitter emit = [events = deps.events](std::string_view name, std::string_view payload) {
    events->emit(name, payload);
  };
  // Background bar builds resumed at start-up send their events here too.
  local_index::set_process_event_emitter(emit);
  csv_import::CsvImportDeps csv;
  csv.repository_dir = [] { return settings::data_repository_dir(); };
  csv.app_data_dir = [] { return platform::app_local_data_dir(); };
  csv.fresh_record_settings = &fresh_record_settings;
  csv.emit_event = emit;
  csv.start_background_bars = [emit](const std::filesystem::path& repository, const std::filesystem::path& package,
                                     const std::string& import_id) {
    local_index::start_import_background_bars(repository / "catalog.sqlite", package, import_id, emit);
  };
  VD_TRY(csv_import::attach_csv_import_commands(d, std::move(csv)));
  VD_TRY(local_index::attach_local_index_commands(
      d, {[] { return settings::data_repository_dir(); }, emit, [] { return platform::app_local_data_dir(); }}));
  VD_TRY(local_list::attach_local_list_commands(
      d, {[] { return platform::app_local_data_dir(); }, [] { return settings::data_repository_dir(); }}));
  VD_TRY(health::attach_health_commands(d, {[] { return platform::app_local_data_dir(); }}));
  VD_TRY(maintenance::attach_maintenance_commands(
      d, {[] { return platform::app_local_data_dir(); }, [] { return settings::data_repository_dir(); }}));
  VD_TRY(csv_import::attach_csv_preview_command(d));
  VD_TRY(trade_history::attach_trade_history_command(d));
  data_center::DataCenterDeps data_center;
  data_center.app_data_dir = [] { return platform::app_local_data_dir(); };
  data_center.repository_dir = [] { return settings::data_repository_dir(); };
  data_center.emit_event = emit;
  VD_TRY(data_center::attach_data_center_commands(d, std::move(data_center)));
  VD_TRY(ai::attach_ai_commands(d, ai_deps));
  updater::UpdaterDeps updater;
  updater.app_data_dir = [] { return platform::app_local_data_dir(); };
  updater.emit_event = emit;
  updater.request_exit = deps.request_exit ? deps.request_exit : &updater::request_process_exit;
  VD_TRY(updater::attach_updater_commands(d, std::move(updater)));
  return {};
}

Backend::Backend(unsigned pool_threads)
    : runtime_(std::make_unique<dispatch::CommandRuntime>(pool_threads)),
      dispatcher_(std::make_unique<dispatch::Dispatcher>(states_, runtime_->serial(), runtime_->pool())) {}

Backend::~Backend() {
  // Running wave work stops at its next check instead of holding up the join
  // of the command threads for a whole analysis; the wave blocking pool
  // answers its queued jobs, so no command thread waits on it any more.
  if (const auto* wave = states_.find(dispatch::kSessionsState);
      wave != nullptr && wave->type == std::type_index(typeid(wave_session::WaveSessionManager))) {
    static_cast<wave_session::WaveSessionManager*>(wave->object.get())->shutdown();
  }
  runtime_.reset();
  dispatcher_.reset();
  // No command can start a build any more; the running ones end before the
  // process does, so none logs into statics already destroyed.
  local_index::join_v4_background_bars();
  // Background bar builds that finish later have no window left to tell.
  local_index::set_process_event_emitter({});
  // Warm-ups still building would leave their temporaries beside the user's data.
  tickbin::stop_bar_cache_warmups();
}

Result<std::unique_ptr<Backend>, std::string> start_backend(const BackendDeps& deps) {
  auto backend = std::make_unique<Backend>();
  VD_TRY(attach_all(backend->states(), backend->dispatcher(), deps));
  return backend;
}

}  // namespace vd::backend
