// Small hand-drawn pivot graphs for the beam search: pivots on the standard
// scale, ten milliseconds per bar, with ATR 1 throughout.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "wave_core/features.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/search/settings.hpp"

namespace vd::wave_core::testing {

inline Pivot search_pivot(std::uint64_t bar, PivotKind kind, double price, double strength = 1.0,
                          PivotState state = PivotState::Confirmed) {
  Pivot p;
  p.bar_index = bar;
  p.scale = PivotScale::Standard;
  p.time_ms = 1000 + 10 * static_cast<std::int64_t>(bar);
  p.price = price;
  p.kind = kind;
  p.state = state;
  p.id = PivotId{p.scale, p.time_ms, kind};
  p.strength_atr = strength;
  if (state == PivotState::Confirmed) p.confirmed_at_ms = p.time_ms + 30;
  return p;
}

// Alternating pivots from prices (the first a Low when it is below the
// second), two bars apart; strengths in the same order (1.0 when missing).
inline ScaleGraph chain_graph(const std::vector<double>& prices, const std::vector<double>& strengths = {},
                              std::uint64_t max_forward = 1, bool last_developing = false) {
  ScalePivots pivots;
  bool low = prices.size() > 1 && prices[0] < prices[1];
  for (std::size_t i = 0; i < prices.size(); ++i) {
    const bool developing = last_developing && i + 1 == prices.size();
    const Pivot p = search_pivot(1 + 2 * i, low ? PivotKind::Low : PivotKind::High, prices[i],
                                 i < strengths.size() ? strengths[i] : 1.0,
                                 developing ? PivotState::Developing : PivotState::Confirmed);
    if (developing) {
      pivots.developing = p;
    } else {
      pivots.confirmed.push_back(p);
    }
    low = !low;
  }
  return graph::build_scale_graph(pivots, {}, std::vector<double>(2 * prices.size() + 4, 1.0), max_forward, 100000)
      .value();
}

// The standard-scale graph of bars as a frame builds it: ATR 14, swings and
// pivots under the settings (96 kept), 8 forward pivots, 4096 edges.
inline ScaleGraph standard_graph_of(std::span<const WaveBar> bars, const PivotSettings& s, double tick_size) {
  const auto atr = features::atr_series(bars, 14).value();
  const auto swings = pivot::swing_candidates(bars, PivotScale::Standard, s.left_bars, s.right_bars, s.left_bars).value();
  const auto pivots = pivot::detect_pivots(swings, bars, atr, s, tick_size, 96).value();
  return graph::build_scale_graph(pivots, {}, atr, 8, 4096).value();
}

// A rule set's definition restricted to one pattern.
inline RuleSetDefinition only_pattern(const RuleSet& rule_set, WavePattern pattern) {
  RuleSetDefinition d = rule_set_definition(rule_set).value();
  std::erase_if(d.patterns, [&](const PatternDefinition& p) { return p.pattern != pattern; });
  return d;
}

inline SearchSettings roomy_settings() {
  return SearchSettings{16, 64, 64, 1'000'000, 100'000, 10'000, 4, 1};
}

}  // namespace vd::wave_core::testing
