// The bodies of the user guidance commands: `jvr_wave_validate_manual_count`
// answers with the JSON of the validation, `jvr_wave_evaluate_teaching_attempt`
// with the graded attempt (or the error record).
#pragma once

#include "common/result.hpp"

namespace vd::dispatch {
class Dispatcher;
}

namespace vd::wave_session {

Status attach_wave_guidance_commands(dispatch::Dispatcher& dispatcher);

}  // namespace vd::wave_session
