// A short trading session touching most of the broker (both position modes,
// costs, swaps, protection, partial closes, stop-out), printed as snapshot
// JSON. The native and the WebAssembly builds must print the same text.
#pragma once

#include <string>

#include "broker_core/broker.hpp"

namespace vd::broker::testing {

inline std::string run_reference_scenario() {
  constexpr std::int64_t day = 86'400'000'000'000;
  constexpr std::int64_t start = 19723 * day + 123'456'789;  // a Monday, with sub-millisecond digits
  std::string out;
  for (PositionMode mode : {PositionMode::Hedging, PositionMode::Netting}) {
    AccountSettings s;
    s.initial_balance = 5000;
    s.position_mode = mode;
    s.cost_model.commission_per_lot_side = 3.5;
    s.cost_model.slippage_points = 1.5;
    s.cost_model.swap_long_per_lot = -6.1;
    s.cost_model.swap_short_per_lot = 1.7;
    Broker b(s);
    double price = 1.08;
    for (int i = 0; i < 400; ++i) {
      const std::int64_t t = start + i * (day / 40);
      price += (i % 7 < 3 ? 0.00037 : -0.00021) * (i % 5 + 1) / 3.0;
      b.on_tick(t, price, price + 0.00013);
      switch (i % 50) {
        case 1: (void)b.place_market_and_fill(Side::Buy, 0.37, t); break;
        case 5: (void)b.place_protected_market_and_fill(Side::Sell, 0.2, {price + 0.01, price - 0.004}, t); break;
        case 9: (void)b.place_limit(Side::Buy, 0.5, price - 0.002, t); break;
        case 13: (void)b.place_stop(Side::Sell, 0.3, price - 0.003, t); break;
        case 17:
          if (auto id = b.close_partial(1, 0.1, t)) b.execute_market_order(*id);
          break;
        case 21: (void)b.replace_sl(1, price - 0.005, t); break;
        case 30: (void)b.place_market_and_fill(Side::Buy, 2.4, t); break;
        case 44:
          if (auto id = b.close_position(b.positions().empty() ? 1 : b.positions().back().id, t)) {
            b.execute_market_order(*id);
          }
          break;
        default: break;
      }
    }
    b.on_tick(start + 30 * day, price * 0.8, price * 0.8 + 0.0002);  // deep drop: stop-out
    out += b.snapshot().serialize();
    out += '\n';
  }
  return out;
}

}  // namespace vd::broker::testing
