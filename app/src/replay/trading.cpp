/*
 * Runs trading commands on a session's live broker and keeps a log from which the account can be
 * rebuilt. A placement checks its text arguments first, then hands a step to recorded(), which
 * locks the broker, runs the step at the broker's own tick count and logs the action only if it
 * succeeded. Logged values are those the caller gave, since a replay sends them through the broker
 * again. The OCO sync and the account query bypass the log, and changes of settings go through the
 * engine.
 */
#include "replay/trading.hpp"

#include <cmath>

namespace vd::replay {
namespace {

using project::TradeAction;

// What one broker step gives: the reply id (0 for commands that reply null)
// and the action to record.
struct Step {
  // Holds the id of the new order, where there is one. as_void() throws away the 0 of the other
  // commands.
  std::uint64_t reply = 0;
  TradeAction action;
};

template <class T>
TradeResult<T> fail(const broker::BrokerError& e) {
  return unexpected(e.message());
}

// The common shape of a recording command: look the session up, hold its
// broker, run the step at the broker's own cursor, record on success.
template <class F>
TradeResult<std::uint64_t> recorded(ReplayEngine& engine, std::uint64_t id, F&& step) {
  // The step runs before this function returns, so the callers' lambdas may capture their
  // arguments by reference.
  auto handles = engine.session_broker(id);
  if (!handles) return unexpected(handles.error().display());
  Guarded<SessionBroker>& b = *handles->broker;
  std::lock_guard lock(b.mutex);
  // Read under the broker's lock, so the stamp matches the state the step acts on. The playback
  // cursor may already be ahead: with playback at 12 and 10 ticks processed, the action must be
  // stamped 10 to replay at the same prices.
  const std::uint64_t cursor = b.value.delivered;
  // Before the first tick there is no time to take, and the action is stamped 0.
  const std::int64_t created_at = b.value.broker.last_tick_ns().value_or(0);
  broker::BrokerResult<Step> done = step(b.value.broker, cursor, created_at);
  // A refused step returns before the log is touched, so the recorded future also survives.
  if (!done) return unexpected(done.error().message());
  {
    // The log is locked while the broker is still held, so no other command can act between the
    // step and its entry, and log order equals execution order. Code that needs both locks must
    // take the broker's first, or it can deadlock with this.
    std::lock_guard log_lock(handles->trade_log->mutex);
    record_trade_action(handles->trade_log->value, cursor, std::move(done->action));
  }
  b.value.next_recorded = kNoRecordedAction;  // the recorded future is gone
  return done->reply;
}

// Keeps the error and drops the id, for commands whose reply is null.
TradeResult<void> as_void(const TradeResult<std::uint64_t>& r) {
  if (!r) return unexpected(r.error());
  return {};
}

// The first open position in opening order.
std::optional<std::uint64_t> first_open_position(const broker::Broker& b) {
  for (const broker::Position& p : b.positions()) {
    // Closed positions stay in the list and have to be skipped. The tolerance treats a tiny
    // remainder of floating-point volume as closed.
    if (!p.closed_at_ns && p.volume > broker::kVolumeTolerance) return p.id;
  }
  return std::nullopt;
}

TradeResult<broker::AccountSnapshot> as_snapshot(ReplayResult<broker::AccountSnapshot> r) {
  if (!r) return unexpected(r.error().display());
  return std::move(r).value();
}

}  // namespace

// The match is exact and case-sensitive: "Buy" is refused. Placements call this before they look
// up the session, so a bad side is reported even for an unknown id.
TradeResult<broker::Side> parse_side(std::string_view text) {
  if (text == "buy") return broker::Side::Buy;
  if (text == "sell") return broker::Side::Sell;
  return unexpected("invalid side " + std::string(text) + " (expected \"buy\" or \"sell\")");
}

void record_trade_action(TradeLog& log, std::uint64_t cursor, TradeAction action) {
  // Strictly greater, so actions at the same cursor stay. Recording at 500 into a log with 100,
  // 500 and 800 removes only 800; the new entry then goes last, which keeps equal cursors in the
  // order they happened.
  std::erase_if(log, [cursor](const TradeAction& a) { return a.cursor() > cursor; });
  log.push_back(std::move(action));
}

TradeResult<std::uint64_t> place_market_order(ReplayEngine& engine, std::uint64_t id, std::string_view side_text,
                                              double volume) {
  auto side = parse_side(side_text);
  if (!side) return unexpected(side.error());
  return recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t at) -> broker::BrokerResult<Step> {
    // Placing and filling are one broker call, so an order that cannot be filled, for example for
    // lack of margin, leaves nothing behind.
    auto order = b.place_market_and_fill(*side, volume, at);
    if (!order) return unexpected(order.error());
    // The volume is logged unrounded: 0.125 stays 0.125 here though the order holds 0.13.
    return Step{*order, {TradeAction::PlaceMarket{cursor, *side, volume, at}}};
  });
}

TradeResult<std::uint64_t> place_protected_order(ReplayEngine& engine, std::uint64_t id, std::string_view side_text,
                                                 std::string_view kind, double volume, std::optional<double> price,
                                                 std::optional<double> sl, std::optional<double> tp) {
  auto side = parse_side(side_text);
  if (!side) return unexpected(side.error());
  // After this check the kind is one of three, so the last branch of the step can take "stop" for
  // granted.
  if (kind != "market" && kind != "limit" && kind != "stop") {
    return unexpected("invalid order kind " + std::string(kind));
  }
  // The limit and stop branches dereference price without asking again and rely on this line. A
  // price sent with a market order is ignored.
  if (kind != "market" && !price) return unexpected(std::string(kind) + " protected order requires price");
  const broker::EntryProtection protection{sl, tp};
  return recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t at) -> broker::BrokerResult<Step> {
    if (kind == "market") {
      auto order = b.place_protected_market_and_fill(*side, volume, protection, at);
      if (!order) return unexpected(order.error());
      // Entry and protection are logged as one action, so a replay places them together or not at
      // all.
      return Step{*order, {TradeAction::PlaceProtectedMarket{cursor, *side, volume, sl, tp, at}}};
    }
    if (kind == "limit") {
      auto order = b.place_protected_limit(*side, volume, *price, protection, at);
      if (!order) return unexpected(order.error());
      return Step{*order, {TradeAction::PlaceProtectedLimit{cursor, *side, volume, *price, sl, tp, at}}};
    }
    // Only "stop" gets this far.
    auto order = b.place_protected_stop(*side, volume, *price, protection, at);
    if (!order) return unexpected(order.error());
    return Step{*order, {TradeAction::PlaceProtectedStop{cursor, *side, volume, *price, sl, tp, at}}};
  });
}

TradeResult<std::uint64_t> place_limit_order(ReplayEngine& engine, std::uint64_t id, std::string_view side_text,
                                             double volume, double limit_price) {
  auto side = parse_side(side_text);
  if (!side) return unexpected(side.error());
  return recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t at) -> broker::BrokerResult<Step> {
    auto order = b.place_limit(*side, volume, limit_price, at);
    if (!order) return unexpected(order.error());
    // The action carries its creation time as well as its cursor, so a rebuilt order can get the
    // same timestamp.
    return Step{*order, {TradeAction::PlaceLimit{cursor, *side, volume, limit_price, at}}};
  });
}

TradeResult<std::uint64_t> place_linked_limit_order(ReplayEngine& engine, std::uint64_t id, std::string_view side_text,
                                                    double volume, double limit_price, std::uint64_t linked) {
  auto side = parse_side(side_text);
  if (!side) return unexpected(side.error());
  return recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t at) -> broker::BrokerResult<Step> {
    auto order = b.place_linked_limit(*side, volume, limit_price, linked, at);
    if (!order) return unexpected(order.error());
    // The linked order is logged by id. That works because a replay repeats the same successful
    // actions in the same order and so gives out the same ids.
    return Step{*order, {TradeAction::PlaceLinkedLimit{cursor, *side, volume, limit_price, linked, at}}};
  });
}

TradeResult<std::uint64_t> place_stop_order(ReplayEngine& engine, std::uint64_t id, std::string_view side_text,
                                            double volume, double stop_price) {
  auto side = parse_side(side_text);
  if (!side) return unexpected(side.error());
  return recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t at) -> broker::BrokerResult<Step> {
    auto order = b.place_stop(*side, volume, stop_price, at);
    if (!order) return unexpected(order.error());
    // Has the same fields as a limit entry; the action type alone tells a replay which of the two
    // to place.
    return Step{*order, {TradeAction::PlaceStop{cursor, *side, volume, stop_price, at}}};
  });
}

TradeResult<std::uint64_t> place_linked_stop_order(ReplayEngine& engine, std::uint64_t id, std::string_view side_text,
                                                   double volume, double stop_price, std::uint64_t linked) {
  auto side = parse_side(side_text);
  if (!side) return unexpected(side.error());
  return recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t at) -> broker::BrokerResult<Step> {
    auto order = b.place_linked_stop(*side, volume, stop_price, linked, at);
    if (!order) return unexpected(order.error());
    return Step{*order, {TradeAction::PlaceLinkedStop{cursor, *side, volume, stop_price, linked, at}}};
  });
}

TradeResult<void> cancel_order(ReplayEngine& engine, std::uint64_t id, std::uint64_t order_id) {
  // Creates no order, so the time argument is unused and the logged action has only a cursor.
  return as_void(recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t) -> broker::BrokerResult<Step> {
    if (auto r = b.cancel_order(order_id); !r) return unexpected(r.error());
    return Step{0, {TradeAction::Cancel{cursor, order_id}}};
  }));
}

TradeResult<void> set_oco_pair(ReplayEngine& engine, std::uint64_t id, std::uint64_t a, std::uint64_t b_id) {
  return as_void(recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t) -> broker::BrokerResult<Step> {
    // Stops at the first error, so a pair with an unknown order never enters the log.
    if (auto r = b.set_oco_pair(a, b_id); !r) return unexpected(r.error());
    return Step{0, {TradeAction::SetOcoPair{cursor, a, b_id}}};
  }));
}

TradeResult<void> sync_oco_pair(ReplayEngine& engine, std::uint64_t id, std::uint64_t a, std::uint64_t b_id) {
  // Deliberately does not use recorded(): the link is set in the live broker, the log does not
  // change and later recorded actions are kept. An account rebuilt from the log therefore lacks
  // this link.
  auto handle = engine.broker_handle(id);
  if (!handle) return unexpected(handle.error().display());
  std::lock_guard lock((*handle)->mutex);
  if (auto r = (*handle)->value.broker.set_oco_pair(a, b_id); !r) return unexpected(r.error().message());
  return {};
}

TradeResult<void> clear_oco_pair(ReplayEngine& engine, std::uint64_t id, std::uint64_t a, std::uint64_t b_id) {
  return as_void(recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t) -> broker::BrokerResult<Step> {
    // The broker tells for each of the two orders whether it was found. If both are unknown, the
    // error names a.
    const auto [seen_a, seen_b] = b.clear_oco_pair(a, b_id);
    if (!seen_a) return unexpected(broker::BrokerError::order_not_found(a));
    if (!seen_b) return unexpected(broker::BrokerError::order_not_found(b_id));
    return Step{0, {TradeAction::ClearOcoPair{cursor, a, b_id}}};
  }));
}

TradeResult<void> modify_order(ReplayEngine& engine, std::uint64_t id, std::uint64_t order_id, double price) {
  return as_void(recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t) -> broker::BrokerResult<Step> {
    if (auto r = b.modify_order(order_id, price); !r) return unexpected(r.error());
    // One price field is enough, whatever the type of the pending order.
    return Step{0, {TradeAction::ModifyOrder{cursor, order_id, price}}};
  }));
}

TradeResult<std::uint64_t> replace_sl(ReplayEngine& engine, std::uint64_t id, std::uint64_t position_id, double price) {
  return recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t at) -> broker::BrokerResult<Step> {
    auto order = b.replace_sl(position_id, price, at);
    if (!order) return unexpected(order.error());
    // Logs the position and the price, not the id of the new order, which a replay finds again by
    // itself.
    return Step{*order, {TradeAction::ReplaceSl{cursor, position_id, price, at}}};
  });
}

TradeResult<std::uint64_t> replace_tp(ReplayEngine& engine, std::uint64_t id, std::uint64_t position_id, double price) {
  return recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t at) -> broker::BrokerResult<Step> {
    auto order = b.replace_tp(position_id, price, at);
    if (!order) return unexpected(order.error());
    return Step{*order, {TradeAction::ReplaceTp{cursor, position_id, price, at}}};
  });
}

TradeResult<std::uint64_t> close_position(ReplayEngine& engine, std::uint64_t id,
                                          std::optional<std::uint64_t> position_id) {
  return recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t at) -> broker::BrokerResult<Step> {
    // Without an id the position opened first is taken. An id that was given is passed on as it is
    // and never replaced by another.
    const auto target = position_id ? position_id : first_open_position(b);
    if (!target) return unexpected(broker::BrokerError::no_open_position());
    auto order = b.close_position(*target, at);
    if (!order) return unexpected(order.error());
    // The closing order is executed at once, under the same lock, so the close takes effect at the
    // current prices and not at a later tick.
    b.execute_market_order(*order);
    // Logs position_id as received, possibly empty, and not the resolved target. The replay
    // chooses again from the same state and finds the same position.
    return Step{*order, {TradeAction::CloseAll{cursor, position_id, at}}};
  });
}

TradeResult<std::uint64_t> close_partial_position(ReplayEngine& engine, std::uint64_t id,
                                                  std::optional<std::uint64_t> position_id, double volume) {
  return recorded(engine, id, [&](broker::Broker& b, std::uint64_t cursor, std::int64_t at) -> broker::BrokerResult<Step> {
    std::uint64_t target = 0;
    double close_volume = volume;
    if (position_id) {
      // With an explicit id the volume goes to the broker unrounded, and checking it is left to
      // close_partial().
      target = *position_id;
    } else {
      // The volume rule comes before the position is chosen.
      if (!std::isfinite(volume) || volume <= 0 || volume > broker::kMaxVolume) {
        // This error shows the volume as given; the one after the rounding shows the rounded
        // value.
        return unexpected(broker::BrokerError::invalid_volume(volume));
      }
      // Rounds to hundredths of a lot: 0.126 gives 0.13, while 0.004 gives 0 and is refused on the
      // next line.
      close_volume = std::round(volume * 100) / 100;
      if (close_volume == 0 || !std::isfinite(close_volume) || close_volume > broker::kMaxVolume) {
        return unexpected(broker::BrokerError::invalid_volume(close_volume));
      }
      const auto first = first_open_position(b);
      // Comes after the volume checks, so a bad volume is reported even when nothing is open.
      if (!first) return unexpected(broker::BrokerError::no_open_position());
      target = *first;
    }
    auto order = b.close_partial(target, close_volume, at);
    if (!order) return unexpected(order.error());
    b.execute_market_order(*order);
    // Logs the volume as given, not close_volume, because a replay rounds it the same way.
    return Step{*order, {TradeAction::ClosePartial{cursor, position_id, volume, at}}};
  });
}

TradeResult<broker::AccountSnapshot> get_account(ReplayEngine& engine, std::uint64_t id) {
  auto handle = engine.broker_handle(id);
  if (!handle) return unexpected(handle.error().display());
  std::lock_guard lock((*handle)->mutex);
  // The snapshot is taken under the lock, so it never shows a half-finished command.
  return (*handle)->value.broker.snapshot();
}

TradeResult<broker::AccountSnapshot> set_initial_balance(ReplayEngine& engine, std::uint64_t id,
                                                         double initial_balance) {
  // A balance of 0 or less is not refused: the normalisation makes it 10000.
  auto settings = engine.account_settings(id);
  if (!settings) return unexpected(settings.error().display());
  // Starts from the current settings and changes one field, so the position mode and the costs
  // stay as they are. A traded session, whose mode is locked, can therefore still change its
  // balance.
  settings->initial_balance = initial_balance;
  return as_snapshot(engine.apply_account_settings(id, *settings));
}

TradeResult<broker::AccountSnapshot> set_account_settings(ReplayEngine& engine, std::uint64_t id,
                                                          const broker::AccountSettings& settings) {
  // Replaces the settings as a whole, mode included, so a session with recorded trades refuses an
  // object that names the other mode.
  return as_snapshot(engine.apply_account_settings(id, settings));
}

}  // namespace vd::replay
