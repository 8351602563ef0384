/*
 * Checks the detection of first, second and third buy and sell points on one hand-made frame that
 * the cases bend a little at a time. Fixture holds the bars, segments, centres, trends and
 * divergences that the detector reads; a case edits them, run() calls the detector once per
 * generation, and describe() turns the points into short strings to compare. The generations date
 * a point differently: the first puts it where the confirming segment completes, the second at the
 * turn itself, with the later moments kept beside it. The second also scans the raw bars for a
 * price that invalidates the point.
 */
#include "chan_core/bsp.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vd::chan_core {
namespace {

using State = ChanStructureState;

// Segment k runs from raw 10k to 10k+10 between the given prices; it is
// complete one bar after its end and confirmed two bars after. Centre "Z"
// (band 12..17) is left by the up segment s4, which is also the later leg of
// a bearish divergence around it inside the uptrend "T"; s5 confirms a first
// sell, s6 pulls back below its high and s7 confirms a second sell.
struct Fixture {
  std::vector<ChanRawBar> raw;
  std::vector<ChanSegment> segments;
  std::vector<Zhongshu> centres;
  std::vector<Trend> trends;
  std::vector<Divergence> divergences;

  Fixture() {
    for (std::size_t i = 0; i < 100; ++i) raw.push_back({static_cast<std::int64_t>(i) * 1000, 14, 15, 13, 14});
    // Ten turning prices give nine segments, s0 to s8, which alternate up and down. s4 runs from
    // 12 to 22 over raw 40 to 50, is complete at 51 and confirmed at 52.
    const double turns[] = {5, 18, 11, 17, 12, 22, 14, 19, 10, 12};
    for (std::size_t k = 0; k + 1 < std::size(turns); ++k) {
      ChanSegment s;
      s.id = "s" + std::to_string(k);
      s.direction = turns[k + 1] > turns[k] ? ChanDirection::Up : ChanDirection::Down;
      s.state = State::Confirmed;
      s.start_raw_index = 10 * k;
      s.end_raw_index = 10 * k + 10;
      s.start_time_ms = static_cast<std::int64_t>(s.start_raw_index) * 1000;
      s.end_time_ms = static_cast<std::int64_t>(s.end_raw_index) * 1000;
      s.start_price = turns[k];
      s.end_price = turns[k + 1];
      s.high = std::max(turns[k], turns[k + 1]);
      s.low = std::min(turns[k], turns[k + 1]);
      s.structurally_completed_at = {s.end_raw_index + 1, s.end_time_ms + 1000};
      s.confirmed_at = {s.end_raw_index + 2, s.end_time_ms + 2000};
      segments.push_back(s);
    }
    Zhongshu z;
    z.id = "Z";
    z.state = State::Confirmed;
    z.exit_segment_id = "s4";
    z.zg = 17;
    z.zd = 12;
    z.confirmed_at = {45, 45000};
    centres.push_back(z);
    Trend t;
    t.id = "T";
    t.kind = TrendKind::Uptrend;
    t.state = State::Confirmed;
    // Only "Z" exists as a centre in this fixture. "Y" is a bare id that makes the trend list two
    // centres.
    t.center_ids = {"Y", "Z"};
    trends.push_back(t);
    Divergence d;
    d.id = "chan-div-v2-Z-s0-s4";
    d.kind = DivergenceKind::Bearish;
    d.zhongshu_id = "Z";
    d.classification = DivergenceClassification::Trend;
    d.context_trend_id = "T";
    d.earlier_leg.segment_id = "s0";
    d.later_leg.segment_id = "s4";
    // One bar after s4, the later leg, is confirmed at 52.
    d.confirmed_at_raw_index = 53;
    d.confirmed_at_time_ms = 53000;
    divergences.push_back(d);
  }

  // Both neighbours are updated so that they still meet at one price: set_turn(7, 22) makes s6 run
  // 14 to 22 and s7 run 22 to 10. Direction, state and raw range stay as they were built. k must
  // be at least 1 and a valid segment index.
  void set_turn(std::size_t k, double price) {  // the price between segments k-1 and k
    ChanSegment& a = segments[k - 1];
    ChanSegment& b = segments[k];
    a.end_price = b.start_price = price;
    a.high = std::max(a.start_price, price);
    a.low = std::min(a.start_price, price);
    b.high = std::max(b.end_price, price);
    b.low = std::min(b.end_price, price);
  }

  // Every raw bar between low and high.
  void bars_within(double low, double high) {
    // Needed because the segment prices are not copied into the raw bars. The default low of 13
    // would invalidate a third buy whose limit is 17, and the default high of 15 a third sell
    // whose limit is 14.
    for (ChanRawBar& b : raw) b.low = low, b.high = high;
  }

  std::vector<BuySellPoint> run(bool v2) const {
    return bsp::detect_buy_sell_points(raw, segments, centres, trends, divergences, v2).value();
  }
};

std::string moment(const char* tag, const ChanMoment& m) {
  // An empty moment adds nothing to the text, so a missing "c62" in an expected string asserts
  // that the point has no confirmation.
  return m.raw_index ? std::string(" ") + tag + std::to_string(*m.raw_index) : "";
}

// "kind@event price state [sc.. c.. x..]"
std::vector<std::string> describe(const std::vector<BuySellPoint>& points) {
  std::vector<std::string> out;
  for (const auto& p : points) {
    std::string price = std::to_string(p.price);
    // Cuts off the decimals without rounding, so 13.5 would read as 13. The point prices in the
    // table are whole numbers, and a new case should keep to that.
    price.erase(price.find('.'));
    out.push_back(std::string(buy_sell_point_kind_text(p.kind)) + "@" + std::to_string(p.event_raw_index) + " " +
                  price + " " + std::string(state_text(p.state)) + moment("sc", p.structurally_completed_at) +
                  moment("c", p.confirmed_at) + moment("x", p.invalidated_at));
  }
  return out;
}

// One change is tested against two expectations, so a row shows directly where the generations
// differ. Empty braces mean that no point may be found.
struct BspCase {
  const char* name;
  std::function<void(Fixture&)> change;
  std::vector<std::string> v1;
  std::vector<std::string> v2;
};

TEST(BuySellPoints, ThreeClassesInBothGenerations) {
  // In the unchanged fixture s5 confirms the sell at the end of s4. The first generation reports
  // 61 and 14, the completion and end price of s5; the second reports 50 and 22, the end of s4,
  // and keeps 61 and 62 as moments. Several rows sit exactly on a limit: a pullback up to 22, a
  // confirmation down to 14 or a touch of 17 is not enough, as these comparisons are strict.
  const BspCase cases[] = {
      {"a first and a second sell", [](Fixture&) {},
       {"firstSell@61 14 confirmed", "secondSell@81 10 confirmed"},
       {"firstSell@50 22 confirmed sc61 c62", "secondSell@70 19 confirmed sc81 c82"}},
      {"a divergence of the consolidation context",
       [](Fixture& f) { f.divergences[0].classification = DivergenceClassification::Consolidation; },
       {"firstSell@61 14 confirmed", "secondSell@81 10 confirmed"}, {}},
      {"a bearish divergence inside a downtrend", [](Fixture& f) { f.trends[0].kind = TrendKind::Downtrend; }, {},
       {}},
      {"the later leg is the last segment", [](Fixture& f) { f.segments.resize(5); }, {}, {}},
      {"the confirmation segment is one of the last two", [](Fixture& f) { f.segments.resize(7); },
       {"firstSell@61 14 confirmed"}, {"firstSell@50 22 confirmed sc61 c62"}},
      {"the pullback reaches the first point's high", [](Fixture& f) { f.set_turn(7, 22); },
       {"firstSell@61 14 confirmed"}, {"firstSell@50 22 confirmed sc61 c62"}},
      {"the confirmation ends at the pullback's low", [](Fixture& f) { f.set_turn(8, 14); },
       {"firstSell@61 14 confirmed"}, {"firstSell@50 22 confirmed sc61 c62"}},
      {"a developing confirmation: only the second generation takes it",
       [](Fixture& f) {
         // The completion at 61 stays in place and only the confirmation goes, so the second
         // generation can show a developing point. No second sell is built on it.
         f.segments[5].state = State::Developing;
         f.segments[5].confirmed_at = {};
       },
       {}, {"firstSell@50 22 developing sc61"}},
      {"a third buy: the pullback stays above the band",
       [](Fixture& f) {
         // Without the divergence there are no first and second sells, and the third buy stands
         // alone. s4 leaves the band at 22, s5 falls back to 19, still above 17, and s6 rises to
         // 25 to confirm it.
         f.divergences.clear();
         f.set_turn(6, 19);
         f.set_turn(7, 25);
         f.bars_within(18, 19);
       },
       {"thirdBuy@71 25 confirmed"}, {"thirdBuy@60 19 confirmed sc71 c72"}},
      {"a third buy of a centre not yet confirmed",
       [](Fixture& f) {
         f.divergences.clear();
         f.set_turn(6, 19);
         f.set_turn(7, 25);
         // The segments are all confirmed here, yet the second generation holds the point at
         // structurallyComplete because its centre is not. The first generation does not look at
         // that.
         f.centres[0].state = State::StructurallyComplete;
         f.bars_within(18, 19);
       },
       {"thirdBuy@71 25 confirmed"}, {"thirdBuy@60 19 structurallyComplete sc71"}},
      {"a departure ending at the band's top",
       [](Fixture& f) {
         // s4 now ends at 17, exactly the band's top, which does not count as having left it.
         f.divergences.clear();
         f.set_turn(5, 17);
         f.set_turn(6, 19);
         f.set_turn(7, 25);
       },
       {}, {}},
      {"a pullback touching the band's top",
       [](Fixture& f) {
         f.divergences.clear();
         f.set_turn(6, 17);
         f.set_turn(7, 25);
       },
       {}, {}},
      {"a third sell",
       [](Fixture& f) {
         // The mirror image, one segment earlier: s3 falls to 11, below the band's bottom at 14,
         // s4 pulls back to 13 without reaching it, and s5 falls to 9 as confirmation.
         f.divergences.clear();
         f.centres[0].exit_segment_id = "s3";
         f.centres[0].zd = 14;
         f.set_turn(4, 11);
         f.set_turn(5, 13);
         f.set_turn(6, 9);
         f.bars_within(12, 13.5);
       },
       {"thirdSell@61 9 confirmed"}, {"thirdSell@50 13 confirmed sc61 c62"}},
      {"a high reaching the first sell's invalidation price after its confirmation",
       [](Fixture& f) { f.raw[65].high = 22; }, {"firstSell@61 14 confirmed", "secondSell@81 10 confirmed"},
       {"firstSell@50 22 invalidated sc61 c62 x65", "secondSell@70 19 confirmed sc81 c82"}},
      {"a high crossing before the completion takes the moments and the second point",
       [](Fixture& f) { f.raw[55].high = 23; }, {"firstSell@61 14 confirmed", "secondSell@81 10 confirmed"},
       {"firstSell@50 22 invalidated x55"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps changes from adding up. run() is const, so both generations
    // see the same data.
    Fixture f;
    c.change(f);
    EXPECT_EQ(describe(f.run(false)), c.v1);
    EXPECT_EQ(describe(f.run(true)), c.v2);
  }
}

TEST(BuySellPoints, RecordFields) {
  Fixture f;
  const auto v2 = f.run(true);
  ASSERT_EQ(v2.size(), 2u);
  const BuySellPoint& first = v2[0];
  // The id is built from the divergence's id in lower case, hence "z" where the centre is "Z". The
  // second point's id contains the first's in turn.
  EXPECT_EQ(first.id, "chan-bsp-v2-firstsell-chan-div-v2-z-s0-s4");
  EXPECT_EQ(first.trend_id, "T");
  EXPECT_EQ(first.zhongshu_id, "Z");
  EXPECT_EQ(first.divergence_id, "chan-div-v2-Z-s0-s4");
  EXPECT_FALSE(first.first_point_id);
  EXPECT_EQ(first.departure_segment_id, "s4");
  EXPECT_FALSE(first.pullback_segment_id);
  EXPECT_EQ(first.confirmation_segment_id, "s5");
  // The two legs of the divergence, then the segment that confirmed it. The second point lists the
  // confirmation of the first, the pullback and its own confirmation.
  EXPECT_EQ(first.source_segment_ids, (std::vector<std::string>{"s0", "s4", "s5"}));
  EXPECT_EQ(first.invalidation_price, 22);
  const BuySellPoint& second = v2[1];
  EXPECT_EQ(second.id, "chan-bsp-v2-secondsell-chan-bsp-v2-firstsell-chan-div-v2-z-s0-s4");
  EXPECT_EQ(second.first_point_id, first.id);
  EXPECT_EQ(second.source_segment_ids, (std::vector<std::string>{"s5", "s6", "s7"}));
  // The high of the pullback s6. The first sell uses 22, the end of s4, so the two points can be
  // invalidated separately.
  EXPECT_EQ(second.invalidation_price, 19);
  auto rules = [](const BuySellPoint& p) {
    std::string out;
    for (const auto& e : p.evidence) out += (out.empty() ? "" : ",") + std::string(e.rule_id);
    return out;
  };
  EXPECT_EQ(rules(first), "BSP1-V2-H-001,BSP1-V2-H-002,BSP1-V2-H-003,BSP-V2-H-001");
  EXPECT_EQ(rules(second), "BSP2-V2-H-001,BSP2-V2-H-002,BSP2-V2-H-003,BSP-V2-H-001");
  const auto v1 = f.run(false);
  EXPECT_EQ(rules(v1[0]), "BSP1-H-001");
  // The first generation leaves the moments empty; its event index already is the completion.
  EXPECT_FALSE(v1[0].structurally_completed_at.raw_index || v1[0].confirmed_at.raw_index);

  // A crossing at 55 comes before the completion at 61, so two more rules are appended after the
  // usual four.
  f.raw[55].high = 23;
  EXPECT_EQ(rules(f.run(true)[0]), "BSP1-V2-H-001,BSP1-V2-H-002,BSP1-V2-H-003,BSP-V2-H-001,BSP-V2-H-003,BSP-V2-H-002");
  // Without raw bars the invalidation scan has nothing to read, and the second generation returns
  // no result at all instead of an empty list.
  EXPECT_FALSE(bsp::detect_buy_sell_points(std::nullopt, f.segments, f.centres, f.trends, f.divergences, true));
}

TEST(BuySellPoints, InvalidationScan) {
  std::vector<ChanRawBar> raw;
  for (std::int64_t i = 0; i < 10; ++i) raw.push_back({i * 1000, 10, 11, 9, 10});
  BuySellPoint buy;
  buy.kind = BuySellPointKind::FirstBuy;
  buy.invalidation_price = 8;
  buy.event_raw_index = 2;
  buy.structurally_completed_at = {3, 3000};
  buy.confirmed_at = {7, 7000};
  BuySellPoint at_last = buy;
  // The event is on the last bar. The scan starts after the event bar, so the low of 1 there does
  // not touch this point.
  at_last.event_raw_index = 9;
  raw[6].low = 8;  // exactly the price: a crossing
  raw[9].low = 1;  // after the last bar's event nothing is read
  std::vector<BuySellPoint> points = {buy, at_last};
  // For the first point bars 6 and 9 both reach the limit of 8, and the earlier one counts.
  // Moments before the crossing stay, as 3 does; the confirmation at 7 comes later and is cleared.
  bsp::apply_invalidation(raw, points);
  EXPECT_EQ(points[0].state, ChanStructureState::Invalidated);
  EXPECT_EQ(points[0].invalidated_at, (ChanMoment{6, 6000}));
  EXPECT_EQ(points[0].structurally_completed_at, (ChanMoment{3, 3000}));  // earlier than the crossing
  EXPECT_FALSE(points[0].confirmed_at.raw_index);                         // not earlier
  EXPECT_EQ(points[0].evidence.back().rule_id, "BSP-V2-H-002");
  EXPECT_EQ(points[0].evidence.front().rule_id, "BSP-V2-H-004");
  EXPECT_EQ(points[1].state, ChanStructureState::Confirmed);
  EXPECT_FALSE(points[1].invalidated_at.raw_index);
}

TEST(BuySellPoints, SameEventSortsBuysFirstThenByClass) {
  Fixture f;
  f.divergences.clear();
  // Two centres left by the same up segment: third buys with one event.
  f.set_turn(6, 19);
  f.set_turn(7, 25);
  f.bars_within(18, 19);
  Zhongshu other = f.centres[0];
  other.id = "A";
  // Appended after "Z" although its id sorts first, so the expected order cannot come from the
  // order of the centres.
  f.centres.push_back(other);
  const auto points = f.run(true);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].id, "chan-bsp-v2-thirdbuy-a");  // by id on the same event and kind
  EXPECT_EQ(points[1].id, "chan-bsp-v2-thirdbuy-z");
}

}  // namespace
}  // namespace vd::chan_core
