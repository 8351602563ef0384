// BarDto: one bar as the page sends it to the analysis commands, and the
// reader of the "[BarDto]" argument.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"

namespace vd::chart {

struct BarDto {
  double time_ms = 0;  // bar start, Unix milliseconds
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double tick_count = 0;  // 0 when not sent
  friend bool operator==(const BarDto&, const BarDto&) = default;
};

// An object {timeMs, open, high, low, close, tickCount?} (other keys ignored)
// or an array of five or six numbers in that order. Nothing else is checked:
// times need not rise, prices need not be finite or ordered.
Result<BarDto, std::string> read_bar_dto(const nlohmann::json& value);
// A JSON array of bars; the first bar that fails gives its reader's text.
Result<std::vector<BarDto>, std::string> read_bar_dtos(const nlohmann::json& value);

}  // namespace vd::chart
