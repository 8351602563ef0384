/*
 * Checks how adjoining wave components are chained into three- and five-part combinations, how
 * those are judged and scored, and which ones survive the final cut. Builders slice components
 * from one pivot path so that neighbours share a joint. The tests then enter at different depths:
 * the full search, one derivation pass, one evaluation, or the span and triangle checks alone. The
 * expected counters follow one course: seeds grow into chains, a completed chain is evaluated
 * under one or two patterns, then broad aliases and equal lineages are removed.
 */
#include "wave_core/combination.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "candidate_fixtures.hpp"

namespace vd::wave_core::combination {
namespace {

using testing::count_pivots;
using P = WavePattern;
using R = WaveRole;

// One path of pivots, alternating low/high, cut into components that share
// their joints: zigzag W up (100-115), flat X down (115-104), zigzag Y up
// (104-119).
struct Path {
  // A plain member rather than a constant, so a test can shift the prices of its own Path before
  // cutting and still get matching joints.
  std::vector<WavePivot> pivots = count_pivots({100, 110, 104, 115, 105, 114, 104, 114, 108, 119}, kUp);
  // Both ends are included, hence the + 1 below: cut(0, 3) takes four pivots and ends on index 3,
  // where cut(3, 6) begins. `to` must be a valid index. Each component owns a copy of its pivots,
  // so changing a joint in one leaves its neighbour as it was.
  CombinationComponent cut(std::string id, std::size_t from, std::size_t to, WaveDirection d, P p,
                           std::uint16_t score) const {
    return {std::move(id), {pivots.begin() + from, pivots.begin() + to + 1}, score, d, p};
  }
};

std::vector<CombinationComponent> wxy_pool() {
  const Path path;
  // The odd 8001 keeps the mean off a whole number: 25001 / 3 = 8333.67. A score that rounded
  // instead of truncating would show 8334.
  return {path.cut("w", 0, 3, kUp, P::Zigzag, 9000), path.cut("x", 3, 6, kDown, P::Flat, 8001),
          path.cut("y", 6, 9, kUp, P::Zigzag, 8000)};
}

// The argument counts from zero: 3 yields the classic-v4 rule set and 2 yields classic-v3, which
// the settings test uses as the rule set to be refused.
const RuleSet kV4 = RuleSet::classic(3);

// Builds by hand what the lower-level functions need, without sorting or validating the pool.
// Components keep their given positions, so a chain of 0, 1, 2 over wxy_pool() means W, X, Y. Each
// component needs at least one pivot, because its first one is read for the index.
SearchContext context_of(std::vector<CombinationComponent> prepared) {
  SearchContext context{kV4, std::move(prepared), {}, 1.0, kMaxDerivationStates};
  // Loops over the pool inside the context, since the parameter has been moved from by now.
  // Positions are appended in ascending order, so components that start at the same pivot stay in
  // pool order.
  for (std::size_t i = 0; i < context.prepared.size(); ++i) {
    context.start_index[context.prepared[i].pivots.front().id].push_back(i);
  }
  return context;
}

// Also true for an empty evidence list, which is why the tests check the list's size beside it.
bool all_passed(const CombinationEvaluation& e) {
  return std::none_of(e.evidence.begin(), e.evidence.end(), [](const auto& f) { return f.failed(); });
}

TEST(CombinationSearch, DoubleZigzagSuppressesItsBroadAlias) {
  const auto outcome = search_combinations(kV4, wxy_pool(), 1.0, {});
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_EQ(outcome->combinations.size(), 1u);
  const CombinationCandidate& dzz = outcome->combinations[0];
  // Ranks count from one.
  EXPECT_EQ(dzz.rank, 1u);
  EXPECT_EQ(dzz.evaluation.pattern_type, P::DoubleZigzag);
  EXPECT_TRUE(std::regex_match(dzz.evaluation.candidate_id, std::regex("classic-v4:doubleZigzag:up:[0-9a-f]{64}")))
      << dzz.evaluation.candidate_id;
  EXPECT_EQ(dzz.evaluation.profile, "classic-v4-combination-v1");
  // The six checks of the plain W-X-Y form plus the test that the actionary components are
  // zigzags, which comes last.
  EXPECT_EQ(dzz.evaluation.evidence.size(), 7u);
  EXPECT_TRUE(all_passed(dzz.evaluation));
  EXPECT_EQ(dzz.evaluation.evidence.back().message_key, "wave.classic.doubleZigzag.actionaryZigzags");
  // First the weakest component's score (Y's 8000), then the truncated mean, then the number of
  // components. The first value decides before the second is looked at.
  EXPECT_EQ(dzz.score, (CombinationScore{8000, 8333, 3}));
  EXPECT_EQ(dzz.component_source_ids, (std::vector<std::string>{"w", "x", "y"}));
  EXPECT_EQ(dzz.geometry.pivots.size(), 10u);  // joints once
  // One anchor for the root and one per component, so the last is the end of Y at 119.
  ASSERT_EQ(dzz.geometry.anchors.size(), 4u);
  EXPECT_EQ(dzz.geometry.anchors[0].role, R::Root);
  EXPECT_EQ(dzz.geometry.anchors[3].pivot.price, 119);
  EXPECT_EQ(dzz.completion_projection.final_role, R::Y);
  EXPECT_EQ(dzz.completion_projection.evidence[0].id, "DZZ-P-UNVERIFIED");
  EXPECT_EQ(dzz.completion_projection.evidence[2].message_key, "wave.classic.combination.channelUnverified");
  // The candidate has to carry the registry's projection entries for this key complete and in the
  // same order.
  EXPECT_EQ(projection::registry::combination_projection("DZZ"), dzz.completion_projection.evidence);

  const CombinationSearchStats& s = outcome->stats;
  EXPECT_EQ(s.input_component_count, 3u);
  EXPECT_EQ(s.valid_component_count, 3u);
  EXPECT_EQ(s.completed_chain_count, 1u);      // W-X-Y; no five-component chain exists
  EXPECT_EQ(s.evaluated_combination_count, 2u);  // as wxy and as doubleZigzag
  EXPECT_EQ(s.invalid_combination_count, 0u);
  EXPECT_EQ(s.broad_alias_suppressed_count, 1u);
  // Pass 1: three seeds, W-X, X-Y, W-X-Y; pass 2 the same six again.
  EXPECT_EQ(s.derivation_state_count, 12u);
  EXPECT_FALSE(outcome->truncated);
  EXPECT_FALSE(outcome->truncation_reason);

  // The span grammar numbers each component before its legs, the root 0 last.
  const auto& grammar = *dzz.evaluation.child_wave_grammar;
  // One root, three components and three legs in each: 1 + 3 + 9 = 13.
  ASSERT_EQ(grammar.nodes.size(), 13u);
  EXPECT_EQ(grammar.derivation_state_count, 13u);
  std::vector<std::uint16_t> ids;
  // Numbers are given parent first, but the list stores children first. W is number 1 with legs 2
  // to 4, yet follows them in the list; X is number 5 and so sits at position 7.
  for (const auto& node : grammar.nodes) ids.push_back(node.id.value);
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{2, 3, 4, 1, 6, 7, 8, 5, 10, 11, 12, 9, 0}));
  EXPECT_EQ(grammar.nodes[7].role, R::X);

  // Byte-identical across runs.
  const auto again = search_combinations(kV4, wxy_pool(), 1.0, {});
  EXPECT_EQ(again->combinations[0].evaluation.canonical_id, dzz.evaluation.canonical_id);
}

// The same zigzag W offered twice under two names (same pivots, so the same
// lineage): one double zigzag survives, the one over the better-scored W, and
// the other is counted as a lineage duplicate; each plain W-X-Y is an alias.
TEST(CombinationSearch, EqualLineagesKeepTheBetterRankedCombination) {
  const Path path;
  // The two scores test different parts of the ranking. With 7000 the weakest score decides, 8000
  // against 7000. With 9500 both combinations have 8000 as their weakest, and the mean decides:
  // 25501 / 3 = 8500 beats 8333.
  for (const std::uint16_t second_score : {7000, 9500}) {
    auto pool = wxy_pool();
    pool.push_back(path.cut("w2", 0, 3, kUp, P::Zigzag, second_score));
    const auto outcome = search_combinations(kV4, pool, 1.0, {});
    ASSERT_TRUE(outcome) << outcome.error().message();
    ASSERT_EQ(outcome->combinations.size(), 1u) << second_score;
    const CombinationCandidate& kept = outcome->combinations[0];
    EXPECT_EQ(kept.evaluation.pattern_type, P::DoubleZigzag);
    const std::string better = second_score > 9000 ? "w2" : "w";
    EXPECT_EQ(kept.component_source_ids, (std::vector<std::string>{better, "x", "y"})) << second_score;
    EXPECT_EQ(kept.rank, 1u);
    // Two chains, each evaluated in two forms, give four candidates. Two plain forms go as aliases
    // and one double zigzag as a duplicate, which leaves one.
    EXPECT_EQ(outcome->stats.duplicate_lineage_count, 1u);
    EXPECT_EQ(outcome->stats.broad_alias_suppressed_count, 2u);
  }
}

// Calls the evaluation directly with a chain of pool positions. A combination that breaks a rule
// is still a successful call: it is counted as invalid and nothing is appended. An error is
// returned just for a chain that cannot be read.
TEST(CombinationEvaluation, PlainAndZigzagOnlyFormsAndTheirFailures) {
  const SearchContext context = context_of(wxy_pool());
  const std::vector<std::size_t> chain{0, 1, 2};
  const auto roles = role_sequence(P::Wxy);

  CombinationSearchStats stats;
  std::vector<CombinationCandidate> out;
  ASSERT_TRUE(evaluate_combination(P::Wxy, kUp, roles, chain, context, stats, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].evaluation.evidence.size(), 6u);
  EXPECT_TRUE(all_passed(out[0].evaluation));
  // The first piece of evidence records the roles as one joined string, in chain order.
  EXPECT_EQ(out[0].evaluation.evidence[0].actual[0].value, EvidenceValue::Value{std::string("W,X,Y")});

  // Judged as down, the direction fails, so the grammar is never attempted.
  ASSERT_TRUE(evaluate_combination(P::Wxy, kDown, roles, chain, context, stats, out));
  // `out` and `stats` carry over from the call before, so a size still at one means that nothing
  // was added.
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(stats.invalid_combination_count, 1u);

  // 0.0 against -0.0 at a joint is a break in the count.
  Path zero;
  for (auto& p : zero.pivots) p.price -= 104;  // the X-Y joint sits at 0.0
  auto pool = std::vector<CombinationComponent>{zero.cut("w", 0, 3, kUp, P::Zigzag, 1), zero.cut("x", 3, 6, kDown, P::Flat, 1),
                                                zero.cut("y", 6, 9, kUp, P::Zigzag, 1)};
  // Makes sure the shift really put the joint at zero; at any other price the sign flip below
  // would test nothing.
  ASSERT_EQ(pool[2].pivots.front().price, 0.0);
  // Changes Y's copy of the joint alone; X still ends at +0.0. The two values compare equal with
  // ==, so the break shows up only if the joint check also tells the signs apart. The pivot's id
  // is untouched. This must happen before context_of copies the pool.
  pool[2].pivots.front().price = -0.0;
  const SearchContext signed_zero = context_of(pool);
  out.clear();
  CombinationSearchStats zero_stats;
  ASSERT_TRUE(evaluate_combination(P::Wxy, kUp, roles, chain, signed_zero, zero_stats, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(zero_stats.invalid_combination_count, 1u);

  // A chain naming a component outside the pool, or no component at all, is an error, not a crash.
  const std::vector<std::size_t> outside{0, 1, 7};
  // The index in the expected error is the place in the chain, 2, and not the pool position 7
  // found there.
  const auto bad = evaluate_combination(P::Wxy, kUp, roles, outside, context, stats, out);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (CombinationError{CombinationError::MalformedComponent{
                             2, "chain refers to a component outside the prepared pool"}}));
  EXPECT_FALSE(evaluate_combination(P::Wxy, kUp, roles, {}, context, stats, out));
}

// One derivation pass over W, X, Y.
struct Pass {
  // False when the state budget ran out before the pass was through.
  bool finished = false;
  std::uint64_t counter = 0;
  CombinationSearchStats stats;
  std::vector<CombinationCandidate> out;
};
// Runs the pass for three-component chains, with the plain form and its zigzag-only form as the
// two patterns to evaluate. The pool is not validated first, so a test may hand in components
// altered at will.
Pass derive_wxy(std::vector<CombinationComponent> pool, std::uint64_t max_states = kMaxDerivationStates) {
  SearchContext context = context_of(std::move(pool));
  context.max_derivation_states = max_states;
  Pass pass;
  auto r = derive_chains(role_sequence(P::Wxy), P::Wxy, P::DoubleZigzag, context, pass.counter, pass.stats, pass.out);
  EXPECT_TRUE(r);
  // An error would also end up as false here; the expectation above reports it, so the two cases
  // can be told apart.
  pass.finished = r.value_or(false);
  return pass;
}

TEST(CombinationChains, DerivationGrowsChainsEndToEndWithinTheBudget) {
  // Zigzag W, flat X, zigzag Y: three seeds, [W, X] and [X, Y] on the first
  // level, the one complete chain [W, X, Y] on the second; evaluated as wxy
  // and, its actionary components all zigzags, as a double zigzag.
  const Pass both = derive_wxy(wxy_pool());
  EXPECT_TRUE(both.finished);
  // The caller's counter and the statistics have to agree on 3 seeds + 2 pairs + 1 complete chain.
  EXPECT_EQ(both.counter, 6u);
  EXPECT_EQ(both.stats.derivation_state_count, 6u);
  EXPECT_EQ(both.stats.completed_chain_count, 1u);
  EXPECT_EQ(both.stats.evaluated_combination_count, 2u);
  std::vector<P> patterns;
  for (const auto& c : both.out) patterns.push_back(c.evaluation.pattern_type);
  EXPECT_EQ(patterns, (std::vector<P>{P::Wxy, P::DoubleZigzag}));

  // Each case alters one property of a fresh pool. `completed` counts chains that reached three
  // components, `evaluated` the forms tried on them: two if the actionary components are all
  // zigzags, otherwise one. When W cannot be a seed, X and Y remain but reach two components at
  // most, so both counts are zero.
  struct Case {
    const char* name;
    std::function<void(std::vector<CombinationComponent>&)> change;
    std::uint64_t completed;
    std::uint64_t evaluated;
  };
  const Case cases[] = {
      {"a flat Y: only the plain form", [](auto& pool) { pool[2].pattern = P::Flat; }, 1, 1},
      {"a developing Y still ends a chain", [](auto& pool) { pool[2].pivots.back().state = PivotState::Developing; }, 1, 2},
      {"a developing W is no seed", [](auto& pool) { pool[0].pivots.back().state = PivotState::Developing; }, 0, 0},
      {"an X along the W is not taken", [](auto& pool) { pool[1].direction = kUp; }, 0, 0},
      {"a triangle is no seed", [](auto& pool) { pool[0].pattern = P::ContractingTriangle; }, 0, 0},
  };
  for (const Case& c : cases) {
    auto pool = wxy_pool();
    c.change(pool);
    const Pass pass = derive_wxy(pool);
    EXPECT_TRUE(pass.finished) << c.name;
    EXPECT_EQ(pass.stats.completed_chain_count, c.completed) << c.name;
    EXPECT_EQ(pass.stats.evaluated_combination_count, c.evaluated) << c.name;
  }

  // One state for two eligible seeds: the first takes it, the pass stops at
  // the second, unfinished, having evaluated nothing.
  const Pass starved = derive_wxy(wxy_pool(), 1);
  // Running out of states is a normal result and not an error: derive_wxy has already checked that
  // the call succeeded.
  EXPECT_FALSE(starved.finished);
  EXPECT_EQ(starved.stats.derivation_state_count, 1u);
  EXPECT_EQ(starved.stats.completed_chain_count, 0u);
  EXPECT_TRUE(starved.out.empty());
}

TEST(CombinationChains, TrianglePlacement) {
  const auto wxy = role_sequence(P::Wxy);
  const auto wxyxz = role_sequence(P::Wxyxz);
  struct Case {
    std::vector<P> patterns;
    std::span<const R> roles;
    bool valid;
  };
  // The accepted rows have a single triangle, either in the last component or in the X just before
  // it. In three components that means index 1 or 2, in five index 3 or 4. Two triangles fail, and
  // so does one at index 1 of five, although the same index passes in three.
  const Case cases[] = {
      {{P::Zigzag, P::Flat, P::Zigzag}, wxy, true},
      {{P::Zigzag, P::Flat, P::ContractingTriangle}, wxy, true},
      {{P::Zigzag, P::BarrierTriangle, P::Zigzag}, wxy, true},
      {{P::Zigzag, P::ContractingTriangle, P::ContractingTriangle}, wxy, false},
      {{P::Zigzag, P::Flat, P::Zigzag, P::ContractingTriangle, P::Zigzag}, wxyxz, true},
      {{P::Zigzag, P::Flat, P::Zigzag, P::Flat, P::ExpandingTriangle}, wxyxz, true},
      {{P::Zigzag, P::ContractingTriangle, P::Zigzag, P::Flat, P::Zigzag}, wxyxz, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(triangle_placement_valid(c.patterns, c.roles, c.roles.size()), c.valid) << c.patterns.size();
  }
}

TEST(CombinationSearch, SettingsPoolAndComponentErrors) {
  // Turns success into "ok", so a case that unexpectedly passes fails the comparison with a
  // readable text.
  const auto message = [](const RuleSet& rs, std::vector<CombinationComponent> pool, double tick,
                          CombinationSettings s) {
    const auto r = search_combinations(rs, pool, tick, s);
    return r ? std::string("ok") : r.error().message();
  };
  auto five_pivots = wxy_pool();
  // The wrong number of pivots for a zigzag fails the whole search, unlike the ineligible
  // components of the next test, which are dropped and counted.
  five_pivots[0].pivots = count_pivots({100, 110, 104, 118, 112}, kUp);
  auto twin = wxy_pool();
  twin[2].source_id = "w";
  auto over_score = wxy_pool();
  over_score[1].score_basis_points = 10001;
  // These blank components would not pass the id check either. Getting the size error shows that
  // the limit is applied before single components are looked at.
  const std::vector<CombinationComponent> pool_513(513, CombinationComponent{});
  // Not a valid tick size. Paired with top_k 0 it fixes the order of the checks: the setting is
  // reported, not the tick.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"classic-v3", message(RuleSet::classic(2), wxy_pool(), 1, {}),
       "rule set classic-v3 does not own the Classic combination contract"},
      {"top_k 0 before the tick size", message(kV4, wxy_pool(), nan, {0, 1024, 4096}),
       "invalid combination search setting top_k: must be inside 1..=32"},
      {"top_k 33", message(kV4, wxy_pool(), 1, {33, 1024, 4096}),
       "invalid combination search setting top_k: must be inside 1..=32"},
      {"pool limit 1025", message(kV4, wxy_pool(), 1, {1, 1025, 4096}),
       "invalid combination search setting max_component_candidates: must be inside 1..=1024"},
      {"budget 0", message(kV4, wxy_pool(), 1, {1, 1024, 0}),
       "invalid combination search setting max_derivation_states: must be inside 1..=4096"},
      {"tick 0", message(kV4, wxy_pool(), 0, {}), "combination tick size must be finite and positive"},
      {"513 against 512", message(kV4, pool_513, 1, {32, 512, 4096}),
       "combination component pool size 513 exceeds limit 512"},
      {"five-pivot zigzag", message(kV4, five_pivots, 1, {}),
       "combination component 0 is malformed: candidate Zigzag requires 4 pivots, received 5"},
      {"repeated source id at its sorted place", message(kV4, twin, 1, {}),
       "combination source id at index 2 is empty, duplicated, or exceeds 256 bytes"},
      {"score over 10000", message(kV4, over_score, 1, {}),
       "combination component score at index 1 exceeds 10000 basis points"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(CombinationSearch, IneligibleComponentsAreCountedAndBudgetTruncates) {
  auto pool = wxy_pool();
  // The three extras are copies of W, each with one defect. They need ids of their own, because a
  // repeated id would end the search with an error.
  CombinationComponent impulse = pool[0];
  impulse.source_id = "impulse";
  impulse.pattern = P::Impulse;
  CombinationComponent lone = pool[0];
  lone.source_id = "lone";
  lone.pivots.resize(1);
  CombinationComponent repeated_bar = pool[0];
  repeated_bar.source_id = "bar";
  // Two pivots on the same bar: bar indexes have to rise from pivot to pivot.
  repeated_bar.pivots[2].bar_index = repeated_bar.pivots[1].bar_index;
  pool.insert(pool.end(), {impulse, lone, repeated_bar});
  const auto counted = search_combinations(kV4, pool, 1.0, {});
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(counted->stats.invalid_component_count, 3u);
  EXPECT_EQ(counted->combinations.size(), 1u);

  // Two seeds and one state: the first seed spends it, nothing is evaluated.
  const auto truncated = search_combinations(kV4, wxy_pool(), 1.0, {32, 1024, 1});
  ASSERT_TRUE(truncated);
  EXPECT_TRUE(truncated->truncated);
  EXPECT_EQ(truncated->truncation_reason, CombinationTruncationReason::DerivationStateBudget);
  EXPECT_EQ(truncated->stats.derivation_state_count, 1u);
  EXPECT_EQ(truncated->stats.evaluated_combination_count, 0u);
  EXPECT_TRUE(truncated->combinations.empty());

  // An empty pool is a valid search with nothing to find, whereas evaluating an empty chain is an
  // error.
  const auto empty = search_combinations(kV4, {}, 1.0, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->stats, CombinationSearchStats{});
  EXPECT_FALSE(empty->truncated);
}

TEST(CombinationChains, SpanGrammarErrors) {
  const Path path;
  const std::span<const WavePivot> all(path.pivots);
  // The components view the path's pivots without copying them, so `path` has to outlive this
  // table. A single pivot serves as the flat net span, since its first and last price are the
  // same.
  const struct {
    const char* name;
    std::vector<SpanComponent> components;
    CombinationError want;
  } cases[] = {
      {"impulse component", {{"w", all.subspan(0, 4), kUp, P::Impulse, R::W}},
       CombinationError::PatternNotCombination{P::Impulse}},
      {"no pivots", {{"w", {}, kUp, P::Zigzag, R::W}}, CombinationError::MalformedComponent{0, "component has no pivots"}},
      {"flat net span", {{"w", all.subspan(2, 1), kUp, P::Zigzag, R::W}},
       CombinationError::MalformedComponent{0, "component has a flat net span"}},
      {"no components", {}, CombinationError::MalformedComponent{0, "combination has no start pivot"}},
  };
  for (const auto& c : cases) {
    const auto r = check_component_spans(P::Wxy, c.components);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name << ": " << r.error().message();
  }
  // Prices become 100, 110, 110, 115. The component as a whole still rises by 15, so the net span
  // check passes and the flat middle leg is what gets reported.
  std::vector<WavePivot> flat_leg(all.begin(), all.begin() + 4);
  flat_leg[2].price = flat_leg[1].price;
  const SpanComponent flat_component{"w", flat_leg, kUp, P::Zigzag, R::W};
  EXPECT_EQ(check_component_spans(P::Wxy, std::span(&flat_component, 1)).error(),
            (CombinationError{CombinationError::MalformedComponent{0, "component contains a flat terminal span"}}));
}

}  // namespace
}  // namespace vd::wave_core::combination

namespace vd::wave_core::combination {
namespace {

// A flat up from `from`, its later pivots at the given bars (off the main path).
CombinationComponent branch(std::string id, const WavePivot& from, std::array<std::uint64_t, 3> bars,
                            std::uint16_t score) {
  // These prices give the shape; the first pivot is replaced by the joint, so `from` should be a
  // low near 104 for the count to hold.
  CombinationComponent c{std::move(id), count_pivots({104, 114, 105, 115}, kUp), score, kUp, P::Flat};
  c.pivots[0] = from;
  for (std::size_t i = 0; i < 3; ++i) {
    // The id is built from scale, time and kind, so it has to be set again after the time changes.
    // Bars must rise and lie after `from`. Different bars also give two branches of equal prices
    // different pivots, which keeps them from counting as the same lineage.
    WavePivot& p = c.pivots[i + 1];
    p.bar_index = bars[i];
    p.time_ms = static_cast<std::int64_t>(bars[i]) * 1000;
    p.confirmed_at_ms = p.time_ms + 3000;
    p.id = PivotId{p.scale, p.time_ms, p.kind};
  }
  return c;
}

// W X1 Y X2 Z on one path (a triple zigzag, two double zigzags and a down
// W-X-Y over X1 Y X2), plus two better-scored flat Ys off the path that make
// plain W-X-Ys rank above every zigzag-only form.
TEST(CombinationSearch, CutKeepsTheBestDoubleAndTripleZigzag) {
  const auto path = count_pivots({100, 110, 104, 115, 105, 114, 104, 114, 108, 119, 109, 118, 108, 118, 112, 123}, kUp);
  // Takes four pivots from `from`, so starts 3 apart (0, 3, 6, 9, 12) share one joint each.
  const auto cut = [&](std::string id, std::size_t from, WaveDirection d, P p, std::uint16_t score) {
    return CombinationComponent{std::move(id), {path.begin() + from, path.begin() + from + 4}, score, d, p};
  };
  const std::vector<CombinationComponent> pool = {
      cut("w", 0, kUp, P::Zigzag, 9000),    cut("x1", 3, kDown, P::Flat, 9000), cut("y", 6, kUp, P::Zigzag, 8000),
      cut("x2", 9, kDown, P::Flat, 8000),   cut("z", 12, kUp, P::Zigzag, 8000),
      branch("y-flat-1", path[6], {41, 42, 43}, 9500), branch("y-flat-2", path[6], {44, 46, 48}, 9500)};

  const auto all = search_combinations(kV4, pool, 1.0, {32, 1024, 4096});
  ASSERT_TRUE(all) << all.error().message();
  std::vector<P> patterns;
  for (const auto& c : all->combinations) patterns.push_back(c.evaluation.pattern_type);
  // The scores explain the order. Both flat-Y forms have a weakest score of 9000. The rest share
  // 8000 and go by mean: w-x1-y 8666, the triple zigzag 8400, the down W-X-Y 8333, y-x2-z 8000.
  // Nothing follows the flat Ys, as no component starts where they end.
  EXPECT_EQ(patterns, (std::vector<P>{P::Wxy, P::Wxy, P::DoubleZigzag, P::TripleZigzag, P::Wxy, P::DoubleZigzag}));
  EXPECT_EQ(all->stats.broad_alias_suppressed_count, 3u);  // two W-X-Ys and the W-X-Y-X-Z
  EXPECT_EQ(all->combinations[4].evaluation.direction, kDown);

  // With two places the best double and the best triple zigzag take both, ahead of the plain forms
  // that outrank them. Ranks are given after the cut: the triple, fourth in the full list, becomes
  // second.
  const auto two = search_combinations(kV4, pool, 1.0, {2, 1024, 4096});
  ASSERT_TRUE(two);
  ASSERT_EQ(two->combinations.size(), 2u);
  EXPECT_EQ(two->combinations[0].evaluation.pattern_type, P::DoubleZigzag);
  EXPECT_EQ(two->combinations[0].component_source_ids, (std::vector<std::string>{"w", "x1", "y"}));
  EXPECT_EQ(two->combinations[1].evaluation.pattern_type, P::TripleZigzag);
  EXPECT_EQ(two->combinations[1].rank, 2u);

  const auto one = search_combinations(kV4, pool, 1.0, {1, 1024, 4096});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->combinations.size(), 1u);
  // With a single place the double zigzag comes before the triple.
  EXPECT_EQ(one->combinations[0].evaluation.pattern_type, P::DoubleZigzag);
}

}  // namespace
}  // namespace vd::wave_core::combination

namespace vd::wave_core::combination {
namespace {

// n components along one rising path: zigzag up, flat down, zigzag up, ...
std::vector<CombinationComponent> long_path_pool(std::size_t n) {
  // Holds 3n + 1 prices in the end: the start and three per component, with each joint stored
  // once.
  std::vector<double> prices{100};
  for (std::size_t i = 0; i < n; ++i) {
    // Copied before the inner loop, since the steps are measured from the component's start and
    // not from the previous price: 100 gives 110, 104, 115, and 115 gives 105, 114, 104. An up and
    // a down component together gain 4, so the path keeps rising.
    const double a = prices.back();
    const bool up = i % 2 == 0;
    for (const double step : up ? std::array{10.0, 4.0, 15.0} : std::array{-10.0, -1.0, -11.0}) {
      prices.push_back(a + step);
    }
  }
  std::vector<WavePivot> pivots;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    WavePivot p;
    p.bar_index = 10 + i;
    p.time_ms = static_cast<std::int64_t>(p.bar_index) * 1000;
    p.price = prices[i];
    // Three legs per component keep this in step with the directions: component i starts at index
    // 3i, which is even, a low, for the rising ones and odd, a high, for the falling ones.
    p.kind = i % 2 == 0 ? PivotKind::Low : PivotKind::High;
    p.scale = PivotScale::Standard;
    p.id = PivotId{p.scale, p.time_ms, p.kind};
    p.strength_atr = 1;
    p.confirmed_at_ms = p.time_ms + 3000;
    pivots.push_back(p);
  }
  std::vector<CombinationComponent> pool;
  for (std::size_t i = 0; i < n; ++i) {
    const bool up = i % 2 == 0;
    // Slices overlap by one pivot, and the last ends exactly at index 3n. Scores stay within 5000
    // to 5099, well below the limit of 10000.
    pool.push_back({"c" + std::to_string(i),
                    {pivots.begin() + static_cast<std::ptrdiff_t>(3 * i), pivots.begin() + static_cast<std::ptrdiff_t>(3 * i + 4)},
                    static_cast<std::uint16_t>(5000 + i % 100),
                    up ? kUp : kDown,
                    up ? P::Zigzag : P::Flat});
  }
  return pool;
}

// Uses the largest pool and budget that the settings allow. Counted as in the three-component
// pool, the first pass takes 1024 + 1023 + 1022 = 3069 states, so the shared budget of 4096 runs
// out during the second.
TEST(CombinationSearch, WorstCasePoolStopsAtTheFullBudget) {
  const auto pool = long_path_pool(1024);
  const auto outcome = search_combinations(kV4, pool, 1.0, {32, 1024, 4096});
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->stats.valid_component_count, 1024u);
  EXPECT_EQ(outcome->stats.derivation_state_count, 4096u);
  EXPECT_TRUE(outcome->truncated);
  EXPECT_GT(outcome->stats.completed_chain_count, 0u);
  // Truncation does not discard what was found: the chains completed before the stop still fill
  // all 32 places.
  EXPECT_EQ(outcome->combinations.size(), 32u);
  // The same input gives the same ranked ids.
  const auto again = search_combinations(kV4, pool, 1.0, {32, 1024, 4096});
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(again->combinations[i].evaluation.canonical_id, outcome->combinations[i].evaluation.canonical_id);
  }
}

}  // namespace
}  // namespace vd::wave_core::combination
