// Quote processing and the broker's arithmetic: swaps, triggering, booking a
// fill into positions (netting or hedging), commission and slippage, margin
// figures and the stop-out.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "broker_core/broker.hpp"
#include "common/checked.hpp"
#include "internal.hpp"

namespace vd::broker {
namespace {

constexpr std::int64_t kNsPerDay = 86'400'000'000'000;
constexpr std::uint64_t kMaxId = std::numeric_limits<std::uint64_t>::max();

// A bid equal to the ask passes, so a zero spread is a usable quote. NaN and infinities fail the
// isfinite tests before any comparison.
bool is_valid_quote(double bid, double ask) {
  return std::isfinite(bid) && std::isfinite(ask) && bid > 0 && ask > 0 && bid <= ask;
}

}  // namespace

// A rejected quote leaves the account untouched. For an accepted one the order of steps matters:
// the quote is stored first because book_deal computes its "before" figures from last_bid_ and
// last_ask_, and swaps are booked ahead of the fills so that a position opened by this very quote
// pays none for the days just passed. Stop-out needs the freshly computed margin figures, and the
// linked orders are tidied last, once fills and forced closes have settled the positions.
void Broker::on_tick(std::int64_t time_ns, double bid, double ask) {
  if (!is_valid_quote(bid, ask)) return;
  last_tick_ns_ = time_ns;
  last_bid_ = bid;
  last_ask_ = ask;
  accrue_swaps(time_ns);

  // Trigger scan: the pending orders this quote fires, in list order.
  struct Trigger {
    std::uint64_t id;
    double price;
  };
  // Ids and prices are collected before anything fills, since a fill with entry protection places
  // further orders while the loop runs. Orders added that way are not in this list, so they wait
  // for a later scan.
  std::vector<Trigger> triggered;
  for (std::size_t idx : collect_triggered(bid, ask)) {
    const Order& o = orders_[idx];
    triggered.push_back({o.id, o.side == Side::Buy ? ask : bid});
  }

  if (!triggered.empty()) mark_changed();
  for (const Trigger& t : triggered) {
    // A trigger may be stale by its turn: if both orders of an OCO pair fire on one quote, the
    // first in list order fills and cancels the other, and book_deal then returns false for that
    // one because it is no longer pending. The peer is cancelled only after a real fill.
    if (fill_order(t.id, t.price, time_ns)) {
      if (auto peer = order_by_id(t.id)->oco_peer) cancel_pending_peer(*peer);
    }
  }
  revalue_positions(bid, ask);
  recompute_equity();
  stop_out(time_ns);
  cancel_orphan_linked_orders();
}

// Books the daily swap of every day the quote's date has moved past, the
// triple weekday three times. The first quote only records its day.
void Broker::accrue_swaps(std::int64_t time_ns) {
  // Days are counted from 1970 in UTC. Floor division keeps the count right for times before 1970,
  // where truncation would round towards zero.
  const std::int64_t day = floor_div(time_ns, kNsPerDay);
  if (!last_swap_day_) {
    last_swap_day_ = day;
    return;
  }
  // A quote from the same day or an earlier one books nothing and does not move the recorded day
  // back, so no day is charged twice.
  if (*last_swap_day_ >= day) return;
  const bool anything_to_book =
      open_count() > 0 && (cost_model_.swap_long_per_lot != 0 || cost_model_.swap_short_per_lot != 0);
  if (anything_to_book) {
    mark_changed();
    // Each day after the recorded one is booked, up to and including the quote's own. With the
    // triple weekday at 3, going from a Tuesday to the Friday of that week books Wednesday three
    // times plus Thursday and Friday, five daily swaps in all. Saturdays and Sundays count like
    // other days.
    for (std::int64_t d = *last_swap_day_ + 1; d <= day; ++d) {
      // Day 0 was a Thursday: (0 + 3) mod 7 + 1 = 4, with Monday as 1.
      const auto weekday = static_cast<std::uint32_t>(floor_mod(d + 3, 7) + 1);
      const double multiplier = weekday == cost_model_.triple_swap_weekday ? 3.0 : 1.0;
      double total = 0;
      for (std::size_t idx : open_) {
        Position& p = positions_[idx];
        if (!is_open(p)) continue;
        const double rate = p.side == Side::Buy ? cost_model_.swap_long_per_lot : cost_model_.swap_short_per_lot;
        const double amount = p.volume * rate * multiplier;
        // Negligible amounts are skipped for the position and the balance alike, so the two stay
        // in step.
        if (std::fabs(amount) > kVolumeTolerance) {
          p.swap += amount;
          p.realized_pnl += amount;
          total += amount;
        }
      }
      balance_ += total;
      swap_paid_ += total;
    }
  }
  // The day moves on even when nothing was booked; otherwise a position opened later would be
  // charged for days before it existed.
  last_swap_day_ = day;
}

// The same orders as a walk over the whole list testing each pending order:
// a buy limit fires when ask <= limit, a sell limit when bid >= limit, a buy
// stop when ask >= stop, a sell stop when bid <= stop, a market order always.
// Each trigger set is read from the end where its orders fire up to the
// first one that does not; entries that went stale on the way are dropped.
std::vector<std::size_t> Broker::collect_triggered(double bid, double ask) {
  std::vector<std::size_t> fired;
  // Market orders still pending fire on any valid quote but stay in this list; once filled or
  // cancelled, they are dropped by a later scan.
  std::erase_if(market_pending_, [&](std::size_t idx) {
    if (orders_[idx].status != OrderStatus::Pending) return true;
    fired.push_back(idx);
    return false;
  });
  auto from_low = [&](TriggerSet& set, double bound) {  // fires while price <= bound
    for (auto it = set.begin(); it != set.end() && it->first <= bound;) {
      if (is_live_entry(*it)) {
        fired.push_back(it->second);
        ++it;
      } else {
        it = set.erase(it);
      }
    }
  };
  auto from_high = [&](TriggerSet& set, double bound) {  // fires while price >= bound
    // Walks backwards from the highest price. Erasing the entry before `it` leaves `it` valid, so
    // the next round simply looks at the new predecessor.
    for (auto it = set.end(); it != set.begin();) {
      const auto entry = std::prev(it);
      if (entry->first < bound) break;
      if (is_live_entry(*entry)) {
        fired.push_back(entry->second);
        it = entry;
      } else {
        set.erase(entry);
      }
    }
  };
  from_high(triggers_[0][0], ask);  // buy limits
  from_low(triggers_[0][1], bid);   // sell limits
  from_low(triggers_[1][0], ask);   // buy stops
  from_high(triggers_[1][1], bid);  // sell stops
  // The sets yield orders by price; sorting the indices restores list order, which decides who
  // fills first when several orders compete for margin or for the same position.
  std::sort(fired.begin(), fired.end());
  return fired;
}

void Broker::cancel_pending_peer(std::uint64_t peer_id) {
  Order* peer = order_by_id(peer_id);
  if (peer != nullptr && peer->status == OrderStatus::Pending) peer->status = OrderStatus::Cancelled;
}

// Keeps pending linked limit and stop orders consistent with the position they close. An order is
// cancelled if its position is no longer open or is on the order's own side, and shrunk if it is
// larger than the position: after a partial close from 2 lots to 0.5, a 2-lot stop-loss becomes
// 0.5.
void Broker::cancel_orphan_linked_orders() {
  std::erase_if(linked_pending_, [this](std::size_t idx) {
    Order& o = orders_[idx];
    if (o.status != OrderStatus::Pending) return true;
    // Pending linked market orders are left alone here; book_deal makes the same position checks
    // when they come to fill.
    if (o.kind == OrderKind::Market) return false;
    const Position* p = open_position_by_id(*o.linked_position);
    if (p == nullptr || p->side == o.side) {
      mark_changed();
      o.status = OrderStatus::Cancelled;
      return true;
    }
    if (o.volume > p->volume) {
      mark_changed();
      o.volume = p->volume;
    }
    return false;
  });
}

// Turns a booking error into a cancelled order and a warning, for callers with nobody to return
// the error to. A declined booking also gives false, but without a warning from here.
bool Broker::fill_order(std::uint64_t order_id, double price, std::int64_t time_ns) {
  auto booked = book_deal(order_id, price, time_ns);
  if (booked) return *booked;
  if (Order* o = order_by_id(order_id)) o->status = OrderStatus::Cancelled;
  emit_warning("order " + std::to_string(order_id) +
               " cancelled because fill validation failed: " + booked.error().message());
  return false;
}

// Books one fill completely or leaves the positions and balance as they were. True means filled.
// False means the order was missing, no longer pending, or declined, and a declined order ends up
// cancelled. An error means the booking was refused or undone with the order still pending, so the
// caller must cancel or remove it.
BrokerResult<bool> Broker::book_deal(std::uint64_t order_id, double price, std::int64_t time_ns) {
  Order* order = order_by_id(order_id);
  if (order == nullptr || order->status != OrderStatus::Pending) return false;
  const bool linked = order->linked_position.has_value();

  // Only unlinked orders can still fail after the booking (protection,
  // margin), so only they need a checkpoint to undo it.
  std::optional<Checkpoint> undo;
  if (!linked) undo = checkpoint();
  // Ends the journal on every way out of the function. On the failing paths restore() has already
  // run by then, because the destructor acts only as the function returns.
  struct EndJournal {
    Broker& broker;
    ~EndJournal() { broker.end_journal(); }
  } end_journal{*this};
  // Revalued at the last quote because, during on_tick, the stored floating results still belong
  // to the previous quote. Without this, the price move itself would be counted as part of the
  // margin cost of this fill.
  const Figures before = compute_figures(true);
  const std::uint64_t last_position_before = last_position_id_;
  auto decline = [this](std::uint64_t id) {
    touch_order(*order_by_id(id)).status = OrderStatus::Cancelled;
    return false;
  };

  double volume = order->volume;
  std::optional<std::size_t> linked_index;
  if (linked) {
    const Position* p = open_position_by_id(*order->linked_position);
    if (p == nullptr || p->side == order->side || std::min(order->volume, p->volume) <= kVolumeTolerance) {
      return decline(order_id);
    }
    // A linked order never takes more than its position holds, so it cannot reverse it: a 2-lot
    // order on a 0.5-lot position fills 0.5.
    volume = std::min(order->volume, p->volume);
    linked_index = static_cast<std::size_t>(p - positions_.data());
  }

  double fill_price = price;
  // Limit orders fill at the quote they were triggered with, free of slippage. For the rest, 5
  // points of 0.00001 turn a buy at 1.10000 into 1.10005; a sell is lowered likewise but never
  // below one point, which keeps its price positive when point_size is.
  if (order->kind != OrderKind::Limit) {
    const double slip = cost_model_.slippage_points * cost_model_.point_size;
    if (slip > 0) {
      fill_price = order->side == Side::Buy ? price + slip : std::max(price - slip, cost_model_.point_size);
    }
  }
  const double commission = std::max(cost_model_.commission_per_lot_side * volume, 0.0);
  const Side side = order->side;

  if (linked_index) {
    reduce_or_reverse(*linked_index, side, volume, fill_price, time_ns, commission);
  } else if (position_mode_ == PositionMode::Netting) {
    if (auto first = first_open_index()) {
      const Position& p = positions_[*first];
      // A net position never grows past what one closing order can take.
      if (p.side == side && p.volume + volume > kMaxVolume + kVolumeTolerance) {
        return unexpected(BrokerError::invalid_volume(std::round((p.volume + volume) * 100) / 100));
      }
      reduce_or_reverse(*first, side, volume, fill_price, time_ns, commission);
    } else if (!open_position(side, volume, fill_price, time_ns, commission)) {
      return decline(order_id);
    }
  } else {
    if (open_count() >= kMaxOpenHedgingPositions) return decline(order_id);
    if (!open_position(side, volume, fill_price, time_ns, commission)) return decline(order_id);
  }

  order = &touch_order(*order_by_id(order_id));
  order->status = OrderStatus::Filled;
  order->fill_price = fill_price;
  order->fill_at_ns = time_ns;
  order->commission = commission;
  if (linked) order->volume = volume;

  if (order->entry_protection) {
    // A copy, because attaching the protection places new orders, which can reallocate orders_ and
    // leave `order` dangling.
    const Order filled = *order;
    if (auto attached = attach_entry_protection(filled, last_position_before, time_ns); !attached) {
      restore(std::move(*undo));
      return unexpected(attached.error());
    }
  }

  revalue_positions(last_bid_, last_ask_);
  recompute_equity();

  if (!linked) {
    // Margin is checked after the booking, on the real result. A fill that does not raise used
    // margin passes even if free margin is negative, so exposure can still be reduced on a
    // strained account.
    const double increase = std::max(used_margin_ - before.used_margin, 0.0);
    if (increase > kVolumeTolerance && free_margin_ < -kVolumeTolerance) {
      // The need includes the immediate loss from spread, slippage and commission. If free margin
      // goes from 500 to -510 while used margin rises by 1000, the error reports 1010 required and
      // 500 free.
      const double required = std::max(before.free_margin - free_margin_, increase);
      const double free = std::max(before.free_margin, 0.0);
      restore(std::move(*undo));
      return unexpected(BrokerError::insufficient_margin(required, free));
    }
  }
  return true;
}

// Finds the position this fill produced and places its stop-loss and take-profit, paired as OCO
// when both are given. An error here makes book_deal undo the whole fill, including any protective
// order already placed.
BrokerResult<void> Broker::attach_entry_protection(const Order& order, std::uint64_t last_position_before,
                                                   std::int64_t time_ns) {
  std::optional<std::uint64_t> position_id;
  if (position_mode_ == PositionMode::Netting) {
    // The net position must have ended on the order's side. Buying 1 lot against a 2-lot short
    // leaves a short, so this fails; buying 3 lots reverses it to a 1-lot long, which can be
    // protected.
    if (auto first = first_open_index(); first && positions_[*first].side == order.side) {
      position_id = positions_[*first].id;
    }
  } else {
    for (std::size_t idx : open_) {
      const Position& p = positions_[idx];
      // Ids above the last one before the fill belong to this booking, and the highest open one
      // wins.
      if (is_open(p) && p.side == order.side && p.id > last_position_before && (!position_id || p.id > *position_id)) {
        position_id = p.id;
      }
    }
  }
  if (!position_id) return unexpected(BrokerError::protected_entry_no_position(order.id, order.side));

  const EntryProtection& protection = *order.entry_protection;
  std::optional<std::uint64_t> sl_id;
  std::optional<std::uint64_t> tp_id;
  if (protection.sl) {
    auto r = replace_sl(*position_id, *protection.sl, time_ns);
    if (!r) return unexpected(r.error());
    sl_id = *r;
  }
  if (protection.tp) {
    auto r = replace_tp(*position_id, *protection.tp, time_ns);
    if (!r) return unexpected(r.error());
    tp_id = *r;
  }
  if (sl_id && tp_id) return set_oco_pair(*sl_id, *tp_id);
  return {};
}

// Charges the commission to the balance and starts the position's realized result at minus that
// amount. When ids have run out it returns false before changing anything.
bool Broker::open_position(Side side, double volume, double price, std::int64_t time_ns, double commission) {
  if (last_position_id_ == kMaxId) {
    emit_warning("position id overflow while opening a new position");
    return false;
  }
  const std::uint64_t id = ++last_position_id_;
  if (commission > 0) {
    balance_ -= commission;
    commission_paid_ += commission;
  }
  Position p;
  p.id = id;
  p.side = side;
  p.volume = volume;
  p.avg_entry_price = price;
  p.opened_at_ns = time_ns;
  p.realized_pnl = -commission;
  p.commission = commission;
  open_.push_back(positions_.size());
  positions_.push_back(p);
  return true;
}

// `closed` must already be net of `commission`, which is therefore added only to the commission
// total. The caller books the balance. `p` must be an element of positions_, since its index is
// derived from its address; the record itself stays in that list and only its index leaves open_.
void Broker::close_whole(Position& p, double closed, double commission, double price, std::int64_t time_ns) {
  p.realized_pnl += closed;
  p.commission += commission;
  p.volume = 0;
  p.closed_at_ns = time_ns;
  p.close_price = price;
  p.floating_pnl = 0;
  const auto index = static_cast<std::size_t>(&p - positions_.data());
  open_.erase(std::remove(open_.begin(), open_.end(), index), open_.end());
}

// Applies a deal of v lots with commission c to an existing position: same side adds to it,
// opposite side closes it partly, fully, or closes it and opens the remainder the other way. Don't
// use `p` after a push to positions_, which may reallocate.
void Broker::reduce_or_reverse(std::size_t index, Side side, double v, double price, std::int64_t time_ns,
                               double c) {
  Position& p = positions_[index];
  const double held = p.volume;
  const double entry = p.avg_entry_price;
  if (p.side == side) {
    if (c > 0) {
      balance_ -= c;
      commission_paid_ += c;
    }
    // Volume-weighted entry: 1 lot at 1.10 plus 3 lots at 1.12 averages (3.36 + 1.10) / 4 = 1.115.
    p.avg_entry_price = (price * v + entry * held) / (v + held);
    p.volume = held + v;
    p.realized_pnl -= c;
    p.commission += c;
    return;
  }
  const double per_unit = p.side == Side::Buy ? price - entry : entry - price;
  const double contract = cost_model_.contract_size;

  if (held > v + kVolumeTolerance) {  // partial close
    // Selling 0.5 of a 2-lot buy from 1.10 at 1.11, with a contract of 100,000 and commission 2,
    // gives 0.01 × 0.5 × 100,000 - 2 = 498.
    const double closed = per_unit * v * contract - c;
    balance_ += closed;
    commission_paid_ += c;
    // Without an id for a separate closed record, the result stays on the open position, so the
    // balance and the position's history still agree.
    if (last_position_id_ == kMaxId) {
      emit_warning("position id overflow while booking a partial-close deal");
      p.realized_pnl += closed;
      p.commission += c;
      p.volume = held - v;
      return;
    }
    // The closed part becomes a record of its own and takes its share of earlier commission, swap
    // and realized result. For 0.5 of 2 lots the share is 0.25: an earlier realized -8 splits into
    // -6 kept and -2 moved. The sums over both are unchanged apart from this deal.
    const double share = std::clamp(v / held, 0.0, 1.0);
    // Copied before the reductions below, since the record's shares must come from the original
    // amounts.
    const Position former = p;
    p.volume = held - v;
    p.commission -= p.commission * share;
    p.swap -= p.swap * share;
    p.realized_pnl -= p.realized_pnl * share;
    Position record;
    record.id = ++last_position_id_;
    record.side = former.side;
    record.volume = v;
    record.avg_entry_price = entry;
    record.opened_at_ns = former.opened_at_ns;
    record.closed_at_ns = time_ns;
    record.close_price = price;
    record.realized_pnl = former.realized_pnl * share + closed;
    record.commission = c + former.commission * share;
    record.swap = former.swap * share;
    positions_.push_back(record);
    return;
  }
  // Volumes equal within the tolerance count as a full close, and `held` is used for the result so
  // that no sliver of a position remains.
  if (held + kVolumeTolerance > v) {  // full close
    const double closed = per_unit * held * contract - c;
    close_whole(p, closed, c, price, time_ns);
    balance_ += closed;
    commission_paid_ += c;
    return;
  }
  // Reverse (netting only): the closing share of the commission goes to the
  // old position, the rest to the new one.
  const double k = v > kVolumeTolerance ? c * std::clamp(held / v, 0.0, 1.0) : c;
  // With 1 lot held, a 3-lot deal and commission 6, k is 2; the old position closes with that, and
  // the new 2-lot one opens with the remaining 4.
  const double closed = per_unit * held * contract - k;
  close_whole(p, closed, k, price, time_ns);
  balance_ += closed;
  commission_paid_ += k;
  if (!open_position(side, v - held, price, time_ns, std::max(c - k, 0.0))) {
    emit_warning("position id overflow while opening a reverse netting position");
  }
}

// Buy positions are valued at the bid, sell positions at the ask.
static double floating_result(const Position& p, double bid, double ask, double contract) {
  return p.side == Side::Buy ? p.volume * (bid - p.avg_entry_price) * contract
                             : p.volume * (p.avg_entry_price - ask) * contract;
}

void Broker::revalue_positions(double bid, double ask) {
  for (std::size_t idx : open_) {
    Position& p = positions_[idx];
    if (is_open(p)) p.floating_pnl = floating_result(p, bid, ask, cost_model_.contract_size);
  }
}

// The equity and margin figures of the open positions: with their stored
// floating results, or revalued at the last quote (the figures "before" a
// fill) without touching the positions.
Broker::Figures Broker::compute_figures(bool revalue_at_last_quote) const {
  // Margin is valued at the mid price, or at the entry price while there is no quote. One lot of
  // 100,000 at 1.10 with leverage 100 needs 1100.
  const bool have_mid = last_bid_ > 0 && last_ask_ > 0;
  const double mid = (last_bid_ + last_ask_) * 0.5;
  const double leverage = std::max(cost_model_.leverage, 1.0);
  double floating = 0;
  double margin_all = 0;
  double margin_buy = 0;
  double margin_sell = 0;
  for (std::size_t idx : open_) {
    const Position& p = positions_[idx];
    if (!is_open(p)) continue;
    floating += revalue_at_last_quote ? floating_result(p, last_bid_, last_ask_, cost_model_.contract_size)
                                      : p.floating_pnl;
    const double margin = p.volume * (have_mid ? mid : p.avg_entry_price) * cost_model_.contract_size / leverage;
    margin_all += margin;
    (p.side == Side::Buy ? margin_buy : margin_sell) += margin;
  }
  Figures f{};
  f.equity = balance_ + floating;
  // Netting adds up all margin, while hedging charges only the larger side: 1100 of buys against
  // 550 of sells uses 1100.
  f.used_margin = position_mode_ == PositionMode::Netting ? margin_all : std::max(margin_buy, margin_sell);
  f.free_margin = f.equity - f.used_margin;
  // A level of 0 here means that no margin is in use, which is why the stop-out test checks used
  // margin as well.
  f.margin_level = f.used_margin > kVolumeTolerance ? f.equity / f.used_margin * 100 : 0;
  f.stop_out = f.used_margin > kVolumeTolerance && f.margin_level <= cost_model_.stop_out_level;
  // Order matters in these fallbacks: free margin is rebuilt from equity and used margin after
  // both have been made finite.
  if (!std::isfinite(f.equity)) f.equity = balance_;
  if (!std::isfinite(f.used_margin)) f.used_margin = 0;
  if (!std::isfinite(f.free_margin)) f.free_margin = f.equity - f.used_margin;
  if (!std::isfinite(f.margin_level)) f.margin_level = 0;
  return f;
}

// Uses the floating results stored on the positions, so after a price change revalue_positions
// must run first.
void Broker::recompute_equity() {
  const Figures f = compute_figures(false);
  equity_ = f.equity;
  used_margin_ = f.used_margin;
  free_margin_ = f.free_margin;
  margin_level_ = f.margin_level;
  margin_stop_out_ = f.stop_out;
}

// Closes the worst positions (lowest floating result, older id on ties) at
// the last quote until the margin level recovers; at most 100 per call.
void Broker::stop_out(std::int64_t time_ns) {
  // margin_stop_out_ is refreshed after each close, so the loop ends as soon as the level is above
  // the limit. A close that cannot be placed or filled ends it too, rather than retrying the same
  // position.
  for (int closes = 0; margin_stop_out_ && closes < kMaxStopOutClosesPerCall; ++closes) {
    std::optional<std::size_t> worst;
    for (std::size_t idx : open_) {
      const Position& p = positions_[idx];
      if (!is_open(p)) continue;
      if (!worst) {
        worst = idx;
        continue;
      }
      const Position& w = positions_[*worst];
      if (p.floating_pnl < w.floating_pnl || (p.floating_pnl == w.floating_pnl && p.id < w.id)) worst = idx;
    }
    if (!worst) return;
    const Position& p = positions_[*worst];
    const double price = p.side == Side::Buy ? last_bid_ : last_ask_;
    auto closing = open_closing_order(*worst, p.volume, time_ns);
    if (!closing) return;
    if (!fill_order(*closing, price, time_ns)) return;
    revalue_positions(last_bid_, last_ask_);
    recompute_equity();
  }
}

BrokerResult<MarketFill> Broker::fill_market_order(std::uint64_t order_id) {
  mark_changed();
  if (!last_tick_ns_ || !is_valid_quote(last_bid_, last_ask_)) return MarketFill::NotFilled;
  const Order* o = order_by_id(order_id);
  if (o == nullptr || o->status != OrderStatus::Pending || o->kind != OrderKind::Market) return MarketFill::NotFilled;
  const double price = o->side == Side::Buy ? last_ask_ : last_bid_;
  auto booked = book_deal(order_id, price, *last_tick_ns_);
  if (!booked) return unexpected(booked.error());
  if (!*booked) return MarketFill::Declined;
  if (auto peer = order_by_id(order_id)->oco_peer) cancel_pending_peer(*peer);
  revalue_positions(last_bid_, last_ask_);
  recompute_equity();
  stop_out(*last_tick_ns_);
  cancel_orphan_linked_orders();
  return MarketFill::Filled;
}

bool Broker::execute_market_order(std::uint64_t order_id) {
  mark_changed();
  auto filled = fill_market_order(order_id);
  if (filled) return *filled == MarketFill::Filled;
  if (Order* o = order_by_id(order_id)) o->status = OrderStatus::Cancelled;
  emit_warning("market order " + std::to_string(order_id) +
               " cancelled because fill validation failed: " + filled.error().message());
  return false;
}

// Removes the order just placed. Used after a fill that failed (the booking
// undid itself) or was declined (which only cancelled the order), so the
// broker is then exactly as before the placement.
void Broker::drop_last_order() {
  last_order_id_ = orders_.back().id - 1;  // ids are handed out as last + 1
  unindex_appended(orders_.size() - 1);
  orders_.pop_back();
}

BrokerResult<std::uint64_t> Broker::place_market_and_fill(Side side, double volume, std::int64_t created_at) {
  auto id = place_market(side, volume, created_at);
  if (!id) return id;
  auto filled = fill_market_order(*id);
  // NotFilled counts as success here: the order was placed and waits for a quote.
  if (filled && *filled != MarketFill::Declined) return id;
  drop_last_order();
  if (!filled) return unexpected(filled.error());
  return unexpected(BrokerError::market_order_declined(*id));
}

BrokerResult<std::uint64_t> Broker::place_protected_market_and_fill(Side side, double volume,
                                                                    const EntryProtection& protection,
                                                                    std::int64_t created_at) {
  auto id = place_protected_market(side, volume, protection, created_at);
  if (!id) return id;
  // Decides whether an unfilled order may be kept. With no quote yet, the protected order stays
  // pending and its id is returned; with a usable quote it must fill at once, or it is removed and
  // reported as not atomic.
  const bool have_quote = last_tick_ns_ && std::isfinite(last_bid_) && last_bid_ > 0 && std::isfinite(last_ask_);
  auto filled = fill_market_order(*id);
  if (!filled) {
    drop_last_order();
    return unexpected(filled.error());
  }
  if (have_quote && last_ask_ >= last_bid_ && *filled != MarketFill::Filled) {
    drop_last_order();
    return unexpected(BrokerError::protected_entry_not_atomic(*id));
  }
  return id;
}

}  // namespace vd::broker
