// The completion projection of one hard-valid count, for an impulse, a
// zigzag, an expanded flat, a contracting triangle and a diagonal, beside the
// full rule evaluation of the same count measured in the same run (the search
// evaluates every completed path before it projects it). Each call is timed
// on its own so that the median and the 99th percentile per count are
// reported, not only the mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "wave_core/candidate.hpp"
#include "wave_core/projection/registry.hpp"

namespace {

using namespace vd::wave_core;
using P = WavePattern;

struct Count {
  P pattern;
  std::vector<double> prices;  // an up count that passes every rule
  std::uint64_t spacing;       // bars between points
};

// Prices in ticks of 0.25 around 4,000, spaced so that the completion
// windows, zones and channel meet (the intersection path is the costly one).
const Count kCounts[] = {
    {P::Impulse, {4000, 4040, 4016, 4072, 4048, 4080}, 10},
    {P::Zigzag, {4000, 4040, 4016, 4060}, 10},
    {P::ExpandedFlat, {4000, 4040, 3992, 4052}, 10},
    {P::ContractingTriangle, {4000, 4080, 4016, 4064, 4032, 4048}, 10},
    {P::Diagonal, {4000, 4040, 4016, 4052, 4032, 4060}, 10},
};

WaveCandidate make(const Count& c) {
  WaveCandidate w;
  w.rule_set = RuleSet::classic(4);
  w.tick_size = 0.25;
  w.direction = WaveDirection::Up;
  w.pattern = c.pattern;
  bool high = false;
  std::uint64_t bar = 1000;
  for (const double price : c.prices) {
    WavePivot p;
    p.bar_index = bar;
    p.time_ms = static_cast<std::int64_t>(bar) * 60'000;
    p.price = price;
    p.kind = high ? PivotKind::High : PivotKind::Low;
    p.scale = PivotScale::Standard;
    p.id = PivotId{p.scale, p.time_ms, p.kind};
    p.confirmed_at_ms = p.time_ms + 60'000;
    w.points.push_back(p);
    high = !high;
    bar += c.spacing;
  }
  return w;
}

// Times each call, then reports the median and the 99th percentile in
// microseconds beside Google Benchmark's mean.
template <class F>
void per_call(benchmark::State& state, F&& call) {
  std::vector<double> ns;
  ns.reserve(1 << 16);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    call();
    const auto t1 = std::chrono::steady_clock::now();
    if (ns.size() < ns.capacity()) ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  std::sort(ns.begin(), ns.end());
  if (ns.empty()) return;
  state.counters["median_us"] = ns[ns.size() / 2] / 1000.0;
  state.counters["p99_us"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000.0;
}

void BM_BaselineEvaluateCandidate(benchmark::State& state) {
  const WaveCandidate c = make(kCounts[state.range(0)]);
  state.SetLabel(std::string(pattern_name(c.pattern)));
  per_call(state, [&] { benchmark::DoNotOptimize(candidate::evaluate_candidate(c, false)); });
}

void BM_ProjectCompletion(benchmark::State& state) {
  const WaveCandidate c = make(kCounts[state.range(0)]);
  const auto evaluation = candidate::evaluate_candidate(c, false);
  if (!evaluation || !evaluation->hard_valid) {
    state.SkipWithError("count is not hard-valid");
    return;
  }
  const auto once = projection::registry::project_completion(c.rule_set, *evaluation, c.points, c.tick_size);
  if (!once) {
    state.SkipWithError(once.error().message().c_str());
    return;
  }
  state.SetLabel(std::string(pattern_name(c.pattern)));
  state.counters["zones"] = static_cast<double>(once->target_zones.size());
  state.counters["windows"] = static_cast<double>(once->time_windows.size());
  state.counters["intersections"] = static_cast<double>(once->intersection_count);
  per_call(state, [&] {
    benchmark::DoNotOptimize(projection::registry::project_completion(c.rule_set, *evaluation, c.points, c.tick_size));
  });
}

BENCHMARK(BM_BaselineEvaluateCandidate)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProjectCompletion)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace
