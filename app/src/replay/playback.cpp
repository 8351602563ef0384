#include "replay/playback.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "common/checked.hpp"
#include "common/log.hpp"
#include "replay/rebuild.hpp"

namespace vd::replay {
namespace {

class SteadyClock final : public PlaybackClock {
 public:
  void sleep_ns(std::uint64_t ns) override { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }
};

// Rounded half away from zero, then held within the unsigned 64-bit range.
std::uint64_t to_ns(double value) {
  const double r = std::round(value);
  if (!(r > 0)) return 0;
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

}  // namespace

std::shared_ptr<PlaybackClock> steady_playback_clock() { return std::make_shared<SteadyClock>(); }

void account_snapshot_of(const broker::Broker& b, ComparableAccountState& out) {
  out.balance = bits(b.balance());
  out.orders.clear();
  for (const broker::Order& o : b.orders()) {
    out.orders.push_back({o.fill_at_ns, o.id, static_cast<std::uint8_t>(o.status), o.linked_position});
  }
  out.open_positions.clear();
  out.closed_positions = 0;
  // The broker keeps positions in creation order, which is their opening order.
  for (const broker::Position& p : b.positions()) {
    if (p.closed_at_ns) {
      ++out.closed_positions;
    } else if (p.volume > broker::kVolumeTolerance) {
      out.open_positions.push_back({p.id, bits(p.volume), bits(p.avg_entry_price), bits(p.realized_pnl)});
    }
  }
}

ComparableAccountState account_snapshot_of(const broker::Broker& b) {
  ComparableAccountState out;
  account_snapshot_of(b, out);
  return out;
}

void AccountChangeWatch::before(const broker::Broker& b) {
  if (b.change_stamp() == known_stamp_) return;
  account_snapshot_of(b, known_);
  known_stamp_ = b.change_stamp();
}

bool AccountChangeWatch::changed(const broker::Broker& b) {
  if (b.change_stamp() == known_stamp_) return false;
  account_snapshot_of(b, scratch_);
  const bool differs = !(scratch_ == known_);
  std::swap(known_, scratch_);
  known_stamp_ = b.change_stamp();
  return differs;
}

std::uint64_t playback_wait_ns(double speed, std::int64_t gap_ns) {
  if (!(speed > 0) || std::isinf(speed)) return 0;
  const std::uint64_t floor = speed > 10 ? 0 : to_ns(16'000'000.0 / std::max(speed, 0.1));
  if (gap_ns <= 0) return floor;
  const double q = static_cast<double>(gap_ns) / speed;
  if (std::isinf(q) || q == 0) return floor;
  const std::uint64_t cap = speed >= 1 ? 1'000'000'000 : to_ns(1'000'000'000.0 / std::max(speed, 0.1));
  return std::min(cap, std::max(floor, to_ns(q)));
}

void deliver_tick(SessionBroker& b, Guarded<TradeLog>& log, std::uint64_t index, const tickbin::Tick& tick) {
  b.broker.on_tick(tick.time_ns, tick.bid, tick.ask);
  b.delivered = saturating_add<std::uint64_t>(index, 1);
  if (b.next_recorded > b.delivered) return;
  // Actions kept beyond an earlier cursor land between this tick and the
  // next one, in log order, exactly where a rebuild puts them.
  std::lock_guard lock(log.mutex);
  for (const project::TradeAction& a : log.value) {
    if (a.cursor() == b.delivered) apply_trade_action(b.broker, a);
  }
  b.track_recorded(log.value);
}

void playback_loop(const PlaybackContext& ctx) {
  const std::uint64_t n = ctx.source->tick_count();
  std::vector<TickEvent> batch;
  batch.reserve(kTickBatchCapacity);
  AccountChangeWatch watch;
  // The order views of the last account event and the change stamp they were
  // made at: the next event shares them while the orders stay as they were.
  std::shared_ptr<const std::vector<broker::OrderView>> order_views;
  std::uint64_t order_views_stamp = 0;
  // The change stamp of the order list the last account event of this
  // session sent, by this playback or an earlier one.
  std::uint64_t sent_stamp = 0;
  {
    std::lock_guard lock(ctx.playback->mutex);
    sent_stamp = ctx.playback->value.orders_sent_stamp;
  }
  PlaybackClock& clock = *ctx.clock;

  // A newer playback may already have been started after a stop; its
  // playing flag is not this thread's to clear.
  auto set_not_playing = [&] {
    std::lock_guard lock(ctx.playback->mutex);
    if (ctx.playback->value.stop == ctx.stop) ctx.playback->value.playing = false;
  };
  auto flush_batch = [&] {
    if (batch.empty()) return;
    ctx.sink->on_tick_batch(ctx.project_id, batch);
    batch.clear();
  };

  for (;;) {
    if (ctx.stop->load()) {
      flush_batch();
      set_not_playing();
      return;
    }
    std::uint64_t g = 0;
    double speed = 0;
    {
      std::lock_guard lock(ctx.playback->mutex);
      g = ctx.playback->value.cursor;
      speed = ctx.playback->value.speed;
    }
    std::optional<tickbin::Tick> tick;
    if (g < n) tick = ctx.source->tick_at(g);
    if (!tick) {
      flush_batch();
      set_not_playing();
      ctx.sink->on_finished(ctx.project_id);
      return;
    }
    const bool last = g + 1 >= n;

    bool account_due = g % 10 == 0 || last;
    std::optional<broker::AccountSnapshot> snapshot;
    std::uint64_t snapshot_stamp = 0;
    {
      std::lock_guard lock(ctx.broker->mutex);
      SessionBroker& b = ctx.broker->value;
      if (!account_due) watch.before(b.broker);
      deliver_tick(b, *ctx.trade_log, g, *tick);
      if (!account_due) account_due = watch.changed(b.broker);
      if (account_due) {
        snapshot_stamp = b.broker.change_stamp();
        if (b.broker.change_stamp() == order_views_stamp) {
          snapshot = b.broker.snapshot(order_views);
        } else {
          snapshot = b.broker.snapshot();
          order_views = snapshot->orders;
          order_views_stamp = b.broker.change_stamp();
        }
      }
    }
    const double time_ms = broker::ns_to_ms(tick->time_ns);
    batch.push_back({ctx.project_id, g, time_ms, tick->bid, tick->ask});
    {
      std::lock_guard lock(ctx.playback->mutex);
      if (ctx.playback->value.cursor == g) ctx.playback->value.cursor = saturating_add<std::uint64_t>(g, 1);
    }

    std::uint64_t wait = 0;
    if (!last) {
      const auto next = ctx.source->tick_at(g + 1);
      wait = playback_wait_ns(speed, next ? saturating_sub(next->time_ns, tick->time_ns) : 0);
    }
    if (!account_due && wait == 0 && !last && batch.size() < kTickBatchCapacity) continue;

    flush_batch();
    if (snapshot) {
      // Equal stamps: the same orders (and the same shared views).
      const bool orders_unchanged = sent_stamp != 0 && snapshot_stamp == sent_stamp;
      ctx.sink->on_account_tick({std::move(*snapshot), ctx.project_id, g, time_ms, orders_unchanged});
      if (!orders_unchanged) {
        sent_stamp = snapshot_stamp;
        std::lock_guard lock(ctx.playback->mutex);
        ctx.playback->value.orders_sent_stamp = sent_stamp;
      }
    }
    while (wait > 0 && !ctx.stop->load()) {
      const std::uint64_t slice = std::min(wait, kWaitSliceNs);
      clock.sleep_ns(slice);
      wait -= slice;
    }
  }
}

}  // namespace vd::replay
