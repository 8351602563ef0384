// The chart's bar command, `jvr_get_bars`, over the replay engine (state "engine").
#pragma once

#include <span>
#include <string>

#include "bars/load_bars.hpp"
#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"

namespace vd::bars {

// [{"timeMs":..,"open":..,"high":..,"low":..,"close":..,"tickCount":..}, ...]
std::string bars_json(std::span<const wave_global::SessionBar> bars);
// The same for stored bars, their times in milliseconds as load_bars gives them.
std::string bars_json(std::span<const tickbin::Bar> bars);

Status attach_bar_commands(dispatch::Dispatcher& dispatcher);

}  // namespace vd::bars
