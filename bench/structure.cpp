// The structure analyses over the page's bar counts, up to its cap of 18,000
// bars, against two references measured in the same run: copying the bars
// (memory bandwidth) and the ATR series (the one linear pass every analysis
// makes). Complexity fits show how each cost grows with the bar count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "structure_core/batch.hpp"

namespace {

using vd::structure::BarDto;

std::vector<BarDto> walk(std::size_t n) {
  std::vector<BarDto> bars;
  std::uint64_t s = 42;
  auto next = [&s] {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  };
  double price = 100;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = price + (next() < 0.05 ? (next() - 0.5) * 4 : 0);
    const double close = open + (next() - 0.5) * 1.2;
    bars.push_back({1.7e12 + static_cast<double>(i) * 60000, open, std::max(open, close) + next() * 0.4,
                    std::min(open, close) - next() * 0.4, close, 0});
    price = close;
  }
  return bars;
}

template <class F>
void run(benchmark::State& state, F f) {
  const auto bars = walk(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) f(bars);
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Reference_CopyBars(benchmark::State& state) {
  run(state, [](const std::vector<BarDto>& bars) {
    std::vector<BarDto> copy(bars);
    benchmark::DoNotOptimize(copy.data());
  });
}
void BM_Reference_AtrSeries(benchmark::State& state) {
  run(state, [](const std::vector<BarDto>& bars) { benchmark::DoNotOptimize(vd::structure::common::atr_series(bars)); });
}
void BM_SupplyDemand(benchmark::State& state) {
  run(state, [](const std::vector<BarDto>& bars) {
    benchmark::DoNotOptimize(vd::structure::supply_demand::analyze(bars, "1m", {}));
  });
}
void BM_Smc(benchmark::State& state) {
  run(state, [](const std::vector<BarDto>& bars) { benchmark::DoNotOptimize(vd::structure::smc::analyze(bars, "1m", {})); });
}
void BM_Harmonic(benchmark::State& state) {
  run(state,
      [](const std::vector<BarDto>& bars) { benchmark::DoNotOptimize(vd::structure::harmonic::analyze(bars, "1m", {})); });
}
void BM_Chanlun(benchmark::State& state) {
  run(state,
      [](const std::vector<BarDto>& bars) { benchmark::DoNotOptimize(vd::structure::chanlun::analyze(bars, "1m", {})); });
}
void BM_Batch(benchmark::State& state) {
  const vd::structure::StructureBatchRequest all{.supply_demand = true, .smc = true, .harmonic = true, .chanlun = true};
  run(state, [&](const std::vector<BarDto>& bars) {
    benchmark::DoNotOptimize(vd::structure::analyze_structures_batch(bars, "1m", all));
  });
}

#define STRUCTURE_BENCH(fn) BENCHMARK(fn)->RangeMultiplier(2)->Range(2250, 18000)->Complexity()->Unit(benchmark::kMicrosecond)
STRUCTURE_BENCH(BM_Reference_CopyBars);
STRUCTURE_BENCH(BM_Reference_AtrSeries);
STRUCTURE_BENCH(BM_SupplyDemand);
STRUCTURE_BENCH(BM_Smc);
STRUCTURE_BENCH(BM_Harmonic);
STRUCTURE_BENCH(BM_Chanlun);
STRUCTURE_BENCH(BM_Batch);

// Whole histories, far beyond the page's cap: each step is ten times the bars,
// so a linear analysis takes about ten times as long. Supply and demand is the
// linear reference measured beside it.
#define HISTORY_BENCH(fn) BENCHMARK(fn)->RangeMultiplier(10)->Range(10'000, 1'000'000)->Complexity()->Unit(benchmark::kMillisecond)
void BM_History_SupplyDemand(benchmark::State& state) { BM_SupplyDemand(state); }
void BM_History_Chanlun(benchmark::State& state) { BM_Chanlun(state); }
HISTORY_BENCH(BM_History_SupplyDemand);
HISTORY_BENCH(BM_History_Chanlun);

}  // namespace
