#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "candidate_fixtures.hpp"
#include "wave_core/extension.hpp"

namespace vd::wave_core::extension {
namespace {

using testing::count_pivots;
using child_grammar::ChildWaveGrammar;
using child_grammar::WaveRole;

// Frame pivots alternating from a low, five bars (5000 ms) apart from bar 10.
std::vector<WavePivot> frame(std::initializer_list<double> prices) { return count_pivots(prices, kUp); }

ImpulseParent parent(std::string id, const std::vector<WavePivot>& f, std::initializer_list<std::size_t> at) {
  ImpulseParent p{std::move(id), {}};
  for (const std::size_t i : at) p.pivots.push_back(f[i]);
  return p;
}

// Wave three of the parent (frame pivots 2 to 7) is itself an impulse:
// 105 115 112 125 120 135. Parent: 100 110 105 135 128 138.
std::vector<WavePivot> extended_three_frame() { return frame({100, 110, 105, 115, 112, 125, 120, 135, 128, 138}); }

const EvidenceValue* evidence(const std::vector<EvidenceValue>& values, std::string_view key) {
  return testing::evidence(values, key);
}

VariantSearchResult search(const std::vector<ImpulseParent>& parents, const std::vector<WavePivot>& pivots,
                           double tick = 1.0, VariantBudgets budgets = {}, bool parents_truncated = false) {
  return search_fifth_wave_variants(parents, pivots, tick, budgets, parents_truncated);
}

// The frame analysis hands its cancel flag in: a raised flag ends the search
// before the next parent, a lowered one changes nothing.
TEST(FifthWaveVariants, RaisedCancelFlagStopsBeforeTheNextParent) {
  const auto f = extended_three_frame();
  const std::vector<ImpulseParent> parents = {parent("p", f, {0, 1, 2, 7, 8, 9})};
  CancelFlag lowered{0};
  CancelFlag raised{2};
  const auto plain = search_fifth_wave_variants(parents, f, 1.0, {}, false, nullptr);
  const auto idle = search_fifth_wave_variants(parents, f, 1.0, {}, false, &lowered);
  EXPECT_EQ(idle.impulse_parents_seen, 1u);
  EXPECT_EQ(idle.variants.size(), plain.variants.size());
  EXPECT_FALSE(plain.variants.empty());
  const auto stopped = search_fifth_wave_variants(parents, f, 1.0, {}, false, &raised);
  EXPECT_EQ(stopped.impulse_parents_seen, 0u);
  EXPECT_TRUE(stopped.variants.empty());
}

TEST(FifthWaveVariants, ExtendedWaveThreeIsProvenByALowerDegreeImpulse) {
  const auto f = extended_three_frame();
  const auto r = search({parent("p", f, {0, 1, 2, 7, 8, 9})}, f);
  EXPECT_EQ(r.profile, "classic-v5-variant-search-v1");
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.impulse_parents_seen, 1u);
  EXPECT_EQ(r.impulse_parents_evaluated, 1u);
  EXPECT_EQ(r.child_windows_evaluated, 1u);  // waves one and five are one step long: no window
  EXPECT_EQ(r.valid_truncations, 0u);        // wave five ends above wave three
  EXPECT_EQ(r.valid_extensions, 1u);
  EXPECT_FALSE(r.truncated);
  ASSERT_EQ(r.variants.size(), 1u);

  const FifthWaveVariant& v = r.variants[0];
  EXPECT_EQ(v.kind, VariantKind::Extension3);
  EXPECT_EQ(v.candidate_id, "classic-v5:extension3:3fc88e18465a3b2913feb64b5d7f4833d4a6c9f41d49c89695e132e36980e4f2");
  EXPECT_EQ(v.parent_candidate_id, "p");
  EXPECT_EQ(v.child_candidate_id, "classic-v1:impulse:up:standard:20000-l>25000-h>30000-l>35000-h>40000-l>45000-h");
  EXPECT_EQ(v.child_pivots, std::vector<WavePivot>(f.begin() + 2, f.begin() + 8));
  EXPECT_FALSE(v.provisional);
  EXPECT_EQ(v.direction, kUp);

  const auto& d = std::get<ExtensionDetails>(v.details);
  EXPECT_TRUE(d.valid);
  EXPECT_EQ(d.profile, "classic-v5-extension-v1");
  EXPECT_EQ(d.selected_wave, 1);
  EXPECT_TRUE(d.parent_evaluation.hard_valid && d.child_evaluation.hard_valid);
  ASSERT_EQ(d.findings.size(), 2u);
  EXPECT_EQ(d.findings[0].code, "EXT-H-001");
  EXPECT_EQ(d.findings[0].message_key, "wave.classic.extension.selectedActionaryLegLead");
  EXPECT_EQ(*evidence(d.findings[0].actual, "variant"), EvidenceValue::text("variant", "extension3"));
  EXPECT_EQ(*evidence(d.findings[0].actual, "selectedLength"), EvidenceValue::number("selectedLength", 30));
  EXPECT_EQ(*evidence(d.findings[0].actual, "extensionRatio"), EvidenceValue::number("extensionRatio", 3));
  EXPECT_EQ(d.findings[0].involved_pivots.size(), 6u);
  EXPECT_EQ(d.findings[1].code, "EXT-H-002");
  EXPECT_EQ(d.findings[1].message_key, "wave.classic.extension.lowerDegreeImpulseBinding");
  EXPECT_EQ(testing::keys(d.findings[1].actual),
            (std::vector<std::string>{"selectedRole", "childImpulseValid", "childDirectionMatchesParent",
                                      "startPivotIdMatches", "endPivotIdMatches", "startPriceMatches",
                                      "endPriceMatches", "startStateMatches", "endStateMatches",
                                      "childDegreeGrammarValid"}));
  EXPECT_EQ(d.findings[1].involved_pivots, (std::vector<PivotId>{f[2].id, f[7].id, f[2].id, f[7].id}));
  ASSERT_EQ(d.guidelines.size(), 3u);
  EXPECT_EQ(d.guidelines[2].code, "EXT-G-003");
  EXPECT_EQ(d.guidelines[2].message_key, "wave.classic.extension.guideline.channelDurationPersonalityUnavailable");

  const ExtensionChildDegree& degree = d.child_degree;
  EXPECT_TRUE(degree.validated);
  EXPECT_EQ(degree.selected_role, WaveRole::Three);
  EXPECT_EQ(degree.node_count, 11u);
  EXPECT_EQ(degree.max_depth, 2u);
  ASSERT_TRUE(degree.canonical_grammar_id && degree.lineage_grammar_id);
  EXPECT_EQ(degree.canonical_grammar_id->size(), 64u);
  EXPECT_NE(*degree.canonical_grammar_id, *degree.lineage_grammar_id);
}

TEST(FifthWaveVariants, ExtensionGrammarNumbersNodesInCreationOrder) {
  const auto f = extended_three_frame();
  const auto p = parent("p", f, {0, 1, 2, 7, 8, 9});
  const std::vector<WavePivot> child(f.begin() + 2, f.begin() + 8);
  const auto g = check_child_grammar_limits(p.pivots, child, kUp, 1);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->derivation_state_count, 11u);
  std::vector<std::uint16_t> ids;
  for (const auto& n : g->nodes) ids.push_back(n.id.value);
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 2, 4, 5, 6, 7, 8, 3, 9, 10, 0}));
  EXPECT_EQ(g->nodes[7].role, WaveRole::Three);
  EXPECT_EQ(g->nodes[7].degree, -1);
  EXPECT_EQ(g->nodes[3].role, WaveRole::Two);  // the child's wave two, falling
  EXPECT_EQ(g->nodes[3].degree, -2);
  EXPECT_EQ(g->nodes[3].direction, WaveDirection::Down);
  EXPECT_EQ(g->nodes[10].role, WaveRole::Root);

  // A flat leg has no direction: no grammar.
  auto flat_child = child;
  flat_child[2].price = flat_child[1].price;
  EXPECT_FALSE(check_child_grammar_limits(p.pivots, flat_child, kUp, 1).has_value());
}

TEST(FifthWaveVariants, TruncatedFifthMayEndWithinHalfATickOfWaveThree) {
  struct Case {
    double p5;
    bool variant;
  };
  for (const Case c : {Case{100, true}, Case{100.00004, true}, Case{99.5, true}, Case{100.0001, false}}) {
    const auto f = frame({90, 96, 93, 100, 97, c.p5});
    const auto r = search({parent("t", f, {0, 1, 2, 3, 4, 5})}, f, 0.0001);
    EXPECT_EQ(r.valid_truncations, c.variant ? 1u : 0u) << c.p5;
    ASSERT_EQ(r.variants.size(), c.variant ? 1u : 0u) << c.p5;
    if (!c.variant) continue;
    const FifthWaveVariant& v = r.variants[0];
    EXPECT_EQ(v.kind, VariantKind::TruncatedFifth);
    EXPECT_EQ(v.candidate_id, "classic-v5:truncatedFifth:up:standard:10000-l>15000-h>20000-l>25000-h>30000-l>35000-h");
    EXPECT_FALSE(v.child_candidate_id.has_value());
    EXPECT_TRUE(v.child_pivots.empty());
    const auto& d = std::get<TruncationDetails>(v.details);
    EXPECT_EQ(d.profile, "classic-v5-truncation-v1");
    EXPECT_EQ(d.finding.code, "TRN-H-001");
    EXPECT_EQ(d.finding.message_key, "wave.classic.truncation.terminalFifthDoesNotExceedWaveThree");
    EXPECT_EQ(*evidence(d.finding.actual, "inclusiveBoundary"), EvidenceValue::number("inclusiveBoundary", 100.00005));
    EXPECT_EQ(*evidence(d.finding.actual, "direction"), EvidenceValue::text("direction", "up"));
    EXPECT_EQ(d.finding.involved_pivots, (std::vector<PivotId>{f[3].id, f[5].id}));
    ASSERT_EQ(d.guidelines.size(), 3u);
    EXPECT_EQ(d.guidelines[0].message_key, "wave.classic.truncation.guideline.waveFiveShortfallUnavailable");
  }
}

TEST(FifthWaveVariants, LeadOfTheSelectedWaveIsStrict) {
  // Wave one 30, wave five 10; wave three 30.5 is exactly wave one plus epsilon (tick 1).
  for (const double p3 : {135.5, 135.75}) {
    const auto f = frame({100, 130, 105, 115, 112, 125, 120, p3, 131, 141});
    const auto r = search({parent("p", f, {0, 1, 2, 7, 8, 9})}, f);
    EXPECT_EQ(r.valid_extensions, p3 == 135.75 ? 1u : 0u) << p3;
  }
}

TEST(FifthWaveVariants, ChildBoundToTheParentBitForBit) {
  const auto f = extended_three_frame();
  auto p = parent("p", f, {0, 1, 2, 7, 8, 9});
  p.pivots[2].price = std::nextafter(p.pivots[2].price, 200.0);  // same id, last bit differs
  const auto r = search({p}, f);
  EXPECT_EQ(r.child_windows_evaluated, 1u);
  EXPECT_EQ(r.valid_extensions, 0u);
}

TEST(FifthWaveVariants, WindowSpansFromFiveToFortyNineSteps) {
  // Sixty alternating pivots on a steady rise: only the spans are of interest here.
  std::vector<WavePivot> f;
  for (int i = 0; i < 60; ++i) {
    WavePivot p = count_pivots({100.0 + i}, kUp).front();
    p.bar_index = 10 + 5 * static_cast<std::uint64_t>(i);
    p.time_ms = static_cast<std::int64_t>(p.bar_index) * 1000;
    p.kind = i % 2 == 0 ? PivotKind::Low : PivotKind::High;
    p.id = PivotId{p.scale, p.time_ms, p.kind};
    f.push_back(p);
  }
  struct Case {
    std::size_t steps;
    std::size_t windows;
    bool truncated;
  };
  for (const Case c : {Case{4, 0, false}, Case{5, 1, false}, Case{49, 10, true}, Case{50, 0, false}}) {
    const auto p = parent("p", f, {0, c.steps, c.steps + 1, c.steps + 2, c.steps + 3, c.steps + 4});
    const auto r = search({p}, f, 1.0, {32, 128, 10});
    EXPECT_EQ(r.child_windows_evaluated, c.windows) << c.steps;
    EXPECT_EQ(r.truncated, c.truncated) << c.steps;
    if (c.truncated) {
      EXPECT_EQ(r.truncation_reason, VariantTruncationReason::ChildEvaluationBudget);
    }
  }

  // The worst case the budgets allow: 128 parents, each with a 49-step wave
  // one, stop at exactly 4,096 windows.
  std::vector<ImpulseParent> parents;
  for (int i = 0; i < 128; ++i) parents.push_back(parent("p" + std::to_string(i), f, {0, 49, 50, 51, 52, 53}));
  const auto worst = search(parents, f, 1.0, {32, 128, 4096});
  EXPECT_EQ(worst.child_windows_evaluated, 4096u);
  EXPECT_TRUE(worst.truncated);
  EXPECT_EQ(worst.truncation_reason, VariantTruncationReason::ChildEvaluationBudget);
}

TEST(FifthWaveVariants, BudgetsAndParentListShapeTheCounters) {
  // Wave three spans seven steps: fifteen windows; wave five ends below wave three: a valid truncation.
  const auto f = frame({100, 110, 105, 115, 112, 120, 117, 126, 122, 135, 128, 134});
  const auto p = parent("b", f, {0, 1, 2, 9, 10, 11});
  const auto flat = parent("a", f, {0, 1, 2, 3, 4, 0});  // ends where it starts

  const auto full = search({p, flat, p}, f);
  EXPECT_EQ(full.impulse_parents_seen, 2u);  // the repeated id is dropped
  EXPECT_EQ(full.impulse_parents_evaluated, 1u);
  EXPECT_EQ(full.child_windows_evaluated, 15u);
  EXPECT_EQ(full.valid_truncations, 1u);
  EXPECT_GE(full.valid_extensions, 1u);
  EXPECT_FALSE(full.truncated);
  ASSERT_GE(full.variants.size(), 2u);
  EXPECT_EQ(full.variants[0].kind, VariantKind::TruncatedFifth);

  // One child window: the search stops at the second, keeping the truncation found before.
  const auto one_window = search({p}, f, 1.0, {32, 128, 1});
  EXPECT_EQ(one_window.child_windows_evaluated, 1u);
  EXPECT_TRUE(one_window.truncated);
  EXPECT_EQ(one_window.truncation_reason, VariantTruncationReason::ChildEvaluationBudget);
  ASSERT_EQ(one_window.variants.size(), 1u);
  EXPECT_EQ(one_window.variants[0].kind, VariantKind::TruncatedFifth);

  // One parent: the second is seen, not evaluated.
  auto other = p;
  other.id = "c";
  const auto one_parent = search({p, other}, f, 1.0, {32, 1, 4096});
  EXPECT_EQ(one_parent.impulse_parents_seen, 2u);
  EXPECT_EQ(one_parent.impulse_parents_evaluated, 1u);
  EXPECT_EQ(one_parent.truncation_reason, VariantTruncationReason::ParentCandidateBudget);

  // One public variant: the first in order is kept.
  const auto one_public = search({p}, f, 1.0, {1, 128, 4096});
  ASSERT_EQ(one_public.variants.size(), 1u);
  EXPECT_EQ(one_public.variants[0].kind, VariantKind::TruncatedFifth);
  EXPECT_EQ(one_public.truncation_reason, VariantTruncationReason::PublicCandidateBudget);

  // The caller's parent list was cut already: that reason comes first.
  const auto cut = search({p}, f, 1.0, {1, 128, 4096}, true);
  EXPECT_EQ(cut.truncation_reason, VariantTruncationReason::ParentCandidateBudget);
}

TEST(FifthWaveVariants, UnusableTickOrNoPublicBudgetGivesTheEmptyResult) {
  const auto f = extended_three_frame();
  const std::vector<ImpulseParent> parents{parent("p", f, {0, 1, 2, 7, 8, 9})};
  for (const double tick : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()}) {
    const auto r = search(parents, f, tick, {}, true);
    EXPECT_EQ(r.profile, "classic-v5-variant-search-v1");
    EXPECT_TRUE(r.variants.empty());
    EXPECT_EQ(r.impulse_parents_seen, 0u);
    EXPECT_FALSE(r.truncated);
  }
  const auto r = search(parents, f, 1.0, {0, 128, 4096});
  EXPECT_TRUE(r.variants.empty());
  EXPECT_EQ(r.impulse_parents_seen, 0u);
}

TEST(FifthWaveVariants, VariantsOrderByKindThenConfirmedThenLatestEnd) {
  const auto early = frame({90, 96, 93, 100, 97, 99});
  auto late = frame({90, 96, 93, 100, 97, 99});
  for (auto& p : late) {
    p.bar_index += 100;
    p.time_ms += 100000;
    p.id.time_ms = p.time_ms;
  }
  auto developing = frame({90, 96, 93, 100, 97, 99});
  for (auto& p : developing) {
    p.bar_index += 200;
    p.time_ms += 200000;
    p.id.time_ms = p.time_ms;
  }
  developing.back().state = PivotState::Developing;
  developing.back().confirmed_at_ms.reset();
  std::vector<WavePivot> all = early;
  all.insert(all.end(), late.begin(), late.end());
  all.insert(all.end(), developing.begin(), developing.end());
  const auto r = search({parent("a", early, {0, 1, 2, 3, 4, 5}), parent("b", developing, {0, 1, 2, 3, 4, 5}),
                         parent("c", late, {0, 1, 2, 3, 4, 5})},
                        all);
  ASSERT_EQ(r.variants.size(), 3u);
  EXPECT_EQ(r.variants[0].parent_candidate_id, "c");
  EXPECT_EQ(r.variants[1].parent_candidate_id, "a");
  EXPECT_EQ(r.variants[2].parent_candidate_id, "b");
  EXPECT_TRUE(r.variants[2].provisional);
}

}  // namespace
}  // namespace vd::wave_core::extension
