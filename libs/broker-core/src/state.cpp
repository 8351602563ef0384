// Taking a broker apart into plain data and putting it back together.
#include <algorithm>
#include <string>

#include "broker_core/broker.hpp"
#include "internal.hpp"

namespace vd::broker {

void Broker::mark(std::int64_t time_ns, double bid, double ask) {
  mark_changed();
  if (std::isfinite(bid) && std::isfinite(ask) && bid > 0 && ask > 0 && bid <= ask) {
    last_tick_ns_ = time_ns;
    last_bid_ = bid;
    last_ask_ = ask;
  }
  revalue_positions(last_bid_, last_ask_);
  recompute_equity();
}

BrokerState Broker::state() const {
  return BrokerState{.balance = balance_,
                     .equity = equity_,
                     .used_margin = used_margin_,
                     .free_margin = free_margin_,
                     .margin_level = margin_level_,
                     .commission_paid = commission_paid_,
                     .swap_paid = swap_paid_,
                     .margin_stop_out = margin_stop_out_,
                     .cost_model = cost_model_,
                     .position_mode = position_mode_,
                     .orders = orders_,
                     .positions = positions_,
                     .open_position_indices = open_,
                     .last_order_id = last_order_id_,
                     .last_position_id = last_position_id_,
                     .last_tick_ns = last_tick_ns_,
                     .last_bid = last_bid_,
                     .last_ask = last_ask_,
                     .last_swap_day = last_swap_day_};
}

namespace {

template <class T>
bool ids_increasing(const std::vector<T>& list) {
  return std::adjacent_find(list.begin(), list.end(), [](const T& a, const T& b) { return a.id >= b.id; }) ==
         list.end();
}

}  // namespace

Result<Broker, std::string> Broker::from_state(BrokerState s) {
  // Lookups by id binary-search the lists and new ids continue the counters,
  // so both must stay ordered and ahead of every id in use.
  if (!ids_increasing(s.orders)) return unexpected(std::string("order ids are not increasing"));
  if (!ids_increasing(s.positions)) return unexpected(std::string("position ids are not increasing"));
  if (!s.orders.empty() && s.orders.back().id > s.last_order_id) {
    return unexpected(std::string("lastOrderId is below an order id"));
  }
  if (!s.positions.empty() && s.positions.back().id > s.last_position_id) {
    return unexpected(std::string("lastPositionId is below a position id"));
  }
  for (std::size_t idx : s.open_position_indices) {
    if (idx >= s.positions.size()) return unexpected(std::string("open position index out of range"));
  }
  Broker b(AccountSettings{.initial_balance = s.balance, .position_mode = s.position_mode, .cost_model = s.cost_model});
  b.equity_ = s.equity;
  b.used_margin_ = s.used_margin;
  b.free_margin_ = s.free_margin;
  b.margin_level_ = s.margin_level;
  b.commission_paid_ = s.commission_paid;
  b.swap_paid_ = s.swap_paid;
  b.margin_stop_out_ = s.margin_stop_out;
  b.orders_ = std::move(s.orders);
  b.positions_ = std::move(s.positions);
  b.open_ = std::move(s.open_position_indices);
  b.last_order_id_ = s.last_order_id;
  b.last_position_id_ = s.last_position_id;
  b.last_tick_ns_ = s.last_tick_ns;
  b.last_bid_ = s.last_bid;
  b.last_ask_ = s.last_ask;
  b.last_swap_day_ = s.last_swap_day;
  for (std::size_t idx = 0; idx < b.orders_.size(); ++idx) {
    if (b.orders_[idx].status == OrderStatus::Pending) b.index_order(idx);
  }
  return b;
}

}  // namespace vd::broker
