// Broker: one simulated trading account. It is a plain value (copyable whole)
// with no clock, threads or I/O: quotes come in through on_tick, trading
// operations through the place/replace/close/cancel calls, and the state is
// read out with snapshot(). Every failing operation returns a BrokerError and
// leaves the broker exactly as it was. Callers serialise access themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "broker_core/error.hpp"
#include "broker_core/snapshot.hpp"
#include "broker_core/state.hpp"
#include "broker_core/types.hpp"
#include "common/result.hpp"

namespace vd::broker {

inline constexpr double kVolumeTolerance = 1e-9;   // lots
inline constexpr double kMaxVolume = 1'000'000;    // lots, per order and per position
inline constexpr std::size_t kMaxOpenHedgingPositions = 200;
inline constexpr int kMaxStopOutClosesPerCall = 100;

template <class T>
using BrokerResult = Result<T, BrokerError>;

// What an immediate fill of a market order came to.
enum class MarketFill : std::uint8_t {
  Filled,
  NotFilled,  // no valid quote yet, or not a pending market order: nothing changed
  Declined,   // the booking declined it (position limit, ids exhausted): now cancelled
};

class Broker {
 public:
  explicit Broker(const AccountSettings& settings);

  // Feeds one quote; a quote that is not finite, not positive or crossed
  // (bid above ask) is ignored without trace.
  void on_tick(std::int64_t time_ns, double bid, double ask);

  // Placing; each returns the new order id.
  BrokerResult<std::uint64_t> place_market(Side side, double volume, std::int64_t created_at);
  BrokerResult<std::uint64_t> place_limit(Side side, double volume, double limit_price, std::int64_t created_at);
  BrokerResult<std::uint64_t> place_stop(Side side, double volume, double stop_price, std::int64_t created_at);
  BrokerResult<std::uint64_t> place_linked_limit(Side side, double volume, double limit_price,
                                                 std::uint64_t position_id, std::int64_t created_at);
  BrokerResult<std::uint64_t> place_linked_stop(Side side, double volume, double stop_price,
                                                std::uint64_t position_id, std::int64_t created_at);
  BrokerResult<std::uint64_t> place_protected_market(Side side, double volume, const EntryProtection& protection,
                                                     std::int64_t created_at);
  BrokerResult<std::uint64_t> place_protected_limit(Side side, double volume, double limit_price,
                                                    const EntryProtection& protection, std::int64_t created_at);
  BrokerResult<std::uint64_t> place_protected_stop(Side side, double volume, double stop_price,
                                                   const EntryProtection& protection, std::int64_t created_at);

  // Stop-loss / take-profit of an open position: cancels the old ones and
  // places a linked stop / limit order for the volume not already closing.
  BrokerResult<std::uint64_t> replace_sl(std::uint64_t position_id, double price, std::int64_t created_at);
  BrokerResult<std::uint64_t> replace_tp(std::uint64_t position_id, double price, std::int64_t created_at);

  // Closing orders (pending market orders linked to the position); the caller
  // executes them with execute_market_order.
  BrokerResult<std::uint64_t> close_position(std::uint64_t position_id, std::int64_t created_at);
  BrokerResult<std::uint64_t> close_partial(std::uint64_t position_id, double volume, std::int64_t created_at);

  BrokerResult<void> cancel_order(std::uint64_t order_id);
  BrokerResult<void> modify_order(std::uint64_t order_id, double price);
  BrokerResult<void> set_oco_pair(std::uint64_t a, std::uint64_t b);
  // Unlinks a and b; answers whether an order a and an order b exist.
  std::pair<bool, bool> clear_oco_pair(std::uint64_t a, std::uint64_t b);

  // Fills a pending market order at the last quote now. On an error nothing
  // has changed (the order is still pending).
  BrokerResult<MarketFill> fill_market_order(std::uint64_t order_id);
  // Same, but an error cancels the order (with a warning); true when filled.
  bool execute_market_order(std::uint64_t order_id);
  // A plain market order placed and filled as one step: when the fill fails or
  // is declined the broker is exactly as before (no order, same id counter).
  // Without a valid quote the order stays pending and its id is returned.
  BrokerResult<std::uint64_t> place_market_and_fill(Side side, double volume, std::int64_t created_at);
  // A protected market entry as one step: with a quote it is filled with its
  // protection attached or nothing happens (ProtectedEntryNotAtomic); without
  // a quote it stays pending.
  BrokerResult<std::uint64_t> place_protected_market_and_fill(Side side, double volume,
                                                              const EntryProtection& protection,
                                                              std::int64_t created_at);

  // Cancels or trims pending linked limit/stop orders whose position closed,
  // shrank or is on their own side.
  void cancel_orphan_linked_orders();

  // Revalues the open positions at a quote without filling anything: a valid
  // quote (finite, positive, bid not above ask) becomes the last one at
  // time_ns; equity and margin follow the last quote either way.
  void mark(std::int64_t time_ns, double bid, double ask);

  // The whole state as plain data, and a broker made back from it: engines
  // that keep the account outside the broker between calls (the page's
  // preview) round-trip it through these. from_state refuses a state whose
  // lists break the broker's invariants (ids not increasing, open indices
  // out of range) with a text naming the fault.
  BrokerState state() const;
  static Result<Broker, std::string> from_state(BrokerState state);

  AccountSnapshot snapshot() const;
  // The same, sharing the order views of an earlier snapshot taken at the
  // same change stamp (of this broker or a copy) instead of making them again:
  // the cost then does not grow with the order history.
  AccountSnapshot snapshot(std::shared_ptr<const std::vector<OrderView>> orders_at_same_stamp) const;

  // Moves on whenever a call may have changed the orders, the positions or
  // the balance: every trading operation, and a quote that fills, cancels or
  // trims an order, books a swap or stops out (a quote that only revalues the
  // open positions leaves it). Stamps are unique in the process, so two
  // brokers with the same stamp are copies holding the same orders, positions
  // and balance. Lets a caller skip comparing account states after a quote.
  std::uint64_t change_stamp() const { return change_stamp_; }

  // Read access.
  const std::vector<Order>& orders() const { return orders_; }
  const std::vector<Position>& positions() const { return positions_; }
  const Order* find_order(std::uint64_t id) const;
  const Position* find_open_position(std::uint64_t id) const;
  // The id of the first open position in opening order.
  std::optional<std::uint64_t> first_open_position_id() const;
  std::optional<std::int64_t> last_tick_ns() const { return last_tick_ns_; }
  double last_bid() const { return last_bid_; }
  double last_ask() const { return last_ask_; }
  std::optional<std::int64_t> last_swap_day() const { return last_swap_day_; }
  double balance() const { return balance_; }
  double equity() const { return equity_; }
  double used_margin() const { return used_margin_; }
  double free_margin() const { return free_margin_; }
  double margin_level() const { return margin_level_; }
  double commission_paid() const { return commission_paid_; }
  double swap_paid() const { return swap_paid_; }
  bool margin_stop_out() const { return margin_stop_out_; }
  const CostModel& cost_model() const { return cost_model_; }
  PositionMode position_mode() const { return position_mode_; }

  // Test hooks: run the id counters up to their limits (forward only: ids
  // stay increasing along the lists, which the lookups by id rely on).
  void set_last_order_id_for_test(std::uint64_t id) {
    mark_changed();
    last_order_id_ = id;
  }
  void set_last_position_id_for_test(std::uint64_t id) {
    mark_changed();
    last_position_id_ = id;
  }

 private:
  struct Figures {
    double equity, used_margin, free_margin, margin_level;
    bool stop_out;
  };

  // What a fill can change, taken before it so that a refused fill is undone
  // exactly: the scalar state, the list lengths and the open positions. The
  // orders changed in place during the fill are saved as they are touched
  // (touch_order), so the cost does not grow with the history.
  struct Checkpoint {
    std::optional<std::int64_t> last_tick_ns;
    double last_bid, last_ask;
    std::optional<std::int64_t> last_swap_day;
    double balance, equity, used_margin, free_margin, margin_level, commission_paid, swap_paid;
    std::uint64_t last_order_id, last_position_id;
    bool margin_stop_out;
    std::size_t order_count, position_count;
    std::vector<std::pair<std::size_t, Position>> open_positions;
    std::vector<std::size_t> open;
  };
  // Starts saving touched orders; end_journal() stops it.
  Checkpoint checkpoint();
  void restore(Checkpoint&& c);
  void end_journal();
  // An order about to change in place: saved first while a fill is journaled.
  Order& touch_order(Order& o);

  // Pending limit and stop orders by trigger price: (price, list index).
  using TriggerSet = std::set<std::pair<double, std::size_t>>;
  TriggerSet& trigger_set(const Order& o);
  static std::optional<double> trigger_price(const Order& o);
  // Whether an index entry (price, idx) still stands for a pending order.
  bool is_live_entry(const std::pair<double, std::size_t>& entry) const;
  void index_order(std::size_t idx);
  void unindex_appended(std::size_t idx);
  std::vector<std::size_t> collect_triggered(double bid, double ask);

  // Takes a new change stamp.
  void mark_changed();

  Order* order_by_id(std::uint64_t id);
  Position* open_position_by_id(std::uint64_t id);
  std::optional<std::size_t> first_open_index() const;
  std::size_t open_count() const;

  BrokerResult<std::uint64_t> next_order_id() const;
  std::uint64_t append_order(Order order);
  BrokerResult<std::uint64_t> place(Side side, double volume, OrderKind kind, std::optional<double> price,
                                    std::optional<std::uint64_t> linked, std::optional<EntryProtection> protection,
                                    std::int64_t created_at);
  BrokerResult<std::uint64_t> place_linked(Side side, double volume, OrderKind kind, double price,
                                           std::uint64_t position_id, std::int64_t created_at);
  BrokerResult<std::uint64_t> place_protected(Side side, double volume, OrderKind kind, std::optional<double> price,
                                              const EntryProtection& protection, std::int64_t created_at);
  BrokerResult<std::uint64_t> replace_protective(std::uint64_t position_id, double price, bool is_sl,
                                                 std::int64_t created_at);
  double closing_volume(std::uint64_t position_id) const;
  void cancel_protective_orders(const Position& position, bool limits, bool stops, bool linked,
                                bool unlinked_opposite);
  void cancel_pending_peer(std::uint64_t peer_id);
  BrokerResult<std::uint64_t> open_closing_order(std::size_t position_index, double volume, std::int64_t created_at);

  void accrue_swaps(std::int64_t time_ns);
  bool fill_order(std::uint64_t order_id, double price, std::int64_t time_ns);
  BrokerResult<bool> book_deal(std::uint64_t order_id, double price, std::int64_t time_ns);
  BrokerResult<void> attach_entry_protection(const Order& order, std::uint64_t last_position_before,
                                             std::int64_t time_ns);
  bool open_position(Side side, double volume, double price, std::int64_t time_ns, double commission);
  void reduce_or_reverse(std::size_t position_index, Side side, double volume, double price, std::int64_t time_ns,
                         double commission);
  void close_whole(Position& position, double closed, double commission, double price, std::int64_t time_ns);
  void revalue_positions(double bid, double ask);
  Figures compute_figures(bool revalue_at_last_quote) const;
  void recompute_equity();
  void stop_out(std::int64_t time_ns);
  void drop_last_order();

  std::optional<std::int64_t> last_tick_ns_;
  double last_bid_ = 0;
  double last_ask_ = 0;
  std::optional<std::int64_t> last_swap_day_;
  std::vector<Order> orders_;        // creation order; orders_[i].id == i + 1
  std::vector<Position> positions_;  // creation order; positions_[i].id == i + 1
  std::vector<std::size_t> open_;    // indexes of open positions, in opening order
  // Indexes of the pending orders, so that quotes and operations cost
  // nothing per finished order and quotes nothing per order that does not
  // trigger. Entries of orders that left Pending (or changed price) are
  // dropped lazily by the walks, never while a fill is journaled: an undone
  // fill returns its orders to Pending and their entries must still be there.
  std::vector<std::size_t> market_pending_;  // market orders, in list order
  std::vector<std::size_t> linked_pending_;  // orders with a linked position, in list order
  TriggerSet triggers_[2][2];                // [limit, stop][buy, sell]
  bool journaling_ = false;
  std::vector<std::pair<std::size_t, Order>> touched_orders_;
  // Scalar members below are all saved by checkpoint().
  double balance_ = 0;
  double equity_ = 0;
  double used_margin_ = 0;
  double free_margin_ = 0;
  double margin_level_ = 0;
  double commission_paid_ = 0;
  double swap_paid_ = 0;
  CostModel cost_model_;
  std::uint64_t last_order_id_ = 0;
  std::uint64_t last_position_id_ = 0;
  bool margin_stop_out_ = false;
  PositionMode position_mode_ = PositionMode::Hedging;
  std::uint64_t change_stamp_ = 0;
};

}  // namespace vd::broker
