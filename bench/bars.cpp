// Bars of a session: `jvr_get_bars` for about 5,000 bars of 1m, 1h and 1d,
// answered from the bar caches and from the ticks alone, each beside a
// baseline measured in the same run (copying the same bars out of the mapped
// cache, and a plain pass over the same ticks); and the warm-up of a 10 M-tick
// file (all nine timeframes in one pass) beside a plain pass over its ticks.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bars/bar_commands.hpp"
#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "market_ticks.hpp"
#include "replay/commands.hpp"
#include "replay/engine.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "tick_bin/granularity.hpp"
#include "tick_bin/session_bars.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace {

using namespace vd;
using tickbin::Granularity;
namespace stdfs = std::filesystem;

constexpr std::size_t kTicks = 10'000'000;
constexpr std::int64_t kT0 = 1'104'537'600'000'000'000;  // 2005-01-03, a Monday
constexpr std::size_t kBars = 5000;

// 10 M ticks 0 to 90 s apart (about 45 s), so the file spans some 5,200 days
// and holds 5,000 bars of 1d as well as of 1h and 1m.
struct Data {
  testing::TempDir dir;
  stdfs::path cached = dir / "cached" / "EURUSD.tickbin";
  stdfs::path bare = dir / "bare" / "EURUSD.tickbin";
  std::vector<tickbin::Tick> ticks;
  Data() {
    ticks.resize(kTicks);
    std::uint64_t x = 88172645463325252ull;
    std::int64_t t = kT0;
    double bid = 1.2;
    for (auto& tick : ticks) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      t += static_cast<std::int64_t>(x % 90'000'000'000);
      bid += (static_cast<double>(x % 21) - 10.0) * 1e-6;
      tick = {t, bid, bid + 0.00002};
    }
    for (const auto& p : {cached, bare}) {
      stdfs::create_directories(p.parent_path());
      auto w = tickbin::TickbinWriter::create(p, "EURUSD", 5);
      (void)w->append_ticks(ticks);
      (void)std::move(*w).finish();
    }
  }
};

Data& data() {
  static Data d;
  return d;
}

// One session per file; the "bare" file's sidecars are removed once the
// warm-up of its open has finished, so its requests aggregate ticks.
struct Desk {
  std::shared_ptr<replay::ReplayEngine> engine = std::make_shared<replay::ReplayEngine>();
  dispatch::StateRegistry states;
  dispatch::InlineExecutor serial, pool;
  dispatch::Dispatcher d{states, serial, pool};
  std::uint64_t cached_id = 0;
  std::uint64_t bare_id = 0;
  Desk() {
    (void)states.add(dispatch::kEngineState, engine);
    (void)bars::attach_bar_commands(d);
    cached_id = engine->open_session(data().cached, std::nullopt)->id;
    bare_id = engine->open_session(data().bare, std::nullopt)->id;
    tickbin::wait_for_bar_cache_warmups();
    for (Granularity g : tickbin::kAllGranularities) stdfs::remove(tickbin::bar_cache_sidecar_path(data().bare, g));
  }
};

Desk& desk() {
  static Desk d;
  return d;
}

constexpr Granularity kCases[] = {Granularity::M1, Granularity::H1, Granularity::D1};

// Bounds inside the buckets of bars 100 and 100 + 5,000 of the timeframe.
struct Window {
  double start_ms;
  double end_ms;
  std::size_t first_tick;
  std::size_t end_tick;
};

Window window(Granularity g) {
  const auto& t = data().ticks;
  const std::int64_t width = tickbin::fixed_width_ns(g);
  const std::int64_t start = tickbin::bucket_start(g, t.front().time_ns) + 100 * width + width / 2;
  const std::int64_t end = start + static_cast<std::int64_t>(kBars) * width;
  auto at = [&](std::int64_t time) {
    return static_cast<std::size_t>(
        std::partition_point(t.begin(), t.end(), [&](const tickbin::Tick& x) { return x.time_ns < time; }) - t.begin());
  };
  return {static_cast<double>(start / 1'000'000), static_cast<double>(end / 1'000'000), at(start), at(end)};
}

void get_bars(benchmark::State& state, bool cached) {
  const Granularity g = kCases[state.range(0)];
  Desk& k = desk();
  const Window w = window(g);
  const std::string payload = nlohmann::json{{"projectId", cached ? k.cached_id : k.bare_id},
                                             {"granularity", std::string(tickbin::granularity_label(g))},
                                             {"startMs", w.start_ms},
                                             {"endMs", w.end_ms}}
                                  .dump();
  std::size_t bytes = 0;
  for (auto _ : state) {
    k.d.call("jvr_get_bars", payload, [&](dispatch::Reply r) { bytes = r.data.size(); });
  }
  state.SetLabel(std::string(tickbin::granularity_label(g)) + (cached ? " cached" : " from ticks") + ", " +
                 std::to_string(w.end_tick - w.first_tick) + " ticks, " + std::to_string(bytes) + " reply bytes");
}

void BM_GetBarsCached(benchmark::State& state) { get_bars(state, true); }
BENCHMARK(BM_GetBarsCached)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_GetBarsFromTicks(benchmark::State& state) { get_bars(state, false); }
BENCHMARK(BM_GetBarsFromTicks)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Baseline of the cached answer: copying the same 5,000 bars out of the mapped cache.
void BM_BaselineCopyCachedBars(benchmark::State& state) {
  const Granularity g = kCases[state.range(0)];
  desk();
  auto file = tickbin::open_bar_cache(tickbin::bar_cache_sidecar_path(data().cached, g), g);
  const auto bars = file->bars().subspan(100, kBars);
  std::vector<tickbin::Bar> out(kBars);
  for (auto _ : state) {
    std::memcpy(out.data(), bars.data(), bars.size_bytes());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BaselineCopyCachedBars)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The reply text alone for 5,000 bars: prices as quoted (five decimals, as
// read from a quote feed) and prices carrying the rounding noise of a
// simulated walk (17 significant digits), beside copying the same bars.
std::vector<wave_global::SessionBar> text_bars(bool quoted) {
  std::vector<wave_global::SessionBar> out(kBars);
  double price = 1.2;
  std::uint64_t x = 7;
  for (std::size_t i = 0; i < kBars; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    price += (static_cast<double>(x >> 60) - 7.5) * 1.3e-5;
    auto p = [&](double v) { return quoted ? std::round(v * 1e5) / 1e5 : v; };
    out[i] = {1.1e12 + static_cast<double>(i) * 60'000, p(price), p(price + 4.1e-4), p(price - 3.3e-4), p(price + 1.7e-5),
              static_cast<std::uint32_t>(x >> 50)};
  }
  return out;
}

void BM_BarsJson(benchmark::State& state) {
  const auto bars = text_bars(state.range(0) == 1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = bars::bars_json(bars);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetLabel(std::string(state.range(0) == 1 ? "quoted prices" : "walk prices") + ", " + std::to_string(bytes) +
                 " bytes");
}
BENCHMARK(BM_BarsJson)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_BaselineCopyBars(benchmark::State& state) {
  const auto bars = text_bars(true);
  std::vector<wave_global::SessionBar> out(kBars);
  for (auto _ : state) {
    std::memcpy(out.data(), bars.data(), bars.size() * sizeof(bars[0]));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BaselineCopyBars)->Unit(benchmark::kMicrosecond);

// Baseline of the answer from ticks: a plain pass over the same ticks.
void BM_BaselinePassOverTicks(benchmark::State& state) {
  const Granularity g = kCases[state.range(0)];
  const Window w = window(g);
  const auto& t = data().ticks;
  for (auto _ : state) {
    double sum = 0;
    std::int64_t last = 0;
    for (std::size_t i = w.first_tick; i < w.end_tick; ++i) {
      sum += t[i].bid;
      last ^= t[i].time_ns;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_BaselinePassOverTicks)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The warm-up's build of all nine sidecars of the 10 M-tick file.
void BM_WarmupAllNine(benchmark::State& state) {
  auto file = tickbin::TickFile::open(data().bare);
  const stdfs::path target = data().dir / "warm" / "EURUSD.tickbin";
  stdfs::create_directories(target.parent_path());
  for (auto _ : state) {
    auto written = tickbin::build_bar_cache_sidecars(target, *file, tickbin::kAllGranularities);
    if (!written || *written != 9) state.SkipWithError("build failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTicks));
}
BENCHMARK(BM_WarmupAllNine)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BaselinePassOverAllTicks(benchmark::State& state) {
  auto file = tickbin::TickFile::open(data().bare);
  for (auto _ : state) {
    double sum = 0;
    std::int64_t last = 0;
    for (const tickbin::Tick& t : file->ticks()) {
      sum += t.bid;
      last ^= t.time_ns;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(last);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kTicks));
}
BENCHMARK(BM_BaselinePassOverAllTicks)->Unit(benchmark::kMillisecond);


// ---- first bars of a freshly opened file ----

constexpr std::size_t kOpenTicks = 20'000'000;  // 480 MB, ticks about 250 ms apart
// A fresh session's first request: the page's budget of 1m bars ending at
// the end of the data.
constexpr std::size_t kFreshSessionBars = 6000;

// Where the bars of an open are read: the first 5,000 bars of 1m, or the
// last 6,000 (what a fresh session shows first).
struct BarRange {
  double start_ms = 0;
  double end_ms = 0;
};

struct OpenData {
  testing::TempDir dir;
  stdfs::path path = dir / "open" / "EURUSD.tickbin";
  BarRange first;
  BarRange last;
  OpenData() {
    stdfs::create_directories(path.parent_path());
    auto w = tickbin::TickbinWriter::create(path, "EURUSD", 5);
    bench::MarketTicks gen;
    std::vector<tickbin::Tick> batch(1 << 16);
    std::int64_t first_ns = 0;
    std::int64_t last_ns = 0;
    for (std::size_t done = 0; done < kOpenTicks; done += batch.size()) {
      for (auto& t : batch) t = gen.next();
      if (done == 0) first_ns = batch.front().time_ns;
      const auto part = std::span(batch).first(std::min(batch.size(), kOpenTicks - done));
      last_ns = part.back().time_ns;
      (void)w->append_ticks(part);
    }
    (void)std::move(*w).finish();
    const std::int64_t width = tickbin::fixed_width_ns(Granularity::M1);
    const std::int64_t start = tickbin::bucket_start(Granularity::M1, first_ns);
    first = {static_cast<double>(start / 1'000'000),
             static_cast<double>((start + static_cast<std::int64_t>(kBars) * width) / 1'000'000)};
    const std::int64_t end = tickbin::bucket_end(Granularity::M1, last_ns);
    last = {static_cast<double>((end - static_cast<std::int64_t>(kFreshSessionBars) * width) / 1'000'000),
            static_cast<double>(end / 1'000'000)};
  }
  const BarRange& range(bool at_end) const { return at_end ? last : first; }
};

OpenData& open_data() {
  static OpenData d;
  return d;
}

// Page faults of this process so far.
double page_faults() {
  rusage u{};
  (void)::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_minflt + u.ru_majflt);
}

// How many of the file's pages are in the page cache.
std::size_t cached_pages(const stdfs::path& path) {
  auto f = vd::fs::MappedFile::open(path);
  if (!f || f->empty()) return 0;
  std::vector<unsigned char> resident((f->size() + 4095) / 4096);
  if (::mincore(const_cast<std::byte*>(f->data()), f->size(), resident.data()) != 0) return 0;
  return static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));
}

// Drops the file's pages from the page cache. A page still mapped elsewhere
// stays, so the drop is asked for again until none is left: a run must not
// find pages that the run before it left (both the path and its baseline
// start from a file wholly on disk).
void drop_from_page_cache(const stdfs::path& path) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (cached_pages(path) == 0) return;
    std::this_thread::yield();
  }
}

// Ready for the next open: no warm-up running, no sidecar written, and the
// file dropped from the page cache when `cold`.
void reset_open(bool cold) {
  tickbin::stop_bar_cache_warmups();
  tickbin::wait_for_bar_cache_warmups();
  for (Granularity g : tickbin::kAllGranularities) {
    std::error_code ec;
    stdfs::remove(tickbin::bar_cache_sidecar_path(open_data().path, g), ec);
  }
  if (cold) drop_from_page_cache(open_data().path);
}

// Cold and warm, at the start and at the end of the data.
void open_cases(benchmark::internal::Benchmark* b) {
  b->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond)->Iterations(5);
}

std::string open_label(bool cold, bool at_end) {
  return std::string(cold ? "cold" : "warm") + (at_end ? ", last 6000 bars" : ", first 5000 bars");
}

// Baseline: map the same file and make the same bars in one plain pass over
// the ticks they need; the bars at the end are found by a binary search over
// the map first, with read-ahead off meanwhile (a plain search would read
// ahead megabytes at each probe). Returns how many bars it made, and the
// mapping, for the caller to drop outside the timed part.
struct Mapping {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  Mapping() = default;
  Mapping(void* d, std::size_t n) : data(d), size(n) {}
  Mapping(Mapping&& o) noexcept : data(std::exchange(o.data, MAP_FAILED)), size(o.size) {}
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
};

std::pair<std::size_t, Mapping> map_first_bars(const OpenData& o, bool at_end) {
  const BarRange& range = o.range(at_end);
  const std::int64_t width = tickbin::fixed_width_ns(Granularity::M1);
  const std::int64_t start_ns = static_cast<std::int64_t>(range.start_ms) * 1'000'000;
  const std::int64_t end_ns = static_cast<std::int64_t>(range.end_ms) * 1'000'000;
  const int fd = ::open(o.path.c_str(), O_RDONLY | O_CLOEXEC);
  const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
  Mapping mapping(::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0), size);
  ::close(fd);
  void* map = mapping.data;
  if (map == MAP_FAILED) return {0, std::move(mapping)};
  tickbin::Header h;
  std::memcpy(&h, map, sizeof h);
  const auto* ticks = reinterpret_cast<const tickbin::Tick*>(static_cast<const std::byte*>(map) + tickbin::kTickHeaderSize);
  std::uint64_t i = 0;
  if (at_end) {
    (void)::madvise(map, size, MADV_RANDOM);
    i = static_cast<std::uint64_t>(std::partition_point(ticks, ticks + h.tick_count,
                                                        [&](const tickbin::Tick& t) { return t.time_ns < start_ns; }) -
                                   ticks);
    (void)::madvise(map, size, MADV_NORMAL);
  }
  std::vector<tickbin::Bar> out;
  out.reserve(kFreshSessionBars);
  for (; i < h.tick_count && ticks[i].time_ns < end_ns; ++i) {
    const tickbin::Tick& t = ticks[i];
    const std::int64_t start = t.time_ns - t.time_ns % width;
    if (out.empty() || out.back().start_ns != start) {
      out.push_back({start, t.bid, t.bid, t.bid, t.bid, 1, 0});
    } else {
      tickbin::Bar& b = out.back();
      b.high = std::max(b.high, t.bid);
      b.low = std::min(b.low, t.bid);
      b.close = t.bid;
      ++b.tick_count;
    }
  }
  benchmark::DoNotOptimize(out.data());
  return {out.size(), std::move(mapping)};
}

// The user's path: the session opened on the file, then `jvr_get_bars` for
// its first 5,000 bars of 1m, or for the last 6,000 bars as a fresh session
// asks for them first. Args: cold, at the end. After each run (outside the
// timed part) the baseline runs once under the same conditions: "x_map" is
// the median of the runs' times over their baseline's, which a disk whose
// speed drifts over seconds (a shared machine) moves less than the ratio of
// the two benchmarks' medians. "faults" and "map_faults" are the page faults
// of a run (until the reply) and of its baseline.
void BM_OpenFirstBars(benchmark::State& state) {
  const bool cold = state.range(0) == 1;
  const bool at_end = state.range(1) == 1;
  OpenData& o = open_data();
  const BarRange& range = o.range(at_end);
  auto engine = std::make_shared<replay::ReplayEngine>();
  dispatch::StateRegistry states;
  dispatch::InlineExecutor serial, pool;
  dispatch::Dispatcher d{states, serial, pool};
  (void)states.add(dispatch::kEngineState, engine);
  (void)bars::attach_bar_commands(d);
  std::size_t bytes = 0;
  double open_ms = 0;
  // When the reply was handed over: the user's wait ends there, before
  // what the command does after its reply (letting the warm-up go).
  std::chrono::steady_clock::time_point replied;
  double faults_at_reply = 0;
  // Returns the session and the time its open took, in ms.
  const auto open_and_read = [&]() -> std::optional<std::pair<std::uint64_t, double>> {
    const auto t0 = std::chrono::steady_clock::now();
    auto info = engine->open_session(o.path, std::nullopt);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!info) return std::nullopt;
    const std::string payload = nlohmann::json{{"projectId", info->id},
                                               {"granularity", "1m"},
                                               {"startMs", range.start_ms},
                                               {"endMs", range.end_ms}}
                                    .dump();
    d.call("jvr_get_bars", payload, [&](dispatch::Reply r) {
      replied = std::chrono::steady_clock::now();
      faults_at_reply = page_faults();
      bytes = r.data.size();
    });
    return std::pair{info->id, ms};
  };
  if (!cold) {  // warm: the pages read once before the timed runs
    reset_open(false);
    if (auto opened = open_and_read()) (void)engine->remove_session(opened->first);
  }
  std::vector<double> over_map;
  double faults = 0;
  double map_faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    reset_open(cold);
    state.ResumeTiming();
    const double f0 = page_faults();
    const auto t0 = std::chrono::steady_clock::now();
    const auto opened = open_and_read();
    const auto t1 = replied;
    if (!opened) {
      state.SkipWithError("open failed");
      break;
    }
    state.PauseTiming();
    faults += faults_at_reply - f0;
    (void)engine->remove_session(opened->first);
    open_ms += opened->second;
    reset_open(cold);
    const double g0 = page_faults();
    const auto m0 = std::chrono::steady_clock::now();
    const auto ref = map_first_bars(o, at_end);  // its mapping is dropped after the clock is read
    const auto m1 = std::chrono::steady_clock::now();
    map_faults += page_faults() - g0;
    using Ms = std::chrono::duration<double, std::milli>;
    if (ref.first > 0) over_map.push_back(Ms(t1 - t0) / Ms(m1 - m0));
    state.ResumeTiming();
  }
  reset_open(false);
  state.counters["open_ms"] = open_ms / static_cast<double>(state.iterations());
  state.counters["faults"] = faults / static_cast<double>(state.iterations());
  state.counters["map_faults"] = map_faults / static_cast<double>(state.iterations());
  if (!over_map.empty()) {
    std::sort(over_map.begin(), over_map.end());
    const std::size_t n = over_map.size();
    state.counters["x_map"] = (over_map[(n - 1) / 2] + over_map[n / 2]) / 2;
  }
  state.SetLabel(open_label(cold, at_end) + ", " + std::to_string(bytes) + " reply bytes");
}
BENCHMARK(BM_OpenFirstBars)->Apply(open_cases);

// The baseline alone, in runs of its own.
void BM_BaselineMapFirstBars(benchmark::State& state) {
  const bool cold = state.range(0) == 1;
  const bool at_end = state.range(1) == 1;
  OpenData& o = open_data();
  std::size_t made = 0;
  bool first = !cold;  // warm: the pages read once before the timed runs
  for (auto _ : state) {
    state.PauseTiming();
    reset_open(cold);
    if (first) {
      first = false;
      auto f = vd::fs::MappedFile::open(o.path);
      benchmark::DoNotOptimize(f->data());
      std::uint64_t sum = 0;
      for (std::size_t at = 0; at < f->size(); at += 4096) sum += std::to_integer<std::uint8_t>(f->data()[at]);
      benchmark::DoNotOptimize(sum);
    }
    state.ResumeTiming();
    auto [bars, mapping] = map_first_bars(o, at_end);
    state.PauseTiming();
    made = bars;
    if (made == 0) {
      state.SkipWithError("map failed");
      break;
    }
    {
      Mapping dropped = std::move(mapping);
    }
    state.ResumeTiming();
  }
  reset_open(false);
  state.SetLabel(open_label(cold, at_end) + ", " + std::to_string(made) + " bars");
}
BENCHMARK(BM_BaselineMapFirstBars)->Apply(open_cases);

}  // namespace
