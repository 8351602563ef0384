// AccountSnapshot: an independent copy of a broker's account for the page,
// with every time in Unix milliseconds, and its exact compact JSON form.
#pragma once

#include "common/float_text.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker_core/types.hpp"

namespace vd::broker {

// Nanoseconds to milliseconds keeping the sub-millisecond part as a fraction:
// q + r × 0.000001 with q, r the truncated quotient and remainder by 1e6.
double ns_to_ms(std::int64_t ns);

// Milliseconds from the page back to nanoseconds: the whole milliseconds in
// integer arithmetic plus the fraction rounded to the nearest nanosecond, so
// every value ns_to_ms gives for a time that a binary64 can tell apart from
// its neighbours (whole milliseconds, and in 2024 anything on a 244-ns grid)
// comes back as the same nanosecond. Multiplying by 1e6 in floating point
// instead can land up to 128 ns after the tick the page named. Not finite:
// 0; beyond the signed 64-bit range: saturated.
std::int64_t ms_to_ns(double ms);

// The smallest nanosecond time that ns_to_ms reports at `ms` or later, for
// searches that must agree with the times the page sees: a binary64 cannot
// tell apart nanoseconds closer than its spacing (244 ns in 2024), so a tick
// may report exactly `ms` while lying below ms_to_ns(ms). Not finite: 0.
std::int64_t first_ns_reported_at_or_after(double ms);

struct OrderView {
  std::uint64_t id = 0;
  Side side = Side::Buy;
  OrderKind kind = OrderKind::Market;
  double volume = 0;
  OrderStatus status = OrderStatus::Pending;
  double created_at_ms = 0;
  std::optional<double> fill_price;
  std::optional<double> fill_at_ms;
  std::optional<std::uint64_t> linked_position;
  std::optional<std::uint64_t> oco_peer;
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  double commission = 0;
  std::optional<EntryProtection> entry_protection;
};

struct PositionView {
  std::uint64_t id = 0;
  Side side = Side::Buy;
  double volume = 0;
  double avg_entry_price = 0;
  double opened_at_ms = 0;
  std::optional<double> closed_at_ms;
  std::optional<double> close_price;
  double realized_pnl = 0;
  double floating_pnl = 0;
  double commission = 0;
  double swap = 0;
};

struct AccountSnapshot {
  double balance = 0;
  double equity = 0;
  double used_margin = 0;
  double free_margin = 0;
  double margin_level = 0;
  double commission_paid = 0;
  double swap_paid = 0;
  bool margin_stop_out = false;
  CostModel cost_model;
  PositionMode position_mode = PositionMode::Hedging;
  // Every order ever placed, shared and never changed once made: snapshots
  // of an unchanged order list share one (see Broker::snapshot). Never null
  // in a snapshot the broker made.
  std::shared_ptr<const std::vector<OrderView>> orders;
  std::vector<PositionView> positions;
  std::optional<double> last_tick_ms;
  double last_bid = 0;
  double last_ask = 0;
  std::optional<std::int64_t> last_swap_day;

  // One compact JSON object, keys in the order of the members above
  // ("balance", "equity", ... "lastSwapDay"); absent values as null.
  std::string serialize() const;
  void serialize(std::string& out) const;
  // The same object without its "orders" key, for a reader that already
  // holds this very order list (a playback event after an earlier one).
  void serialize_without_orders(std::string& out) const;
  // About the length of that text, to reserve for it.
  std::size_t serialized_size_hint() const;
};

// The pieces of the snapshot JSON that other records share.
void serialize_cost_model(std::string& out, const CostModel& model);  // "costModel":{...}
void serialize_orders(std::string& out, const std::vector<OrderView>& orders);
void serialize_positions(std::string& out, const std::vector<PositionView>& positions);

// JSON numbers are written with vd::append_json_number (common/float_text.hpp).
using vd::append_json_number;

}  // namespace vd::broker
