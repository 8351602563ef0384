// Candidate counts for the wave-tree and integration tests: a count between
// two pivots with alternating turns spread evenly in time and price.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "pivot_fixtures.hpp"
#include "wave_core/recursive/tree.hpp"

namespace vd::wave_core::testing {

inline std::size_t legs_of(WavePattern pattern) { return recursive::child_roles(pattern).size(); }

// `points` defaults to the pattern's own point count.
inline SearchCandidate spanning_candidate(std::string id, WavePattern pattern, const WavePivot& from,
                                          const WavePivot& to, std::size_t points = 0) {
  if (points == 0) points = legs_of(pattern) + 1;
  SearchCandidate c;
  c.id = std::move(id);
  c.pattern = pattern;
  c.direction = to.price > from.price ? WaveDirection::Up : WaveDirection::Down;
  const double swing = 0.4 * std::abs(to.price - from.price);
  c.pivots.push_back(from);
  PivotKind kind = from.kind;
  for (std::size_t k = 1; k + 1 < points; ++k) {
    kind = opposite(kind);
    const double share = static_cast<double>(k) / static_cast<double>(points - 1);
    const auto t = from.time_ms + static_cast<std::int64_t>(share * static_cast<double>(to.time_ms - from.time_ms));
    const double price = from.price + share * (to.price - from.price) + (kind == PivotKind::High ? swing : -swing);
    c.pivots.push_back(standard_pivot(t, price, kind));
  }
  c.pivots.push_back(to);
  c.findings = {RuleFinding{0, RuleStatus::Passed}, RuleFinding{1, RuleStatus::Failed},
                RuleFinding{3, RuleStatus::Passed}};
  return c;
}

// The turning points of an up impulse: 100, 110, 105, 120, 115, 130, one
// second apart from `start_ms`.
inline std::vector<WavePivot> impulse_pivots(std::int64_t start_ms = 1000, std::int64_t step_ms = 1000) {
  const double prices[] = {100, 110, 105, 120, 115, 130};
  std::vector<WavePivot> out;
  for (int i = 0; i < 6; ++i) {
    out.push_back(standard_pivot(start_ms + step_ms * i, prices[i], i % 2 == 0 ? PivotKind::Low : PivotKind::High));
  }
  return out;
}

}  // namespace vd::wave_core::testing
