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
#include "structure-core/common.hpp"

namespace vd::structures {

// The bar lists have no count limit of their own: memory is linear in the
// bars, and the command message's size cap already bounds how many arrive.

// Error texts of the checks at the command boundary ({} filled in order).
inline constexpr std::string_view kBarNotFiniteText = "bar {}: {} is not a finite number";
inline constexpr std::string_view kBarTimeOrderText = "bar {}: timeMs is earlier than the bar before it";

// The page's bar list: objects or arrays of five or six numbers, with
// finite values and times that never go back.
Result<std::vector<structure::BarDto>, std::string> read_bars(const nlohmann::json& value);
// The same list read as sent: no count cap, values and times unchecked (the
// candle scan reads prices only and never fails on them).
Result<std::vector<structure::BarDto>, std::string> read_bars_as_sent(const nlohmann::json& value);

Status attach_structure_commands(dispatch::Dispatcher& dispatcher);

}  // namespace vd::structures
