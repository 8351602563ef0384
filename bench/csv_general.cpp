// The general CSV path against baselines measured in the same run on the same
// generated files:
// - reading a Dukascopy-style file ("Timestamp,Ask,Bid,AskVolume,BidVolume",
//   dotted dates, about 55 bytes a row) record by record with its timestamp
//   and price cells parsed, against `wc -l` (the floor of any line reader)
//   and pandas read_csv when python3 has pandas;
// - the worker's whole general-path import of that file into a tick file
//   (CSV reader, cell readers, row rules, tick-file writer);
// - transcoding a GBK file to UTF-8, against the `iconv` command.
// Each runs at a small and at the full size so that the growth shows. The
// full size is 1 GiB unless VD_BENCH_CSV_MB says otherwise.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/time.hpp"
#include "csv_importer/csv_reader.hpp"
#include "csv_importer/encoding.hpp"
#include "csv_importer/importer.hpp"
#if VD_BENCH_WORKER_IMPORT
#include "csv_import/worker_import.hpp"
#endif

namespace {

namespace stdfs = std::filesystem;
using namespace vd::csv_importer;

vd::testing::TempDir& scratch() {
  static vd::testing::TempDir dir;
  return dir;
}

std::uint64_t full_size_bytes() {
  const char* mb = std::getenv("VD_BENCH_CSV_MB");
  return (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 1024ULL) << 20;
}

stdfs::path dukascopy_file(std::uint64_t bytes) {
  const stdfs::path path = scratch() / ("duka-" + std::to_string(bytes >> 20) + "mb.csv");
  if (stdfs::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  out << "Timestamp,Ask,Bid,AskVolume,BidVolume\n";
  std::mt19937_64 rng(11);
  std::int64_t t_ms = vd::days_from_civil(2024, 1, 1) * 86'400'000LL;
  std::int64_t bid = 110'000;
  std::uint64_t written = 0;
  char line[128];
  while (written < bytes) {
    t_ms += static_cast<std::int64_t>(rng() % 500);
    bid = std::max<std::int64_t>(50'000, bid + static_cast<std::int64_t>(rng() % 21) - 10);
    const std::int64_t ask = bid + 1 + static_cast<std::int64_t>(rng() % 20);
    const auto d = vd::civil_from_days(t_ms / 86'400'000);
    const std::int64_t ms = t_ms % 86'400'000;
    const int n = std::snprintf(line, sizeof line, "%04lld.%02u.%02u %02lld:%02lld:%02lld.%03lld,%lld.%05lld,%lld.%05lld,%.2f,%.2f\n",
                                static_cast<long long>(d.year), d.month, d.day, static_cast<long long>(ms / 3'600'000),
                                static_cast<long long>(ms / 60'000 % 60), static_cast<long long>(ms / 1000 % 60),
                                static_cast<long long>(ms % 1000), static_cast<long long>(ask / 100'000),
                                static_cast<long long>(ask % 100'000), static_cast<long long>(bid / 100'000),
                                static_cast<long long>(bid % 100'000), static_cast<double>(rng() % 300) / 100,
                                static_cast<double>(rng() % 300) / 100);
    out.write(line, n);
    written += static_cast<std::uint64_t>(n);
  }
  return path;
}

stdfs::path gbk_file(std::uint64_t bytes) {
  const stdfs::path utf8 = scratch() / ("cn-" + std::to_string(bytes >> 20) + "mb.utf8.csv");
  const stdfs::path gbk = scratch() / ("cn-" + std::to_string(bytes >> 20) + "mb.gbk.csv");
  if (stdfs::exists(gbk)) return gbk;
  {
    std::ofstream out(utf8, std::ios::binary);
    out << "日期时间,买价,卖价,备注\n";
    std::uint64_t written = 0;
    for (std::uint64_t i = 0; written < bytes; ++i) {
      const std::string row = "2024.01.02 03:04:05." + std::to_string(i % 1000) + ",1.1000" + std::to_string(i % 10) +
                              ",1.1002,成交记录" + std::to_string(i) + "\n";
      out << row;
      written += row.size();
    }
  }
  const std::string cmd = "iconv -f UTF-8 -t GBK '" + utf8.string() + "' > '" + gbk.string() + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "iconv failed\n");
  return gbk;
}

void run_command(benchmark::State& state, const std::string& command, std::uint64_t bytes) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("command failed: " + command).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

std::uint64_t size_arg(const benchmark::State& state) {
  return state.range(0) == 0 ? (16ULL << 20) : full_size_bytes();
}

void BM_GeneralRecords(benchmark::State& state) {
  const auto path = dukascopy_file(size_arg(state));
  const std::uint64_t bytes = stdfs::file_size(path);
  std::uint64_t ticks = 0;
  for (auto _ : state) {
    CsvRecordReader reader(vd::fs::File::open_read(path).value(), ',');
    std::vector<std::string> fields;
    (void)reader.next(fields);  // header
    while (*reader.next(fields)) {
      const auto t = parse_timestamp_ns(fields[0], 0);
      const auto ask = parse_decimal_cell(fields[1], "ask");
      const auto bid = parse_decimal_cell(fields[2], "bid");
      if (t && ask && bid && !check_quote(*bid, *ask)) ++ticks;
    }
  }
  benchmark::DoNotOptimize(ticks);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_GeneralRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#if VD_BENCH_WORKER_IMPORT
void BM_GeneralImport(benchmark::State& state) {
  const auto path = dukascopy_file(size_arg(state));
  vd::csv_import::CsvImportWorkerRequest r;
  r.csv_path = path.string();
  r.out_path = (scratch() / "general.tickbin").string();
  r.symbol = "EURUSD";
  r.digits = 5;
  for (auto _ : state) {
    auto s = vd::csv_import::run_import(r, {});
    if (!s) {
      state.SkipWithError(s.error().display().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stdfs::file_size(path)));
}
BENCHMARK(BM_GeneralImport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_WcBaseline(benchmark::State& state) {
  const auto path = dukascopy_file(size_arg(state));
  run_command(state, "wc -l '" + path.string() + "' >/dev/null", stdfs::file_size(path));
}
BENCHMARK(BM_WcBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PandasBaseline(benchmark::State& state) {
  if (std::system("python3 -c 'import pandas' >/dev/null 2>&1") != 0) {
    state.SkipWithError("pandas is not installed");
    return;
  }
  const auto path = dukascopy_file(size_arg(state));
  run_command(state,
              "python3 -c \"import pandas as pd; d = pd.read_csv('" + path.string() +
                  "'); pd.to_datetime(d['Timestamp'], format='%Y.%m.%d %H:%M:%S.%f')\"",
              stdfs::file_size(path));
}
BENCHMARK(BM_PandasBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GbkTranscode(benchmark::State& state) {
  const auto path = gbk_file(size_arg(state));
  for (auto _ : state) {
    auto t = transcode_to_utf8(path, CsvEncoding::Gbk, scratch().path());
    if (!t) {
      state.SkipWithError(t.error().text.c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stdfs::file_size(path)));
}
BENCHMARK(BM_GbkTranscode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IconvBaseline(benchmark::State& state) {
  const auto path = gbk_file(size_arg(state));
  run_command(state, "iconv -f GBK -t UTF-8 '" + path.string() + "' > '" + (scratch() / "iconv.out").string() + "'",
              stdfs::file_size(path));
}
BENCHMARK(BM_IconvBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
