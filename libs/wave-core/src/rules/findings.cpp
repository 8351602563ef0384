#include "findings.hpp"

#include <cmath>

#include "wave_core/rules/endpoint.hpp"

namespace vd::wave_core::rules::detail {

std::vector<PivotId> ids(const WaveCandidate& c, std::initializer_list<std::size_t> indexes) {
  std::vector<PivotId> out;
  out.reserve(indexes.size());
  for (const std::size_t i : indexes) out.push_back(c.points[i].id);
  return out;
}

std::vector<PivotId> all_ids(const WaveCandidate& c) {
  std::vector<PivotId> out;
  out.reserve(c.points.size());
  for (const WavePivot& p : c.points) out.push_back(p.id);
  return out;
}

RuleFinding finding(HardRuleId rule, bool passed, std::vector<EvidenceValue> actual,
                    std::vector<EvidenceValue> expected, std::vector<PivotId> pivots) {
  RuleFinding f;
  f.rule_id = rule;
  f.status = passed ? RuleStatus::Passed : RuleStatus::Failed;
  f.actual = std::move(actual);
  f.expected = std::move(expected);
  f.involved_pivots = std::move(pivots);
  f.message_key = std::string(hard_rule_id_text(rule));
  return f;
}

RuleFinding two_point_rule(HardRuleId rule, const WaveCandidate& c, double eps, bool passed, NamedPoint first,
                           NamedPoint second, std::string_view relation) {
  const std::size_t lo = std::min(first.index, second.index);
  const std::size_t hi = std::max(first.index, second.index);
  return finding(rule, passed, {num(first.key, price(c, first.index)), num(second.key, price(c, second.index))},
                 {text("relation", std::string(relation)), num("epsilon", eps)}, ids(c, {lo, hi}));
}

RuleFinding wave_three_not_shortest(HardRuleId rule, WavePattern pattern, const WaveCandidate& c, double tick_size,
                                    double eps) {
  const double l1 = std::fabs(price(c, 1) - price(c, 0));
  const double l3 = std::fabs(price(c, 3) - price(c, 2));
  const double l5 = std::fabs(price(c, 5) - price(c, 4));
  const auto levels = endpoint::invalidation_levels(pattern, c.direction, std::span(c.points).first(5), tick_size, eps);
  const bool passed = endpoint::meets_levels_of_rule(levels, rule, price(c, 5));
  return finding(rule, passed, {num("waveOneLength", l1), num("waveThreeLength", l3), num("waveFiveLength", l5)},
                 {text("relation", "waveThreeIsNotShortest"), num("minimumAllowed", std::min(l1, l5) - eps)},
                 all_ids(c));
}

}  // namespace vd::wave_core::rules::detail
