/*
 * Checks the market-structure analysis: swings, the events raised when a close breaks a swing, and
 * the zones left behind as fair value gaps and order blocks. Hand-built bars drive analyze through
 * one situation at a time, and appending bars to the same series shows how a zone's status, end
 * and score change. The helpers structure_event, fair_value_gaps and select_zones are also called
 * directly where a score or an overlap can be worked out by hand. A random walk covers the zone
 * limit and the time order.
 */
#include "structure_core/smc.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"

namespace vd::structure {
namespace {

using testing::bar;
using testing::path_bars;

// Up to a high at bar 10, down to a low at 20, up through the high (bullish
// break), down through the low at 20 (change of character), then lower still.
std::vector<BarDto> swing_fixture() {
  return path_bars({{0, 100}, {10, 105}, {20, 101}, {30, 108}, {40, 99}, {50, 97}});
}

// Eleven bars are below the minimum and give empty lists, not an error; twelve must run without
// throwing.
TEST(Smc, TooFewBarsGiveEmptyLists) {
  auto bars = swing_fixture();
  bars.resize(11);
  const auto out = smc::analyze(bars, "1m", {});
  EXPECT_TRUE(out.swings.empty() && out.events.empty() && out.zones.empty());
  bars = swing_fixture();
  bars.resize(12);
  EXPECT_NO_THROW(smc::analyze(bars, "1m", {}));
}

TEST(Smc, BreaksOfStructureAndChangesOfCharacter) {
  const auto bars = swing_fixture();
  const auto out = smc::analyze(bars, "1m", {});
  ASSERT_GE(out.swings.size(), 3U);
  EXPECT_EQ(out.swings[0].id, "swing-high-" + std::to_string(static_cast<std::int64_t>(bars[10].time_ms)));
  EXPECT_EQ(out.swings[0].price, 105.02);
  // The first break is a bos; the next one, in the opposite direction, is a choch. The fall from
  // 99 to 97 forms no new swing low, so no third event follows.
  ASSERT_EQ(out.events.size(), 2U);
  const SmcEvent& up = out.events[0];
  EXPECT_EQ(up.kind, "bos");
  EXPECT_EQ(up.direction, "bullish");
  EXPECT_EQ(up.label, "BOS ↑");
  EXPECT_EQ(up.swing_index, 10);
  EXPECT_EQ(up.id, "bos-bullish-" + std::to_string(static_cast<std::int64_t>(up.time_ms)) + "-10");
  // The first close above 105.02 + buffer, on the way from 101 to 108.
  EXPECT_GT(bars[up.bar_index].close, 105.02);
  // Together with the check above, this pins the event to the first breaking bar: the bar before
  // it had not yet closed beyond the level plus 0.06 ATR.
  EXPECT_LE(bars[up.bar_index - 1].close, 105.02 + 0.06 * common::atr_series(bars)[up.bar_index - 1]);
  const SmcEvent& down = out.events[1];
  EXPECT_EQ(down.kind, "choch");
  EXPECT_EQ(down.direction, "bearish");
  EXPECT_EQ(down.label, "CHOCH ↓");
  EXPECT_EQ(down.swing_index, 20);
  // A close later far above the broken high makes no second event; with
  // maxEvents 1 only the latest is kept.
  const auto one = smc::analyze(bars, "1m", {.max_events = 1});
  ASSERT_EQ(one.events.size(), 1U);
  EXPECT_EQ(one.events[0].id, down.id);
}

TEST(Smc, EventScoreScalesWithTheDistanceInAtr) {
  // The swing's price is 10, so a close of 11 is a distance of 1, or half of the ATR of 2.
  const SmcSwing swing{"swing-high-1", 3, "high", 1000, 10};
  const auto e = smc::structure_event("bos", "bullish", 2000.4, 11, 7, swing, 2);
  EXPECT_EQ(e.score, 64);  // floor(1 / 2 x 18 + 55 + 0.5)
  // The id is made from the event's time without its fraction and the swing's index, 3, not from
  // the swing's own id.
  EXPECT_EQ(e.id, "bos-bullish-2000-3");
  // 990 x 18 + 55 is far above 100, so the score is capped.
  EXPECT_EQ(smc::structure_event("bos", "bullish", 0, 1000, 7, swing, 1).score, 100);
}

TEST(Smc, FairValueGapsAndTheirFill) {
  // Bars 0..12 flat; bar 14 gaps up over bar 12; later a bar fills it.
  std::vector<BarDto> bars;
  for (std::size_t i = 0; i < 13; ++i) bars.push_back(bar(i, 100, 100.5, 99.5, 100));
  bars.push_back(bar(13, 100, 103, 100, 103));
  bars.push_back(bar(14, 103, 104, 102, 103.5));
  for (std::size_t i = 15; i < 20; ++i) bars.push_back(bar(i, 103.5, 104, 102.5, 103.5));
  const auto gaps = smc::fair_value_gaps(bars, 14, 0.06);
  // The gap runs from bar 12's high, 100.5, to bar 14's low, 102. The neighbouring triples leave
  // none: bar 11's high of 100.5 is above bar 13's low of 100, and bar 13's high of 103 is above
  // bar 15's low of 102.5.
  ASSERT_EQ(gaps.size(), 1U);
  EXPECT_EQ(gaps[0].kind, "fvg-bullish");
  EXPECT_EQ(gaps[0].bottom, 100.5);
  EXPECT_EQ(gaps[0].top, 102);
  EXPECT_EQ(gaps[0].score, 90);  // capped
  EXPECT_TRUE(smc::fair_value_gaps(bars, 14, 1.6).empty());  // clearance 1.5 is not above the buffer

  auto open = smc::analyze(bars, "1m", {});
  // analyze may return other zones as well, so the gap is found by its id, which must match the
  // one from fair_value_gaps.
  auto is_gap = [&](const SmcZone& z) { return z.id == gaps[0].id; };
  auto it = std::find_if(open.zones.begin(), open.zones.end(), is_gap);
  ASSERT_NE(it, open.zones.end());
  EXPECT_EQ(it->status, "open");
  EXPECT_EQ(it->end_ms, bars.back().time_ms);
  EXPECT_FALSE(it->origin_event_id.has_value());

  bars.push_back(bar(20, 103, 103, 100.4, 101));  // down to the gap's bottom
  // With a bar after the fill, end_ms can be told apart from the last bar's time: it must stay at
  // bar 20.
  bars.push_back(bar(21, 101, 101.5, 100.5, 101));
  auto filled = smc::analyze(bars, "1m", {});
  it = std::find_if(filled.zones.begin(), filled.zones.end(), is_gap);
  ASSERT_NE(it, filled.zones.end());
  EXPECT_EQ(it->status, "mitigated");
  EXPECT_EQ(it->end_ms, bars[20].time_ms);
  const auto hidden = smc::analyze(bars, "1m", {.show_mitigated = false});
  EXPECT_TRUE(std::none_of(hidden.zones.begin(), hidden.zones.end(), is_gap));
}

TEST(Smc, OrderBlocksBelongToTheirEventAndMayBreak) {
  // Rise, a last down candle at 14, a break of the high at 9 on bar 17, then
  // a collapse through the block.
  std::vector<BarDto> bars;
  for (std::size_t i = 0; i < 9; ++i) bars.push_back(bar(i, 100, 100.5, 99.5, 100));
  bars.push_back(bar(9, 100, 102, 99.8, 101));
  for (std::size_t i = 10; i < 14; ++i) bars.push_back(bar(i, 100.5, 101, 100, 100.5));
  bars.push_back(bar(14, 100.8, 101, 99.9, 100.2));  // opposite (down) candle
  bars.push_back(bar(15, 100.2, 101.2, 100.1, 101));
  bars.push_back(bar(16, 101, 101.6, 100.9, 101.5));
  bars.push_back(bar(17, 101.5, 103.5, 101.4, 103.3));  // closes above 102
  for (std::size_t i = 18; i < 22; ++i) bars.push_back(bar(i, 103.3, 104, 103, 103.5));
  const auto out = smc::analyze(bars, "1m", {});
  // Bar 16 closes at 101.5, still under the high of 102, so bar 17 is the one break.
  ASSERT_EQ(out.events.size(), 1U);
  const auto block = std::find_if(out.zones.begin(), out.zones.end(),
                                  [](const SmcZone& z) { return z.kind == "order-block-bullish"; });
  ASSERT_NE(block, out.zones.end());
  EXPECT_EQ(block->origin_event_id, out.events[0].id);
  EXPECT_EQ(block->start_ms, bars[14].time_ms);
  // The block spans the down candle's open to its low, not its full range up to 101. Bar 15 dips
  // to 100.1, inside the block, and the block still counts as open.
  EXPECT_EQ(block->top, 100.8);
  EXPECT_EQ(block->bottom, 99.9);
  EXPECT_EQ(block->status, "open");
  // An open block scores 8 above its event, at most 100, and a broken one 8 below, at least 30. An
  // event of 64 would give 72 and 56.
  EXPECT_EQ(block->score, std::min<std::int64_t>(out.events[0].score + 8, 100));
  EXPECT_EQ(block->label, "OB ↑");

  // The close of 98.5 is under the block's bottom of 99.9. Broken blocks are dropped by default,
  // so show_broken is needed to see the status and the end.
  bars.push_back(bar(22, 103, 103, 98, 98.5));  // closes far below the block
  const auto dropped = smc::analyze(bars, "1m", {});
  EXPECT_TRUE(std::none_of(dropped.zones.begin(), dropped.zones.end(),
                           [](const SmcZone& z) { return z.kind == "order-block-bullish"; }));
  const auto kept = smc::analyze(bars, "1m", {.show_broken = true});
  const auto broken = std::find_if(kept.zones.begin(), kept.zones.end(),
                                   [](const SmcZone& z) { return z.kind == "order-block-bullish"; });
  ASSERT_NE(broken, kept.zones.end());
  EXPECT_EQ(broken->status, "broken");
  EXPECT_EQ(broken->end_ms, bars[22].time_ms);
  EXPECT_EQ(broken->score, std::max<std::int64_t>(kept.events[0].score - 8, 30));
}

TEST(Smc, ZoneBudgetSplitsBetweenGapsAndOrderBlocks) {
  const auto bars = testing::random_walk(4000, 11);
  auto count = [](const SmcOutput& o, std::string_view prefix) {
    return std::count_if(o.zones.begin(), o.zones.end(), [&](const SmcZone& z) { return z.kind.starts_with(prefix); });
  };
  const SmcSettings wide{.max_events = 1000, .max_zones = 1000, .max_age_bars = 100000};
  const auto all = smc::analyze(bars, "1m", wide);
  // There must be more zones of both sorts than the shares tested below, or the limit would not be
  // what decides the counts.
  ASSERT_GT(count(all, "fvg"), 4);
  ASSERT_GT(count(all, "order-block"), 3);
  SmcSettings seven = wide;
  seven.max_zones = 7;
  const auto limited = smc::analyze(bars, "1m", seven);
  // Gaps get the larger half of an odd limit: 7 splits into 4 and 3, and 1 into 1 and 0.
  EXPECT_EQ(count(limited, "fvg"), 4);
  EXPECT_EQ(count(limited, "order-block"), 3);
  SmcSettings one = wide;
  one.max_zones = 1;
  const auto single = smc::analyze(bars, "1m", one);
  EXPECT_EQ(count(single, "fvg"), 1);
  EXPECT_EQ(count(single, "order-block"), 0);
  for (std::size_t i = 1; i < all.zones.size(); ++i) EXPECT_LE(all.zones[i - 1].start_ms, all.zones[i].start_ms);
}

TEST(Smc, SelectZonesDropsStrongOverlapsOfTheSameKindOnly) {
  // Fields not set here, such as the id and times, keep their defaults; the cases differ in kind,
  // prices and score.
  auto zone = [](std::string kind, double top, double bottom, std::int64_t score) {
    SmcZone z;
    z.kind = kind;
    z.direction = "bullish";
    z.top = top;
    z.bottom = bottom;
    z.status = "open";
    z.score = score;
    return z;
  };
  const auto kept = smc::select_zones({zone("fvg-bullish", 10, 9, 50), zone("fvg-bullish", 10.1, 9.2, 60),
                                       zone("order-block-bullish", 10, 9, 40), zone("fvg-bullish", 9.5, 8, 45)});
  // The 50 zone shares 9.2..10, or 0.8, with the 60 zone of its kind and loses to it. The order
  // block has the same prices as the dropped zone but survives, because its kind differs.
  ASSERT_EQ(kept.size(), 3U);
  EXPECT_EQ(kept[0].score, 60);
  EXPECT_EQ(kept[1].score, 45);  // overlap 0.3 / 1.0 of the 60 zone
  EXPECT_EQ(kept[2].kind, "order-block-bullish");
}

}  // namespace
}  // namespace vd::structure
