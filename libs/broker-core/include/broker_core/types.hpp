// The records of the simulated broker: its enumerations, the cost model and
// account settings it is made from, and the orders and positions it keeps.
// Plain values; times are nanoseconds since 1970 UTC, volumes are lots.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vd::broker {

enum class Side : std::uint8_t { Buy, Sell };
enum class OrderKind : std::uint8_t { Market, Limit, Stop };
// Only ever moves from Pending to Filled or to Cancelled.
enum class OrderStatus : std::uint8_t { Pending, Filled, Cancelled };
enum class PositionMode : std::uint8_t { Hedging, Netting };

constexpr Side opposite(Side s) { return s == Side::Buy ? Side::Sell : Side::Buy; }

// Words used in error texts ("Buy", "Pending") and in JSON ("buy", "pending").
std::string_view side_word(Side s);
std::string_view side_json(Side s);
std::string_view status_word(OrderStatus s);
std::string_view status_json(OrderStatus s);
std::string_view kind_json(OrderKind k);
std::string_view position_mode_json(PositionMode m);

// Cost and margin parameters of an account. The defaults are those of a fresh
// account; no range is enforced here (settings are normalised before a broker
// is made from them).
struct CostModel {
  double contract_size = 100000;        // units of the instrument per lot
  double leverage = 100;                // margin divisor; below 1 counts as 1
  double commission_per_lot_side = 0;   // charged on every fill, per lot
  double slippage_points = 0;           // against the trader on market and stop fills
  double swap_long_per_lot = 0;         // per lot per day on buy positions (negative = charge)
  double swap_short_per_lot = 0;        // the same for sell positions
  std::uint32_t triple_swap_weekday = 3;  // Monday 1 ... Sunday 7
  double point_size = 0.00001;          // price of one point; also the lowest sell fill price
  double stop_out_level = 50;           // margin level in percent at or below which positions close
  friend bool operator==(const CostModel&, const CostModel&) = default;
};

struct AccountSettings {
  double initial_balance = 10000;
  PositionMode position_mode = PositionMode::Hedging;
  CostModel cost_model;
  friend bool operator==(const AccountSettings&, const AccountSettings&) = default;
};

// Stop-loss and take-profit prices to attach to the position an order opens;
// at least one is present.
struct EntryProtection {
  std::optional<double> sl;
  std::optional<double> tp;
  friend bool operator==(const EntryProtection&, const EntryProtection&) = default;
};

struct Order {
  std::uint64_t id = 0;
  Side side = Side::Buy;
  OrderKind kind = OrderKind::Market;
  double volume = 0;
  OrderStatus status = OrderStatus::Pending;
  std::int64_t created_at_ns = 0;
  std::optional<double> fill_price;        // slippage included
  std::optional<std::int64_t> fill_at_ns;
  std::optional<std::uint64_t> linked_position;  // closes/reduces only this position
  std::optional<std::uint64_t> oco_peer;
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  double commission = 0;
  std::optional<EntryProtection> entry_protection;
  friend bool operator==(const Order&, const Order&) = default;
};

struct Position {
  std::uint64_t id = 0;
  Side side = Side::Buy;
  double volume = 0;  // 0 once closed
  double avg_entry_price = 0;
  std::int64_t opened_at_ns = 0;
  std::optional<std::int64_t> closed_at_ns;
  std::optional<double> close_price;
  double realized_pnl = 0;  // commissions (negative), closed results and swaps
  double floating_pnl = 0;
  double commission = 0;
  double swap = 0;  // positive = credited
  friend bool operator==(const Position&, const Position&) = default;
};

}  // namespace vd::broker
