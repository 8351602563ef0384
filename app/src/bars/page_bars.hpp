// The page's bar lists as the analysis commands receive them: each bar an
// object {"timeMs","open","high","low","close","tickCount"?} or an array of
// five or six numbers. The lists have no count limit of their own: memory is
// linear in the bars, and the command message's size cap already bounds how
// many arrive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "structure_core/common.hpp"

namespace vd::bars {

// Error texts of the checks at the command boundary ({} filled in order).
inline constexpr std::string_view kBarNotFiniteText = "bar {}: {} is not a finite number";
inline constexpr std::string_view kBarTimeOrderText = "bar {}: timeMs is earlier than the bar before it";

// The page's bar list: objects or arrays of five or six numbers, with
// finite values and times that never go back.
Result<std::vector<structure::BarDto>, std::string> read_bars(const nlohmann::json& value);
// The same list read as sent: no count cap, values and times unchecked (the
// candle scan reads prices only and never fails on them).
Result<std::vector<structure::BarDto>, std::string> read_bars_as_sent(const nlohmann::json& value);

}  // namespace vd::bars
