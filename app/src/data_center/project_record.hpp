// The first project record of a data file that a download installed: the
// file's path, a fresh hedging account of 10000 and the standard cost model,
// no trades, the cursor at the first tick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "project/record.hpp"

namespace vd::data_center {

project::ProjectDiskState new_project_state_for_download(std::string tickbin_path);

// The point size of a product with `digits` decimals (capped at 12):
// 10 to the power of minus the digits.
double point_size_for_digits(std::uint32_t digits);

}  // namespace vd::data_center
