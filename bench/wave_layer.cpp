// The wave layer's own cost for one multi-timeframe analysis of 3 x 20,000
// bars (5m primary, 15m higher, 1m lower) through the orchestration: admission,
// frame loading, the worker with its synthesis, the response and its gzip
// reply. The engine is replaced by one that hands back the outputs the real
// engine gave on the same frames (recorded once before timing), so what is
// timed is the layer; the same call with the real engine runs beside it.
// Also: the reply of a repeated request, answered from the result cache.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/testing/temp_dir.hpp"
#include "quantile.hpp"
#include "replay/engine.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "wave/analysis/orchestration.hpp"
#include "wave/commands/transport.hpp"
#include "wave_walk.hpp"

namespace {

using namespace vd;
using namespace vd::wave_session;
namespace inc = vd::wave_core::incremental;

// One tick per minute of a random walk over `minutes`.
struct Market {
  testing::TempDir dir;
  replay::ReplayEngine engine;
  std::uint64_t id = 0;
  std::uint64_t minutes = 0;

  explicit Market(std::uint64_t length) : minutes(length) {
    const auto bars = wave_core::bench::walk(length);
    std::vector<tickbin::Tick> ticks;
    ticks.reserve(bars.size());
    for (const auto& b : bars) ticks.push_back({b.time_ms * 1'000'000 + 30'000'000'000, b.close, b.close + 0.0002});
    const auto path = dir.path() / "EURUSD.tickbin";
    auto w = tickbin::TickbinWriter::create(path, "EURUSD", 5);
    if (!w || !w->append_ticks(ticks) || !std::move(*w).finish()) std::abort();
    auto opened = engine.open_session(path, std::nullopt);
    if (!opened) std::abort();
    id = opened->id;
    tickbin::wait_for_bar_cache_warmups();
    if (!engine.set_cursor(id, ticks.size())) std::abort();
  }
};

// 330 days: enough history for 20,000 bars of 15m (about 208 days) plus
// their warm-up, so every frame of the default request is at its bar limit.
Market& market() {
  static Market m(330 * 1440);
  return m;
}

// 12 days: every frame of the default request below its bar limit (17,280
// bars of 1m, 3,456 of 5m, 1,152 of 15m), so a step appends to each window
// instead of sliding it, as on a short history like the built-in sample.
Market& short_market() {
  static Market m(12 * 1440);
  return m;
}

wave_commands::WaveAnalyzeRequest request() {
  wave_commands::WaveAnalyzeRequest r;
  r.project_id = market().id;
  r.primary_granularity = tickbin::Granularity::M5;
  r.overrides = wave_commands::WaveAnalyzeOverrides{};
  r.overrides->multi_timeframe_enabled = true;
  r.overrides->higher_granularity = tickbin::Granularity::M15;
  r.overrides->lower_granularity = tickbin::Granularity::M1;
  r.overrides->max_primary_bars = 20'000;
  return r;
}

// The real engine's outputs by frame and constraint set.
struct Recorded {
  std::mutex m;
  std::map<std::string, inc::IncrementalAnalysis> outputs;

  static std::string key(const inc::IncrementalRequest& r, const wave_core::constraints::ConstraintSet* c) {
    return r.source_key + "|" + (c ? wave_core::constraints::canonical_constraint_json(*c) : std::string("auto"));
  }
  IncrementalEngine recording() {
    return [this](inc::IncrementalRequest r, const wave_core::constraints::ConstraintSet* c,
                  const wave_core::CancelFlag* cancel) -> wave_core::WaveResult<inc::IncrementalAnalysis> {
      std::string k = key(r, c);
      auto out = default_incremental_engine()(std::move(r), c, cancel);
      if (out) {
        std::lock_guard lock(m);
        outputs.emplace(std::move(k), *out);
      }
      return out;
    };
  }
  IncrementalEngine zero_cost() {
    return [this](inc::IncrementalRequest r, const wave_core::constraints::ConstraintSet* c,
                  const wave_core::CancelFlag*) -> wave_core::WaveResult<inc::IncrementalAnalysis> {
      std::lock_guard lock(m);
      const auto it = outputs.find(key(r, c));
      if (it == outputs.end()) std::abort();  // every call was recorded beforehand
      return it->second;
    };
  }
};

Recorded& recorded() {
  static Recorded r;
  static const bool once = [] {
    WaveSessionManager manager;
    if (!analyze_request(manager, market().engine, request(), r.recording())) std::abort();
    return true;
  }();
  (void)once;
  return r;
}

// A fresh manager each time: nothing cached, every frame loaded and run.
void fresh_analysis(benchmark::State& state, const IncrementalEngine& engine) {
  std::size_t document = 0, reply = 0;
  for (auto _ : state) {
    auto manager = std::make_unique<WaveSessionManager>();
    auto outcome = analyze_request(*manager, market().engine, request(), engine);
    if (!outcome) {
      state.SkipWithError(outcome.error().message.c_str());
      return;
    }
    document = outcome->bytes ? outcome->bytes->size() : 0;
    auto bytes = analysis_reply(std::move(*outcome));
    reply = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
    // Dropping the cache of a whole manager is no part of answering.
    state.PauseTiming();
    manager.reset();
    { auto dropped = std::move(outcome); }
    state.ResumeTiming();
  }
  state.counters["document_bytes"] = static_cast<double>(document);
  state.counters["reply_bytes"] = static_cast<double>(reply);
}

void BM_WaveLayerZeroCostEngine(benchmark::State& state) { fresh_analysis(state, recorded().zero_cost()); }
void BM_WaveLayerRealEngine(benchmark::State& state) { fresh_analysis(state, default_incremental_engine()); }

// The same request again: answered from the result cache and compressed.
void BM_CacheHitReply(benchmark::State& state) {
  WaveSessionManager manager;
  const auto engine = recorded().zero_cost();
  if (!analyze_request(manager, market().engine, request(), engine)) std::abort();
  std::size_t reply = 0;
  for (auto _ : state) {
    auto outcome = analyze_request(manager, market().engine, request(), engine);
    if (!outcome || outcome->bytes) {
      state.SkipWithError("not answered from the cache");
      return;
    }
    auto bytes = analysis_reply(std::move(*outcome));
    reply = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["reply_bytes"] = static_cast<double>(reply);
}

// ---- the cursor stepping on, through the server and the engine alone ----

// The page's default request: the primary frame with the higher and lower
// frames the mapping gives it, at most `primary_bars` primary bars.
wave_commands::WaveAnalyzeRequest default_request(std::uint64_t primary_bars, const Market& m = market()) {
  wave_commands::WaveAnalyzeRequest r;
  r.project_id = m.id;
  r.primary_granularity = tickbin::Granularity::M5;
  r.overrides = wave_commands::WaveAnalyzeOverrides{};
  r.overrides->multi_timeframe_enabled = true;
  r.overrides->max_primary_bars = primary_bars;
  return r;
}

// Processor time of the calling thread and of the whole process, in
// nanoseconds: on a busy machine they move far less than the clock does.
std::int64_t cpu_clock_ns(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
std::int64_t thread_cpu_ns() { return cpu_clock_ns(CLOCK_THREAD_CPUTIME_ID); }
std::int64_t process_cpu_ns() { return cpu_clock_ns(CLOCK_PROCESS_CPUTIME_ID); }

// The real engine, with the time spent in it: `ns`, the time with at least
// one engine run in flight (the frames of a request may run side by side),
// `sum_ns`, every run's own time added up, and `cpu_ns`, the processor time
// of the runs.
struct TimedEngine {
  std::mutex m;
  int in_flight = 0;
  std::chrono::steady_clock::time_point since;
  std::int64_t ns = 0, sum_ns = 0, cpu_ns = 0;

  void reset() {
    std::lock_guard lock(m);
    ns = sum_ns = cpu_ns = 0;
  }
  IncrementalEngine engine() {
    return [this](inc::IncrementalRequest r, const wave_core::constraints::ConstraintSet* c,
                  const wave_core::CancelFlag* cancel) {
      const auto t0 = std::chrono::steady_clock::now();
      {
        std::lock_guard lock(m);
        if (in_flight++ == 0) since = t0;
      }
      const std::int64_t cpu0 = thread_cpu_ns();
      auto out = default_incremental_engine()(std::move(r), c, cancel);
      const std::int64_t cpu1 = thread_cpu_ns();
      const auto t1 = std::chrono::steady_clock::now();
      std::lock_guard lock(m);
      cpu_ns += cpu1 - cpu0;
      sum_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
      if (--in_flight == 0) ns += std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - since).count();
      return out;
    };
  }
};

// Arg 0: primary bars; Arg 1: ticks the cursor moves on between requests,
// one a minute (0: a fresh manager for each request, the whole run; 1: one
// tick, mostly inside the forming 5m bar; 5: one primary bar; 50: ten). With
// a step, one manager follows the cursor as playback does: each request is
// seeded by the one before it (the first, untimed). The lower frame (1m) gets
// a new bar with every tick and, like every frame at its bar limit, slides
// its window, which takes the engine's full path. Counters: the time per
// request with an engine run in flight (`engine_ms`) and the rest of the
// request (`server_ms`: loading, synthesis, the result model, the gzip reply).
// One request at the market's current cursor through `manager`: its whole
// time and the engine runs' share of it, in milliseconds.
struct RequestCost {
  double total_ms = 0, engine_ms = 0, engine_sum_ms = 0;
  // The processor time of the process while the request ran, and of its engine runs.
  double cpu_ms = 0, engine_cpu_ms = 0;
  // The reply's pieces, and those whose text and dictionary repeat a piece of
  // the reply before it (taken from the transport memo instead of deflated).
  double pieces = 0, pieces_repeated = 0;
  // Of the pieces, those deflated ahead while the document was put together;
  // and the reply's size.
  double pieces_prepared = 0, reply_kb = 0;
};

// The pieces of `text` that compress to the bytes of a piece of `before`:
// the same length and byte for byte the same text and 32 KiB before it.
std::size_t repeated_pieces(std::string_view before, std::span<const std::size_t> before_bounds, std::string_view text,
                            std::span<const std::size_t> bounds) {
  constexpr std::size_t kDictionary = 32 * 1024;
  const auto starts = [](const std::vector<std::size_t>& ends) {
    std::vector<std::size_t> s{0};
    s.insert(s.end(), ends.begin(), ends.end() - 1);
    return s;
  };
  const auto old_ends = wave_commands::transport_piece_ends(before, before_bounds);
  const auto new_ends = wave_commands::transport_piece_ends(text, bounds);
  const auto old_starts = starts(old_ends), new_starts = starts(new_ends);
  std::size_t repeated = 0;
  for (std::size_t k = 0; k < new_ends.size(); ++k) {
    const std::size_t from = new_starts[k], d = std::min(from, kDictionary);
    for (std::size_t j = 0; j < old_ends.size(); ++j) {
      const std::size_t old_from = old_starts[j];
      if (old_ends[j] - old_from != new_ends[k] - from || std::min(old_from, kDictionary) != d) continue;
      if (before.substr(old_from - d, d + old_ends[j] - old_from) == text.substr(from - d, d + new_ends[k] - from)) {
        ++repeated;
        break;
      }
    }
  }
  return repeated;
}

// `document`, when given, receives the response text, and `bounds` where its
// frames' texts lie.
std::optional<RequestCost> timed_request(WaveSessionManager& manager, TimedEngine& timed, const IncrementalEngine& engine,
                                         std::uint64_t primary_bars, benchmark::State& state, Market& m = market(),
                                         std::string* document = nullptr, std::vector<std::size_t>* bounds = nullptr) {
  timed.reset();
  const auto t0 = std::chrono::steady_clock::now();
  const std::int64_t cpu0 = process_cpu_ns();
  auto outcome = analyze_request(manager, m.engine, default_request(primary_bars, m), engine);
  if (!outcome) {
    state.SkipWithError(outcome.error().message.c_str());
    return std::nullopt;
  }
  // The reply takes the document, as the command's does: the copy the caller
  // asked for is no part of the request, so its time is left out.
  std::chrono::steady_clock::duration copy_wall{};
  std::int64_t copy_cpu = 0;
  double prepared = 0;
  if (document != nullptr && outcome->bytes) {
    const auto c0 = std::chrono::steady_clock::now();
    const std::int64_t ccpu0 = process_cpu_ns();
    *document = *outcome->bytes;
    if (bounds != nullptr) *bounds = outcome->transport.bounds;
    for (const auto& pieces : outcome->transport.prepared) prepared += static_cast<double>(pieces->prepared());
    copy_cpu = process_cpu_ns() - ccpu0;
    copy_wall = std::chrono::steady_clock::now() - c0;
  }
  auto bytes = analysis_reply(std::move(*outcome));
  benchmark::DoNotOptimize(bytes);
  const double total =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0 - copy_wall).count();
  const double cpu = static_cast<double>(process_cpu_ns() - cpu0 - copy_cpu) / 1e6;
  std::lock_guard lock(timed.m);
  RequestCost cost{total, static_cast<double>(timed.ns) / 1e6, static_cast<double>(timed.sum_ns) / 1e6, cpu,
                   static_cast<double>(timed.cpu_ns) / 1e6};
  cost.pieces_prepared = prepared;
  cost.reply_kb = bytes ? static_cast<double>(bytes->size()) / 1024.0 : 0.0;
  return cost;
}

void BM_CursorStep(benchmark::State& state) {
  const std::uint64_t primary_bars = static_cast<std::uint64_t>(state.range(0));
  const std::uint64_t step_ticks = static_cast<std::uint64_t>(state.range(1));
  const std::uint64_t end = 330 * 1440;
  const std::uint64_t iterations = static_cast<std::uint64_t>(state.max_iterations);
  TimedEngine timed;
  const auto engine = timed.engine();
  double total_ms = 0, engine_ms = 0;
  const std::uint64_t stride = step_ticks > 0 ? step_ticks : 173;  // fresh runs: spread over the data's end
  std::uint64_t cursor = end - 1 - iterations * stride;
  auto manager = std::make_unique<WaveSessionManager>();
  if (step_ticks > 0) {
    if (!market().engine.set_cursor(market().id, cursor)) std::abort();
    if (!analyze_request(*manager, market().engine, default_request(primary_bars), engine)) std::abort();
  }
  for (auto _ : state) {
    state.PauseTiming();
    cursor += stride;
    if (step_ticks == 0) manager = std::make_unique<WaveSessionManager>();
    if (!market().engine.set_cursor(market().id, cursor)) std::abort();
    state.ResumeTiming();
    const auto cost = timed_request(*manager, timed, engine, primary_bars, state);
    if (!cost) return;
    total_ms += cost->total_ms;
    engine_ms += cost->engine_ms;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["engine_ms"] = engine_ms / n;
  state.counters["server_ms"] = (total_ms - engine_ms) / n;
  if (!market().engine.set_cursor(market().id, end)) std::abort();
}

// The mean cost of `count` requests at cursors `step_ticks` apart before the
// data's end: with a step, one manager follows the cursor as playback does
// (seeded by an untimed first request); with 0, each request runs whole on a
// fresh manager.
std::optional<RequestCost> mean_cost(Market& m, std::uint64_t primary_bars, std::uint64_t step_ticks,
                                     std::uint64_t count, benchmark::State& state) {
  const std::uint64_t end = m.minutes;
  const std::uint64_t stride = step_ticks > 0 ? step_ticks : 173;
  TimedEngine timed;
  const auto engine = timed.engine();
  std::uint64_t cursor = end - 1 - count * stride;
  auto manager = std::make_unique<WaveSessionManager>();
  if (step_ticks > 0) {
    if (!m.engine.set_cursor(m.id, cursor)) std::abort();
    if (!analyze_request(*manager, m.engine, default_request(primary_bars, m), engine)) std::abort();
  }
  RequestCost mean;
  std::string before, document;
  std::vector<std::size_t> before_bounds, bounds;
  for (std::uint64_t i = 0; i < count; ++i) {
    cursor += stride;
    if (step_ticks == 0) manager = std::make_unique<WaveSessionManager>();
    if (!m.engine.set_cursor(m.id, cursor)) std::abort();
    const auto cost = timed_request(*manager, timed, engine, primary_bars, state, m, &document, &bounds);
    if (!cost) return std::nullopt;
    mean.pieces +=
        static_cast<double>(wave_commands::transport_piece_ends(document, bounds).size()) / static_cast<double>(count);
    if (!before.empty()) {
      mean.pieces_repeated += static_cast<double>(repeated_pieces(before, before_bounds, document, bounds)) /
                              static_cast<double>(count - 1);
    }
    mean.pieces_prepared += cost->pieces_prepared / static_cast<double>(count);
    mean.reply_kb += cost->reply_kb / static_cast<double>(count);
    before = std::move(document);
    before_bounds = std::move(bounds);
    mean.total_ms += cost->total_ms / static_cast<double>(count);
    mean.engine_ms += cost->engine_ms / static_cast<double>(count);
    mean.engine_sum_ms += cost->engine_sum_ms / static_cast<double>(count);
    mean.cpu_ms += cost->cpu_ms / static_cast<double>(count);
    mean.engine_cpu_ms += cost->engine_cpu_ms / static_cast<double>(count);
  }
  if (!m.engine.set_cursor(m.id, end)) std::abort();
  return mean;
}

// One run, one table per primary length: a whole analysis, one appended
// primary bar (5 ticks) and ten (50 ticks), through the server, with the
// engine runs alone beside each. Counters: `*_ms` (the request), `*_engine_ms`
// (the time with one of its engine runs in flight), `*_engine_sum_ms` (the
// runs' own times added up: more than `*_engine_ms` when frames run side by
// side), `*_over_full` (a step against the whole analysis),
// `*_server_over_engine` (the rest of the request against its engine time),
// and in processor time, which a busy machine moves less: `*_engine_cpu_ms`
// (the engine runs) and `*_server_cpu_ms` (every other thread of the process
// while the request ran: loading, the result model, texts, the reply and its
// gzip); for the steps, `*_pieces` (the reply's compressed pieces),
// `*_pieces_repeated` (of them, those equal in text and dictionary to a piece
// of the step before, which the reply takes from its memo),
// `*_pieces_prepared` (those of the frame texts deflated ahead, while the
// lower frame finishes and beside the rest of the tail) and `*_reply_kb` (the gzip reply's size).
void step_ratios(benchmark::State& state, Market& m) {
  const std::uint64_t primary_bars = static_cast<std::uint64_t>(state.range(0));
  constexpr std::uint64_t kRequests = 16;
  std::optional<RequestCost> full, one, ten;
  for (auto _ : state) {
    full = mean_cost(m, primary_bars, 0, kRequests, state);
    one = mean_cost(m, primary_bars, 5, kRequests, state);
    ten = mean_cost(m, primary_bars, 50, kRequests, state);
    if (!full || !one || !ten) return;
  }
  const std::pair<const char*, const RequestCost*> rows[] = {{"full", &*full}, {"bar1", &*one}, {"bar10", &*ten}};
  for (const auto& [name, cost] : rows) {
    const std::string n(name);
    state.counters[n + "_ms"] = cost->total_ms;
    state.counters[n + "_engine_ms"] = cost->engine_ms;
    state.counters[n + "_engine_sum_ms"] = cost->engine_sum_ms;
    state.counters[n + "_server_over_engine"] = (cost->total_ms - cost->engine_ms) / cost->engine_ms;
    state.counters[n + "_server_cpu_ms"] = cost->cpu_ms - cost->engine_cpu_ms;
    state.counters[n + "_engine_cpu_ms"] = cost->engine_cpu_ms;
    if (cost != &*full) {
      state.counters[n + "_over_full"] = cost->total_ms / full->total_ms;
      state.counters[n + "_pieces"] = cost->pieces;
      state.counters[n + "_pieces_repeated"] = cost->pieces_repeated;
      state.counters[n + "_pieces_prepared"] = cost->pieces_prepared;
      state.counters[n + "_reply_kb"] = cost->reply_kb;
    }
  }
}

// Every frame at its bar limit: each step slides the windows.
void BM_CursorStepRatios(benchmark::State& state) { step_ratios(state, market()); }
// Every frame below its bar limit: each step appends to the windows.
void BM_CursorStepRatiosBelowLimit(benchmark::State& state) { step_ratios(state, short_market()); }

// Only the +1 requests (16 a round, after an untimed first request), for a
// profile of that step alone.
void one_bar_steps(benchmark::State& state, Market& m) {
  const std::uint64_t primary_bars = static_cast<std::uint64_t>(state.range(0));
  std::optional<RequestCost> one;
  for (auto _ : state) {
    one = mean_cost(m, primary_bars, 5, 16, state);
    if (!one) return;
  }
  state.counters["bar1_ms"] = one->total_ms;
  state.counters["bar1_server_over_engine"] = (one->total_ms - one->engine_ms) / one->engine_ms;
}
// Below every frame's bar limit.
void BM_CursorStepBelowLimit(benchmark::State& state) { one_bar_steps(state, short_market()); }
// Every frame at its bar limit, each step sliding the windows.
void BM_CursorStepAtLimit(benchmark::State& state) { one_bar_steps(state, market()); }

double p50(const std::vector<double>& v) { return bench::quantile(v, 0.5); }
double p99(const std::vector<double>& v) { return bench::quantile(v, 0.99); }

}  // namespace

BENCHMARK(BM_WaveLayerZeroCostEngine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p50", p50)
    ->ComputeStatistics("p99", p99)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WaveLayerRealEngine)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("p50", p50)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CursorStep)
    ->ArgsProduct({{1'000, 5'000, 20'000}, {0, 1, 5, 50}})
    ->ArgNames({"primary_bars", "ticks_on"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(24);
BENCHMARK(BM_CursorStepRatios)
    ->ArgName("primary_bars")
    ->Arg(1'000)
    ->Arg(5'000)
    ->Arg(20'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorStepRatiosBelowLimit)
    ->ArgName("primary_bars")
    ->Arg(5'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheHitReply)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("p50", p50)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CursorStepBelowLimit)->ArgName("primary_bars")->Arg(5'000)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CursorStepAtLimit)->ArgName("primary_bars")->Arg(5'000)->Iterations(8)->Unit(benchmark::kMillisecond);
