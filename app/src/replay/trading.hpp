// The session trading layer: every trading command finds its session, holds
// the session's broker lock for the broker operation and, when the broker
// accepted it, records the action in the trade log (broker lock, then the
// trade-log lock inside it), so an operation and its record are one step for
// every other user of the session.
//
// An action is stamped with the number of ticks the broker has processed
// (kept with the broker, under its lock), and recording first drops every
// action recorded at a later cursor (after a backward jump the recorded future
// is discarded by the next action). Errors are the texts the page shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "broker_core/snapshot.hpp"
#include "common/result.hpp"
#include "replay/engine.hpp"

namespace vd::replay {

template <class T>
using TradeResult = Result<T, std::string>;

// "buy" / "sell" exactly; else "invalid side {} (expected "buy" or "sell")".
TradeResult<broker::Side> parse_side(std::string_view text);

// Drops the actions recorded after `cursor` and appends `action`.
void record_trade_action(TradeLog& log, std::uint64_t cursor, project::TradeAction action);

// Order placement; each gives the new order's id.
TradeResult<std::uint64_t> place_market_order(ReplayEngine& engine, std::uint64_t id, std::string_view side,
                                              double volume);
TradeResult<std::uint64_t> place_protected_order(ReplayEngine& engine, std::uint64_t id, std::string_view side,
                                                 std::string_view kind, double volume, std::optional<double> price,
                                                 std::optional<double> sl, std::optional<double> tp);
TradeResult<std::uint64_t> place_limit_order(ReplayEngine& engine, std::uint64_t id, std::string_view side,
                                             double volume, double limit_price);
TradeResult<std::uint64_t> place_linked_limit_order(ReplayEngine& engine, std::uint64_t id, std::string_view side,
                                                    double volume, double limit_price, std::uint64_t linked_position);
TradeResult<std::uint64_t> place_stop_order(ReplayEngine& engine, std::uint64_t id, std::string_view side,
                                            double volume, double stop_price);
TradeResult<std::uint64_t> place_linked_stop_order(ReplayEngine& engine, std::uint64_t id, std::string_view side,
                                                   double volume, double stop_price, std::uint64_t linked_position);

// Order and position management.
TradeResult<void> cancel_order(ReplayEngine& engine, std::uint64_t id, std::uint64_t order_id);
TradeResult<void> set_oco_pair(ReplayEngine& engine, std::uint64_t id, std::uint64_t a, std::uint64_t b);
// Links like set_oco_pair but records nothing: the link lasts until the next rebuild.
TradeResult<void> sync_oco_pair(ReplayEngine& engine, std::uint64_t id, std::uint64_t a, std::uint64_t b);
TradeResult<void> clear_oco_pair(ReplayEngine& engine, std::uint64_t id, std::uint64_t a, std::uint64_t b);
TradeResult<void> modify_order(ReplayEngine& engine, std::uint64_t id, std::uint64_t order_id, double price);
TradeResult<std::uint64_t> replace_sl(ReplayEngine& engine, std::uint64_t id, std::uint64_t position_id, double price);
TradeResult<std::uint64_t> replace_tp(ReplayEngine& engine, std::uint64_t id, std::uint64_t position_id, double price);
TradeResult<std::uint64_t> close_position(ReplayEngine& engine, std::uint64_t id,
                                          std::optional<std::uint64_t> position_id);
TradeResult<std::uint64_t> close_partial_position(ReplayEngine& engine, std::uint64_t id,
                                                  std::optional<std::uint64_t> position_id, double volume);

// Account.
TradeResult<broker::AccountSnapshot> get_account(ReplayEngine& engine, std::uint64_t id);
// Replaces the initial balance; the normalisation turns a balance that is not
// positive and finite into 10000, and the reply shows the rebuilt account.
TradeResult<broker::AccountSnapshot> set_initial_balance(ReplayEngine& engine, std::uint64_t id,
                                                         double initial_balance);
TradeResult<broker::AccountSnapshot> set_account_settings(ReplayEngine& engine, std::uint64_t id,
                                                          const broker::AccountSettings& settings);

}  // namespace vd::replay
