/*
 * Registers two request handlers on the dispatcher, one for teaching attempts and one for manual
 * counts. Each handler reads its typed request from the arguments and the session manager and
 * replay engine from the shared states, hands all three to the guidance function, and wraps the
 * resulting bytes as a JSON reply or the error as an error reply.
 */
#include "wave/guidance/command.hpp"

#include "dispatch/command_table.hpp"
#include "dispatch/dispatcher.hpp"
#include "replay/engine.hpp"
#include "wave/commands/register.hpp"
#include "wave/guidance/manual.hpp"
#include "wave/guidance/teaching.hpp"

namespace vd::wave_session {

Status attach_wave_guidance_commands(dispatch::Dispatcher& d) {
  // The handlers capture nothing and look up their states on every call, so registration holds no
  // reference to a manager or engine.
  VD_TRY(d.attach("jvr_wave_evaluate_teaching_attempt", [](const dispatch::Args& args, const dispatch::States& states) {
    const auto& request = args.get<wave_commands::WaveTeachingAttemptRequest>("request");
    auto& manager = states.get<WaveSessionManager>(dispatch::kSessionsState);
    const auto& replay = states.get<replay::ReplayEngine>(dispatch::kEngineState);
    auto bytes = evaluate_teaching_attempt_request(manager, replay, request);
    if (!bytes) return wave_commands::wave_error_reply(bytes.error());
    return dispatch::Reply::json(std::move(*bytes));
  }));
  return d.attach("jvr_wave_validate_manual_count", [](const dispatch::Args& args, const dispatch::States& states) {
    const auto& request = args.get<wave_commands::WaveManualValidationRequest>("request");
    auto& manager = states.get<WaveSessionManager>(dispatch::kSessionsState);
    const auto& replay = states.get<replay::ReplayEngine>(dispatch::kEngineState);
    auto bytes = validate_manual_count_request(manager, replay, request);
    if (!bytes) return wave_commands::wave_error_reply(bytes.error());
    return dispatch::Reply::json(std::move(*bytes));
  });
}

}  // namespace vd::wave_session
