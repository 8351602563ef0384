// The candlestick scan of `jvr_compute_candle_patterns`: each bar gets at
// most one of eleven patterns, judged from the bar and the bar before it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chart/bar_dto.hpp"

namespace vd::chart {

struct CandlePattern {
  std::size_t bar_index = 0;  // position in the bars as sent
  std::string_view label;     // short chart label, "锤"
  std::string_view name;      // "Hammer / 锤子线"
  std::string_view bias;      // "bull", "bear" or "neutral"
  friend bool operator==(const CandlePattern&, const CandlePattern&) = default;
};

// Hits in bar order; fewer than two bars give none. Only open, high, low and
// close are read; a comparison with NaN is false.
std::vector<CandlePattern> scan_candle_patterns(std::span<const BarDto> bars);

// [{"barIndex":..,"label":..,"name":..,"bias":..}, ...]
std::string candle_patterns_json(std::span<const CandlePattern> hits);

}  // namespace vd::chart
