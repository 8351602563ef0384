// The trade-history import of an MT4 CSV report against reading the same
// file record by record with the CSV reader alone (the floor of any import
// of it), at 50,000 rows and at 5,000,000 rows (VD_BENCH_TH_ROWS changes the
// larger size). Each run happens in a child process so that its peak
// resident memory ("peak_rss_mib") is its own: the import keeps 10,000 rows
// and 200 notes whatever the file's size, so its peak should stay flat as
// the file grows (the goal is under 64 MiB at 5,000,000 rows).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "csv_importer/csv_reader.hpp"
#include "trade_history/import.hpp"

namespace {

namespace stdfs = std::filesystem;

vd::testing::TempDir& scratch() {
  static vd::testing::TempDir dir;
  return dir;
}

std::int64_t large_rows() {
  const char* n = std::getenv("VD_BENCH_TH_ROWS");
  return n != nullptr ? std::strtoll(n, nullptr, 10) : 5'000'000;
}

stdfs::path report(std::int64_t rows) {
  const stdfs::path path = scratch() / ("mt4-" + std::to_string(rows) + ".csv");
  if (stdfs::exists(path)) return path;
  std::ofstream out(path, std::ios::binary);
  out << "Ticket,Open Time,Type,Size,Item,Price,S / L,T / P,Close Time,Price,Commission,Swap,Profit\n";
  const char* symbols[] = {"EURUSD", "USDJPY", "XAUUSD", "GBPUSD"};
  for (std::int64_t i = 0; i < rows; ++i) {
    const int minute = static_cast<int>(i % 60);
    out << i << ",2024.01.02 10:" << (minute < 10 ? "0" : "") << minute << ":00," << (i % 2 ? "sell" : "buy")
        << ",0.10," << symbols[i % 4] << ",1.10123,0,0,2024.01.02 11:00:00,1.10456,-0.70,0," << (i % 7) - 3
        << ".25\n";
  }
  return path;
}

// Runs `work` in a child; returns the child's peak resident set in MiB.
double in_child(const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ReadRecordsOnly(benchmark::State& state) {
  const auto path = report(state.range(0));
  double peak = 0;
  for (auto _ : state) {
    peak = in_child([&] {
      auto file = vd::fs::File::open_read(path);
      vd::csv_importer::CsvRecordReader reader(std::move(*file), ',');
      std::vector<std::string> fields;
      while (true) {
        auto more = reader.next(fields);
        if (!more || !*more) break;
      }
    });
  }
  state.counters["peak_rss_mib"] = peak;
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsRate);
}

void BM_ImportTradeHistory(benchmark::State& state) {
  const auto path = report(state.range(0));
  double peak = 0;
  for (auto _ : state) {
    peak = in_child([&] {
      auto r = vd::trade_history::import_trade_history_file(path.string(), 0, 0, 0);
      if (!r || r->summary.total_rows != static_cast<std::uint64_t>(state.range(0))) ::_exit(1);
    });
  }
  state.counters["peak_rss_mib"] = peak;
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ReadRecordsOnly)->Arg(50'000)->Arg(large_rows())->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImportTradeHistory)->Arg(50'000)->Arg(large_rows())->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
