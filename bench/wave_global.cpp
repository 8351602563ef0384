// The global wave structure, chunk by chunk as the page scans it: a full
// non-final chunk with a full continuation under three rule sets; the
// coverage search over a 4,097-pivot skeleton beside the form that copies
// whole chains and keys per move; the final chunk with three 48,000-bar lower
// windows; and a whole 10-year history of hours in chunks of 6,000 with an
// overlap of 512. Each reports its reply size; the baseline is a plain pass
// writing the same bars as JSON-like text.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "replay/replay_error.hpp"
#include "tick_bin/granularity.hpp"
#include "wave/global/global_structure.hpp"
#include "wave_core/global/structure.hpp"

namespace {

using namespace vd;
using namespace vd::wave_global;

// Milliseconds in an hour, the unit of all bar and pivot times here.
constexpr std::int64_t kHour = 3'600'000;

// A random walk of hourly bars with slow and fast cycles, prices on a 0.01 grid.
std::vector<WaveGlobalBarDto> hour_series(std::size_t n, std::int64_t width_ms, std::uint64_t seed) {
  // The fixed seed and the order of the three draws per bar (close, high, low) make the series
  // repeatable within one build. Adding or moving a draw changes every later bar and with it the
  // measured work.
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.35);
  std::vector<WaveGlobalBarDto> out;
  out.reserve(n);
  double price = 1000;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    // The three sines repeat about every 182, 1,326 and 8,174 bars (2 pi times the divisor),
    // giving swings of several sizes for the structure search to find.
    const double drift = 0.5 * std::sin(x / 29.0) + 0.35 * std::sin(x / 211.0) + 0.2 * std::sin(x / 1301.0);
    const double open = price;
    const double close = std::round((open + drift + noise(rng)) * 100) / 100;
    // The wicks are absolute values added outside the larger and smaller of open and close, so low
    // <= open, close <= high holds for each bar.
    const double high = std::max(open, close) + std::round(std::fabs(noise(rng)) * 100) / 100;
    const double low = std::min(open, close) - std::round(std::fabs(noise(rng)) * 100) / 100;
    out.push_back({static_cast<std::int64_t>(i) * width_ms, open, high, low, close, 10});
    // The next bar opens at this close, so the series has no price gaps.
    price = close;
  }
  return out;
}

// Takes the bars at indexes from up to but not including to, so from must be below to and to at
// most the series length. The cursor comes from the end of the whole series, which lets all chunks
// of one history share it.
WaveGlobalStructureRequest chunk_request(const std::vector<WaveGlobalBarDto>& all, std::size_t from, std::size_t to,
                                         const char* rule_set) {
  WaveGlobalStructureRequest r;
  r.project_id = 1;
  r.symbol = "BENCH";
  r.data_revision = "r1";
  r.cursor_index = 1;
  r.cursor_time_ms = all.back().time_ms;
  r.visible_end_exclusive_ms = all.back().time_ms + kHour;
  r.granularity = tickbin::Granularity::H1;
  r.rule_set = rule_set;
  r.tick_size = 0.01;
  r.chunk_start_ms = all[from].time_ms;
  // The exclusive end assumes one-hour bars. A caller with wider bars has to replace it, as
  // BM_FinalChunkWithLowerWindows does.
  r.chunk_end_exclusive_ms = all[to - 1].time_ms + kHour;
  r.bars.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to));
  return r;
}

// The continuation a previous reply would carry: 4,097 alternating pivots per scale after the chunk.
std::vector<WaveGlobalPivotDto> full_continuation(std::int64_t after_ms) {
  // One generator serves all three scales, so each gets its own prices although their times
  // coincide.
  std::vector<WaveGlobalPivotDto> out;
  std::mt19937_64 rng(5);
  for (const char* scale : {"fast", "standard", "slow"}) {
    double price = 1000;
    for (std::size_t i = 0; i < kMaxPivotsPerScale; ++i) {
      const bool high = i % 2 == 1;
      // Even indexes step down to a low and odd ones up to a high, by 2.00 to 5.99 each. The move
      // never reaches zero, so a high stays above both neighbouring lows even after rounding.
      price += (high ? 1.0 : -1.0) * (2.0 + static_cast<double>(rng() % 400) / 100.0);
      // Pivots are seven hours apart, the first of them seven hours after `after_ms`, and each is
      // confirmed one hour after its own time.
      const std::int64_t t = after_ms + static_cast<std::int64_t>(i + 1) * 7 * kHour;
      out.push_back({"", scale, t, std::round(price * 100) / 100, high ? "high" : "low", "confirmed", t + kHour,
                     1.0 + static_cast<double>(rng() % 300) / 100.0});
    }
  }
  return out;
}

// On Linux ru_maxrss is in kilobytes, hence the division. It is the high-water mark of the whole
// process and never falls, so it includes benchmarks that ran earlier; run one alone to see its
// own peak.
void peak_memory(benchmark::State& state) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

// ---- baseline -------------------------------------------------------------------

void BM_BaselineWriteBarsAsText(benchmark::State& state) {
  // As many bars as in BM_NonFinalChunk, but only time and close are written for each, so this is
  // a low floor for comparison.
  const auto bars = hour_series(16'384, kHour, 1);
  for (auto _ : state) {
    std::string out;
    for (const auto& b : bars) {
      out += std::to_string(b.time_ms);
      out += ',';
      out += std::to_string(b.close);
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BaselineWriteBarsAsText)->Unit(benchmark::kMillisecond);

// ---- one non-final chunk --------------------------------------------------------

void BM_NonFinalChunk(benchmark::State& state, const char* rule_set) {
  const auto all = hour_series(16'384, kHour, 2);
  WaveGlobalStructureRequest r = chunk_request(all, 0, all.size(), rule_set);
  // Scanning goes from new to old, so what earlier chunks found lies later in time: the first
  // prior pivot comes seven hours after this chunk's last bar.
  r.prior_pivots = full_continuation(all.back().time_ms);
  r.prior_chunk_count = 3;
  r.overlap_bar_count = 512;
  r.prior_source_start_ms = all.back().time_ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = global_structure_worker(r, {}, {});
    if (!reply) {
      // SkipWithError marks the run as failed but does not leave the loop; the return does, and
      // keeps the code below from using a reply that isn't there.
      state.SkipWithError(reply.error().message.c_str());
      return;
    }
    bytes = reply->size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  peak_memory(state);
}
// The second argument becomes the suffix of the benchmark's name and the third is passed on as the
// rule set. Each variant runs for at least two seconds.
BENCHMARK_CAPTURE(BM_NonFinalChunk, classic_v1, "classic-v1")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_NonFinalChunk, classic_v4, "classic-v4")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_NonFinalChunk, classic_v5, "classic-v5")->Unit(benchmark::kMillisecond)->MinTime(2.0);

// ---- coverage search alone --------------------------------------------------------

const std::vector<std::vector<wave_core::global::SkeletonEdge>>& skeleton_edges(std::size_t n) {
  // Holds the edges of one size at a time. The library may call a benchmark repeatedly while
  // settling its iteration count, and this spares it the edge search each time. A call with
  // another size overwrites the list behind references returned earlier.
  static std::vector<std::vector<wave_core::global::SkeletonEdge>> edges;
  static std::size_t made_for = 0;
  if (made_for != n) {
    PivotSet set;
    for (const auto& dto : full_continuation(0)) {
      if (dto.scale == "slow") set.insert_prior(*read_prior_pivot(dto));
    }
    auto slow = set.final_list();
    // The continuation caps the list, so a size above its pivots per scale would measure the
    // capped list while the complexity fit used the larger number.
    slow.resize(std::min(slow.size(), n));
    // Bar indexes are renumbered from zero without gaps to match the positions in the shortened
    // list.
    for (std::size_t i = 0; i < slow.size(); ++i) slow[i].bar_index = i;
    const auto definition = *wave_core::rule_set_definition(wave_core::RuleSet::from_id("classic-v3"));
    edges = *wave_core::global::search_skeleton_edges(slow, definition, 0.01);
    made_for = n;
  }
  return edges;
}

void BM_CoverageSharedTails(benchmark::State& state) {
  // Edges are prepared before the loop, so only the choice of chains is timed.
  // BM_CoverageCopyingChains uses the same edges.
  const auto& edges = skeleton_edges(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(wave_core::global::select_coverage_chains(edges));
  state.SetComplexityN(state.range(0));
}
// The three sizes feed the complexity fit, which relies on the SetComplexityN call in the
// benchmark.
BENCHMARK(BM_CoverageSharedTails)->Arg(1'024)->Arg(2'048)->Arg(4'097)->Unit(benchmark::kMillisecond)->Complexity();

void BM_CoverageCopyingChains(benchmark::State& state) {
  const auto& edges = skeleton_edges(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(wave_core::global::select_coverage_chains_copying(edges));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CoverageCopyingChains)->Arg(1'024)->Arg(2'048)->Arg(4'097)->Unit(benchmark::kMillisecond)->Complexity();

// ---- the final chunk with its lower windows -----------------------------------------

void BM_FinalChunkWithLowerWindows(benchmark::State& state) {
  const auto all = hour_series(6'000, 4 * kHour, 3);
  WaveGlobalStructureRequest r = chunk_request(all, 0, all.size(), "classic-v4");
  r.granularity = tickbin::Granularity::H4;
  // chunk_request added one hour to the last bar, but these bars last four. Both ends therefore
  // become 6,000 x 4 hours, or 86,400,000,000 ms.
  r.visible_end_exclusive_ms = all.back().time_ms + 4 * kHour;
  r.chunk_end_exclusive_ms = r.visible_end_exclusive_ms;
  r.reached_history_start = true;
  const BarLoader loader = [&](std::string_view label, double from, double to)
      -> Result<std::vector<LoadedBar>, replay::ReplayError> {
    const auto g = *tickbin::parse_granularity(label);
    const std::int64_t widths[] = {60'000, 300'000, 900'000, 1'800'000, 3'600'000};
    // The enum value is the index, so the widths must stay in the enum's order, and a granularity
    // beyond the fifth has no entry.
    const std::int64_t width = widths[static_cast<int>(g)];
    // The series is generated on each load, and loads happen inside the timed loop, so the result
    // includes that work. The seed depends on the granularity, which gives each window its own
    // prices.
    const auto bars = hour_series(48'000, width, 7 + static_cast<std::uint64_t>(g));
    std::vector<LoadedBar> out;
    // Places the 48,000 bars so that they end at `to`, unless that would start before `from`. With
    // 900,000 ms bars, from 0 and to 86,400,000,000, they start at 43,200,000,000.
    const double start = std::max(from, to - 48'000.0 * static_cast<double>(width));
    for (const auto& b : bars) {
      out.push_back({start + static_cast<double>(b.time_ms), b.open, b.high, b.low, b.close, b.tick_count});
    }
    return out;
  };
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto windows = load_lower_timeframe_windows(r, loader);
    if (!windows) {
      state.SkipWithError(windows.error().message.c_str());
      return;
    }
    auto reply = global_structure_worker(r, *windows, {});
    if (!reply) {
      state.SkipWithError(reply.error().message.c_str());
      return;
    }
    bytes = reply->size();
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  peak_memory(state);
}
BENCHMARK(BM_FinalChunkWithLowerWindows)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- a whole history ----------------------------------------------------------------

nlohmann::json request_json(const WaveGlobalStructureRequest& r) {
  // Serves hourly requests only, since the granularity is written as a fixed "1h". The prior
  // fields are placeholders that the history loop overwrites from the second chunk on.
  nlohmann::json bars = nlohmann::json::array();
  for (const auto& b : r.bars) {
    bars.push_back({{"timeMs", b.time_ms}, {"open", b.open}, {"high", b.high}, {"low", b.low}, {"close", b.close},
                    {"tickCount", b.tick_count}});
  }
  return {{"projectId", r.project_id}, {"symbol", r.symbol}, {"dataRevision", r.data_revision},
          {"cursorIndex", r.cursor_index}, {"cursorTimeMs", r.cursor_time_ms},
          {"visibleEndExclusiveMs", r.visible_end_exclusive_ms}, {"granularity", "1h"}, {"ruleSet", r.rule_set},
          {"tickSize", r.tick_size}, {"chunkStartMs", r.chunk_start_ms},
          {"chunkEndExclusiveMs", r.chunk_end_exclusive_ms}, {"priorScannedBarCount", 0}, {"priorChunkCount", 0},
          {"overlapBarCount", r.overlap_bar_count}, {"includeDeveloping", true},
          {"reachedHistoryStart", r.reached_history_start}, {"truncated", false},
          {"priorPivots", nlohmann::json::array()}, {"bars", std::move(bars)}};
}

// Every chunk goes through the reader and the writer, and each reply is fed
// back as the next request's continuation, as the page does.
void BM_WholeHistoryTenYearsOfHours(benchmark::State& state) {
  // 87,600 is 10 x 365 x 24 hours.
  const auto all = hour_series(87'600, kHour, 4);
  constexpr std::size_t kChunk = 6'000;
  constexpr std::size_t kOverlap = 512;
  std::size_t chunks = 0;
  std::size_t total_bytes = 0;
  std::size_t last_bytes = 0;
  for (auto _ : state) {
    chunks = 0;
    total_bytes = 0;
    nlohmann::json previous;
    std::size_t end = all.size();
    while (true) {
      // Walks back from the newest bar, 5,488 bars (6,000 - 512) at a time: the first chunk starts
      // at 81,600, the second at 76,112. The sixteenth holds the 5,280 bars that remain and starts
      // at 0.
      const std::size_t from = end > kChunk ? end - kChunk : 0;
      const WaveGlobalStructureRequest shape = chunk_request(all, from, end, "classic-v1");
      nlohmann::json j = request_json(shape);
      j["overlapBarCount"] = chunks == 0 ? 0 : kOverlap;
      j["reachedHistoryStart"] = from == 0;
      // Only the newest chunk has a developing pivot to offer.
      j["includeDeveloping"] = chunks == 0;
      if (chunks > 0) {
        j["priorSourceStartMs"] = previous["sourceStartMs"];
        j["priorScannedBarCount"] = previous["scannedBarCount"];
        j["priorChunkCount"] = previous["chunkCount"];
        j["truncated"] = previous["truncated"];
        // Moving the pivots out is fine because `previous` is replaced by the new reply before it
        // is read again.
        j["priorPivots"] = std::move(previous["pivots"]);
      }
      // Writing the request as text and reading it back both fall inside the timed loop.
      auto request = read_request(j.dump());
      if (!request) {
        state.SkipWithError(request.error().c_str());
        return;
      }
      auto reply = global_structure_worker(*request, {}, {});
      if (!reply) {
        const std::string text = reply.error().message + " " + reply.error().details_json.value_or("");
        state.SkipWithError(text.c_str());
        return;
      }
      last_bytes = reply->size();
      total_bytes += reply->size();
      previous = nlohmann::json::parse(*reply);
      ++chunks;
      if (from == 0) break;
      // The next, older chunk shares its last 512 bars with this one. The overlap must stay
      // smaller than the chunk, or the walk would never reach index 0.
      end = from + kOverlap;
    }
  }
  state.counters["chunks"] = static_cast<double>(chunks);
  // The flags turn the count into chunks per second and then invert it: 16 chunks in 0.8 s are 20
  // per second, reported as 0.05.
  state.counters["ms_per_chunk"] = benchmark::Counter(static_cast<double>(chunks),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["reply_bytes_total"] = static_cast<double>(total_bytes);
  state.counters["last_reply_bytes"] = static_cast<double>(last_bytes);
  peak_memory(state);
}
BENCHMARK(BM_WholeHistoryTenYearsOfHours)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
