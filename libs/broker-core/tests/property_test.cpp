// Random quotes (some invalid) and random operations (some with bad
// arguments) against the account's bookkeeping invariants.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "support.hpp"

namespace vd::broker {
namespace {

using namespace testing;

// Runs random sessions against a broker and checks, after each quote and each operation, that
// balance, commission, swap and equity agree with the sums over positions and orders. One seeded
// generator supplies the quotes, the choice of call and its arguments. When a call reports
// failure, the account must still print the same snapshot as the copy taken just before it. Sums
// are compared within a millionth of their size, and at least 1e-6, since doubles added in a
// different order round differently.
double sum_near_tolerance(double reference) { return 1e-6 * std::max(1.0, std::fabs(reference)); }

// statuses goes in with what the last check saw and comes out with the present statuses, so use
// one vector per broker. An ASSERT leaves only this function, which is why the callers test
// HasFailure afterwards.
void check_invariants(const Broker& b, double initial, std::vector<OrderStatus>& statuses) {
  double realized = 0, commission = 0, swap = 0, floating = 0;
  for (const Position& p : b.positions()) {
    realized += p.realized_pnl;
    commission += p.commission;
    swap += p.swap;
    if (!p.closed_at_ns) floating += p.floating_pnl;
  }
  double order_commission = 0;
  for (const Order& o : b.orders()) {
    if (o.status == OrderStatus::Filled) order_commission += o.commission;
  }
  // Commission and swap are already part of realized_pnl, so they must not be subtracted again
  // here.
  ASSERT_NEAR(b.balance() - initial, realized, sum_near_tolerance(realized));
  ASSERT_NEAR(b.commission_paid(), commission, sum_near_tolerance(commission));
  // The same total is reached from the orders. One order's commission may be split over two
  // positions when netting reverses, so only the sums can be compared.
  ASSERT_NEAR(b.commission_paid(), order_commission, sum_near_tolerance(commission));
  ASSERT_NEAR(b.swap_paid(), swap, sum_near_tolerance(swap));
  ASSERT_NEAR(b.equity(), b.balance() + floating, sum_near_tolerance(b.balance()));
  // Statuses only move forward, and only from Pending.
  ASSERT_LE(statuses.size(), b.orders().size());
  // Orders are matched by index, which holds because the list may not have shrunk. Orders newer
  // than the last check have no earlier status to compare with.
  for (std::size_t i = 0; i < b.orders().size(); ++i) {
    const OrderStatus now = b.orders()[i].status;
    if (i < statuses.size() && statuses[i] != now) {
      ASSERT_EQ(statuses[i], OrderStatus::Pending) << "order " << i + 1;
    }
  }
  statuses.clear();
  for (const Order& o : b.orders()) statuses.push_back(o.status);
  // OCO links come in symmetric pairs (the pairing relies on it).
  for (const Order& o : b.orders()) {
    if (!o.oco_peer) continue;
    const Order* peer = b.find_order(*o.oco_peer);
    // An empty oco_peer compares unequal to an id, so a link in one direction fails too.
    ASSERT_TRUE(peer != nullptr && peer->oco_peer == o.id) << "order " << o.id;
  }
}

// Returns the number of failed calls; positions adds the positions made.
int run_random_session(PositionMode mode, unsigned seed, int quotes, std::size_t& positions_made) {
  CostModel m;
  m.commission_per_lot_side = 2.5;
  m.slippage_points = 1;
  m.swap_long_per_lot = -3.2;
  m.swap_short_per_lot = 0.7;
  m.leverage = 50;
  const double initial = 20000;
  Broker b(settings(mode, initial, m));
  // The library's distributions and the order in which arguments are evaluated differ between
  // toolchains, so a seed repeats a session only with the same compiler and library.
  std::mt19937_64 rng(seed);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto chance = [&](double p) { return uniform(0, 1) < p; };
  // Draws from 1 to n + 2, so up to two ids past the end of the list turn up. With an empty list
  // it gives 1 or 2.
  auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(1, std::max<std::uint64_t>(n + 2, 1))(rng); };
  auto side = [&] { return chance(0.5) ? Side::Buy : Side::Sell; };
  // One draw in twenty is negative, zero or tiny. The others have three decimals, finer than the
  // hundredths that orders are rounded to.
  auto volume = [&] { return chance(0.05) ? uniform(-0.01, 0.006) : std::round(uniform(0.01, 1.5) * 1000) / 1000; };
  // About 3% are unusable, half of them 0 and half NaN; the rest lie within 1% of p.
  auto price_near = [&](double p) { return chance(0.03) ? (chance(0.5) ? 0.0 : std::nan("")) : p * uniform(0.99, 1.01); };

  std::vector<OrderStatus> statuses;
  double mid = 1.1;
  std::int64_t t = at(0);
  int failures = 0;
  std::string before_text;
  std::string after_text;
  for (int i = 0; i < quotes; ++i) {
    // pick(3) gives a jump of 1 to 5 days, needed for swaps: 500 steps of seven seconds cover less
    // than an hour. The odd 123 ns keep the times off whole milliseconds.
    t += chance(0.01) ? kNsPerDay * static_cast<std::int64_t>(pick(3)) : 7'000'000'123;
    mid *= 1 + uniform(-0.0015, 0.0015);
    const double spread = uniform(0, 0.0003);
    if (chance(0.05)) {
      b.on_tick(t, mid + 0.001, mid);  // crossed: ignored
    } else {
      b.on_tick(t, mid, mid + spread);
    }
    check_invariants(b, initial, statuses);
    if (::testing::Test::HasFailure()) return failures;

    // Copied before each operation, but turned into text only if the call fails, which keeps the
    // successful steps cheaper.
    const Broker before = b;
    const std::uint64_t orders = b.orders().size();
    const std::uint64_t positions = b.positions().size();
    const std::int64_t now = b.last_tick_ns().value_or(0);
    bool failed = false;
    // Counts only an error as failure; a fill_market_order that answers NotFilled is still a
    // success.
    auto note = [&](const auto& r) { failed = !r; };
    switch (std::uniform_int_distribution<int>(0, 15)(rng)) {
      case 0: note(b.place_market_and_fill(side(), volume(), now)); break;
      case 1: note(b.place_limit(side(), volume(), price_near(mid), now)); break;
      case 2: note(b.place_stop(side(), volume(), price_near(mid), now)); break;
      case 3: note(b.place_linked_limit(side(), volume(), price_near(mid), pick(positions), now)); break;
      case 4: note(b.place_linked_stop(side(), volume(), price_near(mid), pick(positions), now)); break;
      case 5: {
        EntryProtection p;
        if (chance(0.7)) p.sl = price_near(mid * 0.995);
        if (chance(0.7)) p.tp = price_near(mid * 1.005);
        const Side s = side();
        // The prices above are drawn for a buy, stop below and target above. For a sell they trade
        // places, and a missing one stays missing.
        if (s == Side::Sell) std::swap(p.sl, p.tp);
        if (chance(0.5)) {
          note(b.place_protected_market_and_fill(s, volume(), p, now));
        } else {
          note(b.place_protected_limit(s, volume(), price_near(mid), p, now));
        }
        break;
      }
      case 6: note(b.replace_sl(pick(positions), price_near(mid * 0.997), now)); break;
      case 7: note(b.replace_tp(pick(positions), price_near(mid * 1.003), now)); break;
      case 8:
      case 9: {
        auto id = b.close_position(pick(positions), now);
        // Judges only the creation of the close order; a refused close must leave no trace, while
        // a created one is filled next.
        note(id);
        if (id) b.execute_market_order(*id);
        break;
      }
      case 10: {
        // A third of a random volume is rarely a whole hundredth, and may be negative.
        auto id = b.close_partial(pick(positions), volume() / 3, now);
        note(id);
        if (id) b.execute_market_order(*id);
        break;
      }
      case 11: note(b.cancel_order(pick(orders))); break;
      case 12: note(b.modify_order(pick(orders), price_near(mid))); break;
      case 13: note(b.set_oco_pair(pick(orders), pick(orders))); break;
      case 14: (void)b.clear_oco_pair(pick(orders), pick(orders)); break;
      case 15: note(b.fill_market_order(pick(orders))); break;
    }
    if (failed) {
      ++failures;
      after_text.clear();
      before_text.clear();
      b.snapshot().serialize(after_text);
      before.snapshot().serialize(before_text);
      EXPECT_EQ(after_text, before_text) << "a failing call changed the account at step " << i;
      if (::testing::Test::HasFailure()) return failures;
    }
    check_invariants(b, initial, statuses);
    if (::testing::Test::HasFailure()) return failures;
  }
  positions_made += b.positions().size();
  return failures;
}

// 20,000 quotes in all, in sessions of 500 so that each step's full
// snapshot comparison stays cheap.
TEST(BrokerProperties, RandomSessionsKeepTheBooksBalanced) {
  int failures = 0;
  std::size_t positions = 0;
  for (unsigned seed = 1; seed <= 40 && !HasFailure(); ++seed) {
    // Odd seeds hedge and even seeds net, 20 sessions each.
    const PositionMode mode = seed % 2 == 0 ? PositionMode::Netting : PositionMode::Hedging;
    failures += run_random_session(mode, seed, 500, positions);
  }
  // The runs must have exercised both outcomes and real trading.
  EXPECT_GT(failures, 2000);
  EXPECT_GT(positions, 1000u);
}

}  // namespace
}  // namespace vd::broker
