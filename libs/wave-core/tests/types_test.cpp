/*
 * Pins the shared wave types to literal values: which flag bytes mean cancelled, how rule set
 * texts convert both ways, the enum codes and texts, the order of pivot ids and the pattern tables
 * of the rule sets. The tests share no state, and patterns_of reduces a definition list to its
 * patterns so that contents and order are compared together. Rule set numbers run one behind the
 * version in their texts, so classic(4) is classic-v5.
 */
#include <gtest/gtest.h>

#include <map>

#include "wave_core/pattern.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core {
namespace {

TEST(CancelFlag, OnlySupersededAndCancelledCount) {
  CancelFlag flag{0};
  // 3 and 255 are nonzero yet must not cancel, so the check has to compare with the two values
  // rather than test for nonzero.
  const std::pair<std::uint8_t, bool> cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {255, false}};
  for (auto [value, cancelled] : cases) {
    flag.store(value);
    // The cast prints the byte as a number; streamed as a uint8_t it would come out as a
    // character.
    EXPECT_EQ(is_cancelled(flag), cancelled) << int(value);
  }
}

TEST(RuleSet, KnownTextsBecomeNumberedValuesOthersAreCarried) {
  for (std::uint8_t n = 0; n < 5; ++n) {
    const RuleSet known = RuleSet::classic(n);
    EXPECT_EQ(known.number(), n);
    EXPECT_EQ(RuleSet::from_id(known.id_text()), known);
    EXPECT_EQ(RuleSet::from_id(known.id_text()).number(), n);
  }
  EXPECT_EQ(RuleSet::classic(4).id_text(), "classic-v5");
  // Near misses: a version past the last, a capital letter and a trailing space. Matching is
  // exact, without trimming or case folding, and an unmatched text is kept as given.
  for (std::string_view other : {"", "classic-v6", "Classic-v1", "classic-v1 "}) {
    const RuleSet r = RuleSet::from_id(other);
    EXPECT_FALSE(r.known());
    EXPECT_EQ(r.id_text(), other);
  }
}

TEST(SharedTypes, NamesAndCodes) {
  EXPECT_EQ(pattern_name(WavePattern::DoubleZigzag), "doubleZigzag");
  EXPECT_EQ(pattern_variant_name(WavePattern::ExpandingTriangle), "ExpandingTriangle");
  EXPECT_EQ(static_cast<int>(WavePattern::ExpandingTriangle), 12);
  int combinations = 0;
  for (std::uint8_t c = 0; c < kWavePatternCount; ++c) combinations += is_combination_pattern(*wave_pattern_from_code(c));
  EXPECT_EQ(combinations, 4);
  EXPECT_TRUE(is_combination_pattern(WavePattern::Wxyxz));
  // The code after ExpandingTriangle's 12 gives an empty optional, so callers must test the result
  // before using it.
  EXPECT_FALSE(wave_pattern_from_code(13).has_value());

  EXPECT_EQ(wave_label_text(WaveLabel::Z), "z");
  EXPECT_EQ(static_cast<int>(point_label(WaveLabel::One)), 1);
  EXPECT_EQ(static_cast<int>(point_label(WaveLabel::Z)), 14);
  EXPECT_EQ(wave_label_of(static_cast<PointLabel>(8)), WaveLabel::C);
  // Origin and Any convert to no wave label, so the way back from a point label is partial.
  EXPECT_FALSE(wave_label_of(PointLabel::Origin).has_value());
  EXPECT_FALSE(wave_label_of(PointLabel::Any).has_value());

  EXPECT_EQ(direction_text(WaveDirection::Down), "down");
  EXPECT_EQ(direction_variant_name(WaveDirection::Up), "Up");
  EXPECT_EQ(opposite(WaveDirection::Up), WaveDirection::Down);
  EXPECT_EQ(scale_text(PivotScale::Standard), "standard");
  EXPECT_EQ(kind_letter(PivotKind::Low), "l");
  EXPECT_EQ(state_text(PivotState::Developing), "developing");
  EXPECT_EQ(node_id_text(ChildWaveNodeId{7}), "ChildWaveNodeId(7)");
  EXPECT_EQ(pivot_point_text(PivotId{PivotScale::Slow, -5, PivotKind::Low}), "slow:-5:l");
}

TEST(PivotId, OrdersByScaleThenTimeThenKind) {
  // Keys are inserted out of order so that the map's comparison does the sorting. Fast 9 comes
  // before Standard -1, so scale outranks time, and the two Standard keys at time 5 put High
  // before Low.
  std::map<PivotId, int> m;
  m[{PivotScale::Standard, 5, PivotKind::Low}] = 4;
  m[{PivotScale::Standard, 5, PivotKind::High}] = 3;
  m[{PivotScale::Fast, 9, PivotKind::Low}] = 2;
  m[{PivotScale::Standard, -1, PivotKind::Low}] = 2;
  m[{PivotScale::Fast, -9, PivotKind::High}] = 1;
  std::vector<PivotId> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<PivotId>{{PivotScale::Fast, -9, PivotKind::High},
                                        {PivotScale::Fast, 9, PivotKind::Low},
                                        {PivotScale::Standard, -1, PivotKind::Low},
                                        {PivotScale::Standard, 5, PivotKind::High},
                                        {PivotScale::Standard, 5, PivotKind::Low}}));
}

std::vector<WavePattern> patterns_of(const std::vector<PatternDefinition>& list) {
  std::vector<WavePattern> out;
  for (const auto& d : list) out.push_back(d.pattern);
  return out;
}

TEST(PatternDefinitions, ListsGrowByRuleSetAndKeepTheirOrder) {
  using P = WavePattern;
  const std::vector<P> v1 = {P::Impulse, P::Zigzag, P::Flat, P::ExpandedFlat, P::ContractingTriangle};
  std::vector<P> v2 = v1;
  v2.push_back(P::Diagonal);
  std::vector<P> v3 = v2;
  v3.insert(v3.end(), {P::RunningFlat, P::BarrierTriangle, P::ExpandingTriangle});
  EXPECT_EQ(patterns_of(classic_v1_definitions()), v1);
  EXPECT_EQ(patterns_of(classic_v2_definitions()), v2);
  EXPECT_EQ(patterns_of(classic_v3_definitions()), v3);
  for (std::uint8_t n = 0; n < 5; ++n) {
    const RuleSet rs = RuleSet::classic(n);
    const auto list = pattern_definitions(rs);
    // Numbers 2, 3 and 4 share the nine patterns of v3; the stamp checked below tells them apart.
    EXPECT_EQ(patterns_of(list), n == 0 ? v1 : n == 1 ? v2 : v3);
    for (const auto& d : list) {
      EXPECT_EQ(d.rule_set, rs);  // restamped, never classic-v3 inside classic-v5
      EXPECT_EQ(d.point_count, d.labels.size() + 1);
    }
  }
  EXPECT_TRUE(pattern_definitions(RuleSet::from_id("classic-v9")).empty());
}

TEST(PatternDefinitions, LookupFindsOrdinaryPatternsOnly) {
  using P = WavePattern;
  const RuleSet v4 = RuleSet::classic(3);
  EXPECT_FALSE(pattern_definition(v4, P::DoubleZigzag).has_value());
  EXPECT_FALSE(pattern_definition(RuleSet::classic(0), P::Diagonal).has_value());
  EXPECT_FALSE(pattern_definition(RuleSet::from_id("other"), P::Impulse).has_value());

  auto impulse = pattern_definition(v4, P::Impulse);
  ASSERT_TRUE(impulse);
  // Taken from the v3 list and restamped, so the comparison expects v4 to differ in the rule set
  // alone.
  PatternDefinition expected = classic_v3_definitions()[0];
  expected.rule_set = v4;
  EXPECT_EQ(*impulse, expected);
  EXPECT_EQ(impulse->hard_rules, (std::vector<HardRuleId>{0, 1, 2, 3, 4}));
  EXPECT_EQ(impulse->point_count, 6u);

  struct Case {
    P pattern;
    std::vector<HardRuleId> rules;
    std::vector<WaveLabel> labels;
  };
  using Label = WaveLabel;
  // Related patterns share codes: 14 serves all three flats and 20 all three triangles, while
  // RunningFlat leaves out 15.
  const Case cases[] = {
      {P::Zigzag, {12, 13}, {Label::A, Label::B, Label::C}},
      {P::Flat, {14, 15}, {Label::A, Label::B, Label::C}},
      {P::ExpandedFlat, {14, 15, 16, 17}, {Label::A, Label::B, Label::C}},
      {P::ContractingTriangle, {20, 21}, {Label::A, Label::B, Label::C, Label::D, Label::E}},
      {P::Diagonal, {5, 6, 7, 8, 9, 10, 11}, {Label::One, Label::Two, Label::Three, Label::Four, Label::Five}},
      {P::RunningFlat, {14, 18, 19}, {Label::A, Label::B, Label::C}},
      {P::BarrierTriangle, {20, 22, 23}, {Label::A, Label::B, Label::C, Label::D, Label::E}},
      {P::ExpandingTriangle, {20, 24, 25}, {Label::A, Label::B, Label::C, Label::D, Label::E}},
  };
  for (const auto& c : cases) {
    auto d = pattern_definition(RuleSet::classic(4), c.pattern);
    ASSERT_TRUE(d) << pattern_name(c.pattern);
    EXPECT_EQ(d->hard_rules, c.rules) << pattern_name(c.pattern);
    EXPECT_EQ(d->labels, c.labels) << pattern_name(c.pattern);
  }
}

TEST(PatternDefinitions, HardRuleCodesHaveShortCodesAndRuleIds) {
  EXPECT_EQ(hard_rule_short_code(0), "IMP-H-001");
  // The short codes restart per family: the diagonal has codes 5 to 11, so 11 is its seventh rule,
  // DIA-H-007.
  EXPECT_EQ(hard_rule_short_code(11), "DIA-H-007");
  EXPECT_EQ(hard_rule_short_code(13), "ZZ-H-002");
  EXPECT_EQ(hard_rule_short_code(25), "XTR-H-002");
  // Code 26 gives an empty text, not an error.
  EXPECT_EQ(hard_rule_short_code(26), "");
  EXPECT_EQ(hard_rule_id_text(17), "wave.classic.expandedFlat.waveCBeyondWaveAEnd");
  EXPECT_EQ(hard_rule_id_text(21), "wave.classic.triangle.contractingBoundaries");
}

}  // namespace
}  // namespace vd::wave_core
