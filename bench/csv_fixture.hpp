// The generated tick CSV files of the import benchmarks ("yyyymmdd
// HH:MM:SS.mmm,bid,ask,volume", about 41 bytes a row) and a runner for the
// standard tools measured beside them. The files live in one temporary
// folder per process and are made once per size.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/testing/temp_dir.hpp"
#include "common/time.hpp"

namespace vd::bench {

namespace stdfs = std::filesystem;

inline vd::testing::TempDir& scratch() {
  static vd::testing::TempDir dir;
  return dir;
}

inline std::uint64_t full_size_bytes() {
  const char* mb = std::getenv("VD_BENCH_CSV_MB");
  return (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 2048ULL) << 20;
}

// Writes about `bytes` of ticks: times 0-499 ms apart from 2024-01-01, a bid
// walking in points around 1.10000, spreads of 1-20 points, small volumes.
inline stdfs::path generate(std::uint64_t bytes) {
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

inline void run_command(benchmark::State& state, const std::string& command) {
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

}  // namespace vd::bench
