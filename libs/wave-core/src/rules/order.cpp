#include "wave_core/rules/order.hpp"

#include "wave_core/rules/endpoint.hpp"

namespace vd::wave_core::rules {

bool order_and_direction_holds(WavePattern pattern, HardRuleId rule, std::span<const Pivot> points,
                               WaveDirection direction, double tick_size, double epsilon) {
  const auto legs = endpoint::leg_count(pattern);
  if (!legs || points.size() != *legs + 1) return false;
  const bool up = direction == WaveDirection::Up;
  if (points[0].kind != (up ? PivotKind::Low : PivotKind::High)) return false;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Pivot& a = points[i];
    const Pivot& b = points[i + 1];
    if (!(a.time_ms < b.time_ms) || a.kind == b.kind) return false;
    if (i + 1 == *legs) break;  // the last leg is judged by its levels below
    const bool leg_up = (i % 2 == 0) == up;
    if (leg_up ? !(b.price > a.price + epsilon) : !(b.price < a.price - epsilon)) return false;
  }
  if (points.back().kind != (up ? PivotKind::High : PivotKind::Low)) return false;
  const auto levels = endpoint::invalidation_levels(pattern, direction, points.first(*legs), tick_size, epsilon);
  return endpoint::meets_levels_of_rule(levels, rule, points.back().price);
}

}  // namespace vd::wave_core::rules
