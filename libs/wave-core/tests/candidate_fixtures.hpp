// Candidates made in code for the rule tests: alternating pivots on one
// scale, one bar apart, starting with the kind the direction implies.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <type_traits>
#include <variant>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/candidate.hpp"
#include "wave_core/rules/hard_rules.hpp"

namespace vd::wave_core {

inline constexpr WaveDirection kUp = WaveDirection::Up;
inline constexpr WaveDirection kDown = WaveDirection::Down;

// Readable failure output: key=value.
inline void PrintTo(const EvidenceValue& v, std::ostream* os) {
  *os << v.key << '=';
  // gtest finds PrintTo through the namespace of its argument, so it has to stay beside
  // EvidenceValue. The constexpr branch keeps UnavailableNumber away from the stream operator.
  std::visit(
      [os](const auto& x) {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, UnavailableNumber>) {
          *os << "unavailable";
        } else {
          *os << x;
        }
      },
      v.value);
}

}  // namespace vd::wave_core

namespace vd::wave_core::testing {

// An up count starts on a low, a down count on a high, and the kinds alternate from there. Bars
// run 10, 15, 20 and so on, with times 10000, 15000, 20000. Prices are taken as given, so a test
// can build counts that break the rules.
inline std::vector<WavePivot> count_pivots(std::span<const double> prices, WaveDirection direction,
                                           PivotScale scale = PivotScale::Standard) {
  std::vector<WavePivot> out;
  bool high = direction == WaveDirection::Down;
  std::uint64_t bar = 10;
  for (const double price : prices) {
    WavePivot p;
    p.bar_index = bar;
    p.time_ms = static_cast<std::int64_t>(bar) * 1000;
    p.price = price;
    p.kind = high ? PivotKind::High : PivotKind::Low;
    p.scale = scale;
    // Made from the fields just set, so it must come after them; evaluation rejects a point whose
    // id disagrees with it.
    p.id = PivotId{p.scale, p.time_ms, p.kind};
    p.strength_atr = 1;
    p.confirmed_at_ms = p.time_ms + 3000;
    out.push_back(p);
    high = !high;
    bar += 5;
  }
  return out;
}

inline std::vector<WavePivot> count_pivots(std::initializer_list<double> prices, WaveDirection direction,
                                           PivotScale scale = PivotScale::Standard) {
  return count_pivots(std::span<const double>(prices.begin(), prices.size()), direction, scale);
}

// Checks nothing: a wrong number of prices or an unrecognised rule set is kept, and evaluation
// reports it later.
inline WaveCandidate make_candidate(WavePattern pattern, WaveDirection direction, std::initializer_list<double> prices,
                                    double tick_size = 1.0, std::string_view rule_set = "classic-v3") {
  WaveCandidate c;
  c.points = count_pivots(prices, direction);
  c.rule_set = RuleSet::from_id(rule_set);
  c.tick_size = tick_size;
  c.direction = direction;
  c.pattern = pattern;
  return c;
}

// Moves one point in time (bar and id follow), keeping its kind.
inline void move_point(WaveCandidate& c, std::size_t i, std::uint64_t bar, std::int64_t time_ms) {
  c.points[i].bar_index = bar;
  c.points[i].time_ms = time_ms;
  c.points[i].id.time_ms = time_ms;
}

// One rule of the candidate with its own tick epsilon.
inline RuleFinding judge(HardRuleId rule, const WaveCandidate& c) {
  // The default tick size of 1.0 gives an epsilon of 0.5.
  return rules::evaluate_hard_rules(rule, c, c.tick_size, tick_epsilon(c.tick_size));
}

// One rule judged on one candidate, and whether it should pass.
struct RuleCase {
  const char* name;
  HardRuleId rule;
  WaveCandidate candidate;
  bool passes;
};

// Uses EXPECT throughout, so one failing case does not hide the others.
inline void check_rule_cases(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    const RuleFinding f = judge(c.rule, c.candidate);
    EXPECT_EQ(f.rule_id, c.rule) << c.name;
    EXPECT_EQ(f.failed(), !c.passes) << c.name;
    EXPECT_EQ(f.message_key, hard_rule_id_text(c.rule)) << c.name;
  }
}

// Returns the first entry with this key, or null when there is none. The pointer refers into the
// given vector and must not outlive it.
inline const EvidenceValue* evidence(const std::vector<EvidenceValue>& values, std::string_view key) {
  for (const EvidenceValue& v : values) {
    if (v.key == key) return &v;
  }
  return nullptr;
}

// Keeps order and repeats, so tests can compare the exact sequence of the evidence.
inline std::vector<std::string> keys(const std::vector<EvidenceValue>& values) {
  std::vector<std::string> out;
  for (const EvidenceValue& v : values) out.push_back(v.key);
  return out;
}

}  // namespace vd::wave_core::testing
