// jvr_wave_global_structure: sessions, windows, permit and worker.
#include "wave/global/command.hpp"

#include "wave/global/request_text.hpp"

#include "bars/load_bars.hpp"
#include "dispatch/command_table.hpp"
#include "replay/engine.hpp"
#include "wave/session/permitted_work.hpp"
#include "wave/session/session_manager.hpp"

namespace vd::wave_global {
namespace {

using wave_session::WaveRequestKey;
using wave_session::WaveSessionManager;

// The returned loader keeps a reference to the engine but its own copy of the project id, so the
// engine must outlive every call of the loader. run_chunk builds one as a temporary for a single
// load.
BarLoader session_loader(const replay::ReplayEngine& engine, std::uint64_t project_id) {
  return [&engine, project_id](std::string_view label, double from_ms,
                               double to_ms) -> Result<std::vector<LoadedBar>, replay::ReplayError> {
    auto bars = load_bars(engine, project_id, label, from_ms, to_ms);
    if (!bars) return vd::unexpected(std::move(bars).error());
    std::vector<LoadedBar> out;
    out.reserve(bars->size());
    // The braces fill LoadedBar by position. Its time and four prices are all doubles, so
    // reordering fields in either struct's use here would still compile and silently swap values.
    for (const SessionBar& b : *bars) out.push_back({b.time_ms, b.open, b.high, b.low, b.close, b.tick_count});
    return out;
  };
}

// Runs one chunk in order: register, load windows, then analyse under a permit. Each step returns
// its error at once, so a failed load never reaches the permit.
WaveCommandResult<std::string> run_chunk(const WaveGlobalStructureRequest& request, WaveSessionManager& sessions,
                                         const replay::ReplayEngine& engine) {
  const WaveRequestKey key = wave_session::global_structure_key(request.project_id);
  // The ticket ties the later steps to this registration: its token carries cancellation, and the
  // currency checks compare it under the same project key.
  auto ticket = sessions.begin_unconstrained_request(key);
  if (!ticket) return vd::unexpected(std::move(ticket).error());
  if (auto s = sessions.ensure_request_current(key, *ticket); !s) return vd::unexpected(std::move(s).error());
  // Bar reads, on the blocking pool like the structure itself.
  auto windows = sessions.blocking_pool().run(
      ticket->token, [&] { return load_lower_timeframe_windows(request, session_loader(engine, request.project_id)); });
  if (!windows) return vd::unexpected(std::move(windows).error());
  // Checked again because a newer scan of the project may have registered during the bar reads; a
  // stale chunk then stops before asking for a permit.
  if (auto s = sessions.ensure_request_current(key, *ticket); !s) return vd::unexpected(std::move(s).error());
  // A chunk superseded or cancelled while it waits answers at once, and one
  // superseded while it ran says so rather than passing on its worker's error.
  const wave_session::WaveRequestToken token = ticket->token;
  auto reply = wave_session::run_permitted_work(sessions, engine, key, *ticket, nullptr, [&] {
    return global_structure_worker(request, *windows, [&token] { return wave_core::is_cancelled(*token); });
  });
  // Only the message is replaced; the code and the rest of the error stay, and other errors pass
  // unchanged.
  if (!reply && reply.error().code == wave_session::WaveErrorCode::WorkerFailed) {
    reply.error().message = "global Wave analysis worker failed";
  }
  return reply;
}

}  // namespace

// Stops at the first registration that fails, so the command is attached only once its request
// type and text reader are in place.
Status attach_global_structure_command(dispatch::Dispatcher& d) {
  VD_TRY(d.define_type<WaveGlobalStructureRequest>("WaveGlobalStructureRequest", &read_request_value));
  VD_TRY(d.define_text_reader<WaveGlobalStructureRequest>("WaveGlobalStructureRequest", &read_request_payload_quick));
  return d.attach_deferred("jvr_wave_global_structure",
                           [](dispatch::Args args, dispatch::States states, dispatch::Responder& responder) {
                             const auto& request = args.get<WaveGlobalStructureRequest>("request");
                             auto& sessions = states.get<WaveSessionManager>(dispatch::kSessionsState);
                             const auto& engine = states.get<replay::ReplayEngine>(dispatch::kEngineState);
                             auto reply = run_chunk(request, sessions, engine);
                             if (!reply) {
                               responder.send(dispatch::Reply::error_record(reply.error().to_json()));
                               // Without this return the code would go on to read a reply that
                               // holds an error and send a second time.
                               return;
                             }
                             // The worker's reply is already JSON text of up to 32 MiB, so it is
                             // moved rather than copied.
                             responder.send(dispatch::Reply::json(std::move(*reply)));
                           });
}

}  // namespace vd::wave_global
