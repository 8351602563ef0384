// Recursion, current wave and teaching on one core:
// - integrate_child_waves with 32 impulse parents over one span and three
//   seeds on every leg down to depth 3, measured at depths 1, 2 and 3 to show
//   how the cost grows with the depth;
// - select_current_wave with 64 + 64 ranked candidates, 32 combinations,
//   2,000 developing states, 200 windows and 32 structures, beside the same
//   number of identity hashes alone (the floor every hypothesis pays);
// - current_wave_incremental with 64 and 256 previous hypotheses over 10,000
//   bars and 2,000 pivots, beside one pass over the bars alone;
// - one teaching grade over 64 public candidates and 64 considered ids,
//   beside the manual validation of the same count alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "wave_core/current_wave.hpp"
#include "wave_core/recursive/integration.hpp"
#include "wave_core/teaching.hpp"

namespace {

using namespace vd::wave_core;
using P = WavePattern;

// The id is built from scale, time and kind, so two pivots with the same time and kind share an id
// even if their prices differ. The price and bar take no part in it.
WavePivot pivot(std::int64_t time_ms, double price, PivotKind kind, std::uint64_t bar = 0) {
  WavePivot p;
  p.scale = PivotScale::Standard;
  p.time_ms = time_ms;
  p.price = price;
  p.kind = kind;
  p.bar_index = bar;
  p.id = PivotId{p.scale, time_ms, kind};
  p.confirmed_at_ms = time_ms + 1;
  return p;
}

// The points of a count of `legs` legs from `from` to `to`, turning evenly.
std::vector<WavePivot> spanning(const WavePivot& from, const WavePivot& to, int legs) {
  std::vector<WavePivot> out = {from};
  PivotKind kind = from.kind;
  // The swing has the sign of the whole move, so odd points overshoot the straight line and even
  // ones fall behind it. From 100 to 200 in five legs it is 30, which gives 100, 150, 110, 190,
  // 150, 200.
  const double swing = 0.3 * (to.price - from.price);
  // The kind flips at each inner point while `to` keeps its own, so `legs` must be odd when the
  // ends are of opposite kinds. An even number would put two pivots of one kind side by side at
  // the end.
  for (int k = 1; k < legs; ++k) {
    kind = kind == PivotKind::High ? PivotKind::Low : PivotKind::High;
    // Multiplying before the integer division keeps the rounding under a millisecond per point.
    // The span must be at least `legs` milliseconds long, or neighbouring points would fall on the
    // same time.
    const std::int64_t t = from.time_ms + k * (to.time_ms - from.time_ms) / legs;
    const double price = from.price + k * (to.price - from.price) / legs + (k % 2 == 1 ? swing : -swing);
    out.push_back(pivot(t, price, kind));
  }
  out.push_back(to);
  return out;
}

// Three seeds over every leg of `points`, `levels` deep: impulses on the
// motive legs and zigzags on the corrective ones, which every impulse and
// zigzag parent admits. The three seeds of a span share their points.
void add_seeds(std::vector<SearchCandidate>& pool, const std::vector<WavePivot>& points, int levels,
               const std::string& prefix) {
  // With the five-leg top and three levels, the legs number 5, 21 and 89, since an impulse splits
  // into five and a zigzag into three. At three seeds a leg that makes 15 + 63 + 267 = 345 seeds.
  if (levels == 0) return;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const P pattern = i % 2 == 0 ? P::Impulse : P::Zigzag;
    const std::vector<WavePivot> inner = spanning(points[i], points[i + 1], pattern == P::Impulse ? 5 : 3);
    for (int s = 0; s < 3; ++s) {
      SearchCandidate seed;
      // The path of leg indexes keeps ids unique across levels: "s.0.2" is the third seed of the
      // first top leg, and "s.0.1.2" belongs to a leg inside it.
      seed.id = prefix + "." + std::to_string(i) + "." + std::to_string(s);
      seed.pattern = pattern;
      seed.direction = points[i + 1].price > points[i].price ? WaveDirection::Up : WaveDirection::Down;
      seed.pivots = inner;
      pool.push_back(std::move(seed));
    }
    // The descent sits outside the seed loop. The three seeds have the same points, so going down
    // once per seed would add the same inner legs three times under the same ids.
    add_seeds(pool, inner, levels - 1, prefix + "." + std::to_string(i));
  }
}

void BM_IntegrateChildWaves(benchmark::State& state) {
  const auto depth = static_cast<std::uint64_t>(state.range(0));
  const std::vector<WavePivot> top =
      spanning(pivot(0, 100, PivotKind::Low), pivot(5'000'000, 200, PivotKind::High), 5);
  std::vector<SearchCandidate> parents;
  for (int i = 0; i < 32; ++i) {
    SearchCandidate parent;
    // Starting at 100 keeps the ids at three digits, "parent-100" to "parent-131", so their text
    // order matches their numeric order.
    parent.id = "parent-" + std::to_string(100 + i);
    parent.pattern = P::Impulse;
    parent.pivots = top;
    parents.push_back(std::move(parent));
  }
  recursive::SeedPool pool;
  // The pool is filled to three levels whatever depth is measured, so the runs differ in the depth
  // argument and not in the size of their input.
  add_seeds(pool.seeds, top, 3, "s");
  std::uint64_t structures = 0;
  for (auto _ : state) {
    auto result = recursive::integrate_child_waves(parents, pool, depth);
    if (!result) state.SkipWithError("integration failed");
    structures = result ? result->structures.size() : 0;
    // The counter is assigned and not added to, so it reports the last iteration's value however
    // many iterations run.
    if (result) state.counters["proven"] = static_cast<double>(result->proven_parent_count);
    benchmark::DoNotOptimize(result);
  }
  state.counters["structures"] = static_cast<double>(structures);
  state.counters["seeds"] = static_cast<double>(pool.seeds.size());
}
BENCHMARK(BM_IntegrateChildWaves)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// ---- Current wave ----------------------------------------------------------

constexpr std::uint64_t kBars = 10'000;

std::vector<WavePivot> frame_pivots(std::size_t count) {
  std::vector<WavePivot> out;
  for (std::size_t i = 0; i < count; ++i) {
    // The integer step needs a count between 1 and kBars. With 2,000 pivots it is 5, which puts
    // them on bars 0, 5, 10 and so on up to 9,995.
    const std::uint64_t bar = i * (kBars / count);
    // Lows lie in 100 to 106 and highs in 116 to 120, so neighbouring pivots are at least 10
    // apart. The minute spacing matches the bar times in frame_bars.
    out.push_back(pivot(static_cast<std::int64_t>(bar) * 60'000, i % 2 == 0 ? 100.0 + i % 7 : 120.0 - i % 5,
                        i % 2 == 0 ? PivotKind::Low : PivotKind::High, bar));
  }
  return out;
}

// `n` points of the frame ending at pivot `end`.
std::vector<WavePivot> points_ending(const std::vector<WavePivot>& frame, std::size_t end, std::size_t n) {
  // Needs end + 1 >= n, or the subtraction wraps. End 1999 with n = 6 gives pivots 1994 to 1999,
  // both included.
  return {frame.begin() + static_cast<std::ptrdiff_t>(end + 1 - n), frame.begin() + static_cast<std::ptrdiff_t>(end + 1)};
}

struct SelectionInput {
  // Initialised before the constructor body runs, which cuts the points of nearly all the other
  // inputs from it.
  std::vector<WavePivot> pivots = frame_pivots(2000);
  std::vector<RankedCandidate> first;
  std::vector<RankedCandidate> second;
  std::vector<current_wave::DevelopingState> developing;
  std::vector<current_wave::CWaveWindow> windows;
  std::vector<recursive::RecursiveStructure> structures;
  combination::CombinationSearchOutcome combinations;
  std::size_t identity_count = 0;

  SelectionInput() {
    for (std::size_t i = 0; i < 128; ++i) {
      RankedCandidate c;
      c.id = "ranked-" + std::to_string(i);
      // Even entries get the six points of an impulse and odd ones the four of a zigzag, in step
      // with the pattern set below. The end moves back one pivot per entry, so no two share their
      // points.
      c.points = points_ending(pivots, 1999 - i, i % 2 == 0 ? 6 : 4);
      c.evaluation.pattern = i % 2 == 0 ? P::Impulse : P::Zigzag;
      c.evaluation.direction = WaveDirection::Up;
      // Ranks run from 1 to 64 and start again at i = 64, where the second list begins, so both
      // lists are ranked from 1.
      c.rank = 1 + i % 64;
      projection::HardInvalidationLevel level;
      level.id = "inv-" + std::to_string(i);
      c.projection.definition.hard_invalidation_levels = {level, level};
      (i < 64 ? first : second).push_back(std::move(c));
    }
    for (std::size_t i = 0; i < 32; ++i) {
      combination::CombinationCandidate c;
      c.rank = i + 1;
      c.evaluation.candidate_id = "combination-" + std::to_string(i);
      c.evaluation.pattern_type = P::Wxy;
      c.geometry.pivots = points_ending(pivots, 1900 - i, 4);
      combinations.combinations.push_back(std::move(c));
      recursive::RecursiveStructure s;
      // Odd numbers pick the zigzags of the first list, "ranked-1" to "ranked-63", so the source
      // agrees with the parent pattern set next.
      s.source_candidate_id = "ranked-" + std::to_string(2 * i + 1);
      s.parent_pattern_type = P::Zigzag;
      s.requested_depth = 2;
      s.validated_depth = 1;
      s.proofs.resize(9);
      // Node ids equal the proof's index, so the child links on the root proof can be read as
      // positions: its third child, node 3, is the one given role C.
      for (std::uint16_t n = 0; n < 9; ++n) s.proofs[n].node = ChildWaveNodeId{n};
      s.proofs[0].child_nodes = {ChildWaveNodeId{1}, ChildWaveNodeId{2}, ChildWaveNodeId{3}};
      s.proofs[3].role = child_grammar::WaveRole::C;
      structures.push_back(std::move(s));
    }
    for (std::size_t i = 0; i < 2000; ++i) {
      current_wave::DevelopingState d;
      // Between 2 and 5 points, so a state stays short of its target of 6. As 1500 is divisible by
      // both 4 and 3, states 1500 to 1999 repeat the points and patterns of the first 500 and
      // differ from them in the path id.
      d.points = points_ending(pivots, 1999 - i % 1500, 2 + i % 4);
      d.pattern = i % 3 == 0 ? P::Zigzag : P::Impulse;
      d.target_point_count = 6;
      d.priority_key.stable_path_id = "path-" + std::to_string(i);
      developing.push_back(std::move(d));
    }
    for (std::size_t i = 0; i < 200; ++i) {
      current_wave::CWaveWindow w;
      w.start = pivots[1997 - 2 * i].id;
      // Windows take consecutive blocks of five states, up to index 199 * 5 + 4 = 999. More
      // windows or larger blocks must stay within the 2,000 states.
      for (std::size_t k = 0; k < 5; ++k) w.developing_states.push_back(developing[i * 5 + k]);
      w.extensions.push_back({points_ending(pivots, 1999 - i, 5), WaveDirection::Up, P::Zigzag});
      windows.push_back(std::move(w));
    }
    // Comes to 64 + 64 + 32 + 2,000 + 200 = 2,360. A window counts once, whatever states it holds,
    // and the structures are left out. The hash benchmark uses this sum as its loop count, so it
    // must follow changes to the lists.
    identity_count = first.size() + second.size() + combinations.combinations.size() + developing.size() +
                     windows.size();
  }
};

void BM_SelectCurrentWave(benchmark::State& state) {
  const SelectionInput in;
  for (auto _ : state) {
    auto wave = current_wave::select_current_wave(RuleSet::classic(2), 1, kBars, in.pivots, in.first, in.second,
                                                  in.developing, in.windows, in.structures, &in.combinations);
    benchmark::DoNotOptimize(wave);
  }
  state.counters["identities"] = static_cast<double>(in.identity_count);
}
BENCHMARK(BM_SelectCurrentWave)->Unit(benchmark::kMillisecond);

// The floor: the identities of as many counts, nothing else.
void BM_IdentityHashesAlone(benchmark::State& state) {
  const SelectionInput in;
  for (auto _ : state) {
    std::size_t made = 0;
    while (made < in.identity_count) {
      // There are more identities than states, so the index wraps: 2,360 hashes over 2,000 states
      // take the first 360 twice.
      const auto& d = in.developing[made % in.developing.size()];
      auto ids = current_wave::current_wave_ids(RuleSet::classic(2), d.pattern, d.direction, d.points);
      benchmark::DoNotOptimize(ids);
      ++made;
    }
  }
}
BENCHMARK(BM_IdentityHashesAlone)->Unit(benchmark::kMillisecond);

std::vector<WaveBar> frame_bars() {
  std::vector<WaveBar> bars(kBars);
  for (std::size_t i = 0; i < kBars; ++i) {
    bars[i].time_ms = static_cast<std::int64_t>(i) * 60'000;
    bars[i].low = 95.0 + static_cast<double>(i % 13);
    bars[i].high = bars[i].low + 3;
  }
  return bars;
}

void BM_CurrentWaveIncremental(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<WavePivot> pivots = frame_pivots(2000);
  const std::vector<WaveBar> bars = frame_bars();
  current_wave::CurrentWave previous;
  // The previous wave stops at bar 5,000 and the fresh one at bar 9,999, so about half of the
  // frame lies between the two cursors.
  previous.cursor_time_ms = bars[kBars / 2].time_ms;
  current_wave::CurrentWave fresh;
  fresh.cursor_time_ms = bars.back().time_ms;
  for (std::size_t i = 0; i < count; ++i) {
    const auto points = points_ending(pivots, 1999 - i % 1000, 4 + i % 3);
    auto h = current_wave::hypothesis_from_candidate(
        RuleSet::classic(2), {"h-" + std::to_string(i), points, WaveDirection::Up, P::Impulse, i + 1, nullptr},
        current_wave::HypothesisSourceKind::ClassicCandidate, nullptr, std::nullopt);
    h.is_current = true;
    projection::HardInvalidationLevel level;
    level.id = "inv-" + std::to_string(i);
    level.boundary_price = 90.0 - static_cast<double>(i % 10);  // every tenth one is crossed
    h.invalidation = {level};
    // The fresh list must get its copy before the pop below. Shortening first would cut both
    // sides, and no hypothesis would have grown between the two waves.
    fresh.hypotheses.push_back(h);
    if (i % 2 == 0) h.pivot_ids.pop_back();  // half continue with a longer count
    previous.hypotheses.push_back(std::move(h));
  }
  for (auto _ : state) {
    auto out = current_wave::current_wave_incremental(previous, fresh, pivots, bars);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CurrentWaveIncremental)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// The floor: one look at every bar.
void BM_OnePassOverTheBars(benchmark::State& state) {
  const std::vector<WaveBar> bars = frame_bars();
  for (auto _ : state) {
    double lowest = bars[0].low;
    for (const WaveBar& b : bars) lowest = std::min(lowest, b.low);
    benchmark::DoNotOptimize(lowest);
  }
}
// Reported in microseconds while the incremental run uses milliseconds, so convert before
// comparing the two.
BENCHMARK(BM_OnePassOverTheBars)->Unit(benchmark::kMicrosecond);

// ---- Teaching -------------------------------------------------------------

manual::ManualCount drawn_impulse() {
  manual::ManualCount count;
  count.rule_set = RuleSet::classic(2);
  count.tick_size = 0.01;
  // Wave 2 ends at 104, above the start at 100; wave 4 ends at 112, above the 110 of wave 1; and
  // wave 3, with 14 points, is longer than waves 1 and 5 with 10 and 8. Changed prices should keep
  // these relations if the count is to remain a regular impulse.
  const double prices[] = {100, 110, 104, 118, 112, 120};
  const auto labels = manual::point_labels(P::Impulse);
  for (std::size_t i = 0; i < 6; ++i) {
    const std::uint64_t bar = 10 + 5 * i;
    count.anchors.push_back({"p" + std::to_string(i), bar, static_cast<std::int64_t>(bar) * 1000, prices[i], labels[i]});
  }
  return count;
}

void BM_TeachingGrade(benchmark::State& state) {
  teaching::TeachingAttempt attempt;
  attempt.answer = drawn_impulse();
  attempt.exercise = teaching::TeachingExercise::Invalidation;
  // Half a point below the boundary of 100 that the reference candidates carry, which is 50 ticks
  // of 0.01.
  attempt.invalidation_answer = 99.5;
  teaching::TeachingReference reference;
  for (std::size_t i = 0; i < 64; ++i) {
    RankedCandidate c;
    c.id = "candidate-" + std::to_string(i);
    c.rank = 1 + i;
    c.evaluation.rule_set = RuleSet::classic(2);
    c.evaluation.hard_valid = true;
    c.evaluation.pattern = P::Impulse;
    for (const auto& a : attempt.answer.anchors) {
      WavePivot p;
      p.bar_index = a.bar_index;
      p.time_ms = a.time_ms;
      // Candidate 0 matches the drawn prices exactly, and candidate 63 is 0.063 away, more than
      // six ticks.
      p.price = a.price + 0.001 * static_cast<double>(i);  // the first few within a tick
      c.points.push_back(p);
    }
    projection::HardInvalidationLevel level;
    level.boundary_price = 100;
    c.projection.definition.hard_invalidation_levels = {level};
    reference.public_candidates.push_back(std::move(c));
    // The doubled index makes half of the ids miss: "candidate-0" to "candidate-62" name public
    // candidates, while "candidate-64" to "candidate-126" match none.
    attempt.considered_candidate_ids.push_back("candidate-" + std::to_string(2 * i));
  }
  for (auto _ : state) {
    auto graded = teaching::evaluate_teaching_attempt(attempt, reference);
    if (!graded) state.SkipWithError("grade failed");
    benchmark::DoNotOptimize(graded);
  }
}
BENCHMARK(BM_TeachingGrade)->Unit(benchmark::kMicrosecond);

// The floor: checking the drawn count alone.
void BM_ManualValidationAlone(benchmark::State& state) {
  // The same drawn count that the grading benchmark uses as its answer, so the two timings can be
  // set side by side.
  const manual::ManualCount count = drawn_impulse();
  for (auto _ : state) {
    auto checked = manual::validate_manual_count(count);
    benchmark::DoNotOptimize(checked);
  }
}
BENCHMARK(BM_ManualValidationAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
