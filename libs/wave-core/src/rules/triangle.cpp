#include "wave_core/rules/triangle.hpp"

#include "wave_core/rules/endpoint.hpp"

namespace vd::wave_core::rules::triangle {

BoundaryContraction boundaries_contract(std::span<const Pivot> points, WaveDirection direction, double epsilon) {
  const std::size_t d = direction == WaveDirection::Up ? 0 : 1;
  BoundaryContraction out;
  for (std::size_t i = d + 1; i + 2 < points.size(); i += 2) {
    if (!(points[i].price > points[i + 2].price + epsilon)) out.highs_fall = false;
  }
  for (std::size_t i = 2 - d; i + 2 < points.size(); i += 2) {
    if (!(points[i + 2].price - epsilon > points[i].price)) out.lows_rise = false;
  }
  return out;
}

bool contracting_triangle_holds(std::span<const Pivot> points, WaveDirection direction, double tick_size,
                                double epsilon) {
  if (points.size() != 6) return false;
  const auto first_five = points.first(5);
  const auto c = boundaries_contract(first_five, direction, epsilon);
  if (!c.highs_fall || !c.lows_rise) return false;
  const auto levels =
      endpoint::invalidation_levels(WavePattern::ContractingTriangle, direction, first_five, tick_size, epsilon);
  return endpoint::meets_levels_of_rule(levels, 21, points.back().price);
}

}  // namespace vd::wave_core::rules::triangle
