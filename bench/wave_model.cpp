// The public wave result: converting a large frame analysis into the public
// frame, writing it as the reply's JSON text beside a general JSON library
// serialising the same value tree, counting the same text without keeping
// it (the cache's size accounting), and the float layout beside snprintf's
// round-trip form, all in the same run.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/float_text.hpp"
#include "wave/model/frame.hpp"
#include "wave/model/frame_json.hpp"
#include "wave/model/tests/model_fixtures.hpp"

namespace {

namespace wc = vd::wave_core;
namespace wt = vd::wave_types;
using namespace vd::wave_types::testing;

// 288 pivots (the last developing), legs from each pivot to the next four of
// the opposite kind (about 1,100; with the next seven, about 2,000), 128
// classic and 32 combination candidates, 16 recursive trees.
wc::FrameAnalysis large_analysis() {
  wc::FrameAnalysis a;
  a.rule_set = wc::RuleSet::classic(4);
  a.bar_count = 2890;
  // The last of the 288 pivots is held apart as the developing one, so `confirmed` gets the 287
  // before it.
  const auto all = pivots(0, 288, true);
  a.pivots.confirmed.assign(all.begin(), all.end() - 1);
  a.pivots.developing = all.back();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Odd steps join pivots of opposite kind as long as highs and lows alternate. Seven steps (1,
    // 3, ... 13) give 7 * 288 - 49 = 1,967 legs. The bound on `i + step` trims the tail: pivot 280
    // gets four legs, pivot 287 none.
    for (std::size_t step = 1; step <= 13 && i + step < all.size(); step += 2) {
      wc::SearchEdge e;
      e.id = edge_key(all[i], all[i + step]);
      e.start = all[i].id;
      e.end = all[i + step].id;
      e.start_time_ms = all[i].time_ms;
      e.end_time_ms = all[i + step].time_ms;
      e.start_price = all[i].price;
      e.end_price = all[i + step].price;
      e.bar_count = all[i + step].bar_index - all[i].bar_index;
      e.atr_multiple = 1.75 + 0.01 * static_cast<double>(i);
      a.graph.edges.push_back(e);
    }
  }
  // Even `c` makes a six-point impulse, odd `c` a four-point zigzag, each starting two pivots
  // after the one before. The modulus keeps `first + count` at 287 or less, so no candidate
  // reaches the developing pivot; the last, `c` = 127, covers pivots 254 to 257.
  for (int c = 0; c < 128; ++c) {
    const bool impulse = c % 2 == 0;
    const int count = impulse ? 6 : 4;
    const int first = (c * 2) % (288 - count);
    std::vector<wc::Pivot> points(all.begin() + first, all.begin() + first + count);
    a.search.candidates.push_back(classic("key:" + std::to_string(c), impulse ? wc::WavePattern::Impulse
                                                                                : wc::WavePattern::Zigzag,
                                          points, static_cast<std::uint64_t>(c + 1),
                                          static_cast<std::uint16_t>(9000 - c)));
  }
  wc::combination::CombinationSearchOutcome combos;
  for (int c = 0; c < 32; ++c) {
    const int first = (c * 8) % 280;
    std::vector<wc::Pivot> points(all.begin() + first, all.begin() + first + 4);
    combos.combinations.push_back(combination("combo:" + std::to_string(c),
                                              c % 2 == 0 ? wc::WavePattern::Wxy : wc::WavePattern::DoubleZigzag,
                                              points, static_cast<std::uint64_t>(c + 1)));
  }
  a.combinations = combos;
  // Sources are "key:0", "key:4", ... "key:60": multiples of 4 are even, so each tree names an
  // impulse candidate that the loop above added.
  for (int t = 0; t < 16; ++t) {
    wc::recursive::RecursiveStructure tree;
    tree.source_candidate_id = "key:" + std::to_string(t * 4);
    tree.tree_id = "wave-tree:" + tree.source_candidate_id;
    tree.child_structure = "5-3-5-3-5";
    // Each tree repeats the same six proofs, pivots 0-1 up to 5-6; only the ids differ between
    // trees.
    for (std::uint16_t n = 0; n < 6; ++n) {
      wc::recursive::RecursiveProof proof;
      proof.node = wc::ChildWaveNodeId{n};
      proof.start = all[n].id;
      proof.end = all[n + 1].id;
      tree.proofs.push_back(proof);
    }
    a.recursion.structures.push_back(tree);
  }
  return a;
}

wt::WaveFrameMeta meta() {
  wt::WaveFrameMeta m;
  m.source_fingerprint = "0123456789abcdef";
  m.provisional_from_ms = kT0 + 2800 * kMinute;
  return m;
}

const wc::FrameAnalysis& analysis() {
  static const wc::FrameAnalysis a = large_analysis();
  return a;
}

// Converted on the first call and then shared read-only, so the writing, counting and library
// benchmarks all work on one value.
const wt::PublicWaveFrame& frame() {
  static const wt::PublicWaveFrame f = *wt::to_public_result(meta(), analysis());
  return f;
}

void BM_ToPublicResult(benchmark::State& state) {
  for (auto _ : state) {
    // Building the meta and destroying the previous result both fall inside the timed loop, so
    // they count towards the conversion.
    auto f = wt::to_public_result(meta(), analysis());
    benchmark::DoNotOptimize(f);
  }
  state.counters["legs"] = static_cast<double>(analysis().graph.edges.size());
}
BENCHMARK(BM_ToPublicResult)->Unit(benchmark::kMillisecond);

void BM_WriteFrame(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new string each time: its allocation and release are part of the measured cost.
    const std::string text = wt::frame_text(frame());
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteFrame)->Unit(benchmark::kMillisecond);

void BM_CountFrame(benchmark::State& state) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = wt::frame_text_size(frame());
    benchmark::DoNotOptimize(bytes);
  }
  // Checked once, after the timed loop: a count that differs from the written length would make
  // the cache's size accounting wrong, so the run is reported as an error.
  if (bytes != wt::frame_text(frame()).size()) state.SkipWithError("counted length differs from written length");
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_CountFrame)->Unit(benchmark::kMillisecond);

// Baseline: the same value tree held by the general JSON library, dumped.
void BM_LibraryDumpFrame(benchmark::State& state) {
  // Parsed before the loop, so only the dump is timed. The library orders object keys by name, so
  // its text need not match ours byte for byte.
  const nlohmann::json tree = nlohmann::json::parse(wt::frame_text(frame()));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = tree.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_LibraryDumpFrame)->Unit(benchmark::kMillisecond);

std::vector<double> random_doubles() {
  // The fixed seed gives both float benchmarks the same 4,096 values on every run.
  std::mt19937_64 rng(7);
  std::vector<double> values;
  // Even `i`: 0 to 9,999.99 in hundredths, so 123456 becomes 1234.56. Odd `i`: the mask clears the
  // sign and the lowest exponent bit, so the exponent is never all ones and no infinity or NaN,
  // which JSON cannot express, comes out.
  for (int i = 0; i < 4096; ++i) {
    // Prices and ratios as a reply holds them, and arbitrary bit patterns.
    values.push_back(i % 2 == 0 ? static_cast<double>(rng() % 1'000'000) / 100.0
                                : std::bit_cast<double>(rng() & 0x7FEF'FFFF'FFFF'FFFFull));
  }
  return values;
}

void BM_FormatFloat(benchmark::State& state) {
  const auto values = random_doubles();
  char buf[vd::kMaxJsonNumberChars];
  for (auto _ : state) {
    for (double v : values) benchmark::DoNotOptimize(vd::write_json_number(buf, v));
  }
  // One iteration formats the whole set, so the reported time is for 4,096 numbers; the item rate
  // is per number.
  state.SetItemsProcessed(static_cast<std::int64_t>(values.size() * state.iterations()));
}
BENCHMARK(BM_FormatFloat);

void BM_FormatFloatSnprintf(benchmark::State& state) {
  const auto values = random_doubles();
  char buf[64];
  for (auto _ : state) {
    // 17 significant digits bring any double back exactly, but not in the shortest form: 0.1
    // prints as 0.10000000000000001. The longest output is 24 characters, well within `buf`.
    for (double v : values) benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%.17g", v));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(values.size() * state.iterations()));
}
BENCHMARK(BM_FormatFloatSnprintf);

}  // namespace
