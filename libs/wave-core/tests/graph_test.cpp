/*
 * Checks how pivots become a graph of legs: which pairs are joined, what an edge measures, how
 * edges are named and ordered, and when a build fails. Small hand-made pivot lists go through pv,
 * scale_of and build, so that a case shows one rule at a time. Two tests instead take generated
 * bars through the full order of steps: ATR series, swing candidates, detected pivots, then the
 * graph. Expectations index edges by position and so depend on their being sorted by id text.
 */
#include <gtest/gtest.h>

#include <limits>

#include "bar_fixtures.hpp"
#include "wave_core/features.hpp"
#include "wave_core/graph.hpp"

namespace vd::wave_core {
namespace {

using E = WaveAnalysisError;
constexpr PivotKind H = PivotKind::High;
constexpr PivotKind L = PivotKind::Low;

// A negative time means none was given, and the time is then derived from the bar: bar 2 becomes
// 1000 + 10 x 2 = 1020. Expected ids such as seg:fast:1020:l>1060:h come from this rule.
Pivot pv(PivotScale scale, std::uint64_t bar, PivotKind kind, double price,
         PivotState state = PivotState::Confirmed, std::int64_t time = -1) {
  Pivot p;
  p.bar_index = bar;
  p.scale = scale;
  p.time_ms = time >= 0 ? time : 1000 + 10 * static_cast<std::int64_t>(bar);
  p.price = price;
  p.kind = kind;
  p.state = state;
  p.id = PivotId{scale, p.time_ms, kind};
  p.strength_atr = 1;
  // A developing pivot keeps its confirmation time empty; a confirmed one gets a moment 20 ms, or
  // two bars, after its own.
  if (state == PivotState::Confirmed) p.confirmed_at_ms = p.time_ms + 20;
  return p;
}
Pivot fast(std::uint64_t bar, PivotKind kind, double price) { return pv(PivotScale::Fast, bar, kind, price); }

ScalePivots scale_of(std::vector<Pivot> confirmed, std::optional<Pivot> developing = std::nullopt) {
  return ScalePivots{std::move(confirmed), std::move(developing)};
}

// Keeps the graph's own order, so comparing the result with a list checks the sorting along with
// the content.
std::vector<std::string> ids(const ScaleGraph& g) {
  std::vector<std::string> out;
  for (const auto& e : g.edges) out.push_back(e.id);
  return out;
}

// One entry per bar, so pivots may sit on bars 0 to 63. A value of 1.0 makes an edge's ATR
// multiple equal to its price move.
const std::vector<double> kAtr(64, 1.0);

ScaleGraph build(const ScalePivots& p, std::span<const Pivot> context = {}, std::uint64_t forward = 8,
                 std::uint64_t max_edges = 4096) {
  auto g = graph::build_scale_graph(p, context, kAtr, forward, max_edges);
  // A failed build is reported here, but the test goes on with an empty graph, so callers that
  // index edges check the list first.
  EXPECT_TRUE(g) << g.error().message();
  return g ? *g : ScaleGraph{};
}

// An edge is named by its scale, its ends' times and kinds, whatever their size or sign.
TEST(EdgeId, NamesTheScaleTheTimesAndTheKinds) {
  struct Case {
    PivotScale scale;
    std::int64_t from, to;
    PivotKind from_kind, to_kind;
    const char* id;
  };
  // The last case writes the smallest int64 as a subtraction because its digits without the sign
  // do not fit the type. Times of any sign are printed in plain decimal, with no padding.
  const Case cases[] = {
      {PivotScale::Fast, 1, 2, L, H, "seg:fast:1:l>2:h"},
      {PivotScale::Standard, 0, 1'700'000'000'000, H, L, "seg:standard:0:h>1700000000000:l"},
      {PivotScale::Slow, -60'000, 9'223'372'036'854'775'807, L, H, "seg:slow:-60000:l>9223372036854775807:h"},
      {PivotScale::Standard, -9'223'372'036'854'775'807 - 1, -1, H, L,
       "seg:standard:-9223372036854775808:h>-1:l"},
  };
  // pv cannot be used here, since it takes a negative time to mean that none was given.
  const auto at = [](PivotScale scale, std::int64_t time, PivotKind kind) {
    Pivot p;
    p.scale = scale;
    p.time_ms = time;
    p.kind = kind;
    return p;
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graph::edge_id(at(c.scale, c.from, c.from_kind), at(c.scale, c.to, c.to_kind)), c.id);
  }
}

// Bars 2 to 6 with prices 10 to 12 give 4 bars, a move of 2.0, a slope of 2.0 / 4 = 0.5 and a
// duration of 1060 - 1020 = 40 ms. These values are exact in binary, so plain equality is enough.
TEST(ScaleGraph, EdgeCarriesItsMeasurements) {
  // Up 2.0 over 4 bars, then the reverse.
  const auto g = build(scale_of({fast(2, L, 10), fast(6, H, 12), fast(10, L, 10)}));
  ASSERT_EQ(ids(g), (std::vector<std::string>{"seg:fast:1020:l>1060:h", "seg:fast:1060:h>1100:l"}));
  const SearchEdge& up = g.edges[0];
  EXPECT_EQ(up.start, (PivotId{PivotScale::Fast, 1020, L}));
  EXPECT_EQ(up.end, (PivotId{PivotScale::Fast, 1060, H}));
  EXPECT_EQ(up.start_bar_index, 2u);
  EXPECT_EQ(up.end_bar_index, 6u);
  EXPECT_EQ(up.start_time_ms, 1020);
  EXPECT_EQ(up.end_time_ms, 1060);
  EXPECT_EQ(up.price_delta, 2.0);
  EXPECT_EQ(up.absolute_move, 2.0);
  EXPECT_EQ(up.duration_ms, 40);
  EXPECT_EQ(up.bar_count, 4u);
  EXPECT_EQ(up.atr_multiple, 2.0);
  EXPECT_EQ(up.slope_per_bar, 0.5);
  EXPECT_EQ(up.internal_pivot_count, 0u);
  EXPECT_EQ(up.direction, WaveDirection::Up);
  EXPECT_FALSE(up.developing);
  EXPECT_EQ(up.scale, PivotScale::Fast);
  EXPECT_EQ(g.edges[1].direction, WaveDirection::Down);
  // Slope and price delta carry the sign of the move, unlike absolute_move.
  EXPECT_EQ(g.edges[1].slope_per_bar, -0.5);
  EXPECT_EQ(g.edges[1].price_delta, -2.0);
}

TEST(ScaleGraph, ForwardLimitAndKinds) {
  // Of the six possible pairs, 1 with 3 and 2 with 4 share a kind, which leaves four edges once
  // the forward limit no longer matters.
  const auto nodes = scale_of({fast(1, L, 10), fast(2, H, 18), fast(3, L, 12), fast(4, H, 20)});
  // F = 1: only neighbours in node order.
  EXPECT_EQ(build(nodes, {}, 1).edges.size(), 3u);
  // F >= n: every later node of the opposite kind; two highs are never joined.
  const auto all = build(nodes, {}, 100);
  EXPECT_EQ(ids(all), (std::vector<std::string>{"seg:fast:1010:l>1020:h", "seg:fast:1010:l>1040:h",
                                                "seg:fast:1020:h>1030:l", "seg:fast:1030:l>1040:h"}));
  // The leg from bar 1 to bar 4 passes the high at 18 and the low at 12. Both lie within 10 to 20,
  // so they are counted and do not block it.
  EXPECT_EQ(all.edges[1].internal_pivot_count, 2u);
  // Fewer than two nodes: no edges.
  EXPECT_TRUE(build(scale_of({fast(1, L, 10)})).edges.empty());
  EXPECT_TRUE(build(scale_of({})).edges.empty());
}

TEST(ScaleGraph, NodesBetweenTheEndsMustStayInsideTheLegsRange) {
  // Leg 1 -> 4 from 10 up to 20, with a high at bar 2 and a low at bar 3.
  auto with_mid_high = [](double high) {
    return build(scale_of({fast(1, L, 10), fast(2, H, high), fast(3, L, 11), fast(4, H, 20)}));
  };
  // Looks the edge up by id, because other legs between these nodes are in the graph as well.
  auto has = [](const ScaleGraph& g, std::string_view id) {
    return std::find_if(g.edges.begin(), g.edges.end(), [&](const SearchEdge& e) { return e.id == id; }) !=
           g.edges.end();
  };
  EXPECT_TRUE(has(with_mid_high(20.0), "seg:fast:1010:l>1040:h"));   // equal to the higher end
  EXPECT_FALSE(has(with_mid_high(20.01), "seg:fast:1010:l>1040:h"));  // one tick above
}

TEST(ScaleGraph, ContextPivotsBlockOnlyStrictlyInsideTheLeg) {
  const auto nodes = scale_of({fast(2, L, 10), fast(6, H, 12)});
  struct Case {
    const char* name;
    Pivot context;
    bool joined;
  };
  // For a leg from bar 2 to bar 6, only pivots on bars 3 to 5 can block it, and only with a price
  // outside 10 to 12; a price equal to an end is still inside. At the end bars even 5 or 15 does
  // no harm.
  const Case cases[] = {
      {"at the start bar", pv(PivotScale::Standard, 2, L, 5), true},
      {"at the end bar", pv(PivotScale::Standard, 6, H, 15), true},
      {"inside, within the range", pv(PivotScale::Slow, 4, H, 12), true},
      {"inside, above the range", pv(PivotScale::Slow, 4, H, 12.5), false},
      {"inside, below the range", pv(PivotScale::Standard, 5, L, 9.99), false},
      {"outside the bar span", pv(PivotScale::Standard, 7, H, 50), true},
  };
  for (const auto& c : cases) {
    const std::vector<Pivot> context = {c.context};
    EXPECT_EQ(build(nodes, context).edges.size(), c.joined ? 1u : 0u) << c.name;
  }
}

// Higher scales serve as context for the fast legs. The standard scale has a single node here and
// so no edges, and the slow legs stand although the standard high of 30 lies within their span.
TEST(PivotGraph, FastLegsSeeHigherScalesAndSlowLegsSeeNothing) {
  const auto fast_pivots = scale_of({fast(2, L, 10), fast(6, H, 12)});
  const auto standard = scale_of({pv(PivotScale::Standard, 4, H, 30)});
  const auto slow = scale_of({pv(PivotScale::Slow, 2, L, 10), pv(PivotScale::Slow, 6, H, 12)},
                             pv(PivotScale::Slow, 8, L, 11, PivotState::Developing));
  auto g = graph::build_pivot_graph(fast_pivots, standard, slow, kAtr, 8, 4096);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_TRUE(g->fast.edges.empty());  // the standard high at bar 4 pokes out of the leg
  EXPECT_TRUE(g->standard.edges.empty());
  // Three slow nodes give two edges: the first and the last are both lows and are not joined.
  ASSERT_EQ(g->slow.edges.size(), 2u);
  EXPECT_FALSE(g->slow.edges[0].developing);
  EXPECT_TRUE(g->slow.edges[1].developing);  // ends at the developing pivot
  EXPECT_EQ(g->slow.edges[1].id, "seg:slow:1060:h>1080:l");
  EXPECT_EQ(g->slow.nodes.size(), 3u);
  // The developing pivot becomes an ordinary node after the confirmed ones, which is how an edge
  // can end at it.
  EXPECT_EQ(g->slow.nodes.back().state, PivotState::Developing);

  // Without the standard high the fast leg stands.
  g = graph::build_pivot_graph(fast_pivots, scale_of({}), slow, kAtr, 8, 4096);
  ASSERT_TRUE(g);
  // The slow pivots are still context here, but they sit on the leg's own end bars or after it, so
  // none is strictly inside.
  EXPECT_EQ(g->fast.edges.size(), 1u);
}

// The nodes are passed out of order on purpose; the builder sorts them itself, and on bar 5 the
// high goes before the low.
TEST(ScaleGraph, NodesSortByBarWithHighFirstOnASharedBar) {
  const auto g = build(scale_of({fast(5, L, 8), fast(5, H, 12), fast(1, L, 10)}));
  ASSERT_EQ(g.nodes.size(), 3u);
  EXPECT_EQ(g.nodes[0].bar_index, 1u);
  EXPECT_EQ(g.nodes[1].kind, H);
  EXPECT_EQ(g.nodes[2].kind, L);
  // The two pivots on bar 5 are not joined (no bar between them).
  EXPECT_EQ(ids(g), (std::vector<std::string>{"seg:fast:1010:l>1050:h"}));
}

TEST(ScaleGraph, IdsSortAsTextNotAsNumbers) {
  const auto g = build(scale_of({pv(PivotScale::Fast, 1, L, 10, PivotState::Confirmed, 999),
                                 pv(PivotScale::Fast, 2, H, 12, PivotState::Confirmed, 1000),
                                 pv(PivotScale::Fast, 3, L, 11, PivotState::Confirmed, 1001)}));
  // The character 1 sorts before 9, so the leg from 1000 comes before the earlier leg from 999.
  // Edge order must not be read as time order.
  EXPECT_EQ(ids(g), (std::vector<std::string>{"seg:fast:1000:h>1001:l", "seg:fast:999:l>1000:h"}));
}

TEST(ScaleGraph, FailsOnBadSettingsLimitsAndShortAtr) {
  const auto nodes = scale_of({fast(1, L, 10), fast(2, H, 20), fast(3, L, 12)});
  struct Case {
    const char* name;
    WaveResult<ScaleGraph> result;
    WaveAnalysisError error;
  };
  // Three entries cover bars 0 to 2. The last pivot is on bar 3 and needs four, hence the expected
  // lengths 4 and 3.
  const std::vector<double> short_atr(3, 1.0);
  // The first case sets both numbers to zero, which fixes the order of the checks: the forward
  // setting is reported before the edge limit.
  const Case cases[] = {
      {"no forward pivots", graph::build_scale_graph(nodes, {}, kAtr, 0, 0),
       E::InvalidSetting{"max_forward_pivots must be positive"}},
      {"no edges", graph::build_scale_graph(nodes, {}, kAtr, 1, 0), E::InvalidSetting{"max_edges must be positive"}},
      {"one edge allowed, two pairs", graph::build_scale_graph(nodes, {}, kAtr, 8, 1), E::GraphLimitExceeded{1}},
      {"pivot beyond the ATR series", graph::build_scale_graph(nodes, {}, short_atr, 8, 10),
       E::FeatureLengthMismatch{4, 3}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error(), c.error) << c.name;
  }
  // The limit is met by the next opposite-kind pair examined, even one that
  // would not have become an edge (equal prices).
  auto r = graph::build_scale_graph(scale_of({fast(1, L, 10), fast(2, H, 20), fast(3, L, 20)}), {}, kAtr, 8, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), WaveAnalysisError(E::GraphLimitExceeded{1}));
}

// A scale's graph pairs each node with at most max_forward_pivots later
// ones, so it cannot meet an edge limit of nodes * forward or more; zero
// settings fail every build, so they count as reachable.
TEST(ScaleGraph, EdgeLimitIsOutOfReachOnlyAboveEveryPairANodeCanMake) {
  struct Case {
    std::uint64_t nodes, forward, max_edges;
    bool reachable;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // With 97 nodes and 8 forward pairs the bound is 776, so a limit of 776 is out of reach and 775
  // is not. The cases with kMax demand a comparison without overflow: kMax x 2 would wrap to kMax
  // - 1 and look smaller than the limit.
  const Case cases[] = {
      {97, 8, 776, false}, {97, 8, 775, true},  {97, 8, 4096, false}, {1, 1, 1, false}, {2, 1, 1, true},
      {0, 8, 1, false},    {97, 0, 4096, true}, {97, 8, 0, true},     {kMax, 2, kMax, true}, {2, kMax, kMax, true},
      {1, kMax, kMax, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graph::edge_limit_reachable(c.nodes, c.forward, c.max_edges), c.reachable)
        << c.nodes << " " << c.forward << " " << c.max_edges;
  }
  // Out of reach means the build does not fail, at every limit the real
  // pivots of a swinging series allow.
  const auto bars = testing::swinging_bars(300);
  const auto atr = features::atr_series(bars, 14).value();
  const auto candidates = pivot::swing_candidates(bars, PivotScale::Fast, 2, 2, 2).value();
  const auto pivots = pivot::detect_pivots(candidates, bars, atr, PivotSettings{2, 2, 2, 0.75, 0.0, 2}, 0.01, 96);
  ASSERT_TRUE(pivots);
  // The developing pivot is a node of the graph too, so it has to be counted or the bound would be
  // too low.
  const std::uint64_t nodes = pivots->confirmed.size() + (pivots->developing ? 1 : 0);
  for (const std::uint64_t forward : {1u, 3u, 8u}) {
    // Runs a little past nodes x forward, so that limits on both sides of the bound are visited.
    for (std::uint64_t limit = 1; limit <= nodes * forward + 2; ++limit) {
      // Being reachable does not mean the build must fail, since same-kind pairs use up none of
      // the limit. Such limits prove nothing either way and are passed over.
      if (graph::edge_limit_reachable(nodes, forward, limit)) continue;
      EXPECT_TRUE(graph::build_scale_graph(*pivots, {}, atr, forward, limit)) << forward << " " << limit;
    }
  }
}

TEST(PivotGraph, BuiltFromRealPivotsIsSortedAndConsistent) {
  const auto bars = testing::swinging_bars(300);
  auto atr = features::atr_series(bars, 14);
  ASSERT_TRUE(atr);
  std::vector<ScalePivots> scales;
  for (std::uint64_t lr : {2u, 3u, 5u}) {
    // The number of scales collected so far picks the scale, so this relies on the enum running
    // fast, standard, slow from zero and on the push_back coming at the end of the loop.
    auto c = pivot::swing_candidates(bars, static_cast<PivotScale>(scales.size()), lr, lr, lr);
    ASSERT_TRUE(c);
    auto p = pivot::detect_pivots(*c, bars, *atr, PivotSettings{lr, lr, lr, 0.75, 0.0, 2}, 0.01, 96);
    ASSERT_TRUE(p);
    scales.push_back(*p);
  }
  auto g = graph::build_pivot_graph(scales[0], scales[1], scales[2], *atr, 8, 4096);
  ASSERT_TRUE(g) << g.error().message();
  for (const ScaleGraph* sg : {&g->fast, &g->standard, &g->slow}) {
    // Without this check an empty graph would pass the loop below without testing anything.
    ASSERT_FALSE(sg->edges.empty());
    EXPECT_TRUE(std::is_sorted(sg->edges.begin(), sg->edges.end(),
                               [](const SearchEdge& a, const SearchEdge& b) { return a.id < b.id; }));
    for (const auto& e : sg->edges) {
      // An edge joins two different prices, two different bars and two opposite kinds, and its
      // direction agrees with the sign of its move.
      EXPECT_NE(e.price_delta, 0.0);
      EXPECT_GE(e.bar_count, 1u);
      EXPECT_EQ(e.direction == WaveDirection::Up, e.price_delta > 0);
      EXPECT_NE(e.start.kind, e.end.kind);
    }
  }
}

}  // namespace
}  // namespace vd::wave_core
