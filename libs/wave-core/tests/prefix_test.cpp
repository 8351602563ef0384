#include <gtest/gtest.h>

#include <algorithm>

#include "search_fixtures.hpp"
#include "wave_core/search/graph.hpp"
#include "wave_core/search/prefix.hpp"
#include "wave_core/search/priority.hpp"

namespace vd::wave_core {
namespace {

using P = WavePattern;

constexpr WaveDirection Up = WaveDirection::Up;
constexpr WaveDirection Down = WaveDirection::Down;
constexpr double kEps = 0.005;  // half a tick of 0.01

Pivot pv(std::uint64_t bar, PivotKind kind, double price, double strength = 1.0,
         PivotState state = PivotState::Confirmed) {
  return testing::search_pivot(bar, kind, price, strength, state);
}

// An up impulse in the making, ending at a developing high.
struct ImpulseGraph {
  SearchGraph graph;
  ImpulseGraph() {
    ScalePivots p{{pv(1, PivotKind::Low, 100, 0.0), pv(3, PivotKind::High, 110, 2.0), pv(5, PivotKind::Low, 104, 1.2),
                   pv(7, PivotKind::High, 115, 2.5), pv(9, PivotKind::Low, 108, 1.4)},
                  pv(11, PivotKind::High, 120, 2.2, PivotState::Developing)};
    auto scale = graph::build_scale_graph(p, {}, std::vector<double>(16, 1.0), 1, 64).value();
    graph = search::build_search_graph(scale, 0.01).value();
  }
  const SearchEdge& edge_from(std::size_t node) const { return graph.outgoing.at(graph.nodes[node]).front(); }
};

TEST(SearchPrefix, GrowsEdgeByEdgeAndStopsAtTheDevelopingPivot) {
  const ImpulseGraph g;
  const RuleSet rs = RuleSet::classic(0);
  auto p = search::prefix::start_prefix(rs, WavePattern::Impulse, 6, false, g.graph.pivots, g.edge_from(0), kEps);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->stable_path_id,
            "path:classic-v1:impulse:up:standard:standard:1010:l>standard:1030:h|seg:standard:1010:l>1030:h");
  EXPECT_EQ(p->confirmed_point_count, 2u);
  EXPECT_EQ(p->minimum_strength_milli, 0);
  EXPECT_EQ(p->total_strength_milli, 2000);
  EXPECT_EQ(p->direction, Up);

  for (std::size_t node = 1; node < 5; ++node) {
    auto next = search::prefix::extend_prefix(*p, g.graph.pivots, g.edge_from(node), kEps);
    ASSERT_TRUE(next) << node;
    // The longer prefix's id is spliced from the shorter one's: it must read
    // as if built whole.
    EXPECT_EQ(next->stable_path_id, search::prefix::stable_path_id(rs, WavePattern::Impulse, Up, next->scale,
                                                                    next->path, next->edge_ids))
        << node;
    p = next;
  }
  EXPECT_EQ(p->path.size(), 6u);
  EXPECT_TRUE(p->ends_developing);
  EXPECT_EQ(p->confirmed_point_count, 5u);
  EXPECT_EQ(p->total_strength_milli, 0 + 2000 + 1200 + 2500 + 1400 + 2200);
  EXPECT_EQ(p->edge_ids.back(), "seg:standard:1090:l>1110:h");

  // A prefix never starts at the developing pivot, a complete one is never
  // extended, and an edge that does not start at the last point is refused.
  const SearchEdge& down_leg = g.edge_from(1);
  EXPECT_FALSE(search::prefix::extend_prefix(*p, g.graph.pivots, down_leg, kEps));
  auto two = search::prefix::start_prefix(rs, WavePattern::Impulse, 6, false, g.graph.pivots, g.edge_from(0), kEps);
  EXPECT_FALSE(search::prefix::extend_prefix(*two, g.graph.pivots, g.edge_from(2), kEps));
  EXPECT_FALSE(search::prefix::start_prefix(rs, WavePattern::Impulse, 1, false, g.graph.pivots, g.edge_from(0), kEps));

  // A prefix that begins with a down leg is a down pattern.
  auto down = search::prefix::start_prefix(rs, WavePattern::Zigzag, 4, true, g.graph.pivots, down_leg, kEps);
  ASSERT_TRUE(down);
  EXPECT_EQ(down->direction, Down);
  EXPECT_TRUE(down->fallback);
  const auto resolved = search::state::lookup_state(down->path, g.graph.pivots).value();
  ASSERT_EQ(resolved.size(), 2u);
  EXPECT_EQ(resolved[1].price, 104);
  EXPECT_EQ(search::state::lookup_state(std::vector<PivotId>{PivotId{}}, g.graph.pivots).error(),
            search::search_invariant(search::kPathPivotMissing));
}

TEST(SearchPrefix, LegTestRefusesAMoveOfExactlyEpsilon) {
  const Pivot low = pv(1, PivotKind::Low, 100);
  SearchEdge e;
  e.start = low.id;
  e.scale = PivotScale::Standard;
  struct Case {
    const char* name;
    Pivot end;
    WaveDirection dir;
    bool admissible;
  };
  const Case cases[] = {
      {"up by more than epsilon", pv(2, PivotKind::High, 100.01), Up, true},
      {"up by exactly epsilon", pv(2, PivotKind::High, 100.005), Up, false},
      {"wrong direction asked", pv(2, PivotKind::High, 100.01), Down, false},
      {"same kind", pv(2, PivotKind::Low, 100.01), Up, false},
      {"same bar", pv(1, PivotKind::High, 100.01), Up, false},
  };
  for (const auto& c : cases) {
    e.end = c.end.id;
    e.direction = c.dir;
    EXPECT_EQ(search::prefix::leg_admissible(low, c.end, e, c.dir, PivotScale::Standard, kEps), c.admissible) << c.name;
  }
  const Pivot high = pv(1, PivotKind::High, 100);
  const Pivot end = pv(2, PivotKind::Low, 99.995);
  e.start = high.id;
  e.end = end.id;
  e.direction = Down;
  EXPECT_FALSE(search::prefix::leg_admissible(high, end, e, Down, PivotScale::Standard, kEps));
}

std::vector<Pivot> count(WaveDirection dir, std::initializer_list<double> prices, std::size_t developing_at = 99) {
  std::vector<Pivot> out;
  std::uint64_t bar = 1;
  PivotKind kind = dir == Up ? PivotKind::Low : PivotKind::High;
  for (double price : prices) {
    out.push_back(pv(bar, kind, price, 1.0, out.size() == developing_at ? PivotState::Developing : PivotState::Confirmed));
    kind = opposite(kind);
    bar += 2;
  }
  return out;
}

TEST(PrefixAdmissible, ReturnsTheFirstViolatedRuleOrNone) {
  const RuleSet v3 = RuleSet::classic(2);
  struct Case {
    const char* name;
    P pattern;
    WaveDirection dir;
    std::vector<Pivot> pts;
    std::optional<HardRuleId> violated;
  };
  const Case cases[] = {
      {"two-point impulse: only its one leg decides", P::Impulse, Up, count(Up, {100, 110}), std::nullopt},
      {"wave two at the origin minus epsilon", P::Impulse, Up, count(Up, {100, 110, 99.995}), std::nullopt},
      {"wave two below the origin", P::Impulse, Up, count(Up, {100, 110, 99.9, 99.95}), 1},
      {"wave three not beyond wave one", P::Impulse, Up, count(Up, {100, 110, 104, 109}), 2},
      {"developing wave three not beyond wave one yet", P::Impulse, Up, count(Up, {100, 110, 104, 109}, 3), std::nullopt},
      {"wave four overlaps wave one", P::Impulse, Up, count(Up, {100, 110, 104, 115, 109}), 4},
      {"wave three the shortest", P::Impulse, Up, count(Up, {100, 120, 110, 125, 120, 136}), 3},
      {"wave five at wave three's length plus epsilon", P::Impulse, Up, count(Up, {100, 120, 110, 125, 120, 135}),
       std::nullopt},
      {"a good down impulse", P::Impulse, Down, count(Down, {100, 90, 95, 80, 85, 75}), std::nullopt},
      {"expanded flat, developing C short of A", P::ExpandedFlat, Up, count(Up, {100, 110, 99, 109}, 3), std::nullopt},
      {"expanded flat, confirmed C short of A", P::ExpandedFlat, Up, count(Up, {100, 110, 99, 109}), 17},
      {"expanded flat, B not beyond the origin", P::ExpandedFlat, Up, count(Up, {100, 110, 101}), 16},
      {"flat, shallow B", P::Flat, Up, count(Up, {100, 110, 108}), 15},
      {"flat, shallow developing B", P::Flat, Up, count(Up, {100, 110, 108}, 2), std::nullopt},
      {"running flat, C beyond A", P::RunningFlat, Up, count(Up, {100, 110, 99, 111}), 19},
      {"zigzag, B beyond the origin", P::Zigzag, Down, count(Down, {100, 90, 100.5}), 13},
      {"contracting triangle, widening lows", P::ContractingTriangle, Up, count(Up, {100, 120, 104, 116, 103}), 21},
      {"contracting triangle, E beyond C", P::ContractingTriangle, Up, count(Up, {100, 120, 104, 116, 108, 116}), 21},
      {"barrier triangle, level B-D", P::BarrierTriangle, Up, count(Up, {100, 120, 104, 116, 104.004, 112}), std::nullopt},
      {"barrier triangle, B-D not level", P::BarrierTriangle, Up, count(Up, {100, 120, 104, 116, 105}), 22},
      {"barrier triangle, developing D", P::BarrierTriangle, Up, count(Up, {100, 120, 104, 116, 105}, 4), std::nullopt},
      {"expanding triangle, C inside A", P::ExpandingTriangle, Up, count(Up, {100, 110, 104, 109}), 25},
      {"expanding triangle, developing E short", P::ExpandingTriangle, Up, count(Up, {100, 110, 104, 112, 102, 111}, 5),
       std::nullopt},
      {"diagonal, contracting wedge", P::Diagonal, Up, count(Up, {100, 110, 104, 113, 109}), std::nullopt},
      {"diagonal, parallel boundaries", P::Diagonal, Up, count(Up, {100, 110, 104, 114, 108}), 10},
      {"diagonal, developing wave four on parallel boundaries", P::Diagonal, Up,
       count(Up, {100, 110, 104, 114, 108}, 4), std::nullopt},
      {"diagonal, wave four short of wave one", P::Diagonal, Up, count(Up, {100, 110, 104, 115, 112}), 11},
      {"a leg of exactly epsilon", P::Zigzag, Up, count(Up, {100, 100.005}), 12},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search::prefix::prefix_admissible(v3, c.pattern, c.dir, c.pts, 0.01, kEps).value(), c.violated) << c.name;
  }
  EXPECT_EQ(
      search::prefix::prefix_admissible(RuleSet::classic(0), P::Diagonal, Up, count(Up, {1, 2}), 0.01, kEps).error(),
      search::search_invariant(search::kPatternOutsideRuleSet));
}

SearchPrefix prefix_with(std::uint64_t confirmed, std::int64_t minimum, std::int64_t total, std::string id) {
  SearchPrefix p;
  p.rule_set = RuleSet::classic(2);
  p.pattern = WavePattern::Zigzag;
  p.path = {pv(1, PivotKind::Low, 1).id, pv(3, PivotKind::High, 2).id};
  p.confirmed_point_count = confirmed;
  p.minimum_strength_milli = minimum;
  p.total_strength_milli = total;
  p.stable_path_id = std::move(id);
  return p;
}

TEST(BeamOrder, ComparesKeysFieldByFieldThenIdentityText) {
  std::map<PivotId, Pivot> lookup;
  for (const Pivot& p : {pv(1, PivotKind::Low, 1), pv(3, PivotKind::High, 2)}) lookup.emplace(p.id, p);
  const auto before = [&](const SearchPrefix& a, const SearchPrefix& b) {
    return search::priority::compare_priority(a, b, lookup);
  };
  // More confirmed points first, even with weaker strengths.
  EXPECT_TRUE(before(prefix_with(3, 10, 10, "b"), prefix_with(2, 900, 900, "a")));
  // Equal counts: the stronger weakest point.
  EXPECT_TRUE(before(prefix_with(2, 500, 600, "b"), prefix_with(2, 400, 900, "a")));
  // Equal up to the text: bytes, a proper prefix first; equal keys neither way.
  EXPECT_TRUE(before(prefix_with(2, 5, 5, "path:a"), prefix_with(2, 5, 5, "path:a>")));
  EXPECT_FALSE(before(prefix_with(2, 5, 5, "x"), prefix_with(2, 5, 5, "x")));

  SearchPrefix zigzag = prefix_with(2, 5, 5, "z");
  SearchPrefix flat = zigzag;
  flat.pattern = WavePattern::Flat;
  flat.stable_path_id = "a";
  EXPECT_TRUE(before(zigzag, flat));  // the earlier pattern of the rule set's list
  const auto key = search::priority::priority_key(zigzag, lookup).value();
  EXPECT_EQ(key.end_time_ms, 1030);
  EXPECT_EQ(key.pattern_priority, 1u);

  SearchPrefix unknown = zigzag;
  unknown.rule_set = RuleSet::from_id("classic-v9");
  EXPECT_EQ(search::priority::priority_key(unknown, lookup).error(),
            search::search_invariant(search::kUnsupportedRuleSetInSearch));
  SearchPrefix empty = zigzag;
  empty.path.clear();
  EXPECT_EQ(search::priority::priority_key(empty, lookup).error(), search::search_invariant(search::kEmptyPath));
  SearchPrefix stray = zigzag;
  stray.path.back() = PivotId{};
  EXPECT_EQ(search::priority::priority_key(stray, lookup).error(), search::search_invariant(search::kPathPivotMissing));
  SearchPrefix outside = zigzag;
  outside.rule_set = RuleSet::classic(0);
  outside.pattern = WavePattern::Diagonal;
  EXPECT_EQ(search::priority::priority_key(outside, lookup).error(),
            search::search_invariant(search::kPatternOutsideRuleSet));
}

TEST(BeamOrder, PatternPriorityIsThePositionInTheRuleSetsList) {
  using search::priority::pattern_priority;
  EXPECT_EQ(pattern_priority(RuleSet::classic(1), WavePattern::Diagonal), 5u);
  for (std::uint8_t n = 2; n < 5; ++n) {
    EXPECT_EQ(pattern_priority(RuleSet::classic(n), WavePattern::Diagonal), 5u);
    EXPECT_EQ(pattern_priority(RuleSet::classic(n), WavePattern::RunningFlat), 6u);
    EXPECT_EQ(pattern_priority(RuleSet::classic(n), WavePattern::ExpandingTriangle), 8u);
  }
  EXPECT_FALSE(pattern_priority(RuleSet::classic(0), WavePattern::Diagonal).has_value());
  EXPECT_FALSE(pattern_priority(RuleSet::classic(4), WavePattern::Wxy).has_value());
}

}  // namespace
}  // namespace vd::wave_core

namespace vd::wave_core {
namespace {

// The rules the first table leaves out, each breaking only its own rule and
// passing (or left undecided) where the deciding point is still developing.
TEST(PrefixAdmissible, EveryRemainingCodeHoldsBreaksOrWaits) {
  const RuleSet v3 = RuleSet::classic(2);
  struct Case {
    const char* name;
    P pattern;
    WaveDirection dir;
    std::vector<Pivot> pts;
    std::optional<HardRuleId> violated;
  };
  const Case cases[] = {
      {"impulse, wave two rises", P::Impulse, Up, count(Up, {100, 110, 112}), 0},
      {"impulse, a good count", P::Impulse, Up, count(Up, {100, 110, 104, 120, 112, 125}), std::nullopt},
      {"diagonal, wave two rises", P::Diagonal, Up, count(Up, {100, 110, 112}), 5},
      {"diagonal, wave two below the origin", P::Diagonal, Up, count(Up, {100, 110, 99}), 6},
      {"diagonal, wave two at the origin minus epsilon", P::Diagonal, Up, count(Up, {100, 110, 99.995}), std::nullopt},
      {"diagonal, wave three short of wave one", P::Diagonal, Up, count(Up, {100, 110, 104, 109}), 7},
      {"diagonal, developing wave three short", P::Diagonal, Up, count(Up, {100, 110, 104, 109}, 3), std::nullopt},
      {"diagonal, wave four below wave two", P::Diagonal, Up, count(Up, {100, 110, 104, 113, 103}), 8},
      {"diagonal, wave three the shortest", P::Diagonal, Up, count(Up, {100, 110, 104, 112, 109, 119}), 9},
      {"down diagonal, wave two above the origin", P::Diagonal, Down, count(Down, {100, 90, 101}), 6},
      {"flat, wave b falls", P::Flat, Up, count(Up, {100, 110, 108, 107}), 14},
      {"flat, a good count", P::Flat, Up, count(Up, {100, 110, 100.5, 111}), std::nullopt},
      {"running flat, b short of the origin", P::RunningFlat, Up, count(Up, {100, 110, 101}), 18},
      {"running flat, developing b short", P::RunningFlat, Up, count(Up, {100, 110, 101}, 2), std::nullopt},
      {"running flat, a good count", P::RunningFlat, Up, count(Up, {100, 110, 99, 108}), std::nullopt},
      {"zigzag, a good count", P::Zigzag, Up, count(Up, {100, 110, 104, 116}), std::nullopt},
      {"contracting triangle, b rises", P::ContractingTriangle, Up, count(Up, {100, 110, 112}), 20},
      {"barrier triangle, c beyond a", P::BarrierTriangle, Up, count(Up, {100, 120, 104, 121}), 23},
      {"barrier triangle, developing c beyond a", P::BarrierTriangle, Up, count(Up, {100, 120, 104, 121}, 3),
       std::nullopt},
      {"expanding triangle, d inside b", P::ExpandingTriangle, Up, count(Up, {100, 110, 104, 112, 105}), 24},
      {"expanding triangle, developing d inside b", P::ExpandingTriangle, Up, count(Up, {100, 110, 104, 112, 105}, 4),
       std::nullopt},
      {"expanding triangle, a good count", P::ExpandingTriangle, Up, count(Up, {100, 110, 104, 112, 102, 114}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search::prefix::prefix_admissible(v3, c.pattern, c.dir, c.pts, 0.01, kEps).value(), c.violated) << c.name;
  }
}

TEST(SearchPrefix, AnEdgeBackToAPivotOfThePathIsRefused) {
  const Pivot low = pv(1, PivotKind::Low, 100);
  SearchEdge loop;
  loop.id = "loop";
  loop.start = low.id;
  loop.end = low.id;
  loop.scale = PivotScale::Standard;
  EXPECT_FALSE(search::prefix::leg_admissible(low, low, loop, Up, PivotScale::Standard, kEps));
  std::map<PivotId, Pivot> lookup{{low.id, low}};
  EXPECT_FALSE(search::prefix::start_prefix(RuleSet::classic(0), WavePattern::Zigzag, 4, false, lookup, loop, kEps));

  // A prefix whose last point is the edge's end already.
  const ImpulseGraph g;
  auto p = search::prefix::start_prefix(RuleSet::classic(0), WavePattern::Impulse, 6, false, g.graph.pivots,
                                        g.edge_from(0), kEps);
  ASSERT_TRUE(p);
  SearchEdge back = g.edge_from(1);
  back.end = p->path.front();
  EXPECT_FALSE(search::prefix::extend_prefix(*p, g.graph.pivots, back, kEps));
}

}  // namespace
}  // namespace vd::wave_core
