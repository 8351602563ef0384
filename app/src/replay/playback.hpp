// Playback: one thread per playing session turns the session into a timed
// stream. Each tick is handed to the session's broker, the cursor moves on,
// the tick goes to the page in a batch, an account snapshot follows when one
// is due, and the thread waits for the recorded gap to the next tick divided
// by the speed (cut into 50 ms slices so that a stop is seen quickly).
//
// The thread never takes the engine lock and never holds two locks at once:
// playback state (cursor, speed), then broker, then playback state again
// (advance); events and sleeps happen with no lock held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "broker_core/broker.hpp"
#include "replay/engine.hpp"
#include "replay/events.hpp"
#include "tick_bin/market_data_source.hpp"

namespace vd::replay {

inline constexpr std::size_t kTickBatchCapacity = 256;
inline constexpr std::uint64_t kWaitSliceNs = 50'000'000;

// Sleeps of the playback thread; a test clock records them instead.
class PlaybackClock {
 public:
  virtual ~PlaybackClock() = default;
  virtual void sleep_ns(std::uint64_t ns) = 0;
};

std::shared_ptr<PlaybackClock> steady_playback_clock();

// The part of the broker state that tells whether a tick changed the account:
// balance, per order (fill time, id, status, linked position), per open
// position (id, volume, average entry, realized result) and the number of
// closed positions, all floats by their bit patterns. Equity, margin and
// floating results are left out on purpose: they move with every quote.
struct ComparableAccountState {
  struct OrderEntry {
    std::optional<std::int64_t> fill_at_ns;
    std::uint64_t id = 0;
    std::uint8_t status = 0;
    std::optional<std::uint64_t> linked_position;
    friend bool operator==(const OrderEntry&, const OrderEntry&) = default;
  };
  struct PositionEntry {
    std::uint64_t id = 0, volume = 0, avg_entry_price = 0, realized_pnl = 0;
    friend bool operator==(const PositionEntry&, const PositionEntry&) = default;
  };
  std::uint64_t balance = 0;
  std::vector<OrderEntry> orders;
  std::vector<PositionEntry> open_positions;
  std::uint64_t closed_positions = 0;
  friend bool operator==(const ComparableAccountState&, const ComparableAccountState&) = default;
};

ComparableAccountState account_snapshot_of(const broker::Broker& broker);
// The same, into `out`, keeping its lists' storage (the playback loop reuses two).
void account_snapshot_of(const broker::Broker& broker, ComparableAccountState& out);

// Whether a step (a tick with the actions it brings) changed the account,
// as comparing the states before and after it would answer. The states are
// compared only when the broker's change stamp moved, so a quiet tick costs
// the same however long the order history is.
class AccountChangeWatch {
 public:
  // Before the step: takes the broker's state unless it is already known.
  void before(const broker::Broker& broker);
  // After the step: whether the state differs from the one before it.
  bool changed(const broker::Broker& broker);

 private:
  ComparableAccountState known_;
  ComparableAccountState scratch_;
  std::uint64_t known_stamp_ = 0;  // stamps start at 1: nothing known yet
};

// The wait after a tick that is not the last one, in nanoseconds, given the
// speed and the gap to the next tick (0 when there is no next tick): the gap
// divided by the speed, at least a floor (16 ms at speed 1, none above 10) and
// at most a cap (1 s at speed 1 and above, 10 s at 0.1 and below). A speed
// that is not above zero waits nothing; an infinite one nothing either.
std::uint64_t playback_wait_ns(double speed, std::int64_t gap_ns);

// Hands tick `index` to the session's broker (its lock held by the caller),
// moves `delivered` past it and applies the trade log's actions recorded at
// the new cursor that the broker has not seen yet (taking the trade-log lock).
void deliver_tick(SessionBroker& broker, Guarded<TradeLog>& log, std::uint64_t index, const tickbin::Tick& tick);

// Everything a playback thread keeps alive while it runs.
struct PlaybackContext {
  std::shared_ptr<const tickbin::MarketDataSource> source;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<ReplayEventSink> sink;
  SharedPlayback playback;
  SharedBroker broker;
  SharedTradeLog trade_log;
  std::shared_ptr<PlaybackClock> clock;
  std::uint64_t project_id = 0;
};

// The thread body; returns when the data ran out (after the finished event)
// or when the stop flag was set (no finished event). Playing is false then.
void playback_loop(const PlaybackContext& context);

}  // namespace vd::replay
