// The bodies of `jvr_wave_analyze` and `jvr_wave_analyze_constrained`: the
// request's own checks (scope, override limits, and for the constrained one
// its constraint set), the analysis, and the reply as one gzip member of the
// response document (or the error record).
#pragma once

#include "common/result.hpp"
#include "wave/analysis/frame_run.hpp"

namespace vd::dispatch {
class Dispatcher;
}

namespace vd::wave_session {

// `engine` defaults to the wave engine (tests put a counting one here).
Status attach_wave_analyze_command(dispatch::Dispatcher& dispatcher, IncrementalEngine engine = {});

}  // namespace vd::wave_session
