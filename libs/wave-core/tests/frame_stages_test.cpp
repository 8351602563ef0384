/*
 * Runs single stages of the frame analysis on hand-built pivots and graphs and checks their
 * limits, ordering, counters and errors. The stages follow one another in the file: trimming the
 * candidate pool, searching recursive seeds, searching C-wave windows, collecting developing
 * prefixes, and the constraint pass that ranks candidates and combinations together. Small
 * builders fill in just the fields a stage needs, while chain_graph and impulse_lattice supply
 * nodes and edges. Several tests loop over a table of rows under SCOPED_TRACE, so a failure names
 * its row. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "search_fixtures.hpp"
#include "wave_core/frame_candidates.hpp"
#include "wave_core/search/c_wave.hpp"
#include "wave_core/search/developing.hpp"
#include "wave_core/search/recursion.hpp"

namespace vd::wave_core {
namespace {

using search::RecursionCandidate;
using testing::search_pivot;

// ---- Candidate pool trimming ----

RecursionCandidate pooled(std::string id, std::uint64_t confirmed, std::vector<Pivot> pivots) {
  // Only the id, point count and pivots are set. A candidate meant as a parent in the seed search
  // also needs its pattern, which the callers set afterwards.
  RecursionCandidate r;
  r.id = std::move(id);
  r.confirmed_point_count = confirmed;
  r.pivots = std::move(pivots);
  return r;
}

// Keeps the list's order, so comparing the result with an expected list checks the ordering as
// well as the membership.
std::vector<std::string> candidate_ids(const std::vector<RecursionCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.id);
  return out;
}

// Candidates with the same end pivots compete for one span. In the first row A2 has 4 confirmed
// points and B1 only 3, yet with limit 2 B1 stays, because A1 already holds the place of the span
// a0 to a1.
TEST(CandidateTrimming, EverySpanKeepsItsBestBeforeAnySecond) {
  const Pivot a0 = search_pivot(1, PivotKind::Low, 100), a1 = search_pivot(5, PivotKind::High, 110);
  const Pivot b0 = search_pivot(7, PivotKind::Low, 105), b1 = search_pivot(9, PivotKind::High, 120);
  // This pivot has the same price as a0, so the stretch between them has no price move. The last
  // row uses it: F with 9 points still stays ahead of A1, and A2 loses its place.
  const Pivot flat = search_pivot(11, PivotKind::High, 100);
  struct Row {
    const char* name;
    std::vector<RecursionCandidate> in;
    std::uint64_t limit;
    std::vector<std::string> kept;
    bool cut;
  };
  const std::vector<Row> rows = {
      {"A1 A2 B1, limit 2", {pooled("A2", 4, {a0, a1}), pooled("B1", 3, {b0, b1}), pooled("A1", 5, {a0, a1})}, 2,
       {"A1", "B1"}, true},
      {"no cut: sorted, repeats gone", {pooled("B", 1, {b0, b1}), pooled("A", 2, {a0, a1}), pooled("A", 2, {a0, a1})},
       2, {"A", "B"}, false},
      {"limit 0", {pooled("A", 1, {a0, a1})}, 0, {}, true},
      {"no span fills in later", {pooled("F", 9, {a0, flat}), pooled("A1", 5, {a0, a1}), pooled("A2", 4, {a0, a1})}, 2,
       {"F", "A1"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // trim_candidates edits the list in place, so each row works on a copy of its const input.
    auto list = row.in;
    EXPECT_EQ(search::trim_candidates(list, row.limit), row.cut);
    EXPECT_EQ(candidate_ids(list), row.kept);
  }
}

// The list holds 125 distinct candidates and 5 repeats, 130 in all. Compared with the limit of 128
// before the repeats go, it would count as cut; afterwards 125 remain and the flag must stay
// false.
TEST(CandidateTrimming, FlagCountsAfterRemovingRepeats) {
  const Pivot a0 = search_pivot(1, PivotKind::Low, 100), a1 = search_pivot(5, PivotKind::High, 110);
  std::vector<RecursionCandidate> list;
  // Starting at 1000 gives the ids equal length, so their text order is also their numeric order.
  for (int i = 0; i < 125; ++i) list.push_back(pooled("c" + std::to_string(1000 + i), 1, {a0, a1}));
  for (int i = 0; i < 5; ++i) list.push_back(list[static_cast<std::size_t>(i)]);
  EXPECT_FALSE(search::trim_candidates(list, 128));
  EXPECT_EQ(list.size(), 125u);
}

// ---- Recursive child seeds: limits ----

// Parents with 10 alternating pivots each, all ids distinct, so every leg is
// a new span.
std::vector<RecursionCandidate> many_parents(std::size_t count, std::size_t points) {
  std::vector<RecursionCandidate> out;
  for (std::size_t c = 0; c < count; ++c) {
    std::vector<Pivot> pivots;
    for (std::size_t k = 0; k < points; ++k) {
      // Each parent owns a block of 20 bar numbers: parent 0 starts at 1000, parent 1 at 1020.
      // points must therefore not exceed 20, or neighbouring parents would share bars and their
      // spans would no longer be distinct.
      pivots.push_back(search_pivot(1000 + c * 20 + k, k % 2 ? PivotKind::High : PivotKind::Low, k % 2 ? 110 : 100));
    }
    auto r = pooled("seed-" + std::to_string(100000 + c), 1, std::move(pivots));
    r.pattern = WavePattern::Impulse;
    out.push_back(std::move(r));
  }
  return out;
}

// A parent with p points has p - 1 legs, which gives the expected numbers. 80 parents with 9
// points ask for 80 x 8 = 640 spans, exactly the budget. With 10 points, 71 parents ask for 639
// and the next one crosses 640, so the span budget is reported even though the 2049 seeds would
// also have been cut.
TEST(RecursiveSeeds, SeedAndSpanLimitsAndWhichOneIsReported) {
  const ScaleGraph graph = testing::chain_graph({100, 110, 104, 120, 112, 130});
  struct Row {
    const char* name;
    std::size_t seeds;
    std::size_t points;
    search::SeedPoolTruncation truncation;
    std::uint64_t requested;
  };
  const std::vector<Row> rows = {
      {"2049 seeds are cut", 2049, 2, search::SeedPoolTruncation::SeedBudget, 128},
      {"640 spans pass", 80, 9, search::SeedPoolTruncation::None, 640},
      {"the 641st span wins over the seed cut", 2049, 10, search::SeedPoolTruncation::SpanBudget, 640},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto seeds = many_parents(row.seeds, row.points);
    auto pool = search::search_recursive_seeds(RuleSet::classic(2), graph, 0.01, {}, seeds, nullptr);
    ASSERT_TRUE(pool) << pool.error().message();
    EXPECT_EQ(pool->truncation, row.truncation);
    // The flag and the reason must agree: truncated is set exactly when the reason is not None.
    EXPECT_EQ(pool->truncated, row.truncation != search::SeedPoolTruncation::None);
    EXPECT_EQ(pool->requested_span_count, row.requested);
    EXPECT_LE(pool->seeds.size(), search::kRecursiveSeedLimit);
    for (const auto& s : pool->seeds) EXPECT_LE(s.depth, 1u);  // no second generation after a cut
  }
}

// Each leg of a parent is searched for the child patterns the parent's
// templates admit on it and the rule set defines, a span once for each
// pattern however many legs, of any parent in any generation, admit it.
// Every leg between neighbouring nodes is one edge and finds no child count;
// the only longer leg (nodes 0 to 3) finds one zigzag, 0-1-2-3, whose legs
// make the second generation.
TEST(RecursiveSeeds, EachSpanIsTargetedOnceForEveryChildPatternItsLegsAdmit) {
  const ScaleGraph graph = testing::chain_graph({100, 120, 110, 130, 115, 140, 125}, {}, 3);
  using P = WavePattern;
  // nodes holds indexes into graph.nodes, so a parent is built from the graph's own pivots and its
  // legs can be matched to the graph's edges.
  struct Parent {
    P pattern;
    std::vector<std::size_t> nodes;
  };
  struct Row {
    const char* name;
    RuleSet rule_set;
    std::vector<Parent> parents;
    // requested counts distinct spans asked for, searched those with at least one pattern to look
    // for, targeted the patterns summed over the searched spans, and seeds the child counts found.
    std::uint64_t requested, searched, targeted, seeds;
  };
  // Six nodes give five legs, the length of an impulse or diagonal; four nodes give the three legs
  // of a zigzag or flat.
  const std::vector<std::size_t> six = {0, 1, 2, 3, 4, 5}, four = {0, 1, 2, 3};
  // Motive 2 (impulse, diagonal), simple correction 4, impulse 1, any
  // correction 7 (every classic-v3 pattern but the motive two), motive 2.
  const std::vector<Row> rows = {
      {"impulse, classic-v3", RuleSet::classic(2), {{P::Impulse, six}}, 5, 5, 2 + 4 + 1 + 7 + 2, 0},
      // classic-v1 has no diagonal, running flat, barrier or expanding triangle.
      {"impulse, classic-v1", RuleSet::classic(0), {{P::Impulse, six}}, 5, 5, 1 + 3 + 1 + 4 + 1, 0},
      // Two templates: impulse or zigzag on the odd legs, zigzag on the even ones.
      {"diagonal", RuleSet::classic(2), {{P::Diagonal, six}}, 5, 5, 2 + 1 + 2 + 1 + 2, 0},
      {"zigzag", RuleSet::classic(2), {{P::Zigzag, four}}, 3, 3, 2 + 7 + 2, 0},
      {"flat", RuleSet::classic(2), {{P::Flat, four}}, 3, 3, 4 + 4 + 2, 0},
      // A sixth leg lies past every template: asked for, not searched.
      {"a leg past every template", RuleSet::classic(2), {{P::Impulse, {0, 1, 2, 3, 4, 5, 6}}}, 6, 5, 16, 0},
      // The zigzag's legs lie over the impulse's first three: only what the
      // impulse did not target there is new (the three triangles on the
      // second leg, the diagonal on the third).
      {"legs over the same spans", RuleSet::classic(2), {{P::Impulse, six}, {P::Zigzag, four}}, 5, 5, 16 + 3 + 1, 0},
      {"the same parent twice", RuleSet::classic(2), {{P::Flat, four}, {P::Flat, four}}, 3, 3, 10, 0},
      // The flat's first leg (4 simple corrections) finds the zigzag 0-1-2-3,
      // whose legs (motive, any, motive) lie over the impulse's first three:
      // the next generation targets only the triangles and the diagonal.
      {"a child's legs over spans targeted a generation before", RuleSet::classic(2),
       {{P::Impulse, six}, {P::Flat, {0, 3, 4, 5}}}, 6, 6, 16 + 4 + 3 + 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<RecursionCandidate> parents;
    for (const Parent& p : row.parents) {
      std::vector<Pivot> pivots;
      for (const std::size_t k : p.nodes) pivots.push_back(graph.nodes[k]);
      RecursionCandidate r = pooled("parent-" + std::to_string(parents.size()), pivots.size(), std::move(pivots));
      r.pattern = p.pattern;
      parents.push_back(std::move(r));
    }
    auto pool = search::search_recursive_seeds(row.rule_set, graph, 0.01, parents, {}, nullptr);
    ASSERT_TRUE(pool) << pool.error().message();
    EXPECT_EQ(pool->truncation, search::SeedPoolTruncation::None);
    // Only the last row finds a child. Its flat adds one new span, 0 to 3, to the impulse's five,
    // which makes 6 requested; its other two legs, 3 to 4 and 4 to 5, repeat spans and patterns
    // the impulse already targeted. The total is 16 + 4 + 3 + 1 = 24 patterns.
    EXPECT_EQ(pool->seeds.size(), row.seeds);
    EXPECT_EQ(pool->requested_span_count, row.requested);
    EXPECT_EQ(pool->searched_span_count, row.searched);
    EXPECT_EQ(pool->targeted_pattern_count, row.targeted);
  }
}

// The first call is both cancelled and given a tick of 0.0, and cancellation is the error that
// comes back, so it is checked before the tick. The second call drops the cancellation and the
// tick error appears.
TEST(RecursiveSeeds, EntryChecks) {
  const ScaleGraph graph = testing::chain_graph({100, 110, 104});
  CancelFlag cancelled{2};
  auto c = search::search_recursive_seeds(RuleSet::classic(0), graph, 0.0, {}, {}, &cancelled);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "wave analysis was cancelled");
  auto t = search::search_recursive_seeds(RuleSet::classic(0), graph, 0.0, {}, {}, nullptr);
  ASSERT_FALSE(t);
  EXPECT_TRUE(std::holds_alternative<WaveAnalysisError::InvalidSearchSetting>(t.error().variant()));
  // Having no parents and no seeds is valid input: the search succeeds with an empty pool and
  // reports no truncation.
  auto empty = search::search_recursive_seeds(RuleSet::classic(0), graph, 0.01, {}, {}, nullptr);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->seeds.empty());
  EXPECT_EQ(empty->truncation, search::SeedPoolTruncation::None);
}

// ---- C-wave windows ----

search::RankedCandidate zigzag(const std::vector<Pivot>& pivots, WaveDirection direction) {
  // The third pivot is the B from which a C-wave window starts, and the last one is the zigzag's
  // end. Key, score and rank keep their defaults.
  search::RankedCandidate r;
  r.candidate.pivots = pivots;
  r.candidate.evaluation.pattern = WavePattern::Zigzag;
  r.candidate.evaluation.direction = direction;
  return r;
}

TEST(CWaveWindows, WindowsFormOnlyNearTheRightEdge) {
  // 12 alternating nodes; positions 0..11, the last at 11.
  std::vector<double> prices;
  // Even positions run 100, 102, 104 and odd ones 111, 113, 115, so every step between neighbours
  // reverses direction.
  for (int i = 0; i < 12; ++i) prices.push_back(i % 2 ? 110 + i : 100 + i);
  const ScaleGraph graph = testing::chain_graph(prices);
  const auto& n = graph.nodes;
  // The last node is at position 11. A zigzag ending at 7, four nodes before it, still forms a
  // window; one ending at 6, five nodes before it, forms none.
  for (const auto& [c_position, windows] : std::vector<std::pair<std::size_t, std::uint64_t>>{{7, 1}, {6, 0}}) {
    SCOPED_TRACE(c_position);
    search::SearchOutcome outcome;
    outcome.candidates.push_back(
        zigzag({n[c_position - 3], n[c_position - 2], n[c_position - 1], n[c_position]}, WaveDirection::Down));
    auto r = search::search_c_wave_windows(RuleSet::classic(1), graph, 0.01, outcome, {}, nullptr);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->window_count, windows);
  }
}

TEST(CWaveWindows, NineWindowsSearchTheLatestEightInBOrder) {
  std::vector<double> prices;
  for (int i = 0; i < 14; ++i) prices.push_back(i % 2 ? 120 - i : 100 + i);
  const ScaleGraph graph = testing::chain_graph(prices);
  const auto& n = graph.nodes;
  search::SearchOutcome outcome;
  // b runs from 2 to 10, which gives nine zigzags with different B pivots. All end on the last
  // node, so distance from the right edge rules none of them out.
  for (std::size_t b = 2; b <= 10; ++b) outcome.candidates.push_back(zigzag({n[0], n[1], n[b], n.back()}, WaveDirection::Up));
  auto r = search::search_c_wave_windows(RuleSet::classic(1), graph, 0.01, outcome, {}, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  // window_count includes windows that the limit drops, while searched_window_count does not; the
  // gap between 9 and 8 is what sets truncated.
  EXPECT_EQ(r->window_count, 9u);
  EXPECT_EQ(r->searched_window_count, 8u);
  EXPECT_TRUE(r->truncated);
  // This has to stop the test on a wrong size, because the loop below indexes eight windows.
  ASSERT_EQ(r->windows.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(r->windows[i].b_pivot, n[3 + i].id);  // node 2 is the oldest B
  EXPECT_LE(r->evaluations, search::kCWaveEvaluationBudget);
}

// Groups of same-kind pivots in the order of a rising impulse, every pivot
// of a group linked to every pivot of the next: from B to the last node run
// 5^4 = 625 five-leg paths, each a complete count to evaluate.
ScaleGraph impulse_lattice() {
  ScaleGraph g;
  std::uint64_t bar = 1;
  // Appends a node two bars after the previous one and returns its index. Nodes must be added in
  // time order, because the edge loop below takes index order for bar order.
  const auto add = [&](PivotKind kind, double price) {
    g.nodes.push_back(search_pivot(bar, kind, price));
    bar += 2;
    return g.nodes.size() - 1;
  };
  add(PivotKind::Low, 90);                         // the zigzag's start
  add(PivotKind::High, 130);                       // its A
  std::vector<std::vector<std::size_t>> groups{{add(PivotKind::Low, 100)}};  // B
  // The groups spread upward by at most 2.0: 120 to 122, 110 to 112, 150 to 152 and 130 to 132.
  // Whichever pivots a path takes, wave 4 stays above the end of wave 1 (130 against 122), and
  // wave 3 covers at least 38 points against at most 22 for wave 1, so it is never the shortest.
  const std::pair<PivotKind, double> levels[] = {
      {PivotKind::High, 120}, {PivotKind::Low, 110}, {PivotKind::High, 150}, {PivotKind::Low, 130}};
  for (const auto& [kind, price] : levels) {
    groups.emplace_back();
    for (int k = 0; k < 5; ++k) groups.back().push_back(add(kind, price + 0.5 * k));
  }
  groups.push_back({add(PivotKind::High, 165)});  // the last node, wave 5's end
  // Only neighbouring groups are linked, which gives 5 + 25 + 25 + 25 + 5 = 85 edges. The zigzag's
  // start and A belong to no group and get no edges, so paths begin at B.
  for (std::size_t i = 0; i + 1 < groups.size(); ++i) {
    for (const std::size_t s : groups[i]) {
      for (const std::size_t e : groups[i + 1]) {
        const Pivot& a = g.nodes[s];
        const Pivot& b = g.nodes[e];
        SearchEdge edge;
        edge.id = graph::edge_id(a, b);
        edge.start = a.id;
        edge.end = b.id;
        edge.start_bar_index = a.bar_index;
        edge.end_bar_index = b.bar_index;
        edge.start_time_ms = a.time_ms;
        edge.end_time_ms = b.time_ms;
        edge.start_price = a.price;
        edge.end_price = b.price;
        edge.price_delta = b.price - a.price;
        edge.absolute_move = std::fabs(edge.price_delta);
        edge.duration_ms = b.time_ms - a.time_ms;
        // The end pivot always lies on a later bar, so this count is above zero and the slope
        // below can divide by it.
        edge.bar_count = b.bar_index - a.bar_index;
        // The multiple equals the price move, as if the average true range were 1.0.
        edge.atr_multiple = edge.absolute_move;
        edge.slope_per_bar = edge.price_delta / static_cast<double>(edge.bar_count);
        // Counts the nodes between the two ends. From B at index 2 to the last pivot of the first
        // group at index 7 there are 4. The end index is always the larger, so the unsigned
        // subtraction does not wrap.
        edge.internal_pivot_count = e - s - 1;
        edge.direction = edge.price_delta > 0 ? WaveDirection::Up : WaveDirection::Down;
        edge.scale = a.scale;
        g.edges.push_back(std::move(edge));
      }
    }
  }
  // Puts the edges in ascending id order, which the nested loops do not ensure.
  std::sort(g.edges.begin(), g.edges.end(), [](const SearchEdge& a, const SearchEdge& b) { return a.id < b.id; });
  return g;
}

TEST(CWaveWindows, EvaluationsStopAtTheBudget) {
  const ScaleGraph graph = impulse_lattice();
  const auto& n = graph.nodes;
  search::SearchOutcome outcome;
  // Node 2 is the lattice's B and the last node ends wave 5, so this one zigzag opens a single
  // window that holds all 625 paths.
  outcome.candidates.push_back(zigzag({n[0], n[1], n[2], n.back()}, WaveDirection::Up));
  auto r = search::search_c_wave_windows(RuleSet::classic(1), graph, 0.01, outcome, {}, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->windows.size(), 1u);
  // 512 counts evaluated; the 513th is refused and marks the window cut.
  EXPECT_EQ(r->evaluations, search::kCWaveEvaluationBudget);
  // The cut must show both on the window and on the whole result.
  EXPECT_TRUE(r->windows[0].truncated);
  EXPECT_TRUE(r->truncated);
}

// The outcome holds no candidates, so the errors come from the checks on entry and not from
// searching a window. As in the seed search, cancellation wins over a bad tick.
TEST(CWaveWindows, EntryChecksInOrder) {
  const ScaleGraph graph = testing::chain_graph({100, 110, 104});
  const search::SearchOutcome none;
  CancelFlag cancelled{2};
  auto c = search::search_c_wave_windows(RuleSet::classic(0), graph, 0.0, none, {}, &cancelled);
  ASSERT_FALSE(c);
  EXPECT_TRUE(std::holds_alternative<WaveAnalysisError::Cancelled>(c.error().variant()));
  // NaN makes every ordered comparison false and infinity is greater than zero, so a plain test
  // for tick <= 0 would let both through. These values require the tick to be finite as well as
  // positive.
  for (const double tick : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto t = search::search_c_wave_windows(RuleSet::classic(0), graph, tick, none, {}, nullptr);
    ASSERT_FALSE(t);
    EXPECT_TRUE(std::holds_alternative<WaveAnalysisError::InvalidSearchSetting>(t.error().variant()));
  }
  // The tick is valid here, so the rule set is the only thing to refuse. from_id accepts an
  // unknown name, and the search is what reports it.
  auto u = search::search_c_wave_windows(RuleSet::from_id("other"), graph, 0.01, none, {}, nullptr);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message(), "unsupported wave rule set: other");
}

// ---- Developing prefixes ----

TEST(DevelopingPrefixes, FirstRecordedOfEachShapeSurvives) {
  const Pivot a = search_pivot(1, PivotKind::Low, 100), b = search_pivot(3, PivotKind::High, 110);
  const Pivot dev = search_pivot(5, PivotKind::Low, 104, 1.0, PivotState::Developing);
  // Three pivots make two legs, hence two edge ids. The other snapshots are copies of this one
  // with a single change each.
  PrefixSnapshot first{{a, b, dev}, {"e1", "e2"}, {}, 4, false, WaveDirection::Up, WavePattern::Zigzag};
  first.priority.confirmed_point_count = 1;
  PrefixSnapshot better = first;
  better.priority.confirmed_point_count = 9;  // same shape: still dropped
  PrefixSnapshot other = first;
  other.pattern = WavePattern::Flat;
  PrefixSnapshot elsewhere = first;
  // Without its last pivot the snapshot ends at b instead of the developing pivot, so it is left
  // out.
  elsewhere.pivots.pop_back();
  const std::vector<PrefixSnapshot> recorded = {first, better, elsewhere, other};
  auto kept = search::collect_developing_prefixes(recorded, dev.id);
  // Of the four recorded, better repeats the shape of first and elsewhere ends on another pivot.
  // The two that remain keep their recorded order, and the pattern alone is enough to make other a
  // different shape.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].priority.confirmed_point_count, 1u);
  EXPECT_EQ(kept[1].pattern, WavePattern::Flat);
}

TEST(DevelopingPrefixes, ThirtyDistinctKeepTheFirstTwentyFourInSnapshotOrder) {
  const Pivot dev = search_pivot(99, PivotKind::Low, 104, 1.0, PivotState::Developing);
  std::vector<PrefixSnapshot> recorded;
  for (int i = 0; i < 30; ++i) {
    // Each snapshot starts on its own bar, from 1 to 59, so all thirty shapes are distinct and
    // none is dropped as a repeat.
    const Pivot start = search_pivot(1 + 2 * static_cast<std::uint64_t>(i), PivotKind::High, 120);
    PrefixSnapshot s{{start, dev}, {"e" + std::to_string(i)}, {}, 4, false, WaveDirection::Down, WavePattern::Zigzag};
    // The product is taken before the remainder, and since 7 and 30 share no factor, i * 7 % 30
    // takes each value from 0 to 29 once. i = 1 gives 993 and i = 5 gives 995, so the strengths
    // are the distinct values 971 to 1000 in mixed order.
    s.priority.minimum_strength_milli = 1000 - i * 7 % 30;  // recorded out of key order
    recorded.push_back(s);
  }
  const auto kept = search::kept_developing_prefixes(recorded, dev.id);
  ASSERT_EQ(kept.size(), search::kMaxDevelopingPrefixes);
  // The comparison can be strict because no two strengths are equal.
  for (std::size_t i = 1; i < kept.size(); ++i) {
    EXPECT_GT(kept[i - 1].priority.minimum_strength_milli, kept[i].priority.minimum_strength_milli);
  }
  // The 24 strongest run from 1000 down to 977, so 971 to 976 are dropped. A cut made before
  // sorting would leave a different last value.
  EXPECT_EQ(kept.back().priority.minimum_strength_milli, 1000 - 23);  // the 6 weakest are gone
}

// ---- Frame constraint pass ----

struct PassFixture {
  std::vector<Pivot> pivots;
  PassFixture() {
    // Gives lows of 100, 102, 104 and 106 and highs of 111, 113, 115 and 117 in turn, on bars 1 to
    // 15 with a gap of two.
    for (std::uint64_t i = 0; i < 8; ++i) {
      pivots.push_back(search_pivot(1 + 2 * i, i % 2 ? PivotKind::High : PivotKind::Low, i % 2 ? 110.0 + i : 100.0 + i));
    }
  }
  // Every ranked candidate uses the same first four pivots, which the combinations also contain. A
  // soft point on one of them therefore matches all candidates alike, and the bonus cannot change
  // their order.
  search::RankedCandidate ranked(std::string id, std::uint16_t score, std::uint64_t rank) const {
    search::RankedCandidate r;
    r.candidate.evaluation.candidate_key = std::move(id);
    r.candidate.evaluation.pattern = WavePattern::Zigzag;
    r.candidate.pivots = {pivots[0], pivots[1], pivots[2], pivots[3]};
    r.ranking_score = score;
    r.rank = rank;
    return r;
  }
  combination::CombinationCandidate combination(std::string id, std::uint16_t score, std::uint64_t rank,
                                               WavePattern pattern = WavePattern::Wxy) const {
    combination::CombinationCandidate c;
    c.evaluation.candidate_id = std::move(id);
    c.evaluation.pattern_type = pattern;
    c.score.weakest_component_basis_points = score;
    c.rank = rank;
    using R = child_grammar::WaveRole;
    // A Wxy takes the first four roles and a Wxyxz all six. The longer one carries X twice, on
    // pivots 2 and 4, which the pinned anchor test relies on.
    const R roles[] = {R::Root, R::W, R::X, R::Y, R::X, R::Z};
    const std::size_t n = pattern == WavePattern::Wxyxz ? 6 : 4;
    for (std::size_t k = 0; k < n; ++k) {
      c.geometry.pivots.push_back(pivots[k]);
      c.geometry.anchors.push_back({roles[k], pivots[k]});
    }
    return c;
  }
  // The point has no label, so it asks for a time and price without naming a wave.
  constraints::ConstraintItem soft_point(std::string id, std::size_t k) const {
    return {std::move(id), constraints::ConstraintStrength::Soft,
            constraints::PointTarget{std::nullopt, pivots[k].time_ms, pivots[k].price}};
  }
};

// The scores 7000, 6000, 5000 and 4000 alternate between the lists, so ranking each list by itself
// would give wrong ranks. The pass writes the new ranks into both lists in place.
TEST(FrameConstraintPass, RanksBothListsTogetherWithTheSoftBonus) {
  const PassFixture f;
  struct Row {
    const char* name;
    std::vector<constraints::ConstraintItem> items;
    std::uint16_t bonus;
  };
  // The bonus of 500 is divided among the items in whole basis points: 500 / 3 is 166, so three
  // matches give 498 and not 500.
  const std::vector<Row> rows = {
      {"no soft items: no bonus", {}, 0},
      {"one item matched: 500", {f.soft_point("s1", 1)}, 500},
      {"three matched: 3 x 166", {f.soft_point("s1", 1), f.soft_point("s2", 2), f.soft_point("s3", 3)}, 498},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<search::RankedCandidate> ranked = {f.ranked("r-a", 6000, 1), f.ranked("r-b", 5000, 2)};
    std::vector<combination::CombinationCandidate> combos = {f.combination("c-a", 7000, 1),
                                                             f.combination("c-b", 4000, 2)};
    constraints::ConstraintSet set;
    set.items = row.items;
    auto out = frame::build_frame_candidates(ranked, combos, f.pivots, RuleSet::classic(3), 0.01, set);
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->preferences.size(), 4u);
    // One ranking over both lists: the strongest combination takes rank 1.
    EXPECT_EQ(combos[0].rank, 1u);
    EXPECT_EQ(ranked[0].rank, 2u);
    EXPECT_EQ(ranked[1].rank, 3u);
    EXPECT_EQ(combos[1].rank, 4u);
    const auto& top = out->preferences[0];
    EXPECT_EQ(top.candidate_id, "c-a");
    EXPECT_EQ(top.position, 1u);  // the rank it had before the pass
    EXPECT_EQ(top.bonus_basis_points, row.bonus);
    EXPECT_EQ(top.total_score, 7000u + row.bonus);
    EXPECT_EQ(top.matches.size(), row.items.size());
    EXPECT_FALSE(out->empty_due_to_constraints);
  }
}

TEST(FrameConstraintPass, PinnedAnchorsEachClaimTheirOwnPoint) {
  const PassFixture f;
  std::vector<search::RankedCandidate> ranked;
  // Builds a new candidate for each pass, because the first pass removes its candidate from
  // combos.
  const auto wxyxz = [&] { return f.combination("c-a", 7000, 1, WavePattern::Wxyxz); };
  std::vector<combination::CombinationCandidate> combos = {wxyxz()};
  constraints::PinnedCandidate pinned;
  pinned.id = "pin";
  // This is the id of RuleSet::classic(3), the rule set passed to the calls below: the argument
  // counts from 0 and the id from 1.
  pinned.rule_set = "classic-v4";
  pinned.pattern = WavePattern::Wxyxz;
  pinned.lineage_id = "lineage";
  // offset moves the anchor off the pivot's price. The 0.002 used for p2 is a fifth of the 0.01
  // tick, and it makes p2 differ from p1 while both still point at pivot 2.
  const auto anchor = [&](std::string id, WaveLabel label, std::size_t k, double offset) {
    return constraints::ConstraintItem{std::move(id), constraints::ConstraintStrength::Hard,
                                       constraints::PointTarget{point_label(label), f.pivots[k].time_ms,
                                                                f.pivots[k].price + offset}};
  };
  // Two anchors on the same labelled point (same label and time): the one
  // point can satisfy only one of them.
  pinned.anchors = {anchor("p1", WaveLabel::X, 2, 0.0), anchor("p2", WaveLabel::X, 2, 0.002)};
  constraints::ConstraintSet set;
  set.pinned_candidate = pinned;
  auto out = frame::build_frame_candidates(ranked, combos, f.pivots, RuleSet::classic(3), 0.01, set);
  ASSERT_TRUE(out) << out.error().message();
  // The pass removes the mismatched candidate from the caller's list and also reports one conflict
  // that gives the reason.
  EXPECT_TRUE(combos.empty());
  ASSERT_EQ(out->conflicts.size(), 1u);
  EXPECT_EQ(out->conflicts[0].code, "PINNED_CANDIDATE_MISMATCH");
  EXPECT_TRUE(out->empty_due_to_constraints);

  // With the second anchor on the X at pivot 4, each anchor has a point of its own, so the
  // candidate stays and no conflict is reported.
  combos = {wxyxz()};
  // The set holds its own copy of the pinned candidate, so the anchors are changed there and not
  // in pinned.
  set.pinned_candidate->anchors = {anchor("p1", WaveLabel::X, 2, 0.0), anchor("p2", WaveLabel::X, 4, 0.0)};
  out = frame::build_frame_candidates(ranked, combos, f.pivots, RuleSet::classic(3), 0.01, set);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(combos.size(), 1u);
  EXPECT_TRUE(out->conflicts.empty());
}

}  // namespace
}  // namespace vd::wave_core
