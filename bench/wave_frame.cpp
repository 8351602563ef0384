// One frame's whole analysis on a 20,000-bar random walk at the sessions'
// settings, per profile (p50 and p95 over repetitions), and beside it in the
// same run:
// - the three incremental paths after one appended bar (unchanged, extension,
//   full) against the plain analysis of the same bars;
// - the bar fingerprint of 20,000 bars against a plain pass that sums the
//   same fields (the floor of any pass over the bars);
// - the latency from raising the cancel flag at a random instant to the
//   return of a classic-v5 analysis (p99 and maximum as counters);
// - the peak resident memory of the process after the classic-v5 frames.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "wave_core/analysis.hpp"
#include "wave_core/incremental.hpp"
#include "wave_core/rules/hard_rules.hpp"
#include "quantile.hpp"
#include "wave_walk.hpp"

namespace {

using namespace vd::wave_core;

constexpr std::size_t kBars = 20'000;

AnalysisConfig frame_config(FrameProfile profile) {
  AnalysisConfig c;
  c.max_bars = kBars;
  c.fast = PivotSettings{2, 2, 2, 0.75, 0.0, 2};
  c.standard = PivotSettings{3, 3, 3, 1.25, 0.0, 4};
  c.slow = PivotSettings{5, 5, 5, 2.0, 0.0, 8};
  c.atr_period = 14;
  c.tick_size = 1e-5;
  c.max_pivots_per_scale = 96;
  c.max_forward_pivots = 8;
  c.max_edges = 4096;
  c.search = profile_rule_set_number(profile) >= 3 ? SearchSettings{256, 128, 128, 250'000, 50'000, 4'096, 20, 1}
                                                   : SearchSettings{32, 12, 24, 50'000, 8'192, 1'024, 20, 1};
  c.recursive_validation_depth = 3;
  c.frame_profile = profile;
  return c;
}

const std::vector<WaveBar>& bars() {
  static const std::vector<WaveBar> b = bench::walk(kBars + 1);
  return b;
}
std::span<const WaveBar> first(std::size_t n) { return std::span<const WaveBar>(bars()).first(n); }

using vd::bench::quantile;

void BM_Frame(benchmark::State& state) {
  const FrameProfile profile = *frame_profile_from_code(static_cast<std::uint8_t>(state.range(0)));
  const AnalysisConfig config = frame_config(profile);
  const auto b = first(kBars);
  std::size_t candidates = 0;
  for (auto _ : state) {
    auto a = analysis::analyze(profile_rule_set(profile), b, b.back().time_ms, config, nullptr);
    candidates = a ? a->search.candidates.size() : 0;
    benchmark::DoNotOptimize(a);
  }
  state.counters["candidates"] = static_cast<double>(candidates);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_Frame)
    ->DenseRange(0, 14)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return quantile(v, 0.5); })
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return quantile(v, 0.95); })
    ->ReportAggregatesOnly(true);

// ---- incremental paths after one appended bar ----

constexpr FrameProfile kIncrementalProfile = FrameProfile::ClassicV3Standard;

incremental::IncrementalRequest request(std::size_t n, std::shared_ptr<const incremental::IncrementalAnalysis> seed) {
  incremental::IncrementalRequest r;
  r.source_key = "walk";
  r.config = frame_config(kIncrementalProfile);
  r.config.max_bars = kBars + 1;
  const auto b = first(n);
  r.bars.assign(b.begin(), b.end());
  r.cursor_time_ms = b.back().time_ms;
  r.stable_bar_count = n - 1;
  r.seed = std::move(seed);
  return r;
}

std::shared_ptr<const incremental::IncrementalAnalysis> seed_of(std::size_t n) {
  auto r = incremental::analyze_incremental(request(n, nullptr), nullptr, nullptr);
  return std::make_shared<const incremental::IncrementalAnalysis>(std::move(*r));
}

// 0: plain analysis of N + 1 bars; 1: unchanged (seed of the same bars);
// 2: extension (seed of N bars); 3: full (no seed).
void BM_Incremental(benchmark::State& state) {
  const int path = static_cast<int>(state.range(0));
  const auto same = seed_of(kBars + 1);
  const auto before = seed_of(kBars);
  std::uint64_t full_runs = 0, runs = 0, searched = 0;
  for (auto _ : state) {
    if (path == 0) {
      auto config = frame_config(kIncrementalProfile);
      config.max_bars = kBars + 1;
      const auto b = first(kBars + 1);
      auto a = analysis::analyze(profile_rule_set(kIncrementalProfile), b, b.back().time_ms, config, nullptr);
      benchmark::DoNotOptimize(a);
      continue;
    }
    const std::uint64_t searches = search::classic_search_runs();
    auto r = incremental::analyze_incremental(request(kBars + 1, path == 1 ? same : path == 2 ? before : nullptr),
                                              nullptr, nullptr);
    ++runs;
    full_runs += r && r->full_recompute ? 1 : 0;
    searched += search::classic_search_runs() > searches ? 1 : 0;
    benchmark::DoNotOptimize(r);
  }
  if (runs > 0) state.counters["full_path_share"] = static_cast<double>(full_runs) / static_cast<double>(runs);
  if (runs > 0) state.counters["searched_share"] = static_cast<double>(searched) / static_cast<double>(runs);
}
BENCHMARK(BM_Incremental)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The cursor walking on: each step appends `step` bars to the previous step's
// bars and passes that step's output as the seed, over 48 consecutive steps,
// against the plain analysis of the same bars in the same run (Arg 0). What
// a step costs depends on whether the appended bars moved the searched
// scale's graph (a new pivot, a moved developing pivot): `searched_share`
// is the share of steps that had to search again.
constexpr std::size_t kWalkSteps = 48;
constexpr std::size_t kWalkStart = kBars - kWalkSteps * 10 - 10;

struct WalkStep {
  std::size_t bars;
  std::shared_ptr<const incremental::IncrementalAnalysis> seed;
};

const std::vector<WalkStep>& walk_steps(std::size_t step) {
  static std::map<std::size_t, std::vector<WalkStep>> cache;
  auto& steps = cache[step];
  if (!steps.empty()) return steps;
  auto seed = seed_of(kWalkStart);
  for (std::size_t i = 0; i < kWalkSteps; ++i) {
    const std::size_t n = kWalkStart + (i + 1) * step;
    steps.push_back(WalkStep{n, seed});
    auto r = incremental::analyze_incremental(request(n, seed), nullptr, nullptr);
    seed = std::make_shared<const incremental::IncrementalAnalysis>(std::move(*r));
  }
  return steps;
}

// Arg 0: the plain analysis at each step's bars; Arg 1: one appended bar;
// Arg 10: ten appended bars.
void BM_IncrementalWalk(benchmark::State& state) {
  const std::size_t step = static_cast<std::size_t>(state.range(0));
  const auto& steps = walk_steps(std::max<std::size_t>(step, 1));
  std::uint64_t runs = 0, searched = 0;
  double searched_ms = 0, reused_ms = 0;
  for (auto _ : state) {
    const WalkStep& s = steps[runs % steps.size()];
    ++runs;
    if (step == 0) {
      auto config = frame_config(kIncrementalProfile);
      config.max_bars = kBars + 1;
      const auto b = first(s.bars);
      auto a = analysis::analyze(profile_rule_set(kIncrementalProfile), b, b.back().time_ms, config, nullptr);
      benchmark::DoNotOptimize(a);
      continue;
    }
    auto r = request(s.bars, s.seed);
    const std::uint64_t searches = search::classic_search_runs();
    const auto t0 = std::chrono::steady_clock::now();
    auto out = incremental::analyze_incremental(std::move(r), nullptr, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const bool again = search::classic_search_runs() > searches;
    searched += again ? 1 : 0;
    (again ? searched_ms : reused_ms) += ms;
    benchmark::DoNotOptimize(out);
  }
  if (step > 0) {
    state.counters["searched_share"] = static_cast<double>(searched) / static_cast<double>(runs);
    // Mean time of the steps that searched again and of those that did not.
    if (searched > 0) state.counters["searched_ms"] = searched_ms / static_cast<double>(searched);
    if (searched < runs) state.counters["reused_ms"] = reused_ms / static_cast<double>(runs - searched);
  }
}
BENCHMARK(BM_IncrementalWalk)->Arg(0)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(kWalkSteps * 2);

// At the bar cap the window slides: one new bar drops the oldest, so the
// stable prefix moves and the full path runs (only its swing scans are taken
// from the seed, moved by the slide).
void BM_IncrementalAtCap(benchmark::State& state) {
  auto config = frame_config(kIncrementalProfile);
  incremental::IncrementalRequest base = request(kBars, nullptr);
  auto seed = seed_of(kBars);
  std::uint64_t full_runs = 0, runs = 0;
  for (auto _ : state) {
    auto r = request(kBars + 1, seed);
    r.bars.erase(r.bars.begin());  // the window holds the newest 20,000 bars
    r.config = config;
    auto out = incremental::analyze_incremental(std::move(r), nullptr, nullptr);
    ++runs;
    full_runs += out && out->full_recompute ? 1 : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["full_path_share"] = static_cast<double>(full_runs) / static_cast<double>(runs);
  benchmark::DoNotOptimize(base);
}
BENCHMARK(BM_IncrementalAtCap)->Unit(benchmark::kMillisecond);

// One run, one table: the whole analysis of each step's bars against one and
// ten appended bars seeded by the step before, below the bar cap (the window
// grows) and at it (the window holds the newest 20,000 bars and slides), over
// 24 consecutive steps each. Counters: the mean of each (`*_ms`), the
// ratios of a step to the whole analysis (`*_over_full`) and the share of
// steps that searched again (`*_searched_share`).
struct StepTimes {
  double full_ms = 0, step_ms = 0;
  double searched_share = 0;  // of the steps that had to search again
};

StepTimes walk_times(std::size_t step, bool at_cap) {
  constexpr std::size_t kSteps = 24;
  const std::size_t start = kBars - kSteps * step - 1;
  const auto window = [&](std::size_t n, std::shared_ptr<const incremental::IncrementalAnalysis> seed) {
    auto r = request(n, std::move(seed));
    if (at_cap && n > start) {
      // The newest `start` bars: the window is full and moves with the cursor.
      r.bars.erase(r.bars.begin(), r.bars.begin() + static_cast<std::ptrdiff_t>(n - start));
      r.stable_bar_count = r.bars.size() - 1;
      r.config.max_bars = start;
    }
    return r;
  };
  auto first_run = incremental::analyze_incremental(window(start, nullptr), nullptr, nullptr);
  auto seed = std::make_shared<const incremental::IncrementalAnalysis>(std::move(*first_run));
  StepTimes t;
  for (std::size_t i = 1; i <= kSteps; ++i) {
    const std::size_t n = start + i * step;
    auto whole = window(n, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    auto a = analysis::analyze(profile_rule_set(kIncrementalProfile), whole.bars, whole.cursor_time_ms, whole.config,
                               nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(a);
    auto r = window(n, seed);
    const std::uint64_t searches = search::classic_search_runs();
    const auto t2 = std::chrono::steady_clock::now();
    auto out = incremental::analyze_incremental(std::move(r), nullptr, nullptr);
    const auto t3 = std::chrono::steady_clock::now();
    t.searched_share += search::classic_search_runs() > searches ? 1.0 / kSteps : 0.0;
    t.full_ms += std::chrono::duration<double, std::milli>(t1 - t0).count() / kSteps;
    t.step_ms += std::chrono::duration<double, std::milli>(t3 - t2).count() / kSteps;
    seed = std::make_shared<const incremental::IncrementalAnalysis>(std::move(*out));
  }
  return t;
}

void BM_StepRatios(benchmark::State& state) {
  const bool at_cap = state.range(0) != 0;
  StepTimes one, ten;
  for (auto _ : state) {
    one = walk_times(1, at_cap);
    ten = walk_times(10, at_cap);
  }
  const double full = (one.full_ms + ten.full_ms) / 2;
  state.counters["full_ms"] = full;
  state.counters["bar1_ms"] = one.step_ms;
  state.counters["bar10_ms"] = ten.step_ms;
  state.counters["bar1_over_full"] = one.step_ms / one.full_ms;
  state.counters["bar10_over_full"] = ten.step_ms / ten.full_ms;
  state.counters["bar1_searched_share"] = one.searched_share;
  state.counters["bar10_searched_share"] = ten.searched_share;
}
BENCHMARK(BM_StepRatios)->ArgName("at_cap")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// One walk of BM_StepRatios alone (appended bars per step, at the cap or
// not), for profiles of one kind of step.
void BM_StepWalk(benchmark::State& state) {
  StepTimes t;
  for (auto _ : state) t = walk_times(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  state.counters["full_ms"] = t.full_ms;
  state.counters["step_ms"] = t.step_ms;
  state.counters["step_over_full"] = t.step_ms / t.full_ms;
}
BENCHMARK(BM_StepWalk)->ArgNames({"step", "at_cap"})->Args({1, 1})->Args({10, 1})->Unit(benchmark::kMillisecond);

// The wedge finding of a diagonal count at bars one lower, as a slid step
// needs it for a count taken from the last step's run: judged again (the
// baseline, `moved:0`) or moved, its apex alone worked out at the new bars.
void BM_WedgeFindingAtMovedBars(benchmark::State& state) {
  constexpr double kTick = 0.01;
  const auto count = [](std::uint64_t first_bar) {
    WaveCandidate c;
    c.rule_set = RuleSet::from_id("classic-v3");
    c.tick_size = kTick;
    c.direction = WaveDirection::Up;
    c.pattern = WavePattern::Diagonal;
    const std::pair<std::uint64_t, double> points[] = {{0, 100}, {10, 110}, {15, 104}, {25, 115}, {30, 111}, {40, 118}};
    for (std::size_t i = 0; i < std::size(points); ++i) {
      WavePivot p;
      p.bar_index = first_bar + points[i].first;
      p.time_ms = static_cast<std::int64_t>(points[i].first) * 60'000;
      p.price = points[i].second;
      p.kind = i % 2 == 0 ? PivotKind::Low : PivotKind::High;
      p.scale = PivotScale::Standard;
      p.id = PivotId{p.scale, p.time_ms, p.kind};
      c.points.push_back(p);
    }
    return c;
  };
  const WaveCandidate now = count(kBars - 100);
  const double eps = tick_epsilon(kTick);
  const RuleFinding earlier = rules::evaluate_hard_rules(rules::code::kDiaWedgeBoundaries, count(kBars - 99), kTick, eps);
  if (earlier.failed()) state.SkipWithError("the wedge fixture does not pass");
  const bool moved = state.range(0) != 0;
  for (auto _ : state) {
    RuleFinding f = earlier;
    if (!moved || !rules::move_wedge_boundaries(f, now.points, kTick)) {
      f = rules::evaluate_hard_rules(rules::code::kDiaWedgeBoundaries, now, kTick, eps);
    }
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_WedgeFindingAtMovedBars)->ArgName("moved")->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// ---- fingerprint ----

void BM_BarFingerprint(benchmark::State& state) {
  const auto b = first(kBars);
  for (auto _ : state) benchmark::DoNotOptimize(incremental::bar_fingerprint(b, b.size()));
}
BENCHMARK(BM_BarFingerprint)->Unit(benchmark::kMicrosecond);

void BM_BarPassReference(benchmark::State& state) {
  const auto b = first(kBars);
  for (auto _ : state) {
    double sum = 0;
    for (const WaveBar& bar : b) sum += static_cast<double>(bar.time_ms) + bar.open + bar.high + bar.low + bar.close + bar.tick_count;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BarPassReference)->Unit(benchmark::kMicrosecond);

// ---- cancel latency ----

void BM_CancelLatency(benchmark::State& state) {
  const FrameProfile profile = FrameProfile::ClassicV5Standard;
  const AnalysisConfig config = frame_config(profile);
  const auto b = first(kBars);
  const auto t0 = std::chrono::steady_clock::now();
  (void)analysis::analyze(profile_rule_set(profile), b, b.back().time_ms, config, nullptr);
  const auto typical = std::chrono::steady_clock::now() - t0;
  std::mt19937 rng(3);
  std::vector<double> latencies_ms;
  for (auto _ : state) {
    CancelFlag flag{0};
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
        typical * std::uniform_real_distribution<double>(0.0, 0.9)(rng));
    std::atomic<std::int64_t> raised_at{0};
    std::thread canceller([&] {
      const auto until = std::chrono::steady_clock::now() + delay;
      while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
      raised_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
      flag.store(kCancelCancelled, std::memory_order_relaxed);
    });
    auto r = analysis::analyze(profile_rule_set(profile), b, b.back().time_ms, config, &flag);
    const auto returned = std::chrono::steady_clock::now().time_since_epoch().count();
    canceller.join();
    if (!r) latencies_ms.push_back(static_cast<double>(returned - raised_at.load()) / 1e6);
  }
  state.counters["p99_ms"] = quantile(latencies_ms, 0.99);
  state.counters["max_ms"] = latencies_ms.empty() ? 0 : *std::max_element(latencies_ms.begin(), latencies_ms.end());
  state.counters["cancelled"] = static_cast<double>(latencies_ms.size());
}
BENCHMARK(BM_CancelLatency)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
