// The playback loop decides whether a tick changed the account from the
// broker's change stamp, comparing whole states only when it moved. Over a
// long random session (a long order history, fills, cancels, protective
// orders, swaps, stop-outs, OCO pairs, brokers replaced by copies and by
// rebuilt ones) it must answer exactly what comparing the whole states
// before and after every step answers; and account events share the order
// views of an earlier snapshot at the same stamp, reading exactly as fresh.
#include <gtest/gtest.h>

#include <random>

#include "replay/playback.hpp"

namespace vd::replay {
namespace {

using broker::Broker;
using broker::Side;

constexpr std::int64_t kDayNs = 86'400'000'000'000;

broker::AccountSettings settings_for(broker::PositionMode mode) {
  broker::AccountSettings s;
  s.initial_balance = 2'000;
  s.position_mode = mode;
  s.cost_model.swap_long_per_lot = -0.7;
  s.cost_model.swap_short_per_lot = 0.3;
  s.cost_model.commission_per_lot_side = 3.5;
  s.cost_model.leverage = 100;
  return s;
}

// One random step against the broker: a quote, mostly, or a trading call.
void random_step(Broker& b, std::mt19937_64& rng, std::int64_t& t, double& bid) {
  const auto pick = [&](std::uint64_t n) { return rng() % n; };
  const Side side = pick(2) == 0 ? Side::Buy : Side::Sell;
  const double near = bid + (static_cast<double>(pick(41)) - 20) * 0.0001;
  const std::uint64_t order_id = 1 + pick(b.orders().size() + 5);
  const std::uint64_t position_id = 1 + pick(b.positions().size() + 2);
  switch (pick(16)) {
    case 0: (void)b.place_limit(side, 0.1 * static_cast<double>(1 + pick(5)), near, t); break;
    case 1: (void)b.place_stop(side, 0.2, near, t); break;
    case 2: (void)b.place_market_and_fill(side, 0.1 * static_cast<double>(1 + pick(30)), t); break;
    case 3: (void)b.cancel_order(order_id); break;
    case 4: (void)b.modify_order(order_id, near); break;
    case 5: (void)b.replace_sl(position_id, near, t); break;
    case 6: (void)b.replace_tp(position_id, near, t); break;
    case 7:
      if (auto id = b.close_partial(position_id, 0.1, t)) (void)b.execute_market_order(*id);
      break;
    case 8: (void)b.set_oco_pair(order_id, 1 + pick(b.orders().size() + 1)); break;
    case 9: (void)b.place_protected_limit(side, 0.3, near, {near - 0.003, near + 0.003}, t); break;
    default: {
      // Mostly small moves; now and then a jump that fills and stops out,
      // and now and then a new day that books swaps.
      bid += (static_cast<double>(pick(21)) - 10) * 0.00005;
      if (pick(200) == 0) bid += pick(2) == 0 ? 0.05 : -0.05;
      if (bid < 0.5) bid = 0.5;
      t += pick(50) == 0 ? kDayNs : 250'000'000;
      b.on_tick(t, bid, bid + 0.0002);
    }
  }
}

TEST(AccountChangeWatch, AgreesWithComparingWholeStatesOverALongSession) {
  for (const auto mode : {broker::PositionMode::Hedging, broker::PositionMode::Netting}) {
    std::mt19937_64 rng(mode == broker::PositionMode::Hedging ? 7 : 8);
    std::int64_t t = 1'704'096'000'000'000'000;
    double bid = 1.1;
    Broker b(settings_for(mode));
    b.on_tick(t, bid, bid + 0.0002);
    // A long history of finished orders in front.
    for (int i = 0; i < 1'000; ++i) (void)b.cancel_order(*b.place_limit(Side::Buy, 0.1, 0.5, t));
    const Broker early = b;

    AccountChangeWatch watch;
    std::shared_ptr<const std::vector<broker::OrderView>> views;
    std::uint64_t views_stamp = 0;
    int changed = 0, unchanged = 0, shared = 0;
    for (int step = 0; step < 30'000; ++step) {
      // Brokers replaced between steps: by an older copy, or by a new one.
      if (step % 7'000 == 3'500) b = early;
      if (step % 7'000 == 6'999) b = Broker(settings_for(mode));
      // Steps the loop does not watch (an account event is due anyway).
      const bool watched = step % 10 != 0;
      const ComparableAccountState before = account_snapshot_of(b);
      if (watched) watch.before(b);
      random_step(b, rng, t, bid);
      // A snapshot sharing the order views of an earlier one at the same
      // stamp reads exactly as a fresh one.
      if (step % 50 == 0) {
        views = b.snapshot().orders;
        views_stamp = b.change_stamp();
      } else if (step % 50 == 1 && b.change_stamp() == views_stamp) {
        ASSERT_EQ(b.snapshot(views).serialize(), b.snapshot().serialize()) << "step " << step;
        ++shared;
      }
      if (!watched) continue;
      const bool expected = !(account_snapshot_of(b) == before);
      ASSERT_EQ(watch.changed(b), expected) << "step " << step;
      ++(expected ? changed : unchanged);
    }
    // Both answers were exercised many times.
    EXPECT_GT(changed, 1'000);
    EXPECT_GT(unchanged, 10'000);
    EXPECT_GT(shared, 50);
  }
}

}  // namespace
}  // namespace vd::replay
