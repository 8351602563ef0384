/*
 * Attaches two dispatcher handlers that turn a request into one compressed reply. Each handler
 * checks its request first, then fetches the session manager and the replay engine from the
 * dispatch states, runs its analysis and passes the outcome to one shared reply builder. A refusal
 * on the way becomes an error reply, and a flag tells the builder which of the two outcome forms
 * the handler expects.
 */
#include "wave/analysis/command.hpp"

#include "dispatch/command_table.hpp"
#include "dispatch/dispatcher.hpp"
#include "replay/engine.hpp"
#include "wave/analysis/orchestration.hpp"
#include "wave/commands/checks.hpp"
#include "wave/commands/register.hpp"
#include "wave/commands/transport.hpp"
#include "wave/guidance/constraints.hpp"

namespace vd::wave_session {

namespace {

// The reply of an analysis: the gzip member of its document, or the error
// record. A record of the other form than the command's is a cache fault.
dispatch::Reply analysis_command_reply(WaveSessionManager& manager, WaveCommandResult<AnalyzeOutcome> outcome,
                                       bool constrained) {
  if (!outcome) return wave_commands::wave_error_reply(outcome.error());
  // Only the form the command asked for is tested: with `constrained` true an outcome that holds
  // just `response` is refused here, before any pool work starts.
  if (constrained ? !outcome->constrained : !outcome->response) {
    return wave_commands::wave_error_reply(WaveCommandError::make(
        WaveErrorCode::InternalError, WaveErrorHandling::Report, wave_commands::kPayloadModeMismatchText));
  }
  // Writing and compressing a large document is CPU work for the pool too.
  auto bytes = manager.blocking_pool().run({}, [&] { return analysis_reply(std::move(*outcome)); });
  if (!bytes) return wave_commands::wave_error_reply(bytes.error());
  return dispatch::Reply::bytes(std::move(*bytes));
}

}  // namespace

Status attach_wave_analyze_command(dispatch::Dispatcher& d, IncrementalEngine engine) {
  // This handler copies `engine` because the second one moves it; with the two swapped, this one
  // would capture a moved-from function. If this attach fails, the second command is not attached
  // either.
  VD_TRY(d.attach("jvr_wave_analyze", [engine](const dispatch::Args& args, const dispatch::States& states) {
    const auto& request = args.get<wave_commands::WaveAnalyzeRequest>("request");
    if (auto ok = wave_commands::check_analyze_request(request); !ok) {
      return wave_commands::wave_error_reply(ok.error());
    }
    auto& manager = states.get<WaveSessionManager>(dispatch::kSessionsState);
    const auto& replay = states.get<replay::ReplayEngine>(dispatch::kEngineState);
    return analysis_command_reply(manager, analyze_request(manager, replay, request, engine), false);
  }));
  return d.attach("jvr_wave_analyze_constrained", [engine = std::move(engine)](const dispatch::Args& args,
                                                                               const dispatch::States& states) {
    const auto& request = args.get<wave_commands::WaveConstrainedAnalyzeRequest>("request");
    if (auto ok = wave_commands::check_constrained_request(request); !ok) {
      return wave_commands::wave_error_reply(ok.error());
    }
    // Runs after the request check and before any state is fetched, so a bad constraint set is
    // answered without touching a session.
    auto constraints = wave_constraints::validate_constraints(request);
    if (!constraints) return wave_commands::wave_error_reply(constraints.error());
    auto& manager = states.get<WaveSessionManager>(dispatch::kSessionsState);
    const auto& replay = states.get<replay::ReplayEngine>(dispatch::kEngineState);
    return analysis_command_reply(manager, analyze_constrained_request(manager, replay, request, *constraints, engine),
                                  true);
  });
}

}  // namespace vd::wave_session
