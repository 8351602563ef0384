// Completion intersections and the observation of the endpoint, on channels,
// zones and windows built by hand (tick 1.0, so one price unit is one tick).
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "projection_fixtures.hpp"
#include "wave_core/projection/intersections.hpp"
#include "wave_core/projection/observation.hpp"

namespace vd::wave_core {
namespace {

using namespace testing;
using namespace projection;

constexpr i128 kTick = 1'000'000;

// Target line horizontal at `level` ticks; reference line through
// (0, reference_at_zero) rising by `reference_slope` ticks per bar.
ElliottChannel channel_with(i128 level, i128 reference_at_zero, i128 reference_slope,
                            std::optional<ExactRational> apex = std::nullopt, std::uint64_t first_bar = 1) {
  ElliottChannel ch;
  ch.channel_id = "TRI-CH-001";
  ch.tick_size = 1.0;
  ch.target_line = ExactLine{0, level * kTick, 1, 0};
  ch.reference_line = ExactLine{0, reference_at_zero * kTick, 1, reference_slope * kTick};
  ch.apex_bar_index = apex;
  ch.domain_first_bar_index = first_bar;
  return ch;
}

PriceTargetZone zone(double lower, double upper, std::string id = "TRI-P-001") {
  PriceTargetZone z;
  z.zone_id = id;
  z.source_ids = {id};
  z.ideal_prices = {(lower + upper) / 2};
  z.lower_price = lower;
  z.upper_price = upper;
  return z;
}

TimeWindow window(std::uint64_t first, std::uint64_t last, std::string id = "TRI-T-001") {
  TimeWindow w;
  w.window_id = id;
  w.source_ids = {id};
  w.ideal_duration_millionths = {1};
  w.first_bar_index = first;
  w.last_bar_index = last;
  return w;
}

CompletionIntersections run(const std::vector<PriceTargetZone>& zones, const std::optional<ElliottChannel>& ch,
                            const std::vector<TimeWindow>& windows,
                            const rules::endpoint::EndpointInvalidation& levels = {}) {
  auto r = completion_intersections(zones, ch, windows, levels);
  EXPECT_TRUE(r.has_value());
  return r ? *r : CompletionIntersections{};
}

TEST(CompletionIntersections, ApexShortensTheWindow) {
  struct Case {
    const char* name;
    i128 reference_at_zero;  // reaches the target line (100) at the apex
    ExactRational apex;
    std::uint64_t last;
  };
  const Case cases[] = {{"apex 40.5", 181, {81, 2}, 40}, {"apex 40", 180, {40, 1}, 39}};
  for (const Case& c : cases) {
    const auto out = run({zone(99, 101)}, channel_with(100, c.reference_at_zero, -2, c.apex), {window(30, 50)});
    EXPECT_TRUE(out.channel_domain_constrained) << c.name;
    ASSERT_EQ(out.intersections.size(), 1u) << c.name;
    EXPECT_EQ(out.intersections[0].first_bar_index, 30u) << c.name;
    EXPECT_EQ(out.intersections[0].last_bar_index, c.last) << c.name;
  }
  // A window starting before the domain is cut to the domain without
  // counting as constrained.
  const auto early = run({zone(99, 101)}, channel_with(100, 110, 0, std::nullopt, 35), {window(30, 50)});
  EXPECT_FALSE(early.channel_domain_constrained);
  ASSERT_EQ(early.intersections.size(), 1u);
  EXPECT_EQ(early.intersections[0].first_bar_index, 35u);
}

// 2 ticks wide: half-width 0.06 tick, so the band is the target line plus and
// minus one tick, one segment over the whole window.
TEST(CompletionIntersections, NarrowChannelUsesTheMinimumWidth) {
  const auto out = run({zone(95, 105, "ZZ-P-001")}, channel_with(100, 102, 0), {window(10, 20, "ZZ-T-001")});
  ASSERT_EQ(out.intersections.size(), 1u);
  const auto& hit = out.intersections[0];
  EXPECT_EQ(hit.intersection_id, "ZZ-P-001|TRI-CH-001|ZZ-T-001|0");
  EXPECT_EQ(hit.channel_id, "TRI-CH-001");
  EXPECT_EQ(hit.lower_boundary, (std::vector<BoundarySegment>{{10, 20, 99, 99}}));
  EXPECT_EQ(hit.upper_boundary, (std::vector<BoundarySegment>{{10, 20, 101, 101}}));
}

// Width x ticks at bar x: the half-width reaches one tick at bar 33 1/3.
TEST(CompletionIntersections, WideningChannelSplitsIntoTwoSegments) {
  const auto out = run({zone(90, 110)}, channel_with(100, 100, 1), {window(30, 40)});
  ASSERT_EQ(out.intersections.size(), 2u);
  EXPECT_EQ(out.intersections[0].intersection_id, "TRI-P-001|TRI-CH-001|TRI-T-001|0");
  EXPECT_EQ(out.intersections[1].intersection_id, "TRI-P-001|TRI-CH-001|TRI-T-001|1");
  EXPECT_EQ(out.intersections[0].last_bar_index, 33u);
  EXPECT_EQ(out.intersections[1].first_bar_index, 34u);
  // The second segment follows the widening edge: 100 + 0.03 x.
  const auto& upper = out.intersections[1].upper_boundary;
  ASSERT_EQ(upper.size(), 1u);
  EXPECT_DOUBLE_EQ(upper[0].first_price, 100 + 0.03 * 34);
  EXPECT_DOUBLE_EQ(upper[0].last_price, 100 + 0.03 * 40);
}

TEST(CompletionIntersections, BandCrossingTheZoneGivesWholeBarsAndSplitBoundaries) {
  // Target rising one tick per bar from 100 at bar 0; zone 110..112.5 is met
  // (within one tick) from bar 9 to bar 13.5.
  ElliottChannel ch = channel_with(100, 102, 1);
  ch.target_line = ExactLine{0, 100 * kTick, 1, kTick};
  const auto out = run({zone(110, 112.5)}, ch, {window(1, 30)});
  ASSERT_EQ(out.intersections.size(), 1u);
  const auto& hit = out.intersections[0];
  EXPECT_EQ(hit.first_bar_index, 9u);
  EXPECT_EQ(hit.last_bar_index, 13u);
  // The lower edge (target - 1) reaches 110 at bar 11; the split comes after
  // the crossing's whole bar: level up to bar 11, then the edge.
  EXPECT_EQ(hit.lower_boundary, (std::vector<BoundarySegment>{{9, 11, 110, 110}, {12, 13, 111, 112}}));
  // The upper edge (target + 1) stays under 112.5 up to bar 11: edge, then level.
  EXPECT_EQ(hit.upper_boundary, (std::vector<BoundarySegment>{{9, 11, 110, 112}, {12, 13, 112.5, 112.5}}));

  // A zone the band only meets between two whole bars gives nothing.
  ElliottChannel steep = ch;
  steep.target_line = ExactLine{0, 100 * kTick, 1, 10 * kTick};
  steep.reference_line = ExactLine{0, 102 * kTick, 1, 10 * kTick};
  EXPECT_TRUE(run({zone(114, 114)}, steep, {window(1, 30)}).intersections.empty());
}

TEST(CompletionIntersections, NothingToIntersect) {
  const auto ch = channel_with(100, 102, 0);
  EXPECT_TRUE(run({zone(95, 105)}, std::nullopt, {window(10, 20)}).intersections.empty());
  EXPECT_TRUE(run({zone(95, 105)}, ch, {}).intersections.empty());
  // Hard bounds that leave nothing of the zone skip it quietly.
  rules::endpoint::EndpointInvalidation levels;
  levels.hard_valid_price_range.lower = rules::endpoint::PriceBound{106, true};
  EXPECT_TRUE(run({zone(95, 105)}, ch, {window(10, 20)}, levels).intersections.empty());
  // An invalid tick size fails only once there is a zone to convert.
  ElliottChannel bad = ch;
  bad.tick_size = 0;
  EXPECT_TRUE(run({}, bad, {window(10, 20)}).intersections.empty());
  EXPECT_FALSE(completion_intersections(std::vector{zone(95, 105)}, bad, std::vector{window(10, 20)}, {}).has_value());
}

TEST(CompletionIntersections, OverflowFailsTheWholeOperation) {
  // A slope with denominator 3 at bar indexes near 2^64: the intercept alone
  // fits, but sums with other fractions do not.
  ElliottChannel ch;
  ch.channel_id = "IMP-CH-001";
  ch.tick_size = 1.0;
  const i128 bar = static_cast<i128>(18'000'000'000'000'000'000ull);
  ch.reference_line = ExactLine{bar, 0, 3, static_cast<i128>(8'000'002'000'000'000'000ll)};
  ch.target_line = ExactLine{bar + 1, 5 * kTick, 3, static_cast<i128>(8'000'002'000'000'000'000ll)};
  ch.domain_first_bar_index = static_cast<std::uint64_t>(bar) + 2;
  const auto r = completion_intersections(std::vector{zone(0, 1e12)}, ch,
                                          std::vector{window(static_cast<std::uint64_t>(bar) + 3,
                                                             static_cast<std::uint64_t>(bar) + 5)},
                                          {});
  EXPECT_FALSE(r.has_value());
}

// A line rising (or falling) by `slope` ticks per bar from `at_zero` ticks.
ExactLineForm line_of(i128 slope, i128 at_zero) { return ExactLineForm{ExactRational{slope * kTick, 1}, ExactRational{at_zero * kTick, 1}}; }

TEST(IntersectionPieces, NarrowToLevelKeepsTheBarsOnTheLevelsSide) {
  using S = LevelSide;
  const BarInterval whole{ExactRational{0, 1}, ExactRational{10, 1}};
  struct Case {
    const char* name;
    ExactLineForm line;
    i128 level;
    S side;
    std::optional<std::pair<ExactRational, ExactRational>> kept;
  };
  const ExactRational zero{0, 1}, ten{10, 1};
  const Case cases[] = {
      {"flat on the level, lower side", line_of(0, 5), 5 * kTick, S::Lower, std::pair{zero, ten}},
      {"flat on the level, upper side", line_of(0, 5), 5 * kTick, S::Upper, std::pair{zero, ten}},
      {"flat below the level, lower side", line_of(0, 5), 5 * kTick + 1, S::Lower, std::nullopt},
      {"flat below the level, upper side", line_of(0, 5), 5 * kTick + 1, S::Upper, std::pair{zero, ten}},
      // Rising through 3.5 ticks at bar 3.5.
      {"rising, lower side", line_of(1, 0), 7 * kTick / 2, S::Lower, std::pair{ExactRational{7, 2}, ten}},
      {"rising, upper side", line_of(1, 0), 7 * kTick / 2, S::Upper, std::pair{zero, ExactRational{7, 2}}},
      // Falling through 4 ticks at bar 6.
      {"falling, lower side", line_of(-1, 10), 4 * kTick, S::Lower, std::pair{zero, ExactRational{6, 1}}},
      {"falling, upper side", line_of(-1, 10), 4 * kTick, S::Upper, std::pair{ExactRational{6, 1}, ten}},
      // Crossing beyond the interval keeps all of it or nothing.
      {"crossing after the interval", line_of(1, 0), 20 * kTick, S::Upper, std::pair{zero, ten}},
      {"crossing after, the other side", line_of(1, 0), 20 * kTick, S::Lower, std::nullopt},
      {"crossing before the interval", line_of(1, 0), -kTick, S::Lower, std::pair{zero, ten}},
      // A single bar is a result.
      {"crossing at the last bar", line_of(1, 0), 10 * kTick, S::Lower, std::pair{ten, ten}},
  };
  for (const Case& c : cases) {
    const auto r = narrow_to_level(c.line, c.level, whole, c.side);
    ASSERT_TRUE(r) << c.name;
    ASSERT_EQ(r->has_value(), c.kept.has_value()) << c.name;
    if (!c.kept) continue;
    EXPECT_EQ((*r)->first, c.kept->first) << c.name;
    EXPECT_EQ((*r)->last, c.kept->second) << c.name;
  }
}

TEST(IntersectionPieces, BoundarySegmentsFollowTheEdgeWhereItBindsAndTheLevelElsewhere) {
  using S = LevelSide;
  const double tick = 0.01;
  // The price of n micro-ticks at this tick size.
  const auto price = [&](i128 n) { return static_cast<double>(n) / 1'000'000 * tick; };
  const ExactLineForm edge = line_of(1, 0);  // x ticks at bar x
  struct Case {
    const char* name;
    i128 level;
    S side;
    std::uint64_t first, last;
    std::vector<BoundarySegment> boundary;
  };
  const Case cases[] = {
      // Lower side: max(level, edge). Crossing at bar 5: the level to bar 5, the edge from bar 6.
      {"crossing at a whole bar", 5 * kTick, S::Lower, 0, 10,
       {{0, 5, price(5 * kTick), price(5 * kTick)}, {6, 10, price(6 * kTick), price(10 * kTick)}}},
      {"crossing between bars", 11 * kTick / 2, S::Lower, 0, 10,
       {{0, 5, price(11 * kTick / 2), price(11 * kTick / 2)}, {6, 10, price(6 * kTick), price(10 * kTick)}}},
      // Upper side: min(level, edge). The edge to bar 5, then the level.
      {"upper side", 5 * kTick, S::Upper, 0, 10,
       {{0, 5, price(0), price(5 * kTick)}, {6, 10, price(5 * kTick), price(5 * kTick)}}},
      {"edge binds throughout", -kTick, S::Lower, 0, 10, {{0, 10, price(0), price(10 * kTick)}}},
      {"level binds throughout", 20 * kTick, S::Lower, 0, 10,
       {{0, 10, price(20 * kTick), price(20 * kTick)}}},
      // Binding only at the last bar: the crossing is not before it, so one
      // segment that follows what binds at the first bar.
      {"crossing at the last bar", 10 * kTick, S::Lower, 0, 10,
       {{0, 10, price(10 * kTick), price(10 * kTick)}}},
      {"one bar", 5 * kTick, S::Lower, 7, 7, {{7, 7, price(7 * kTick), price(7 * kTick)}}},
  };
  for (const Case& c : cases) {
    const auto r = boundary_segments(edge, c.level, c.side, c.first, c.last, tick);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.boundary) << c.name;
  }
  // A price that is no longer finite fails the operation.
  EXPECT_FALSE(boundary_segments(edge, 5 * kTick, S::Lower, 0, 10, 1e308 * 1e10));
}

TEST(ObserveEndpoint, PriceRelationsFollowTheDirection) {
  const auto z = zone(100, 102);
  struct Case {
    WaveDirection direction;
    double price;
    ProjectionRelation expected;
  };
  const Case cases[] = {
      {WaveDirection::Up, 102, ProjectionRelation::Inside},  {WaveDirection::Up, 103, ProjectionRelation::Beyond},
      {WaveDirection::Up, 99, ProjectionRelation::Before},   {WaveDirection::Down, 100, ProjectionRelation::Inside},
      {WaveDirection::Down, 102, ProjectionRelation::Inside},
      {WaveDirection::Down, 99, ProjectionRelation::Beyond}, {WaveDirection::Down, 103, ProjectionRelation::Before},
  };
  for (const Case& c : cases) {
    auto end = pivots_at({{25, c.price}})[0];
    const auto o = observe_endpoint(c.direction, 20, end, std::vector{z}, std::nullopt, std::nullopt, {}, {});
    ASSERT_EQ(o.target_relations.size(), 1u);
    EXPECT_EQ(o.target_relations[0].relation, c.expected) << direction_text(c.direction) << " " << c.price;
    EXPECT_FALSE(o.channel_relation.has_value());
    EXPECT_EQ(o.realized_duration_bars, 5u);
  }
}

TEST(ObserveEndpoint, TimeRelationsAndDurationFromTheOrigin) {
  auto windows = std::vector{window(0, 0), window(0, 0)};
  windows[0].first_duration_bars = 5;
  windows[0].last_duration_bars = 6;
  windows[1].first_duration_bars = 8;
  windows[1].last_duration_bars = 9;
  const auto o = observe_endpoint(WaveDirection::Up, 20, pivots_at({{27, 1}})[0], {}, std::nullopt, std::nullopt,
                                  windows, {});
  EXPECT_EQ(o.time_relations[0].relation, ProjectionRelation::Beyond);
  EXPECT_EQ(o.time_relations[1].relation, ProjectionRelation::Before);
  const auto early = observe_endpoint(WaveDirection::Up, 20, pivots_at({{15, 1}})[0], {}, std::nullopt,
                                      std::nullopt, windows, {});
  EXPECT_EQ(early.realized_duration_bars, 0u);
}

TEST(ObserveEndpoint, ChannelBand) {
  const std::optional<std::string> id = "TRI-CH-001";
  const auto relation = [&](const std::optional<ElliottChannel>& ch, std::uint64_t bar, double price) {
    return observe_endpoint(WaveDirection::Up, 0, pivots_at({{bar, price}})[0], {}, id, ch, {}, {}).channel_relation;
  };
  // 10 ticks wide: 0.3 tick either side, so plus and minus one tick.
  const auto ten = channel_with(100, 110, 0);
  EXPECT_EQ(relation(ten, 5, 101)->relation, ProjectionRelation::Inside);
  EXPECT_EQ(relation(ten, 5, 101.5)->relation, ProjectionRelation::Beyond);
  // 100 ticks wide: plus and minus 3 ticks.
  const auto hundred = channel_with(100, 200, 0);
  EXPECT_EQ(relation(hundred, 5, 97)->relation, ProjectionRelation::Inside);
  EXPECT_EQ(relation(hundred, 5, 96.5)->relation, ProjectionRelation::Before);

  // On the apex bar, or before the domain, the band cannot be evaluated.
  const auto apex = channel_with(100, 180, -2, ExactRational{40, 1});
  for (const std::uint64_t bar : {40, 0}) {
    const auto r = relation(apex, bar, 100);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->endpoint_outside_channel_domain) << bar;
    EXPECT_FALSE(r->relation.has_value()) << bar;
    EXPECT_EQ(r->component_id, "TRI-CH-001");
  }
  EXPECT_FALSE(relation(apex, 39, 100)->endpoint_outside_channel_domain);
  // An id without a channel record: present and unavailable.
  EXPECT_TRUE(relation(std::nullopt, 5, 100)->endpoint_outside_channel_domain);
}

TEST(ObserveEndpoint, IntersectionHitsOnInterpolatedBoundaries) {
  CompletionIntersection i;
  i.intersection_id = "Z|C|W|0";
  i.first_bar_index = 10;
  i.last_bar_index = 20;
  i.lower_boundary = {{10, 20, 100, 110}};
  i.upper_boundary = {{10, 14, 105, 105}, {15, 20, 105, 115}};
  const std::vector<CompletionIntersection> list{i};
  EXPECT_EQ(intersection_hits(list, 15, 105), (std::vector<std::string>{"Z|C|W|0"}));  // on the lower edge
  EXPECT_EQ(intersection_hits(list, 20, 115), (std::vector<std::string>{"Z|C|W|0"}));  // last bar, upper edge
  EXPECT_TRUE(intersection_hits(list, 15, 104.5).empty());
  EXPECT_TRUE(intersection_hits(list, 21, 110).empty());
  EXPECT_TRUE(intersection_hits(list, 15, std::nan("")).empty());
}

}  // namespace
}  // namespace vd::wave_core
