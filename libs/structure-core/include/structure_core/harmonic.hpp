// XABCD harmonic patterns (Gartley, Bat, Butterfly, Crab) over the zigzag of
// a bar list's swing highs and lows, graded by how well their Fibonacci
// ratios fit each pattern, with the reversal zone where D is expected; plus
// up to two forming patterns whose D is the last bar.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structure_core/common.hpp"

namespace vd::structure {

struct HarmonicSettings {
  std::optional<double> swing_left;
  std::optional<double> swing_right;
  std::optional<double> max_age_bars;
  std::optional<double> max_patterns;
  std::optional<double> min_score;
  std::optional<bool> include_forming;
};

struct HarmonicPivot {
  std::int64_t index = 0;
  std::string kind;  // "high" | "low"
  double time_ms = 0;
  double price = 0;
};

struct HarmonicPoint {
  std::string key;  // "X", "A", "B", "C", "D"
  std::int64_t index = 0;
  double time_ms = 0;
  double price = 0;
};

struct HarmonicRatios {
  double ab_xa = 0, bc_ab = 0, cd_bc = 0, ad_xa = 0;
};

struct HarmonicPrz {
  double start_ms = 0, end_ms = 0, top = 0, bottom = 0;
};

struct HarmonicPattern {
  std::string id;
  std::string name;
  std::string direction;  // "bullish" | "bearish"
  std::array<HarmonicPoint, 5> points;
  HarmonicRatios ratios;
  HarmonicPrz prz;
  std::int64_t score = 0;
  std::string quality;  // "A" | "B" | "C"
  bool forming = false;
};

struct HarmonicOutput {
  std::vector<HarmonicPattern> patterns;
  std::vector<HarmonicPattern> forming;
  std::vector<HarmonicPivot> pivots;
};

struct HarmonicPatternDefinition {
  std::string_view name;
  double ab_xa_lo, ab_xa_hi, bc_ab_lo, bc_ab_hi, cd_bc_lo, cd_bc_hi, ad_xa_lo, ad_xa_hi;
};

namespace harmonic {

// Gartley, Bat, Butterfly, Crab, in the order they are tried.
std::span<const HarmonicPatternDefinition> definitions();

HarmonicOutput analyze(std::span<const BarDto> bars, std::string_view timeframe_label,
                       const HarmonicSettings& settings);

// 1 inside lo..hi, falling off linearly outside with a tolerance of the window.
double window_fit(double r, double lo, double hi);

std::optional<HarmonicPattern> evaluate_pattern(const std::array<HarmonicPivot, 5>& points, std::string_view direction,
                                                const HarmonicRatios& ratios, const HarmonicPatternDefinition& def,
                                                double atr, double last_time_ms, std::int64_t min_score,
                                                double margin_factor, bool forming);

}  // namespace harmonic
}  // namespace vd::structure
