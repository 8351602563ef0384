// Normalising account settings before a broker is made from them: every
// field that is not acceptable takes its default, then is clamped to a safe
// range, and the contract size and point size follow the instrument (gold and
// silver contract sizes, the point size of the price digits) when the user
// kept the defaults. Total: every input gives a result.
#pragma once

#include <cstdint>
#include <string_view>

#include "broker_core/types.hpp"

namespace vd::replay {

// 10^-digits, with digits above 12 taken as 12.
double point_size_for_digits(std::uint32_t digits);

broker::AccountSettings normalize_account_settings(const broker::AccountSettings& settings, std::string_view symbol,
                                                   std::uint32_t digits);

}  // namespace vd::replay
