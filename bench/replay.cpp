// Opening a session whose trade log holds 100,000 actions (the rebuild is the
// cost), reading 10,000 ticks as the page does, and seeking by time.
// Baselines in the same run: feeding the same ticks to a broker without any
// action, nlohmann::json writing the same tick list, std::lower_bound over
// the mapped ticks.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "broker_core/snapshot.hpp"
#include "common/testing/temp_dir.hpp"
#include "dispatch/dispatcher.hpp"
#include "replay/commands.hpp"
#include "replay/engine.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace {

using namespace vd;
using project::TradeAction;

// Times a replay session against one generated tick file that every benchmark here shares. The
// first use of the fixture writes the file and builds a matching trade log. The open benchmark
// hands that log to an engine, while the page-style reads and the seeks use a desk whose session
// has no log. The baselines read the same file directly and count the same items or walk the same
// targets, so the figures can be compared.
constexpr std::uint64_t kTicks = 1'000'000;
constexpr std::uint64_t kActions = 100'000;

struct Fixture {
  testing::TempDir dir;
  std::filesystem::path file = dir / "bench.tickbin";
  std::vector<TradeAction> log;

  Fixture() {
    auto w = tickbin::TickbinWriter::create(file, "EURUSD", 5);
    std::vector<tickbin::Tick> ticks;
    for (std::uint64_t i = 0; i < kTicks; ++i) {
      const double bid = 1.1 + 0.0001 * static_cast<double>(i % 97);
      // Ticks lie 250 ms apart, so the million of them span 250,000 seconds; the seek benchmarks
      // wrap at that same span and must change with it.
      ticks.push_back({1'700'000'000'000'000'000 + static_cast<std::int64_t>(i) * 250'000'000, bid, bid + 0.0002});
    }
    (void)w->append_ticks(ticks);
    (void)std::move(*w).finish();
    // Pending orders placed and cancelled, and small positions opened and
    // closed, spread over the whole file.
    const std::uint64_t gap = kTicks / kActions;
    std::uint64_t order = 0;
    // Each pass adds four actions whose cursors are 10 ticks apart: i = 0 gives 1, 11, 21 and 31,
    // and i = 4 starts at 41. The log is therefore in cursor order, and its last action, at
    // 999,991, still lies within the file.
    for (std::uint64_t i = 0; i < kActions; i += 4) {
      const std::uint64_t c = 1 + i * gap;
      // The bid stays between 1.1 and 1.1096, so a buy limit at 0.5 is not reached and is still
      // pending when the next action cancels it.
      log.push_back({TradeAction::PlaceLimit{c, broker::Side::Buy, 0.1, 0.5, 0}});
      // The count assumes that order ids run from 1 in the order of placing: the first limit is 1,
      // the market order and its close take 2 and 3, so the next cancel names 4.
      log.push_back({TradeAction::Cancel{c + gap, ++order}});
      log.push_back({TradeAction::PlaceMarket{c + 2 * gap, broker::Side::Buy, 0.1, 0}});
      log.push_back({TradeAction::CloseAll{c + 3 * gap, std::nullopt, 0}});
      order += 2;  // the market order and its closing order
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_OpenWithTradeLog(benchmark::State& state) {
  Fixture& f = fixture();
  replay::ReplayEngine engine;
  for (auto _ : state) {
    project::ProjectDiskState record;
    // The cursor stands beyond every action in the log, so the whole log belongs to the state
    // being rebuilt.
    record.cursor = kTicks;
    // The record is moved into the engine, so each run needs its own; copying the 100,000 actions
    // is part of the timed work.
    record.trade_log = f.log;
    auto info = engine.open_session(f.file, std::move(record));
    benchmark::DoNotOptimize(info);
    // Removal is not timed, but it has to happen in each run, or sessions would pile up in the
    // engine that all runs share.
    state.PauseTiming();
    (void)engine.remove_session(info->id);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTicks));
}
BENCHMARK(BM_OpenWithTradeLog)->Unit(benchmark::kMillisecond);

void BM_BaselineFeedTicksNoActions(benchmark::State& state) {
  auto file = tickbin::TickFile::open(fixture().file);
  for (auto _ : state) {
    broker::Broker b{broker::AccountSettings{}};
    for (const tickbin::Tick& t : file->ticks()) b.on_tick(t.time_ns, t.bid, t.ask);
    benchmark::DoNotOptimize(b.last_bid());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTicks));
}
BENCHMARK(BM_BaselineFeedTicksNoActions)->Unit(benchmark::kMillisecond);

// Members are built in the order they are declared, so the registry and both executors must stay
// above the dispatcher constructed from them.
struct Desk {
  std::shared_ptr<replay::ReplayEngine> engine = std::make_shared<replay::ReplayEngine>();
  dispatch::StateRegistry states;
  dispatch::InlineExecutor serial, pool;
  dispatch::Dispatcher d{states, serial, pool};
  std::uint64_t id = 0;
  Desk() {
    (void)states.add(dispatch::kEngineState, engine);
    (void)states.add(dispatch::kSessionsState, std::make_shared<replay::NoWaveSessions>());
    replay::ReplayCommandContext ctx;
    ctx.app_data_dir = [] { return Result<std::filesystem::path, std::string>(unexpected(std::string("none"))); };
    ctx.fresh_record_settings = [] { return project::FreshRecordSettings{}; };
    (void)replay::attach_replay_commands(d, ctx);
    id = engine->open_session(fixture().file, std::nullopt)->id;
  }
};

void BM_GetTicks10000(benchmark::State& state) {
  Desk desk;
  const std::string payload = R"({"projectId":)" + std::to_string(desk.id) + R"(,"start":500000,"count":10000})";
  std::size_t bytes = 0;
  for (auto _ : state) {
    desk.d.call("jvr_get_ticks", payload, [&](dispatch::Reply r) { bytes = r.data.size(); });
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_GetTicks10000)->Unit(benchmark::kMicrosecond);

void BM_BaselineNlohmannTicks10000(benchmark::State& state) {
  auto file = tickbin::TickFile::open(fixture().file);
  std::size_t bytes = 0;
  for (auto _ : state) {
    nlohmann::json out = nlohmann::json::array();
    // The same ticks as the command's payload asks for: start 500,000 and count 10,000.
    for (std::uint64_t i = 500'000; i < 510'000; ++i) {
      const tickbin::Tick& t = file->ticks()[i];
      out.push_back({{"idx", i}, {"timeMs", broker::ns_to_ms(t.time_ns)}, {"bid", t.bid}, {"ask", t.ask}});
    }
    bytes = out.dump().size();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_BaselineNlohmannTicks10000)->Unit(benchmark::kMicrosecond);

void BM_Seek(benchmark::State& state) {
  Desk desk;
  std::int64_t t = 1'700'000'000'000'000'000;
  for (auto _ : state) {
    // The step is about 31.1 tick spacings, so most targets fall between two ticks, and the file
    // is crossed in about 32,000 steps.
    t += 7'777'777'777;
    if (t > 1'700'000'000'000'000'000 + 250'000'000LL * static_cast<std::int64_t>(kTicks)) t = 1'700'000'000'000'000'000;
    benchmark::DoNotOptimize(desk.engine->seek(desk.id, t));
  }
}
BENCHMARK(BM_Seek);

void BM_SeekCommand(benchmark::State& state) {
  Desk desk;
  // One fixed target, 123,456.5 ms after the first tick, which lies between ticks 493 and 494.
  const std::string payload = R"({"projectId":)" + std::to_string(desk.id) + R"(,"timeMs":1700000123456.5})";
  for (auto _ : state) desk.d.call("jvr_seek_ms", payload, [](dispatch::Reply r) { benchmark::DoNotOptimize(r); });
}
BENCHMARK(BM_SeekCommand);

void BM_BaselineLowerBound(benchmark::State& state) {
  auto file = tickbin::TickFile::open(fixture().file);
  const auto ticks = file->ticks();
  std::int64_t t = 1'700'000'000'000'000'000;
  for (auto _ : state) {
    // The same step and wrap as in BM_Seek, so both look up the same sequence of times.
    t += 7'777'777'777;
    if (t > 1'700'000'000'000'000'000 + 250'000'000LL * static_cast<std::int64_t>(kTicks)) t = 1'700'000'000'000'000'000;
    auto it = std::lower_bound(ticks.begin(), ticks.end(), t,
                               [](const tickbin::Tick& x, std::int64_t v) { return x.time_ns < v; });
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_BaselineLowerBound);

}  // namespace
