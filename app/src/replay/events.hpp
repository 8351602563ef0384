// Replay events: what playback tells the page. The playback thread only knows
// ReplayEventSink; the application's sink turns each call into a named event
// with a JSON payload delivered to every window. A failed delivery is logged
// by the sink and never reaches the playback thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "broker_core/snapshot.hpp"
#include "common/result.hpp"

namespace vd::replay {

inline constexpr std::string_view kTickEvent = "jvr://tick";
inline constexpr std::string_view kTickBatchEvent = "jvr://tick_batch";
inline constexpr std::string_view kFinishedEvent = "jvr://finished";
inline constexpr std::string_view kAccountTickEvent = "jvr://account_tick";

// One played tick.
struct TickEvent {
  std::uint64_t project_id = 0;
  std::uint64_t idx = 0;  // the tick's index in the data source
  double time_ms = 0;     // sub-millisecond part kept as a fraction
  double bid = 0;
  double ask = 0;
  friend bool operator==(const TickEvent&, const TickEvent&) = default;
};

// The account right after the broker processed tick `idx`.
struct AccountTickEvent {
  broker::AccountSnapshot account;
  std::uint64_t project_id = 0;
  std::uint64_t idx = 0;
  double time_ms = 0;
  // The order list is the one the previous account event of this playback
  // carried: the payload leaves "orders" out and the page keeps the list it
  // holds. Every order ever placed stays in the list, so repeating it every
  // few ticks would make playback slow down with the trading history.
  bool orders_unchanged = false;
};

class ReplayEventSink {
 public:
  virtual ~ReplayEventSink() = default;
  // A single tick; playback sends ticks only in batches.
  virtual void on_tick(const TickEvent& tick) = 0;
  // Nothing is sent for an empty batch.
  virtual void on_tick_batch(std::uint64_t project_id, std::span<const TickEvent> ticks) = 0;
  virtual void on_finished(std::uint64_t project_id) = 0;
  virtual void on_account_tick(AccountTickEvent event) = 0;
};

// Payloads, keys in the order the page reads them.
std::string tick_json(const TickEvent& tick);  // {"projectId","idx","timeMs","bid","ask"}
std::string tick_batch_json(std::uint64_t project_id, std::span<const TickEvent> ticks);  // {"projectId","ticks"}
// {"projectId","idx","timeMs","account"}; the account without "orders" when
// they are unchanged.
std::string account_tick_json(const AccountTickEvent& event);

// Delivers one named event with its JSON payload to every window; an error
// text when it could not.
using EventEmitter = std::function<Status(std::string_view event, std::string_view payload_json)>;

// The application's sink over an emitter. A failure is logged as a warning
// ("failed to emit jvr://tick_batch: <error>") and dropped. A null emitter
// drops every event.
std::shared_ptr<ReplayEventSink> make_emitting_sink(EventEmitter emit);

}  // namespace vd::replay
