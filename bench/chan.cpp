// The Chan pipeline over a random walk of 25,000 to 200,000 bars (the
// commands' limit) in both generations, beside a baseline measured in the same
// run: one plain pass over the same bars (the MACD recursion, which every run
// also makes); and the single-frame answer at 200,000 bars, document included.
// The ratio to the baseline shows whether the cost grows linearly. At some
// sizes the C library hands the freed result back to the system between
// iterations and each run pays its page faults again; running with
// MALLOC_TRIM_THRESHOLD_ and MALLOC_MMAP_THRESHOLD_ set high shows the
// pipeline's own cost. The segment stage is also measured on its own, over
// the strokes of the same bars: the first generation's chain, and the second
// generation's whole feature sequence and candidate choice from stroke 0,
// and the second generation's hypothesis replay over all strokes. The
// multi-timeframe run (1m base, 5m and 15m) is measured beside the three
// single-frame analyses it consists of, so that the nodes and their linking
// show as the difference. The reply text alone, from an analysis made once,
// is measured at 100,000 bars beside the analysis at the same size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "chan/chan_document.hpp"
#include "chan_core/analysis.hpp"
#include "chan_core/mtf.hpp"
#include "chan_core/testing/walk.hpp"

namespace {

using namespace vd::chan_core;

std::vector<ChanRawBar> walk(std::size_t n) {
  return testing::random_walk(n, 88172645463325252ull,
                              {.start_price = 1.2, .tick = 1e-5, .start_time_ms = 1'600'000'000'000});
}

const std::vector<ChanRawBar>& bars() {
  static const std::vector<ChanRawBar> b = walk(200'000);
  return b;
}

std::span<const ChanRawBar> first(benchmark::State& state) {
  return std::span(bars()).first(static_cast<std::size_t>(state.range(0)));
}

void BM_BaselinePlainPass(benchmark::State& state) {
  const auto b = first(state);
  for (auto _ : state) benchmark::DoNotOptimize(compute_momentum(b));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_AnalyzeV1(benchmark::State& state) {
  const auto b = first(state);
  for (auto _ : state) benchmark::DoNotOptimize(analyze(b, 5, ChanGeneration::V1));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_AnalyzeV2(benchmark::State& state) {
  const auto b = first(state);
  for (auto _ : state) benchmark::DoNotOptimize(analyze(b, 5, ChanGeneration::V2));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_AnalyzeAndWriteDocumentV2(benchmark::State& state) {
  const auto b = first(state);
  for (auto _ : state) {
    auto a = analyze(b, 5, ChanGeneration::V2);
    benchmark::DoNotOptimize(vd::chan::chan_analyze_response_json("1m", *a));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The reply alone, from an analysis made once: the text written per second
// against the analysis time above.
void BM_WriteDocument(benchmark::State& state, ChanGeneration generation) {
  const auto a = analyze(first(state), 5, generation);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = vd::chan::chan_analyze_response_json("1m", *a);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
void BM_WriteDocumentV1(benchmark::State& state) { BM_WriteDocument(state, ChanGeneration::V1); }
void BM_WriteDocumentV2(benchmark::State& state) { BM_WriteDocument(state, ChanGeneration::V2); }

std::vector<Stroke> strokes_of(std::span<const ChanRawBar> b, ChanGeneration g) {
  return analyze(b, 5, g).value().bis;
}

void BM_SegmentChainV1(benchmark::State& state) {
  const auto strokes = strokes_of(first(state), ChanGeneration::V1);
  for (auto _ : state) benchmark::DoNotOptimize(segment::chain_segments_v1(strokes));
  state.counters["strokes"] = static_cast<double>(strokes.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SegmentCandidateV2(benchmark::State& state) {
  const auto strokes = strokes_of(first(state), ChanGeneration::V2);
  for (auto _ : state) {
    const auto elements = segment::build_feature_sequence(strokes, 0, ChanGeneration::V2);
    benchmark::DoNotOptimize(segment::build_segments(strokes, 0, elements, ChanGeneration::V2));
  }
  state.counters["strokes"] = static_cast<double>(strokes.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_SegmentHypothesisReplayV2(benchmark::State& state) {
  const auto strokes = strokes_of(first(state), ChanGeneration::V2);
  for (auto _ : state) benchmark::DoNotOptimize(segment::replay_segment_hypotheses(strokes));
  state.counters["strokes"] = static_cast<double>(strokes.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

const std::vector<TimeframeSpec>& higher_frames() {
  static const std::vector<TimeframeSpec> h = {{"5m", 300'000}, {"15m", 900'000}};
  return h;
}

// The three frames' analyses without nodes: the reference for the run below.
void BM_ThreeFramesAnalysedAlone(benchmark::State& state) {
  const auto b = first(state);
  std::vector<std::vector<ChanRawBar>> frames;
  for (const auto& spec : higher_frames()) {
    std::vector<ChanRawBar> bars;
    for (const auto& m : mtf::frame_bars(b, 60'000, spec.duration_ms)) bars.push_back(m.bar);
    frames.push_back(std::move(bars));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(analyze(b, 5, ChanGeneration::V2));
    for (const auto& f : frames) benchmark::DoNotOptimize(analyze(f, 5, ChanGeneration::V2));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_MultiTimeframeV2(benchmark::State& state) {
  const auto b = first(state);
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto r = mtf::analyze_mtf(b, {"1m", 60'000}, higher_frames(), 5, ChanGeneration::V2);
    nodes = r->nodes.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_BaselinePlainPass)->RangeMultiplier(2)->Range(25'000, 200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeV1)->RangeMultiplier(2)->Range(25'000, 200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeV2)->RangeMultiplier(2)->Range(25'000, 200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentChainV1)->RangeMultiplier(2)->Range(25'000, 200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentCandidateV2)->RangeMultiplier(2)->Range(25'000, 200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentHypothesisReplayV2)->RangeMultiplier(2)->Range(25'000, 200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreeFramesAnalysedAlone)->RangeMultiplier(2)->Range(25'000, 200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiTimeframeV2)->RangeMultiplier(2)->Range(25'000, 200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeAndWriteDocumentV2)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeV1)->Name("BM_AnalyzeV1_Reference")->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeV2)->Name("BM_AnalyzeV2_Reference")->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDocumentV1)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDocumentV2)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
