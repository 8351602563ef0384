// Broker state, lookups and the order operations the trading commands call.
#include "broker_core/broker.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "internal.hpp"

namespace vd::broker {

// A new account has no positions, so equity and free margin both start equal to the initial
// balance. The constructor takes a stamp as well, so a broker that has just been built already
// differs from the one it replaces.
Broker::Broker(const AccountSettings& settings)
    : balance_(settings.initial_balance),
      equity_(settings.initial_balance),
      free_margin_(settings.initial_balance),
      cost_model_(settings.cost_model),
      position_mode_(settings.position_mode) {
  mark_changed();
}

// Every call gives this broker a stamp that no other call in the process has received. The
// mutating order calls run it before their checks, so a refused request moves the stamp too.
void Broker::mark_changed() {
  // Shared by every broker of the process so that stamps never repeat
  // across brokers (a rebuilt broker replaces a session's broker in place).
  static std::atomic<std::uint64_t> last_stamp{0};
  // fetch_add returns the value before the addition, so the first stamp handed out is 1. Relaxed
  // ordering is enough because only the uniqueness of the number matters; no other data is
  // published through it.
  change_stamp_ = last_stamp.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace {

// Ids are handed out in increasing order, each above every id before it, so
// both lists are sorted by id and normally the id names the slot directly.
// The binary search serves ids that skipped slots (counters moved by the
// test hooks) and keeps a lookup of a missing id, which a replayed trade log
// may ask for, from walking the whole history.
template <class T>
T* by_id(std::vector<T>& list, std::uint64_t id) {
  // The id test against 1 must come first, since id - 1 would wrap for id 0. With ids 1, 2, 3 in
  // the list, id 2 is found in slot 1 without a search.
  if (id >= 1 && id <= list.size() && list[id - 1].id == id) return &list[id - 1];
  // With ids 1, 2, 7 the direct test fails for id 7 because the list has three entries, and the
  // search finds it in slot 2. A lookup of id 5 also lands on the entry 7, and the id comparison
  // below turns that into nullptr.
  auto it = std::lower_bound(list.begin(), list.end(), id, [](const T& x, std::uint64_t v) { return x.id < v; });
  return it != list.end() && it->id == id ? &*it : nullptr;
}

}  // namespace

// The pointer refers into the orders_ vector, so it is valid only until an order is appended or
// removed.
Order* Broker::order_by_id(std::uint64_t id) { return by_id(orders_, id); }

// The cast only lets the const version share the lookup; by_id changes nothing in the list.
const Order* Broker::find_order(std::uint64_t id) const { return const_cast<Broker*>(this)->order_by_id(id); }

// A closed position stays in positions_ and still has its id, so it is found first and then
// rejected here. Callers get nullptr both for an unknown id and for a closed position.
Position* Broker::open_position_by_id(std::uint64_t id) {
  Position* p = by_id(positions_, id);
  return p != nullptr && is_open(*p) ? p : nullptr;
}

const Position* Broker::find_open_position(std::uint64_t id) const {
  return const_cast<Broker*>(this)->open_position_by_id(id);
}

// open_ holds indices into positions_ and may still list a position that has closed, so each entry
// is tested before it is returned.
std::optional<std::size_t> Broker::first_open_index() const {
  for (std::size_t idx : open_) {
    if (is_open(positions_[idx])) return idx;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Broker::first_open_position_id() const {
  if (auto idx = first_open_index()) return positions_[*idx].id;
  return std::nullopt;
}

// Starts a new journal period as well as taking the snapshot, which is why it is not const.
// Scalars, open_ and the open positions are copied, but for orders only the count is kept: later
// changes to older orders are recorded one by one through touch_order. The cost thus follows the
// open positions and not the length of the history.
Broker::Checkpoint Broker::checkpoint() {
  Checkpoint c{.last_tick_ns = last_tick_ns_,
               .last_bid = last_bid_,
               .last_ask = last_ask_,
               .last_swap_day = last_swap_day_,
               .balance = balance_,
               .equity = equity_,
               .used_margin = used_margin_,
               .free_margin = free_margin_,
               .margin_level = margin_level_,
               .commission_paid = commission_paid_,
               .swap_paid = swap_paid_,
               .last_order_id = last_order_id_,
               .last_position_id = last_position_id_,
               .margin_stop_out = margin_stop_out_,
               .order_count = orders_.size(),
               .position_count = positions_.size(),
               .open_positions = {},
               .open = open_};
  c.open_positions.reserve(open_.size());
  for (std::size_t idx : open_) c.open_positions.emplace_back(idx, positions_[idx]);
  // Copies recorded for an earlier checkpoint would put back states older than this one, so the
  // journal starts empty.
  touched_orders_.clear();
  journaling_ = true;
  return c;
}

// Brings the broker back to the state of the checkpoint: scalars first, then orders, positions and
// the open list. The journal must still hold the copies made since that checkpoint. The change
// stamp is not part of the snapshot and is not wound back.
void Broker::restore(Checkpoint&& c) {
  last_tick_ns_ = c.last_tick_ns;
  last_bid_ = c.last_bid;
  last_ask_ = c.last_ask;
  last_swap_day_ = c.last_swap_day;
  balance_ = c.balance;
  equity_ = c.equity;
  used_margin_ = c.used_margin;
  free_margin_ = c.free_margin;
  margin_level_ = c.margin_level;
  commission_paid_ = c.commission_paid;
  swap_paid_ = c.swap_paid;
  last_order_id_ = c.last_order_id;
  last_position_id_ = c.last_position_id;
  margin_stop_out_ = c.margin_stop_out;
  // This must run before the erase below, because unindexing reads each order's kind, link and
  // price. It goes from newest to oldest: with 7 orders now and 5 at the checkpoint, it handles
  // index 6, then 5, and stops.
  for (std::size_t idx = orders_.size(); idx-- > c.order_count;) unindex_appended(idx);
  orders_.erase(orders_.begin() + static_cast<std::ptrdiff_t>(c.order_count), orders_.end());
  // Newest first, so an order touched twice ends with its oldest copy.
  for (auto it = touched_orders_.rbegin(); it != touched_orders_.rend(); ++it) {
    // Orders appended after the checkpoint were erased just above, so their recorded copies no
    // longer have a slot and are skipped.
    if (it->first < c.order_count) orders_[it->first] = std::move(it->second);
  }
  positions_.erase(positions_.begin() + static_cast<std::ptrdiff_t>(c.position_count), positions_.end());
  // Positions are written back by index, which works because those added since the checkpoint sat
  // at the end and the earlier ones kept their slots.
  for (auto& [idx, position] : c.open_positions) positions_[idx] = position;
  open_ = std::move(c.open);
}

// From here on touch_order records nothing, and the lazy clean-up of the index lists may drop dead
// entries again.
void Broker::end_journal() {
  journaling_ = false;
  touched_orders_.clear();
}

// Saves a copy of the order as it is now, so it has to be called before the change; returning the
// reference lets the caller write through it in the same statement. The slot is computed from the
// address, so the argument must be an element of orders_ and not a copy. Outside a journal it does
// nothing but return the order.
Order& Broker::touch_order(Order& o) {
  if (journaling_) touched_orders_.emplace_back(static_cast<std::size_t>(&o - orders_.data()), o);
  return o;
}

std::optional<double> Broker::trigger_price(const Order& o) {
  switch (o.kind) {
    case OrderKind::Limit: return o.limit_price;
    case OrderKind::Stop: return o.stop_price;
    case OrderKind::Market: break;
  }
  return std::nullopt;
}

// The first index is 0 for limit and 1 for stop, the second 0 for buy and 1 for sell. A market
// order would fall into the limit row, so callers first make sure that the order has a trigger
// price or is not a market order.
Broker::TriggerSet& Broker::trigger_set(const Order& o) {
  return triggers_[o.kind == OrderKind::Stop ? 1 : 0][o.side == Side::Sell ? 1 : 0];
}

// Entries are not removed when an order is cancelled or repriced, so a reader has to ask here
// first. If a limit moves from 1.10 to 1.12, the entry at 1.10 no longer matches the order's price
// and is dead, while the one at 1.12 is live. Exact comparison works because both values are
// copies of the same double.
bool Broker::is_live_entry(const std::pair<double, std::size_t>& entry) const {
  const Order& o = orders_[entry.second];
  return o.status == OrderStatus::Pending && trigger_price(o) == entry.first;
}

// The lists overlap: a linked stop goes into linked_pending_ and a trigger set, a closing market
// order into market_pending_ and linked_pending_. The order must already be in orders_, since the
// entries store its index.
void Broker::index_order(std::size_t idx) {
  const Order& o = orders_[idx];
  if (o.kind == OrderKind::Market) market_pending_.push_back(idx);
  if (o.linked_position) linked_pending_.push_back(idx);
  if (auto price = trigger_price(o)) trigger_set(o).emplace(*price, idx);
}

// Removes the entries of an order appended after the last checkpoint (the
// last order in the list at that point): its entries are the newest ones.
void Broker::unindex_appended(std::size_t idx) {
  const Order& o = orders_[idx];
  if (!market_pending_.empty() && market_pending_.back() == idx) market_pending_.pop_back();
  if (!linked_pending_.empty() && linked_pending_.back() == idx) linked_pending_.pop_back();
  if (auto price = trigger_price(o)) trigger_set(o).erase({*price, idx});
}

// Counts by testing each entry, since the size of open_ could include positions that have closed.
std::size_t Broker::open_count() const {
  return static_cast<std::size_t>(
      std::count_if(open_.begin(), open_.end(), [this](std::size_t idx) { return is_open(positions_[idx]); }));
}

// Only computes the id and reserves nothing: until append_order stores an order, repeated calls
// give the same answer. That lets callers test for overflow before they change anything. At the
// largest 64-bit value, adding 1 would wrap to 0 and break the increasing order the lookup needs,
// so an error is returned instead.
BrokerResult<std::uint64_t> Broker::next_order_id() const {
  if (last_order_id_ == std::numeric_limits<std::uint64_t>::max()) return unexpected(BrokerError::order_id_overflow());
  return last_order_id_ + 1;
}

// Takes an order whose id came from next_order_id. The push may move the vector's storage, so any
// Order pointer or reference held by a caller is invalid afterwards.
std::uint64_t Broker::append_order(Order order) {
  last_order_id_ = order.id;
  orders_.push_back(std::move(order));
  // Indexing follows the push because index_order reads the order back from its slot.
  index_order(orders_.size() - 1);
  return last_order_id_;
}

// The common path of all the placing calls: price, volume and id are checked in that order, and
// nothing is stored unless all three pass. The volume kept is the one checked_volume returns,
// which may differ from the one passed in.
BrokerResult<std::uint64_t> Broker::place(Side side, double volume, OrderKind kind, std::optional<double> price,
                                          std::optional<std::uint64_t> linked,
                                          std::optional<EntryProtection> protection, std::int64_t created_at) {
  mark_changed();
  if (price && !is_positive_finite(*price)) return unexpected(BrokerError::invalid_price(*price));
  auto rounded = checked_volume(volume);
  if (!rounded) return unexpected(rounded.error());
  auto id = next_order_id();
  if (!id) return unexpected(id.error());
  Order o;
  o.id = *id;
  o.side = side;
  o.kind = kind;
  o.volume = *rounded;
  o.created_at_ns = created_at;
  o.linked_position = linked;
  // The price goes only into the field of the order's own kind, the one trigger_price reads. A
  // market order gets neither field and so never enters a trigger set.
  if (kind == OrderKind::Limit) o.limit_price = price;
  if (kind == OrderKind::Stop) o.stop_price = price;
  o.entry_protection = std::move(protection);
  return append_order(std::move(o));
}

BrokerResult<std::uint64_t> Broker::place_market(Side side, double volume, std::int64_t created_at) {
  return place(side, volume, OrderKind::Market, std::nullopt, std::nullopt, std::nullopt, created_at);
}

BrokerResult<std::uint64_t> Broker::place_limit(Side side, double volume, double limit_price,
                                                std::int64_t created_at) {
  return place(side, volume, OrderKind::Limit, limit_price, std::nullopt, std::nullopt, created_at);
}

BrokerResult<std::uint64_t> Broker::place_stop(Side side, double volume, double stop_price, std::int64_t created_at) {
  return place(side, volume, OrderKind::Stop, stop_price, std::nullopt, std::nullopt, created_at);
}

// An order linked to a position has to be on the opposite side, so a buy position accepts only
// sell orders here. The position is checked before price and volume, so a missing position is the
// error reported when several things are wrong.
BrokerResult<std::uint64_t> Broker::place_linked(Side side, double volume, OrderKind kind, double price,
                                                 std::uint64_t position_id, std::int64_t created_at) {
  const Position* p = open_position_by_id(position_id);
  if (p == nullptr) return unexpected(BrokerError::no_open_position());
  if (p->side == side) return unexpected(BrokerError::side_cannot_protect(side, position_id, p->side));
  return place(side, volume, kind, price, position_id, std::nullopt, created_at);
}

BrokerResult<std::uint64_t> Broker::place_linked_limit(Side side, double volume, double limit_price,
                                                       std::uint64_t position_id, std::int64_t created_at) {
  return place_linked(side, volume, OrderKind::Limit, limit_price, position_id, created_at);
}

BrokerResult<std::uint64_t> Broker::place_linked_stop(Side side, double volume, double stop_price,
                                                      std::uint64_t position_id, std::int64_t created_at) {
  return place_linked(side, volume, OrderKind::Stop, stop_price, position_id, created_at);
}

// Either protective price may be absent, but not both. Those present are checked before place
// runs, so a bad stop loss is reported ahead of a bad entry price or volume.
BrokerResult<std::uint64_t> Broker::place_protected(Side side, double volume, OrderKind kind,
                                                    std::optional<double> price, const EntryProtection& protection,
                                                    std::int64_t created_at) {
  if (protection.sl && !is_positive_finite(*protection.sl)) return unexpected(BrokerError::invalid_price(*protection.sl));
  if (protection.tp && !is_positive_finite(*protection.tp)) return unexpected(BrokerError::invalid_price(*protection.tp));
  if (!protection.sl && !protection.tp) return unexpected(BrokerError::missing_entry_protection());
  return place(side, volume, kind, price, std::nullopt, protection, created_at);
}

BrokerResult<std::uint64_t> Broker::place_protected_market(Side side, double volume,
                                                           const EntryProtection& protection,
                                                           std::int64_t created_at) {
  return place_protected(side, volume, OrderKind::Market, std::nullopt, protection, created_at);
}

BrokerResult<std::uint64_t> Broker::place_protected_limit(Side side, double volume, double limit_price,
                                                          const EntryProtection& protection,
                                                          std::int64_t created_at) {
  return place_protected(side, volume, OrderKind::Limit, limit_price, protection, created_at);
}

BrokerResult<std::uint64_t> Broker::place_protected_stop(Side side, double volume, double stop_price,
                                                         const EntryProtection& protection,
                                                         std::int64_t created_at) {
  return place_protected(side, volume, OrderKind::Stop, stop_price, protection, created_at);
}

// Volume of the closing orders (pending linked market orders) still waiting
// for a quote: it counts as already closed.
double Broker::closing_volume(std::uint64_t position_id) const {
  double sum = 0;
  for (std::size_t idx : linked_pending_) {
    const Order& o = orders_[idx];
    if (o.status == OrderStatus::Pending && o.kind == OrderKind::Market && o.linked_position == position_id) {
      sum += o.volume;
    }
  }
  return sum;
}

// Cancels the pending limit and/or stop orders linked to the position and, in
// a netting account, the unlinked ones on the opposite side (they would act
// on the same net position).
void Broker::cancel_protective_orders(const Position& position, bool limits, bool stops, bool linked,
                                      bool unlinked_opposite) {
  auto kind_matches = [&](const Order& o) {
    return (limits && o.kind == OrderKind::Limit) || (stops && o.kind == OrderKind::Stop);
  };
  if (linked) {
    // One pass does two jobs: it drops entries whose order is no longer pending and cancels the
    // matching ones. An order cancelled now returns false, so its entry stays until a later pass
    // finds it dead.
    std::erase_if(linked_pending_, [&](std::size_t idx) {
      Order& o = orders_[idx];
      // During a journal dead entries are kept, because restore may make the order pending again
      // and does not rebuild this list.
      if (o.status != OrderStatus::Pending) return !journaling_;
      if (kind_matches(o) && o.linked_position == position.id) touch_order(o).status = OrderStatus::Cancelled;
      return false;
    });
  }
  if (position_mode_ != PositionMode::Netting || !unlinked_opposite) return;
  // The unlinked limit and stop orders on the opposite side are all in the
  // trigger sets of that side.
  const std::size_t side = opposite(position.side) == Side::Sell ? 1 : 0;
  for (std::size_t kind = 0; kind < 2; ++kind) {
    // Row 0 holds limits and row 1 stops, the same layout trigger_set uses, so each flag selects
    // its own row.
    if (!(kind == 0 ? limits : stops)) continue;
    TriggerSet& set = triggers_[kind][side];
    for (auto it = set.begin(); it != set.end();) {
      if (!is_live_entry(*it)) {
        // Erasing yields the next iterator, so both branches move on. While journaling the dead
        // entry stays, for the same reason as in the linked list above.
        it = journaling_ ? std::next(it) : set.erase(it);
        continue;
      }
      Order& o = orders_[it->second];
      // Orders linked to a position share this set and are left alone here. Changing the status
      // does not alter the entry's key, so the iteration stays valid.
      if (!o.linked_position) touch_order(o).status = OrderStatus::Cancelled;
      ++it;
    }
  }
}

// Every check (price, position, quote, volume, id) comes before the old
// orders are cancelled, so a refused replacement leaves the position's
// current protection in place.
BrokerResult<std::uint64_t> Broker::replace_protective(std::uint64_t position_id, double price, bool is_sl,
                                                       std::int64_t created_at) {
  mark_changed();
  if (!is_positive_finite(price)) return unexpected(BrokerError::invalid_price(price));
  const Position* p = open_position_by_id(position_id);
  if (p == nullptr) return unexpected(BrokerError::no_open_position());
  // Without a usable quote the side check is skipped. With bid 1.1000 and ask 1.1002, a buy
  // position needs its stop loss below 1.1000 and its take profit above it, while a sell position
  // needs its stop loss above 1.1002 and its take profit below it. A price equal to the quote is
  // refused.
  if (last_tick_ns_ && last_bid_ > 0 && last_ask_ > 0) {
    const bool buy = p->side == Side::Buy;
    bool ok;
    if (is_sl) {
      ok = buy ? price < last_bid_ : price > last_ask_;
    } else {
      ok = buy ? price > last_bid_ : price < last_ask_;
    }
    if (!ok) return unexpected(BrokerError::invalid_protective_price(price, is_sl, p->side));
  }
  // Protection covers only what pending closes will leave: 1.0 open with 0.4 closing gives 0.6.
  // The clamp keeps the volume from going negative when the closes add up to more than the
  // position.
  const double volume = std::max(p->volume - closing_volume(position_id), 0.0);
  if (auto v = checked_volume(volume); !v) return unexpected(v.error());
  // Volume and id are only tested here; place computes both again and, with nothing appended in
  // between, gets the same id.
  if (auto id = next_order_id(); !id) return unexpected(id.error());

  const Position position = *p;
  // Only the kind being replaced is cancelled: a new stop loss removes stop orders and leaves the
  // limit orders that take profit.
  cancel_protective_orders(position, !is_sl, is_sl, true, true);
  return place_linked(opposite(position.side), volume, is_sl ? OrderKind::Stop : OrderKind::Limit, price,
                      position_id, created_at);
}

BrokerResult<std::uint64_t> Broker::replace_sl(std::uint64_t position_id, double price, std::int64_t created_at) {
  return replace_protective(position_id, price, true, created_at);
}

BrokerResult<std::uint64_t> Broker::replace_tp(std::uint64_t position_id, double price, std::int64_t created_at) {
  return replace_protective(position_id, price, false, created_at);
}

// A closing order for `volume` of the position: volume and id are checked
// before the position's protective orders are cancelled, so a refused close
// leaves it protected.
BrokerResult<std::uint64_t> Broker::open_closing_order(std::size_t position_index, double volume,
                                                       std::int64_t created_at) {
  mark_changed();
  const Position position = positions_[position_index];
  auto rounded = checked_volume(volume);
  if (!rounded) return unexpected(rounded.error());
  auto id = next_order_id();
  if (!id) return unexpected(id.error());
  // Both kinds go, linked or not, since this path is used when the whole remaining volume is being
  // closed.
  cancel_protective_orders(position, true, true, true, true);
  Order o;
  o.id = *id;
  o.side = opposite(position.side);
  o.kind = OrderKind::Market;
  o.volume = *rounded;
  o.created_at_ns = created_at;
  o.linked_position = position.id;
  return append_order(std::move(o));
}

// Closes what is not yet covered by pending closing orders. A second call while the first close
// still waits for a quote finds a remainder of about zero and reports no open position, so the
// volume is not closed twice.
BrokerResult<std::uint64_t> Broker::close_position(std::uint64_t position_id, std::int64_t created_at) {
  const Position* p = open_position_by_id(position_id);
  if (p == nullptr) return unexpected(BrokerError::no_open_position());
  const double remaining = p->volume - closing_volume(position_id);
  if (remaining <= kVolumeTolerance) return unexpected(BrokerError::no_open_position());
  return open_closing_order(static_cast<std::size_t>(p - positions_.data()), remaining, created_at);
}

// Closes part of a position. As in the full close, volume and id are settled before any order is
// cancelled.
BrokerResult<std::uint64_t> Broker::close_partial(std::uint64_t position_id, double volume, std::int64_t created_at) {
  mark_changed();
  auto rounded = checked_volume(volume);
  if (!rounded) return unexpected(rounded.error());
  const Position* p = open_position_by_id(position_id);
  if (p == nullptr) return unexpected(BrokerError::no_open_position());
  const double available = p->volume - closing_volume(position_id);
  // With 1.0 open and 0.4 already closing, 0.6 is accepted and 0.7 refused with 0.6 reported as
  // available. The tolerance absorbs rounding left by the subtraction of doubles.
  if (*rounded > available + kVolumeTolerance) {
    return unexpected(BrokerError::close_volume_too_large(*rounded, std::max(available, 0.0)));
  }
  auto id = next_order_id();
  if (!id) return unexpected(id.error());
  const Position position = *p;
  // Linked protection stays: the linked-order upkeep trims it to what is left.
  cancel_protective_orders(position, true, true, false, true);
  Order o;
  o.id = *id;
  o.side = opposite(position.side);
  o.kind = OrderKind::Market;
  o.volume = *rounded;
  o.created_at_ns = created_at;
  o.linked_position = position.id;
  return append_order(std::move(o));
}

// Only the status changes. Index entries of the order stay behind and are recognised as dead by
// their status when the lists are next read.
BrokerResult<void> Broker::cancel_order(std::uint64_t order_id) {
  mark_changed();
  Order* o = order_by_id(order_id);
  if (o == nullptr) return unexpected(BrokerError::order_not_found(order_id));
  if (o->status != OrderStatus::Pending) return unexpected(BrokerError::order_not_pending(order_id, o->status));
  o->status = OrderStatus::Cancelled;
  return {};
}

// Only pending limit and stop orders can be repriced; the id, volume, links and protection stay as
// they were.
BrokerResult<void> Broker::modify_order(std::uint64_t order_id, double price) {
  mark_changed();
  if (!is_positive_finite(price)) return unexpected(BrokerError::invalid_price(price));
  Order* o = order_by_id(order_id);
  if (o == nullptr) return unexpected(BrokerError::order_not_found(order_id));
  if (o->status != OrderStatus::Pending) return unexpected(BrokerError::order_not_pending(order_id, o->status));
  if (o->kind == OrderKind::Market) return unexpected(BrokerError::market_order_not_modifiable(order_id));
  if (o->kind == OrderKind::Limit) {
    o->limit_price = price;
  } else {
    o->stop_price = price;
  }
  // The entry at the old price is dropped lazily.
  trigger_set(*o).emplace(price, static_cast<std::size_t>(o - orders_.data()));
  return {};
}

BrokerResult<void> Broker::set_oco_pair(std::uint64_t a, std::uint64_t b) {
  mark_changed();
  if (a == b) return unexpected(BrokerError::order_not_found(a));
  // Both orders are checked before any link is touched, so a refused pairing leaves the existing
  // pairs intact.
  for (std::uint64_t id : {a, b}) {
    const Order* o = order_by_id(id);
    if (o == nullptr) return unexpected(BrokerError::order_not_found(id));
    if (o->status != OrderStatus::Pending) return unexpected(BrokerError::order_not_pending(id, o->status));
    if (o->kind == OrderKind::Market) return unexpected(BrokerError::market_order_not_oco_pairable(id));
  }
  // Every link that involves a or b goes. Links are only ever made and
  // removed in symmetric pairs, so the orders pointing at a or b are the
  // peers a and b point at: no walk over the whole list is needed.
  for (std::uint64_t id : {a, b}) {
    // With pairs 1-2 and 3-4, pairing 1 and 3 frees 2 and 4 first. If a and b are already paired,
    // the first round clears both sides, the second finds nothing to do, and the link is made
    // again below.
    Order* o = order_by_id(id);
    if (!o->oco_peer) continue;
    if (Order* peer = order_by_id(*o->oco_peer); peer != nullptr && peer->oco_peer == id) {
      touch_order(*peer).oco_peer.reset();
    }
    touch_order(*o).oco_peer.reset();
  }
  // The lookups cannot fail here: both ids were found above and no order has been added or removed
  // since.
  touch_order(*order_by_id(a)).oco_peer = b;
  touch_order(*order_by_id(b)).oco_peer = a;
  return {};
}

// Removes the link only where the two orders point at each other; a link to a third order is kept.
// The returned flags say whether each order exists, not whether a link was removed. With a and b
// both 5 and order 5 present, the result is true and false.
std::pair<bool, bool> Broker::clear_oco_pair(std::uint64_t a, std::uint64_t b) {
  mark_changed();
  // An order whose id is a counts only as a, even when b equals a.
  Order* order_a = order_by_id(a);
  Order* order_b = a == b ? nullptr : order_by_id(b);
  if (order_a != nullptr && order_a->oco_peer == b) order_a->oco_peer.reset();
  if (order_b != nullptr && order_b->oco_peer == a) order_b->oco_peer.reset();
  return {order_a != nullptr, order_b != nullptr};
}

}  // namespace vd::broker
