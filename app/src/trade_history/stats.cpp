/*
 * Normalizes header cells, keeps the running totals of closed trades and closes open lots in list
 * order. The statistics and the lots are plain state owned by the caller. consume_open_lots
 * changes the lots in place and adds to the caller's sums, so a second call with another filter
 * can continue with what is left in remaining.
 */
#include "trade_history/stats.hpp"

#include <cmath>

namespace vd::trade_history {

std::string normalize_header_cell(std::string_view cell) {
  std::string key;
  for (const char c : cell) {
    if (c >= 'A' && c <= 'Z') {
      key.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key.push_back(c);
    }
  }
  return key;
}

std::vector<std::size_t> header_positions(const std::vector<std::string>& keys, std::string_view key) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) out.push_back(i);
  }
  return out;
}

void TradeHistoryStats::add_trade(std::string_view symbol, double volume, double net, double commission_part,
                                  double swap_part) {
  ++trade_count;
  total_volume += volume;
  commission += commission_part;
  swap += swap_part;
  net_profit += net;
  // The net is already in net_profit, so a result of 5e-10 counts as break-even yet still moves
  // the total.
  if (net > kEpsilon) {
    ++win_count;
    gross_profit += net;
  } else if (net < -kEpsilon) {
    ++loss_count;
    gross_loss += std::fabs(net);
  } else {
    ++break_even_count;
  }
  auto& entry = symbols[symbol.empty() ? std::string("UNKNOWN") : std::string(symbol)];
  ++entry.trades;
  entry.volume += volume;
  entry.net_profit += net;
}

void TradeHistoryStats::widen(double time_ms) {
  first_ms = first_ms ? std::min(*first_ms, time_ms) : time_ms;
  last_ms = last_ms ? std::max(*last_ms, time_ms) : time_ms;
}

bool LotFilter::admits(const OpenLot& lot) const {
  switch (kind) {
    case Kind::SamePosition:
      return lot.position_id == position_id;
    case Kind::WithoutPosition:
      return lot.position_id.empty();
    case Kind::Any:
      break;
  }
  return true;
}

double consume_open_lots(std::vector<OpenLot>& lots, std::string_view symbol, std::string_view side,
                         const LotFilter& filter, double& remaining, double& net, double& commission, double& swap) {
  double taken = 0;
  for (auto& lot : lots) {
    // Written as a negation so that a NaN volume stops the loop as well.
    if (!(remaining > kEpsilon)) break;
    if (lot.symbol != symbol || lot.side != side || !(lot.volume > kEpsilon) || !filter.admits(lot)) continue;
    const double take = std::min(remaining, lot.volume);
    // Closing 0.5 of a lot of 2 gives 0.25: of a commission of -4, -1 goes to the trade and -3
    // stays with the remaining 1.5.
    const double r = take / lot.volume;
    net += (lot.commission + lot.swap + lot.profit) * r;
    commission += lot.commission * r;
    swap += lot.swap * r;
    // Scaled only after the shares were added above; the other order would hand over too little.
    lot.commission *= 1 - r;
    lot.swap *= 1 - r;
    lot.profit *= 1 - r;
    lot.volume -= take;
    remaining -= take;
    taken += take;
  }
  return taken;
}

}  // namespace vd::trade_history
