// How the parallel columnar import scales, against references measured in
// the same run on the same generated files:
//   - `cat FILE > /dev/null`: reading the file once, the floor of any import;
//   - `wc -l FILE`: a plain line count, the floor of any line-oriented reader;
//   - the direct import on one thread: the path the parallel ones must beat.
// Measured: the segment pipeline (the strategy the import task uses) with 1,
// 2, 4 and 8 workers at 512 MiB and at the full size (2 GiB unless
// VD_BENCH_CSV_MB says otherwise), so that both the growth with threads and
// with file size show; every read strategy and the worker-spooled path with
// 4 workers at 512 MiB.
//
// Each import also reports its peak resident memory (the process high-water
// mark is reset before the run) beside the bound its buffer sizes give:
// segmentPipeline holds at most workers + 3 segments, the batch strategies
// one or two batches of at most segmentBatchBytes, and every worker one
// chunk block; "withinBound" is 1 when the peak stays below the bound.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "csv_fixture.hpp"
#include "csv_importer/v4_segment_parallel.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace vd::csv_importer::v4_import;
using vd::bench::full_size_bytes;
using vd::bench::generate;
using vd::bench::run_command;
using vd::bench::scratch;

constexpr std::uint64_t kMiB = 1 << 20;

std::uint64_t size_for(const benchmark::State& state) { return state.range(0) == 0 ? 512 * kMiB : full_size_bytes(); }

// The process's resident high-water mark in bytes (VmHWM).
std::uint64_t peak_rss() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      std::uint64_t kib = 0;
      in >> kib;
      return kib * 1024;
    }
    std::getline(in, key);
  }
  return 0;
}

std::uint64_t current_rss() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0;
  std::uint64_t resident = 0;
  in >> pages >> resident;
  return resident * 4096;
}

// Starts a new high-water mark at the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

QdmV4ImportOptions options_for(SegmentReadStrategy strategy, std::uint64_t workers, bool spooled) {
  QdmV4ImportOptions o;
  o.symbol = "EURUSD";
  o.digits = 5;
  o.price_scale = 100'000;
  o.parallel_workers = workers;
  o.segment_parallel = !spooled && workers >= 2;
  o.spooled = spooled;
  o.segment_read_strategy = strategy;
  return o;
}

// Memory the Part's buffer sizes allow on top of what the process held.
std::uint64_t memory_bound(const QdmV4ImportOptions& o, std::uint64_t size, bool segment_path) {
  const std::uint64_t w = std::max<std::uint64_t>(o.parallel_workers, 1);
  const std::uint64_t block = o.max_block_ticks * 32 * 2;  // pending ticks and their encoding
  if (o.spooled) return w * worker_spooled_target(size, w) + 8 * kMiB + w * block + 64 * kMiB;
  if (!segment_path) return o.window_bytes + o.max_record_bytes + block + 64 * kMiB;
  const std::uint64_t segment = segment_parallel_target(size, w);
  const std::uint64_t batch = std::min(w * segment, std::max(o.segment_batch_bytes.value_or(w * segment), segment));
  std::uint64_t input = 0;
  switch (o.segment_read_strategy) {
    case SegmentReadStrategy::SegmentPipeline: input = (w + 3) * segment; break;
    case SegmentReadStrategy::BufferedBatch:
    case SegmentReadStrategy::BatchMmap: input = batch; break;
    case SegmentReadStrategy::BufferedPipeline: input = 2 * batch; break;
    case SegmentReadStrategy::ParallelRanged: input = w * segment; break;
    case SegmentReadStrategy::StreamingRanged: input = w * 2 * 16 * kMiB; break;
  }
  return input + w * block + 64 * kMiB;  // 64 MiB for bars, manifests and the allocator
}

void run_import(benchmark::State& state, const QdmV4ImportOptions& o, bool through_path) {
  const auto path = generate(size_for(state));
  const std::uint64_t size = stdfs::file_size(path);
  std::uint64_t peak = 0;
  std::uint64_t base = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto out = scratch() / "staged";
    std::error_code ec;
    stdfs::remove_all(out, ec);
    stdfs::create_directories(out);
    base = current_rss();
    reset_peak_rss();
    state.ResumeTiming();
    // The pipeline with one worker is measured on its own path; the driver
    // would take the single-reader path for it.
    auto r = through_path ? import_segment_parallel(path, out, o, size, {}) : import_qdm_csv(path, out, o, size, {});
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      return;
    }
    peak = std::max(peak, peak_rss() - std::min(peak_rss(), base));
    state.counters["segments"] = static_cast<double>(r->segment_count);
    // The reader's own time: what the workers wait on when it is slower
    // than their parsing.
    state.counters["readSeconds"] = r->read_seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  const std::uint64_t bound = memory_bound(o, size, through_path || o.segment_parallel);
  state.counters["peakMiB"] = static_cast<double>(peak) / kMiB;
  state.counters["boundMiB"] = static_cast<double>(bound) / kMiB;
  state.counters["withinBound"] = peak <= bound ? 1 : 0;
}

void BM_Cat(benchmark::State& state) {
  const auto path = generate(size_for(state));
  run_command(state, "cat '" + path.string() + "' > /dev/null");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stdfs::file_size(path)));
}

void BM_WcL(benchmark::State& state) {
  const auto path = generate(size_for(state));
  run_command(state, "wc -l '" + path.string() + "'");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stdfs::file_size(path)));
}

void BM_DirectOneThread(benchmark::State& state) {
  run_import(state, options_for(SegmentReadStrategy::SegmentPipeline, 1, false), false);
}

void BM_SegmentPipeline(benchmark::State& state) {
  const auto workers = static_cast<std::uint64_t>(state.range(1));
  run_import(state, options_for(SegmentReadStrategy::SegmentPipeline, workers, false), true);
}

void BM_ReadStrategy4Workers(benchmark::State& state) {
  const auto s = static_cast<SegmentReadStrategy>(state.range(1));
  state.SetLabel(segment_read_strategy_label(s));
  run_import(state, options_for(s, 4, false), true);
}

void BM_WorkerSpooled4Workers(benchmark::State& state) {
  run_import(state, options_for(SegmentReadStrategy::SegmentPipeline, 4, true), false);
}

// Arg 0: 512 MiB; arg 1: the full size.
#define VD_ONCE ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Cat)->Arg(0)->Arg(1) VD_ONCE;
BENCHMARK(BM_WcL)->Arg(0)->Arg(1) VD_ONCE;
BENCHMARK(BM_DirectOneThread)->Arg(0)->Arg(1) VD_ONCE;
BENCHMARK(BM_SegmentPipeline)->ArgsProduct({{0, 1}, {1, 2, 4, 8}})->ArgNames({"size", "workers"}) VD_ONCE;
BENCHMARK(BM_ReadStrategy4Workers)->ArgsProduct({{0}, {0, 1, 2, 3, 4, 5}})->ArgNames({"size", "strategy"}) VD_ONCE;
BENCHMARK(BM_WorkerSpooled4Workers)->Arg(0) VD_ONCE;

}  // namespace
