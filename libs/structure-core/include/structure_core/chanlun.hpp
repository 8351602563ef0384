// Chanlun structures of a bar list: alternating fractals, strokes between
// them, centres where three strokes overlap, segments of three strokes,
// trends of three segments, and buy and sell signals of three classes, each a
// flat record with a text id; records refer to each other only by id.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structure_core/common.hpp"

namespace vd::structure {

struct ChanlunSettings {
  std::optional<double> fractal_left;
  std::optional<double> fractal_right;
  std::optional<double> min_stroke_bars;
  std::optional<double> min_stroke_atr_multiple;
  std::optional<double> max_fractals;
  std::optional<double> max_strokes;
  std::optional<double> max_centers;
  std::optional<double> max_segments;
  std::optional<double> max_trends;
  std::optional<double> max_signals;
};

struct ChanlunFractal {
  std::string id;
  std::uint64_t index = 0;
  std::string kind;  // "top" | "bottom"
  double time_ms = 0, price = 0, high = 0, low = 0;
};

struct ChanlunStroke {
  std::string id, direction, start_fractal_id, end_fractal_id;
  std::uint64_t start_index = 0, end_index = 0;
  double start_ms = 0, end_ms = 0, start_price = 0, end_price = 0, high = 0, low = 0;
  std::uint64_t score = 0;
  std::string label;
};

struct ChanlunCenter {
  std::string id;
  double start_ms = 0, end_ms = 0, top = 0, bottom = 0;
  std::string status;  // "active" | "broken"
  std::vector<std::string> stroke_ids;
  std::uint64_t score = 0;
  std::string label;
};

struct ChanlunSegment {
  std::string id, direction;
  double start_ms = 0, end_ms = 0;
  std::uint64_t start_index = 0, end_index = 0;
  double start_price = 0, end_price = 0, high = 0, low = 0;
  std::vector<std::string> stroke_ids, center_ids;
  std::uint64_t score = 0;
  std::string label;
};

struct ChanlunTrend {
  std::string id, kind, direction;
  double start_ms = 0, end_ms = 0, top = 0, bottom = 0;
  std::vector<std::string> segment_ids, center_ids;
  std::uint64_t score = 0;
  std::string label;
};

struct ChanlunTradeSignal {
  std::string id, kind, side;
  double time_ms = 0;
  std::uint64_t index = 0;
  double price = 0, invalidation_price = 0;
  std::uint64_t score = 0;
  std::string label, reason;
  std::vector<std::string> stroke_ids, center_ids, trend_ids;
};

struct ChanlunOutputDto {
  std::vector<ChanlunFractal> fractals;
  std::vector<ChanlunStroke> strokes;
  std::vector<ChanlunCenter> centers;
  std::vector<ChanlunSegment> segments;
  std::vector<ChanlunTrend> trends;
  std::vector<ChanlunTradeSignal> signals;
};

namespace chanlun {

ChanlunOutputDto analyze(std::span<const BarDto> bars, std::string_view timeframe_label,
                         const ChanlunSettings& settings);
// The same result found by looking at every earlier item for each new one:
// quadratic in the bars, kept as the reference the indexed form is held to.
ChanlunOutputDto analyze_by_scans(std::span<const BarDto> bars, std::string_view timeframe_label,
                                  const ChanlunSettings& settings);

// "up", "down" or "range": the direction of the last trend, else of the last
// segment, else of the last stroke.
std::string_view last_direction(const ChanlunOutputDto& result);

}  // namespace chanlun

// Whether two timeframes' chanlun results point the same way.
struct ChanlunLevelLinkageDto {
  std::string primary_timeframe, secondary_timeframe, primary_direction, secondary_direction, alignment;
  std::uint64_t score = 0;
  std::string label;
};

ChanlunLevelLinkageDto chanlun_level_linkage(const ChanlunOutputDto& primary, const ChanlunOutputDto& secondary,
                                             std::string_view primary_label, std::string_view secondary_label);

}  // namespace vd::structure
