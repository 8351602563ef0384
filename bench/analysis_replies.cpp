// The two large analysis replies as the page meets them: `jvr_compute_chan_v1`
// over 10,000, 100,000 and 200,000 bars sent in the request, and
// `jvr_compute_indicators` with the chart's 24 kinds over as many bars of an
// open session, each timed from the request's send to the reply's last byte
// through the application's own backend behind the real command server, over
// a loopback WebSocket. The reference in the same run is the engine alone on
// the same bars (the Chan analysis; the 24 indicator lines); beside it the
// reply writer alone and the request's parse alone (the Chan request's text
// read into the command's argument), so the server's own share shows as what
// is left. The ratio to the engine is the counter "x_engine" of the server
// cases, beside the aim "aim_x_engine" (at most 4x the engine alone), and the
// engine's, writer's and parse's own times of the same run ("engine_ms",
// "writer_ms", "parse_ms", each measured once per size before the server
// cases; the writers and the request's reading use several threads, so their
// times are wall times). The timed calls go through a lean client
// (lean_ws_client.hpp) that reads each reply into one kept buffer without a
// UTF-8 check or a copy: what it measures beyond the parts is the server's.
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "backend_server.hpp"
#include "bars/load_bars.hpp"
#include "chan/chan_commands.hpp"
#include "chan/chan_document.hpp"
#include "chan/chan_input.hpp"
#include "chan_core/analysis.hpp"
#include "chan_core/testing/walk.hpp"
#include "chart/indicator_commands.hpp"
#include "common/json_strict.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace {

using namespace vd;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kT0Ms = 1'600'000'000'000;
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::size_t kMostBars = 200'000;

void append_number(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The Chan request as the page sends it: {"request":{"timeframe","bars","settings"}}.
std::string chan_args(std::span<const chan_core::ChanRawBar> bars) {
  std::string out = R"({"request":{"timeframe":"1m","bars":[)";
  out.reserve(bars.size() * 110);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto& b = bars[i];
    if (i) out += ',';
    out += R"({"timeMs":)";
    append_number(out, static_cast<double>(b.time_ms));
    out += R"(,"open":)";
    append_number(out, b.open);
    out += R"(,"high":)";
    append_number(out, b.high);
    out += R"(,"low":)";
    append_number(out, b.low);
    out += R"(,"close":)";
    append_number(out, b.close);
    out += R"(,"tickCount":)";
    append_number(out, static_cast<double>(i % 300 + 1));
    out += '}';
  }
  out += R"(],"settings":{"minBiCombinedSpan":5}}})";
  return out;
}

const std::vector<chan_core::ChanRawBar>& walk_bars() {
  static const auto b = chan_core::testing::random_walk(
      kMostBars, 88172645463325252ull, {.start_price = 1.2, .tick = 1e-5, .start_time_ms = kT0Ms});
  return b;
}

std::span<const chan_core::ChanRawBar> first_bars(std::size_t n) { return std::span(walk_bars()).first(n); }

// The engine's view of the bars the request carries (the command converts
// them the same way).
std::vector<chan_core::ChanRawBar> as_sent(std::span<const chan_core::ChanRawBar> bars) {
  std::vector<chan::ChanInputBar> in;
  in.reserve(bars.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto& b = bars[i];
    in.push_back({static_cast<double>(b.time_ms), b.open, b.high, b.low, b.close, static_cast<double>(i % 300 + 1)});
  }
  return std::move(chan::to_raw_bars(in)).value();
}

// One tick every 30 s: two ticks in every 1m bar, 210,000 bars in all.
void write_ticks(const std::filesystem::path& file) {
  auto w = tickbin::TickbinWriter::create(file, "EURUSD", 5);
  std::uint64_t x = 88172645463325252ull;
  double bid = 1.1;
  std::vector<tickbin::Tick> chunk;
  constexpr std::int64_t kTicks = 420'000;
  for (std::int64_t i = 0; i < kTicks; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    bid += (static_cast<double>(x % 21) - 10) * 0.00001;
    if (bid < 1.0) bid = 1.0;
    chunk.push_back({(kT0Ms + i * 30'000) * 1'000'000, bid, bid + 0.00015});
    if (chunk.size() == 1 << 16) {
      (void)w->append_ticks(chunk);
      chunk.clear();
    }
  }
  (void)w->append_ticks(chunk);
  (void)std::move(*w).finish();
}

// The chart's usual parameters for each of the 24 kinds, as the page sends them.
std::string indicator_requests() {
  std::string out = "[";
  for (std::size_t k = 0; k < indicators::kIndicatorKindCount; ++k) {
    const auto kind = static_cast<indicators::IndicatorKind>(k);
    const int period = kind == indicators::IndicatorKind::Bb || kind == indicators::IndicatorKind::Envelopes ? 20 : 14;
    const int k_period = kind == indicators::IndicatorKind::Stoch ? 14 : 9;
    if (k) out += ',';
    out += R"({"id":)" + std::to_string(k + 1) + R"(,"request":{"kind":")" + std::string(indicators::kind_text(kind)) +
           R"(","period":)" + std::to_string(period) + R"(,"stdMult":2,"fast":12,"slow":26,"signal":9,"kPeriod":)" +
           std::to_string(k_period) + R"(,"dPeriod":3,"jPeriod":3}})";
  }
  return out + "]";
}

// The backend behind the server, with one session open on a tick file of
// 210,000 minutes.
struct Desk : vd::bench::BackendBehindServer {
  std::uint64_t project_id = 0;

  Desk() {
    const auto ticks = data / "walk.tickbin";
    write_ticks(ticks);
    auto opened = client->invoke("jvr_open_tickbin", nlohmann::json{{"path", ticks.string()}}.dump());
    if (!opened || !opened->ok) std::abort();
    const auto meta = nlohmann::json::parse(opened->json);
    project_id = meta.is_number() ? meta.get<std::uint64_t>() : meta.at("id").get<std::uint64_t>();
  }

  std::string window_args(std::size_t n) const {
    return R"({"projectId":)" + std::to_string(project_id) + R"(,"granularity":"1m","startMs":)" +
           std::to_string(kT0Ms) + R"(,"endMs":)" + std::to_string(kT0Ms + static_cast<std::int64_t>(n - 1) * kMinuteMs) +
           R"(,"requests":)" + indicator_requests() + "}";
  }
};

Desk& desk() {
  static Desk d;
  return d;
}

// Wall milliseconds per call of each part of a path and size ("chan/engine/100000"),
// set by the cases that run before the server cases.
std::map<std::string, double>& part_ms() {
  static std::map<std::string, double> m;
  return m;
}

std::string key(std::string_view what, std::string_view part, std::int64_t n) {
  return std::string(what) + "/" + std::string(part) + "/" + std::to_string(n);
}

void record(benchmark::State& state, std::string_view what, std::string_view part, double total_s) {
  if (state.iterations() == 0) return;
  part_ms()[key(what, part, state.range(0))] = total_s * 1e3 / static_cast<double>(state.iterations());
}

// The aim: the call through the server at most this many times the engine alone.
constexpr double kAimTimesEngine = 4;

void set_ratio(benchmark::State& state, std::string_view what, double total_s) {
  if (state.iterations() == 0) return;
  for (const char* part : {"engine", "writer", "parse"}) {
    const auto it = part_ms().find(key(what, part, state.range(0)));
    if (it != part_ms().end()) state.counters[std::string(part) + "_ms"] = it->second;
  }
  const auto engine = part_ms().find(key(what, "engine", state.range(0)));
  if (engine == part_ms().end()) return;
  state.counters["x_engine"] = total_s * 1e3 / static_cast<double>(state.iterations()) / engine->second;
  state.counters["aim_x_engine"] = kAimTimesEngine;
}

// Runs `body` once an iteration and returns the wall seconds all of them took.
template <class F>
double timed(benchmark::State& state, F&& body) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    body();
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  return total;
}

// --- jvr_compute_chan_v1 ---------------------------------------------------

void BM_ChanEngine(benchmark::State& state) {
  const auto bars = as_sent(first_bars(static_cast<std::size_t>(state.range(0))));
  record(state, "chan", "engine",
         timed(state, [&] { benchmark::DoNotOptimize(chan_core::analyze(bars, 5, chan_core::ChanGeneration::V1)); }));
}

void BM_ChanReplyWriter(benchmark::State& state) {
  const auto a = chan_core::analyze(as_sent(first_bars(static_cast<std::size_t>(state.range(0)))), 5,
                                    chan_core::ChanGeneration::V1);
  std::size_t bytes = 0;
  record(state, "chan", "writer", timed(state, [&] {
           const std::string text = chan::chan_analyze_response_json("1m", *a);
           bytes += text.size();
           benchmark::DoNotOptimize(text.data());
         }));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The request's text read as the dispatcher reads it (straight from the
// text), and as it was read before, through the strict JSON tree.
void BM_ChanRequestParse(benchmark::State& state) {
  const std::string args = chan_args(first_bars(static_cast<std::size_t>(state.range(0))));
  record(state, "chan", "parse",
         timed(state, [&] { benchmark::DoNotOptimize(chan::read_chan_request_payload_quick(args, "request")); }));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * args.size()));
}
void BM_ChanRequestParseTree(benchmark::State& state) {
  const std::string args = chan_args(first_bars(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(chan::read_chan_request_payload(args, "request"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * args.size()));
}

// Sends `text` through the server once an iteration, from the request's send to the
// reply's last byte: the seconds all of them took, and the size of the last reply.
std::pair<double, std::size_t> time_calls(benchmark::State& state, Desk& d, const std::string& text) {
  std::size_t reply = 0;
  const double total = timed(state, [&] { reply = d.call(text); });
  return {total, reply};
}

void BM_ChanThroughServer(benchmark::State& state) {
  const std::string args = chan_args(first_bars(static_cast<std::size_t>(state.range(0))));
  Desk& d = desk();
  const std::string text = Desk::message("jvr_compute_chan_v1", args);
  const auto [total, reply] = time_calls(state, d, text);
  state.counters["request_MB"] = static_cast<double>(args.size()) / 1e6;
  state.counters["reply_MB"] = static_cast<double>(reply) / 1e6;
  set_ratio(state, "chan", total);
}

// --- jvr_compute_indicators -------------------------------------------------

std::vector<tickbin::Bar> session_bars(std::size_t n) {
  // The session's bars of the window the command reads, through the command
  // path itself: the 1m bars of the open session.
  Desk& d = desk();
  const auto* entry = d.backend->states().find(dispatch::kEngineState);
  const auto& engine = *static_cast<const replay::ReplayEngine*>(entry->object.get());
  auto bars = wave_global::load_session_bars(engine, d.project_id, "1m", static_cast<double>(kT0Ms),
                                             static_cast<double>(kT0Ms + static_cast<std::int64_t>(n - 1) * kMinuteMs));
  return std::move(bars).value();
}

void BM_IndicatorsEngine(benchmark::State& state) {
  const auto bars = session_bars(static_cast<std::size_t>(state.range(0)));
  if (bars.size() != static_cast<std::size_t>(state.range(0))) std::abort();
  auto items = chart::read_indicator_batch(nlohmann::json::parse(indicator_requests())).value();
  record(state, "indicators", "engine", timed(state, [&] {
           for (const auto& item : items) {
             benchmark::DoNotOptimize(
                 chart::run_indicator(bars, indicators::indicator_spec_from_request(item.request).value()));
           }
         }));
}

// The session's bars of the window, read as the command reads them.
void BM_IndicatorsSessionBars(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(session_bars(static_cast<std::size_t>(state.range(0))));
}

void BM_IndicatorsReplyWriter(benchmark::State& state) {
  const auto bars = session_bars(static_cast<std::size_t>(state.range(0)));
  auto items = chart::read_indicator_batch(nlohmann::json::parse(indicator_requests())).value();
  std::vector<std::pair<std::uint64_t, chart::IndicatorOutput>> outputs;
  for (const auto& item : items) {
    outputs.emplace_back(item.id,
                         chart::run_indicator(bars, indicators::indicator_spec_from_request(item.request).value()));
  }
  std::size_t bytes = 0;
  record(state, "indicators", "writer", timed(state, [&] {
           const std::string text = chart::indicators_batch_json(outputs);
           bytes += text.size();
           benchmark::DoNotOptimize(text.data());
         }));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_IndicatorsThroughServer(benchmark::State& state) {
  Desk& d = desk();
  const std::string text = Desk::message("jvr_compute_indicators", d.window_args(static_cast<std::size_t>(state.range(0))));
  const auto [total, reply] = time_calls(state, d, text);
  state.counters["reply_MB"] = static_cast<double>(reply) / 1e6;
  set_ratio(state, "indicators", total);
}

void sizes(benchmark::internal::Benchmark* b) {
  // Wall time: the writers and the server work on other threads.
  b->Arg(10'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->UseRealTime();
  b->ReportAggregatesOnly(false);
}

BENCHMARK(BM_ChanEngine)->Apply(sizes);
BENCHMARK(BM_ChanReplyWriter)->Apply(sizes);
BENCHMARK(BM_ChanRequestParse)->Apply(sizes);
BENCHMARK(BM_ChanRequestParseTree)->Apply(sizes);
BENCHMARK(BM_ChanThroughServer)->Apply(sizes);
BENCHMARK(BM_IndicatorsEngine)->Apply(sizes);
BENCHMARK(BM_IndicatorsSessionBars)->Apply(sizes);
BENCHMARK(BM_IndicatorsReplyWriter)->Apply(sizes);
BENCHMARK(BM_IndicatorsThroughServer)->Apply(sizes);

}  // namespace
