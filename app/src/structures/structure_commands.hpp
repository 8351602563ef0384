// The structure-analysis commands: supply and demand zones, smart-money
// structures, harmonic patterns and the batch of them. They take the page's
// bars, a timeframe label and settings, touch no session, and run on the
// worker pool since they are pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "structure_core/common.hpp"

namespace vd::structures {

// The commands read the page's bars with bars/page_bars.hpp ("[BarDto]").

Status attach_structure_commands(dispatch::Dispatcher& dispatcher);

}  // namespace vd::structures
