// Candidate evaluation over batches of 100 to 10,000 counts of all nine
// ordinary patterns, half of them breaking their first proportion rule, beside
// a baseline measured in the same run: the point checks and key alone. The
// search evaluates every completed path with the early stop first, so the
// early stop's share of the full evaluation is the figure to watch; both
// should grow linearly with the batch.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "wave_core/candidate.hpp"

namespace {

using namespace vd::wave_core;
using P = WavePattern;

struct Shape {
  P pattern;
  std::vector<double> valid;    // an up count that passes every rule
  std::vector<double> invalid;  // the same count with its second rule broken
};

const std::array<Shape, 9> kShapes = {{
    {P::Impulse, {100, 110, 104, 118, 112, 120}, {100, 110, 99, 118, 112, 120}},
    {P::Diagonal, {100, 110, 104, 113, 108, 115}, {100, 110, 99, 113, 108, 115}},
    {P::Zigzag, {100, 110, 104, 115}, {100, 110, 99, 115}},
    {P::Flat, {100, 110, 101, 111}, {100, 110, 105, 111}},
    {P::ExpandedFlat, {100, 110, 98, 113}, {100, 110, 105, 113}},
    {P::RunningFlat, {100, 110, 98, 108}, {100, 110, 101, 108}},
    {P::ContractingTriangle, {100, 120, 104, 116, 108, 112}, {100, 120, 104, 122, 108, 112}},
    {P::BarrierTriangle, {100, 120, 104, 116, 104, 112}, {100, 120, 104, 116, 108, 112}},
    {P::ExpandingTriangle, {100, 110, 104, 112, 102, 115}, {100, 110, 104, 112, 105, 115}},
}};

WaveCandidate make(P pattern, const std::vector<double>& prices, std::int64_t t0) {
  WaveCandidate c;
  c.rule_set = RuleSet::classic(2);
  c.tick_size = 0.5;
  c.direction = WaveDirection::Up;
  c.pattern = pattern;
  bool high = false;
  std::uint64_t bar = static_cast<std::uint64_t>(t0 / 1000);
  for (const double price : prices) {
    WavePivot p;
    p.bar_index = bar;
    p.time_ms = static_cast<std::int64_t>(bar) * 1000;
    p.price = price;
    p.kind = high ? PivotKind::High : PivotKind::Low;
    p.scale = PivotScale::Standard;
    p.id = PivotId{p.scale, p.time_ms, p.kind};
    c.points.push_back(p);
    high = !high;
    bar += 7;
  }
  return c;
}

std::vector<WaveCandidate> batch(std::size_t n) {
  std::vector<WaveCandidate> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Shape& s = kShapes[i % kShapes.size()];
    out.push_back(make(s.pattern, (i / kShapes.size()) % 2 == 0 ? s.valid : s.invalid,
                       static_cast<std::int64_t>(i) * 100'000));
  }
  return out;
}

void BM_BaselinePointChecksAndKey(benchmark::State& state) {
  const auto candidates = batch(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const WaveCandidate& c : candidates) benchmark::DoNotOptimize(candidate::candidate_key(c));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void evaluate_all(benchmark::State& state, bool early) {
  const auto candidates = batch(static_cast<std::size_t>(state.range(0)));
  std::int64_t valid = 0;
  for (auto _ : state) {
    valid = 0;
    for (const WaveCandidate& c : candidates) {
      const auto r = candidate::evaluate_candidate(c, early);
      valid += r && r->hard_valid ? 1 : 0;
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["valid"] = static_cast<double>(valid);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_EvaluateEarlyStop(benchmark::State& state) { evaluate_all(state, true); }
void BM_EvaluateAllRules(benchmark::State& state) { evaluate_all(state, false); }

#define SIZES RangeMultiplier(10)->Range(100, 10'000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_BaselinePointChecksAndKey)->SIZES;
BENCHMARK(BM_EvaluateEarlyStop)->SIZES;
BENCHMARK(BM_EvaluateAllRules)->SIZES;

}  // namespace
