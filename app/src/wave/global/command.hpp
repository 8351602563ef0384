// The command behind the page's backwards scan, `jvr_wave_global_structure`.
// Include only from .cpp files: the dispatcher brings the JSON library.
#pragma once

#include "dispatch/dispatcher.hpp"
#include "wave/global/global_structure.hpp"

namespace vd::wave_global {

// The request argument read from the command's JSON value (the reader of
// read_request, without the text parse).
Result<WaveGlobalStructureRequest, std::string> read_request_value(const nlohmann::json& value);

// Registers the request type and the command body. The body registers the
// request with the wave sessions (superseding the project's earlier scan),
// loads the lower-timeframe windows of a chunk at the start of history, takes
// one wave permit and runs the worker, checking currency between the steps.
Status attach_global_structure_command(dispatch::Dispatcher& d);

}  // namespace vd::wave_global
