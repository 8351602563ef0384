// The broker's arithmetic on small hand-made accounts, each case with the
// numbers worked out by hand.
#include <gtest/gtest.h>

#include "support.hpp"

namespace vd::broker {
namespace {

using namespace testing;

// Runs a table of small accounts through the broker; each entry sends quotes, places orders and
// compares the books with figures worked out beforehand. The parameterised test at the end makes
// one named test out of each entry. Unless an entry changes it, a lot is 100,000 units and
// leverage is 100, and most of the figures follow from that. This tolerance is for results where
// binary rounding may show in the last digits.
constexpr double kEps = 1e-6;

// Starts from the default costs and changes just what a case is about. A plain function pointer is
// taken, so the lambda passed in cannot capture.
CostModel model(void (*tweak)(CostModel&)) {
  CostModel m;
  tweak(m);
  return m;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. run cannot capture either, so each case builds its own broker.
struct Scenario {
  const char* name;
  void (*run)();
};

const Scenario kScenarios[] = {
    {"CommissionPerLotSideOnOpenAndClose",
     [] {
       Broker b(settings(PositionMode::Hedging, 10000, model([](CostModel& m) { m.commission_per_lot_side = 3.5; })));
       b.on_tick(at(0), 1.1, 1.1);
       // Bid equals ask, so the commission is the whole loss: 2 lots at 3.5 make 7. Closing costs
       // another 7, which the position adds to its own total.
       ok(b.place_market_and_fill(Side::Buy, 2, at(0)));
       EXPECT_DOUBLE_EQ(b.balance(), 9993);
       EXPECT_DOUBLE_EQ(b.positions()[0].realized_pnl, -7);
       EXPECT_DOUBLE_EQ(b.positions()[0].commission, 7);
       EXPECT_DOUBLE_EQ(b.orders()[0].commission, 7);
       EXPECT_TRUE(b.execute_market_order(ok(b.close_position(1, at(0)))));
       EXPECT_DOUBLE_EQ(b.commission_paid(), 14);
       EXPECT_DOUBLE_EQ(b.positions()[0].commission, 14);
       EXPECT_DOUBLE_EQ(b.balance(), 9986);
     }},
    {"SlippageOnMarketAndStopFillsNotOnLimitsAndFlooredAtOnePoint",
     [] {
       Broker b(settings(PositionMode::Hedging, 10000, model([](CostModel& m) { m.slippage_points = 2; })));
       // Volumes are kept at 0.01 so that the fall to almost zero below costs about 2,200 of the
       // 10,000 and causes no stop-out.
       b.on_tick(at(0), 1.09998, 1.1);
       ok(b.place_market_and_fill(Side::Buy, 0.01, at(0)));
       EXPECT_DOUBLE_EQ(*b.orders()[0].fill_price, 1.1 + 2 * 0.00001);
       // A buy limit above the ask can fill at once, but waits for the next quote. It then gets
       // the ask of 1.1, without the two points.
       ok(b.place_limit(Side::Buy, 0.01, 1.2, at(0)));
       b.on_tick(at(0), 1.09998, 1.1);
       EXPECT_EQ(*b.orders()[1].fill_price, 1.1);
       // The bid of 0.00001 less two points would be negative, so the fill price stops at one
       // point, 0.00001.
       ok(b.place_stop(Side::Sell, 0.01, 0.00002, at(0)));
       b.on_tick(at(0), 0.00001, 0.00002);
       EXPECT_EQ(b.orders()[2].status, OrderStatus::Filled);
       EXPECT_EQ(*b.orders()[2].fill_price, 0.00001);
     }},
    {"PendingMarketOrderFillsAtFirstQuoteWithSlippage",
     [] {
       Broker b(settings(PositionMode::Hedging, 10000, model([](CostModel& m) { m.slippage_points = 2; })));
       const auto id = ok(b.place_market(Side::Sell, 0.1, 0));
       // Without a quote this is no error: the call succeeds with NotFilled and the order goes on
       // waiting.
       EXPECT_EQ(ok(b.fill_market_order(id)), MarketFill::NotFilled);
       EXPECT_EQ(b.orders()[0].status, OrderStatus::Pending);
       b.on_tick(at(0), 1.2, 1.2001);
       EXPECT_DOUBLE_EQ(*b.orders()[0].fill_price, 1.2 - 0.00002);
     }},
    {"NettingPartialCloseAppendsClosedRecord",
     [] {
       Broker b(settings(PositionMode::Netting));
       b.on_tick(at(0), 1.1, 1.1);
       ok(b.place_market_and_fill(Side::Buy, 1.0, at(0)));
       b.on_tick(at(0, 13), 1.101, 1.101);
       // 0.4 lots closed 0.001 higher earn 0.4 * 100,000 * 0.001 = 40. The open position keeps id
       // 1 and the remaining 0.6, while the closed part becomes a record with an id of its own and
       // the first opening time.
       ok(b.place_market_and_fill(Side::Sell, 0.4, at(0, 13)));
       EXPECT_NEAR(b.balance(), 10040, kEps);
       ASSERT_EQ(b.positions().size(), 2u);
       const Position& open = b.positions()[0];
       const Position& record = b.positions()[1];
       EXPECT_NEAR(open.volume, 0.6, 1e-12);
       EXPECT_FALSE(open.closed_at_ns);
       EXPECT_EQ(record.id, 2u);
       EXPECT_EQ(record.volume, 0.4);
       EXPECT_EQ(record.opened_at_ns, at(0));
       EXPECT_EQ(record.closed_at_ns, at(0, 13));
       EXPECT_EQ(record.close_price, 1.101);
       EXPECT_NEAR(record.realized_pnl, 40, kEps);
     }},
    {"NettingReverseSplitsCommission",
     [] {
       Broker b(settings(PositionMode::Netting, 10000, model([](CostModel& m) { m.commission_per_lot_side = 3; })));
       b.on_tick(at(0), 1.1, 1.1);
       ok(b.place_market_and_fill(Side::Buy, 1.0, at(0)));
       // 1.0 of the 1.5 lots closes the long and 0.5 opens a short. The order's commission of 4.5
       // is divided the same way, 3 and 1.5.
       ok(b.place_market_and_fill(Side::Sell, 1.5, at(0)));
       ASSERT_EQ(b.positions().size(), 2u);
       EXPECT_TRUE(b.positions()[0].closed_at_ns);
       EXPECT_DOUBLE_EQ(b.positions()[0].commission, 6);  // 3 to open, two thirds of 4.5 to close
       EXPECT_EQ(b.positions()[1].side, Side::Sell);
       EXPECT_DOUBLE_EQ(b.positions()[1].volume, 0.5);
       EXPECT_DOUBLE_EQ(b.positions()[1].commission, 1.5);
       EXPECT_DOUBLE_EQ(b.commission_paid(), 7.5);
       EXPECT_DOUBLE_EQ(b.balance(), 9992.5);
     }},
    {"HedgingMarginIsTheLargerSideNettingOffsets",
     [] {
       Broker h(settings(PositionMode::Hedging));
       h.on_tick(at(0), 1.1, 1.1);
       ok(h.place_market_and_fill(Side::Buy, 1, at(0)));
       ok(h.place_market_and_fill(Side::Sell, 1, at(0)));
       // Each side needs 100,000 * 1.1 / 100 = 1100; only the larger side counts, so it is not
       // 2200.
       EXPECT_NEAR(h.used_margin(), 1100, kEps);
       Broker n(settings(PositionMode::Netting));
       n.on_tick(at(0), 1.1, 1.1);
       ok(n.place_market_and_fill(Side::Buy, 1, at(0)));
       ok(n.place_market_and_fill(Side::Sell, 1, at(0)));
       EXPECT_EQ(n.find_open_position(1), nullptr);
       EXPECT_EQ(n.used_margin(), 0);
       // With no margin in use the level is reported as 0, which must not be taken for a stop-out.
       EXPECT_EQ(n.margin_level(), 0);
       EXPECT_FALSE(n.margin_stop_out());
       // 0.01 lots are worth 1100. Dividing by 0.5 would ask for 2200.
       Broker low(settings(PositionMode::Hedging, 1e6, model([](CostModel& m) { m.leverage = 0.5; })));
       low.on_tick(at(0), 1.1, 1.1);
       ok(low.place_market_and_fill(Side::Buy, 0.01, at(0)));
       EXPECT_NEAR(low.used_margin(), 1100, kEps);  // leverage below 1 counts as 1
     }},
    {"StopOutClosesWorstFirstThenSmallerIdOnTies",
     [] {
       // Each half lot ties up about 250. The fall leaves an equity of 1000 - 925 = 75 against a
       // margin of about 750.
       Broker b(settings(PositionMode::Hedging, 1000, model([](CostModel& m) { m.leverage = 200; })));
       b.on_tick(at(0), 1.0, 1.0);
       ok(b.place_market_and_fill(Side::Buy, 0.5, at(0)));
       ok(b.place_market_and_fill(Side::Buy, 0.5, at(0)));
       b.on_tick(at(0), 1.002, 1.002);
       ok(b.place_market_and_fill(Side::Buy, 0.5, at(0)));
       b.on_tick(at(0), 0.9945, 0.9945);  // floating -275, -275, -375: margin level about 10%
       ASSERT_EQ(b.orders().size(), 6u);
       // Position 3 was opened higher and loses most, so it goes first; 1 and 2 lose the same, so
       // the smaller id is next. The level is still only about 30% with one position left, so that
       // one goes too.
       const std::uint64_t expected_positions[] = {3, 1, 2};
       for (int i = 0; i < 3; ++i) {
         const Order& o = b.orders()[3 + i];
         EXPECT_EQ(o.linked_position, expected_positions[i]);
         EXPECT_EQ(o.status, OrderStatus::Filled);
       }
       EXPECT_FALSE(b.margin_stop_out());
       EXPECT_NEAR(b.balance(), 75, kEps);
     }},
    {"OcoLegsTriggeringOnTheSameQuote",
     [] {
       Broker b(settings(PositionMode::Hedging));
       b.on_tick(at(0), 1.1, 1.1);
       // The limit above the market and the stop below it both trigger at 1.1. The limit was
       // placed first and fills, and that must cancel the stop before its turn, or two positions
       // would open.
       const auto limit = ok(b.place_limit(Side::Buy, 1, 1.2, at(0)));
       const auto stop = ok(b.place_stop(Side::Buy, 1, 1.0, at(0)));
       ok(b.set_oco_pair(limit, stop));
       b.on_tick(at(0), 1.1, 1.1);
       EXPECT_EQ(b.orders()[0].status, OrderStatus::Filled);
       EXPECT_EQ(b.orders()[1].status, OrderStatus::Cancelled);
       EXPECT_FALSE(b.orders()[1].fill_price);
       EXPECT_EQ(b.positions().size(), 1u);
     }},
    {"SwapsTripleDayAndWeekends",
     [] {
       Broker b(settings(PositionMode::Hedging, 10000, model([](CostModel& m) {
                           m.swap_long_per_lot = -2;
                           m.triple_swap_weekday = 3;
                         })));
       b.on_tick(at(1), 1.1, 1.1);  // Tuesday: the first quote only records its day
       ok(b.place_market_and_fill(Side::Buy, 1, at(1)));
       ok(b.place_market_and_fill(Side::Sell, 1, at(1)));  // short rate 0: never booked
       EXPECT_EQ(b.swap_paid(), 0);
       // -2 a day for one lot, so this day books -6. Two single days then make -10, and three more
       // -16.
       b.on_tick(at(2), 1.1, 1.1);  // Wednesday counts three times
       EXPECT_DOUBLE_EQ(b.swap_paid(), -6);
       b.on_tick(at(4), 1.1, 1.1);  // Thursday and Friday
       EXPECT_DOUBLE_EQ(b.swap_paid(), -10);
       b.on_tick(at(7), 1.1, 1.1);  // Saturday, Sunday and Monday once each
       EXPECT_DOUBLE_EQ(b.swap_paid(), -16);
       b.on_tick(at(6), 1.1, 1.1);  // a quote back in time books nothing
       EXPECT_DOUBLE_EQ(b.swap_paid(), -16);
       // Day 19723 is at(0), a Monday. The quote back in time must not move this day back, or
       // Monday would be charged again.
       EXPECT_EQ(b.last_swap_day(), 19723 + 7);
       EXPECT_DOUBLE_EQ(b.positions()[0].swap, -16);
       EXPECT_DOUBLE_EQ(b.positions()[0].realized_pnl, -16);
       EXPECT_EQ(b.positions()[1].swap, 0);
       EXPECT_DOUBLE_EQ(b.balance(), 10000 - 16);
     }},
    {"LinkedOrdersTrimmedThenCancelled",
     [] {
       Broker b(settings(PositionMode::Hedging));
       b.on_tick(at(0), 1.1, 1.1);
       ok(b.place_market_and_fill(Side::Sell, 0.5, at(0)));
       // Accepted at twice the size of the position, and cut to 0.5 only when the next quote
       // arrives. The price of 1.0 is far below the ask, so it does not fill meanwhile.
       const auto far = ok(b.place_linked_limit(Side::Buy, 1.0, 1.0, 1, at(0)));
       EXPECT_EQ(b.find_order(far)->volume, 1.0);
       b.on_tick(at(0), 1.1, 1.1);
       EXPECT_EQ(b.find_order(far)->volume, 0.5);
       // A buy limit above the ask, so the next quote fills it and closes the short.
       const auto near = ok(b.place_linked_limit(Side::Buy, 0.5, 1.2, 1, at(0)));
       b.on_tick(at(0), 1.1, 1.1);  // closes the position; the upkeep then drops the other
       EXPECT_EQ(b.find_order(near)->status, OrderStatus::Filled);
       EXPECT_EQ(b.find_order(far)->status, OrderStatus::Cancelled);
       EXPECT_EQ(b.find_open_position(1), nullptr);
     }},
    {"HedgingHoldsAtMost200OpenPositions",
     [] {
       WarningCapture capture;
       // The large balance keeps margin out of the way, so the limit on open positions is the one
       // thing that can refuse an order.
       Broker b(settings(PositionMode::Hedging, 1e9));
       b.on_tick(at(0), 1.1, 1.1);
       for (int i = 0; i < 200; ++i) ok(b.place_market_and_fill(Side::Buy, 0.01, at(0)));
       // The refused order got as far as id 201, as its error shows, yet it must leave nothing
       // behind in the account.
       const std::string before = b.snapshot().serialize();
       EXPECT_EQ(error_text(b.place_market_and_fill(Side::Buy, 0.01, at(0))),
                 "market order 201 could not be filled (open position limit or position ids exhausted)");
       EXPECT_EQ(b.snapshot().serialize(), before);
       // This order can be placed, as it opens nothing yet. When the quote reaches it there is no
       // room, so it is cancelled rather than left to try again, and no warning is logged.
       const auto limit = ok(b.place_limit(Side::Buy, 0.01, 2.0, at(0)));
       b.on_tick(at(0), 1.1, 1.1);
       EXPECT_EQ(b.find_order(limit)->status, OrderStatus::Cancelled);
       EXPECT_TRUE(capture.warnings().empty());
     }},
};

class BrokerScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(BrokerScenario, Holds) { GetParam().run(); }

// Without this naming function the tests would be listed by number instead of by the names in the
// table.
INSTANTIATE_TEST_SUITE_P(Cases, BrokerScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vd::broker
