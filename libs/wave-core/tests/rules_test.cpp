#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wave_core/rules/diagonal.hpp"
#include "wave_core/rules/endpoint.hpp"
#include "wave_core/rules/order.hpp"
#include "wave_core/rules/triangle.hpp"

namespace vd::wave_core {
namespace {

using endpoint_range = rules::endpoint::TradableTickRange;
constexpr WaveDirection Up = WaveDirection::Up;
constexpr WaveDirection Down = WaveDirection::Down;

// Points of an ideal count: kinds alternate from the kind the direction
// implies; (bar, price) pairs, times 1000 + 10 * bar.
std::vector<Pivot> points(WaveDirection dir, std::initializer_list<std::pair<std::uint64_t, double>> at) {
  std::vector<Pivot> out;
  PivotKind kind = dir == Up ? PivotKind::Low : PivotKind::High;
  for (const auto& [bar, price] : at) {
    Pivot p;
    p.bar_index = bar;
    p.time_ms = 1000 + 10 * static_cast<std::int64_t>(bar);
    p.price = price;
    p.kind = kind;
    p.scale = PivotScale::Standard;
    p.id = PivotId{p.scale, p.time_ms, kind};
    out.push_back(p);
    kind = opposite(kind);
  }
  return out;
}
std::vector<Pivot> prices(WaveDirection dir, std::initializer_list<double> ps) {
  std::vector<Pivot> out;
  std::uint64_t bar = 0;
  for (double price : ps) {
    auto one = points(dir, {{bar, price}});
    one[0].kind = (bar % 2 == 0) == (dir == Up) ? PivotKind::Low : PivotKind::High;
    one[0].id.kind = one[0].kind;
    out.push_back(one[0]);
    bar += 5;
  }
  return out;
}

TEST(EndpointLevels, ImpulseLevelsMergeIntoARangeOfTicks) {
  auto levels = rules::endpoint::invalidation_levels(WavePattern::Impulse, Up, prices(Up, {100, 110, 104, 112, 108}),
                                                     0.5, 0.25);
  ASSERT_EQ(levels.hard_invalidation_levels.size(), 2u);
  const auto& origin = levels.hard_invalidation_levels[0];
  EXPECT_EQ(origin.id, "IMP-INV-001");
  EXPECT_EQ(origin.message_key, "wave.classic.projection.impulse.originInvalidation");
  EXPECT_EQ(origin.boundary_price, 108.25);
  EXPECT_EQ(origin.invalid_relation, rules::endpoint::InvalidRelation::AtOrBelow);
  const auto& three = levels.hard_invalidation_levels[1];
  EXPECT_EQ(three.id, "IMP-INV-002");
  EXPECT_EQ(three.rule, 3);
  EXPECT_EQ(three.boundary_price, 116.25);
  EXPECT_EQ(three.involved_pivot_ids.size(), 5u);
  EXPECT_EQ(levels.hard_valid_price_range.lower, (rules::endpoint::PriceBound{108.25, false}));
  EXPECT_EQ(levels.hard_valid_price_range.upper, (rules::endpoint::PriceBound{116.25, true}));
  EXPECT_EQ(levels.tradable_tick_range, (endpoint_range{endpoint_range::Kind::Range, 217, 232}));

  // Wave one not longer than wave three by more than epsilon: no upper level.
  levels = rules::endpoint::invalidation_levels(WavePattern::Impulse, Up, prices(Up, {100, 108.25, 104, 112, 108}),
                                                0.5, 0.25);
  EXPECT_EQ(levels.hard_invalidation_levels.size(), 1u);
  EXPECT_FALSE(levels.hard_valid_price_range.upper.has_value());
}

TEST(EndpointLevels, TickRangesOfThreeLegPatterns) {
  using K = endpoint_range::Kind;
  struct Case {
    const char* name;
    WavePattern pattern;
    WaveDirection dir;
    std::vector<double> prefix;
    endpoint_range ticks;
  };
  const Case cases[] = {
      {"down zigzag", WavePattern::Zigzag, Down, {60, 40, 50}, {K::Range, std::nullopt, 49}},
      {"up running flat", WavePattern::RunningFlat, Up, {100, 110, 98}, {K::Range, 99, 109}},
      {"running flat with no room", WavePattern::RunningFlat, Up, {95, 101, 100}, {K::NoTradableTick, {}, {}}},
      {"a bound beyond the tick range", WavePattern::Zigzag, Down, {2e300, 1e299, 1e300}, {K::NumericOverflow, {}, {}}},
  };
  for (const auto& c : cases) {
    const auto pre = c.prefix.size() == 3 ? prices(c.dir, {c.prefix[0], c.prefix[1], c.prefix[2]}) : std::vector<Pivot>{};
    const auto levels = rules::endpoint::invalidation_levels(c.pattern, c.dir, pre, 1.0, 0.5);
    EXPECT_EQ(levels.tradable_tick_range, c.ticks) << c.name;
  }
  EXPECT_THROW(rules::endpoint::invalidation_levels(WavePattern::Wxy, Up, prices(Up, {1, 2, 3}), 1.0, 0.5),
               WaveInvariantError);
}

TEST(OrderAndDirection, QuickTestOfTheSkeleton) {
  struct Case {
    const char* name;
    WavePattern pattern;
    HardRuleId rule;
    std::vector<Pivot> pts;
    WaveDirection dir;
    bool holds;
  };
  auto first_high = prices(Up, {100, 110, 104, 112});
  first_high[0].kind = PivotKind::High;
  auto same_time = prices(Up, {100, 110, 104, 112});
  same_time[2].time_ms = same_time[1].time_ms;
  const Case cases[] = {
      {"up zigzag", WavePattern::Zigzag, 12, prices(Up, {100, 110, 104, 112}), Up, true},
      {"down impulse", WavePattern::Impulse, 0, prices(Down, {100, 90, 95, 80, 85, 75}), Down, true},
      {"final leg within epsilon", WavePattern::Zigzag, 12, prices(Up, {100, 110, 104, 104.5}), Up, false},
      {"inner leg within epsilon", WavePattern::Zigzag, 12, prices(Up, {100, 110, 109.5, 112}), Up, false},
      {"first point of the wrong kind", WavePattern::Zigzag, 12, first_high, Up, false},
      {"equal times", WavePattern::Zigzag, 12, same_time, Up, false},
      {"five points for a zigzag", WavePattern::Zigzag, 12, prices(Up, {100, 110, 104, 112, 108}), Up, false},
      {"a combination pattern", WavePattern::DoubleZigzag, 12, prices(Up, {100, 110, 104, 112}), Up, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules::order_and_direction_holds(c.pattern, c.rule, c.pts, c.dir, 1.0, 0.5), c.holds) << c.name;
  }
}

TEST(TriangleBoundaries, ContractionOfHighsAndLows) {
  const auto tri = prices(Up, {100, 120, 104, 116, 108, 112});
  EXPECT_TRUE(rules::triangle::contracting_triangle_holds(tri, Up, 1.0, 0.5));
  auto late = prices(Up, {100, 120, 104, 116, 108, 115.5});
  EXPECT_FALSE(rules::triangle::contracting_triangle_holds(late, Up, 1.0, 0.5));
  EXPECT_FALSE(rules::triangle::boundaries_contract(late, Up, 0.5).highs_fall);
  EXPECT_FALSE(rules::triangle::contracting_triangle_holds(std::span(tri).first(5), Up, 1.0, 0.5));

  const auto down = prices(Down, {100, 80, 96, 84, 92});
  EXPECT_EQ(rules::triangle::boundaries_contract(down, Down, 0.5), (rules::triangle::BoundaryContraction{true, true}));
  const auto widening = prices(Down, {100, 80, 96, 78, 92});
  EXPECT_EQ(rules::triangle::boundaries_contract(widening, Down, 0.5), (rules::triangle::BoundaryContraction{true, false}));
  // A side with fewer than two points holds.
  EXPECT_EQ(rules::triangle::boundaries_contract(prices(Up, {1, 5, 2}), Up, 0.5), (rules::triangle::BoundaryContraction{}));
}

TEST(ExactArithmetic, MicroticksRoundHalfAwayFromZero) {
  const std::pair<std::pair<double, double>, long long> cases[] = {
      {{1.2345, 0.0001}, 12'345'000'000}, {{1.10005, 0.00001}, 110'005'000'000}, {{-0.25, 0.5}, -500'000},
      {{2.5e-7, 1.0}, 0}, {{5e-7, 1.0}, 1}, {{-5e-7, 1.0}, -1}, {{-0.0, 1.0}, 0},
  };
  for (const auto& [in, out] : cases) {
    const auto m = price_to_microticks(in.first, in.second);
    ASSERT_TRUE(m) << in.first;
    EXPECT_EQ(static_cast<long long>(*m), out) << in.first;
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [price, tick] : {std::pair{1.0, 0.0}, {1.0, -1.0}, {std::nan(""), 1.0}, {inf, 1.0}, {1.0, inf},
                                    {1.7014118346046923e32, 1.0}}) {
    EXPECT_FALSE(price_to_microticks(price, tick).has_value()) << price << " " << tick;
  }
}

TEST(ExactArithmetic, FractionsStayReduced) {
  EXPECT_EQ(*ExactRational::make(6, -4), (ExactRational{-3, 2}));
  EXPECT_EQ(*ExactRational::make(0, 5), (ExactRational{0, 1}));
  EXPECT_FALSE(ExactRational::make(1, 0).has_value());
  EXPECT_FALSE(ExactRational::make(kI128Min, -1).has_value());
  EXPECT_FALSE(ExactRational::checked_div(ExactRational{1, 2}, ExactRational{0, 1}).has_value());
  EXPECT_EQ(*ExactRational::checked_sub(ExactRational{1, 2}, ExactRational{1, 3}), (ExactRational{1, 6}));
}

struct WedgeCase {
  const char* name;
  WaveDirection dir;
  std::vector<std::pair<std::uint64_t, double>> pts;
  std::optional<ExactRational> apex;
  ExactRational width2;
  ExactRational width4;
  std::optional<rules::diagonal::WedgeSubtype> subtype;
};

TEST(WedgeGeometry, ClassifiesContractingExpandingAndParallelWedges) {
  using rules::diagonal::WedgeSubtype;
  const WedgeCase cases[] = {
      {"contracting up", Up, {{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 111}}, ExactRational{145, 2},
       {23'000'000, 3}, {17'000'000, 3}, WedgeSubtype::Contracting},
      {"contracting down", Down, {{0, 100}, {10, 90}, {15, 96}, {25, 85}, {30, 89}}, ExactRational{145, 2},
       {23'000'000, 3}, {17'000'000, 3}, WedgeSubtype::Contracting},
      {"expanding up", Up, {{0, 100}, {10, 104}, {15, 101}, {25, 110}, {30, 103}}, ExactRational{-15, 4},
       {5'000'000, 1}, {9'000'000, 1}, WedgeSubtype::Expanding},
      {"parallel", Up, {{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 109}}, std::nullopt, {23'000'000, 3},
       {23'000'000, 3}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<Pivot> pts;
    for (const auto& at : c.pts) pts.push_back(points(c.dir, {at})[0]);
    const auto g = rules::diagonal::wedge_geometry(pts, c.dir, 1.0, 0.5);
    ASSERT_TRUE(g) << c.name;
    EXPECT_EQ(g->apex_bar_index, c.apex) << c.name;
    EXPECT_EQ(g->width_at_wave_two, c.width2) << c.name;
    EXPECT_EQ(g->width_at_wave_four, c.width4) << c.name;
    EXPECT_EQ(g->subtype, c.subtype) << c.name;
  }
  const auto contracting = rules::diagonal::wedge_geometry(
      points(Up, {{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 111}}), Up, 1.0, 0.5);
  EXPECT_EQ(contracting->action_line, (ExactLine{10, 110'000'000, 15, 5'000'000}));
  EXPECT_EQ(contracting->reaction_line, (ExactLine{15, 104'000'000, 15, 7'000'000}));

  // Point 3 on the bar of point 1: unavailable.
  EXPECT_FALSE(rules::diagonal::wedge_geometry(points(Up, {{0, 100}, {10, 110}, {15, 104}, {10, 115}, {30, 111}}), Up,
                                               1.0, 0.5));
}

}  // namespace
}  // namespace vd::wave_core
