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

namespace {

namespace stdfs = std::filesystem;
using namespace vd::csv_importer;

vd::testing::TempDir& scratch() {
  static vd::testing::TempDir dir;
  return dir;
}

std::uint64_t full_size_bytes() {
  const char* mb = std::getenv("VD_BENCH_CSV_MB");
  return (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 2048ULL) << 20;
}

// Writes about `bytes` of ticks: times 0-499 ms apart from 2024-01-01, a bid
// walking in points around 1.10000, spreads of 1-20 points, small volumes.
stdfs::path generate(std::uint64_t bytes) {
  const stdfs::path path = scratch() / ("ticks-" + std::to_string(bytes >> 20) + "mb.csv");
  if (stdfs::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  out << "DateTime,Bid,Ask,Volume\n";
  std::mt19937_64 rng(7);
  std::int64_t t_ms = vd::days_from_civil(2024, 1, 1) * 86'400'000LL;
  std::int64_t bid = 110'000;
  std::string buf;
  buf.reserve(1 << 20);
  std::uint64_t written = 0;
  std::int64_t day = -1;
  char date[32] = {};
  while (written < bytes) {
    t_ms += static_cast<std::int64_t>(rng() % 500);
    bid = std::max<std::int64_t>(50'000, bid + static_cast<std::int64_t>(rng() % 21) - 10);
    const std::int64_t ask = bid + 1 + static_cast<std::int64_t>(rng() % 20);
    if (t_ms / 86'400'000 != day) {
      day = t_ms / 86'400'000;
      const auto c = vd::civil_from_days(day);
      std::snprintf(date, sizeof date, "%04lld%02u%02u", static_cast<long long>(c.year), c.month, c.day);
    }
    const std::int64_t ms = t_ms % 86'400'000;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %02lld:%02lld:%02lld.%03lld,%lld.%05lld,%lld.%05lld,%llu\n", date,
                                static_cast<long long>(ms / 3'600'000), static_cast<long long>(ms / 60'000 % 60),
                                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000),
                                static_cast<long long>(bid / 100'000), static_cast<long long>(bid % 100'000),
                                static_cast<long long>(ask / 100'000), static_cast<long long>(ask % 100'000),
                                static_cast<unsigned long long>(rng() % 100));
    buf.append(line, static_cast<std::size_t>(n));
    written += static_cast<std::uint64_t>(n);
    if (buf.size() > (1 << 20) - 128) {
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      buf.clear();
    }
  }
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  return path;
}

std::uint64_t size_for(const benchmark::State& state) {
  return state.range(0) == 0 ? (256ULL << 20) : full_size_bytes();
}

void run_command(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
      state.SkipWithError("popen failed");
      return;
    }
    char out[256];
    while (std::fgets(out, sizeof out, p) != nullptr) {
    }
    if (::pclose(p) != 0) {
      state.SkipWithError(("command failed: " + command).c_str());
      return;
    }
  }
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
