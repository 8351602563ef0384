// The account snapshot and its compact JSON, written by hand: the key order
// and number forms are part of the format, and the writer must build for the
// WebAssembly target without a JSON library.
#include "broker_core/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "broker_core/broker.hpp"
#include "broker_core/json_members.hpp"
#include "common/checked.hpp"
#include "common/float_text.hpp"
#include "common/time.hpp"

namespace vd::broker {

double ns_to_ms(std::int64_t ns) { return time_ms(ns); }

std::int64_t ms_to_ns(double ms) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (!std::isfinite(ms)) return 0;
  const double whole = std::trunc(ms);
  // Whole milliseconds beyond this overflow once multiplied; the last whole
  // value below it may still overflow with its fraction (checked below).
  constexpr double kWholeLimit = static_cast<double>(kMax / 1'000'000);
  if (whole > kWholeLimit) return kMax;
  if (whole < -kWholeLimit) return kMin;
  // ms - whole is exact; the fraction's nanoseconds lie within ±1,000,000.
  const auto fraction = static_cast<std::int64_t>(std::llround((ms - whole) * 1e6));
  const std::int64_t base = static_cast<std::int64_t>(whole) * 1'000'000;
  if (auto sum = checked_add(base, fraction)) return *sum;
  return fraction > 0 ? kMax : kMin;
}

std::int64_t first_ns_reported_at_or_after(double ms) {
  if (!std::isfinite(ms)) return 0;
  // ns_to_ms never decreases, so the answer is a lower bound found by halving
  // a window around the nearest nanosecond; the window spans several binary64
  // steps for any time before the year 2200.
  constexpr std::int64_t kWindow = 4096;
  const std::int64_t nearest = ms_to_ns(ms);
  std::int64_t lo = saturating_sub(nearest, kWindow);  // reports below ms unless at the window's edge
  std::int64_t hi = saturating_add(nearest, kWindow);  // reports at ms or later unless at the edge
  if (ns_to_ms(lo) >= ms) return lo;
  if (ns_to_ms(hi) < ms) return hi;
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    (ns_to_ms(mid) >= ms ? hi : lo) = mid;
  }
  return hi;
}

AccountSnapshot Broker::snapshot() const {
  auto views = std::make_shared<std::vector<OrderView>>();
  views->reserve(orders_.size());
  for (const Order& o : orders_) {
    OrderView v;
    v.id = o.id;
    v.side = o.side;
    v.kind = o.kind;
    v.volume = o.volume;
    v.status = o.status;
    v.created_at_ms = ns_to_ms(o.created_at_ns);
    v.fill_price = o.fill_price;
    if (o.fill_at_ns) v.fill_at_ms = ns_to_ms(*o.fill_at_ns);
    v.linked_position = o.linked_position;
    v.oco_peer = o.oco_peer;
    v.limit_price = o.limit_price;
    v.stop_price = o.stop_price;
    v.commission = o.commission;
    v.entry_protection = o.entry_protection;
    views->push_back(v);
  }
  return snapshot(std::move(views));
}

AccountSnapshot Broker::snapshot(std::shared_ptr<const std::vector<OrderView>> orders_at_same_stamp) const {
  AccountSnapshot s;
  s.balance = balance_;
  s.equity = equity_;
  s.used_margin = used_margin_;
  s.free_margin = free_margin_;
  s.margin_level = margin_level_;
  s.commission_paid = commission_paid_;
  s.swap_paid = swap_paid_;
  s.margin_stop_out = margin_stop_out_;
  s.cost_model = cost_model_;
  s.position_mode = position_mode_;
  s.orders = std::move(orders_at_same_stamp);
  s.positions.reserve(positions_.size());
  for (const Position& p : positions_) {
    PositionView v;
    v.id = p.id;
    v.side = p.side;
    v.volume = p.volume;
    v.avg_entry_price = p.avg_entry_price;
    v.opened_at_ms = ns_to_ms(p.opened_at_ns);
    if (p.closed_at_ns) v.closed_at_ms = ns_to_ms(*p.closed_at_ns);
    v.close_price = p.close_price;
    v.realized_pnl = p.realized_pnl;
    v.floating_pnl = p.floating_pnl;
    v.commission = p.commission;
    v.swap = p.swap;
    s.positions.push_back(v);
  }
  if (last_tick_ns_) s.last_tick_ms = ns_to_ms(*last_tick_ns_);
  s.last_bid = last_bid_;
  s.last_ask = last_ask_;
  s.last_swap_day = last_swap_day_;
  return s;
}


namespace {

using json_members::close;
using json_members::key;
using json_members::number;
using json_members::text;

}  // namespace

void serialize_cost_model(std::string& out, const CostModel& m) {
  key(out, "costModel");
  out += '{';
  number(out, "contractSize", m.contract_size);
  number(out, "leverage", m.leverage);
  number(out, "commissionPerLotSide", m.commission_per_lot_side);
  number(out, "slippagePoints", m.slippage_points);
  number(out, "swapLongPerLot", m.swap_long_per_lot);
  number(out, "swapShortPerLot", m.swap_short_per_lot);
  key(out, "tripleSwapWeekday");
  out += std::to_string(m.triple_swap_weekday);
  out += ',';
  number(out, "pointSize", m.point_size);
  number(out, "stopOutLevel", m.stop_out_level);
  close(out, '}');
}

void serialize_orders(std::string& out, const std::vector<OrderView>& orders) {
  out += '[';
  for (const OrderView& o : orders) {
    out += "{\"id\":";
    out += std::to_string(o.id);
    out += ',';
    text(out, "side", side_json(o.side));
    text(out, "kind", kind_json(o.kind));
    number(out, "volume", o.volume);
    text(out, "status", status_json(o.status));
    number(out, "createdAtMs", o.created_at_ms);
    json_members::optional(out, "fillPrice", o.fill_price);
    json_members::optional(out, "fillAtMs", o.fill_at_ms);
    json_members::optional(out, "linkedPosition", o.linked_position);
    json_members::optional(out, "ocoPeer", o.oco_peer);
    json_members::optional(out, "limitPrice", o.limit_price);
    json_members::optional(out, "stopPrice", o.stop_price);
    number(out, "commission", o.commission);
    key(out, "entryProtection");
    if (o.entry_protection) {
      out += '{';
      json_members::optional(out, "sl", o.entry_protection->sl);
      json_members::optional(out, "tp", o.entry_protection->tp);
      close(out, '}');
    } else {
      out += "null";
    }
    out += "},";
  }
  close(out, ']');
}

void serialize_positions(std::string& out, const std::vector<PositionView>& positions) {
  out += '[';
  for (const PositionView& p : positions) {
    out += "{\"id\":";
    out += std::to_string(p.id);
    out += ',';
    text(out, "side", side_json(p.side));
    number(out, "volume", p.volume);
    number(out, "avgEntryPrice", p.avg_entry_price);
    number(out, "openedAtMs", p.opened_at_ms);
    json_members::optional(out, "closedAtMs", p.closed_at_ms);
    json_members::optional(out, "closePrice", p.close_price);
    number(out, "realizedPnl", p.realized_pnl);
    number(out, "floatingPnl", p.floating_pnl);
    number(out, "commission", p.commission);
    number(out, "swap", p.swap);
    close(out, '}');
    out += ',';
  }
  close(out, ']');
}

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Equal as text: -0.0 and 0.0 compare equal but are written differently.
bool same_text(const CostModel& a, const CostModel& b) {
  return same_bits(a.contract_size, b.contract_size) && same_bits(a.leverage, b.leverage) &&
         same_bits(a.commission_per_lot_side, b.commission_per_lot_side) &&
         same_bits(a.slippage_points, b.slippage_points) && same_bits(a.swap_long_per_lot, b.swap_long_per_lot) &&
         same_bits(a.swap_short_per_lot, b.swap_short_per_lot) && a.triple_swap_weekday == b.triple_swap_weekday &&
         same_bits(a.point_size, b.point_size) && same_bits(a.stop_out_level, b.stop_out_level);
}

// Playback writes an account event every few ticks, each with the same cost
// model and, until an order changes, the same shared order list: their text
// is kept per thread and copied. The list is never changed once made, and the
// weak pointer tells a list that still lives from a new one at its address.
struct RepeatedText {
  std::weak_ptr<const std::vector<OrderView>> orders;
  std::string orders_text;
  std::optional<CostModel> cost_model;
  std::string cost_model_text;
};
thread_local RepeatedText repeated;

void append_orders(std::string& out, const std::shared_ptr<const std::vector<OrderView>>& orders) {
  if (!orders) {
    serialize_orders(out, {});
    return;
  }
  if (repeated.orders.lock() != orders) {
    repeated.orders_text.clear();
    serialize_orders(repeated.orders_text, *orders);
    repeated.orders = orders;
  }
  out += repeated.orders_text;
}

void append_cost_model(std::string& out, const CostModel& model) {
  if (!repeated.cost_model || !same_text(*repeated.cost_model, model)) {
    repeated.cost_model_text.clear();
    serialize_cost_model(repeated.cost_model_text, model);
    repeated.cost_model = model;
  }
  out += repeated.cost_model_text;
}

void serialize_account(std::string& out, const AccountSnapshot& a, bool with_orders) {
  out += '{';
  number(out, "balance", a.balance);
  number(out, "equity", a.equity);
  number(out, "usedMargin", a.used_margin);
  number(out, "freeMargin", a.free_margin);
  number(out, "marginLevel", a.margin_level);
  number(out, "commissionPaid", a.commission_paid);
  number(out, "swapPaid", a.swap_paid);
  key(out, "marginStopOut");
  out += a.margin_stop_out ? "true," : "false,";
  append_cost_model(out, a.cost_model);
  out += ',';
  text(out, "positionMode", position_mode_json(a.position_mode));
  if (with_orders) {
    key(out, "orders");
    append_orders(out, a.orders);
    out += ',';
  }
  key(out, "positions");
  serialize_positions(out, a.positions);
  out += ',';
  json_members::optional(out, "lastTickMs", a.last_tick_ms);
  number(out, "lastBid", a.last_bid);
  number(out, "lastAsk", a.last_ask);
  key(out, "lastSwapDay");
  out += a.last_swap_day ? std::to_string(*a.last_swap_day) : "null";
  out += '}';
}

}  // namespace

void AccountSnapshot::serialize(std::string& out) const { serialize_account(out, *this, true); }

void AccountSnapshot::serialize_without_orders(std::string& out) const { serialize_account(out, *this, false); }

std::size_t AccountSnapshot::serialized_size_hint() const {
  return 768 + (orders ? orders->size() : 0) * 300 + positions.size() * 220;
}

std::string AccountSnapshot::serialize() const {
  std::string out;
  out.reserve(serialized_size_hint());
  serialize(out);
  return out;
}

}  // namespace vd::broker
