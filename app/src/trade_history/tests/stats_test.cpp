#include <gtest/gtest.h>

#include <cmath>

#include "trade_history/accumulator.hpp"
#include "trade_history/stats.hpp"

namespace vd::trade_history {
namespace {

TEST(HeaderKeys, KeepOnlyAsciiLettersAndDigitsLowerCased) {
  const std::pair<const char*, const char*> cases[] = {
      {"Open Time", "opentime"}, {"S / L", "sl"}, {"Position ID", "positionid"}, {"Time", "time"},
      {"Price ", "price"},       {"T / P", "tp"}, {"Take Profit", "takeprofit"}, {"Volume (lots)", "volumelots"},
      {"", ""},                  {"\xE4\xBB\xB7\xE6\xA0\xBC", ""}, {"\xEF\xBB\xBFTicket", "ticket"},
  };
  for (const auto& [cell, key] : cases) EXPECT_EQ(normalize_header_cell(cell), key) << cell;
  const std::vector<std::string> keys{"time", "deal", "price", "price"};
  EXPECT_EQ(header_positions(keys, "price"), (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(header_positions(keys, "time"), (std::vector<std::size_t>{0}));
  EXPECT_TRUE(header_positions(keys, "volume").empty());
}

TEST(TradeStats, CountsWinsLossesAndBreakEvenAtTheTolerance) {
  TradeHistoryStats s;
  s.add_trade("EURUSD", 1, 1e-9, 0, 0);
  s.add_trade("", 2, -0.5, -0.1, 0.2);
  s.add_trade("XAUUSD", 0.5, 3, 0, 0);
  s.add_trade("EURUSD", 1, std::nan(""), 0, 0);
  EXPECT_EQ(s.trade_count, 4u);
  EXPECT_EQ(s.break_even_count, 2u);
  EXPECT_EQ(s.loss_count, 1u);
  EXPECT_EQ(s.win_count, 1u);
  EXPECT_DOUBLE_EQ(s.gross_loss, 0.5);
  EXPECT_DOUBLE_EQ(s.gross_profit, 3);
  EXPECT_DOUBLE_EQ(s.total_volume, 4.5);
  std::vector<std::string> order;
  for (const auto& [symbol, _] : s.symbols) order.push_back(symbol);
  EXPECT_EQ(order, (std::vector<std::string>{"EURUSD", "UNKNOWN", "XAUUSD"}));
  EXPECT_EQ(s.symbols["EURUSD"].trades, 2u);
}

TEST(OpenLots, PartialExitHandsOverProportionalShares) {
  std::vector<OpenLot> lots{{"", "EURUSD", "buy", 1.0, -7, -2, 0}};
  double remaining = 0.4, net = 0, commission = 0, swap = 0;
  EXPECT_DOUBLE_EQ(consume_open_lots(lots, "EURUSD", "buy", {}, remaining, net, commission, swap), 0.4);
  EXPECT_NEAR(net, -3.6, 1e-12);
  EXPECT_NEAR(commission, -2.8, 1e-12);
  EXPECT_NEAR(swap, -0.8, 1e-12);
  EXPECT_NEAR(lots[0].volume, 0.6, 1e-12);
  EXPECT_NEAR(lots[0].commission, -4.2, 1e-12);
  EXPECT_NEAR(lots[0].swap, -1.2, 1e-12);
}

TEST(OpenLots, FirstInFirstOutOverQualifyingLotsOnly) {
  std::vector<OpenLot> lots{{"1", "EURUSD", "sell", 1.0, 0, 0, 0},  // other side
                            {"2", "GBPUSD", "buy", 1.0, 0, 0, 0},   // other symbol
                            {"3", "EURUSD", "buy", 0.3, 0, 0, 0},
                            {"4", "EURUSD", "buy", 0.5, 0, 0, 0}};
  double remaining = 0.6, net = 0, c = 0, s = 0;
  EXPECT_NEAR(consume_open_lots(lots, "EURUSD", "buy", {}, remaining, net, c, s), 0.6, 1e-12);
  EXPECT_DOUBLE_EQ(lots[0].volume, 1.0);
  EXPECT_DOUBLE_EQ(lots[1].volume, 1.0);
  EXPECT_NEAR(lots[2].volume, 0.0, 1e-12);
  EXPECT_NEAR(lots[3].volume, 0.2, 1e-12);
  for (const double r : {0.0, 1e-10}) {
    double rem = r;
    EXPECT_EQ(consume_open_lots(lots, "EURUSD", "buy", {}, rem, net, c, s), 0.0);
  }
  double rem = 1;
  EXPECT_EQ(consume_open_lots(lots, "EURUSD", "buy", {LotFilter::Kind::SamePosition, "9"}, rem, net, c, s), 0.0);
  EXPECT_NEAR(consume_open_lots(lots, "EURUSD", "buy", {LotFilter::Kind::SamePosition, "4"}, rem, net, c, s), 0.2,
              1e-12);
  lots.push_back({"", "EURUSD", "buy", 0.7, 0, 0, 0});
  rem = 1;
  EXPECT_NEAR(consume_open_lots(lots, "EURUSD", "buy", {LotFilter::Kind::WithoutPosition, {}}, rem, net, c, s), 0.7,
              1e-12);
}

TradeHistoryRow deal(std::string side, std::string direction, double volume, std::string position,
                     double commission = 0, double swap = 0, double profit = 0) {
  TradeHistoryRow r;
  r.platform = "MT5";
  r.row_kind = "deal";
  r.symbol = "EURUSD";
  r.side = std::move(side);
  r.direction = std::move(direction);
  r.volume = volume;
  r.position_id = std::move(position);
  r.commission = commission;
  r.swap = swap;
  r.profit = profit;
  r.close_time_ms = 1000;
  return r;
}

TEST(Accumulator, PartialExitLeavesTheRestOpen) {
  TradeHistoryAccumulator acc;
  acc.push_row(deal("buy", "in", 1.0, "7", -1));
  acc.push_row(deal("sell", "out", 0.4, "7", 0, 0, 12));
  ASSERT_EQ(acc.open_lots.size(), 1u);
  EXPECT_NEAR(acc.open_lots[0].volume, 0.6, 1e-12);
  EXPECT_EQ(acc.stats_positions.trade_count, 1u);
  EXPECT_NEAR(acc.stats_positions.total_volume, 0.4, 1e-12);
  EXPECT_NEAR(acc.stats_positions.net_profit, 12 - 0.4, 1e-12);
  EXPECT_EQ(acc.stats_all.trade_count, 2u);
  EXPECT_EQ(acc.deal_trade_rows, 2u);
  EXPECT_TRUE(acc.saw_mt5 && acc.saw_deal && !acc.saw_mt4);
}

TEST(Accumulator, ReversalSplitsTheDealsCostBetweenClosedAndNewLot) {
  TradeHistoryAccumulator acc;
  acc.push_row(deal("buy", "in", 1.0, "7"));
  acc.push_row(deal("sell", "inOut", 1.5, "7", -3, -1.5, 20));
  EXPECT_EQ(acc.in_out_deals, 1u);
  EXPECT_EQ(acc.stats_positions.trade_count, 1u);
  EXPECT_NEAR(acc.stats_positions.total_volume, 1.0, 1e-12);
  EXPECT_NEAR(acc.stats_positions.commission, -2, 1e-12);
  EXPECT_NEAR(acc.stats_positions.swap, -1, 1e-12);
  EXPECT_NEAR(acc.stats_positions.net_profit, 20 - 3, 1e-12);
  ASSERT_EQ(acc.open_lots.size(), 1u);
  const auto& lot = acc.open_lots[0];
  EXPECT_EQ(lot.side, "sell");
  EXPECT_NEAR(lot.volume, 0.5, 1e-12);
  EXPECT_NEAR(lot.commission, -1, 1e-12);
  EXPECT_NEAR(lot.swap, -0.5, 1e-12);
  // The new sell lot is closed by a later buy exit.
  acc.push_row(deal("buy", "out", 0.5, "7", 0, 0, 4));
  EXPECT_TRUE(acc.open_lots.empty());
  EXPECT_NEAR(acc.stats_positions.net_profit, 17 + 4 - 1.5, 1e-12);
}

TEST(Accumulator, DealsWithoutDirectionOrPositionAreCountedAndStillTraded) {
  TradeHistoryAccumulator acc;
  acc.push_row(deal("buy", "", 1.0, ""));
  acc.push_row(deal("buy", "in", 1.0, ""));
  acc.push_row(deal("sell", "out", 1.0, "", 0, 0, -5));
  EXPECT_EQ(acc.deals_without_direction, 1u);
  EXPECT_EQ(acc.mt5_deals_without_position_id, 3u);
  EXPECT_EQ(acc.stats_positions.trade_count, 2u);
  EXPECT_EQ(acc.stats_positions.loss_count, 1u);
  EXPECT_TRUE(acc.open_lots.empty());
}

TEST(Accumulator, KeepsTenThousandRowsButCountsEveryRow) {
  TradeHistoryAccumulator acc;
  TradeHistoryRow balance;
  balance.side = "balance";
  balance.row_kind = "balance";
  balance.platform = "MT4";
  for (int i = 0; i < 10'001; ++i) {
    auto r = deal("buy", "", 1, "1");
    r.close_time_ms = i;
    acc.push_row(std::move(r));
  }
  acc.push_row(balance);
  EXPECT_EQ(acc.rows.size(), 10'000u);
  EXPECT_EQ(acc.rows_omitted, 2u);
  EXPECT_EQ(acc.rows_seen, 10'002u);
  EXPECT_EQ(acc.stats_all.trade_count, 10'001u);
  EXPECT_EQ(*acc.stats_all.last_ms, 10'000);
  EXPECT_TRUE(acc.saw_mt4);
  for (int i = 0; i < 205; ++i) acc.add_issue(i, "x");
  EXPECT_EQ(acc.issues.size(), 200u);
  EXPECT_EQ(acc.issue_count, 205u);
}

}  // namespace
}  // namespace vd::trade_history
