// Hard rules judged on a partial count. Each rule answers holds, violated or
// undecided (not enough points yet, or the deciding point still developing);
// only a violation drops the prefix.
#include <cmath>

#include "wave_core/error.hpp"
#include "wave_core/rules/diagonal.hpp"
#include "wave_core/rules/endpoint.hpp"
#include "wave_core/rules/order.hpp"
#include "wave_core/rules/triangle.hpp"
#include "wave_core/search/prefix.hpp"

namespace vd::wave_core::search::prefix {

namespace {

enum class Verdict { Holds, Violated, Undecided };

Verdict judged(bool holds) { return holds ? Verdict::Holds : Verdict::Violated; }
// A failed test that is undecided while its deciding point is developing.
Verdict judged(bool holds, bool undecided_on_failure) {
  // A passing test counts at once, even on a developing point; the flag matters for failures
  // alone.
  if (holds) return Verdict::Holds;
  return undecided_on_failure ? Verdict::Undecided : Verdict::Violated;
}

// Judges single rules against the points found so far. It keeps a span, not a copy, so the points
// must outlive it. Up and down counts share each rule, either through paired comparisons or by
// multiplying differences with s_, which is -1 for a down count.
class PrefixRules {
 public:
  PrefixRules(WaveDirection direction, std::span<const Pivot> points, double tick_size, double epsilon)
      : dir_(direction), up_(direction == WaveDirection::Up), pts_(points), n_(points.size()), s_(up_ ? 1.0 : -1.0),
        t_(tick_size), e_(epsilon) {}

  // Each case must test n_ before touching a point, because p and dev do not check their index.
  // Point 0 is the start of the count, so point k ends leg k - 1.
  Verdict judge(HardRuleId code) const {
    switch (code) {
      case 0:
        if (n_ < 2) return Verdict::Undecided;
        // Six points are the full count, which the shared rule judges; shorter counts get the leg
        // check alone.
        if (n_ == 6) return judged(rules::order_and_direction_holds(WavePattern::Impulse, 0, pts_, dir_, t_, e_));
        return judged(legs_hold());
      // In an up count from 100 with epsilon 0.5, point 2 at 99.5 holds and at 99.4 is violated. A
      // failure is final even if that point is developing.
      case 1: return n_ < 3 ? Verdict::Undecided : judged(up_ ? p(2) >= p(0) - e_ : p(2) <= p(0) + e_);
      case 2:
        // With point 1 at 110 and epsilon 0.5, point 3 at 110.3 fails. That stays undecided while
        // point 3 is the last point and developing, and is a violation otherwise.
        return n_ < 4 ? Verdict::Undecided : judged(up_ ? p(3) > p(1) + e_ : p(3) < p(1) - e_, n_ == 4 && dev(3));
      case 3: return full_count_levels(WavePattern::Impulse, 3);
      case 4: return n_ < 5 ? Verdict::Undecided : judged(up_ ? p(4) >= p(1) - e_ : p(4) <= p(1) + e_);
      // legs_hold compares times but not bars, so the bar order is tested separately.
      case 5: return n_ < 2 ? Verdict::Undecided : judged(bars_increase() && legs_hold());
      // In a down count from 100, point 2 at 101 gives -1 * (101 - 100) = -1, which is violated
      // for an epsilon of 0.5.
      case 6: return n_ < 3 ? Verdict::Undecided : judged(s_ * (p(2) - p(0)) >= -e_);
      case 7: return n_ < 4 ? Verdict::Undecided : judged(s_ * (p(3) - p(1)) > e_, n_ == 4 && dev(3));
      case 8: return n_ < 5 ? Verdict::Undecided : judged(s_ * (p(4) - p(2)) >= -e_);
      case 9:
        // A developing sixth point leaves this undecided even where the levels are already met.
        if (n_ == 6 && dev(5)) return Verdict::Undecided;
        return full_count_levels(WavePattern::Diagonal, 9);
      case 10: {
        if (n_ < 5) return Verdict::Undecided;
        const auto wedge = rules::diagonal::wedge_geometry(pts_, dir_, t_, e_);
        // Both the geometry and a subtype must be found for the rule to hold.
        return judged(wedge.has_value() && wedge->subtype.has_value(), n_ == 5 && dev(4));
      }
      case 11:
        // Faces the other way from case 4: with point 1 at 110 and epsilon 0.5 in an up count,
        // point 4 must be at 110.5 or lower here, but at 109.5 or higher there.
        return n_ < 5 ? Verdict::Undecided : judged(up_ ? p(4) <= p(1) + e_ : p(4) >= p(1) - e_, n_ == 5 && dev(4));
      case 12:
        if (n_ < 2) return Verdict::Undecided;
        if (n_ == 4) return judged(rules::order_and_direction_holds(WavePattern::Zigzag, 12, pts_, dir_, t_, e_));
        return judged(legs_hold());
      case 13: return n_ < 3 ? Verdict::Undecided : judged(up_ ? p(2) >= p(0) - e_ : p(2) <= p(0) + e_);
      case 14:
        if (n_ < 2) return Verdict::Undecided;
        if (n_ == 4) return judged(rules::order_and_direction_holds(WavePattern::Flat, 14, pts_, dir_, t_, e_));
        return judged(legs_hold());
      case 15: {
        if (n_ < 3) return Verdict::Undecided;
        const double a = std::fabs(p(1) - p(0));
        const double b = std::fabs(p(2) - p(1));
        // A first leg from 100 to 110 gives a = 10, so with epsilon 0.5 the second leg needs 0.9 *
        // 10 - 0.5 = 8.5, reached at 101.5 or lower. While point 2 is developing and last, a short
        // leg stays undecided.
        return judged(a > e_ && b >= 0.9 * a - e_, n_ == 3 && dev(2));
      }
      case 16:
      case 18:
        // Point 2 must pass the start by more than epsilon; merely touching it fails.
        return n_ < 3 ? Verdict::Undecided : judged(up_ ? p(2) < p(0) - e_ : p(2) > p(0) + e_, n_ == 3 && dev(2));
      case 17: return n_ < 4 ? Verdict::Undecided : judged(up_ ? p(3) > p(1) + e_ : p(3) < p(1) - e_, dev(3));
      // The reverse of case 17: point 3 must stop short of point 1 by more than epsilon, and a
      // failure is final.
      case 19: return n_ < 4 ? Verdict::Undecided : judged(up_ ? p(3) < p(1) - e_ : p(3) > p(1) + e_);
      case 20: return n_ < 2 ? Verdict::Undecided : judged(legs_hold());
      case 21: {
        if (n_ < 3) return Verdict::Undecided;
        if (n_ == 6) return judged(rules::triangle::contracting_triangle_holds(pts_, dir_, t_, e_));
        // With fewer than six points the boundaries drawn so far are tested, and both sides have
        // to contract.
        const auto c = rules::triangle::boundaries_contract(pts_, dir_, e_);
        return judged(c.highs_fall && c.lows_rise);
      }
      // Points 2 and 4 must be level to within epsilon. A developing point 4 is not judged at all,
      // pass or fail.
      case 22: return n_ < 5 || dev(4) ? Verdict::Undecided : judged(std::fabs(p(2) - p(4)) <= e_);
      case 23:
        if (n_ < 4 || dev(3)) return Verdict::Undecided;
        // The second comparison joins in once the sixth point exists; before that, points 1 and 3
        // decide alone.
        return judged(s_ * (p(1) - p(3)) > e_ && (n_ != 6 || s_ * (p(3) - p(5)) > e_));
      case 24: return n_ < 5 || dev(4) ? Verdict::Undecided : judged(s_ * (p(2) - p(4)) > e_);
      case 25:
        if (n_ < 4 || dev(3)) return Verdict::Undecided;
        // Point 3 is settled by now, so this failure is final. Just the later comparison with
        // point 5 can remain undecided.
        if (!(s_ * (p(3) - p(1)) > e_)) return Verdict::Violated;
        if (n_ == 6) return judged(s_ * (p(5) - p(3)) > e_, dev(5));
        return Verdict::Holds;
      // An unknown rule code never drops a prefix.
      default: return Verdict::Undecided;
    }
  }

 private:
  double p(std::size_t i) const { return pts_[i].price; }
  bool dev(std::size_t i) const { return pts_[i].state == PivotState::Developing; }

  bool bars_increase() const {
    // Writing k + 1 < n_ avoids the wrap that n_ - 1 would give for no points; zero or one point
    // passes.
    for (std::size_t k = 0; k + 1 < n_; ++k) {
      if (!(pts_[k].bar_index < pts_[k + 1].bar_index)) return false;
    }
    return true;
  }

  // Every given leg: forward in time, from a Low up to a High (or a High down
  // to a Low) as its position asks, by more than epsilon.
  bool legs_hold() const {
    for (std::size_t k = 0; k + 1 < n_; ++k) {
      const Pivot& a = pts_[k];
      const Pivot& b = pts_[k + 1];
      // Even legs run with the count and odd legs against it: in a down count leg 0 falls and leg
      // 1 rises.
      const bool up = (k % 2 == 0) == up_;
      if (!(a.time_ms < b.time_ms)) return false;
      if (a.kind != (up ? PivotKind::Low : PivotKind::High) || b.kind != opposite(a.kind)) return false;
      if (up ? !(b.price > a.price + e_) : !(b.price < a.price - e_)) return false;
    }
    return true;
  }

  // Rules that only a full six-point count decides; more points than that
  // break them.
  Verdict full_count_levels(WavePattern pattern, HardRuleId code) const {
    if (n_ < 6) return Verdict::Undecided;
    if (n_ > 6) return Verdict::Violated;
    // The levels come from the first five points alone, and the sixth is then held against those
    // belonging to this rule.
    const auto levels = rules::endpoint::invalidation_levels(pattern, dir_, pts_.first(5), t_, e_);
    return judged(rules::endpoint::meets_levels_of_rule(levels, code, p(5)));
  }

  WaveDirection dir_;
  // Has to stay declared before s_, whose initial value is computed from it; members are
  // initialized in declaration order.
  bool up_;
  std::span<const Pivot> pts_;
  std::size_t n_;
  double s_;
  double t_;
  double e_;
};

}  // namespace

// Looks the pattern up first and reports an error if the rule set does not have it. A caller
// already holding the definition can go straight to first_violated_rule.
WaveResult<std::optional<HardRuleId>> prefix_admissible(const RuleSet& rule_set, WavePattern pattern, WaveDirection direction,
                                            std::span<const Pivot> points, double tick_size, double epsilon) {
  const PatternDefinition* definition = find_pattern_definition(rule_set, pattern);
  if (definition == nullptr) return unexpected(search_invariant(kPatternOutsideRuleSet));
  return first_violated_rule(*definition, direction, points, tick_size, epsilon);
}

// An empty result means nothing is violated yet, not that each rule holds: undecided rules pass
// silently.
std::optional<HardRuleId> first_violated_rule(const PatternDefinition& definition, WaveDirection direction,
                                              std::span<const Pivot> points, double tick_size, double epsilon) {
  const PrefixRules rules(direction, points, tick_size, epsilon);
  // When several rules are broken, their order in the definition decides which code is returned.
  for (HardRuleId code : definition.hard_rules) {
    if (rules.judge(code) == Verdict::Violated) return code;
  }
  return std::nullopt;
}

}  // namespace vd::wave_core::search::prefix
