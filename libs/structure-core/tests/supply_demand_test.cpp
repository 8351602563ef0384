/*
 * Checks the supply and demand zones built from swing bars followed by a sharp move away. Most
 * tests share one fixture with a single supply zone and change one bar, one setting or the length,
 * so a different result has one cause. The score formula is tested alone first, and the fixture
 * test then uses it to work out the score analyze must report. A random walk checks the zone limit
 * and the time order.
 */
#include "structure_core/supply_demand.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"

namespace vd::structure {
namespace {

using testing::bar;

// Flat bars around 100, a swing high at bar 10 whose zone is 100..101, a sharp
// drop, then flat bars around 98: exactly one supply zone.
std::vector<BarDto> supply_fixture(std::size_t n = 30) {
  std::vector<BarDto> bars;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < 10) {
      bars.push_back(bar(i, 100, 100.5, 99.5, 100));
    } else if (i == 10) {
      bars.push_back(bar(i, 100, 101, 99.8, 100.2));
    } else if (i == 11) {
      bars.push_back(bar(i, 100, 100.2, 97.8, 98));
    } else {
      // These lows of 97.5, not the drop bar's 97.8, set the zone's departure move: 100 - 97.5 =
      // 2.5.
      bars.push_back(bar(i, 98, 98.5, 97.5, 98));
    }
  }
  return bars;
}

// The score starts at 5, gains up to 2.4 for shape and 1.2 for the push, and loses 1.2 when
// touched and 1.4 per break: 8.6 - 5 x 1.4 = 1.6. Twenty breaks would take it below zero, hence
// the clamp.
TEST(SupplyDemand, ZoneScoreTable) {
  struct Case {
    double width, atr, move;
    bool touched;
    std::int64_t breaks;
    double score;
  };
  const Case cases[] = {
      {0.55, 1, 10, false, 0, 5 + 2.4 + 1.2},       // best shape, capped push
      {0.55, 1, 10, true, 0, 5 + 2.4 + 1.2 - 1.2},  // touched
      {3, 1, 0, false, 0, 5},                       // shape and push floor at 0
      {0.55, 1, 10, false, 5, 1.6},                 // breaks
      {0.55, 1, 10, false, 20, 0},                  // clamped at 0
      {0.55, 0, 0, false, 0, 5},                    // ATR floored: width/a huge
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(supply_demand::zone_score(c.width, c.atr, c.move, c.touched, c.breaks), c.score, 1e-12);
  }
}

TEST(SupplyDemand, FindsTheSupplyZoneOfTheFixture) {
  const auto bars = supply_fixture();
  const auto zones = supply_demand::analyze(bars, "1h", {});
  ASSERT_EQ(zones.size(), 1U);
  const auto& z = zones[0];
  const double atr = common::atr_series(bars)[10];
  const double score = supply_demand::zone_score(1, atr, 2.5, false, 0);
  EXPECT_EQ(z.id, "supply-" + std::to_string(static_cast<std::int64_t>(bars[10].time_ms)));
  EXPECT_EQ(z.kind, "supply");
  EXPECT_EQ(z.source, "supply-demand");
  EXPECT_EQ(z.timeframe, "H1");
  EXPECT_EQ(z.start_ms, bars[10].time_ms);
  EXPECT_EQ(z.end_ms, bars.back().time_ms);
  EXPECT_EQ(z.top, 101);
  // The bottom is the swing bar's open, the lower end of its body, not its low of 99.8.
  EXPECT_EQ(z.bottom, 100);
  EXPECT_EQ(z.status, "fresh");
  // zone_score runs from 0 to 10, while the reported score is ten times that, rounded half up to a
  // whole number.
  EXPECT_EQ(z.score, static_cast<std::int64_t>(std::floor(score * 10 + 0.5)));
  EXPECT_EQ(z.touches, 0);
  EXPECT_EQ(z.width, 1);
  EXPECT_EQ(z.atr, round8(atr));
  EXPECT_EQ(z.departure_move, 2.5);
  // This is the top plus 0.18 of the width: 101 + 0.18 x 1.
  EXPECT_EQ(z.invalidation_price, 101.18);
}

TEST(SupplyDemand, SettingsAndLaterBarsDecideWhetherTheZoneIsKept) {
  auto touched = supply_fixture(40);
  touched[25] = bar(25, 98, 100.1, 97.9, 99);  // reaches into the zone, no break
  auto broken = supply_fixture(40);
  broken[25] = bar(25, 98, 101.3, 97.9, 99);  // above top + 0.18 x width
  auto closed_above = supply_fixture(40);
  // The high of 101.1 stays under the 101.18 limit, but the close is above the top of 101, and
  // that alone breaks the zone.
  closed_above[25] = bar(25, 98, 101.1, 97.9, 101.05);

  // An unknown side yields no zones, while an unknown mode falls back to normal. A minimum of 250
  // is cut to 10, which is above the best possible score of 8.6, so nothing passes. Rows expecting
  // no zone leave the status empty.
  struct Case {
    const char* name;
    const std::vector<BarDto>* bars;
    SupplyDemandSettings settings;
    std::size_t zones;
    const char* status;
  };
  const auto plain = supply_fixture();
  const Case cases[] = {
      {"defaults", &plain, {}, 1, "fresh"},
      {"side supply", &plain, {.zone_side = "supply"}, 1, "fresh"},
      {"side demand", &plain, {.zone_side = "demand"}, 0, ""},
      {"side in other case", &plain, {.zone_side = "Supply"}, 0, ""},
      {"side both in other case", &plain, {.zone_side = "Both"}, 0, ""},
      {"side empty", &plain, {.zone_side = ""}, 0, ""},
      {"mode other case is normal", &plain, {.mode = "Strict"}, 1, "fresh"},
      {"min score 250 filters at 10", &plain, {.min_score = 250}, 0, ""},
      {"min score 0 is no filter", &plain, {.min_score = 0}, 1, "fresh"},
      {"min score -1 is no filter", &plain, {.min_score = -1}, 1, "fresh"},
      {"touched is retested", &touched, {}, 1, "retested"},
      {"touched without retests", &touched, {.show_retests = false}, 0, ""},
      {"touched, high quality only", &touched, {.high_quality_only = true}, 0, ""},
      {"broken by the high", &broken, {}, 0, ""},
      {"broken by the close", &closed_above, {}, 0, ""},
  };
  for (const Case& c : cases) {
    const auto zones = supply_demand::analyze(*c.bars, "1m", c.settings);
    ASSERT_EQ(zones.size(), c.zones) << c.name;
    // Without this check, zones[0] would read from an empty vector in the rows that expect none.
    if (c.zones == 1) {
      EXPECT_EQ(zones[0].status, c.status) << c.name;
    }
  }
  const auto retested = supply_demand::analyze(touched, "1m", {});
  EXPECT_EQ(retested[0].touches, 1);
  // A retested zone ends at the bar that touched it, not at the last bar, 39.
  EXPECT_EQ(retested[0].end_ms, touched[25].time_ms);
}

TEST(SupplyDemand, EqualHighsLeaveTheLaterBarAsTheSwing) {
  auto bars = supply_fixture();
  bars[9].high = 101;  // equal to the pivot's high: allowed on its left, not on the right of bar 9
  const auto zones = supply_demand::analyze(bars, "1m", {});
  // If ties were allowed on both sides, bars 9 and 10 would both qualify; if on neither, none
  // would.
  ASSERT_EQ(zones.size(), 1U);
  EXPECT_EQ(zones[0].start_ms, bars[10].time_ms);
}

TEST(SupplyDemand, TooFewBarsAndTooOldZonesGiveNothing) {
  auto bars = supply_fixture();
  // The whole pattern still fits into 19 bars, so it is the minimum of 20 bars that empties the
  // result.
  bars.resize(19);
  EXPECT_TRUE(supply_demand::analyze(bars, "1m", {}).empty());
  bars = supply_fixture(20);
  EXPECT_EQ(supply_demand::analyze(bars, "1m", {}).size(), 1U);
  // Age 240 is still kept on M1; 241 is not. On D1 (slower set) the limit is 140.
  EXPECT_EQ(supply_demand::analyze(supply_fixture(251), "1m", {}).size(), 1U);
  EXPECT_TRUE(supply_demand::analyze(supply_fixture(252), "1m", {}).empty());
}

TEST(SupplyDemand, ConfirmationOnTheLastBarGivesAFreshZone) {
  auto bars = supply_fixture(30);
  // Move the pattern to the end: bars 26 (pivot), 27 (drop), 28, 29 (confirm).
  std::vector<BarDto> late;
  for (std::size_t i = 0; i < 30; ++i) {
    // Bars 0 to 15 repeat the first flat bar, since i - 16 would wrap around there; from 16 on the
    // fixture is shifted, putting its bar 10 at 26.
    const std::size_t src = i < 16 ? 0 : i - 16;
    BarDto b = bars[src];
    // The copied bars carry their old times, so they are stamped again to keep the series evenly
    // spaced and rising.
    b.time_ms = testing::kT0 + static_cast<double>(i) * testing::kMinute;
    late.push_back(b);
  }
  const auto zones = supply_demand::analyze(late, "1m", {});
  ASSERT_EQ(zones.size(), 1U);
  EXPECT_EQ(zones[0].start_ms, late[26].time_ms);
  EXPECT_EQ(zones[0].touches, 0);
  EXPECT_EQ(zones[0].status, "fresh");
}

TEST(SupplyDemand, MaxZonesAndOrderOnARandomWalk) {
  const auto bars = testing::random_walk(3000, 7);
  const auto all = supply_demand::analyze(bars, "1m", {.max_zones = 1000});
  ASSERT_GT(all.size(), 2U);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].start_ms, all[i].start_ms);
  // A fractional limit is cut to its whole part, 2. More than two zones were asserted above, so
  // the limit is what decides the size.
  EXPECT_EQ(supply_demand::analyze(bars, "1m", {.max_zones = 2.9}).size(), 2U);
  // Values below 1 and NaN fall back to the default of 6 instead of giving no zones; the walk may
  // hold fewer, hence the min.
  for (double fallback : {0.5, -3.0, std::nan("")}) {
    EXPECT_EQ(supply_demand::analyze(bars, "1m", {.max_zones = fallback}).size(), std::min<std::size_t>(6, all.size()));
  }
  // Strict mode must stay within 4 zones although the default limit is 6.
  EXPECT_LE(supply_demand::analyze(bars, "1m", {.mode = "strict"}).size(), 4U);
}

}  // namespace
}  // namespace vd::structure
