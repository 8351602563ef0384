// The multi-timeframe synthesis over three frames of 128 candidates each:
// the alignment of the selections and the annotation of every primary
// candidate against every candidate of the neighbouring frames. Beside it in
// the same run, the same work with every pivot and candidate lookup a scan of
// the frame's list in order (the plain reading of the rules); and how both
// grow with the number of candidates.
#include <benchmark/benchmark.h>

#include <memory>
#include <initializer_list>
#include <string>
#include <vector>

#include "wave/analysis/alignment.hpp"
#include "wave/analysis/relations.hpp"

namespace {

using namespace vd::wave_session;
using vd::tickbin::Granularity;
using vd::wave_types::EntryList;
using vd::wave_types::PublicCandidate;
using vd::wave_types::PublicPivot;
using vd::wave_types::PublicWaveFrame;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kStart = 1'704'067'200'000;

PublicPivot pivot(WaveFrameRole role, std::size_t i, std::int64_t time_ms, double price, bool high) {
  PublicPivot p;
  p.id = "pivot:" + std::string(frame_role_text(role)) + ":" + std::to_string(i);
  p.time_ms = time_ms;
  p.price = price;
  p.kind = high ? "high" : "low";
  return p;
}

// A finer frame's pivots: each pivot of the coarser frame again (same time,
// kind and price, so endpoint lineages hold), then `per_leg - 1` pivots
// `step` minutes apart on the way to the next one.
std::vector<PublicPivot> refine(const EntryList<PublicPivot>& coarse, WaveFrameRole role, int per_leg,
                                std::int64_t step) {
  std::vector<PublicPivot> out;
  for (std::size_t j = 0; j + 1 < coarse.size(); ++j) {
    const auto& a = coarse[j];
    const auto& b = coarse[j + 1];
    out.push_back(pivot(role, out.size(), a.time_ms, a.price, a.kind == "high"));
    for (int k = 1; k < per_leg; ++k) {
      const double at = a.price + (b.price - a.price) * k / per_leg + (k % 2 ? 0.0004 : -0.0004);
      out.push_back(pivot(role, out.size(), a.time_ms + k * step * kMinute, at, k % 2 == (a.kind == "high" ? 0 : 1)));
    }
  }
  return out;
}

// `n` candidates of `pattern`, candidate c over the pivots at c * stride +
// offsets (the last offset is its end).
PublicWaveFrame frame(WaveFrameRole role, Granularity g, std::vector<PublicPivot> pivots, std::size_t n,
                      std::string_view pattern, std::size_t stride, std::initializer_list<std::size_t> offsets) {
  PublicWaveFrame f;
  f.role = role;
  f.granularity = g;
  f.source_fingerprint = "source:" + std::string(frame_role_text(role));
  f.pivots = std::move(pivots);
  for (std::size_t c = 0; c < n; ++c) {
    PublicCandidate cand;
    cand.id = "candidate:" + std::string(frame_role_text(role)) + ":" + std::to_string(c);
    cand.rank = c;
    cand.is_current = true;
    cand.pattern_type = pattern;
    cand.confirmation.terminal_pivot = "confirmed";
    cand.confirmation.top_level_geometry = "validated";
    cand.confirmation.child_grammar = "validated";
    for (std::size_t o : offsets) cand.pivot_ids.push_back(f.pivots[c * stride + o].id);
    const auto& a = f.pivots[c * stride];
    const auto& b = f.pivots[c * stride + *(offsets.end() - 1)];
    cand.direction = b.price > a.price ? "up" : "down";
    f.candidates.push_back(std::move(cand));
  }
  f.current_candidate_id = f.candidates.front().id;
  f.selected_candidate_id = f.current_candidate_id;
  return f;
}

// Hourly impulses over a rising zigzag; 15-minute zigzags, one per hourly
// leg; 5-minute impulses, one per 15-minute leg.
struct Frames {
  PublicWaveFrame higher, primary, lower;
  explicit Frames(std::size_t n) {
    std::vector<PublicPivot> hourly;
    for (std::size_t i = 0; i < n + 8; ++i) {
      const bool high = i % 2 == 1;
      hourly.push_back(pivot(WaveFrameRole::Higher, i, kStart + static_cast<std::int64_t>(i) * 60 * kMinute,
                             1.0 + 0.001 * static_cast<double>(i) + (high ? 0.01 : 0.0), high));
    }
    higher = frame(WaveFrameRole::Higher, Granularity::H1, hourly, n, "impulse", 1, {0, 1, 2, 3, 4, 5});
    primary = frame(WaveFrameRole::Primary, Granularity::M15, refine(higher.pivots, WaveFrameRole::Primary, 4, 15), n,
                    "zigzag", 4, {0, 1, 2, 4});
    lower = frame(WaveFrameRole::Lower, Granularity::M5, refine(primary.pivots, WaveFrameRole::Lower, 3, 5), n,
                  "impulse", 3, {0, 1, 2, 3});
  }
};

void BM_AlignAndAnnotate(benchmark::State& state) {
  const Frames f(static_cast<std::size_t>(state.range(0)));
  std::size_t records = 0;
  for (auto _ : state) {
    SharedFrame primary = std::make_shared<PublicWaveFrame>(f.primary);
    SharedFrame lower = std::make_shared<PublicWaveFrame>(f.lower);
    auto selection = align_frame_selections(primary, &f.higher, lower);
    records = annotate_mtf_confirmation(frame_result_mut(primary), &f.higher, lower.get()).size();
    benchmark::DoNotOptimize(selection);
  }
  state.counters["records"] = static_cast<double>(records);
  state.SetComplexityN(state.range(0));
}

// The same scans and annotation with list scans for every lookup.
void BM_AlignAndAnnotateListScans(benchmark::State& state) {
  const Frames f(static_cast<std::size_t>(state.range(0)));
  std::size_t records = 0;
  for (auto _ : state) {
    auto primary = std::make_shared<PublicWaveFrame>(f.primary);
    const FrameLookup own(*primary, false);
    auto pairs = scan_primary_under_parent(own, FrameLookup(f.higher, false), *f.higher.current_candidate_id);
    if (!pairs.empty()) {
      auto lower_pairs = scan_lower_under_primary(own, pairs.front().first->id, FrameLookup(f.lower, false));
      benchmark::DoNotOptimize(lower_pairs);
    }
    records = annotate_mtf_confirmation(*primary, &f.higher, &f.lower, false).size();
    benchmark::DoNotOptimize(pairs);
  }
  state.counters["records"] = static_cast<double>(records);
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_AlignAndAnnotate)->RangeMultiplier(2)->Range(16, 128)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_AlignAndAnnotateListScans)->RangeMultiplier(2)->Range(16, 128)->Unit(benchmark::kMillisecond)->Complexity();
