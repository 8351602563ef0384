// Tick files, aggregation and bar caches, each against a baseline measured in
// the same run: plain writes of the same bytes, a bare memory map, a plain
// pass over the mapped bytes, and nine separate aggregations.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "common/fs.hpp"
#include "market_ticks.hpp"
#include "common/testing/temp_dir.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace {

using namespace vd::tickbin;
namespace fs = vd::fs;

vd::testing::TempDir& scratch() {
  static vd::testing::TempDir dir;
  return dir;
}

// Ticks about 250 ms apart with jitter and runs of equal times, starting on
// a Monday, so that every timeframe gets realistic bucket sizes.
const std::vector<Tick>& market_ticks(std::size_t n) {
  static std::map<std::size_t, std::vector<Tick>> cache;
  auto& ticks = cache[n];
  if (!ticks.empty()) return ticks;
  ticks.resize(n);
  vd::bench::MarketTicks gen;
  for (std::size_t i = 0; i < n; ++i) ticks[i] = gen.next();
  return ticks;
}

constexpr std::size_t kAppendTicks = 1 << 20;  // 24 MiB
constexpr std::size_t kBatch = 4096;

void BM_TickbinAppend(benchmark::State& state) {
  const auto& ticks = market_ticks(kAppendTicks);
  const auto path = scratch() / "append.tickbin";
  for (auto _ : state) {
    auto w = TickbinWriter::create(path, "EURUSD", 5);
    for (std::size_t i = 0; i < ticks.size(); i += kBatch) {
      if (!w->append_ticks(std::span(ticks).subspan(i, kBatch))) state.SkipWithError("append failed");
    }
    state.PauseTiming();
    { auto drop = std::move(*w); }  // removes the unfinished file
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAppendTicks * sizeof(Tick)));
}
BENCHMARK(BM_TickbinAppend)->Unit(benchmark::kMillisecond);

// Baseline: the same bytes written with plain 1 MiB writes.
void BM_PlainWriteSameBytes(benchmark::State& state) {
  const auto& ticks = market_ticks(kAppendTicks);
  const auto path = scratch() / "plain.bin";
  const auto bytes = std::as_bytes(std::span(ticks));
  for (auto _ : state) {
    auto f = fs::File::create_truncate(path);
    Header h;
    (void)f->write_all(std::as_bytes(std::span(&h, 1)));
    for (std::size_t off = 0; off < bytes.size(); off += 1 << 20) {
      (void)f->write_all(bytes.subspan(off, std::min<std::size_t>(1 << 20, bytes.size() - off)));
    }
    state.PauseTiming();
    f->close();
    (void)fs::remove_file(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAppendTicks * sizeof(Tick)));
}
BENCHMARK(BM_PlainWriteSameBytes)->Unit(benchmark::kMillisecond);

// A tick file of `n` ticks. Files of 100 M ticks are sparse: only the records
// that the open-time sample check reads hold ticks.
std::filesystem::path tick_file_of(std::size_t n) {
  static std::map<std::size_t, std::filesystem::path> made;
  if (auto it = made.find(n); it != made.end()) return it->second;
  const auto path = scratch() / ("open-" + std::to_string(n) + ".tickbin");
  if (n <= 4'000'000) {
    auto w = TickbinWriter::create(path, "EURUSD", 5);
    (void)w->append_ticks(market_ticks(n));
    (void)std::move(*w).finish();
  } else {
    auto f = fs::File::create_truncate(path);
    Header h;
    h.tick_count = n;
    h.first_ns = 0;
    h.last_ns = static_cast<std::int64_t>(n - 1);
    (void)f->write_all_at(std::as_bytes(std::span(&h, 1)), 0);
    (void)f->truncate(kTickHeaderSize + n * kTickRecordSize);
    for_each_sampled_tick_index(n, [&](std::uint64_t i) {
      const Tick t{static_cast<std::int64_t>(i), 1.1, 1.2};
      (void)f->write_all_at(std::as_bytes(std::span(&t, 1)), kTickHeaderSize + i * kTickRecordSize);
    });
  }
  made[n] = path;
  return path;
}

// Opening only: the unmapping when a reader goes away is timed apart (in a
// virtual machine its TLB flush can cost more than the open itself).
void BM_TickFileOpen(benchmark::State& state) {
  const auto path = tick_file_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto f = TickFile::open(path);
    if (!f) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(f->tick_count());
    state.PauseTiming();
    { auto drop = std::move(f); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TickFileOpen)->Arg(1'000)->Arg(1'000'000)->Arg(100'000'000)->Unit(benchmark::kMicrosecond);

void BM_TickFileOpenAndClose(benchmark::State& state) {
  const auto path = tick_file_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto f = TickFile::open(path);
    benchmark::DoNotOptimize(f->tick_count());
  }
}
BENCHMARK(BM_TickFileOpenAndClose)->Arg(1'000)->Arg(100'000'000)->Unit(benchmark::kMicrosecond);

// Baseline: mapping the same file and reading its header, without checks.
void BM_BareMapOpen(benchmark::State& state) {
  const auto path = tick_file_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto m = fs::MappedFile::open(path);
    benchmark::DoNotOptimize(*m->data());
    state.PauseTiming();
    { auto drop = std::move(m); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BareMapOpen)->Arg(1'000)->Arg(1'000'000)->Arg(100'000'000)->Unit(benchmark::kMicrosecond);

constexpr std::size_t kReadTicks = 4'000'000;

void BM_TickFileSequentialRead(benchmark::State& state) {
  auto f = TickFile::open(tick_file_of(kReadTicks));
  for (auto _ : state) {
    double sum = 0;
    std::int64_t last = 0;
    for (const Tick& t : f->ticks()) {
      sum += t.bid;
      last = t.time_ns;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(last);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReadTicks));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadTicks * sizeof(Tick)));
}
BENCHMARK(BM_TickFileSequentialRead)->Unit(benchmark::kMillisecond);

// Baseline: one pass over the same mapped bytes, a 64-bit word at a time.
void BM_PlainPassOverMappedBytes(benchmark::State& state) {
  auto m = fs::MappedFile::open(tick_file_of(kReadTicks));
  const std::size_t words = (m->size() - kTickHeaderSize) / 8;
  for (auto _ : state) {
    std::uint64_t acc = 0;
    const std::byte* p = m->data() + kTickHeaderSize;
    for (std::size_t i = 0; i < words; ++i) {
      std::uint64_t w;
      std::memcpy(&w, p + i * 8, 8);
      acc += w;
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kReadTicks));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReadTicks * sizeof(Tick)));
}
BENCHMARK(BM_PlainPassOverMappedBytes)->Unit(benchmark::kMillisecond);

constexpr std::size_t kAggTicks = 4'000'000;

void BM_Aggregate(benchmark::State& state) {
  const auto g = static_cast<Granularity>(state.range(0));
  const auto& ticks = market_ticks(kAggTicks);
  state.SetLabel(std::string(granularity_label(g)));
  for (auto _ : state) {
    auto bars = aggregate_ticks_to_bars(ticks, g);
    benchmark::DoNotOptimize(bars.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kAggTicks));
}
BENCHMARK(BM_Aggregate)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// Baseline for the aggregation: a plain pass that reads every tick's time and bid.
void BM_PlainPassOverTicks(benchmark::State& state) {
  const auto& ticks = market_ticks(kAggTicks);
  for (auto _ : state) {
    double sum = 0;
    std::int64_t last = 0;
    for (const Tick& t : ticks) {
      sum += t.bid;
      last ^= t.time_ns;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(last);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kAggTicks));
}
BENCHMARK(BM_PlainPassOverTicks)->Unit(benchmark::kMillisecond);

void BM_BarCacheBuilderAllNine(benchmark::State& state) {
  const auto& ticks = market_ticks(kAggTicks);
  const auto tick_file = scratch() / "build.tickbin";
  for (auto _ : state) {
    auto b = BarCacheBuilder::create(tick_file, kAllGranularities);
    const auto targets = b->targets();
    for (const Tick& t : ticks) {
      if (!b->push_tick(t.time_ns, t.bid)) state.SkipWithError("push failed");
    }
    auto counts = std::move(*b).finish();
    benchmark::DoNotOptimize(counts);
    state.PauseTiming();
    for (const auto& target : targets) (void)fs::remove_file(target.temporary_path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kAggTicks));
}
BENCHMARK(BM_BarCacheBuilderAllNine)->Unit(benchmark::kMillisecond);

// Baseline: nine separate aggregations of the same ticks.
void BM_NineSeparateAggregations(benchmark::State& state) {
  const auto& ticks = market_ticks(kAggTicks);
  for (auto _ : state) {
    for (Granularity g : kAllGranularities) {
      auto bars = aggregate_ticks_to_bars(ticks, g);
      benchmark::DoNotOptimize(bars.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kAggTicks));
}
BENCHMARK(BM_NineSeparateAggregations)->Unit(benchmark::kMillisecond);

}  // namespace
