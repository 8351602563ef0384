// The full quality scan of a mapped tick file, against a plain pass over the
// same mapped bytes measured in the same run, at 64 MiB, 256 MiB and 1 GiB:
// the scan should stay a small multiple of the plain pass and grow linearly.
// The health command's own path (`jvr_generate_local_data_health_cache`: the
// file opened and mapped afresh, scanned, the cache written) at 64 MiB and
// 1 GiB beside a plain read of the same file (what `cat` does, the page
// cache warm in both): the aim is the command at least half the read's speed.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>

#include "common/testing/temp_dir.hpp"
#include "backend_server.hpp"
#include "local_data/health/health_cache.hpp"
#include "local_data/health/quality.hpp"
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
std::filesystem::path tick_path(std::int64_t mib) {
  return scratch().path() / ("scan-" + std::to_string(mib) + ".tickbin");
}

const TickFile& tick_file(std::int64_t mib) {
  static std::map<std::int64_t, TickFile> files;
  if (auto it = files.find(mib); it != files.end()) return it->second;
  const auto path = tick_path(mib);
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

// The file read through once in 128 KiB pieces, as `cat` reads it.
void BM_ReadFile(benchmark::State& state) {
  const auto size = static_cast<std::int64_t>(tick_file(state.range(0)).ticks().size_bytes());
  const auto path = tick_path(state.range(0));
  std::vector<char> buf(128 << 10);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t sum = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) sum += static_cast<unsigned char>(buf[0]);
    ::close(fd);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_HealthCommand(benchmark::State& state) {
  const auto size = static_cast<std::int64_t>(tick_file(state.range(0)).ticks().size_bytes());
  const auto path = tick_path(state.range(0));
  const auto app_dir = scratch().path() / "app";
  for (auto _ : state) {
    auto status = vd::health::generate_local_data_health_cache(app_dir, path.string(), "1m");
    if (!status) state.SkipWithError(status.error().c_str());
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// The same command as the page sends it, through the backend behind the
// command server, with the file open in a session as it is on the desk.
void BM_HealthCommandThroughServer(benchmark::State& state) {
  static vd::bench::BackendBehindServer desk;
  const auto size = static_cast<std::int64_t>(tick_file(state.range(0)).ticks().size_bytes());
  const std::string path = tick_path(state.range(0)).string();
  const std::string quoted = "\"" + path + "\"";
  if (auto opened = desk.client->invoke("jvr_open_tickbin", R"({"path":)" + quoted + "}"); !opened || !opened->ok) {
    state.SkipWithError("the file did not open");
    return;
  }
  const std::string text = vd::bench::BackendBehindServer::message(
      "jvr_generate_local_data_health_cache", R"({"tickbinPath":)" + quoted + R"(,"granularity":"1m"})");
  for (auto _ : state) benchmark::DoNotOptimize(desk.call(text));
  state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_PlainPass)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HealthCommandThroughServer)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadFile)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HealthCommand)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QualityScan)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
