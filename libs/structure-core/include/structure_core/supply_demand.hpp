// Supply zones at swing highs and demand zones at swing lows: a zone is kept
// when its height fits the volatility, price left it quickly, stayed away for
// two bars, never broke it and it is not too old. Kept zones are scored 0-10,
// thinned of near-duplicates, capped and returned oldest first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structure_core/common.hpp"

namespace vd::structure {

// Every field optional; absent takes the analysis's default.
struct SupplyDemandSettings {
  std::optional<std::string> mode;       // exactly "strict" selects the strict set
  std::optional<std::string> zone_side;  // "both" (default), "supply", "demand"; anything else: no zones
  std::optional<bool> show_retests;
  std::optional<bool> high_quality_only;
  std::optional<double> min_score;  // 0-10, or 0-100 (divided by 10)
  std::optional<double> max_zones;
};

struct SupplyDemandZone {
  std::string id;
  std::string kind;    // "supply" | "demand"
  std::string source;  // "supply-demand"
  std::string timeframe;
  double start_ms = 0;
  double end_ms = 0;
  double top = 0;
  double bottom = 0;
  std::string status;    // "fresh" | "retested"
  std::string strength;  // "premium" | "strong" | "developing"
  std::string grade;     // "A" | "B" | "C"
  std::int64_t score = 0;  // 0..100
  std::int64_t touches = 0;
  std::int64_t breaks = 0;
  double width = 0;
  double atr = 0;
  double departure_move = 0;
  double invalidation_price = 0;
};

namespace supply_demand {

std::vector<SupplyDemandZone> analyze(std::span<const BarDto> bars, std::string_view timeframe_label,
                                      const SupplyDemandSettings& settings);

// The 0-10 score: best at a width of 0.55 ATR and a strong departure.
double zone_score(double width, double atr, double departure_move, bool touched, std::int64_t breaks);

}  // namespace supply_demand
}  // namespace vd::structure
