// Rebuilding a session's account from its trade log. The account is never
// wound back in place: a new broker is made from the settings and the
// recorded actions are replayed between the ticks of the data, an action
// recorded at cursor c landing after tick c - 1 and before tick c, exactly
// where the live command acted.
#pragma once

#include <cstdint>
#include <span>

#include "broker_core/broker.hpp"
#include "project/trade_action.hpp"
#include "tick_bin/market_data_source.hpp"

namespace vd::replay {

// Applies one recorded action to a broker as a replay does: broker errors are
// ignored (the action then has no effect) and market orders are executed with
// execute_market_order.
void apply_trade_action(broker::Broker& broker, const project::TradeAction& action);

// The broker at `cursor` (ticks delivered). Actions above the cursor are left
// out; a tick that cannot be read ends the replay with the broker built so
// far. With no selected action only tick min(cursor, count) - 1 is fed, to
// give the broker its last quote.
broker::Broker rebuild_to_cursor(const broker::AccountSettings& settings, const tickbin::MarketDataSource& source,
                                 std::uint64_t cursor, std::span<const project::TradeAction> log);

}  // namespace vd::replay
