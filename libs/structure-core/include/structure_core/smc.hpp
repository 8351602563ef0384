// Smart-money structure: swing highs and lows, breaks of structure and
// changes of character on decisive closes beyond the latest known swing, the
// order block before each break and three-bar fair value gaps, each with
// whether price came back into it or broke through it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structure_core/common.hpp"

namespace vd::structure {

struct SmcSettings {
  std::optional<double> swing_left;
  std::optional<double> swing_right;
  std::optional<double> max_events;
  std::optional<double> max_zones;  // budget for the two caps below when they are absent
  std::optional<double> max_fvg_zones;
  std::optional<double> max_order_blocks;
  std::optional<double> max_age_bars;
  std::optional<bool> show_mitigated;
  std::optional<bool> show_broken;
};

struct SmcSwing {
  std::string id;
  std::int64_t index = 0;
  std::string kind;  // "high" | "low"
  double time_ms = 0;
  double price = 0;
};

struct SmcEvent {
  std::string id;
  std::string kind;       // "bos" | "choch"
  std::string direction;  // "bullish" | "bearish"
  double time_ms = 0;
  double price = 0;
  std::int64_t bar_index = 0;
  double swing_time_ms = 0;
  std::int64_t swing_index = 0;
  std::string label;
  std::int64_t score = 0;
};

struct SmcZone {
  std::string id;
  std::string kind;  // "order-block-bullish", "order-block-bearish", "fvg-bullish", "fvg-bearish"
  std::string source;
  std::string direction;
  double start_ms = 0;
  double end_ms = 0;
  double top = 0;
  double bottom = 0;
  std::string status;  // "open" | "mitigated" | "broken"
  std::int64_t score = 0;
  std::string label;
  std::optional<std::string> origin_event_id;  // order blocks only
};

struct SmcOutput {
  std::vector<SmcSwing> swings;
  std::vector<SmcEvent> events;
  std::vector<SmcZone> zones;
};

namespace smc {

SmcOutput analyze(std::span<const BarDto> bars, std::string_view timeframe_label, const SmcSettings& settings);

// One event for the breaking bar `index` (time, close) of `swing`.
SmcEvent structure_event(std::string_view kind, std::string_view direction, double time_ms, double close,
                         std::size_t index, const SmcSwing& swing, double atr);

// The gap whose third bar is j (j >= 2), or nothing; `buffer` is the
// clearance the gap needs. Bullish is tried first; both may exist.
std::vector<SmcZone> fair_value_gaps(std::span<const BarDto> bars, std::size_t j, double buffer);

// Orders candidates (open first, higher score, later start) and drops those
// overlapping an already selected zone of the same kind and direction.
std::vector<SmcZone> select_zones(std::vector<SmcZone> candidates);

}  // namespace smc
}  // namespace vd::structure
