// The combination search and the child-wave grammar on one core:
// - search_combinations over a typical pool (200 components, 32 of them on one
//   path, about 30 chains of three and 28 of five, the rest joining nothing)
//   and over the worst case (1,024
//   components on one path that spend the whole budget of 4,096 states), with
//   heap allocations per valid combination counted by a replaced operator new;
// - search_fifth_wave_variants with 128 parents over a 60-pivot frame, each
//   offering more windows than the budget of 4,096 allows; beside it the cost
//   the per-parent cache saves: the parent's key and evaluation redone for
//   every one of the 4,096 windows;
// - validation plus both identities of a 256-node grammar against one plain
//   SHA-256 of a byte stream of the same length, the floor any identity pays.
#include <benchmark/benchmark.h>

#include <array>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "wave_core/child_grammar.hpp"
#include "wave_core/combination.hpp"
#include "wave_core/extension.hpp"
#include "common/sha256.hpp"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// GCC cannot see that the replaced operator new pairs with these deletes.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vd::wave_core;
using combination::CombinationComponent;

// `count` components chained on one rising path that starts at `first_bar`:
// zigzag up, flat down, zigzag up, ...
void add_path(std::vector<CombinationComponent>& pool, std::size_t count, std::uint64_t first_bar,
              const std::string& prefix) {
  std::vector<WavePivot> pivots;
  double price = 100;
  const auto push = [&](double p) {
    WavePivot v;
    v.bar_index = first_bar + pivots.size();
    v.time_ms = static_cast<std::int64_t>(v.bar_index) * 1000;
    v.price = p;
    v.kind = pivots.size() % 2 == 0 ? PivotKind::Low : PivotKind::High;
    v.scale = PivotScale::Standard;
    v.id = PivotId{v.scale, v.time_ms, v.kind};
    v.strength_atr = 1;
    v.confirmed_at_ms = v.time_ms + 3000;
    pivots.push_back(v);
  };
  push(price);
  for (std::size_t i = 0; i < count; ++i) {
    const bool up = i % 2 == 0;
    const double a = pivots.back().price;
    for (const double step : up ? std::array{10.0, 4.0, 15.0} : std::array{-10.0, -1.0, -11.0}) push(a + step);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const bool up = i % 2 == 0;
    const auto from = pivots.begin() + static_cast<std::ptrdiff_t>(3 * i);
    pool.push_back({prefix + std::to_string(i), {from, from + 4}, static_cast<std::uint16_t>(6000 + (i * 37) % 4000),
                    up ? WaveDirection::Up : WaveDirection::Down, up ? WavePattern::Zigzag : WavePattern::Flat});
  }
}

std::vector<CombinationComponent> typical_pool() {
  std::vector<CombinationComponent> pool;
  add_path(pool, 32, 10, "chain-");
  // Isolated components: each on its own stretch, joining nothing.
  for (std::uint64_t i = 0; i < 168; ++i) add_path(pool, 1, 1'000 + 10 * i, "lone-" + std::to_string(i) + "-");
  return pool;
}

std::vector<CombinationComponent> worst_pool() {
  std::vector<CombinationComponent> pool;
  add_path(pool, 1024, 10, "c");
  return pool;
}

void search(benchmark::State& state, const std::vector<CombinationComponent>& pool) {
  const RuleSet v4 = RuleSet::classic(3);
  std::uint64_t evaluated = 0, valid = 0, allocations = 0, states = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    auto outcome = combination::search_combinations(v4, pool, 1.0, {32, 1024, 4096});
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(outcome);
    evaluated = outcome->stats.evaluated_combination_count;
    valid = evaluated - outcome->stats.invalid_combination_count;
    states = outcome->stats.derivation_state_count;
  }
  state.counters["evaluated"] = static_cast<double>(evaluated);
  state.counters["valid"] = static_cast<double>(valid);
  state.counters["states"] = static_cast<double>(states);
  // Two grammar identities per valid combination are its SHA-256 streams
  // beyond the components' own candidate keys.
  state.counters["sha256_identities_per_valid"] = 2;
  state.counters["allocations_per_valid"] =
      valid == 0 ? 0 : static_cast<double>(allocations) / static_cast<double>(state.iterations() * valid);
}

void BM_SearchTypicalPool(benchmark::State& state) {
  static const auto pool = typical_pool();
  search(state, pool);
}
BENCHMARK(BM_SearchTypicalPool)->Unit(benchmark::kMillisecond);

void BM_SearchWorstCase(benchmark::State& state) {
  static const auto pool = worst_pool();
  search(state, pool);
}
BENCHMARK(BM_SearchWorstCase)->Unit(benchmark::kMillisecond);

std::vector<WavePivot> rising_frame() {
  std::vector<WavePivot> f;
  for (int i = 0; i < 60; ++i) {
    WavePivot p;
    p.bar_index = 10 + 5 * static_cast<std::uint64_t>(i);
    p.time_ms = static_cast<std::int64_t>(p.bar_index) * 1000;
    p.price = 100.0 + i;
    p.kind = i % 2 == 0 ? PivotKind::Low : PivotKind::High;
    p.scale = PivotScale::Standard;
    p.id = PivotId{p.scale, p.time_ms, p.kind};
    p.strength_atr = 1;
    p.confirmed_at_ms = p.time_ms + 3000;
    f.push_back(p);
  }
  return f;
}

std::vector<extension::ImpulseParent> parents_128(const std::vector<WavePivot>& f) {
  std::vector<extension::ImpulseParent> parents;
  for (int i = 0; i < 128; ++i) {
    parents.push_back({"p" + std::to_string(i), {f[0], f[49], f[50], f[51], f[52], f[53]}});
  }
  return parents;
}

void BM_FifthWaveVariants128Parents(benchmark::State& state) {
  static const auto f = rising_frame();
  static const auto parents = parents_128(f);
  std::uint64_t windows = 0;
  for (auto _ : state) {
    auto r = extension::search_fifth_wave_variants(parents, f, 1.0, {32, 128, 4096}, false);
    windows = r.child_windows_evaluated;
    benchmark::DoNotOptimize(r);
  }
  state.counters["windows"] = static_cast<double>(windows);
}
BENCHMARK(BM_FifthWaveVariants128Parents)->Unit(benchmark::kMillisecond);

// What the cache saves: the parent's key and evaluation once per window.
void BM_ParentReevaluatedPerWindow(benchmark::State& state) {
  static const auto f = rising_frame();
  static const auto parents = parents_128(f);
  const WaveCandidate parent{parents[0].pivots, RuleSet::classic(4), 1.0, WaveDirection::Up, WavePattern::Impulse};
  for (auto _ : state) {
    for (int window = 0; window < 4096; ++window) {
      auto key = candidate::candidate_key(parent);
      auto evaluation = candidate::evaluate_candidate(parent, false);
      benchmark::DoNotOptimize(key);
      benchmark::DoNotOptimize(evaluation);
    }
  }
}
BENCHMARK(BM_ParentReevaluatedPerWindow)->Unit(benchmark::kMillisecond);

// Exactly 256 nodes: root -> 5 -> 25 composites, whose 125 children are 20
// composites of 5 legs and 105 terminals. Legs alternate up 3 and down 1 in
// time order, so no composite is ever flat.
struct GrammarBuilder {
  child_grammar::ChildWaveGrammar g;
  std::uint16_t next = 0;
  std::int64_t time = 1000;
  double price = 100;
  bool up = true;
  int composite_leaves = 20;

  struct Built {
    ChildWaveNodeId id;
    double start;
  };

  Built node(int depth, child_grammar::WaveRole role) {
    using namespace child_grammar;
    const ChildWaveNodeId id{next++};
    const auto degree = static_cast<std::int8_t>(-depth);
    const bool composite = depth < 3 || (depth == 3 && composite_leaves-- > 0);
    if (!composite) {
      const PivotId start{PivotScale::Standard, time, up ? PivotKind::Low : PivotKind::High};
      time += 1000;
      const PivotId end{PivotScale::Standard, time, up ? PivotKind::High : PivotKind::Low};
      const double from = price;
      price += up ? 3 : -1;
      g.nodes.push_back({id, degree, role, up ? WaveDirection::Up : WaveDirection::Down,
                         Terminal{{from, price, start, end, PivotState::Confirmed}}});
      up = !up;
      return {id, from};
    }
    Composite c{WavePattern::Impulse, {}};
    const double from = price;
    for (int i = 0; i < 5; ++i) {
      c.children.push_back({node(depth + 1, static_cast<WaveRole>(1 + i)).id, DegreeRelation::OneLower});
    }
    g.nodes.push_back({id, degree, depth == 0 ? WaveRole::Root : role,
                       price > from ? WaveDirection::Up : WaveDirection::Down, std::move(c)});
    return {id, from};
  }
};

child_grammar::ChildWaveGrammar grammar_256() {
  GrammarBuilder b;
  b.g.root = b.node(0, child_grammar::WaveRole::Root).id;
  b.g.derivation_state_count = b.g.nodes.size();
  return b.g;
}

void BM_GrammarValidateAndIdentities(benchmark::State& state) {
  static const auto g = grammar_256();
  const auto checked = child_grammar::validate_grammar(g);
  if (!checked) {
    state.SkipWithError(checked.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto ids = child_grammar::grammar_identities(g);
    benchmark::DoNotOptimize(ids);
  }
  state.counters["nodes"] = static_cast<double>(g.nodes.size());
}
BENCHMARK(BM_GrammarValidateAndIdentities)->Unit(benchmark::kMicrosecond);

// Validation alone, to split the cost above.
void BM_GrammarValidateOnly(benchmark::State& state) {
  static const auto g = grammar_256();
  for (auto _ : state) {
    auto summary = child_grammar::validate_grammar(g);
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_GrammarValidateOnly)->Unit(benchmark::kMicrosecond);

// The floor: one SHA-256 over a stream the size of one identity's (tag,
// version, and about 30 bytes per node).
void BM_PlainSha256OfSameStream(benchmark::State& state) {
  const std::string stream(32 + 4 + 30 * 256, 'x');
  for (auto _ : state) {
    vd::Sha256 sha;
    sha.update(stream);
    auto digest = sha.finish_hex();
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_PlainSha256OfSameStream)->Unit(benchmark::kMicrosecond);

}  // namespace
