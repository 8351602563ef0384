// Command dispatch, argument decoding, redaction and logging, each beside a
// baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "diagnostics/logger.hpp"
#include "diagnostics/redact.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/shell_commands.hpp"

namespace {

using namespace vd::dispatch;

// The baseline and both greet benchmarks read this same text, so their times differ by the
// dispatch around it and not by the input.
const std::string kGreetPayload = R"({"name":"Ann"})";

// --- A small synchronous command -------------------------------------------

// Baseline: the least work the command needs, parsing its payload and writing its reply.
void BM_Baseline_ParseAndQuote(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(kGreetPayload);
    std::string reply = json_quote("Hello " + j["name"].get<std::string>() + ", from Vomardesk");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_Baseline_ParseAndQuote);

void BM_Dispatch_GreetInline(benchmark::State& state) {
  StateRegistry states;
  // The states and executors are declared before the dispatcher built on them, so they are
  // destroyed after it.
  InlineExecutor serial, pool;
  Dispatcher d(states, serial, pool);
  (void)attach_shell_commands(d);
  for (auto _ : state) {
    std::string out;
    // The callback writes into a local that is read as soon as dispatch returns. This relies on
    // the inline executors having run the command by then, so nothing here waits.
    d.dispatch("greet", kGreetPayload, [&](Reply r) { out = std::move(r.data); });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Dispatch_GreetInline);

// Baseline: one post to a bare Asio thread and back.
void BM_Baseline_AsioRoundTrip(benchmark::State& state) {
  boost::asio::io_context ctx;
  // Without the guard, run() could find no work and return before the first post, and the loop
  // would then wait forever.
  auto guard = boost::asio::make_work_guard(ctx);
  std::thread t([&] { ctx.run(); });
  for (auto _ : state) {
    std::atomic<bool> done{false};
    boost::asio::post(ctx, [&] {
      done.store(true);
      done.notify_one();
    });
    done.wait(false);
  }
  // Dropping the guard lets run() return once its queue is empty. It has to come before the join,
  // which would otherwise never end.
  guard.reset();
  t.join();
}
// Wall time is the measure, since the calling thread mostly waits while the other one works, and
// its own CPU time would miss that.
BENCHMARK(BM_Baseline_AsioRoundTrip)->UseRealTime();

// The whole path: dispatch on the caller's thread, run on the serial command
// thread, reply back.
void BM_Dispatch_GreetOnCommandThread(benchmark::State& state) {
  StateRegistry states;
  // The same command as in the inline run, now crossing to another thread and back, so the Asio
  // round trip above is the part of its time that no dispatcher could avoid.
  CommandRuntime runtime(2);
  Dispatcher d(states, runtime.serial(), runtime.pool());
  (void)attach_shell_commands(d);
  for (auto _ : state) {
    std::atomic<bool> done{false};
    d.dispatch("greet", kGreetPayload, [&](Reply) {
      done.store(true);
      done.notify_one();
    });
    done.wait(false);
  }
}
BENCHMARK(BM_Dispatch_GreetOnCommandThread)->UseRealTime();

// --- A 200,000-bar argument ---------------------------------------------------

struct Bar {
  // A double holds these times exactly: the last bar is at 1,711,999,940,000 ms, far below 2^53.
  double time_ms, open, high, low, close;
  std::uint64_t tick_count;
};

const std::string& bars_payload() {
  // Built on the first call and kept. Both callers fetch it before their timed loop, so making the
  // text is never measured.
  static const std::string text = [] {
    std::string s = R"({"granularity":"1m","bars":[)";
    // One bar takes about 100 characters, so snprintf has room to spare and the whole text comes
    // to some 20 MB.
    char buf[200];
    for (int i = 0; i < 200'000; ++i) {
      // The price climbs in steps of 0.00001 and starts again every 977 bars: bar 976 opens at
      // 1.08976, bar 977 at 1.08000 again.
      const double p = 1.08 + (i % 977) * 1e-5;
      std::snprintf(buf, sizeof buf,
                    R"(%s{"timeMs":%lld,"open":%.5f,"high":%.5f,"low":%.5f,"close":%.5f,"tickCount":%d})",
                    i == 0 ? "" : ",", 1700000000000LL + i * 60000LL, p, p + 0.00021, p - 0.00017, p + 0.00003,
                    40 + i % 50);
      s += buf;
    }
    s += "]}";
    return s;
  }();
  return text;
}

// The decoder registered for the bars argument. A value that is not an array gives an error
// result, an empty array an empty vector, while a missing or mistyped field throws from at() or
// get().
vd::Result<std::vector<Bar>, std::string> read_bars(const nlohmann::json& v) {
  if (!v.is_array()) return vd::unexpected(std::string("expected a sequence"));
  std::vector<Bar> bars;
  bars.reserve(v.size());
  for (const auto& b : v) {
    bars.push_back({b.at("timeMs").get<double>(), b.at("open").get<double>(), b.at("high").get<double>(),
                    b.at("low").get<double>(), b.at("close").get<double>(), b.at("tickCount").get<std::uint64_t>()});
  }
  return bars;
}

void BM_Baseline_ParseBarsJson(benchmark::State& state) {
  const std::string& text = bars_payload();
  for (auto _ : state) {
    // The parsed tree is destroyed at the end of each pass, so freeing its 200,000 objects is
    // timed along with building them.
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Baseline_ParseBarsJson)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_Dispatch_Decode200kBars(benchmark::State& state) {
  StateRegistry states;
  InlineExecutor serial, pool;
  Dispatcher d(states, serial, pool);
  (void)d.define_type<std::vector<Bar>>("[BarDto]", &read_bars);
  (void)d.attach("jvr_compute_candle_patterns", [](const Args& a, const States&) {
    // Replying with just the count keeps the reply tiny, so the time measured is that of parsing
    // and decoding.
    return Reply::json(std::to_string(a.get<std::vector<Bar>>("bars").size()));
  });
  const std::string& text = bars_payload();
  for (auto _ : state) {
    std::string out;
    d.dispatch("jvr_compute_candle_patterns", text, [&](Reply r) { out = std::move(r.data); });
    // A refused or failed decode would return early and look fast, so the count is checked on
    // every pass.
    if (out != "200000") state.SkipWithError("decoding failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Dispatch_Decode200kBars)->Unit(benchmark::kMillisecond)->MinTime(3);

// --- Redaction ------------------------------------------------------------------

std::string message_of(std::size_t size) {
  // One copy is 97 characters with a home path and a token in it. For a size of 200, three copies
  // are joined (291) and cut back, leaving two whole ones and the first six characters of a third.
  const std::string piece =
      "open /home/bob/data/EURUSD.qxbars failed: io error; retry 3 of 5 with token=ab12 at offset 4096, ";
  std::string s;
  while (s.size() < size) s += piece;
  s.resize(size);
  return s;
}

// Baseline: one pass that copies and lower-cases the text.
void BM_Baseline_CopyLowercase(benchmark::State& state) {
  const std::string text = message_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out(text);
    // The parameter is unsigned because tolower is undefined for negative values other than EOF,
    // which a plain char can hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Baseline_CopyLowercase)->Arg(200)->Arg(64 * 1024);

void BM_Redact(benchmark::State& state) {
  const std::string text = message_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The home given here is the prefix of the path in message_of's text, so every whole copy has
    // a home path to find.
    auto out = vd::diagnostics::redact_diagnostic_text_with_home(text, std::string_view("/home/bob"));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Redact)->Arg(200)->Arg(64 * 1024);

// --- Logging ------------------------------------------------------------------------

std::FILE* dev_null() {
  // Opened once and left open for the whole process, as the installed logger goes on writing to
  // it.
  static std::FILE* f = std::fopen("/dev/null", "w");
  return f;
}

// Baseline: formatting and writing the same line without capture or redaction.
void BM_Baseline_FprintfLine(benchmark::State& state) {
  for (auto _ : state) {
    std::fprintf(dev_null(), "2025-03-01T08:15:42.123Z [INFO] replay session %d opened\n", 42);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_FprintfLine)->Threads(1)->Threads(8)->UseRealTime();

void BM_LogRecord(benchmark::State& state) {
  // Static, because the logger is given its address and the benchmark function is entered again
  // for each run and by each of the 8 threads. Threads arriving during the installation below wait
  // until it is complete.
  static vd::diagnostics::DiagnosticsStore store;
  static const bool installed = [] {  // once, before any thread logs
    vd::diagnostics::LoggerOptions options;
    // The same stream as the fprintf baseline, so both pay the same price for output and for
    // sharing it between threads.
    options.output = dev_null();
    options.store = &store;
    vd::diagnostics::install_logger(options);
    return true;
  }();
  benchmark::DoNotOptimize(installed);
  for (auto _ : state) vd::log::info("tarvik_lib::replay::handle", "replay session 42 opened");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogRecord)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
