// Quote processing and snapshot serialisation of the simulated broker.
// Baselines in the same run: a walk over every order ever placed (what a scan
// without the pending index costs per quote) and nlohmann::json writing the
// same snapshot.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "broker_core/broker.hpp"

namespace {

using namespace vd::broker;

// 19,723 whole days plus one hour, in nanoseconds, so the simulated clock starts at 01:00 of a
// day.
constexpr std::int64_t kStart = 19723LL * 86'400'000'000'000LL + 3'600'000'000'000LL;

// open positions, pending (never triggering) orders, finished orders.
Broker make_account(int open, int pending, int finished) {
  // Hedging mode lets the alternating buys and sells stand side by side as separate positions,
  // where netting would offset them. The quote comes before any order, so the market fills have a
  // price to fill at.
  AccountSettings s;
  s.initial_balance = 1e9;
  s.position_mode = PositionMode::Hedging;
  Broker b(s);
  b.on_tick(kStart, 1.1, 1.1002);
  for (int i = 0; i < finished; ++i) {
    // A buy limit at 0.5 is far below the ask of 1.1002, so the order is still pending when it is
    // cancelled, and it ends as a finished order without opening a position.
    auto id = b.place_limit(Side::Buy, 0.01, 0.5, kStart);
    (void)b.cancel_order(*id);
  }
  for (int i = 0; i < open; ++i) (void)b.place_market_and_fill(i % 2 ? Side::Buy : Side::Sell, 0.1, kStart);
  // Odd orders buy at 0.5 and even ones sell at 2.0. The benchmarks' quotes stay near 1.1, so none
  // fills and the pending count holds for the whole run.
  for (int i = 0; i < pending; ++i) (void)b.place_limit(i % 2 ? Side::Buy : Side::Sell, 0.1, i % 2 ? 0.5 : 2.0, kStart);
  return b;
}

void BM_OnTick(benchmark::State& state) {
  Broker b = make_account(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                          static_cast<int>(state.range(2)));
  std::int64_t t = kStart;
  double bid = 1.1;
  int i = 0;
  for (auto _ : state) {
    t += 100'000'000;
    // The bid alternates between 1.1001 and 1.0999, so each call brings a changed price, 100 ms
    // after the one before.
    bid = (++i & 1) ? 1.1001 : 1.0999;
    b.on_tick(t, bid, bid + 0.0002);
  }
  benchmark::DoNotOptimize(b.equity());
  state.SetItemsProcessed(state.iterations());
}
// Comparing the runs with 0 and 10,000 finished orders, other arguments equal, shows whether a
// quote's cost grows with the order history.
BENCHMARK(BM_OnTick)->ArgNames({"open", "pending", "finished"})->ArgsProduct({{0, 10, 200}, {0, 50, 1000}, {0, 10000}});

// Baseline: one pass over every order ever placed testing the trigger, the
// per-quote work of a scan that does not skip finished orders.
void BM_ScanEveryOrderBaseline(benchmark::State& state) {
  Broker b = make_account(0, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // A reference into the broker, not a copy; the loop places nothing, so it stays valid.
  const std::vector<Order>& orders = b.orders();
  double ask = 1.1002;
  for (auto _ : state) {
    int fired = 0;
    for (const Order& o : orders) {
      if (o.status != OrderStatus::Pending) continue;
      // Buys test the ask and sells the bid, which is the ask less the 0.0002 spread. With limits
      // of 0.5 and 2.0 the count stays 0.
      if (o.limit_price && (o.side == Side::Buy ? ask <= *o.limit_price : ask - 0.0002 >= *o.limit_price)) ++fired;
    }
    benchmark::DoNotOptimize(fired);
    // The tiny step makes each pass depend on a new price, so the compiler cannot compute the scan
    // once and reuse it; it is too small to reach a limit.
    ask += 1e-12;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanEveryOrderBaseline)->ArgNames({"pending", "finished"})->ArgsProduct({{50, 1000}, {0, 10000}});

// Both snapshot benchmarks use this same account, so their times compare.
Broker snapshot_account() { return make_account(200, 1000, 1000); }

void BM_SnapshotSerialize(benchmark::State& state) {
  const Broker b = snapshot_account();
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the string's memory, so later passes don't pay again for growing it. Taking
    // the snapshot is part of the timed work, here and in the baseline.
    out.clear();
    b.snapshot().serialize(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_SnapshotSerialize);

// An empty optional becomes JSON null. The separate integer overload keeps ids whole: 7 is written
// as 7, where a double would give 7.0.
nlohmann::ordered_json opt(const std::optional<double>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; }
nlohmann::ordered_json opt(const std::optional<std::uint64_t>& v) {
  return v ? nlohmann::ordered_json(*v) : nullptr;
}

// Baseline: the same document built and written by nlohmann::json.
void BM_SnapshotNlohmannBaseline(benchmark::State& state) {
  const Broker b = snapshot_account();
  std::size_t size = 0;
  for (auto _ : state) {
    const AccountSnapshot s = b.snapshot();
    // The ordered type writes keys in the order they are assigned, so the sequence of assignments
    // below sets the layout of the text; the plain json type would sort them.
    nlohmann::ordered_json j;
    j["balance"] = s.balance;
    j["equity"] = s.equity;
    j["usedMargin"] = s.used_margin;
    j["freeMargin"] = s.free_margin;
    j["marginLevel"] = s.margin_level;
    j["commissionPaid"] = s.commission_paid;
    j["swapPaid"] = s.swap_paid;
    j["marginStopOut"] = s.margin_stop_out;
    j["costModel"] = {{"contractSize", s.cost_model.contract_size}, {"leverage", s.cost_model.leverage}};
    j["positionMode"] = position_mode_json(s.position_mode);
    auto& orders = j["orders"] = nlohmann::ordered_json::array();
    for (const OrderView& o : *s.orders) {
      nlohmann::ordered_json x;
      x["id"] = o.id;
      x["side"] = side_json(o.side);
      x["kind"] = kind_json(o.kind);
      x["volume"] = o.volume;
      x["status"] = status_json(o.status);
      x["createdAtMs"] = o.created_at_ms;
      x["fillPrice"] = opt(o.fill_price);
      x["fillAtMs"] = opt(o.fill_at_ms);
      x["linkedPosition"] = opt(o.linked_position);
      x["ocoPeer"] = opt(o.oco_peer);
      x["limitPrice"] = opt(o.limit_price);
      x["stopPrice"] = opt(o.stop_price);
      x["commission"] = o.commission;
      // Constant null, as make_account places no order with protection.
      x["entryProtection"] = nullptr;
      orders.push_back(std::move(x));
    }
    // Adding this key can move the document's elements in memory, so the orders reference above
    // must not be used from here on.
    auto& positions = j["positions"] = nlohmann::ordered_json::array();
    for (const PositionView& p : s.positions) {
      nlohmann::ordered_json x;
      x["id"] = p.id;
      x["side"] = side_json(p.side);
      x["volume"] = p.volume;
      x["avgEntryPrice"] = p.avg_entry_price;
      x["openedAtMs"] = p.opened_at_ms;
      x["closedAtMs"] = opt(p.closed_at_ms);
      x["closePrice"] = opt(p.close_price);
      x["realizedPnl"] = p.realized_pnl;
      x["floatingPnl"] = p.floating_pnl;
      x["commission"] = p.commission;
      x["swap"] = p.swap;
      positions.push_back(std::move(x));
    }
    const std::string text = j.dump();
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  // The rate counts this writer's own text, whose length may differ from the serializer's if
  // numbers are formatted differently; time per iteration is the direct comparison.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SnapshotNlohmannBaseline);

}  // namespace
