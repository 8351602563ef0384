// The whole-history structure: components, coverage chains, hypotheses,
// invariants, lower-degree mapping and node labels.
#include <gtest/gtest.h>

#include <random>

#include "wave_core/global/structure.hpp"
#include "wave_core/global/subwaves.hpp"

namespace vd::wave_core::global {
namespace {

// Pivot times in the hand-made histories are multiples of this, so it shows up inside expected
// ids: position 3 is 10800000 ms.
constexpr std::int64_t kHour = 3'600'000;

// Alternating slow pivots at the given prices, one hour apart, the first a
// low when the second price is above it.
std::vector<Pivot> slow_pivots(std::initializer_list<double> prices, std::int64_t step = kHour,
                               PivotScale scale = PivotScale::Slow) {
  std::vector<Pivot> out;
  const std::vector<double> v(prices);
  // With two or more prices the first kind follows from the first step: {130, 125, ...} starts
  // with a high. A single price, or two equal ones, starts with a low.
  bool high = v.size() > 1 && v[1] < v[0];
  for (std::size_t i = 0; i < v.size(); ++i) {
    Pivot p;
    p.scale = scale;
    p.time_ms = static_cast<std::int64_t>(i) * step;
    p.price = v[i];
    p.kind = high ? PivotKind::High : PivotKind::Low;
    // The id repeats scale, time and kind, so a test that later moves a pivot in time has to
    // change the id as well.
    p.id = PivotId{scale, p.time_ms, p.kind};
    // Position in the list and bar index agree here, which lets tests talk about pivots by
    // position alone.
    p.bar_index = i;
    p.strength_atr = 1.0;
    p.confirmed_at_ms = p.time_ms;
    out.push_back(p);
    // Kinds alternate whatever the prices do, so callers must pass prices that really swing up and
    // down; nothing here checks that.
    high = !high;
  }
  return out;
}

// Joins each pivot to its neighbour, giving n - 1 segments for n pivots when no two neighbours
// share a price. Fewer than two pivots give an empty list.
std::vector<GlobalSegment> slow_segments(const std::vector<Pivot>& pivots) {
  std::vector<GlobalSegment> out;
  for (std::size_t i = 1; i < pivots.size(); ++i) {
    const Pivot& a = pivots[i - 1];
    const Pivot& b = pivots[i];
    // A flat step has neither direction, and the choice below would call it Down, so it yields no
    // segment.
    if (a.price == b.price) continue;
    GlobalSegment s;
    s.start_pivot_id = pivot_id_text(a);
    s.end_pivot_id = pivot_id_text(b);
    s.id = "global:" + s.start_pivot_id + ">" + s.end_pivot_id;
    s.start_time_ms = a.time_ms;
    s.end_time_ms = b.time_ms;
    s.start_price = a.price;
    s.end_price = b.price;
    s.direction = b.price > a.price ? WaveDirection::Up : WaveDirection::Down;
    // Only the end pivot decides this: a segment that starts at a developing pivot but ends at a
    // confirmed one is not provisional.
    s.provisional = b.state == PivotState::Developing;
    out.push_back(s);
  }
  return out;
}

// Runs the whole pipeline with no lower timeframe windows, so the nodes come from the slow pivots
// alone.
HypothesisResult build(const std::vector<Pivot>& pivots, std::string_view rule_set = "classic-v1") {
  const auto segments = slow_segments(pivots);
  auto r = build_hypotheses(pivots, segments, RuleSet::from_id(rule_set), 0.01, LowerTimeframeWindows{"1h", {}});
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. After a failure the caller gets an empty result, which is why tests
  // assert on the hypotheses before indexing them.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? std::move(*r) : HypothesisResult{};
}

TEST(GlobalHypotheses, FewerThanTwoSlowPivotsGiveNothing) {
  for (const auto& pivots : {std::vector<Pivot>{}, slow_pivots({1.0})}) {
    const auto r = build(pivots);
    EXPECT_TRUE(r.hypotheses.empty());
    EXPECT_TRUE(r.nodes.empty());
    EXPECT_EQ(r.max_degree_depth, 0u);
  }
}

// One segment is too short for a component of three or five legs, so the hypothesis exists but
// leaves its single segment unresolved.
TEST(GlobalHypotheses, TwoSlowPivotsGiveOnePartialHypothesis) {
  const auto r = build(slow_pivots({1.0, 2.0}));
  ASSERT_EQ(r.hypotheses.size(), 1u);
  const GlobalHypothesis& h = r.hypotheses[0];
  // The id holds the rank and a hash of the coverage chain's key. In that key each item follows a
  // bar, and u0 stands for the unresolved segment that starts at position 0.
  EXPECT_EQ(h.id, "global-hypothesis-1-" + hex16(fnv1a64("|u0")));
  EXPECT_EQ(h.role, "primary");
  EXPECT_EQ(h.state, "partial");
  EXPECT_EQ(h.covered_segment_count, 0u);
  EXPECT_EQ(h.unresolved_segment_count, 1u);
  EXPECT_EQ(h.total_segment_count, 1u);
  EXPECT_EQ(h.coverage_ratio, 0.0);
  EXPECT_EQ(h.unresolved_reasons, std::vector<std::string>{"unresolvedSlowSegments"});
  ASSERT_EQ(r.nodes.size(), 1u);
  // The trailing 0:1 is the pair of pivot positions that the unresolved stretch runs between.
  EXPECT_EQ(r.nodes[0].id, h.id + ":unresolved:0:1");
  EXPECT_EQ(r.nodes[0].state, "unresolved");
  EXPECT_EQ(r.nodes[0].path_text, "主浪 ?");
  // An unresolved segment is still assigned to a node; the primary hypothesis has to account for
  // every slow segment, resolved or not.
  ASSERT_EQ(r.assignments.size(), 1u);
}

// Six pivots make five segments, and one impulse from position 0 to 5 takes them all, so the
// coverage ratio is 5 / 5 = 1.0 and nothing is left unresolved.
TEST(GlobalHypotheses, TextbookImpulseIsThePrimaryRoot) {
  const auto pivots = slow_pivots({100, 110, 105, 125, 118, 130});
  const auto r = build(pivots);
  ASSERT_FALSE(r.hypotheses.empty());
  const GlobalHypothesis& h = r.hypotheses[0];
  EXPECT_EQ(h.state, "confirmed");
  EXPECT_EQ(h.coverage_ratio, 1.0);
  EXPECT_TRUE(h.unresolved_reasons.empty());
  ASSERT_EQ(h.root_node_ids, std::vector<std::string>{h.id + ":root:0:0:5"});
  std::vector<std::string> roles, labels, paths;
  for (const GlobalNode& n : r.nodes) {
    // The node list is shared by all hypotheses, so nodes of any alternatives must be skipped
    // before roles and labels are collected.
    if (n.hypothesis_id != h.id) continue;
    if (n.parent_id) {
      roles.push_back(n.role);
      labels.push_back(n.display_label);
      paths.push_back(n.path_text);
      // rfind with position 0 can match only at the start of the string, which makes this a prefix
      // test: a leg's id extends its root's id.
      EXPECT_EQ(n.id.rfind(h.id + ":root:0:0:5:d0:", 0), 0u);
    } else {
      EXPECT_EQ(n.display_label, "推动浪");
      EXPECT_EQ(n.pattern_type, "impulse");
      EXPECT_EQ(n.direction, WaveDirection::Up);
    }
  }
  EXPECT_EQ(roles, (std::vector<std::string>{"one", "two", "three", "four", "five"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(paths, (std::vector<std::string>{"主浪 1", "主浪 2", "主浪 3", "主浪 4", "主浪 5"}));
  // The root comes just before its first leg.
  EXPECT_EQ(r.nodes[0].id, h.id + ":root:0:0:5");
  // There are five slow segments, so the total stays a multiple of five however many hypotheses
  // are returned.
  EXPECT_EQ(r.assignments.size() % 5, 0u);
}

TEST(GlobalHypotheses, DevelopingLastPivotMakesTheHypothesisDeveloping) {
  auto pivots = slow_pivots({100, 110, 105, 125, 118, 130});
  pivots.back().state = PivotState::Developing;
  // A developing pivot has no confirmation time, so the state and this field are changed together.
  pivots.back().confirmed_at_ms.reset();
  const auto r = build(pivots);
  ASSERT_FALSE(r.hypotheses.empty());
  EXPECT_EQ(r.hypotheses[0].state, "developing");
  for (const GlobalNode& n : r.nodes) {
    if (n.hypothesis_id != r.hypotheses[0].id) continue;
    // Two kinds of node end at the last pivot, the root and its fifth leg, and both become
    // developing. Legs one to four end earlier and stay confirmed.
    const bool touches_last = n.end_time_ms == pivots.back().time_ms;
    EXPECT_EQ(n.state, touches_last ? "developing" : "confirmed") << n.id;
  }
}

TEST(GlobalHypotheses, DevelopingPivotInsideTheHistoryOnlyEndsComponents) {
  auto pivots = slow_pivots({100, 110, 105, 125, 118, 130, 120, 128, 122, 140});
  // Position 5 is the high at 130, with four more pivots after it, so the developing pivot sits
  // inside the history instead of at its end.
  pivots[5].state = PivotState::Developing;
  pivots[5].confirmed_at_ms.reset();
  const auto segments = slow_segments(pivots);
  const auto r = build_hypotheses(pivots, segments, RuleSet::from_id("classic-v3"), 0.01, LowerTimeframeWindows{"1h", {}});
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_FALSE(r->hypotheses.empty());
  // No component leg starts at the developing pivot: it may only end a component.
  const std::string developing_id = pivot_id_text(pivots[5]);
  for (const GlobalNode& n : r->nodes) {
    // Only nodes with a parent are component legs. Nodes without one, such as an unresolved
    // stretch, are left out of the check because the rule does not speak about them.
    if (n.parent_id) { EXPECT_NE(n.start_pivot_id, developing_id) << n.id; }
  }
}

// The same pivots run under two rule sets: classic-v4 must leave the variant list empty, while
// whatever classic-v5 lists must have a well-formed id and evidence.
TEST(GlobalHypotheses, ClassicV5ListsVariantsOnlyForImpulses) {
  const auto pivots = slow_pivots({100, 110, 105, 125, 118, 130});
  const auto v4 = build(pivots, "classic-v4");
  for (const auto& h : v4.hypotheses) EXPECT_TRUE(h.v5_variants.empty());
  const auto v5 = build(pivots, "classic-v5");
  for (const auto& h : v5.hypotheses) {
    for (const auto& v : h.v5_variants) {
      // A variant's id begins with the id of the node it belongs to, followed by the variant's
      // name, so it can be traced back to that node.
      EXPECT_EQ(v.id.rfind(v.parent_node_id + ":v5:" + v.variant + ":", 0), 0u);
      EXPECT_TRUE(std::is_sorted(v.evidence_rule_ids.begin(), v.evidence_rule_ids.end()));
      // In a sorted list equal ids are neighbours, so finding no equal pair here proves that no
      // rule id appears twice. This check depends on the sort check before it.
      EXPECT_EQ(std::adjacent_find(v.evidence_rule_ids.begin(), v.evidence_rule_ids.end()),
                v.evidence_rule_ids.end());
    }
  }
}

// ---- coverage ---------------------------------------------------------------

SkeletonEdge edge(std::uint64_t start, std::uint64_t end, bool corrective, std::string id, std::int64_t score = 100) {
  // Builds an edge over the segments from start up to end. The caller must store it in the list
  // whose index equals start, since the selection looks edges up by start position.
  SkeletonEdge e;
  e.start = start;
  e.end = end;
  e.corrective = corrective;
  // The pattern follows the corrective flag, so all motive edges from this helper share one
  // pattern and all corrective ones another. The test for alternatives relies on that.
  e.pattern = corrective ? WavePattern::Zigzag : WavePattern::Impulse;
  e.id = std::move(id);
  e.score = score;
  return e;
}

// Two motive edges may not follow each other in a chain, and unresolved segments between them do
// not lift the ban. The refused edge's segments then turn up one by one as unresolved items.
TEST(GlobalCoverage, MotiveAfterMotiveIsRefusedAlsoAcrossAGap) {
  struct Case {
    const char* name;
    bool second_corrective;
    std::uint64_t second_start;
    std::string expected_key;
  };
  // Edge m1 covers segments 0 to 2. In the last case c2 starts at 4 and covers 4 and 5, so only
  // segment 3 is unresolved and the key reads |m1|u3|c2.
  const Case cases[] = {
      {"motive then motive", false, 3, "|m1|u3|u4|u5"},
      {"motive then corrective", true, 3, "|m1|c2"},
      {"motive, gap, motive", false, 4, "|m1|u3|u4|u5"},
      {"motive, gap, corrective", true, 4, "|m1|u3|c2"},
  };
  for (const Case& c : cases) {
    // Seven positions are seven pivots, hence six segments; the last position has no outgoing edge
    // but still needs its own list.
    std::vector<std::vector<SkeletonEdge>> edges(7);
    edges[0].push_back(edge(0, 3, false, "m1"));
    edges[c.second_start].push_back(edge(c.second_start, 6, c.second_corrective, "c2"));
    const auto chains = select_coverage_chains(edges);
    ASSERT_FALSE(chains.empty()) << c.name;
    EXPECT_EQ(chains[0].key, c.expected_key) << c.name;
    EXPECT_EQ(chains[0].key_hash, fnv1a64(chains[0].key)) << c.name;
    // Each segment is counted exactly once, as covered or as unresolved, so the two always add up
    // to the six segments.
    EXPECT_EQ(chains[0].covered + chains[0].unresolved, 6u) << c.name;
  }
}

TEST(GlobalCoverage, FewerLongerEdgesWinAtEqualCoverage) {
  std::vector<std::vector<SkeletonEdge>> edges(7);
  // The long edge gets score 1 against 1000 for the short ones, so it can come first only if
  // length counts before score. Edge b is corrective because a motive b could not follow a.
  edges[0].push_back(edge(0, 6, false, "long", 1));
  edges[0].push_back(edge(0, 3, false, "a", 1000));
  edges[3].push_back(edge(3, 6, true, "b", 1000));
  const auto chains = select_coverage_chains(edges);
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0].key, "|long");  // 36 x 100 beats 2 x 9 x 100
  EXPECT_EQ(chains[1].key, "|a|b");
}

// All three edges cover the same span. By score alone i2 (200) would come second, but it repeats
// the impulse of i1, so z1 (100) takes the alternative's place.
TEST(GlobalCoverage, AlternativePrefersAnotherPatternSequence) {
  std::vector<std::vector<SkeletonEdge>> edges(4);
  edges[0].push_back(edge(0, 3, false, "i1", 300));
  edges[0].push_back(edge(0, 3, false, "i2", 200));
  auto zz = edge(0, 3, true, "z1", 100);
  edges[0].push_back(zz);
  const auto chains = select_coverage_chains(edges);
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[0].key, "|i1");
  EXPECT_EQ(chains[1].key, "|z1");  // the second impulse shares the first one's signature
}

// Compares the chain selection with a second implementation on random graphs. Both must return the
// same chains in the same order, so a change to ranking or tie-breaking has to be made in both.
TEST(GlobalCoverage, SharedTailsMatchTheCopyingForm) {
  // The fixed seed lets a failing round be repeated on the next run.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 40; ++round) {
    const std::size_t n = 2 + rng() % 60;
    std::vector<std::vector<SkeletonEdge>> edges(n);
    for (std::size_t s = 0; s + 1 < n; ++s) {
      // Between zero and three edges leave each position. Positions with none force unresolved
      // segments into the chains.
      const int count = static_cast<int>(rng() % 4);
      for (int k = 0; k < count; ++k) {
        // An edge spans one to eight segments and is cut off at the last position, so it never
        // points outside the graph.
        const std::uint64_t end = std::min<std::uint64_t>(n - 1, s + 1 + rng() % 8);
        // Scores are drawn from just five values, 0 to 4, so ties are frequent and the
        // tie-breaking rules get exercised as well.
        edges[s].push_back(edge(s, end, rng() % 2 == 0, "e" + std::to_string(s) + "_" + std::to_string(k),
                                static_cast<std::int64_t>(rng() % 5)));
      }
    }
    const auto a = select_coverage_chains(edges);
    const auto b = select_coverage_chains_copying(edges);
    // Must be fatal: the loop below indexes both lists with the same counter.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].key, b[i].key);
      EXPECT_EQ(a[i].key_hash, b[i].key_hash);
      EXPECT_EQ(a[i].covered + a[i].unresolved, n - 1);
    }
  }
}

// ---- components ---------------------------------------------------------------

TEST(GlobalComponents, LegGraphJoinsOnlyCleanOppositeLegs) {
  // 0 low 100, 1 high 110, 2 low 100 (equal to 0), 3 high 120, 4 low 99.99.
  auto pivots = slow_pivots({100, 110, 100, 120, 99.99});
  // Entry i lists the later positions where a leg from i may end. The expectations compare whole
  // vectors, so the ascending order matters too.
  const LegGraph g = build_leg_graph(pivots);
  // 0 -> 1 clean; 0 -> 3 passes pivot 2 at exactly 100 (clean); 0 -> 2 same kind.
  EXPECT_EQ(g[0], (std::vector<std::uint32_t>{1, 3}));
  // 1 -> 4 passes 120 above 110: dirty; 3 -> 4 clean.
  EXPECT_EQ(g[1], (std::vector<std::uint32_t>{2}));
  // The drop from 120 to 99.99 has no pivot in between, so nothing can make it dirty.
  EXPECT_EQ(g[3], (std::vector<std::uint32_t>{4}));
}

TEST(GlobalComponents, PathsKeepOnlyThreeAndFiveLegs) {
  // A full chain graph over 7 positions where every neighbour step is a leg.
  LegGraph g(7);
  for (std::uint32_t i = 0; i + 1 < 7; ++i) g[i].push_back(i + 1);
  // In this chain graph there is exactly one way from 0 to each target, and it has as many legs as
  // the target's number: target 4 means four legs, which is dropped.
  for (std::uint32_t target : {2u, 3u, 4u, 5u}) {
    std::vector<std::vector<std::uint32_t>> paths;
    // The caller seeds the path with its start position and passes it by reference along with the
    // counter, so each target gets fresh ones.
    std::vector<std::uint32_t> path{0};
    std::uint64_t counter = 0;
    enumerate_leg_paths(g, target, 0, path, paths, counter, 100);
    const bool kept = target == 3 || target == 5;
    EXPECT_EQ(paths.size(), kept ? 1u : 0u) << target;
  }
  std::vector<std::vector<std::uint32_t>> paths;
  std::vector<std::uint32_t> path{0};
  std::uint64_t counter = 0;
  // Target 3 was kept above with a limit of 100. With a limit of 0 the same search ends empty, so
  // the limit is checked before a path is stored.
  enumerate_leg_paths(g, 3, 0, path, paths, counter, 0);
  EXPECT_TRUE(paths.empty());
}

TEST(GlobalComponents, StrengthPointsRoundHalvesUp) {
  EXPECT_EQ(strength_points(1.234), 123);
  EXPECT_EQ(strength_points(0.005), 1);
  EXPECT_EQ(strength_points(-3.0), 0);
  EXPECT_EQ(strength_points(std::nan("")), 0);
  EXPECT_EQ(strength_points(1e300), std::numeric_limits<std::int64_t>::max());
}

// The wxy entry leads in spite of its score of 10. The zigzags tie at 900, so the id decides and a
// comes before b.
TEST(GlobalComponents, CombinationsSortFirstThenScoreThenId) {
  std::vector<ComponentCandidate> list(4);
  list[0].id = "zigzag:b";
  list[0].score = 900;
  list[0].pattern = WavePattern::Zigzag;
  list[1].id = "wxy:x";
  list[1].score = 10;
  list[1].pattern = WavePattern::Wxy;
  list[2].id = "zigzag:a";
  list[2].score = 900;
  list[2].pattern = WavePattern::Zigzag;
  // An exact copy of an entry; it must be gone after the call, which leaves three of the four.
  list[3] = list[2];
  sort_and_dedup_components(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, "wxy:x");
  EXPECT_EQ(list[1].id, "zigzag:a");
  EXPECT_EQ(list[2].id, "zigzag:b");
}

TEST(GlobalComponents, SkippedPivotsCostTwentyFivePointsEach) {
  // Zigzag down over positions 0, 3, 4, 7, skipping the pivots inside its long legs.
  auto pivots = slow_pivots({130, 125, 128, 110, 120, 115, 118, 100});
  // With zero strength the pivots add no points of their own, so the expected score shows the skip
  // cost undisturbed.
  for (auto& p : pivots) p.strength_atr = 0;
  // The first path goes 130, 110, 120, 100 and jumps over positions 1, 2, 5 and 6. That is four
  // skipped pivots at 25 points, the 100 taken off below.
  std::vector<std::vector<std::uint32_t>> paths{{0, 3, 4, 7}, {3, 4, 5, 6}};
  // Only the first path is a zigzag; its span is 8 with 4 points.
  auto found = evaluate_component_paths(pivots, std::span(paths.data(), 1), classic_v1_definitions(),
                                        RuleSet::from_id("classic-v1"), 0.01, KindFilter::CorrectiveOnly, false);
  ASSERT_TRUE(found.has_value());
  bool seen = false;
  // The same path may match other corrective patterns too, so the zigzag is picked out here, and
  // the flag makes the test fail if there is none.
  for (const auto& c : *found) {
    if (c.pattern == WavePattern::Zigzag) {
      seen = true;
      EXPECT_EQ(c.score, 760 - 100);
      // The id lists the pivot times, not the positions: 3, 4 and 7 hours are 10800000, 14400000
      // and 25200000 ms.
      EXPECT_EQ(c.id, "zigzag:0>10800000>14400000>25200000");
    }
  }
  EXPECT_TRUE(seen);
}

TEST(GlobalComponents, SearchSharesOfTheBudget) {
  struct Case {
    std::uint64_t budget, remaining, cap;
  };
  // The cap is the budget divided by the starts remaining, held between 16 and 2048: 262144 / 1000
  // gives 262, 262144 / 20000 gives 13 and is raised to 16, and 34 / 2 gives 17.
  const Case caps[] = {{262'144, 1'000, 262}, {262'144, 20'000, 16}, {262'144, 1, 2'048}, {5, 3, 16}, {0, 1, 16},
                       {34, 2, 17}};
  for (const Case& c : caps) EXPECT_EQ(start_expansion_cap(c.budget, c.remaining), c.cap) << c.budget << "/" << c.remaining;
  // These values fit 4096 / (n - 3) held between 1 and 64: for n = 100 that is 4096 / 97 = 42, and
  // for n = 4100 the quotient 0 is raised to 1, so a start never loses all its components.
  const std::pair<std::uint64_t, std::uint64_t> kept[] = {{4, 64}, {67, 64}, {100, 42}, {4'099, 1}, {4'100, 1}, {9'000, 1}};
  for (const auto& [n, k] : kept) EXPECT_EQ(components_kept_per_start(n), k) << n;
}

// ---- invariants ---------------------------------------------------------------

TEST(GlobalInvariants, PrimaryMustAssignEverySlowSegmentOnce) {
  // Five pivots with no equal neighbours give four segments, which is the count the pivot number
  // is checked against.
  const auto pivots = slow_pivots({1, 2, 1.5, 3, 2.5});
  const auto segments = slow_segments(pivots);
  GlobalHypothesis primary;
  primary.id = "p";
  primary.role = "primary";
  GlobalHypothesis alternative;
  alternative.id = "a";
  alternative.role = "alternative";
  auto assign = [](const std::string& hyp, const std::string& seg, PivotScale scale = PivotScale::Slow) {
    GlobalSegmentAssignment a;
    a.hypothesis_id = hyp;
    a.segment_id = seg;
    a.scale = scale;
    return a;
  };
  std::vector<GlobalSegmentAssignment> once;
  for (const auto& s : segments) once.push_back(assign("p", s.id));
  struct Case {
    const char* name;
    std::vector<GlobalHypothesis> hypotheses;
    std::vector<GlobalSegmentAssignment> assignments;
    // Passed separately from the segments so that a case can make the two disagree: 6 pivots call
    // for 5 segments, but only 4 are there.
    std::uint64_t slow_pivots;
    std::string_view error;  // empty: success
  };
  auto twice = once;
  twice.push_back(assign("p", segments[1].id));
  // Hands segment 2 to the alternative. An assignment in another hypothesis does not count for the
  // primary, so the primary is one short.
  auto only_alternative = once;
  only_alternative[2].hypothesis_id = "a";
  // Adds an id that matches no segment and a second entry for segment 0 at another scale. Neither
  // counts as a double assignment.
  auto extra = once;
  extra.push_back(assign("p", "global:x>y"));
  extra.push_back(assign("p", segments[0].id, PivotScale::Standard));
  // Without a primary hypothesis there is nothing to check, so the first case succeeds even with
  // no assignments at all.
  const Case cases[] = {
      {"no primary", {alternative}, {}, 5, ""},
      {"each once", {primary, alternative}, once, 5, ""},
      {"one segment short", {primary}, once, 6, kSkeletonInconsistentText},
      {"assigned twice", {primary}, twice, 5, kPrimaryAssignmentText},
      {"only the alternative's", {primary, alternative}, only_alternative, 5, kPrimaryAssignmentText},
      {"other scales and unknown ids", {primary}, extra, 5, ""},
  };
  for (const Case& c : cases) {
    const auto r = check_global_invariants(c.hypotheses, c.assignments, c.slow_pivots, segments);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      const auto* e = r.error().get_if<WaveAnalysisError::InvalidSetting>();
      // Stops here if the error is of another kind, since the next line dereferences the pointer.
      ASSERT_NE(e, nullptr) << c.name;
      EXPECT_EQ(e->text, c.error) << c.name;
    }
  }
}

// ---- lower degrees ------------------------------------------------------------

Pivot window_pivot(std::int64_t time_ms, double price, PivotKind kind, double strength = 1.0) {
  // Unlike slow_pivots this leaves bar_index unset, so a test that needs bar order has to fill it
  // in.
  Pivot p;
  p.scale = PivotScale::Slow;
  p.time_ms = time_ms;
  p.price = price;
  p.kind = kind;
  p.id = PivotId{PivotScale::Slow, time_ms, kind};
  p.strength_atr = strength;
  return p;
}

// A lineage id is the same for the same pivot however it was reached: the parent's time is stored
// beside it but is not part of it.
TEST(GlobalLowerDegrees, LineageIdsDependOnGranularityTimeKindAndPriceBits) {
  const Pivot p = window_pivot(36'000'000, 1.25, PivotKind::High);
  const PivotLineage l = pivot_lineage(p, "15m", 0);
  EXPECT_EQ(l.lineage_id, "wave-lineage:15m:36000000:high:" + hex16(fnv1a64(hex16(std::bit_cast<std::uint64_t>(1.25)))));
  EXPECT_EQ(l.parent_pivot_time_ms, 0);
  EXPECT_EQ(pivot_lineage(p, "15m", std::nullopt).lineage_id, l.lineage_id);
  EXPECT_NE(pivot_lineage(p, "1h", std::nullopt).lineage_id, l.lineage_id);
  // The next double above 1.25 already gives another id, because the exact bits of the price are
  // hashed without any tolerance.
  EXPECT_NE(pivot_lineage(window_pivot(36'000'000, std::nextafter(1.25, 2.0), PivotKind::High), "15m", 0).lineage_id,
            l.lineage_id);
  EXPECT_NE(pivot_lineage(window_pivot(36'000'000, 1.25, PivotKind::Low), "15m", 0).lineage_id, l.lineage_id);
}

TEST(GlobalLowerDegrees, ParentPivotMapsToTheClosestMatchingWindowPivot) {
  // The parent's 1h bar covers 10:00 to 11:00. The offsets of one and three quarters stay inside
  // it, while four quarters land on 11:00, which belongs to the next hour.
  const std::int64_t ten = 10 * kHour;
  const std::int64_t q = 15 * 60'000;
  const Pivot parent = window_pivot(ten, 1.00, PivotKind::High);
  struct Case {
    const char* name;
    std::vector<Pivot> window;
    std::optional<std::int64_t> chosen_time;
    // Zero means that the case does not look at the strength.
    double chosen_strength = 0;
  };
  // A candidate must have the parent's kind, lie in its hour and match its price; then the nearest
  // in time wins, and strength settles a tie. With the step of 0.01 a difference of 0.004 still
  // matches and 0.006 does not.
  const Case cases[] = {
      {"one quarter later", {window_pivot(ten + q, 1.00, PivotKind::High)}, ten + q},
      {"closer of two", {window_pivot(ten + 3 * q, 1.00, PivotKind::High), window_pivot(ten + q, 1.00, PivotKind::High)},
       ten + q},
      {"same time: stronger",
       {window_pivot(ten + q, 1.00, PivotKind::High, 1.0), window_pivot(ten + q, 1.00, PivotKind::High, 2.0)},
       ten + q, 2.0},
      {"0.004 away matches", {window_pivot(ten + q, 1.004, PivotKind::High)}, ten + q},
      {"0.006 away does not", {window_pivot(ten + q, 1.006, PivotKind::High)}, std::nullopt},
      {"next hour bucket", {window_pivot(ten + 4 * q, 1.00, PivotKind::High)}, std::nullopt},
      {"other kind", {window_pivot(ten + q, 1.00, PivotKind::Low)}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto m = map_pivot_to_source(c.window, "1h", "15m", parent, 0.01);
    ASSERT_EQ(m.has_value(), c.chosen_time.has_value()) << c.name;
    // The assertion above has shown that no match was expected here, so there is nothing more to
    // compare.
    if (!m) continue;
    EXPECT_EQ(m->pivot.time_ms, *c.chosen_time) << c.name;
    if (c.chosen_strength > 0) { EXPECT_EQ(m->pivot.strength_atr, c.chosen_strength) << c.name; }
    EXPECT_EQ(m->lineage.parent_pivot_time_ms, ten) << c.name;
    EXPECT_EQ(m->lineage.source_granularity, "15m") << c.name;
  }
}

TEST(GlobalLowerDegrees, BucketsFollowTheCalendarForWeeksAndMonths) {
  // 2024-02-15 12:00 UTC: the month runs from Feb 1 to Mar 1 (a leap year).
  const std::int64_t t = 1'707'998'400'000;
  const auto month = bucket_bounds_ms("1mn", t);
  ASSERT_TRUE(month);
  EXPECT_EQ(month->first, 1'706'745'600'000);   // 2024-02-01
  // The end is the start of the next month, 29 days after the start here; a fixed month length
  // would miss it.
  EXPECT_EQ(month->second, 1'709'251'200'000);  // 2024-03-01
  const auto week = bucket_bounds_ms("1w", t);
  ASSERT_TRUE(week);
  // The epoch fell on a Thursday, so plain division by seven days would give Thursday the 15th
  // instead of the Monday.
  EXPECT_EQ(week->first, 1'707'696'000'000);  // Monday 2024-02-12
  // The end of this hour does not fit in an int64, so no bounds come back instead of wrapped ones.
  EXPECT_FALSE(bucket_bounds_ms("1h", std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(lower_granularity("1h"), "15m");
  EXPECT_FALSE(lower_granularity("1m"));
}

TEST(GlobalLowerDegrees, ImpulseLegGetsSubwaveNodesWithDegreeLabels) {
  // A 1h wave-one leg from 10:00 (low 100) to 15:00 (high 130), subdivided by
  // a 15m impulse.
  const std::int64_t q = 15 * 60'000;
  const std::int64_t ten = 10 * kHour;
  std::vector<Pivot> window = {
      window_pivot(ten, 100, PivotKind::Low),          window_pivot(ten + 4 * q, 110, PivotKind::High),
      window_pivot(ten + 8 * q, 105, PivotKind::Low),  window_pivot(ten + 12 * q, 125, PivotKind::High),
      window_pivot(ten + 16 * q, 118, PivotKind::Low), window_pivot(ten + 20 * q, 130, PivotKind::High),
  };
  for (std::size_t i = 0; i < window.size(); ++i) window[i].bar_index = i;
  LowerTimeframeWindows windows{"1h", {}};
  windows.levels[0] = LowerTimeframeWindow{"15m", window};
  const auto definition = *rule_set_definition(RuleSet::from_id("classic-v2"));
  // Stands for the wave-one leg to be subdivided. The call appends subwaves behind it and also
  // fills in this node's own pattern and children.
  std::vector<GlobalNode> nodes(1);
  nodes[0].id = "h:root:0:0:5:d0:1";
  nodes[0].path_text = "主浪 1";
  std::vector<GlobalSegmentAssignment> assignments;
  SubwaveBudget budget;
  const SubwaveRequest request{windows, {}, definition, 0.01, "h", nodes[0].id, nodes[0].path_text,
                               WavePattern::Impulse, LegLabel{0, 0}, window_pivot(ten, 100, PivotKind::Low),
                               window_pivot(ten + 6 * kHour, 130, PivotKind::High), 1};
  // A parent end at 16:00 has no window pivot in its hour: the leg stays as it is.
  ASSERT_TRUE(build_subwave_nodes(nodes, assignments, request, budget).has_value());
  EXPECT_EQ(nodes.size(), 1u);

  SubwaveRequest inside = request;
  // A parent high at 14:00 maps to the window's high at 14:45, inside its hour.
  inside.end = window_pivot(ten + 4 * kHour, 130, PivotKind::High);
  // Moves the last high from 15:00 to 14:45. The id carries the time too, so both change together.
  window.back().time_ms = ten + 19 * q;
  window.back().id.time_ms = window.back().time_ms;
  // The request was copied before this change, so the subwaves can appear only if it refers to
  // windows instead of holding a copy.
  windows.levels[0] = LowerTimeframeWindow{"15m", window};
  ASSERT_TRUE(build_subwave_nodes(nodes, assignments, inside, budget).has_value());
  // The parent plus five subwaves; the loop below starts at 1 to skip the parent.
  ASSERT_GE(nodes.size(), 6u);
  EXPECT_EQ(nodes[0].pattern_type, "impulse");
  const std::vector<std::string> labels{"子浪 (1)", "子浪 (2)", "子浪 (3)", "子浪 (4)", "子浪 (5)"};
  for (std::size_t k = 1; k <= 5; ++k) {
    EXPECT_EQ(nodes[k].id, "h:root:0:0:5:d0:1:d1:" + std::to_string(k));
    EXPECT_EQ(nodes[k].display_label, labels[k - 1]);
    EXPECT_EQ(nodes[k].path_text, "主浪 1 → " + labels[k - 1]);
    EXPECT_EQ(nodes[k].degree_depth, 1u);
    EXPECT_EQ(nodes[k].source_granularity, "15m");
  }
  EXPECT_EQ(nodes[1].role, "one");
  ASSERT_TRUE(nodes[1].start_lineage);
  // The first subwave starts at the pivot matched to the parent's own start, so its lineage
  // records the parent's time. Its end lies inside the leg, where the parent has no pivot, so that
  // lineage has none.
  EXPECT_EQ(nodes[1].start_lineage->parent_pivot_time_ms, ten);
  ASSERT_TRUE(nodes[1].end_lineage);
  EXPECT_FALSE(nodes[1].end_lineage->parent_pivot_time_ms);
  EXPECT_EQ(nodes[0].child_ids.front(), nodes[1].id);
}

// Without windows a call adds no nodes but still uses up one unit. The call after the last allowed
// one sets the flag, leaves the counter alone and still succeeds, so running out is not an error.
TEST(GlobalLowerDegrees, BudgetRunsOutAfterItsCalls) {
  LowerTimeframeWindows windows{"1h", {}};
  const auto definition = *rule_set_definition(RuleSet::from_id("classic-v1"));
  std::vector<GlobalNode> nodes;
  std::vector<GlobalSegmentAssignment> assignments;
  SubwaveBudget budget;
  const SubwaveRequest request{windows, {}, definition, 0.01, "h", "p", "主浪 1", WavePattern::Impulse,
                               LegLabel{0, 0}, window_pivot(0, 1, PivotKind::Low), window_pivot(1, 2, PivotKind::High), 1};
  for (std::uint64_t i = 0; i < kMaxSubwaveCalls; ++i) ASSERT_TRUE(build_subwave_nodes(nodes, assignments, request, budget));
  EXPECT_FALSE(budget.exhausted);
  ASSERT_TRUE(build_subwave_nodes(nodes, assignments, request, budget));
  EXPECT_TRUE(budget.exhausted);
  EXPECT_EQ(budget.calls, kMaxSubwaveCalls);
}

TEST(GlobalLowerDegrees, SlowSegmentsInsideTheNodeSpanAreAssigned) {
  GlobalSegment slow;
  slow.id = "s";
  slow.start_time_ms = 10 * kHour;
  slow.end_time_ms = 11 * kHour;
  GlobalSegment fast = slow;
  fast.id = "f";
  fast.scale = PivotScale::Fast;
  // The fast segment has the same span and comes first, so only its scale can keep it out of the
  // result.
  const std::vector<GlobalSegment> segments{fast, slow};
  struct Case {
    std::int64_t from, to;
    bool assigned;
  };
  // A segment is assigned when it lies wholly inside the node's span, with equal ends allowed. A
  // node that starts at 10:30 cuts into the 10:00 segment and gets nothing.
  const Case cases[] = {{10 * kHour, 12 * kHour, true}, {10 * kHour, 11 * kHour, true},
                        {10 * kHour + kHour / 2, 12 * kHour, false}};
  for (const Case& c : cases) {
    GlobalNode node;
    node.start_time_ms = c.from;
    node.end_time_ms = c.to;
    std::vector<GlobalSegmentAssignment> out;
    assign_slow_segments(out, segments, node);
    ASSERT_EQ(out.size(), c.assigned ? 1u : 0u) << c.from << ".." << c.to;
    if (c.assigned) { EXPECT_EQ(out[0].segment_id, "s"); }
  }
}

// With a first number of 0 the second counts from zero, so 2 is "three" and 3 is "iv". Numbers
// without a name of their own fall back to "component" and "?".
TEST(GlobalLowerDegrees, LegTextsByDepth) {
  EXPECT_EQ(leg_role(LegLabel{0, 2}), "three");
  EXPECT_EQ(upper_leg_text(LegLabel{0, 7}), "C");
  EXPECT_EQ(lower_leg_text(LegLabel{0, 3}), "iv");
  EXPECT_EQ(leg_role(LegLabel{1, 12}), "x");
  EXPECT_EQ(upper_leg_text(LegLabel{1, 14}), "Z");
  EXPECT_EQ(leg_role(LegLabel{1, 0}), "root");
  EXPECT_EQ(leg_role(LegLabel{1, 5}), "component");
  EXPECT_EQ(upper_leg_text(LegLabel{1, 5}), "?");
}

}  // namespace
}  // namespace vd::wave_core::global
