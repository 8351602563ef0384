// Wave sessions: public ids and the source fingerprint beside one plain
// SHA-256 of the same bytes; frame loading (20,000 minute bars from warm bar
// caches with a forming bar, and a month frame whose current month holds 3 M
// ticks) beside a plain pass over the same data; request admission and the
// currency check under 8 contending threads beside a bare mutex and map.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/testing/temp_dir.hpp"
#include "replay/engine.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "wave/session/frame.hpp"
#include "wave/session/public_id.hpp"
#include "wave/snapshot/replay_snapshot.hpp"
#include "wave/session/session_manager.hpp"

namespace {

using namespace vd;
using tickbin::Bar;
using tickbin::Granularity;
using tickbin::Tick;
namespace stdfs = std::filesystem;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kT0 = 1'704'067'200 * kSecond;  // 2024-01-01

// ---- ids and fingerprints ---------------------------------------------------

const wave_core::PivotId kPivot{wave_core::PivotScale::Standard, 1'704'067'260'000, wave_core::PivotKind::High};

// The bytes a pivot id hashes, joined.
std::string pivot_id_bytes() {
  std::string bytes = "tarvik-wave-public-id-v1";
  bytes.push_back('\0');
  const auto prefixed = [&bytes](std::string_view s) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((s.size() >> (8 * i)) & 0xff));
    bytes += s;
  };
  for (std::string_view p : {std::string_view("pivot"), wave_types::kIdSchemaPart, std::string_view("primary"),
                             std::string_view("standard")}) {
    prefixed(p);
  }
  prefixed(wave_types::time_ms_part(kPivot.time_ms));
  prefixed("high");
  return bytes;
}

void BM_PublicIdOfAPivot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(wave_types::pivot_public_id("primary", kPivot));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PublicIdOfAPivot);

// The same bytes, joined beforehand, through one reused digest state.
void BM_Baseline_Sha256OfThePivotIdBytes(benchmark::State& state) {
  const std::string bytes = pivot_id_bytes();
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_Baseline_Sha256OfThePivotIdBytes);

std::vector<Bar> minute_bars(std::size_t n) {
  std::vector<Bar> bars(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double p = 1.1 + 0.0001 * static_cast<double>(i % 97);
    bars[i] = Bar{kT0 + static_cast<std::int64_t>(i) * kMinute, p, p + 0.0003, p - 0.0002, p + 0.0001,
                  static_cast<std::uint32_t>(i % 300), 0};
  }
  return bars;
}

void BM_SourceFingerprintOf20000Bars(benchmark::State& state) {
  const auto bars = minute_bars(20'000);
  for (auto _ : state) benchmark::DoNotOptimize(wave_session::source_fingerprint(bars));
  state.SetBytesProcessed(state.iterations() * 44 * 20'000);
}
BENCHMARK(BM_SourceFingerprintOf20000Bars)->Unit(benchmark::kMicrosecond);

void BM_Baseline_Sha256Of880KB(benchmark::State& state) {
  std::vector<unsigned char> bytes(44 * 20'000, 0x5a);
  unsigned char out[SHA256_DIGEST_LENGTH];
  for (auto _ : state) {
    SHA256(bytes.data(), bytes.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Baseline_Sha256Of880KB)->Unit(benchmark::kMicrosecond);

// ---- frame loading ----------------------------------------------------------

// A tick file opened as a replay session with its bar caches built.
// The ticks themselves are dropped once written, so the process holds only
// the mapped file, as the application does.
struct SessionData {
  testing::TempDir dir;
  std::uint64_t tick_count = 0;
  replay::ReplayEngine engine;
  std::uint64_t id = 0;
  explicit SessionData(std::vector<Tick> ticks) : tick_count(ticks.size()) {
    const stdfs::path path = dir / "EURUSD.tickbin";
    auto w = tickbin::TickbinWriter::create(path, "EURUSD", 5);
    (void)w->append_ticks(ticks);
    (void)std::move(*w).finish();
    ticks = {};
    id = engine.open_session(path, std::nullopt)->id;
    tickbin::wait_for_bar_cache_warmups();
  }
  wave_session::ReplayCursorSnapshot at(std::uint64_t cursor) {
    (void)engine.set_cursor(id, cursor);
    return wave_session::capture_replay_cursor(engine, id).value().cursor_view();
  }
};

// 25,000 minutes with four ticks each; the cursor stops half way through the
// last minute, so the frame has a forming bar.
SessionData& minutes_session() {
  static SessionData data([] {
    std::vector<Tick> ticks;
    for (std::int64_t m = 0; m < 25'000; ++m) {
      for (int k = 0; k < 4; ++k) {
        const double bid = 1.1 + 0.0001 * static_cast<double>((m * 4 + k) % 53);
        ticks.push_back({kT0 + m * kMinute + k * 15 * kSecond, bid, bid + 0.0002});
      }
    }
    return ticks;
  }());
  return data;
}

void BM_Load20000MinuteBarsFromWarmCaches(benchmark::State& state) {
  SessionData& s = minutes_session();
  const auto snap = s.at(s.tick_count - 2);
  for (auto _ : state) {
    auto frame = wave_session::load_primary_frame(snap, Granularity::M1, 20'000);
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_Load20000MinuteBarsFromWarmCaches)->Unit(benchmark::kMillisecond);

void BM_Baseline_Copy20000Bars(benchmark::State& state) {
  const auto bars = minute_bars(20'000);
  for (auto _ : state) {
    std::vector<Bar> copy(bars);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_Baseline_Copy20000Bars)->Unit(benchmark::kMillisecond);

// Two earlier months of minute ticks, then 3 M ticks in the current month.
constexpr std::size_t kMonthTicks = 3'000'000;
SessionData& month_session() {
  static SessionData data([] {
    std::vector<Tick> ticks;
    const std::int64_t march = 1'709'251'200 * kSecond;  // 2024-03-01
    for (std::int64_t t = kT0; t < march; t += kMinute) ticks.push_back({t, 1.1, 1.1002});
    for (std::size_t i = 0; i < kMonthTicks; ++i) {
      const double bid = 1.1 + 0.00001 * static_cast<double>(i % 1001);
      ticks.push_back({march + static_cast<std::int64_t>(i) * 800'000'000, bid, bid + 0.0002});
    }
    return ticks;
  }());
  return data;
}

void BM_MonthFrameWith3MTicksInTheCurrentMonth(benchmark::State& state) {
  SessionData& s = month_session();
  const auto snap = s.at(s.tick_count);
  for (auto _ : state) {
    auto frame = wave_session::load_primary_frame(snap, Granularity::MN1, 20'000);
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kMonthTicks));
}
BENCHMARK(BM_MonthFrameWith3MTicksInTheCurrentMonth)->Unit(benchmark::kMillisecond);

void BM_Baseline_ScanOfTheSame3MTicks(benchmark::State& state) {
  SessionData& s = month_session();
  const auto snap = s.at(s.tick_count);
  const auto ticks = snap.source->tick_file()->ticks().last(kMonthTicks);
  for (auto _ : state) {
    double hi = 0;
    double lo = 1e9;
    for (const Tick& t : ticks) {
      hi = std::max(hi, t.bid);
      lo = std::min(lo, t.bid);
    }
    benchmark::DoNotOptimize(hi + lo);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kMonthTicks));
}
BENCHMARK(BM_Baseline_ScanOfTheSame3MTicks)->Unit(benchmark::kMillisecond);

// ---- admission under contention ---------------------------------------------

wave_session::WaveSessionManager& shared_manager() {
  static wave_session::WaveSessionManager m;
  return m;
}

void BM_BeginAndEnsureUnder8Threads(benchmark::State& state) {
  auto& m = shared_manager();
  const auto key = wave_session::analysis_key("s" + std::to_string(state.thread_index()), 1, 0);
  for (auto _ : state) {
    auto ticket = m.begin_unconstrained_request(key);
    benchmark::DoNotOptimize(m.ensure_request_current(key, *ticket));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BeginAndEnsureUnder8Threads)->Threads(8)->UseRealTime();

void BM_Baseline_MutexAndMapUnder8Threads(benchmark::State& state) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::uint64_t> map;
  const std::string key = "s" + std::to_string(state.thread_index());
  std::uint64_t n = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      map[key] = ++n;
    }
    std::lock_guard lock(mutex);
    benchmark::DoNotOptimize(map.find(key));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_MutexAndMapUnder8Threads)->Threads(8)->UseRealTime();

}  // namespace
