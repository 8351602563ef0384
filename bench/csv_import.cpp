// The fixed-column CSV import against baselines measured in the same run on
// the same generated file ("yyyymmdd HH:MM:SS.mmm,bid,ask,volume", about 41
// bytes a row): `wc -l` (the floor of any line-oriented reader), and pandas
// read_csv plus its timestamp parse when python3 has pandas.
//
// Measured: parsing alone (rolling reader and line parser, one thread) and
// the whole import to a published tick package, each at a small and at the
// full size so that the growth shows. The full size is 2 GiB unless
// VD_BENCH_CSV_MB says otherwise; the files live in a temporary folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/time.hpp"
#include "csv_importer/qdm_fast.hpp"
#include "csv_importer/rolling.hpp"
#include "csv_importer/v4_import.hpp"
#include "csv_fixture.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace vd::csv_importer;
using vd::bench::full_size_bytes;
using vd::bench::generate;
using vd::bench::run_command;
using vd::bench::scratch;

std::uint64_t size_for(const benchmark::State& state) {
  return state.range(0) == 0 ? (256ULL << 20) : full_size_bytes();
}

void BM_WcL(benchmark::State& state) {
  const auto path = generate(size_for(state));
  run_command(state, "wc -l '" + path.string() + "'");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stdfs::file_size(path)));
}

void BM_PandasReadCsv(benchmark::State& state) {
  if (std::system("python3 -c 'import pandas' >/dev/null 2>&1") != 0) {
    state.SkipWithError("pandas is not installed");
    return;
  }
  const auto path = generate(size_for(state));
  run_command(state, "python3 -c \"import pandas as pd; d = pd.read_csv('" + path.string() +
                         "'); d['DateTime'] = pd.to_datetime(d['DateTime'], format='%Y%m%d %H:%M:%S.%f')\"");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stdfs::file_size(path)));
}

// The rolling reader and the line parser on one thread, ticks dropped.
void BM_ParseOnly(benchmark::State& state) {
  const auto path = generate(size_for(state));
  std::uint64_t ticks = 0;
  for (auto _ : state) {
    auto parser = QdmLineParser::create(QdmParseSettings{100'000, 0, true}, false);
    RollingRecordReader reader(std::move(vd::fs::File::open_read(path)).value(), 16 << 20, 16 << 20);
    std::int64_t checksum = 0;
    for (;;) {
      auto batch = reader.next_batch();
      if (!batch || !*batch) break;
      auto counts = parser->parse_buffer((*batch)->bytes, [&](const QdmTick& t) -> vd::Result<void, ImportError> {
        checksum += t.bid;
        return {};
      });
      if (!counts) {
        state.SkipWithError("parse failed");
        return;
      }
      ticks += counts->ticks;
    }
    benchmark::DoNotOptimize(checksum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stdfs::file_size(path)));
  state.counters["ticks"] = static_cast<double>(ticks / state.iterations());
}

// The whole import: chunks, M1 bars, manifest, publication.
void BM_ImportEndToEnd(benchmark::State& state) {
  const auto path = generate(size_for(state));
  const auto final_dir = scratch() / "EURUSD_v4_local.tickpack";
  for (auto _ : state) {
    const auto staged = scratch() / ".EURUSD_v4_local.tickpack.tmp";
    (void)vd::fs::create_directories(staged);
    v4_import::QdmV4ImportOptions o;
    o.symbol = "EURUSD";
    o.digits = 5;
    o.price_scale = 100'000;
    auto summary = v4_import::import_qdm_csv(path, staged, o, stdfs::file_size(path), {});
    if (!summary) {
      state.SkipWithError(summary.error().display().c_str());
      return;
    }
    if (auto p = v4_import::publish_output_dir(staged, final_dir); !p) {
      state.SkipWithError(p.error().display().c_str());
      return;
    }
    state.counters["chunks"] = static_cast<double>(summary->chunk_count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stdfs::file_size(path)));
  std::error_code ec;
  stdfs::remove_all(final_dir, ec);
}

// Arg 0: 256 MiB; arg 1: the full size.
#define VD_CSV_BENCH(fn) BENCHMARK(fn)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)
VD_CSV_BENCH(BM_WcL);
VD_CSV_BENCH(BM_PandasReadCsv);
VD_CSV_BENCH(BM_ParseOnly);
VD_CSV_BENCH(BM_ImportEndToEnd);

}  // namespace
