/*
 * Drives the beam search over small hand-made pivot chains and checks what it counts, where it
 * stops and what it reports. Some tests run a whole search through run(), others call
 * search_anchor on an AnchorBench, whose context can be changed before the call and read after it.
 * Prefix evaluation and the recording of developing prefixes are also called directly, outside a
 * beam. Three outcomes are kept apart: a spent budget gives a truncated result, constraints that
 * cannot be met give an empty result with conflicts, and cancellation or an unusable constraint
 * set gives an error.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "search_fixtures.hpp"
#include "wave_core/search/anchor.hpp"
#include "wave_core/search/run.hpp"

namespace vd::wave_core {
namespace {

using testing::chain_graph;
using testing::only_pattern;
using testing::roomy_settings;
using P = WavePattern;

// classic() counts from zero: classic(0) is the rule set whose id is classic-v1, the text that the
// pin and the policy name below spell out.
const RuleSet kV1 = RuleSet::classic(0);

// Three up zigzags (from the lows at 100, 104 and 109) on a rising chain;
// the down starts break the B-origin rule. The three lows are the strongest
// anchors, in that order.
ScaleGraph three_zigzags() {
  // The counts are 100-110-104-116, 104-116-109-122 and 109-122-114-128. A down start such as
  // 110-104-116 has its B at 116, above its origin 110, so it is lost. The strengths 3.0, 2.9 and
  // 2.8 differ so that the anchor order does not rest on a tie; the budget tests below depend on
  // which low is searched first.
  return chain_graph({100, 110, 104, 116, 109, 122, 114, 128}, {3.0, 1.0, 2.9, 1.0, 2.8, 1.0, 1.0, 1.0});
}

// One low with 30 clean up legs to ever higher highs.
ScaleGraph thirty_seeds() {
  std::vector<double> prices{100};
  for (int k = 0; k < 30; ++k) {
    // Highs climb from 101 to 130 while the lows between them stay at 100.5, above the start at
    // 100. No leg from the first low to a later high is therefore undercut on its way, which is
    // what makes all 30 usable as seeds.
    prices.push_back(101 + k);
    prices.push_back(100.5);
  }
  // Removes the low after the last high, so the chain has 1 + 60 - 1 = 60 pivots and ends on the
  // high at 130. The strengths are sized after this step to keep one entry per price.
  prices.pop_back();
  std::vector<double> strengths(prices.size(), 1.0);
  strengths[0] = 5.0;
  return chain_graph(prices, strengths, 64);
}

// Searches the whole graph with the classic-v1 definition cut down to one pattern, so the expected
// counters are not mixed with those of other patterns. A null constraint pointer means an
// unconstrained search. The tick size is 0.01, the same as in AnchorBench, which keeps the results
// of both routes comparable.
WaveResult<search::SearchOutcome> run(const ScaleGraph& g, const SearchSettings& s, WavePattern only = P::Zigzag,
                                      const constraints::AppliedConstraints* c = nullptr) {
  return search::run_beam_search(g, only_pattern(kV1, only), 0.01, s, c, 0, 0, nullptr);
}

// A search over one graph, run anchor by anchor.
struct AnchorBench {
  SearchGraph graph;
  search::SearchContext ctx;
  AnchorBench(const ScaleGraph& g, RuleSetDefinition definition)
      : graph(search::build_search_graph(g, 0.01).value()) {
    ctx.definition = std::move(definition);
    // The context holds a pointer to the bench's own graph member. A copied or moved bench would
    // still point at the graph of the old one, so build it where it is used.
    ctx.graph = &graph;
    ctx.tick_size = 0.01;
    // Only a starting point: tests overwrite settings, cancel, constraints or evaluate on ctx
    // before their first search_anchor call. Counters add up over the calls made on one bench.
    ctx.settings = roomy_settings();
  }
};

// Runs the same graph under different limits and compares the counters at the moment the search
// stopped. The result must hold a value in each case, with truncated set exactly when a reason
// other than None is given.
TEST(BeamSearchBudgets, ASpentBudgetIsATruncationNeverAnError) {
  const ScaleGraph zigzags = three_zigzags();
  struct Case {
    const char* name;
    SearchSettings settings;
    SearchTruncation truncation;
    std::uint64_t searched_anchors, evaluations, valid, completed;
  };
  SearchSettings one_expansion = roomy_settings();
  one_expansion.max_expansions = 1;
  SearchSettings two_completed = roomy_settings();
  two_completed.max_completed = 2;
  two_completed.top_k = 1;
  SearchSettings one_evaluation = roomy_settings();
  one_evaluation.max_evaluations = 1;
  one_evaluation.max_completed = 1;
  one_evaluation.top_k = 1;
  // In the second case the third zigzag is evaluated before the missing completion is noticed,
  // hence 3 evaluations but 2 valid counts. In the third case the second anchor is already counted
  // as searched when its zigzag finds no evaluation left, hence 2 anchors and 1 evaluation.
  const Case cases[] = {
      {"one expansion", one_expansion, SearchTruncation::ExpansionBudget, 1, 0, 0, 0},
      {"two completions of three", two_completed, SearchTruncation::CompletionBudget, 3, 3, 2, 2},
      {"one evaluation", one_evaluation, SearchTruncation::EvaluationBudget, 2, 1, 1, 1},
      {"room for everything", roomy_settings(), SearchTruncation::None, 7, 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = run(zigzags, c.settings);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->truncation, c.truncation);
    EXPECT_EQ(out->truncated, c.truncation != SearchTruncation::None);
    EXPECT_EQ(out->statistics.searched_anchors, c.searched_anchors);
    EXPECT_EQ(out->statistics.evaluations, c.evaluations);
    EXPECT_EQ(out->statistics.valid_completions, c.valid);
    // Counts what was ranked, not what was returned: the second case expects 2 here although its
    // top_k is 1.
    EXPECT_EQ(out->statistics.ranked_candidates, c.completed);
    EXPECT_LE(out->statistics.expansions, c.settings.max_expansions);
    // The down starts that break the B-origin rule are dropped while they are still prefixes. They
    // never cost an evaluation, so even the run with room for everything shows no invalid
    // completion.
    EXPECT_EQ(out->statistics.invalid_completions, 0u);
  }
}

TEST(BeamSearchBudgets, ABudgetStoppedPrimaryPhaseNeverStartsTheFallback) {
  // Too few clusters for top_k would call for the fallback anchors, but the
  // primary phase ran out of expansions.
  SearchSettings s = roomy_settings();
  s.primary_anchor_limit = 1;
  // The graph holds only three zigzags, so four can never be reached and the fallback is wanted
  // whenever the primary phase ends by itself.
  s.top_k = 4;
  s.max_expansions = 1;
  const auto stopped = run(three_zigzags(), s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->truncation, SearchTruncation::ExpansionBudget);
  EXPECT_FALSE(stopped->statistics.fallback_used);
  EXPECT_EQ(stopped->statistics.searched_anchors, 1u);

  // Only the budget changes between the two runs, so the fallback in the second one can be put
  // down to nothing else. One primary anchor and six fallback anchors make the 7 searched.
  s.max_expansions = 1'000'000;
  const auto widened = run(three_zigzags(), s);
  ASSERT_TRUE(widened);
  EXPECT_TRUE(widened->statistics.fallback_used);
  EXPECT_EQ(widened->statistics.searched_anchors, 7u);
  // Candidates of the fallback phase say so.
  const auto is_fallback = [](const auto& r) { return r.candidate.fallback; };
  ASSERT_EQ(widened->candidates.size(), 3u);
  // The primary phase had just the strongest anchor, the low at 100, and found its zigzag. The
  // other two, from 104 and 109, come from the fallback.
  EXPECT_EQ(std::count_if(widened->candidates.begin(), widened->candidates.end(), is_fallback), 2);
}

TEST(BeamSearchBudgets, SeedsBeyondTheBeamWidthArePrunedBeforeTheFirstLayer) {
  AnchorBench b(thirty_seeds(), only_pattern(kV1, P::Zigzag));
  auto& ctx = b.ctx;
  const SearchGraph& sg = b.graph;
  ctx.settings.beam_width = 12;
  ctx.settings.max_expansions = 30;  // the seeds exactly: the first layer stops at once
  // The result carries two answers: whether the call succeeded, and inside it whether the caller
  // should go on to the next anchor. A spent budget is a success holding false.
  const auto keep_going = search::search_anchor(ctx, sg.nodes.front(), false);
  ASSERT_TRUE(keep_going);
  EXPECT_FALSE(*keep_going);
  EXPECT_EQ(ctx.statistics.expansions, 30u);
  // No seed broke a rule, and seeds cut for width are counted apart from those: 30 seeds less a
  // beam of 12 leaves the 18 expected in beam_pruned.
  EXPECT_EQ(ctx.statistics.pruned_prefixes, 0u);
  EXPECT_EQ(ctx.statistics.beam_pruned, 18u);
  EXPECT_EQ(ctx.truncation, SearchTruncation::ExpansionBudget);
}

TEST(BeamSearchBudgets, WithoutEvaluationCompletePrefixesAreDroppedSilently) {
  AnchorBench b(three_zigzags(), only_pattern(kV1, P::Zigzag));
  auto& ctx = b.ctx;
  const SearchGraph& sg = b.graph;
  // With evaluation off, a prefix that reaches its full length is discarded without touching the
  // valid or the invalid counter, and the search still asks to go on.
  ctx.evaluate = false;
  for (const PivotId& id : sg.nodes) ASSERT_TRUE(search::search_anchor(ctx, id, false).value());
  EXPECT_EQ(ctx.statistics.searched_anchors, sg.nodes.size());
  EXPECT_EQ(ctx.statistics.evaluations, 0u);
  EXPECT_EQ(ctx.statistics.valid_completions, 0u);
  EXPECT_EQ(ctx.statistics.invalid_completions, 0u);
  EXPECT_TRUE(ctx.completed.empty());
  // Shows that prefixes were really grown. Without this check the zeros above would also hold for
  // a search that did nothing.
  EXPECT_GT(ctx.statistics.expansions, 0u);
}

TEST(BeamSearchBudgets, CancellationIsSeenAtEveryTwoHundredFiftySixthExpansion) {
  // Uses a full rule set rather than zigzags alone, so that a single anchor has work enough to
  // reach the 256th expansion.
  AnchorBench b(thirty_seeds(), rule_set_definition(RuleSet::classic(2)).value());
  auto& ctx = b.ctx;
  // The callback reads the live counter through a reference and turns true at 256. The search asks
  // only at intervals, so a check that came one step late would leave a count above 256 and fail
  // the last line of the test.
  const SearchGraph& sg = b.graph;
  // The owner sets the flag once the 256th expansion has been spent; the
  // search must notice at that very step.
  ctx.cancel = [&] {
    return ctx.statistics.expansions >= 256;
  };
  const auto r = search::search_anchor(ctx, sg.nodes.front(), false);
  // Unlike a spent budget, cancellation is an error and yields no partial result.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "wave analysis was cancelled");
  EXPECT_EQ(ctx.statistics.expansions, 256u);
}

TEST(BeamSearchConstraints, APatternTheConstraintsRuleOutSpendsNoExpansion) {
  const ScaleGraph g = three_zigzags();
  const auto expansions = [&](RuleSetDefinition definition, const constraints::AppliedConstraints* c) {
    // A new bench for each call starts the expansion counter at zero, so the returned totals can
    // be compared with each other.
    AnchorBench b(g, std::move(definition));
    b.ctx.constraints = c;
    // EXPECT and not ASSERT, because a fatal gtest assertion returns void and this lambda returns
    // a number.
    for (const PivotId& id : b.graph.nodes) EXPECT_TRUE(search::search_anchor(b.ctx, id, false).value());
    return b.ctx.statistics.expansions;
  };
  constraints::AppliedConstraints zigzags_only;
  zigzags_only.pattern = P::Zigzag;
  const std::uint64_t zigzag_alone = expansions(only_pattern(kV1, P::Zigzag), nullptr);
  ASSERT_GT(zigzag_alone, 0u);
  // Proves that the other patterns do cost expansions on this graph when they are allowed. Only
  // then does the equality below show that the constraint skipped them.
  ASSERT_GT(expansions(rule_set_definition(kV1).value(), nullptr), zigzag_alone);
  // Every other pattern of the rule set is skipped before its first edge.
  EXPECT_EQ(expansions(rule_set_definition(kV1).value(), &zigzags_only), zigzag_alone);
  EXPECT_EQ(expansions(only_pattern(kV1, P::Flat), &zigzags_only), 0u);
}

// Counters and reasons of an evaluation outside any beam: a spent budget
// leaves nothing and names the first budget spent; an invalid count spends
// an evaluation but no completion.
TEST(PrefixEvaluation, CountersAndReasonCodes) {
  using C = search::PrefixEvaluationCounters;
  const SearchGraph sg = search::build_search_graph(three_zigzags(), 0.01).value();
  // Grows a zigzag by hand: one starting edge and two extensions give three legs and four points.
  // 0.005 is half of the tick size 0.01. Growing does not refuse a broken B-origin rule here,
  // which is how the invalid prefix can be made at all.
  const auto zigzag_from = [&](std::size_t node) {
    const auto first = sg.outgoing.at(sg.nodes[node]).front();
    auto p = search::prefix::start_prefix(kV1, P::Zigzag, 4, false, sg.pivots, first, 0.005).value();
    for (int leg = 0; leg < 2; ++leg) {
      p = search::prefix::extend_prefix(p, sg.pivots, sg.outgoing.at(p.path.back()).front(), 0.005).value();
    }
    return p;
  };
  const SearchPrefix valid = zigzag_from(0);    // up from the low at 100
  // The path is 110-104-116-109; its B at 116 lies above the origin at 110.
  const SearchPrefix invalid = zigzag_from(1);  // down from 110: breaks the B-origin rule
  struct Case {
    const char* name;
    const SearchPrefix* prefix;
    C before;
    bool candidate;
    C after;
  };
  const auto counters = [](std::uint64_t evaluations, std::uint64_t completions, std::uint8_t reason) {
    C c;
    c.evaluations = evaluations;
    c.completions = completions;
    c.truncation = reason;
    return c;
  };
  // The rows fix the order of the steps. The evaluation budget is looked at first, and when it is
  // spent nothing is counted. Otherwise the evaluation is counted, then the rules decide, and only
  // a valid count asks for a completion. That is why an invalid count with no completions left
  // records no reason, while a valid one in the same place costs an evaluation and names the
  // completion budget.
  const Case cases[] = {
      {"valid", &valid, counters(0, 0, C::kReasonNone), true, counters(1, 1, C::kReasonNone)},
      {"invalid", &invalid, counters(0, 0, C::kReasonNone), false, counters(1, 0, C::kReasonNone)},
      {"evaluations spent", &valid, counters(C::kMaxEvaluations, 0, C::kReasonNone), false,
       counters(C::kMaxEvaluations, 0, C::kReasonEvaluationBudget)},
      {"completions spent", &valid, counters(0, C::kMaxCompletions, C::kReasonNone), false,
       counters(1, C::kMaxCompletions, C::kReasonCompletionBudget)},
      {"invalid with completions spent", &invalid, counters(0, C::kMaxCompletions, C::kReasonNone), false,
       counters(1, C::kMaxCompletions, C::kReasonNone)},
      {"the first reason stays", &valid, counters(C::kMaxEvaluations, 0, C::kReasonCompletionBudget), false,
       counters(C::kMaxEvaluations, 0, C::kReasonCompletionBudget)},
  };
  for (const Case& c : cases) {
    // Works on a copy, since evaluate_prefix writes its counters and its reason back through this
    // argument.
    C n = c.before;
    const auto out = search::evaluate_prefix(kV1, *c.prefix, sg.pivots, 0.01, n, nullptr);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(out->has_value(), c.candidate) << c.name;
    EXPECT_EQ(n.evaluations, c.after.evaluations) << c.name;
    EXPECT_EQ(n.completions, c.after.completions) << c.name;
    EXPECT_EQ(n.truncation, c.after.truncation) << c.name;
    if (out->has_value()) { EXPECT_EQ((*out)->pivots.size(), 4u) << c.name; }
  }
  // A flag that is set from the start must be seen before the evaluation is counted, so the
  // counter is still zero after the error.
  CancelFlag cancel{1};
  C n;
  const auto out = search::evaluate_prefix(kV1, valid, sg.pivots, 0.01, n, &cancel);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "wave analysis was cancelled");
  EXPECT_EQ(n.evaluations, 0u);
}

TEST(BeamSearchBudgets, TheTwoHundredFiftySeventhDevelopingPrefixIsNotRecorded) {
  const ScaleGraph g = chain_graph({100, 110, 104, 116}, {}, 1, true);
  const SearchGraph sg = search::build_search_graph(g, 0.01).value();
  search::SearchContext ctx;
  ctx.graph = &sg;
  // Filled in by hand instead of being grown from edges: recording needs a path of four known
  // pivots, not a beam.
  SearchPrefix p;
  p.rule_set = kV1;
  p.pattern = P::Zigzag;
  p.point_count = 4;
  p.path = sg.nodes;
  p.stable_path_id = "path:x";
  // One short of the limit with blank entries, so the next call takes the last place, the 256th.
  ctx.developing_snapshots.resize(255);
  ASSERT_TRUE(search::record_developing_prefix(ctx, p));
  EXPECT_EQ(ctx.developing_snapshots.size(), 256u);
  EXPECT_EQ(ctx.developing_snapshots.back().pivots.size(), 4u);
  // A full list is not a failure: the call still succeeds and the prefix is simply left out.
  ASSERT_TRUE(search::record_developing_prefix(ctx, p));
  EXPECT_EQ(ctx.developing_snapshots.size(), 256u);

  // Five points only for the five-leg patterns; fewer than four never.
  ctx.developing_snapshots.clear();
  SearchPrefix three = p;
  three.path.pop_back();
  ASSERT_TRUE(search::record_developing_prefix(ctx, three));
  EXPECT_TRUE(ctx.developing_snapshots.empty());
}

}  // namespace
}  // namespace vd::wave_core

namespace vd::wave_core {
namespace {

TEST(BeamSearchConstraints, OutcomesOfConflictsPinnedCountsAndHardItems) {
  const ScaleGraph zigzags = three_zigzags();
  const SearchSettings s = roomy_settings();

  // A conflict found while applying the set: nothing is searched.
  constraints::AppliedConstraints conflicting;
  // Two conflicts with different codes, the second naming two constraints. The search must hand
  // them on unchanged and in this order.
  conflicting.conflicts = {{std::string(constraints::kPivotNotVisible), {"b"}},
                           {std::string(constraints::kHardPatternConflict), {"a", "c"}}};
  const auto nothing = run(zigzags, s, P::Zigzag, &conflicting);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty_due_to_constraints);
  EXPECT_EQ(nothing->conflicts, conflicting.conflicts);
  // Equal to a default-made value, so not even one anchor was counted before the search gave up.
  EXPECT_EQ(nothing->statistics, SearchStatistics{});
  EXPECT_FALSE(nothing->truncated);
  EXPECT_TRUE(nothing->candidates.empty());

  // A pinned zigzag whose origin no completed zigzag has.
  constraints::AppliedConstraints pinned;
  // Time 1003 lies on no pivot of the chain, whose first low is at 1010, although the price of 100
  // would fit. Price alone must not be enough for a match.
  pinned.pinned_candidate = constraints::PinnedCandidate{
      "pin-1", "classic-v1", P::Zigzag, WaveDirection::Up, "lineage",
      {constraints::ConstraintItem{"anchor", constraints::ConstraintStrength::Hard,
                                   constraints::PointTarget{PointLabel::Origin, 1003, 100.0}}}};
  const auto mismatch = run(zigzags, s, P::Zigzag, &pinned);
  ASSERT_TRUE(mismatch);
  EXPECT_TRUE(mismatch->empty_due_to_constraints);
  ASSERT_EQ(mismatch->conflicts.size(), 1u);
  EXPECT_EQ(mismatch->conflicts[0].code, "PINNED_CANDIDATE_MISMATCH");
  EXPECT_EQ(mismatch->conflicts[0].constraint_ids, std::vector<std::string>{"pin-1"});
  // The pin is compared with completed counts, so the search has done its work before the mismatch
  // is known. This sets it apart from the conflict above, where nothing was searched.
  EXPECT_GT(mismatch->statistics.valid_completions, 0u);

  // The same pin on the drawn origin (bar 1, time 1010) keeps exactly that zigzag.
  std::get<constraints::PointTarget>(pinned.pinned_candidate->anchors[0].target).time_ms = 1010;
  // The low at 104 stands at time 1050, so a zigzag starting there no longer fits the pin.
  const auto kept = run(zigzags, s, P::Zigzag, &pinned);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->empty_due_to_constraints);
  ASSERT_EQ(kept->candidates.size(), 1u);
  EXPECT_EQ(kept->candidates[0].candidate.pivots.front().time_ms, 1010);

  // Hard items that leave no count: one conflict with the sorted, distinct ids.
  constraints::AppliedConstraints down_only;
  // The direction asks for a down count, but the zigzags on this graph that keep the rules all go
  // up.
  down_only.direction = WaveDirection::Down;
  down_only.direction_constraint_id = "k";
  down_only.pattern = P::Zigzag;
  down_only.pattern_constraint_id = "c";
  // The id c is given twice, to the pattern and to the soft anchor, but is expected only once
  // below. The ids are supplied out of order, so the result c, k, z also shows the sorting.
  down_only.anchors = {{"z", search::build_search_graph(zigzags, 0.01)->nodes[1], constraints::ConstraintStrength::Hard,
                        PointLabel::Origin},
                       {"c", search::build_search_graph(zigzags, 0.01)->nodes[1], constraints::ConstraintStrength::Soft,
                        std::nullopt}};
  const auto unsatisfied = run(zigzags, s, P::Zigzag, &down_only);
  ASSERT_TRUE(unsatisfied);
  EXPECT_TRUE(unsatisfied->empty_due_to_constraints);
  ASSERT_EQ(unsatisfied->conflicts.size(), 1u);
  EXPECT_EQ(unsatisfied->conflicts[0].code, "HARD_CONSTRAINTS_UNSATISFIED");
  EXPECT_EQ(unsatisfied->conflicts[0].constraint_ids, (std::vector<std::string>{"c", "k", "z"}));

  // Soft items only and nothing found: no conflict.
  down_only.pattern.reset();
  down_only.pattern_constraint_id.reset();
  down_only.direction_constraint_id.reset();
  // Removes the hard anchor z and leaves the soft one. The direction itself is still Down, which
  // keeps the result empty, but it no longer has an id to report.
  down_only.anchors.erase(down_only.anchors.begin());
  const auto soft = run(zigzags, s, P::Zigzag, &down_only);
  ASSERT_TRUE(soft);
  EXPECT_TRUE(soft->candidates.empty());
  EXPECT_FALSE(soft->empty_due_to_constraints);
  EXPECT_TRUE(soft->conflicts.empty());
}

TEST(BeamSearchConstraints, SoftItemsAddABonusToTheMatchingRepresentative) {
  const ScaleGraph zigzags = three_zigzags();
  const auto plain = run(zigzags, roomy_settings());
  ASSERT_TRUE(plain);
  ASSERT_EQ(plain->candidates.size(), 3u);
  // Favour the last-ranked count by its origin; the gap is too wide for the
  // bonus to move it.
  const PivotId last_origin = plain->candidates[2].candidate.pivots.front().id;
  constraints::AppliedConstraints soft;
  // Listed out of id order on purpose of the check below, which expects the matches sorted by id
  // with s0 first.
  soft.anchors = {{"s1", last_origin, constraints::ConstraintStrength::Soft, PointLabel::Origin},
                  {"s0", last_origin, constraints::ConstraintStrength::Soft, PointLabel::Any},
                  {"s2", last_origin, constraints::ConstraintStrength::Soft, point_label(WaveLabel::C)}};
  const auto preferred = run(zigzags, roomy_settings(), P::Zigzag, &soft);
  ASSERT_TRUE(preferred);
  ASSERT_EQ(preferred->preferences.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(preferred->preferences[i].bonus_basis_points, 0) << i;
  // The entry in the last place, not the best one. Positions count from one, so index 2 is
  // position 3.
  const auto& top = preferred->preferences[2];
  EXPECT_EQ(top.candidate_id, plain->candidates[2].candidate.evaluation.candidate_key);
  EXPECT_EQ(top.position, 3u);
  EXPECT_EQ(top.bonus_basis_points, 332);
  // The bonus is added on top of the ranking score, which itself stays as it was. Both parts
  // remain readable after the sum.
  EXPECT_EQ(top.total_score, top.ranking_score + 332u);
  ASSERT_EQ(top.matches.size(), 3u);
  EXPECT_EQ(top.matches[0].constraint_id, "s0");
  EXPECT_EQ(top.matches[0].policy, "classic-v1-constraints-v1");
  // An item that does not match is still listed, so three matches are expected although only two
  // of them hold.
  EXPECT_FALSE(top.matches[2].matched);  // a zigzag's c is never its origin
}

}  // namespace
}  // namespace vd::wave_core

namespace vd::wave_core {
namespace {

// The candidate keys in ranked order. Comparing two of these lists checks which counts were found
// and also their ranking.
std::vector<std::string> candidate_ids(const search::SearchOutcome& o) {
  std::vector<std::string> out;
  for (const auto& c : o.candidates) out.push_back(c.candidate.evaluation.candidate_key);
  return out;
}

// Carries no label, so a count fits whichever of its points lies at this time and price, not just
// its origin.
constraints::ConstraintItem hard_point(std::string id, std::int64_t time_ms, double price) {
  return {std::move(id), constraints::ConstraintStrength::Hard, constraints::PointTarget{std::nullopt, time_ms, price}};
}

// Covers the entry point that takes a raw constraint set, checks it against the rule set and only
// then resolves it on the graph. The earlier tests passed constraints that were already applied.
TEST(ConstrainedSearch, TheSetIsCheckedAgainstTheRuleSetAndAppliedToTheGraphsPivots) {
  const ScaleGraph zigzags = testing::chain_graph({100, 110, 104, 116, 109, 122, 114, 128},
                                                  {3.0, 1.0, 2.9, 1.0, 2.8, 1.0, 1.0, 1.0});
  const SearchSettings s = testing::roomy_settings();
  const RuleSet v1 = RuleSet::classic(0);

  // What the rule set cannot count is the caller's error, before any search.
  constraints::ConstraintSet combination;
  combination.items = {{"p", constraints::ConstraintStrength::Hard, constraints::PatternTarget{WavePattern::Wxy}}};
  constraints::ConstraintSet other_rules;
  // The pin itself is well formed and its origin exists on the graph. Its rule set, classic-v2,
  // differs from the one being searched, and that alone must be refused.
  other_rules.pinned_candidate = constraints::PinnedCandidate{
      "pin", "classic-v2", WavePattern::Zigzag, WaveDirection::Up, "lineage",
      {constraints::ConstraintItem{"a", constraints::ConstraintStrength::Hard,
                                   constraints::PointTarget{PointLabel::Origin, 1010, 100.0}}}};
  for (const auto* set : {&combination, &other_rules}) {
    const auto refused = search::run_search_constrained(v1, zigzags, 0.01, s, *set, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<WaveAnalysisError::InvalidConstraintSet>());
  }

  // An empty set finds what the unconstrained search finds, with both pools off.
  const auto free = search::run_search_unconstrained(v1, zigzags, 0.01, s, nullptr);
  const auto empty = search::run_search_constrained(v1, zigzags, 0.01, s, constraints::ConstraintSet{}, nullptr);
  ASSERT_TRUE(free && empty);
  // Without this, two empty lists would compare equal and prove nothing.
  ASSERT_FALSE(free->candidates.empty());
  EXPECT_EQ(candidate_ids(*empty), candidate_ids(*free));
  EXPECT_TRUE(empty->component_pool.empty());
  EXPECT_TRUE(empty->seed_pool.empty());
  EXPECT_TRUE(empty->conflicts.empty());

  // A hard point on the low at time 1050 (price 104) keeps only
  // counts through it; at a time no pivot has, nothing is searched.
  constraints::ConstraintSet on_pivot;
  on_pivot.items = {hard_point("k", 1050, 104.0)};
  const auto through = search::run_search_constrained(v1, zigzags, 0.01, s, on_pivot, nullptr);
  ASSERT_TRUE(through);
  ASSERT_FALSE(through->candidates.empty());
  // At least one count has to go: the zigzag from 109, for example, runs 109-122-114-128 and never
  // touches 104.
  EXPECT_LT(through->candidates.size(), free->candidates.size());
  for (const auto& c : through->candidates) {
    const auto& pivots = c.candidate.pivots;
    EXPECT_TRUE(std::any_of(pivots.begin(), pivots.end(), [](const Pivot& p) { return p.time_ms == 1050; }))
        << c.candidate.evaluation.candidate_key;
  }
  constraints::ConstraintSet off_pivot;
  // One millisecond beside the pivot at the same price: the time has to agree exactly and is not
  // moved to the nearest pivot. Unlike the refused sets above, this is a successful result with a
  // conflict.
  off_pivot.items = {hard_point("k", 1051, 104.0)};
  const auto nowhere = search::run_search_constrained(v1, zigzags, 0.01, s, off_pivot, nullptr);
  ASSERT_TRUE(nowhere);
  EXPECT_TRUE(nowhere->candidates.empty());
  EXPECT_TRUE(nowhere->empty_due_to_constraints);
  ASSERT_EQ(nowhere->conflicts.size(), 1u);
  EXPECT_EQ(nowhere->conflicts[0].code, constraints::kPivotNotVisible);
  EXPECT_EQ(nowhere->conflicts[0].constraint_ids, std::vector<std::string>{"k"});
  EXPECT_EQ(nowhere->statistics, SearchStatistics{});
}

}  // namespace
}  // namespace vd::wave_core
