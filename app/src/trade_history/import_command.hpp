// The command jvr_import_trade_history: reads the path and the offset in
// minutes, checks the offset and runs one import on the command pool.
#pragma once

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"

namespace vd::trade_history {

Status attach_trade_history_command(dispatch::Dispatcher& dispatcher);

}  // namespace vd::trade_history
