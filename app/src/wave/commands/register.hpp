// Hooks the wave request records into the command dispatcher: the readers of
// four of the five request types (the global structure command defines its own), so that a request that cannot be read is answered
// with the shell's invalid-arguments text and never reaches a command body.
#pragma once

#include "common/result.hpp"

namespace vd::dispatch {
class Dispatcher;
struct Reply;
}  // namespace vd::dispatch
namespace vd::wave_session {
struct WaveCommandError;
}

namespace vd::wave_commands {

Status define_wave_request_types(dispatch::Dispatcher& dispatcher);

// The failure reply of a wave command body: the error record object.
dispatch::Reply wave_error_reply(const wave_session::WaveCommandError& error);

}  // namespace vd::wave_commands
