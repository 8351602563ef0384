// The findings of the order-and-direction rules, and the one entry that
// runs any hard rule.
#include <string>
#include <vector>

#include "findings.hpp"
#include "wave_core/rules/endpoint.hpp"

namespace vd::wave_core::rules {

namespace {

using detail::beyond;
using detail::flag;
using detail::text;

// The direction of leg i: the pattern's for even legs, the opposite for odd.
WaveDirection leg_direction(WaveDirection d, std::size_t leg) { return leg % 2 == 0 ? d : opposite(d); }

// The kind a point at this position has: an up pattern starts at a low.
PivotKind expected_kind(WaveDirection d, std::size_t position) {
  const PivotKind origin = d == WaveDirection::Up ? PivotKind::Low : PivotKind::High;
  return position % 2 == 0 ? origin : opposite(origin);
}

// "up", "down" or "flat" (within epsilon) for the move from a to b.
std::string_view observed_direction(double a, double b, double eps) {
  if (b > a + eps) return "up";
  if (b < a - eps) return "down";
  return "flat";
}

template <class Pred>
bool every_step(std::span<const WavePivot> points, Pred pred) {
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    if (!pred(points[i], points[i + 1])) return false;
  }
  return true;
}

bool time_order(std::span<const WavePivot> p) {
  return every_step(p, [](const WavePivot& a, const WavePivot& b) { return a.time_ms < b.time_ms; });
}
bool kind_alternation(std::span<const WavePivot> p) {
  return every_step(p, [](const WavePivot& a, const WavePivot& b) { return a.kind != b.kind; });
}

std::string observed_sequence(std::span<const WavePivot> p, double eps) {
  std::string out;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (i > 0) out += ',';
    out += observed_direction(p[i].price, p[i + 1].price, eps);
  }
  return out;
}

std::string expected_sequence(WaveDirection d, std::uint64_t legs) {
  std::string out;
  for (std::uint64_t i = 0; i < legs; ++i) {
    if (i > 0) out += ',';
    out += direction_text(leg_direction(d, i));
  }
  return out;
}

// The diagonal's skeleton: the first point's kind, then per leg strictly
// increasing time, alternating kinds and a move of more than epsilon in the
// leg's direction, the last leg included.
bool skeleton_holds(std::span<const WavePivot> p, WaveDirection d, double eps) {
  if (p.empty() || p.front().kind != expected_kind(d, 0)) return false;
  const std::size_t legs = p.size() - 1;
  for (std::size_t i = 0; i < legs; ++i) {
    const WavePivot& a = p[i];
    const WavePivot& b = p[i + 1];
    if (!(a.time_ms < b.time_ms) || a.kind == b.kind) return false;
    if (!beyond(leg_direction(d, i), b.price, a.price, eps)) return false;
  }
  return p.back().kind == expected_kind(d, legs);
}

}  // namespace

RuleFinding order_and_direction(const WaveCandidate& candidate, double epsilon, HardRuleId rule,
                                std::uint64_t legs, bool holds, std::string_view rule_id_text) {
  const std::span<const WavePivot> p = candidate.points;
  const bool kinds_match = every_step(p, [&](const WavePivot& a, const WavePivot& b) {
    const std::string_view dir = observed_direction(a.price, b.price, epsilon);
    if (dir == "flat") return false;
    return dir == "up" ? a.kind == PivotKind::Low && b.kind == PivotKind::High
                       : a.kind == PivotKind::High && b.kind == PivotKind::Low;
  });
  RuleFinding f = detail::finding(
      rule, holds,
      {flag("timeOrder", time_order(p)), flag("pivotKindAlternation", kind_alternation(p)),
       flag("pivotKindMatchesDirection", kinds_match), text("directionSequence", observed_sequence(p, epsilon))},
      {flag("timeOrder", true), flag("pivotKindAlternation", true), flag("pivotKindMatchesDirection", true),
       text("directionSequence", expected_sequence(candidate.direction, legs))},
      detail::all_ids(candidate));
  f.message_key = std::string(rule_id_text);
  return f;
}

RuleFinding detail::diagonal_order_and_direction(const WaveCandidate& c, double eps) {
  const std::span<const WavePivot> p = c.points;
  const bool bar_order =
      every_step(p, [](const WavePivot& a, const WavePivot& b) { return a.bar_index < b.bar_index; });
  bool kinds_match = true;
  for (std::size_t i = 0; i < p.size(); ++i) kinds_match = kinds_match && p[i].kind == expected_kind(c.direction, i);
  const bool holds = p.size() == 6 && bar_order && skeleton_holds(p, c.direction, eps);
  return finding(code::kDiaOrder, holds,
                 {flag("timeOrder", time_order(p)), flag("barOrder", bar_order),
                  flag("pivotKindAlternation", kind_alternation(p)), flag("pivotKindMatchesDirection", kinds_match),
                  text("directionSequence", observed_sequence(p, eps))},
                 {flag("timeOrder", true), flag("barOrder", true), flag("pivotKindAlternation", true),
                  flag("pivotKindMatchesDirection", true), text("directionSequence", expected_sequence(c.direction, 5))},
                 all_ids(c));
}

RuleFinding evaluate_hard_rules(HardRuleId rule, const WaveCandidate& candidate, double tick_size, double epsilon) {
  using namespace code;
  // Order rules judge any point list; the others read fixed positions.
  const auto order = [&](WavePattern pattern, std::uint64_t legs) {
    const bool holds =
        order_and_direction_holds(pattern, rule, candidate.points, candidate.direction, tick_size, epsilon);
    return order_and_direction(candidate, epsilon, rule, legs, holds, hard_rule_id_text(rule));
  };
  const std::size_t n = candidate.points.size();
  const auto unjudgeable = [&] { return detail::finding(rule, false, {}, {}, detail::all_ids(candidate)); };
  if (rule >= kHardRuleCount) return unjudgeable();
  switch (rule) {
    case kImpOrder: return order(WavePattern::Impulse, 5);
    case kDiaOrder: return detail::diagonal_order_and_direction(candidate, epsilon);
    case kZzOrder:
    case kFltOrder:
    case kTriOrder: {
      const auto legs = endpoint::leg_count(candidate.pattern);
      return order(candidate.pattern, legs.value_or(rule == kTriOrder ? 5 : 3));
    }
    default: break;
  }
  const bool three_leg = rule >= kZzOrder && rule < kTriOrder;
  if (n < (three_leg ? 4u : 6u)) return unjudgeable();
  if (rule < kDiaOrder) return detail::impulse_rule(rule, candidate, tick_size, epsilon);
  if (rule < kZzOrder) return detail::diagonal_rule(rule, candidate, tick_size, epsilon);
  if (three_leg) return detail::correction_rule(rule, candidate, epsilon);
  return detail::triangle_rule(rule, candidate, tick_size, epsilon);
}

}  // namespace vd::wave_core::rules
