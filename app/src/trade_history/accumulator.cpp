/*
 * Builds the import's statistics while rows arrive, so the totals also cover rows that are not
 * kept. Each row passes through push_row once; a deal with a buy or sell side goes on to
 * pair_deal, which either stores an open lot or closes earlier ones and reports one trade to
 * stats_positions. The order of calls matters: a closing deal can only use lots that earlier deals
 * left in open_lots.
 */
#include "trade_history/accumulator.hpp"

#include <algorithm>

namespace vd::trade_history {

namespace {

bool is_trade_side(const std::string& side) { return side == "buy" || side == "sell"; }

}  // namespace

void TradeHistoryAccumulator::add_issue(std::uint64_t line, std::string message) {
  bump(issue_count);
  if (issues.size() < kKeptIssues) issues.push_back({line, std::move(message)});
}

void TradeHistoryAccumulator::push_row(TradeHistoryRow row) {
  bump(rows_seen);
  if (row.platform == "MT4") saw_mt4 = true;
  if (row.platform == "MT5") saw_mt5 = true;
  const bool deal = row.row_kind == "deal";
  if (deal) saw_deal = true;
  const std::optional<double> time = row.close_time_ms ? row.close_time_ms : row.open_time_ms;
  const bool trade_side = is_trade_side(row.side);
  // Balance rows widen the time range too, although only buy and sell rows are added as trades.
  if (time) stats_all.widen(*time);
  if (trade_side) {
    stats_all.add_trade(row.symbol, row.volume, row.profit + row.commission + row.swap, row.commission, row.swap);
  }
  if (deal && trade_side) {
    bump(deal_trade_rows);
    if (row.direction.empty()) bump(deals_without_direction);
    if (row.platform == "MT5" && row.position_id.empty()) bump(mt5_deals_without_position_id);
    if (row.direction == "inOut") bump(in_out_deals);
  }
  if (time) stats_positions.widen(*time);
  // Has to run before the row is moved into rows below, because pair_deal reads its strings.
  if (deal && trade_side) pair_deal(row);
  if (rows.size() < kKeptRows) {
    rows.push_back(std::move(row));
  } else {
    bump(rows_omitted);
  }
}

void TradeHistoryAccumulator::pair_deal(const TradeHistoryRow& row) {
  if (row.direction.empty()) {
    stats_positions.add_trade(row.symbol, row.volume, row.profit + row.commission + row.swap, row.commission,
                              row.swap);
    return;
  }
  if (row.direction == "in") {
    open_lots.push_back({row.position_id, row.symbol, row.side, row.volume, row.commission, row.swap, row.profit});
    return;
  }
  // "out", "outBy" or "inOut": close open volume of the other side.
  double remaining = row.volume;
  // The deal's own profit counts in full here, so the lot a reversal opens below starts with
  // profit 0.
  double net_sum = row.profit;
  double commission_sum = 0;
  double swap_sum = 0;
  const std::string_view closing = row.side == "buy" ? "sell" : "buy";
  double taken = 0;
  // Lots of the same position are asked for first, then lots without an id; a deal with no id uses
  // the Any filter.
  if (!row.position_id.empty()) {
    taken = consume_open_lots(open_lots, row.symbol, closing, {LotFilter::Kind::SamePosition, row.position_id},
                              remaining, net_sum, commission_sum, swap_sum);
    if (remaining > kEpsilon) {
      taken += consume_open_lots(open_lots, row.symbol, closing, {LotFilter::Kind::WithoutPosition, {}}, remaining,
                                 net_sum, commission_sum, swap_sum);
    }
  } else if (row.volume > kEpsilon) {
    taken = consume_open_lots(open_lots, row.symbol, closing, {LotFilter::Kind::Any, {}}, remaining, net_sum,
                              commission_sum, swap_sum);
  }
  const bool reversal = row.direction == "inOut";
  double ratio = 1;
  // An inOut of 3 lots that takes 1 puts a third of its commission and swap on the closed trade.
  // If nothing was taken, the ratio stays 1.
  if (reversal && taken > kEpsilon && row.volume > kEpsilon) ratio = std::min(1.0, taken / row.volume);
  const double commission_share = row.commission * ratio;
  const double swap_share = row.swap * ratio;
  const double net = commission_share + swap_share + net_sum;
  std::erase_if(open_lots, [](const OpenLot& lot) { return !(lot.volume > kEpsilon); });
  double trade_volume = row.volume;
  if (reversal && taken > kEpsilon) {
    if (remaining > kEpsilon) {
      // With 2 of 3 lots remaining, the new lot carries the other two thirds.
      const double r = row.volume > kEpsilon ? std::min(1.0, remaining / row.volume) : 0.0;
      open_lots.push_back(
          {row.position_id, row.symbol, row.side, remaining, row.commission * r, row.swap * r, 0.0});
    }
    trade_volume = taken;
  }
  stats_positions.add_trade(row.symbol, trade_volume, net, commission_share + commission_sum, swap_share + swap_sum);
}

}  // namespace vd::trade_history
