// Shared pieces of the hard-rule findings: evidence shorthands, the price
// comparisons with the tick epsilon, and the rule cases of each family.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wave_core/candidate.hpp"
#include "wave_core/rules/hard_rules.hpp"

namespace vd::wave_core::rules::detail {

inline EvidenceValue num(std::string_view key, double v) { return EvidenceValue::number(std::string(key), v); }
inline EvidenceValue flag(std::string_view key, bool v) { return EvidenceValue::boolean(std::string(key), v); }
inline EvidenceValue text(std::string_view key, std::string v) {
  return EvidenceValue::text(std::string(key), std::move(v));
}

// x lies beyond ref by more than epsilon in the direction (up: above).
inline bool beyond(WaveDirection d, double x, double ref, double eps) {
  return d == WaveDirection::Up ? x > ref + eps : x < ref - eps;
}
// x lies beyond ref by more than epsilon against the direction (up: below).
inline bool against(WaveDirection d, double x, double ref, double eps) {
  return d == WaveDirection::Up ? x < ref - eps : x > ref + eps;
}

inline double price(const WaveCandidate& c, std::size_t i) { return c.points[i].price; }

std::vector<PivotId> ids(const WaveCandidate& c, std::initializer_list<std::size_t> indexes);
std::vector<PivotId> all_ids(const WaveCandidate& c);

RuleFinding finding(HardRuleId rule, bool passed, std::vector<EvidenceValue> actual,
                    std::vector<EvidenceValue> expected, std::vector<PivotId> pivots);

// A rule between two points: actual lists the two named prices in the given
// order, expected the relation and the epsilon; the pivots are in point order.
struct NamedPoint {
  std::string_view key;
  std::size_t index;
};
RuleFinding two_point_rule(HardRuleId rule, const WaveCandidate& c, double eps, bool passed, NamedPoint first,
                           NamedPoint second, std::string_view relation);

// The wave-three-not-shortest test of the motives: the last price against
// the pattern's level for rule (IMP-H-004 or DIA-H-005).
RuleFinding wave_three_not_shortest(HardRuleId rule, WavePattern pattern, const WaveCandidate& c, double tick_size,
                                    double eps);

// The rule cases after each family's order rule; the caller has checked the
// point count.
RuleFinding impulse_rule(HardRuleId rule, const WaveCandidate& c, double tick_size, double eps);
RuleFinding diagonal_rule(HardRuleId rule, const WaveCandidate& c, double tick_size, double eps);
RuleFinding correction_rule(HardRuleId rule, const WaveCandidate& c, double eps);
RuleFinding triangle_rule(HardRuleId rule, const WaveCandidate& c, double tick_size, double eps);
RuleFinding diagonal_order_and_direction(const WaveCandidate& c, double eps);

}  // namespace vd::wave_core::rules::detail
