// The wave engine's input stages over a random walk of 1,000 to 100,000 bars:
// bar window, ATR, swing candidates and pivots of the three scales, and the
// pivot graph, beside a baseline measured in the same run: one plain pass over
// the same bars (the true-range sum every ATR makes). The ratio to the
// baseline shows whether the cost grows linearly. Two settings are measured:
// the sessions' own (96 pivots kept per scale, so the graph stays small) and
// an uncapped one that keeps every pivot, so the graph grows with the bars;
// on that graph the search's re-check and index (ordered maps) is measured too.
// Above about 10,000 bars the C library hands the freed lists back to the
// system between iterations and each run pays its page faults again; running
// with MALLOC_TRIM_THRESHOLD_ and MALLOC_MMAP_THRESHOLD_ set high shows the
// stages' own cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "wave_core/features.hpp"
#include "wave_core/frame.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/input.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/search/graph.hpp"
#include "wave_walk.hpp"

namespace {

using namespace vd::wave_core;

using bench::walk;

const std::vector<WaveBar>& bars() {
  static const std::vector<WaveBar> b = walk(100'000);
  return b;
}

std::span<const WaveBar> first(benchmark::State& state) {
  return std::span(bars()).first(static_cast<std::size_t>(state.range(0)));
}

AnalysisConfig config(std::uint64_t n, bool capped) {
  AnalysisConfig c;
  c.max_bars = n;
  c.fast = {2, 2, 2, 0.75, 0.0, 2};
  c.standard = {3, 3, 3, 1.25, 0.0, 4};
  c.slow = {5, 5, 5, 2.0, 0.0, 8};
  c.atr_period = 14;
  c.tick_size = 1e-5;
  c.max_pivots_per_scale = capped ? 96 : n;
  c.max_forward_pivots = 8;
  c.max_edges = capped ? 4096 : 16 * n;
  return c;
}

// What the analysis input builds before its search: window, ATR, three
// scales of pivots and their graph.
PivotGraph build_graph(std::span<const WaveBar> in, const AnalysisConfig& c) {
  auto window = input::select_bar_window(in, in.back().time_ms, c.max_bars).value();
  auto atr = features::atr_series(window.bars, c.atr_period).value();
  std::vector<ScalePivots> scales;
  for (PivotScale s : {PivotScale::Fast, PivotScale::Standard, PivotScale::Slow}) {
    const PivotSettings& ps = scale_settings(c, s);
    auto candidates = pivot::swing_candidates(window.bars, s, ps.left_bars, ps.right_bars, ps.left_bars).value();
    scales.push_back(
        pivot::detect_pivots(candidates, window.bars, atr, ps, c.tick_size, c.max_pivots_per_scale).value());
  }
  return graph::build_pivot_graph(scales[0], scales[1], scales[2], atr, c.max_forward_pivots, c.max_edges).value();
}

std::size_t pivots_and_graph(std::span<const WaveBar> in, const AnalysisConfig& c) {
  const PivotGraph g = build_graph(in, c);
  return g.fast.edges.size() + g.standard.edges.size() + g.slow.edges.size();
}

void BM_BaselinePlainPass(benchmark::State& state) {
  const auto b = first(state);
  for (auto _ : state) {
    double sum = 0;
    for (std::size_t k = 1; k < b.size(); ++k) {
      sum += std::max({b[k].high - b[k].low, std::fabs(b[k].high - b[k - 1].close), std::fabs(b[k].low - b[k - 1].close)});
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void run_pivots_and_graph(benchmark::State& state, bool capped) {
  const auto b = first(state);
  const AnalysisConfig c = config(b.size(), capped);
  std::size_t edges = 0;
  for (auto _ : state) benchmark::DoNotOptimize(edges = pivots_and_graph(b, c));
  state.counters["edges"] = static_cast<double>(edges);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_PivotsAndGraphSessionSettings(benchmark::State& state) { run_pivots_and_graph(state, true); }
void BM_PivotsAndGraphEveryPivot(benchmark::State& state) { run_pivots_and_graph(state, false); }

// The search's re-check and index of the fast graph, every pivot kept.
void BM_SearchGraphFastEveryPivot(benchmark::State& state) {
  const auto b = first(state);
  const PivotGraph g = build_graph(b, config(b.size(), false));
  for (auto _ : state) benchmark::DoNotOptimize(search::build_search_graph(g.fast, 1e-5));
  state.counters["edges"] = static_cast<double>(g.fast.edges.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SwingCandidatesStandard(benchmark::State& state) {
  const auto b = first(state);
  for (auto _ : state) benchmark::DoNotOptimize(pivot::swing_candidates(b, PivotScale::Standard, 3, 3, 3));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

#define SIZES RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_BaselinePlainPass)->SIZES;
BENCHMARK(BM_SwingCandidatesStandard)->SIZES;
BENCHMARK(BM_PivotsAndGraphSessionSettings)->SIZES;
BENCHMARK(BM_PivotsAndGraphEveryPivot)->SIZES;
BENCHMARK(BM_SearchGraphFastEveryPivot)->SIZES;

}  // namespace
