/*
 * Turns recorded trade actions into broker calls and weaves them between ticks to build an account
 * anew. The rebuild selects and sorts the actions, then makes one walk that alternates the actions
 * due at a cursor with the run of ticks up to the next one. Playback applies its kept actions
 * through the same apply_trade_action, so a change there alters both paths. The placing calls take
 * no id while later actions name orders and positions by id, so the order of application must not
 * change.
 */
#include "replay/rebuild.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace vd::replay {
namespace {

using project::TradeAction;

broker::EntryProtection protection(const std::optional<double>& sl, const std::optional<double>& tp) {
  return broker::EntryProtection{sl, tp};
}

// The first open position with a volume above the broker's tolerance, in
// opening order (the broker keeps positions in creation order, which is the
// opening order).
std::optional<std::uint64_t> first_open_position(const broker::Broker& b) {
  for (const broker::Position& p : b.positions()) {
    // Closed positions stay in the broker's list, so they have to be skipped here.
    if (!p.closed_at_ns && p.volume > broker::kVolumeTolerance) return p.id;
  }
  return std::nullopt;
}

// The broker's volume rule: finite, positive, at most the maximum; rounded to
// 0.01 lot with halves away from zero; the rounded value non-zero.
std::optional<double> rounded_volume(double volume) {
  // The range is tested before and after rounding because rounding can turn a valid volume into
  // zero: 0.006 becomes 0.6, rounds to 1 and gives 0.01, while 0.004 becomes 0.4, rounds to 0 and
  // gives none.
  if (!std::isfinite(volume) || volume <= 0 || volume > broker::kMaxVolume) return std::nullopt;
  const double r = std::round(volume * 100) / 100;
  if (r == 0 || !std::isfinite(r) || r > broker::kMaxVolume) return std::nullopt;
  return r;
}

// A refused placing or closing carries no id, so nothing is executed and the replay goes on.
void execute(broker::Broker& b, const broker::BrokerResult<std::uint64_t>& id) {
  if (id) b.execute_market_order(*id);
}

}  // namespace

// Picks the branch at compile time from the type of the stored action. There is no final else, so
// a newly added kind of action compiles without a branch and replays as nothing until one is
// written.
void apply_trade_action(broker::Broker& b, const TradeAction& action) {
  std::visit(
      [&b](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, TradeAction::PlaceMarket>) {
          execute(b, b.place_market(a.side, a.volume, a.created_at_ns));
        } else if constexpr (std::is_same_v<A, TradeAction::PlaceProtectedMarket>) {
          execute(b, b.place_protected_market(a.side, a.volume, protection(a.sl, a.tp), a.created_at_ns));
        } else if constexpr (std::is_same_v<A, TradeAction::PlaceProtectedLimit>) {
          (void)b.place_protected_limit(a.side, a.volume, a.limit_price, protection(a.sl, a.tp), a.created_at_ns);
        } else if constexpr (std::is_same_v<A, TradeAction::PlaceProtectedStop>) {
          (void)b.place_protected_stop(a.side, a.volume, a.stop_price, protection(a.sl, a.tp), a.created_at_ns);
        } else if constexpr (std::is_same_v<A, TradeAction::PlaceLimit>) {
          (void)b.place_limit(a.side, a.volume, a.limit_price, a.created_at_ns);
        } else if constexpr (std::is_same_v<A, TradeAction::PlaceLinkedLimit>) {
          (void)b.place_linked_limit(a.side, a.volume, a.limit_price, a.linked_position, a.created_at_ns);
        } else if constexpr (std::is_same_v<A, TradeAction::PlaceStop>) {
          (void)b.place_stop(a.side, a.volume, a.stop_price, a.created_at_ns);
        } else if constexpr (std::is_same_v<A, TradeAction::PlaceLinkedStop>) {
          (void)b.place_linked_stop(a.side, a.volume, a.stop_price, a.linked_position, a.created_at_ns);
        } else if constexpr (std::is_same_v<A, TradeAction::Cancel>) {
          (void)b.cancel_order(a.order_id);
        } else if constexpr (std::is_same_v<A, TradeAction::SetOcoPair>) {
          (void)b.set_oco_pair(a.a, a.b);
        } else if constexpr (std::is_same_v<A, TradeAction::ClearOcoPair>) {
          (void)b.clear_oco_pair(a.a, a.b);
        } else if constexpr (std::is_same_v<A, TradeAction::ModifyOrder>) {
          (void)b.modify_order(a.order_id, a.price);
        } else if constexpr (std::is_same_v<A, TradeAction::ReplaceSl>) {
          (void)b.replace_sl(a.position_id, a.price, a.created_at_ns);
        } else if constexpr (std::is_same_v<A, TradeAction::ReplaceTp>) {
          (void)b.replace_tp(a.position_id, a.price, a.created_at_ns);
        } else if constexpr (std::is_same_v<A, TradeAction::CloseAll>) {
          // Closes a single position: the named one, or else the first that is open at this point
          // of the replay. With none open nothing happens.
          const auto position = a.position_id ? a.position_id : first_open_position(b);
          if (position) execute(b, b.close_position(*position, a.created_at_ns));
        } else if constexpr (std::is_same_v<A, TradeAction::ClosePartial>) {
          // With a named position the recorded volume goes to the broker unchanged. Without one it
          // is rounded first, and a volume that fails the rule ends the action before a position
          // is looked for.
          if (a.position_id) {
            execute(b, b.close_partial(*a.position_id, a.volume, a.created_at_ns));
          } else if (const auto volume = rounded_volume(a.volume)) {
            if (const auto position = first_open_position(b)) {
              execute(b, b.close_partial(*position, *volume, a.created_at_ns));
            }
          }
        }
      },
      action.value);
}

broker::Broker rebuild_to_cursor(const broker::AccountSettings& settings, const tickbin::MarketDataSource& source,
                                 std::uint64_t cursor, std::span<const TradeAction> log) {
  broker::Broker b(settings);
  const std::uint64_t limit = std::min(source.tick_count(), cursor);

  std::vector<const TradeAction*> selected;
  for (const TradeAction& a : log) {
    // Actions recorded exactly at the cursor belong to the result: they land after its last tick.
    // Only pointers are kept, so `log` must stay in place during the call.
    if (a.cursor() <= cursor) selected.push_back(&a);
  }
  // With no orders to fill, the earlier ticks cannot change the account, so the last one is
  // enough. At limit 0 the broker gets no quote at all.
  if (selected.empty()) {
    if (limit > 0) {
      if (auto t = source.tick_at(limit - 1)) b.on_tick(t->time_ns, t->bid, t->ask);
    }
    return b;
  }
  // The sort must be stable: actions at the same cursor keep their log order, and a later one may
  // name an order that an earlier one creates.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const TradeAction* x, const TradeAction* y) { return x->cursor() < y->cursor(); });

  std::size_t next = 0;
  // `w` counts the ticks delivered so far and is also the index of the next tick. With limit 5 and
  // actions at 2 and 5: ticks 0 and 1, the first action, ticks 2 to 4, the second action, then the
  // end.
  for (std::uint64_t w = 0; w <= limit; ++w) {
    while (next < selected.size() && selected[next]->cursor() == w) apply_trade_action(b, *selected[next++]);
    // Leaves only after the actions at the limit have run; tick `limit` itself is not fed.
    if (w == limit) break;
    // Jump over the ticks that no action waits for in one run.
    const std::uint64_t until = next < selected.size() ? std::min(selected[next]->cursor(), limit) : limit;
    // `until` is above `w` here, since the actions at `w` are used up and the limit is not
    // reached. At least one tick is fed on each pass, so the decrement below cannot wrap under
    // zero.
    for (; w < until; ++w) {
      auto t = source.tick_at(w);
      if (!t) return b;
      b.on_tick(t->time_ns, t->bid, t->ask);
    }
    --w;  // the loop's increment moves to `until`
  }
  return b;
}

}  // namespace vd::replay
