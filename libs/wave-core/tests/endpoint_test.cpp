/*
 * Tests the price levels that the last wave of a pattern may not reach or cross, given the points
 * before it. invalidation_levels turns such a prefix into levels, a price range and a range of
 * whole ticks, and respects and meets_levels_of_rule then apply the levels to a price. Boundaries
 * are compared as exact doubles, since a price on the boundary must be judged as the hard rules
 * judge it. The cases run through the patterns in both directions, then empty and overflowing tick
 * ranges, prefixes that throw, and prices that are not finite.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "candidate_fixtures.hpp"
#include "wave_core/error.hpp"
#include "wave_core/rules/endpoint.hpp"
#include "wave_core/rules/hard_rules.hpp"

namespace vd::wave_core::rules::endpoint {
namespace {

using P = WavePattern;
using R = InvalidRelation;
using Kind = TradableTickRange::Kind;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Takes epsilon from the tick, as half a tick for the sizes used here. Tests that need the pivots
// themselves, for their ids, call invalidation_levels directly instead.
EndpointInvalidation levels(P pattern, WaveDirection d, std::initializer_list<double> prefix, double tick) {
  const auto points = testing::count_pivots(prefix, d);
  return invalidation_levels(pattern, d, points, tick, tick_epsilon(tick));
}

std::vector<std::string> level_ids(const EndpointInvalidation& e) {
  std::vector<std::string> out;
  for (const auto& l : e.hard_invalidation_levels) out.emplace_back(l.id);
  return out;
}

// Wave four ends at 108, so the lower level is 108 + 0.25 and the upper one is 108 + 8 + 0.25,
// with 8 the length of wave three. In ticks of 0.5 these are 216.5 and 232.5, which leaves the
// whole ticks 217 to 232.
TEST(EndpointInvalidation, ImpulseLevelsRangeAndTicks) {
  // Tick 0.5 (epsilon 0.25); waves one and three 10 and 8 long.
  const auto points = testing::count_pivots({100, 110, 104, 112, 108}, kUp);
  const auto e = std::optional(invalidation_levels(P::Impulse, kUp, points, 0.5, 0.25));
  // ASSERT stops the test here if a level is absent, before the two are taken by index.
  ASSERT_EQ(e->hard_invalidation_levels.size(), 2u);
  const auto& origin = e->hard_invalidation_levels[0];
  EXPECT_EQ(origin.id, "IMP-INV-001");
  EXPECT_EQ(origin.message_key, "wave.classic.projection.impulse.originInvalidation");
  EXPECT_EQ(origin.rule, 0);
  EXPECT_EQ(origin.boundary_price, 108.25);
  EXPECT_EQ(origin.invalid_relation, R::AtOrBelow);
  EXPECT_EQ(origin.involved_pivot_ids, (std::vector<PivotId>{points[4].id}));
  const auto& shortest = e->hard_invalidation_levels[1];
  EXPECT_EQ(shortest.id, "IMP-INV-002");
  EXPECT_EQ(shortest.message_key, "wave.classic.projection.impulse.waveThreeNotShortestInvalidation");
  EXPECT_EQ(shortest.rule, 3);
  EXPECT_EQ(shortest.boundary_price, 116.25);
  EXPECT_EQ(shortest.invalid_relation, R::Above);
  EXPECT_EQ(shortest.involved_pivot_ids.size(), 5u);
  // The flag in a bound says whether the price itself is allowed. A level that forbids AtOrBelow
  // gives an exclusive bound, and one that forbids only Above an inclusive bound.
  EXPECT_EQ(e->hard_valid_price_range,
            (PriceRange{PriceBound{108.25, false}, PriceBound{116.25, true}}));
  EXPECT_EQ(e->tradable_tick_range, (TradableTickRange{Kind::Range, 217, 232}));

  // Wave one 8.25 is not longer than wave three by more than epsilon: no upper level.
  const auto equal = levels(P::Impulse, kUp, {100, 108.25, 104, 112, 108}, 0.5);
  EXPECT_EQ(level_ids(equal), (std::vector<std::string>{"IMP-INV-001"}));
  EXPECT_FALSE(equal.hard_valid_price_range.upper.has_value());
  EXPECT_EQ(equal.tradable_tick_range, (TradableTickRange{Kind::Range, 217, std::nullopt}));
}

// The wave-three-not-shortest boundary is wave four's end plus wave three plus
// epsilon, summed in that order (minus for a down count), to the last bit.
double wave_three_boundary(const std::vector<double>& p, WaveDirection d, double eps) {
  // Index 0 is the origin, so wave three runs from p[2] to p[3] and wave four ends at p[4].
  const double l3 = std::fabs(p[3] - p[2]);
  // Evaluated from left to right as (p[4] + l3) + eps. With doubles, adding l3 + eps as one sum
  // can round to a different last bit.
  return d == kUp ? p[4] + l3 + eps : p[4] - l3 - eps;
}

TEST(EndpointInvalidation, WaveThreeBoundaryIsSummedFromWaveFoursEnd) {
  // The reproduction, and its mirror below zero for the down count.
  struct Row {
    WaveDirection direction;
    std::vector<double> prefix;
    double boundary;
  };
  // First row: wave three is 10.01 - 6.0 = 4.01, and 9.65 + 4.01 + 0.005 gives 13.665 with a
  // last-bit remainder. That remainder is part of the expected value.
  const Row rows[] = {
      {kUp, {1.1, 7.115, 6.0, 10.01, 9.65}, 13.665000000000001},
      {kDown, {-1.1, -7.115, -6.0, -10.01, -9.65}, -13.665000000000001},
  };
  for (const auto& row : rows) {
    // The diagonal shares the impulse's second boundary, so one expected value serves both.
    for (const P pattern : {P::Impulse, P::Diagonal}) {
      SCOPED_TRACE(static_cast<int>(pattern));
      const auto points = testing::count_pivots(std::span<const double>(row.prefix), row.direction);
      const auto e = invalidation_levels(pattern, row.direction, points, 0.01, tick_epsilon(0.01));
      ASSERT_EQ(e.hard_invalidation_levels.size(), 2u);
      // EXPECT_EQ compares doubles exactly; a tolerant comparison would hide the last bit this
      // test is about.
      EXPECT_EQ(e.hard_invalidation_levels[1].boundary_price, row.boundary);
      EXPECT_EQ(e.hard_invalidation_levels[1].boundary_price,
                wave_three_boundary(row.prefix, row.direction, tick_epsilon(0.01)));
    }
    // With the boundary itself as wave five's end, wave three is not the
    // shortest: IMP-H-004 holds.
    std::vector<double> count = row.prefix;
    // Appends the boundary as the sixth point. Wave five then exceeds wave three by about epsilon,
    // which the hard rule must still accept, or the level and the rule would disagree about the
    // same price.
    count.push_back(row.boundary);
    WaveCandidate c;
    c.points = testing::count_pivots(std::span<const double>(count), row.direction);
    c.rule_set = RuleSet::from_id("classic-v3");
    c.tick_size = 0.01;
    c.direction = row.direction;
    c.pattern = P::Impulse;
    EXPECT_FALSE(evaluate_hard_rules(3, c, 0.01, tick_epsilon(0.01)).failed());
  }

  // 10,000 random prefixes off the tick grid in each direction.
  std::mt19937_64 rng(20261228);
  std::uniform_real_distribution<double> base(0.5, 5'000.0), leg(0.001, 300.0), tick_pick(0.0, 3.0);
  const double ticks[] = {0.01, 0.0001, 0.25, 0.00001};
  int folded_differs = 0;
  for (const WaveDirection d : {kUp, kDown}) {
    for (int i = 0; i < 10'000; ++i) {
      const double tick = ticks[static_cast<int>(tick_pick(rng))];
      const double eps = tick_epsilon(tick);
      const double s = d == kUp ? 1.0 : -1.0;
      const double l3 = leg(rng);
      const double p0 = base(rng);
      // The margin of 2 * eps plus a further leg keeps wave one clearly above the threshold of eps
      // despite rounding, so the second level exists for each draw.
      const double p1 = p0 + s * (l3 + 2 * eps + leg(rng));  // wave one longer than three by more than eps
      // Waves two and four are drawn freely up to 150 long and may pass the origin. The levels are
      // still expected, as they follow from the prefix without judging its other waves.
      const double p2 = p1 - s * leg(rng) * 0.5;
      const double p3 = p2 + s * l3;
      const double p4 = p3 - s * leg(rng) * 0.5;
      const std::vector<double> prefix = {p0, p1, p2, p3, p4};
      const auto points = testing::count_pivots(std::span<const double>(prefix), d);
      const auto e = invalidation_levels(P::Impulse, d, points, tick, eps);
      ASSERT_EQ(e.hard_invalidation_levels.size(), 2u) << i;
      const double got = e.hard_invalidation_levels[1].boundary_price;
      ASSERT_EQ(got, wave_three_boundary(prefix, d, eps)) << i << " " << p2 << " " << p3 << " " << p4;
      // Counts the draws in which adding epsilon to wave three first gives another double. If
      // there were hardly any, the exact comparison above could not tell the two orders apart.
      if (got != p4 + s * (std::fabs(p3 - p2) + eps)) ++folded_differs;
    }
  }
  // The order is visible: folding epsilon into wave three first differs often.
  EXPECT_GT(folded_differs, 100);
}

// Tick size 1 and epsilon 0.5 throughout, so each boundary lies half a tick from the end of an
// earlier wave, or from wave four plus the length of wave three. In the up expanded flat the last
// wave must pass 110, the end of the first, so 110.5 and below is invalid; in the down running
// flat it must stop short of 100, so 100.5 and below is invalid.
TEST(EndpointInvalidation, EachPatternsLevelsAndMirroredDirections) {
  struct Case {
    const char* name;
    P pattern;
    WaveDirection direction;
    std::vector<double> prefix;
    // Ids, boundaries, relations and rules are parallel lists: entry i of each describes the same
    // level, in the order the levels are returned.
    std::vector<std::string> ids;
    std::vector<double> boundaries;
    std::vector<R> relations;
    std::vector<HardRuleId> rules;
  };
  const std::vector<Case> cases = {
      {"down impulse", P::Impulse, kDown, {100, 90, 96, 88, 92}, {"IMP-INV-001", "IMP-INV-002"}, {91.5, 83.5},
       {R::AtOrAbove, R::Below}, {0, 3}},
      {"up diagonal", P::Diagonal, kUp, {100, 110, 104, 112, 108}, {"DIA-INV-001", "DIA-INV-002"}, {108.5, 116.5},
       {R::AtOrBelow, R::Above}, {5, 9}},
      {"down zigzag", P::Zigzag, kDown, {60, 40, 50}, {"ZZ-INV-001"}, {49.5}, {R::AtOrAbove}, {12}},
      {"up flat", P::Flat, kUp, {100, 110, 101}, {"FLT-INV-001"}, {101.5}, {R::AtOrBelow}, {14}},
      {"up expanded flat", P::ExpandedFlat, kUp, {100, 110, 98}, {"EFL-INV-001", "EFL-INV-002"}, {98.5, 110.5},
       {R::AtOrBelow, R::AtOrBelow}, {14, 17}},
      {"down running flat", P::RunningFlat, kDown, {110, 100, 112}, {"RFL-INV-001", "RFL-INV-002"}, {111.5, 100.5},
       {R::AtOrAbove, R::AtOrBelow}, {14, 19}},
      {"up contracting triangle", P::ContractingTriangle, kUp, {100, 120, 104, 116, 108},
       {"TRI-INV-001", "TRI-INV-002"}, {108.5, 115.5}, {R::AtOrBelow, R::AtOrAbove}, {20, 21}},
      {"down barrier triangle", P::BarrierTriangle, kDown, {120, 100, 116, 104, 116},
       {"BTR-INV-001", "BTR-INV-002"}, {115.5, 104.5}, {R::AtOrAbove, R::AtOrBelow}, {20, 23}},
      {"up expanding triangle", P::ExpandingTriangle, kUp, {100, 110, 104, 112, 102},
       {"XTR-INV-001", "XTR-INV-002"}, {102.5, 112.5}, {R::AtOrBelow, R::AtOrBelow}, {20, 25}},
  };
  for (const Case& c : cases) {
    std::vector<WavePivot> points;
    // The five zeros only supply pivots of the right kinds for the direction. The list is then cut
    // to the prefix, which has three or five points here, and the prices are filled in.
    for (const WavePivot& p : testing::count_pivots({0, 0, 0, 0, 0}, c.direction)) points.push_back(p);
    points.resize(c.prefix.size());
    for (std::size_t i = 0; i < c.prefix.size(); ++i) points[i].price = c.prefix[i];
    const auto e = std::optional(invalidation_levels(c.pattern, c.direction, points, 1.0, 0.5));
    EXPECT_EQ(level_ids(*e), c.ids) << c.name;
    // Bounded by both sizes, so a wrong number of levels is reported by the check above and not
    // read past the end here.
    for (std::size_t i = 0; i < e->hard_invalidation_levels.size() && i < c.ids.size(); ++i) {
      const auto& l = e->hard_invalidation_levels[i];
      EXPECT_EQ(l.boundary_price, c.boundaries[i]) << c.name << " " << l.id;
      EXPECT_EQ(l.invalid_relation, c.relations[i]) << c.name << " " << l.id;
      EXPECT_EQ(l.rule, c.rules[i]) << c.name << " " << l.id;
    }
  }
  // The contraction level names waves c and d; the barrier's names c only.
  const auto tri = testing::count_pivots({100, 120, 104, 116, 108}, kUp);
  EXPECT_EQ(invalidation_levels(P::ContractingTriangle, kUp, tri, 1.0, 0.5).hard_invalidation_levels[1].involved_pivot_ids,
            (std::vector<PivotId>{tri[3].id, tri[4].id}));
  EXPECT_EQ(invalidation_levels(P::BarrierTriangle, kUp, tri, 1.0, 0.5).hard_invalidation_levels[1].involved_pivot_ids,
            (std::vector<PivotId>{tri[3].id}));
}

TEST(EndpointInvalidation, TickRangesEmptyAndOverflowing) {
  // Only an upper bound exists: 50 - 0.5 = 49.5, exclusive, which rounds down to tick 49. The
  // missing lower bound stays empty in both ranges.
  const auto zigzag = levels(P::Zigzag, kDown, {60, 40, 50}, 1.0);
  EXPECT_EQ(zigzag.hard_valid_price_range, (PriceRange{std::nullopt, PriceBound{49.5, false}}));
  EXPECT_EQ(zigzag.tradable_tick_range, (TradableTickRange{Kind::Range, std::nullopt, 49}));

  const auto running = levels(P::RunningFlat, kUp, {90, 110, 98}, 1.0);
  EXPECT_EQ(running.hard_valid_price_range,
            (PriceRange{PriceBound{98.5, false}, PriceBound{109.5, false}}));
  EXPECT_EQ(running.tradable_tick_range, (TradableTickRange{Kind::Range, 99, 109}));

  // Wave B ends just below wave A's end: no whole tick in between.
  const auto none = levels(P::RunningFlat, kUp, {90, 101, 100}, 1.0);
  EXPECT_EQ(none.tradable_tick_range.kind, Kind::NoTradableTick);
  EXPECT_FALSE(none.tradable_tick_range.lowest.has_value());

  // On a whole tick an inclusive bound keeps that tick, an exclusive one drops it.
  const auto impulse = levels(P::Impulse, kUp, {100, 110, 104, 112, 107.75}, 0.5);
  EXPECT_EQ(impulse.hard_valid_price_range,
            (PriceRange{PriceBound{108.0, false}, PriceBound{116.0, true}}));
  EXPECT_EQ(impulse.tradable_tick_range, (TradableTickRange{Kind::Range, 217, 232}));

  // 1e299 is a finite price but no 64-bit integer can hold its tick index, so the result must be
  // marked as overflow and not converted. The next line does the same below zero.
  EXPECT_EQ(levels(P::Zigzag, kUp, {-1e300, 1e300, 1e299}, 1.0).tradable_tick_range.kind, Kind::NumericOverflow);
  EXPECT_EQ(levels(P::Zigzag, kDown, {1e300, -1e300, -1e299}, 1.0).tradable_tick_range.kind, Kind::NumericOverflow);
  // 2^62 ticks is still a tick index.
  const double big = 4611686018427387904.0;
  // Doubles near 2^62 lie hundreds apart. The offset of 4096 is a multiple of that spacing, so the
  // three prices remain distinct.
  EXPECT_EQ(levels(P::Zigzag, kUp, {big - 4096, big + 4096, big}, 1.0).tradable_tick_range.kind, Kind::Range);
}

TEST(EndpointInvalidation, UndefinedForCombinationsAndShortPrefixes) {
  const auto points = testing::count_pivots({100, 110, 104, 112, 108}, kUp);
  // For these four patterns no level is defined, and asking for one throws even though the prefix
  // has five points.
  for (const P p : {P::DoubleZigzag, P::TripleZigzag, P::Wxy, P::Wxyxz}) {
    EXPECT_THROW(invalidation_levels(p, kUp, points, 1.0, 0.5), WaveInvariantError) << pattern_name(p);
  }
  // An impulse needs five points and a zigzag three; one point fewer throws instead of giving
  // partial levels.
  EXPECT_THROW(invalidation_levels(P::Impulse, kUp, std::span(points).first(4), 1.0, 0.5), WaveInvariantError);
  EXPECT_THROW(invalidation_levels(P::Zigzag, kUp, std::span(points).first(2), 1.0, 0.5), WaveInvariantError);
  // A longer prefix reads only its leading points.
  const auto e = invalidation_levels(P::Zigzag, kUp, points, 1.0, 0.5);
  // From the third point, 104 + 0.5; the two points after it have no effect.
  EXPECT_EQ(e.hard_invalidation_levels[0].boundary_price, 104.5);
}

TEST(EndpointInvalidation, RelationsKeepOrExcludeTheirBoundary) {
  // A relation names the forbidden side, so respects is its opposite: with Below at 10, the price
  // 9 fails while 10 and 11 pass.
  struct Case {
    R relation;
    double below, at, above;  // whether 9, 10 and 11 respect boundary 10
    bool b, a, c;
  };
  const std::vector<Case> cases = {
      {R::Below, 9, 10, 11, false, true, true},
      {R::AtOrBelow, 9, 10, 11, false, false, true},
      {R::Above, 9, 10, 11, true, true, false},
      {R::AtOrAbove, 9, 10, 11, true, false, false},
  };
  for (const Case& c : cases) {
    EndpointInvalidationLevel level;
    level.boundary_price = 10;
    level.invalid_relation = c.relation;
    EXPECT_EQ(respects(level, c.below), c.b) << relation_text(c.relation);
    EXPECT_EQ(respects(level, c.at), c.a) << relation_text(c.relation);
    EXPECT_EQ(respects(level, c.above), c.c) << relation_text(c.relation);
    // A plain comparison would let NaN or infinity respect some relations, so every relation is
    // tried with both.
    EXPECT_FALSE(respects(level, kNan));
    EXPECT_FALSE(respects(level, std::numeric_limits<double>::infinity()));
  }
  // Levels of other rules are not applied; a non-finite price meets none.
  const auto e = levels(P::Impulse, kUp, {100, 110, 104, 112, 108}, 0.5);
  // 108.25 lies on the level of rule 0, which forbids its own boundary, yet meets rule 3, whose
  // only level is at 116.25.
  EXPECT_FALSE(meets_levels_of_rule(e, 0, 108.25));
  EXPECT_TRUE(meets_levels_of_rule(e, 3, 108.25));
  EXPECT_FALSE(meets_levels_of_rule(e, 3, 116.5));
  // Rule 1 has no level in this result, so the answer here comes from the price not being finite.
  EXPECT_FALSE(meets_levels_of_rule(e, 1, kNan));
}

}  // namespace
}  // namespace vd::wave_core::rules::endpoint
