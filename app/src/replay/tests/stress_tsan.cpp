// Four threads send random trading, account and query commands to two
// sessions at once (each request runs on its sender's thread, as bodies on
// the pool would): no race, no deadlock, and each account is still the one
// its trade log rebuilds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "replay/rebuild.hpp"
#include "support.hpp"

namespace vd::replay {
namespace {

using nlohmann::json;

// Nothing sent here moves a cursor, so both sessions stay at 100 delivered ticks from start to
// end. That is what lets the final check rebuild to a fixed 100.
TEST(ReplayStress, FourThreadsTwoSessions) {
  TempDir data;
  testing::write_tick_file(data / "s.tickbin", testing::make_ticks(500));
  testing::ReplayDesk desk;
  std::uint64_t ids[2];
  for (auto& id : ids) {
    project::ProjectDiskState record;
    record.cursor = 100;
    // Both sessions read the same file, so the threads share the tick data as well as the engine.
    id = desk.engine().open_session(data / "s.tickbin", record)->id;
  }

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The seed is 1234 plus the thread number, so a thread draws the same sequence on each run.
      // How the threads interleave, and how far each gets, still varies.
      std::mt19937_64 rng(1234 + t);
      auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
      while (std::chrono::steady_clock::now() < until) {
        const std::uint64_t id = ids[pick(2)];
        const char* side = pick(2) ? "buy" : "sell";
        // One value from 1 to 20 serves as volume factor, price offset, order id and position id.
        // Small ids make the threads hit each other's orders often.
        const std::uint64_t some = 1 + static_cast<std::uint64_t>(pick(20));
        switch (pick(12)) {
          // Replies are ignored on purpose: refusals for an unknown order or no open position are
          // expected. An exception out of call() would end the whole process, since nothing
          // catches it in the thread.
          case 0: desk.call("jvr_place_market_order", {{"projectId", id}, {"side", side}, {"volume", 0.01 * some}}); break;
          case 1: desk.call("jvr_place_limit_order", {{"projectId", id}, {"side", side}, {"volume", 0.1}, {"limitPrice", 1.09 + 0.001 * some}}); break;
          case 2: desk.call("jvr_place_stop_order", {{"projectId", id}, {"side", side}, {"volume", 0.1}, {"stopPrice", 1.1 + 0.001 * some}}); break;
          case 3: desk.call("jvr_cancel_order", {{"projectId", id}, {"orderId", some}}); break;
          case 4: desk.call("jvr_set_oco_pair", {{"projectId", id}, {"a", some}, {"b", some + 1}}); break;
          case 5: desk.call("jvr_close_position", {{"projectId", id}}); break;
          case 6: desk.call("jvr_close_partial_position", {{"projectId", id}, {"volume", 0.01}}); break;
          case 7: desk.call("jvr_replace_sl", {{"projectId", id}, {"positionId", some}, {"price", 1.0}}); break;
          case 8: desk.call("jvr_get_account", {{"projectId", id}}); break;
          // Balances run from 10001 to 10020. Each accepted change rebuilds the account while
          // other threads place orders.
          case 9: desk.call("jvr_set_initial_balance", {{"projectId", id}, {"initialBalance", 10000 + some}}); break;
          // Starts run from 10 to 200, so 50 ticks always fit in the 500.
          case 10: desk.call("jvr_get_ticks", {{"projectId", id}, {"start", some * 10}, {"count", 50}}); break;
          default: desk.call("jvr_get_project_state", {{"projectId", id}}); break;
        }
        // Relaxed order is enough for a plain count, because the joins make all additions visible
        // before it is read.
        calls.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  // A deadlock shows up here as a join that never returns, not as a failed check.
  for (auto& th : threads) th.join();
  EXPECT_GT(calls.load(), 100);

  auto source = tickbin::MarketDataSource::open(data / "s.tickbin");
  ASSERT_TRUE(source);
  for (std::uint64_t id : ids) {
    auto record = desk.engine().project_state_snapshot(id);
    auto settings = desk.engine().account_settings(id);
    ASSERT_TRUE(record && settings);
    const auto live = desk.call("jvr_get_account", {{"projectId", id}}).text;
    // The settings come from the live session because its balance was changed at random. Comparing
    // serialised text makes any difference in orders, positions or balance count.
    EXPECT_EQ(rebuild_to_cursor(*settings, *source, 100, record->trade_log).snapshot().serialize(), live);
  }
}

}  // namespace
}  // namespace vd::replay
