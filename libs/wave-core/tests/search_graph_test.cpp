/*
 * These tests check that the search graph builder accepts consistent pivot graphs and names the
 * first fault of broken ones. Most start from one small valid graph, copy it, spoil a single pivot
 * or edge, and compare the whole error value, including the position or id it carries. The pivot
 * builder's own output serves as the valid input, from hand-picked pivots as well as from
 * generated bars. Others cover the comparators behind the ordering and the graph shared between
 * search stages. Because a graph with several faults reports just one, the tests also pin the
 * order of the checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "bar_fixtures.hpp"
#include "wave_core/features.hpp"
#include "wave_core/search/graph.hpp"

namespace vd::wave_core {
namespace {

using E = WaveAnalysisError;
// Short names keep the pivot tables below readable as price sketches.
constexpr PivotKind H = PivotKind::High;
constexpr PivotKind L = PivotKind::Low;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The id is derived from the same scale, time and kind as the pivot, so a fresh pivot always
// agrees with its id and a test has to break that on purpose. Bar 3 gives time 1030, which is also
// the number seen in edge ids.
Pivot pv(std::uint64_t bar, PivotKind kind, double price, PivotScale scale = PivotScale::Fast) {
  Pivot p;
  p.bar_index = bar;
  p.scale = scale;
  p.time_ms = 1000 + 10 * static_cast<std::int64_t>(bar);
  p.price = price;
  p.kind = kind;
  p.id = PivotId{scale, p.time_ms, kind};
  p.strength_atr = 1.5;
  p.confirmed_at_ms = p.time_ms + 20;
  return p;
}

// A consistent graph made by the pivot-graph builder: L100 H104 L101 H106 L102.
ScaleGraph valid_graph(std::optional<Pivot> developing = std::nullopt) {
  ScalePivots p{{pv(1, L, 100), pv(3, H, 104), pv(5, L, 101), pv(7, H, 106), pv(9, L, 102)}, developing};
  return graph::build_scale_graph(p, {}, std::vector<double>(16, 2.0), 8, 4096).value();
}

// The graph is expected to be rejected. If it is accepted, the failure is recorded and Cancelled
// is returned, so the caller's comparison has a value to work with instead of reading an error
// that does not exist.
WaveAnalysisError error_of(const ScaleGraph& g, double tick = 0.01) {
  auto r = search::build_search_graph(g, tick);
  EXPECT_FALSE(r);
  return r ? WaveAnalysisError(E::Cancelled{}) : r.error();
}

// Gives a mutable edge inside the graph, so the caller's changes land in g. The id must be
// present, because the search result is dereferenced directly, and the reference lasts only until
// the edge list is reassigned or grows.
SearchEdge& edge(ScaleGraph& g, std::string_view id) {
  return *std::find_if(g.edges.begin(), g.edges.end(), [&](const SearchEdge& e) { return e.id == id; });
}

// Checks a graph whose last pivot is still developing: five confirmed pivots plus that one give
// six nodes.
TEST(SearchGraph, IndexesAConsistentPivotGraph) {
  Pivot developing = pv(11, H, 103);
  developing.state = PivotState::Developing;
  // A developing pivot has no confirmation time yet, so the one set by the helper is removed.
  developing.confirmed_at_ms.reset();
  const ScaleGraph input = valid_graph(developing);
  auto g = search::build_search_graph(input, 0.01);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->scale, PivotScale::Fast);
  ASSERT_EQ(g->nodes.size(), 6u);
  EXPECT_EQ(g->pivots.size(), 6u);
  // The developing end starts nothing, so it has no outgoing entry.
  EXPECT_EQ(g->outgoing.count(developing.id), 0u);
  std::size_t edges = 0;
  // Each list must hold edges that leave its key, with strictly rising end bars. Strictly, because
  // two edges from one start to the same end bar would be a repeat here.
  for (const auto& [start, list] : g->outgoing) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].start, start);
      if (i > 0) {
        EXPECT_LT(list[i - 1].end_bar_index, list[i].end_bar_index);
      }
    }
    edges += list.size();
  }
  // Together with the start check above, equal totals show that no edge was lost or filed twice.
  EXPECT_EQ(edges, input.edges.size());
  EXPECT_EQ(search::build_search_graph(input, 0.01).value(), *g);  // same input, same graph

  // The node index is the inverse of the node list: looking up the id at position i gives i back.
  const NodeIndex index = search::build_node_index(g->nodes);
  for (std::size_t i = 0; i < g->nodes.size(); ++i) EXPECT_EQ(index.at(g->nodes[i]), i);
}

// The input lists bars 9, 3 and 5, so the sorted nodes must be input positions 1, 2 and 0. With no
// edges there are no outgoing entries at all, not empty lists per node.
TEST(SearchGraph, NodeOrderFollowsBarsNotInput) {
  ScaleGraph g{{pv(9, H, 5), pv(3, L, 1), pv(5, H, 4)}, {}};
  auto r = search::build_search_graph(g, 0.01);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->nodes.size(), 3u);
  EXPECT_EQ(r->nodes[0], g.nodes[1].id);
  EXPECT_EQ(r->nodes[1], g.nodes[2].id);
  EXPECT_EQ(r->nodes[2], g.nodes[0].id);
  EXPECT_TRUE(r->outgoing.empty());

  // A lone pivot is a valid graph; only a graph without pivots is refused.
  auto single = search::build_search_graph(ScaleGraph{{pv(2, L, 1)}, {}}, 0.01);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->nodes.size(), 1u);
  EXPECT_TRUE(single->outgoing.empty());
}

// Pivot faults carry the index in the input list, not the sorted one. The edges of the valid graph
// stay in place while its pivots are spoiled, so these cases also show that pivots are checked
// before edges.
TEST(SearchGraph, RejectsBadPivotsAtTheirInputPosition) {
  const ScaleGraph base = valid_graph();
  struct Case {
    const char* name;
    std::function<void(ScaleGraph&)> mutate;
    WaveAnalysisError error;
  };
  // Positions 0 to 4 are the pivots at bars 1, 3, 5, 7 and 9. The scale of the first pivot is the
  // expected one, so the slow pivot at position 1 is the odd one out. The repeated pivot is
  // appended at position 5, but that error names the id instead of a position.
  const Case cases[] = {
      {"no pivots, whatever the edges", [](ScaleGraph& g) { g.nodes.clear(); }, E::EmptySearchGraph{}},
      {"a slow pivot among fast ones",
       [](ScaleGraph& g) { g.nodes[1] = pv(3, H, 104, PivotScale::Slow); },
       E::MixedGraphScale{1, PivotScale::Fast, PivotScale::Slow}},
      {"an id of another time", [](ScaleGraph& g) { g.nodes[2].id.time_ms += 1; }, E::InconsistentGraphNodeId{2}},
      {"an id of another kind", [](ScaleGraph& g) { g.nodes[0].id.kind = H; }, E::InconsistentGraphNodeId{0}},
      {"an infinite price", [](ScaleGraph& g) { g.nodes[3].price = kInf; }, E::NonFinitePivotPrice{3}},
      {"the smallest negative strength",
       [](ScaleGraph& g) { g.nodes[4].strength_atr = -std::numeric_limits<double>::denorm_min(); },
       E::InvalidPivotStrength{4}},
      {"an infinite strength", [](ScaleGraph& g) { g.nodes[1].strength_atr = kInf; }, E::InvalidPivotStrength{1}},
      {"a repeated pivot", [](ScaleGraph& g) { g.nodes.push_back(g.nodes[2]); }, E::DuplicateGraphNode{base.nodes[2].id}},
  };
  // Every case works on its own copy, so one mutation cannot leak into the next.
  for (const auto& c : cases) {
    ScaleGraph g = base;
    c.mutate(g);
    EXPECT_EQ(error_of(g), c.error) << c.name;
  }
  ScaleGraph g = base;
  // Negative zero compares equal to zero, so a check for values below zero must let it pass,
  // unlike the smallest negative number in the table.
  g.nodes[0].strength_atr = -0.0;
  EXPECT_TRUE(search::build_search_graph(g, 0.01)) << "negative zero strength is accepted";
}

// Every row changes one edge and leaves the pivots alone, then expects the name of the first
// metric that no longer fits.
TEST(SearchGraph, RejectsEdgesThatDisagreeWithTheirPivots) {
  const ScaleGraph base = valid_graph();
  // The id is spelled from the pivot times: bar 1 is 1010 and bar 3 is 1030.
  const std::string up = "seg:fast:1010:l>1030:h";  // 100 -> 104 over bars 1..3
  const std::string long_up = "seg:fast:1010:l>1070:h";  // 100 -> 106 over bars 1..7
  struct Case {
    const char* name;
    std::function<void(SearchEdge&)> mutate;
    std::string_view metric;
  };
  // Where a change would break several rules, the row fixes which is reported. The self loop also
  // has equal bars, yet self_loop wins. The equal-kind row moves the end id, bar and time together
  // to the Low at bar 5, so bar and time order still hold and the kind is the first thing wrong.
  // The start price is off by 0.006 because half of the 0.01 tick, 0.005, is still tolerated.
  const Case cases[] = {
      {"self loop before bar order", [](SearchEdge& e) { e.end = e.start; e.end_bar_index = e.start_bar_index; }, "self_loop"},
      {"bar order", [](SearchEdge& e) { e.end_bar_index = e.start_bar_index; }, "bar_order"},
      {"time order", [](SearchEdge& e) { e.end_time_ms = e.start_time_ms; }, "time_order"},
      {"start kind equals end kind",
       [](SearchEdge& e) { e.end = PivotId{PivotScale::Fast, 1050, L}; e.end_bar_index = 5; e.end_time_ms = 1050; },
       "pivot_kind"},
      {"edge scale", [](SearchEdge& e) { e.scale = PivotScale::Standard; }, "scale"},
      {"negative ATR multiple", [](SearchEdge& e) { e.atr_multiple = -0.5; }, "atr_multiple"},
      {"direction", [](SearchEdge& e) { e.direction = WaveDirection::Down; }, "direction"},
      {"start bar", [](SearchEdge& e) { e.start_bar_index = 0; }, "start_bar_index"},
      {"end bar", [](SearchEdge& e) { e.end_bar_index = 4; }, "end_bar_index"},
      {"start time", [](SearchEdge& e) { e.start_time_ms -= 1; }, "start_time_ms"},
      {"end time", [](SearchEdge& e) { e.end_time_ms += 1; }, "end_time_ms"},
      {"duration", [](SearchEdge& e) { e.duration_ms += 1; }, "duration_ms"},
      {"bar count", [](SearchEdge& e) { e.bar_count = 3; }, "bar_count"},
      {"developing flag", [](SearchEdge& e) { e.developing = true; }, "developing"},
      {"internal pivot count one too many", [](SearchEdge& e) { e.internal_pivot_count += 1; }, "internal_pivot_count"},
      {"start price off by 0.006", [](SearchEdge& e) { e.start_price += 0.006; }, "start_price"},
      {"end price", [](SearchEdge& e) { e.end_price -= 0.01; }, "end_price"},
      {"price delta", [](SearchEdge& e) { e.price_delta += 0.01; }, "price_delta"},
      {"absolute move", [](SearchEdge& e) { e.absolute_move -= 0.01; }, "absolute_move"},
      {"slope", [](SearchEdge& e) { e.slope_per_bar *= 2; }, "slope_per_bar"},
  };
  for (const auto& c : cases) {
    ScaleGraph g = base;
    c.mutate(edge(g, up));
    EXPECT_EQ(error_of(g), WaveAnalysisError(E::InconsistentGraphEdge{up, c.metric})) << c.name;
  }
  // Five bars lie between bars 1 and 7, but only two pivots, at bars 3 and 5. A count of 5 must
  // therefore fail even though it would fit the number of bars.
  ScaleGraph g = base;
  edge(g, long_up).internal_pivot_count = 5;
  EXPECT_EQ(error_of(g), WaveAnalysisError(E::InconsistentGraphEdge{long_up, "internal_pivot_count"}));

  // NaN needs its own error: each ordered comparison with NaN is false, so a test of the form
  // "difference greater than tolerance" would let it through.
  for (std::string_view metric : {"start_price", "price_delta", "atr_multiple", "slope_per_bar"}) {
    g = base;
    SearchEdge& e = edge(g, up);
    // Binds to the field named by the metric. The last branch takes whatever is left, so a metric
    // added to the list needs a branch of its own or it would spoil the slope instead.
    double& field = metric == "start_price" ? e.start_price
                    : metric == "price_delta" ? e.price_delta
                    : metric == "atr_multiple" ? e.atr_multiple
                                               : e.slope_per_bar;
    field = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(error_of(g), WaveAnalysisError(E::NonFiniteGraphEdgeMetric{up, metric}));
  }
}

TEST(SearchGraph, ToleranceIsHalfATickOrAFractionOfThePrice) {
  ScaleGraph g = valid_graph();
  edge(g, "seg:fast:1010:l>1030:h").start_price += 0.004;
  // Negative zero is accepted for the ATR multiple too, as it is not below zero.
  edge(g, "seg:fast:1010:l>1030:h").atr_multiple = -0.0;
  EXPECT_TRUE(search::build_search_graph(g, 0.01));

  // At a price of 10,000,000 the tolerance is 0.01 whatever the tick.
  ScaleGraph big{{pv(1, L, 1e7), pv(2, H, 1e7 + 5)}, {}};
  // The first graph only supplies the two pivots; the builder then makes the edge between them
  // with all its fields consistent.
  big = graph::build_scale_graph(ScalePivots{big.nodes, std::nullopt}, {}, std::vector<double>(4, 1.0), 8, 8).value();
  // Half of the 0.00001 tick would allow just 0.000005, so accepting 0.0099 proves that the
  // price-based allowance applies. The offset of 0.011 lies just beyond it.
  big.edges[0].start_price = 1e7 + 0.0099;
  EXPECT_TRUE(search::build_search_graph(big, 1e-5));
  big.edges[0].start_price = 1e7 + 0.011;
  EXPECT_EQ(error_of(big, 1e-5), WaveAnalysisError(E::InconsistentGraphEdge{big.edges[0].id, "start_price"}));
}

// Fixes which fault is reported when an edge has more than one, so reordering the checks in the
// builder fails here.
TEST(SearchGraph, EdgeFaultsAreReportedInOrder) {
  const ScaleGraph base = valid_graph();
  // A repeated id is reported before any other fault of the later edge.
  ScaleGraph g = base;
  // The twin keeps the id of the first edge but starts at a pivot that does not exist. Reporting
  // the duplicate shows that ids are compared before endpoints are looked up.
  SearchEdge twin = g.edges[0];
  twin.start = PivotId{PivotScale::Fast, 1, H};
  g.edges.push_back(twin);
  EXPECT_EQ(error_of(g), WaveAnalysisError(E::DuplicateGraphEdge{twin.id}));

  // Both ends missing: the start is named.
  g = base;
  // Times 1 and 2 belong to no pivot, as the earliest one in the graph is at 1010.
  g.edges[0].start = PivotId{PivotScale::Fast, 1, H};
  g.edges[0].end = PivotId{PivotScale::Fast, 2, L};
  EXPECT_EQ(error_of(g), WaveAnalysisError(E::MissingGraphEdgeEndpoint{g.edges[0].id, "start", g.edges[0].start}));
  // With the start restored, the missing end is the only endpoint fault left and comes to light.
  g.edges[0].start = base.edges[0].start;
  EXPECT_EQ(error_of(g), WaveAnalysisError(E::MissingGraphEdgeEndpoint{g.edges[0].id, "end", g.edges[0].end}));

  // An edge between two pivots of equal price.
  ScaleGraph flat{{pv(1, L, 100), pv(2, H, 100)}, {}};
  // This edge is filled in by hand to control each field. Bars 1 to 2 give a bar count of 1 and a
  // duration of 10 ms, so these agree with the pivots, and the rejection falls on the direction,
  // since a move of zero goes neither up nor down.
  SearchEdge e;
  e.id = "seg:fast:1010:l>1020:h";
  e.start = flat.nodes[0].id;
  e.end = flat.nodes[1].id;
  e.start_bar_index = 1;
  e.end_bar_index = 2;
  e.start_time_ms = 1010;
  e.end_time_ms = 1020;
  e.start_price = e.end_price = 100;
  e.bar_count = 1;
  e.duration_ms = 10;
  flat.edges.push_back(e);
  EXPECT_EQ(error_of(flat), WaveAnalysisError(E::InconsistentGraphEdge{e.id, "direction"}));
}

// The graph shared by the stages of one search is the one each would build:
// asked again for the same graph and tick size it is the same object; asked
// for another graph or tick size, that one's; a fault is met again by each
// stage that asks.
TEST(SearchGraph, TheSharedGraphIsTheOneEachStageWouldBuild) {
  // The second graph has a developing pivot added and the third an infinite price, so one is a
  // different valid graph and the other always fails.
  const ScaleGraph base = valid_graph();
  ScaleGraph other = valid_graph(pv(11, H, 107));
  ScaleGraph broken = base;
  broken.nodes[3].price = kInf;
  search::SharedSearchGraph shared;
  const auto first = shared.get(base, 0.01);
  ASSERT_TRUE(first);
  // The double dereference goes through the result and then the pointer it holds, so this compares
  // graph contents.
  EXPECT_EQ(**first, search::build_search_graph(base, 0.01).value());
  const auto again = shared.get(base, 0.01);
  ASSERT_TRUE(again);
  // One dereference less than above: this compares the pointers, so an equal but rebuilt graph
  // would not pass.
  EXPECT_EQ(*again, *first);
  struct Case {
    const char* name;
    const ScaleGraph* graph;
    double tick;
  };
  // The rows run in order against the same shared object, so each asks for something other than
  // the request before it. The second changes both graph and tick, and the last returns to the
  // first pair after a different tick was served.
  const Case cases[] = {{"another graph", &other, 0.01}, {"another tick size", &base, 0.5}, {"the first again", &base, 0.01}};
  for (const Case& c : cases) {
    const auto got = shared.get(*c.graph, c.tick);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(**got, search::build_search_graph(*c.graph, c.tick).value()) << c.name;
  }
  // Asking twice shows that a failed build is not remembered as a success: the second request gets
  // the same error.
  for (int ask = 0; ask < 2; ++ask) {
    const auto got = shared.get(broken, 0.01);
    ASSERT_FALSE(got) << ask;
    EXPECT_EQ(got.error(), error_of(broken)) << ask;
  }
  // A failure must not spoil later requests for a good graph.
  const auto after = shared.get(base, 0.01);
  ASSERT_TRUE(after);
  EXPECT_EQ(**after, search::build_search_graph(base, 0.01).value());
}

// Calls the comparators directly, which allows ties that a built graph would not contain. A
// negative result means the first argument comes first.
TEST(SearchGraph, OutgoingEdgesSortByEndBarThenId) {
  std::map<PivotId, Pivot> pivots;
  for (const Pivot& p : {pv(1, L, 100), pv(3, H, 104), pv(5, H, 105)}) pivots.emplace(p.id, p);
  SearchEdge near, far, near_b;
  near.id = "seg:z";
  near.end = PivotId{PivotScale::Fast, 1030, H};
  near.end_bar_index = 3;
  near.end_time_ms = 1030;
  far = near;
  // The id of the farther edge sorts before the nearer one's, so ordering by id alone would give
  // the opposite answer.
  far.id = "seg:a";
  far.end = PivotId{PivotScale::Fast, 1050, H};
  far.end_bar_index = 5;
  far.end_time_ms = 1050;
  // Differs from the near edge in its id only, which leaves the id to decide.
  near_b = near;
  near_b.id = "seg:zz";
  EXPECT_TRUE(search::compare_outgoing_edges(pivots, near, far) < 0);  // earlier bar first, whatever the id
  EXPECT_TRUE(search::compare_outgoing_edges(pivots, near, near_b) < 0);  // a proper prefix first
  EXPECT_TRUE(search::compare_outgoing_edges(pivots, near, near) == 0);

  Pivot a = pv(4, H, 1), b = pv(4, L, 1);
  // Both pivots share bar, time and price, so only the kind can separate them.
  b.time_ms = a.time_ms;
  b.id.time_ms = a.time_ms;
  EXPECT_TRUE(search::compare_graph_nodes(a, b) < 0);  // High before Low on one bar and time
  EXPECT_TRUE(search::compare_graph_nodes(pv(5, L, 1), pv(4, H, 9)) > 0);
}

// Runs the real chain from bars through swings and pivots to graphs, with wider swing windows for
// each slower scale.
TEST(SearchGraph, AcceptsEveryPivotGraphTheBuilderMakes) {
  const auto bars = testing::swinging_bars(400, 10, 6);
  const auto atr = features::atr_series(bars, 14).value();
  std::vector<ScalePivots> scales;
  for (std::uint64_t lr : {2u, 3u, 5u}) {
    // The scale is the number of sets collected so far, 0, 1 and then 2, so the loop must push
    // exactly one set per pass and keep the order of the enum.
    const auto scale = static_cast<PivotScale>(scales.size());
    const auto c = pivot::swing_candidates(bars, scale, lr, lr, lr).value();
    scales.push_back(pivot::detect_pivots(c, bars, atr, PivotSettings{lr, lr, lr, 0.5, 0.0, 2}, 0.01, 96).value());
  }
  const auto pg = graph::build_pivot_graph(scales[0], scales[1], scales[2], atr, 8, 4096).value();
  for (const ScaleGraph* sg : {&pg.fast, &pg.standard, &pg.slow}) {
    auto g = search::build_search_graph(*sg, 0.01);
    ASSERT_TRUE(g) << g.error().message();
    // Without edges the acceptance would say little, so each scale must have some.
    EXPECT_FALSE(g->outgoing.empty());
  }
}

}  // namespace
}  // namespace vd::wave_core

namespace vd::wave_core {
namespace {

// Random walks on a coarse tick grid, so that equal highs, equal lows and
// outside bars are common: whatever the bars, the pivots alternate and the
// search graph accepts the pivot graph built from them.
TEST(SearchGraph, RandomTickGridBarsAlwaysGiveAConsistentGraph) {
  // A fixed start makes each run produce the same walks. It must not be zero, because shifting and
  // xoring zero yields zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&](int range) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The remainder is taken unsigned, so the result lies in 0 to range - 1 and is never negative.
    return static_cast<int>(state % static_cast<std::uint64_t>(range));
  };
  for (int round = 0; round < 150; ++round) {
    std::vector<WaveBar> bars;
    int close = 1000;
    // The bound is drawn again at each pass, so a walk has at least 120 bars and at most 319. That
    // draw also advances the generator, so moving it changes all the bars that follow.
    for (int i = 0; i < 120 + next(200); ++i) {
      const int open = close;
      // The close moves by -3 to +3 ticks and stays at 10 or above. As the low reaches at most 2
      // ticks under the body, prices stay positive.
      close = std::max(10, open + next(7) - 3);
      const int high = std::max(open, close) + next(3);
      const int low = std::min(open, close) - next(3);
      bars.push_back(testing::bar(1000 + 60 * i, open * 0.01, high * 0.01, low * 0.01, close * 0.01));
    }
    const auto atr = features::atr_series(bars, 14).value();
    std::vector<ScalePivots> scales;
    for (std::uint64_t lr : {1u, 2u, 4u}) {
      const auto scale = static_cast<PivotScale>(scales.size());
      const auto c = pivot::swing_candidates(bars, scale, lr, lr, lr).value();
      const auto p = pivot::detect_pivots(c, bars, atr, PivotSettings{lr, lr, 1, 0.5, 0.0, 1}, 0.01, 64);
      ASSERT_TRUE(p) << p.error().message();
      // Neighbours must differ in kind and lie on strictly later bars, so an outside bar, which
      // may be both a high and a low, cannot supply two confirmed pivots in a row.
      for (std::size_t i = 1; i < p->confirmed.size(); ++i) {
        ASSERT_NE(p->confirmed[i].kind, p->confirmed[i - 1].kind) << "round " << round;
        ASSERT_LT(p->confirmed[i - 1].bar_index, p->confirmed[i].bar_index) << "round " << round;
      }
      // A developing pivot continues the alternation, so it needs a confirmed pivot before it, of
      // the other kind.
      if (p->developing) {
        ASSERT_FALSE(p->confirmed.empty());
        ASSERT_NE(p->developing->kind, p->confirmed.back().kind);
      }
      scales.push_back(*p);
    }
    const auto pg = graph::build_pivot_graph(scales[0], scales[1], scales[2], atr, 6, 4096);
    ASSERT_TRUE(pg) << pg.error().message();
    for (const ScaleGraph* sg : {&pg->fast, &pg->standard, &pg->slow}) {
      // A scale may end up without pivots, and the search graph refuses an empty graph by design,
      // so it is skipped.
      if (sg->nodes.empty()) continue;
      const auto g = search::build_search_graph(*sg, 0.01);
      ASSERT_TRUE(g) << "round " << round << ": " << g.error().message();
    }
  }
}

}  // namespace
}  // namespace vd::wave_core
