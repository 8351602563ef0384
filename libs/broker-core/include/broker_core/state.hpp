// BrokerState: every field of a broker as plain data, times in nanoseconds.
// The page's preview engine keeps this between calls instead of a broker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "broker_core/types.hpp"

namespace vd::broker {

struct BrokerState {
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
  std::vector<Order> orders;                   // ascending ids
  std::vector<Position> positions;             // ascending ids
  std::vector<std::size_t> open_position_indices;  // into positions, in opening order
  std::uint64_t last_order_id = 0;
  std::uint64_t last_position_id = 0;
  std::optional<std::int64_t> last_tick_ns;
  double last_bid = 0;
  double last_ask = 0;
  std::optional<std::int64_t> last_swap_day;
  friend bool operator==(const BrokerState&, const BrokerState&) = default;
};

}  // namespace vd::broker
