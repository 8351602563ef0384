// Every BrokerError text, produced by a real call and compared byte for byte,
// and the guarantee that a refused operation changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support.hpp"

namespace vd::broker {
namespace {

using namespace testing;

// A hedging account with a buy position 1 of 0.5 lot at bid 1.1.
Broker with_buy_position(PositionMode mode = PositionMode::Hedging) {
  Broker b(settings(mode));
  b.on_tick(at(0), 1.1, 1.1002);
  ok(b.place_market_and_fill(Side::Buy, 0.5, at(0)));
  return b;
}

struct ErrorCase {
  const char* expected;
  std::string (*produce)();
};

const ErrorCase kErrorCases[] = {
    {"invalid volume 0 (must be a positive finite number)",
     [] { return error_text(Broker(settings(PositionMode::Netting)).place_market(Side::Buy, 0.004, 0)); }},
    {"invalid volume 1000000.004 (must be a positive finite number)",
     [] { return error_text(Broker(settings(PositionMode::Netting)).place_market(Side::Buy, 1000000.004, 0)); }},
    {"invalid volume -1 (must be a positive finite number)",
     [] { return error_text(Broker(settings(PositionMode::Netting)).place_market(Side::Buy, -1, 0)); }},
    {"invalid volume NaN (must be a positive finite number)",
     [] { return error_text(Broker(settings(PositionMode::Netting)).place_market(Side::Buy, std::nan(""), 0)); }},
    {"invalid price 0 (must be a positive finite number)",
     [] { return error_text(Broker(settings(PositionMode::Netting)).place_limit(Side::Buy, 0, 0, 0)); }},
    {"invalid price inf (must be a positive finite number)",
     [] {
       return error_text(Broker(settings(PositionMode::Netting))
                             .place_stop(Side::Buy, 1, std::numeric_limits<double>::infinity(), 0));
     }},
    {"order id overflow",
     [] {
       Broker b(settings(PositionMode::Netting));
       b.set_last_order_id_for_test(std::numeric_limits<std::uint64_t>::max());
       return error_text(b.place_market(Side::Buy, 1, 0));
     }},
    {"order 99 not found", [] { return error_text(Broker(settings(PositionMode::Netting)).cancel_order(99)); }},
    {"order 5 not found", [] { return error_text(Broker(settings(PositionMode::Netting)).set_oco_pair(5, 5)); }},
    {"order 1 is not pending (status = Cancelled)",
     [] {
       Broker b(settings(PositionMode::Netting));
       ok(b.place_limit(Side::Buy, 1, 1.0, 0));
       ok(b.cancel_order(1));
       return error_text(b.cancel_order(1));
     }},
    {"order 1 is not pending (status = Filled)",
     [] {
       Broker b = with_buy_position();
       return error_text(b.modify_order(1, 1.2));
     }},
    {"order 1 cannot be modified because it is a market order",
     [] {
       Broker b(settings(PositionMode::Netting));
       ok(b.place_market(Side::Buy, 1, 0));
       return error_text(b.modify_order(1, 1.2));
     }},
    {"order 3 cannot be paired as OCO because it is a market order",
     [] {
       Broker b(settings(PositionMode::Netting));
       ok(b.place_limit(Side::Buy, 1, 1.0, 0));
       ok(b.place_stop(Side::Buy, 1, 1.3, 0));
       ok(b.place_market(Side::Buy, 1, 0));
       return error_text(b.set_oco_pair(1, 3));
     }},
    {"no open position to close",
     [] {
       Broker b = with_buy_position();
       EXPECT_TRUE(b.execute_market_order(ok(b.close_position(1, at(0)))));
       return error_text(b.place_linked_stop(Side::Sell, 0.5, 1.0, 1, at(0)));
     }},
    {"no open position to close",  // the first closing order is still waiting for a quote
     [] {
       Broker b = with_buy_position();
       ok(b.close_position(1, at(0)));
       return error_text(b.close_position(1, at(0)));
     }},
    {"requested close volume 0.7 exceeds open position volume 0.5",
     [] {
       Broker b = with_buy_position();
       return error_text(b.close_partial(1, 0.7, at(0)));
     }},
    {"order side Buy cannot protect position 1 side Buy",
     [] {
       Broker b = with_buy_position();
       return error_text(b.place_linked_stop(Side::Buy, 0.5, 1.0, 1, at(0)));
     }},
    {"invalid protective price 1.1 for sl on Buy position",
     [] {
       Broker b = with_buy_position();
       return error_text(b.replace_sl(1, 1.1, at(0)));
     }},
    {"invalid protective price 1.0999 for tp on Buy position",
     [] {
       Broker b = with_buy_position();
       return error_text(b.replace_tp(1, 1.0999, at(0)));
     }},
    {"entry protection must include at least one valid SL or TP price",
     [] {
       return error_text(Broker(settings(PositionMode::Netting)).place_protected_market(Side::Buy, 1, {}, 0));
     }},
    {"invalid price 0 (must be a positive finite number)",
     [] {
       return error_text(
           Broker(settings(PositionMode::Netting)).place_protected_market(Side::Buy, 1, {0.0, 1.2}, 0));
     }},
    {"protected entry order 2 did not produce an open Buy position",
     [] {
       Broker b(settings(PositionMode::Netting));
       b.on_tick(at(0), 1.1, 1.1);
       ok(b.place_market_and_fill(Side::Sell, 2, at(0)));
       return error_text(b.place_protected_market_and_fill(Side::Buy, 1, {1.0, std::nullopt}, at(0)));
     }},
    {"protected entry order 201 could not be filled atomically",
     [] {
       Broker b(settings(PositionMode::Hedging, 1e9));
       b.on_tick(at(0), 1.1, 1.1);
       for (int i = 0; i < 200; ++i) ok(b.place_market_and_fill(Side::Buy, 0.01, at(0)));
       return error_text(b.place_protected_market_and_fill(Side::Buy, 0.01, {1.0, std::nullopt}, at(0)));
     }},
    {"insufficient margin: required 2000, free 1000",
     [] {
       Broker b(settings(PositionMode::Hedging, 1000));
       b.on_tick(at(0), 1.0, 1.0);
       return error_text(b.place_market_and_fill(Side::Buy, 2, at(0)));
     }},
    {"market order 1 could not be filled (open position limit or position ids exhausted)",
     [] {
       Broker b(settings(PositionMode::Hedging));
       b.set_last_position_id_for_test(std::numeric_limits<std::uint64_t>::max());
       b.on_tick(at(0), 1.0, 1.0);
       return error_text(b.place_market_and_fill(Side::Buy, 0.01, at(0)));
     }},
    {"invalid volume 1000000.01 (must be a positive finite number)",
     [] {
       Broker b(settings(PositionMode::Netting, 1e15));
       b.on_tick(at(0), 1.0, 1.0);
       ok(b.place_market_and_fill(Side::Buy, 1000000, at(0)));
       return error_text(b.place_market_and_fill(Side::Buy, 0.01, at(0)));
     }},
};

TEST(BrokerErrorText, EveryVariantFromARealCall) {
  for (const ErrorCase& c : kErrorCases) EXPECT_EQ(c.produce(), c.expected);
}

TEST(BrokerOperations, VolumesRoundToHundredthsHalfAwayFromZero) {
  Broker b(settings(PositionMode::Netting));
  EXPECT_EQ(b.find_order(ok(b.place_market(Side::Buy, 0.005, 0)))->volume, 0.01);
  EXPECT_EQ(b.find_order(ok(b.place_market(Side::Buy, 0.125, 0)))->volume, 0.13);
  EXPECT_EQ(b.find_order(ok(b.place_market(Side::Buy, 1000000, 0)))->volume, 1000000);
}

TEST(BrokerOperations, ProtectivePriceChecksAgainstTheQuoteOnlyOnceThereIsOne) {
  Broker fresh(settings(PositionMode::Hedging));
  ok(fresh.place_market(Side::Buy, 1, 0));
  fresh.on_tick(at(0), 1.1, 1.1);  // fills the waiting order, position 1
  ok(fresh.replace_sl(1, 1.099, at(0)));
  // Replacing twice leaves one pending stop-loss and one cancelled one.
  ok(fresh.replace_sl(1, 1.098, at(0)));
  EXPECT_EQ(fresh.orders()[1].status, OrderStatus::Cancelled);
  EXPECT_EQ(fresh.orders()[2].status, OrderStatus::Pending);
  EXPECT_EQ(fresh.orders()[2].kind, OrderKind::Stop);
  EXPECT_EQ(fresh.orders()[2].side, Side::Sell);
}

// The old stop-loss and take-profit stay in force when a replacement or a
// close is refused: the checks come before anything is cancelled.
TEST(BrokerOperations, RefusedReplaceOrCloseKeepsTheProtection) {
  Broker b = with_buy_position();
  const auto sl = ok(b.replace_sl(1, 1.09, at(0)));
  const auto tp = ok(b.replace_tp(1, 1.2, at(0)));
  ok(b.close_partial(1, 0.5, at(0)));  // whole volume already closing: nothing left to protect
  std::string before = b.snapshot().serialize();
  EXPECT_EQ(error_text(b.replace_sl(1, 1.08, at(0))), "invalid volume 0 (must be a positive finite number)");
  EXPECT_EQ(error_text(b.replace_tp(1, 1.3, at(0))), "invalid volume 0 (must be a positive finite number)");
  EXPECT_EQ(b.snapshot().serialize(), before);

  Broker c = with_buy_position();
  ok(c.replace_sl(1, 1.09, at(0)));
  ok(c.replace_tp(1, 1.2, at(0)));
  c.set_last_order_id_for_test(std::numeric_limits<std::uint64_t>::max());
  before = c.snapshot().serialize();
  EXPECT_EQ(error_text(c.replace_sl(1, 1.08, at(0))), "order id overflow");
  EXPECT_EQ(error_text(c.close_position(1, at(0))), "order id overflow");
  EXPECT_EQ(error_text(c.close_partial(1, 0.1, at(0))), "order id overflow");
  EXPECT_EQ(c.snapshot().serialize(), before);
  EXPECT_EQ(b.find_order(sl)->status, OrderStatus::Pending);
  EXPECT_EQ(b.find_order(tp)->status, OrderStatus::Pending);
}

TEST(BrokerOperations, OcoPairingReplacesEarlierLinks) {
  Broker b(settings(PositionMode::Netting));
  for (int i = 0; i < 3; ++i) ok(b.place_limit(Side::Buy, 1, 1.0, 0));
  ok(b.set_oco_pair(1, 3));
  ok(b.set_oco_pair(1, 2));
  EXPECT_FALSE(b.find_order(3)->oco_peer);
  EXPECT_EQ(b.find_order(1)->oco_peer, 2u);
  EXPECT_EQ(b.find_order(2)->oco_peer, 1u);
  EXPECT_EQ(b.clear_oco_pair(1, 9), std::make_pair(true, false));
  EXPECT_EQ(b.find_order(1)->oco_peer, 2u);
  EXPECT_EQ(b.clear_oco_pair(2, 1), std::make_pair(true, true));
  EXPECT_FALSE(b.find_order(1)->oco_peer);
  EXPECT_FALSE(b.find_order(2)->oco_peer);
}

TEST(MarketExecution, FailedFillCancelsWithWarningAndLeavesAccount) {
  WarningCapture capture;
  Broker b(settings(PositionMode::Hedging, 1000));
  const auto waiting = ok(b.place_market(Side::Buy, 2, 0));
  EXPECT_EQ(ok(b.fill_market_order(waiting)), MarketFill::NotFilled);  // no quote yet
  ok(b.cancel_order(waiting));
  b.on_tick(at(0), 1.0, 1.0);
  const auto id = ok(b.place_market(Side::Buy, 2, at(0)));
  EXPECT_EQ(error_text(b.fill_market_order(id)), "insufficient margin: required 2000, free 1000");
  EXPECT_EQ(b.find_order(id)->status, OrderStatus::Pending);
  EXPECT_FALSE(b.execute_market_order(id));
  EXPECT_EQ(b.find_order(id)->status, OrderStatus::Cancelled);
  EXPECT_EQ(b.balance(), 1000);
  EXPECT_TRUE(b.positions().empty());
  ASSERT_EQ(capture.warnings().size(), 1u);
  EXPECT_EQ(capture.warnings()[0],
            "broker_core: market order 2 cancelled because fill validation failed: insufficient margin: required "
            "2000, free 1000");
  // Filled, cancelled and non-market orders are not executed again.
  const std::string before = b.snapshot().serialize();
  ok(b.place_limit(Side::Buy, 0.1, 0.5, at(0)));
  const std::string with_limit = b.snapshot().serialize();
  EXPECT_NE(with_limit, before);
  EXPECT_FALSE(b.execute_market_order(id));
  EXPECT_FALSE(b.execute_market_order(3));
  EXPECT_EQ(b.snapshot().serialize(), with_limit);
}

TEST(MarketExecution, CloseExecutesAtTheOppositeQuoteAndDropsProtection) {
  CostModel m;
  m.slippage_points = 1;
  Broker b(settings(PositionMode::Hedging, 10000, m));
  b.on_tick(at(0), 1.1, 1.1002);
  ok(b.place_protected_market_and_fill(Side::Sell, 1, {1.2, 1.0}, at(0)));
  ASSERT_EQ(b.orders().size(), 3u);
  EXPECT_EQ(b.find_order(2)->oco_peer, 3u);  // stop-loss and take-profit paired
  b.on_tick(at(0), 1.1005, 1.1007);
  EXPECT_TRUE(b.execute_market_order(ok(b.close_position(1, at(0)))));
  EXPECT_DOUBLE_EQ(*b.positions()[0].close_price, 1.1007 + 0.00001);  // the ask, plus slippage
  EXPECT_EQ(b.find_order(2)->status, OrderStatus::Cancelled);
  EXPECT_EQ(b.find_order(3)->status, OrderStatus::Cancelled);
}

TEST(MarketExecution, ProtectionOnTheWrongSideUndoesTheWholeFill) {
  Broker b(settings(PositionMode::Hedging));
  b.on_tick(at(0), 1.1, 1.1);
  const std::string before = b.snapshot().serialize();
  EXPECT_EQ(error_text(b.place_protected_market_and_fill(Side::Buy, 1, {1.2, std::nullopt}, at(0))),
            "invalid protective price 1.2 for sl on Buy position");
  EXPECT_EQ(b.snapshot().serialize(), before);
  // A triggered protected limit with the same fault is cancelled at its fill.
  WarningCapture capture;
  ok(b.place_protected_limit(Side::Buy, 1, 1.2, {1.2, std::nullopt}, at(0)));
  b.on_tick(at(0), 1.1, 1.1);
  EXPECT_EQ(b.orders()[0].status, OrderStatus::Cancelled);
  EXPECT_TRUE(b.positions().empty());
  ASSERT_EQ(capture.warnings().size(), 1u);
  EXPECT_EQ(capture.warnings()[0],
            "broker_core: order 1 cancelled because fill validation failed: invalid protective price 1.2 for sl on "
            "Buy position");
}

TEST(QuoteProcessing, InvalidQuotesChangeNothing) {
  Broker b = with_buy_position();
  const std::string before = b.snapshot().serialize();
  const double inf = std::numeric_limits<double>::infinity();
  const double bad[][2] = {{1.1, 1.0999}, {0, 1.1}, {1.1, inf}, {std::nan(""), 1.1}, {-1, 1.1}};
  for (const auto& q : bad) b.on_tick(at(3), q[0], q[1]);
  EXPECT_EQ(b.snapshot().serialize(), before);
  b.on_tick(at(0), 1.1, 1.1);  // bid equal to ask is a valid quote
  EXPECT_EQ(b.last_ask(), 1.1);
}

TEST(QuoteProcessing, NettingPositionCapStillClosesAndStopsOut) {
  Broker b(settings(PositionMode::Netting, 2e9));
  b.on_tick(at(0), 1.0, 1.0);
  ok(b.place_market_and_fill(Side::Buy, 1000000, at(0)));
  ok(b.place_limit(Side::Buy, 0.01, 2.0, at(0)));
  b.on_tick(at(0), 1.0, 1.0);
  EXPECT_EQ(b.orders()[1].status, OrderStatus::Cancelled);
  EXPECT_EQ(b.positions()[0].volume, 1000000);
  b.on_tick(at(0), 0.9, 0.9);  // a loss of 1e10 leaves the equity below zero
  EXPECT_EQ(b.find_open_position(1), nullptr);
  EXPECT_EQ(b.orders().back().linked_position, 1u);
}

}  // namespace
}  // namespace vd::broker
