#include "wave/commands/register.hpp"

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.hpp"
#include "wave/commands/requests.hpp"
#include "wave/session/command_error.hpp"

namespace vd::wave_commands {

// The global structure command defines its own request type with the reader
// its worker reads chunks with.
Status define_wave_request_types(dispatch::Dispatcher& d) {
  VD_TRY(d.define_type("WaveAnalyzeRequest", &read_wave_analyze_request));
  VD_TRY(d.define_type("WaveConstrainedAnalyzeRequest", &read_wave_constrained_analyze_request));
  VD_TRY(d.define_type("WaveManualValidationRequest", &read_wave_manual_validation_request));
  VD_TRY(d.define_type("WaveTeachingAttemptRequest", &read_wave_teaching_attempt_request));
  return {};
}

dispatch::Reply wave_error_reply(const wave_session::WaveCommandError& error) {
  return dispatch::Reply::error_record(error.to_json());
}

}  // namespace vd::wave_commands
