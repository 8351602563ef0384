// The account records that a project record carries: position mode, order
// side, cost model and account settings.
//
// NOTE: these are stand-ins with the same names and members as the broker
// library's types, kept here only until that library is merged; then this
// header becomes aliases of the broker's types so that one definition exists.
#pragma once

#include <cstdint>

namespace vd::project {

enum class Side : std::uint8_t { Buy, Sell };
enum class PositionMode : std::uint8_t { Hedging, Netting };

struct CostModel {
  double contract_size = 100000;
  double leverage = 100;
  double commission_per_lot_side = 0;
  double slippage_points = 0;
  double swap_long_per_lot = 0;
  double swap_short_per_lot = 0;
  std::uint32_t triple_swap_weekday = 3;  // Monday 1 ... Sunday 7
  double point_size = 0.00001;
  double stop_out_level = 50;
  friend bool operator==(const CostModel&, const CostModel&) = default;
};

struct AccountSettings {
  double initial_balance = 10000;
  PositionMode position_mode = PositionMode::Hedging;
  CostModel cost_model;
  friend bool operator==(const AccountSettings&, const AccountSettings&) = default;
};

}  // namespace vd::project
