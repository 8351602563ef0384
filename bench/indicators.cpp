// The 24 indicator kinds over 1,000 to 100,000 bars with the chart's usual
// parameters, each fitted to a linear cost, against a baseline measured in
// the same run: one plain pass that copies every close into a fresh line.
// The chart's batch of all 24 kinds over 100,000 bars is measured twice: the
// computation alone, and with the reply text written as the command writes
// it, whose cost should stay a small multiple of the computation.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "chart/indicator_commands.hpp"
#include "indicators/indicators.hpp"

namespace {

using namespace vd::indicators;
using vd::tickbin::Bar;

// A random walk with ranges and tick counts that vary from bar to bar.
const std::vector<Bar>& market_bars(std::size_t n) {
  static std::map<std::size_t, std::vector<Bar>> cache;
  auto& bars = cache[n];
  if (!bars.empty()) return bars;
  std::uint64_t x = 88172645463325252ull;
  double close = 1.1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const double step = (static_cast<double>(x % 2001) - 1000.0) * 1e-6;
    const double open = close;
    close = open + step;
    const double high = std::max(open, close) + static_cast<double>(x % 97) * 1e-6;
    const double low = std::min(open, close) - static_cast<double>(x % 89) * 1e-6;
    bars.push_back({static_cast<std::int64_t>(i) * 60'000'000'000, open, high, low, close,
                    static_cast<std::uint32_t>(1 + x % 400), 0});
  }
  return bars;
}

void add_sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1'000)->Arg(10'000)->Arg(100'000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
}

void BM_PlainPass(benchmark::State& state) {
  const auto& bars = market_bars(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<double> line(bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i) line[i] = bars[i].close;
    benchmark::DoNotOptimize(line.data());
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlainPass)->Apply(add_sizes);

void BM_Indicator(benchmark::State& state, IndicatorSpec spec) {
  const auto& bars = market_bars(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto series = compute_indicator(bars, spec);
    benchmark::DoNotOptimize(series.lines.data());
  }
  state.SetComplexityN(state.range(0));
}

IndicatorSpec usual_spec(std::size_t k) {
  IndicatorSpec spec{.kind = static_cast<IndicatorKind>(k), .period = 14, .std_mult = 2, .percent = 2.5,
                     .fast = 12, .slow = 26, .signal = 9, .k_period = 9, .d_period = 3, .j_period = 3};
  if (spec.kind == IndicatorKind::Bb || spec.kind == IndicatorKind::Envelopes) spec.period = 20;
  if (spec.kind == IndicatorKind::Stoch) spec.k_period = 14;
  return spec;
}

std::vector<std::pair<std::uint64_t, vd::chart::IndicatorOutput>> all_kinds(const std::vector<Bar>& bars) {
  std::vector<std::pair<std::uint64_t, vd::chart::IndicatorOutput>> out;
  for (std::size_t k = 0; k < kIndicatorKindCount; ++k) {
    out.emplace_back(k, vd::chart::run_indicator(bars, usual_spec(k)));
  }
  return out;
}

void BM_AllKindsComputed(benchmark::State& state) {
  const auto& bars = market_bars(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(all_kinds(bars));
}
BENCHMARK(BM_AllKindsComputed)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_AllKindsReply(benchmark::State& state) {
  const auto& bars = market_bars(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = vd::chart::indicators_batch_json(all_kinds(bars));
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_AllKindsReply)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The chart's usual parameters for each kind.
const bool registered = [] {
  for (std::size_t k = 0; k < kIndicatorKindCount; ++k) {
    const IndicatorSpec spec = usual_spec(k);
    const std::string name = "BM_Indicator/" + std::string(kind_text(spec.kind));
    benchmark::RegisterBenchmark(name.c_str(), BM_Indicator, spec)->Apply(add_sizes);
  }
  return true;
}();

}  // namespace
