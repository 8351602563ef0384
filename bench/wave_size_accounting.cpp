// The cache's size accounting: counting an engine frame analysis of about
// 8 MB of compact JSON on the counting sink, beside writing the same text
// into a buffer, in the same run. Heap allocations per pass are counted by a
// replaced global operator new (counting should need none of its own beyond
// the general values it shares with the reply).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "wave/model/engine_json.hpp"
#include "wave/model/size_accounting.hpp"
#include "frame_fixtures.hpp"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// The replaced pair is malloc and free; GCC sees a new-expression's pointer
// reach free() once operator delete is inlined and warns about a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace wc = vd::wave_core;
namespace wt = vd::wave_types;

// A real classic-v5 analysis, its search candidates, edges and hypotheses
// repeated until the counted text reaches about `target` bytes.
const wc::FrameAnalysis& analysis_of_size(std::uint64_t target) {
  static const wc::FrameAnalysis grown = [target] {
    const auto bars = wc::testing::generated_series(1500, 91);
    const auto config = wc::testing::session_config(wc::testing::profile_at(13), 32, 3);
    auto a = *wc::analysis::analyze(wc::profile_rule_set(config.frame_profile), bars, bars.back().time_ms, config,
                                    nullptr);
    const auto seed_candidates = a.search.candidates;
    const auto seed_edges = a.graph.edges;
    while (*wt::engine_analysis_json_length(a) < target) {
      a.search.candidates.edit().insert(a.search.candidates.edit().end(), seed_candidates.begin(), seed_candidates.end());
      a.graph.edges.insert(a.graph.edges.end(), seed_edges.begin(), seed_edges.end());
    }
    return a;
  }();
  return grown;
}

constexpr std::uint64_t kTarget = 8u << 20;

void BM_CountEngineAnalysis(benchmark::State& state) {
  const auto& a = analysis_of_size(kTarget);
  std::uint64_t bytes = 0;
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    bytes = *wt::engine_analysis_json_length(a);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["allocs_per_pass"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
  state.counters["mb"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_CountEngineAnalysis)->Unit(benchmark::kMillisecond);

void BM_WriteEngineAnalysis(benchmark::State& state) {
  const auto& a = analysis_of_size(kTarget);
  std::uint64_t bytes = 0;
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    std::string text = wt::write_json_text([&](wt::JsonWriter<wt::ByteBuffer>& w) { wt::engine_json::frame_analysis(w, a); });
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["allocs_per_pass"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_WriteEngineAnalysis)->Unit(benchmark::kMillisecond);

}  // namespace
