#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wave_core/pattern.hpp"

namespace vd::wave_core {
namespace {

using P = WavePattern;

const std::vector<P> kCombinations = {P::DoubleZigzag, P::TripleZigzag, P::Wxy, P::Wxyxz};

TEST(RuleSetDefinition, CombinationPatternsFromClassicV4On) {
  for (std::uint8_t n = 0; n < 5; ++n) {
    const RuleSet rs = RuleSet::classic(n);
    const auto d = rule_set_definition(rs);
    ASSERT_TRUE(d.has_value()) << rs.id_text();
    EXPECT_EQ(d->rule_set, rs);
    EXPECT_EQ(d->patterns, pattern_definitions(rs)) << rs.id_text();
    for (const PatternDefinition& p : d->patterns) EXPECT_EQ(p.rule_set, rs) << rs.id_text();
    EXPECT_EQ(d->combination_patterns, n >= 3 ? kCombinations : std::vector<P>{}) << rs.id_text();
  }
  EXPECT_FALSE(rule_set_definition(RuleSet::from_id("classic-v9")).has_value());
}

TEST(RuleSetDefinition, SupportCoversOrdinaryAndCombinationPatterns) {
  using constraints::rule_set_supports_pattern;
  const RuleSet v1 = RuleSet::classic(0), v2 = RuleSet::classic(1), v3 = RuleSet::classic(2);
  for (const P p : {P::Diagonal, P::RunningFlat, P::BarrierTriangle, P::ExpandingTriangle}) {
    EXPECT_FALSE(rule_set_supports_pattern(v1, p)) << pattern_name(p);
  }
  EXPECT_TRUE(rule_set_supports_pattern(v2, P::Diagonal));
  EXPECT_FALSE(rule_set_supports_pattern(v2, P::RunningFlat));
  for (std::uint8_t code = 0; code < kWavePatternCount; ++code) {
    const P p = *wave_pattern_from_code(code);
    const bool combination = is_combination_pattern(p);
    EXPECT_EQ(rule_set_supports_pattern(v3, p), !combination) << pattern_name(p);
    for (const std::uint8_t n : {3, 4}) {
      // Supported, yet no ordinary definition: evaluation rejects them.
      EXPECT_TRUE(rule_set_supports_pattern(RuleSet::classic(n), p)) << pattern_name(p);
      EXPECT_EQ(pattern_definition(RuleSet::classic(n), p).has_value(), !combination) << pattern_name(p);
    }
    EXPECT_FALSE(rule_set_supports_pattern(RuleSet::from_id("my-rules"), p));
  }
  EXPECT_EQ(RuleSet::from_id("my-rules").id_text(), "my-rules");
  EXPECT_EQ(rule_set_id(RuleSet::from_id("my-rules")), "my-rules");
  EXPECT_EQ(rule_set_id(RuleSet::classic(4)), "classic-v5");
}

}  // namespace
}  // namespace vd::wave_core
