// Playback at the top speed (no waits) through the broker and the event
// batching, to a sink that drops events and to the JSON sink with a dropping
// emitter; with 0, 1,000 and 10,000 finished orders, events built and framed
// as the command server frames them, and played through the real command
// server to a client that reads every event (the path the page meets); the
// exact advance over 1 M ticks with every practice rule on; and
// the rebuild after a jump to the end of a 10 M-tick file with 10,000
// actions. Baselines in the same run: the same ticks fed to a bare broker,
// and the advance with no rule on.
#include <benchmark/benchmark.h>

#include <random>

#include "common/testing/temp_dir.hpp"
#include "shell/command_server.hpp"
#include "shell/page_assets.hpp"
#include "ws_test_client.hpp"
#include "replay/advance.hpp"
#include "replay/engine.hpp"
#include "replay/events.hpp"
#include "replay/playback.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace {

using namespace vd;
using project::TradeAction;

constexpr std::int64_t kT0 = 1'700'000'000'000'000'000;

// A random walk, 250 ms apart, written in pieces.
void write_walk(const std::filesystem::path& file, std::uint64_t n) {
  auto w = tickbin::TickbinWriter::create(file, "EURUSD", 5);
  std::mt19937_64 rng(42);
  double bid = 1.1;
  std::vector<tickbin::Tick> chunk;
  for (std::uint64_t i = 0; i < n; ++i) {
    bid += (static_cast<double>(rng() % 21) - 10) * 0.00001;
    if (bid < 1.0) bid = 1.0;
    chunk.push_back({kT0 + static_cast<std::int64_t>(i) * 250'000'000, bid, bid + 0.00015});
    if (chunk.size() == 1 << 16) {
      (void)w->append_ticks(chunk);
      chunk.clear();
    }
  }
  (void)w->append_ticks(chunk);
  (void)std::move(*w).finish();
}

struct Files {
  testing::TempDir dir;
  std::filesystem::path million = dir / "1m.tickbin";
  std::filesystem::path ten_million = dir / "10m.tickbin";
  Files() { write_walk(million, 1'000'000); }
  // A walk of `n` ticks, written once.
  std::filesystem::path walk(std::uint64_t n) {
    const auto path = dir / (std::to_string(n) + ".tickbin");
    if (!std::filesystem::exists(path)) write_walk(path, n);
    return path;
  }
  const std::filesystem::path& big() {
    if (!std::filesystem::exists(ten_million)) write_walk(ten_million, 10'000'000);
    return ten_million;
  }
};

Files& files() {
  static Files f;
  return f;
}

class DroppingSink final : public replay::ReplayEventSink {
 public:
  void on_tick(const replay::TickEvent&) override {}
  void on_tick_batch(std::uint64_t, std::span<const replay::TickEvent> ticks) override { ticks_ += ticks.size(); }
  void on_finished(std::uint64_t) override {}
  void on_account_tick(replay::AccountTickEvent) override { ++accounts_; }
  std::uint64_t ticks_ = 0, accounts_ = 0;
};

// Two open positions, one with a stop-loss, and two pending orders that
// never fill.
broker::Broker broker_with_orders(const tickbin::Tick& first) {
  broker::Broker b{broker::AccountSettings{}};
  b.on_tick(first.time_ns, first.bid, first.ask);
  (void)b.place_market_and_fill(broker::Side::Buy, 1, first.time_ns);
  (void)b.place_market_and_fill(broker::Side::Sell, 0.5, first.time_ns);
  (void)b.replace_sl(1, 0.5, first.time_ns);
  (void)b.place_limit(broker::Side::Buy, 0.1, 0.5, first.time_ns);
  (void)b.place_stop(broker::Side::Buy, 0.1, 5.0, first.time_ns);
  return b;
}

// The same two positions and pending orders behind `finished` orders that
// were placed and cancelled before playback starts.
broker::Broker broker_with_history(const tickbin::Tick& first, std::int64_t finished) {
  broker::Broker b = broker_with_orders(first);
  for (std::int64_t i = 0; i < finished; ++i) {
    if (auto id = b.place_limit(broker::Side::Buy, 0.1, 0.5, first.time_ns)) (void)b.cancel_order(*id);
  }
  return b;
}

// `warm_up`, when given, runs after one unmeasured playback (the page then
// holds the order list, as it does once it has shown the account).
void run_playback(benchmark::State& state, std::shared_ptr<replay::ReplayEventSink> sink,
                  std::int64_t finished = 0, std::function<void()> after_each = {},
                  std::optional<std::filesystem::path> file = std::nullopt, std::function<void()> warm_up = {}) {
  auto source = std::make_shared<const tickbin::MarketDataSource>(
      std::move(tickbin::MarketDataSource::open(file ? *file : files().million)).value());
  const broker::Broker initial = broker_with_history(*source->tick_at(0), finished);
  replay::PlaybackContext ctx;
  ctx.source = source;
  ctx.sink = std::move(sink);
  ctx.playback = std::make_shared<replay::Guarded<replay::PlaybackState>>();
  ctx.broker = std::make_shared<replay::Guarded<replay::SessionBroker>>(initial, 0);
  ctx.trade_log = std::make_shared<replay::Guarded<replay::TradeLog>>();
  ctx.clock = replay::steady_playback_clock();
  ctx.stop = ctx.playback->value.stop;
  ctx.project_id = 1;
  auto reset = [&] {
    ctx.playback->value.cursor = 0;
    ctx.playback->value.speed = std::numeric_limits<double>::infinity();
    ctx.playback->value.playing = true;
    ctx.broker->value = replay::SessionBroker(initial, 0);
  };
  if (warm_up) {
    reset();
    replay::playback_loop(ctx);
    if (after_each) after_each();
    warm_up();
  }
  for (auto _ : state) {
    state.PauseTiming();
    reset();
    state.ResumeTiming();
    replay::playback_loop(ctx);
    if (after_each) after_each();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(source->tick_count()));
}

void BM_PlaybackTopSpeedDroppingSink(benchmark::State& state) {
  auto sink = std::make_shared<DroppingSink>();
  run_playback(state, sink);
  state.counters["accountEvents/run"] = static_cast<double>(sink->accounts_) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlaybackTopSpeedDroppingSink)->Unit(benchmark::kMillisecond);

void BM_PlaybackTopSpeedJsonSink(benchmark::State& state) {
  std::uint64_t bytes = 0;
  run_playback(state, replay::make_emitting_sink([&bytes](std::string_view, std::string_view payload) -> Status {
                 bytes += payload.size();
                 return {};
               }));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PlaybackTopSpeedJsonSink)->Unit(benchmark::kMillisecond);

// The cost per tick must not grow with the orders that are already finished.
void BM_PlaybackFinishedOrders(benchmark::State& state) {
  auto sink = std::make_shared<DroppingSink>();
  run_playback(state, sink, state.range(0));
}
BENCHMARK(BM_PlaybackFinishedOrders)->ArgName("finished")->Arg(0)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// The events as the server builds them: the JSON sink's text, then the frame
// the command server wraps around it for the windows (dropped there). Over
// 100,000 ticks (10,000 account events, of 2.5 MB each with 10,000 orders).
void BM_PlaybackFinishedOrdersFramedEvents(benchmark::State& state) {
  constexpr std::uint64_t kTicks = 100'000;
  std::uint64_t bytes = 0;
  run_playback(state,
               replay::make_emitting_sink([&bytes](std::string_view event, std::string_view payload) -> Status {
                 std::string frame = "{\"event\":\"" + std::string(event) + "\",\"payload\":";
                 frame += payload;
                 frame += '}';
                 bytes += frame.size();
                 benchmark::DoNotOptimize(frame.data());
                 return {};
               }),
               state.range(0), {}, files().walk(kTicks));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PlaybackFinishedOrdersFramedEvents)->ArgName("finished")->Arg(0)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// Through the command server: a window listening to the three playback
// events reads every one until the finished event; the time runs until it
// has read that. 20,000 ticks: ticks/s is the figure to compare across the
// arguments (the aim: 0.9 of the figure without orders at 10,000 orders),
// and orderLists/run the account events that carried the order list (2.5 MB
// of it with 10,000 orders). Each measured play starts again over the orders
// of a first, unmeasured one, which the window then holds.
void BM_PlaybackThroughServerFinishedOrders(benchmark::State& state) {
  auto server = shell::CommandServer::start(
      {.assets = &shell::embedded_page_assets(), .max_queued_bytes = std::size_t{2} << 30});
  auto window = shell::testing::WsTestClient::connect({.port = (*server)->port(), .token = (*server)->token()});
  for (const char* event : {"jvr://tick_batch", "jvr://account_tick", "jvr://finished"}) {
    (void)(*window)->request(std::string(R"({"kind":"listen","event":")") + event + "\"}");
  }
  const std::uint64_t ticks = 20'000;
  std::uint64_t events = 0, order_lists = 0;
  auto read_until_finished = [&] {
    for (;;) {
      auto event = (*window)->next_event(60'000);
      if (!event) {
        state.SkipWithError("no event within a minute");
        return;
      }
      ++events;
      if (event->find("\"orders\":") != std::string::npos) ++order_lists;
      if (event->find("\"jvr://finished\"") != std::string::npos) return;
    }
  };
  run_playback(state,
               replay::make_emitting_sink([&](std::string_view event, std::string_view payload) -> Status {
                 (*server)->emit_to_all(event, payload);
                 return {};
               }),
               state.range(0), read_until_finished, files().walk(ticks), [&] { events = order_lists = 0; });
  state.counters["events/run"] = static_cast<double>(events) / static_cast<double>(state.iterations());
  state.counters["orderLists/run"] = static_cast<double>(order_lists) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlaybackThroughServerFinishedOrders)->ArgName("finished")->Arg(0)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BaselineBrokerFeedFinishedOrders(benchmark::State& state) {
  auto file = tickbin::TickFile::open(files().million);
  const broker::Broker initial = broker_with_history(file->ticks()[0], state.range(0));
  for (auto _ : state) {
    broker::Broker b = initial;
    for (const tickbin::Tick& t : file->ticks()) b.on_tick(t.time_ns, t.bid, t.ask);
    benchmark::DoNotOptimize(b.equity());
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_BaselineBrokerFeedFinishedOrders)->ArgName("finished")->Arg(0)->Arg(10000)
    ->Unit(benchmark::kMillisecond);

void BM_BaselineBrokerFeed1M(benchmark::State& state) {
  auto file = tickbin::TickFile::open(files().million);
  const broker::Broker initial = broker_with_orders(file->ticks()[0]);
  for (auto _ : state) {
    broker::Broker b = initial;
    for (const tickbin::Tick& t : file->ticks()) b.on_tick(t.time_ns, t.bid, t.ask);
    benchmark::DoNotOptimize(b.equity());
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_BaselineBrokerFeed1M)->Unit(benchmark::kMillisecond);

// A ladder of limit orders around the start price: positions open as the
// walk visits their levels, and the rules trail and close them.
void run_advance(benchmark::State& state, const replay::ExactAdvanceRiskSettings& risk) {
  replay::ReplayEngine engine;
  project::ProjectDiskState record;
  for (int i = 1; i <= 100; ++i) {
    const double step = 0.0004 * i;
    record.trade_log.push_back({TradeAction::PlaceLimit{0, broker::Side::Buy, 0.1, 1.1 - step, 0}});
    record.trade_log.push_back({TradeAction::PlaceLimit{0, broker::Side::Sell, 0.1, 1.1 + step, 0}});
  }
  std::uint64_t actions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::uint64_t id = engine.open_session(files().million, record)->id;
    state.ResumeTiming();
    auto done = replay::advance_cursor_exact(engine, id, 1'000'000, risk);
    benchmark::DoNotOptimize(done);
    state.PauseTiming();
    actions = engine.project_state_snapshot(id)->trade_log.size() - record.trade_log.size();
    (void)engine.remove_session(id);
    state.ResumeTiming();
  }
  state.counters["ruleActions"] = static_cast<double>(actions);
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}

void BM_AdvanceExact1MAllRules(benchmark::State& state) {
  replay::ExactAdvanceRiskSettings risk;
  risk.trailing_stop_distance = 0.0008;
  risk.max_hold_minutes = 45;
  risk.daily_max_loss = 1e9;
  risk.pause_on_trade_close = false;
  run_advance(state, risk);
}
BENCHMARK(BM_AdvanceExact1MAllRules)->Unit(benchmark::kMillisecond);

void BM_BaselineAdvanceExact1MNoRules(benchmark::State& state) { run_advance(state, {}); }
BENCHMARK(BM_BaselineAdvanceExact1MNoRules)->Unit(benchmark::kMillisecond);

// 10,000 actions spread over the file: limits placed and cancelled, small
// positions opened and closed.
void BM_JumpToEndRebuild10M(benchmark::State& state) {
  const auto& file = files().big();
  constexpr std::uint64_t kTicks = 10'000'000, kActions = 10'000, gap = kTicks / kActions;
  project::ProjectDiskState record;
  std::uint64_t order = 0;
  for (std::uint64_t i = 0; i < kActions; i += 4) {
    const std::uint64_t c = 1 + i * gap;
    record.trade_log.push_back({TradeAction::PlaceLimit{c, broker::Side::Buy, 0.1, 0.5, 0}});
    record.trade_log.push_back({TradeAction::Cancel{c + gap, ++order}});
    record.trade_log.push_back({TradeAction::PlaceMarket{c + 2 * gap, broker::Side::Buy, 0.1, 0}});
    record.trade_log.push_back({TradeAction::CloseAll{c + 3 * gap, std::nullopt, 0}});
    order += 2;
  }
  replay::ReplayEngine engine;
  const std::uint64_t id = engine.open_session(file, record)->id;
  for (auto _ : state) {
    auto moved = engine.set_cursor(id, kTicks);
    benchmark::DoNotOptimize(moved);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTicks));
}
BENCHMARK(BM_JumpToEndRebuild10M)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BaselineBrokerFeed10M(benchmark::State& state) {
  auto file = tickbin::TickFile::open(files().big());
  for (auto _ : state) {
    broker::Broker b{broker::AccountSettings{}};
    for (const tickbin::Tick& t : file->ticks()) b.on_tick(t.time_ns, t.bid, t.ask);
    benchmark::DoNotOptimize(b.equity());
  }
  state.SetItemsProcessed(state.iterations() * 10'000'000);
}
BENCHMARK(BM_BaselineBrokerFeed10M)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
