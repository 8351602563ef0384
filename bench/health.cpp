// The full quality scan of a mapped tick file, against a plain pass over the
// same mapped bytes measured in the same run, at 64 MiB, 256 MiB and 1 GiB:
// the scan should stay a small multiple of the plain pass and grow linearly.
#include <benchmark/benchmark.h>

#include <map>

#include "common/testing/temp_dir.hpp"
#include "health/quality.hpp"
#include "market_ticks.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace {

using namespace vd::tickbin;

vd::testing::TempDir& scratch() {
  static vd::testing::TempDir dir;
  return dir;
}

// A tick file of about `mib` MiB: ticks some 250 ms apart from a Monday, a
// wandering bid and an occasional wide spread, written once per size.
const TickFile& tick_file(std::int64_t mib) {
  static std::map<std::int64_t, TickFile> files;
  if (auto it = files.find(mib); it != files.end()) return it->second;
  const auto path = scratch().path() / ("scan-" + std::to_string(mib) + ".tickbin");
  auto w = TickbinWriter::create(path, "EURUSD", 5);
  const std::size_t n = static_cast<std::size_t>(mib) * (1 << 20) / sizeof(Tick);
  std::vector<Tick> batch;
  batch.reserve(1 << 16);
  vd::bench::MarketTicks gen;
  for (std::size_t i = 0; i < n; ++i) {
    Tick tick = gen.next();
    if (gen.last_draw() % 997 == 0) tick.ask += 0.002;  // now and then a wide spread
    batch.push_back(tick);
    if (batch.size() == batch.capacity()) {
      (void)w->append_ticks(batch);
      batch.clear();
    }
  }
  (void)w->append_ticks(batch);
  (void)std::move(*w).finish();
  return files.emplace(mib, std::move(TickFile::open(path).value())).first->second;
}

void BM_PlainPass(benchmark::State& state) {
  const auto& file = tick_file(state.range(0));
  for (auto _ : state) {
    double sum = 0;
    std::int64_t last = 0;
    for (const Tick& t : file.ticks()) {
      sum += t.ask - t.bid;
      last ^= t.time_ns;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(last);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.ticks().size_bytes()));
}

void BM_QualityScan(benchmark::State& state) {
  const auto& file = tick_file(state.range(0));
  for (auto _ : state) {
    auto report = vd::health::scan_tick_bar_quality(file.ticks(), "1m", 5, "bench");
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.ticks().size_bytes()));
}

BENCHMARK(BM_PlainPass)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QualityScan)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
