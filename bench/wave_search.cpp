// The classic beam search of one frame over the standard-scale graph of a
// 20,000-bar random walk, at the frame-run settings of the first three rule
// sets (classic-v3) and of the last two (classic-v5). Beside each search, in
// the same run:
// - the classic-v5 beam with evaluation off, its expansion rate alone;
// - the search graph's re-check and index alone, the floor every run pays;
// - ranking 4,096 completed counts with the linear opponent search against
//   the walk that compares every count with every other (same output);
// - ordering one beam layer of 2,048 prefixes by keys computed once against
//   the comparator that recomputes both keys on every comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "wave_core/features.hpp"
#include "wave_core/graph.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/search/run.hpp"
#include "wave_walk.hpp"

namespace {

using namespace vd::wave_core;

using bench::walk;

// The frame's standard scale: 96 pivots kept, 8 forward pivots, 4096 edges.
ScaleGraph standard_graph(std::uint64_t seed) {
  const auto bars = walk(20'000, seed);
  const auto atr = features::atr_series(bars, 14).value();
  const PivotSettings s{3, 3, 3, 1.25, 0.0, 4};
  const auto swings = pivot::swing_candidates(bars, PivotScale::Standard, 3, 3, 3).value();
  const auto pivots = pivot::detect_pivots(swings, bars, atr, s, 1e-5, 96).value();
  return graph::build_scale_graph(pivots, {}, atr, 8, 4096).value();
}

const ScaleGraph& frame_graph() {
  static const ScaleGraph g = standard_graph(bench::kWalkSeed);
  return g;
}

const SearchSettings kFirstThree{32, 12, 24, 50'000, 8'192, 1'024, 20, 1};
const SearchSettings kLastTwo{256, 128, 128, 250'000, 50'000, 4'096, 20, 1};

void run_search(benchmark::State& state, std::uint8_t rule_set, const SearchSettings& s) {
  std::uint64_t expansions = 0, completed = 0;
  for (auto _ : state) {
    auto out = search::run_search_unconstrained(RuleSet::classic(rule_set), frame_graph(), 1e-5, s, nullptr);
    expansions = out->statistics.expansions;
    completed = out->statistics.valid_completions;
    benchmark::DoNotOptimize(out);
  }
  state.counters["expansions"] = static_cast<double>(expansions);
  state.counters["completed"] = static_cast<double>(completed);
  state.counters["expansions_per_s"] =
      benchmark::Counter(static_cast<double>(expansions) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Expansion alone: every anchor of the classic-v5 search walked with
// evaluation off, so complete prefixes are dropped unscored and the time is
// the beam's own (extend, admit, order, prune). The search graph is built
// once outside the loop.
void BM_ExpansionOnlyClassicV5(benchmark::State& state) {
  static const SearchGraph sg = search::build_search_graph(frame_graph(), 1e-5).value();
  const RuleSetDefinition definition = rule_set_definition(RuleSet::classic(4)).value();
  std::uint64_t expansions = 0;
  for (auto _ : state) {
    search::SearchContext ctx;
    ctx.definition = definition;
    ctx.graph = &sg;
    ctx.tick_size = 1e-5;
    ctx.settings = kLastTwo;
    ctx.evaluate = false;
    for (const PivotId& id : sg.nodes) {
      if (!search::search_anchor(ctx, id, false).value()) break;
    }
    expansions = ctx.statistics.expansions;
    benchmark::DoNotOptimize(ctx.statistics);
  }
  state.counters["expansions"] = static_cast<double>(expansions);
  state.counters["expansions_per_s"] =
      benchmark::Counter(static_cast<double>(expansions) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_SearchGraphOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(search::build_search_graph(frame_graph(), 1e-5));
}
void BM_MainSearchClassicV3(benchmark::State& state) { run_search(state, 2, kFirstThree); }
void BM_MainSearchClassicV5(benchmark::State& state) { run_search(state, 4, kLastTwo); }

// 4,096 hard-valid counts from the frame graphs of several walks.
struct Completed {
  std::vector<search::WaveCandidate> candidates;
  NodeIndex index;
  std::size_t last = 0;
};

const Completed& completed_counts() {
  static const Completed c = [] {
    Completed out;
    SearchSettings s = kLastTwo;
    s.max_completed = 4'096;
    s.max_expansions = 10'000'000;
    s.max_evaluations = 10'000'000;
    for (std::uint64_t seed = 1; out.candidates.size() < 4'096; ++seed) {
      const ScaleGraph g = standard_graph(bench::kWalkSeed + seed);
      const SearchGraph sg = search::build_search_graph(g, 1e-5).value();
      search::SearchContext ctx;
      ctx.definition = rule_set_definition(RuleSet::classic(4)).value();
      ctx.graph = &sg;
      ctx.tick_size = 1e-5;
      ctx.settings = s;
      for (const PivotId& id : sg.nodes) {
        if (!search::search_anchor(ctx, id, false).value()) break;
      }
      for (auto& cand : ctx.completed) {
        if (out.candidates.size() < 4'096) out.candidates.push_back(std::move(cand));
      }
      if (out.index.empty()) {
        out.index = search::build_node_index(sg.nodes);
        out.last = sg.nodes.size() - 1;
      }
    }
    return out;
  }();
  return c;
}

void run_ranking(benchmark::State& state, search::OpponentSearch how) {
  const Completed& c = completed_counts();
  search::RankingContext rc;
  rc.node_index_map = &c.index;
  rc.last_node_index = c.last;
  rc.tick_size = 1e-5;
  for (auto _ : state) {
    // The search hands its list over; the copy stands in for that move.
    state.PauseTiming();
    std::vector<search::WaveCandidate> list = c.candidates;
    state.ResumeTiming();
    auto out = search::rank_candidates(std::move(list), {}, 20, 1, rc, how);
    benchmark::DoNotOptimize(out);
  }
  state.counters["candidates"] = static_cast<double>(c.candidates.size());
}

void BM_RankLinearOpponents(benchmark::State& state) { run_ranking(state, search::OpponentSearch::Linear); }
void BM_RankQuadraticOpponents(benchmark::State& state) { run_ranking(state, search::OpponentSearch::Quadratic); }

// One beam layer: 2,048 five-point prefixes of the frame graph.
struct Layer {
  std::vector<SearchPrefix> prefixes;
  std::vector<PriorityKey> keys;
  const SearchGraph* graph = nullptr;
};

const Layer& beam_layer() {
  static const SearchGraph sg = search::build_search_graph(frame_graph(), 1e-5).value();
  static const Layer layer = [] {
    Layer l;
    l.graph = &sg;
    std::mt19937_64 rng(5);
    const RuleSet rs = RuleSet::classic(4);
    while (l.prefixes.size() < 2'048) {
      const PivotId& start = sg.nodes[rng() % sg.nodes.size()];
      const auto out = sg.outgoing.find(start);
      if (out == sg.outgoing.end()) continue;
      auto p = search::prefix::start_prefix(rs, WavePattern::Impulse, 6, false, sg.pivots,
                                            out->second[rng() % out->second.size()], 5e-6);
      for (int leg = 0; p && leg < 3; ++leg) {
        const auto next = sg.outgoing.find(p->path.back());
        if (next == sg.outgoing.end()) break;
        auto longer = search::prefix::extend_prefix(*p, sg.pivots, next->second[rng() % next->second.size()], 5e-6);
        if (!longer) break;
        p = std::move(longer);
      }
      if (!p) continue;
      l.keys.push_back(search::priority::priority_key(*p, sg.pivots).value());
      l.prefixes.push_back(std::move(*p));
    }
    return l;
  }();
  return layer;
}

void BM_SortLayerCachedKeys(benchmark::State& state) {
  const Layer& l = beam_layer();
  for (auto _ : state) {
    std::vector<PriorityKey> keys = l.keys;
    std::sort(keys.begin(), keys.end(), search::priority::key_before);
    benchmark::DoNotOptimize(keys.data());
  }
}

void BM_SortLayerRecomputedKeys(benchmark::State& state) {
  const Layer& l = beam_layer();
  for (auto _ : state) {
    std::vector<SearchPrefix> prefixes = l.prefixes;
    std::sort(prefixes.begin(), prefixes.end(), [&](const SearchPrefix& a, const SearchPrefix& b) {
      return search::priority::compare_priority(a, b, l.graph->pivots);
    });
    benchmark::DoNotOptimize(prefixes.data());
  }
}

BENCHMARK(BM_SearchGraphOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainSearchClassicV3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainSearchClassicV5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpansionOnlyClassicV5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankLinearOpponents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RankQuadraticOpponents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortLayerCachedKeys)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SortLayerRecomputedKeys)->Unit(benchmark::kMicrosecond);

}  // namespace
