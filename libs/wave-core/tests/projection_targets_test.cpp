// Price target zones and time windows of the completion projection.
#include <gtest/gtest.h>

#include "projection_fixtures.hpp"
#include "wave_core/projection/price.hpp"
#include "wave_core/projection/time.hpp"

namespace vd::wave_core {
namespace {

using namespace testing;
using projection::ProjectionReason;
using projection::ProjectionStatus;
using R = ProjectionReason;

// Derives the invalidation levels from the same prefix and tick as the targets, so that clipping
// and targets work on one tick grid. Tests that need levels of their own call price_targets
// directly.
projection::price::PriceTargets targets_of(WavePattern pattern, WaveDirection direction,
                                           const std::vector<WavePivot>& prefix, double tick) {
  const auto levels = rules::endpoint::invalidation_levels(pattern, direction, prefix, tick, tick_epsilon(tick));
  return projection::price::price_targets(pattern, direction, prefix, tick, levels);
}

// Tick 0.01; A from 100.00 to 101.00, B ends at 100.50: wave C is projected
// from 100.50 by 0.618, 1 and 1.618 times A.
TEST(PriceTargets, ZigzagExampleGivesThreeSeparateSnappedZones) {
  const auto prefix = pivots_at({{10, 100.00}, {15, 101.00}, {20, 100.50}});
  const auto levels = rules::endpoint::invalidation_levels(WavePattern::Zigzag, WaveDirection::Up, prefix, 0.01, 0.005);
  // The boundary is half a tick above the origin, 100.505, so the lowest tradable tick is 10051.
  // Nothing limits wave C upwards, hence the empty highest tick.
  ASSERT_EQ(levels.tradable_tick_range.lowest, 10051);
  EXPECT_FALSE(levels.tradable_tick_range.highest.has_value());

  const auto t = projection::price::price_targets(WavePattern::Zigzag, WaveDirection::Up, prefix, 0.01, levels);
  struct Row {
    const char* id;
    double ideal;
    std::int64_t lower, upper;
  };
  // The zone reaches 3% of the projected length to either side and is snapped outwards. For 0.618
  // the half-width is 0.01854, giving 101.09946 to 101.13654, so ticks 10109 to 10114.
  const Row rows[] = {{"ZZ-P-001", 101.118, 10109, 10114},
                      {"ZZ-P-002", 101.50, 10147, 10153},
                      {"ZZ-P-003", 102.118, 10206, 10217}};
  ASSERT_EQ(t.evidence.size(), 3u);
  ASSERT_EQ(t.zones.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Row& r = rows[i];
    const auto& e = t.evidence[i];
    EXPECT_EQ(e.component_id, r.id);
    EXPECT_EQ(e.status, ProjectionStatus::Applied) << r.id;
    EXPECT_TRUE(e.reasons.empty()) << r.id;
    EXPECT_NEAR(number_of(e, "idealPrice"), r.ideal, 1e-9) << r.id;
    EXPECT_EQ(integer_of(e, "snappedLowerTick"), r.lower) << r.id;
    EXPECT_EQ(integer_of(e, "snappedUpperTick"), r.upper) << r.id;
    // All three zones lie above tick 10051, so the hard range takes nothing away and the available
    // ticks equal the snapped ones.
    EXPECT_EQ(integer_of(e, "availableLowerTick"), r.lower) << r.id;
    EXPECT_EQ(integer_of(e, "availableUpperTick"), r.upper) << r.id;
    EXPECT_EQ(keys(e.expected), (std::vector<std::string>{"zoneHalfWidthRatioMillionths", "minimumHalfWidthTicks"}));
    // Origin, then the reference leg's start and end.
    EXPECT_EQ(e.involved_pivots, (std::vector<PivotId>{prefix[2].id, prefix[0].id, prefix[1].id})) << r.id;
    EXPECT_EQ(t.zones[i].zone_id, r.id);
    // Zone prices are rebuilt from whole ticks rather than taken from the continuous bounds.
    EXPECT_DOUBLE_EQ(t.zones[i].lower_price, static_cast<double>(r.lower) * 0.01);
    EXPECT_DOUBLE_EQ(t.zones[i].upper_price, static_cast<double>(r.upper) * 0.01);
    EXPECT_EQ(t.zones[i].status, ProjectionStatus::Applied);
  }
  EXPECT_NEAR(number_of(t.evidence[0], "continuousLower"), 101.09946, 1e-9);
  EXPECT_NEAR(number_of(t.evidence[0], "continuousUpper"), 101.13654, 1e-9);
  EXPECT_EQ(keys(t.evidence[0].actual),
            (std::vector<std::string>{"ratioMillionths", "referenceLength", "originPrice", "idealPrice",
                                      "continuousLower", "continuousUpper", "snappedLowerTick", "snappedUpperTick",
                                      "availableLowerTick", "availableUpperTick"}));
}

// Wave one of 8 ticks: the one-tick minimum half-width makes the 0.618 and 1.0
// targets touch (upper tick + 1 = lower tick) while 1.618 stays apart.
TEST(PriceTargets, TouchingTargetsMergeInDefinitionOrder) {
  // The ideals are 116.944, 120 and 124.944. 3% of each length is less than a tick, so one tick is
  // used instead and the snapped zones are 115 to 118, 119 to 121 and 123 to 126. Ticks 118 and
  // 119 are neighbours and merge; 122 stays free before the third.
  const auto up = targets_of(WavePattern::Impulse, WaveDirection::Up,
                             pivots_at({{0, 100}, {5, 108}, {10, 104}, {15, 120}, {20, 112}}), 1.0);
  ASSERT_EQ(up.zones.size(), 2u);
  EXPECT_EQ(up.zones[0].zone_id, "IMP-P-001+IMP-P-002");
  EXPECT_EQ(up.zones[0].source_ids, (std::vector<std::string>{"IMP-P-001", "IMP-P-002"}));
  EXPECT_EQ(up.zones[0].ideal_prices.size(), 2u);
  EXPECT_DOUBLE_EQ(up.zones[0].lower_price, 115);
  EXPECT_DOUBLE_EQ(up.zones[0].upper_price, 121);
  EXPECT_EQ(up.zones[1].zone_id, "IMP-P-003");
  EXPECT_DOUBLE_EQ(up.zones[1].lower_price, 123);

  // Mirrored downwards the targets lie below the origin and merge alike.
  const auto down = targets_of(WavePattern::Impulse, WaveDirection::Down,
                               pivots_at({{0, 200}, {5, 192}, {10, 196}, {15, 180}, {20, 188}}, WaveDirection::Down),
                               1.0);
  ASSERT_EQ(down.zones.size(), 2u);
  EXPECT_EQ(down.zones[0].zone_id, "IMP-P-001+IMP-P-002");
  EXPECT_DOUBLE_EQ(down.zones[0].lower_price, 179);
  EXPECT_DOUBLE_EQ(down.zones[0].upper_price, 185);
  EXPECT_EQ(down.zones[1].zone_id, "IMP-P-003");
}

// Wave one 20, wave three 12: wave five may not pass 121 + 12.5, so the
// highest tradable tick is 133. The 0.618 target (ideal 133.36) loses its
// top ticks; the others lie wholly above.
TEST(PriceTargets, HardRangeClipsOrRemovesTargets) {
  const auto t = targets_of(WavePattern::Impulse, WaveDirection::Up,
                            pivots_at({{0, 100}, {5, 120}, {10, 110}, {15, 122}, {20, 121}}), 1.0);
  ASSERT_EQ(t.evidence.size(), 3u);
  // The one-tick half-width gives 132.36 to 134.36, snapped to 132 to 135, of which 132 and 133
  // remain. The ideal 133.36 is itself below the boundary of 133.5, so OutsideHardRange is not
  // among the reasons.
  const auto& clipped = t.evidence[0];
  EXPECT_EQ(clipped.status, ProjectionStatus::Constrained);
  EXPECT_EQ(clipped.reasons, (std::vector<R>{R::HardRangeConstrained}));
  EXPECT_EQ(integer_of(clipped, "snappedUpperTick"), 135);
  EXPECT_EQ(integer_of(clipped, "availableUpperTick"), 133);
  // These ideals are 141 and about 153.36, past the boundary with their whole zones. The reasons
  // come in a fixed order, and the available ticks are left out of the item rather than given as
  // an empty range.
  for (std::size_t i = 1; i < 3; ++i) {
    const auto& outside = t.evidence[i];
    EXPECT_EQ(outside.status, ProjectionStatus::Unavailable);
    EXPECT_EQ(outside.reasons, (std::vector<R>{R::HardRangeConstrained, R::OutsideHardRange, R::NoTradableTick}));
    EXPECT_EQ(evidence(outside.actual, "availableLowerTick"), nullptr);
  }
  ASSERT_EQ(t.zones.size(), 1u);
  EXPECT_EQ(t.zones[0].zone_id, "IMP-P-001");
  EXPECT_EQ(t.zones[0].status, ProjectionStatus::Constrained);
  EXPECT_DOUBLE_EQ(t.zones[0].upper_price, 133);
}

TEST(PriceTargets, IdealOnABoundaryIsInsideOnlyForInclusiveRelations) {
  const auto prefix = pivots_at({{0, 100}, {5, 110}, {10, 105}});
  for (const auto relation : {rules::endpoint::InvalidRelation::Above, rules::endpoint::InvalidRelation::AtOrAbove}) {
    // Only the level is filled in and the tradable tick range keeps its default, so the two passes
    // differ in the relation alone. Wave A is 10, which puts the 1.0 target at 105 + 10 = 115,
    // exactly on the level.
    rules::endpoint::EndpointInvalidation levels;
    // The 1.0 target's ideal is 115 exactly.
    levels.hard_invalidation_levels.push_back({"ZZ-INV-X", "k", 0, 115.0, relation, {}});
    const auto t = projection::price::price_targets(WavePattern::Zigzag, WaveDirection::Up, prefix, 1.0, levels);
    const bool inclusive = relation == rules::endpoint::InvalidRelation::Above;
    // Above makes only prices beyond 115 invalid, so the item has no reasons; AtOrAbove makes 115
    // itself invalid, so it must have some.
    EXPECT_EQ(t.evidence[1].reasons.empty(), inclusive) << relation_text(relation);
  }
}

TEST(PriceTargets, UncomputableTargetsBecomeFailureItems) {
  // A price far beyond the exact range fails every target but keeps the items.
  const auto prefix = pivots_at({{0, 1e300}, {5, 2e300}, {10, 1.5e300}});
  const auto t = targets_of(WavePattern::Zigzag, WaveDirection::Up, prefix, 0.01);
  ASSERT_EQ(t.evidence.size(), 3u);
  EXPECT_TRUE(t.zones.empty());
  for (const auto& e : t.evidence) {
    EXPECT_EQ(e.status, ProjectionStatus::Unavailable);
    EXPECT_EQ(e.reasons, (std::vector<R>{R::NumericRangeExceeded}));
    // Only the ratio is known before the calculation fails, so it is the only value listed; no
    // partial prices or ticks appear.
    EXPECT_EQ(keys(e.actual), (std::vector<std::string>{"ratioMillionths"}));
  }
  // A prefix of the wrong length gives nothing at all.
  const auto short_prefix = pivots_at({{0, 100}, {5, 110}});
  EXPECT_TRUE(projection::price::price_targets(WavePattern::Zigzag, WaveDirection::Up, short_prefix, 1.0, {})
                  .evidence.empty());
}

// Both components answer a combination with a single unavailable item and no zone or window, even
// though project_completion refuses such patterns before it gets that far.
TEST(PriceTargets, CombinationPatternIsAnUnavailableItemNotACrash) {
  const auto prefix = pivots_at({{0, 100}, {5, 110}, {10, 105}});
  for (const auto pattern : {WavePattern::DoubleZigzag, WavePattern::TripleZigzag, WavePattern::Wxy, WavePattern::Wxyxz}) {
    const auto t = projection::price::price_targets(pattern, WaveDirection::Up, prefix, 1.0, {});
    ASSERT_EQ(t.evidence.size(), 1u);
    EXPECT_TRUE(t.zones.empty());
    EXPECT_EQ(t.evidence[0].status, ProjectionStatus::Unavailable);
    const auto w = projection::registry::time_windows(pattern, prefix);
    ASSERT_EQ(w.evidence.size(), 1u);
    EXPECT_TRUE(w.windows.empty());
    EXPECT_EQ(w.evidence[0].status, ProjectionStatus::Unavailable);
  }
}

// Only wave one's length varies. The later points keep fixed distances, so the origin is at
// wave_one_bars + 12 and the windows depend on the argument alone.
projection::registry::TimeWindows impulse_windows(std::uint64_t wave_one_bars) {
  const std::uint64_t b = wave_one_bars;
  return projection::registry::time_windows(
      WavePattern::Impulse, pivots_at({{0, 100}, {b, 110}, {b + 3, 104}, {b + 9, 118}, {b + 12, 112}}));
}

TEST(TimeWindows, ClassicRatiosOfWaveOne) {
  struct Case {
    std::uint64_t bars;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;
  };
  const Case cases[] = {
      {10, {{6, 6}, {10, 10}, {16, 16}}},
      {100, {{60, 63}, {97, 103}, {157, 166}}},
  };
  for (const Case& c : cases) {
    const auto w = impulse_windows(c.bars);
    ASSERT_EQ(w.windows.size(), c.windows.size()) << c.bars;
    const std::uint64_t origin = c.bars + 12;
    for (std::size_t i = 0; i < c.windows.size(); ++i) {
      EXPECT_EQ(w.windows[i].window_id, w.evidence[i].component_id);
      EXPECT_EQ(w.windows[i].first_duration_bars, c.windows[i].first) << c.bars << " #" << i;
      EXPECT_EQ(w.windows[i].last_duration_bars, c.windows[i].second) << c.bars << " #" << i;
      EXPECT_EQ(w.windows[i].first_bar_index, origin + c.windows[i].first);
      EXPECT_EQ(w.windows[i].last_bar_index, origin + c.windows[i].second);
      EXPECT_EQ(w.evidence[i].status, ProjectionStatus::Applied);
    }
  }
  const auto ten = impulse_windows(10);
  // The bounds are held as whole numbers: 10 bars times 618,000 is 6,180,000, and that times
  // 970,000 and 1,030,000 gives the two tolerance values, with no floating-point rounding at the
  // edges.
  EXPECT_EQ(integer_of(ten.evidence[0], "idealNumerator"), 6'180'000);
  EXPECT_EQ(integer_of(ten.evidence[0], "lowToleranceNumerator"), 5'994'600'000'000);
  EXPECT_EQ(integer_of(ten.evidence[0], "highToleranceNumerator"), 6'365'400'000'000);
  EXPECT_EQ(keys(ten.evidence[0].actual),
            (std::vector<std::string>{"referenceDurationBars", "ratioMillionths", "idealNumerator",
                                      "lowToleranceNumerator", "highToleranceNumerator", "windowDenominator",
                                      "firstDurationBars", "lastDurationBars", "nearestIntegerFallback"}));
}

// No whole bar inside 0.59946..0.63654 or 1.56946..1.66654: both fall back
// to the nearest bar and the three windows merge into [1, 2].
TEST(TimeWindows, OneBarWaveOneFallsBackAndMerges) {
  const auto w = impulse_windows(1);
  ASSERT_EQ(w.windows.size(), 1u);
  EXPECT_EQ(w.windows[0].window_id, "IMP-T-001+IMP-T-002+IMP-T-003");
  EXPECT_EQ(w.windows[0].source_ids.size(), 3u);
  EXPECT_EQ(w.windows[0].ideal_duration_millionths,
            (std::vector<std::uint64_t>{618'000, 1'000'000, 1'618'000}));
  // The separate results are bar 1, bar 1 and bar 2. Equal and neighbouring windows join, which
  // leaves one window holding all three source ids.
  EXPECT_EQ(w.windows[0].first_duration_bars, 1u);
  EXPECT_EQ(w.windows[0].last_duration_bars, 2u);
  const bool fallback[] = {true, false, true};
  for (std::size_t i = 0; i < 3; ++i) {
    const EvidenceValue* v = evidence(w.evidence[i].actual, "nearestIntegerFallback");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::get<bool>(v->value), fallback[i]) << i;
  }
}

TEST(TimeWindows, TriangleMeasuresWaveDAndFailuresStayListed) {
  const auto tri = projection::registry::time_windows(
      WavePattern::ContractingTriangle, pivots_at({{0, 100}, {10, 120}, {20, 104}, {30, 116}, {40, 108}}));
  ASSERT_EQ(tri.windows.size(), 3u);
  // Wave D runs from bar 30 to 40, so ratio 1 lands ten bars after the origin at 40. The apex
  // plays no part here; only the registry cuts windows against the channel.
  EXPECT_EQ(tri.windows[1].first_bar_index, 50u);
  // Origin (point 4) then reference start (point 3); the end is the origin.
  EXPECT_EQ(tri.evidence[0].involved_pivots.size(), 2u);

  // Bars beyond the 64-bit range from the origin fail each definition alone.
  const std::uint64_t top = UINT64_MAX - 5;
  const auto far = projection::registry::time_windows(
      WavePattern::Zigzag, pivots_at({{0, 100}, {top - 10, 110}, {top, 105}}));
  EXPECT_TRUE(far.windows.empty());
  for (const auto& e : far.evidence) {
    EXPECT_EQ(e.status, ProjectionStatus::Unavailable);
    EXPECT_EQ(e.reasons, (std::vector<R>{R::NumericRangeExceeded}));
  }
  // Wrong prefix length: every definition is the failure item.
  const auto wrong = projection::registry::time_windows(WavePattern::Zigzag, pivots_at({{0, 100}, {5, 110}}));
  // Unlike price_targets, which returns no evidence for a prefix of the wrong length, time_windows
  // still lists one failed item for each of the three definitions.
  EXPECT_EQ(wrong.evidence.size(), 3u);
  EXPECT_TRUE(wrong.windows.empty());
}

}  // namespace
}  // namespace vd::wave_core
