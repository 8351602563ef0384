// Tick packages against baselines measured in the same run: the chunk writer
// against `zstd -3` of the same ticks as tick-file bytes, pack reads against
// the tick file of the same ticks (warm, and cold through a fresh reader
// against zstd's own decoding of the same frames), and opening a pack of 1,000 chunks against
// plainly mapping the same 1,000 files.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <map>
#include <optional>
#include <random>
#include <variant>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "tick_bin/chunk_writer.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "tick_bin/tickpack_reader.hpp"

namespace {

using namespace vd::tickbin;
namespace fs = vd::fs;

constexpr std::size_t kTicks = 1 << 20;
constexpr double kScale = 100000.0;

vd::testing::TempDir& scratch() {
  static vd::testing::TempDir dir;
  return dir;
}

// Ticks about 250 ms apart (millisecond times, some runs of equal times), a
// bid walking in points and spreads of a few points.
const std::vector<V4TickRecord>& records() {
  static const std::vector<V4TickRecord> r = [] {
    std::vector<V4TickRecord> out(kTicks);
    std::mt19937_64 rng(12345);
    std::int64_t t = 1'704'067'200'000'000'000;
    std::int64_t bid = 110000;
    for (auto& rec : out) {
      if (rng() % 5 != 0) t += static_cast<std::int64_t>(rng() % 500) * 1'000'000;
      bid = std::max<std::int64_t>(1, bid + static_cast<std::int64_t>(rng() % 21) - 10);
      rec = {t, bid, bid + 2 + static_cast<std::int64_t>(rng() % 20), 0};
    }
    return out;
  }();
  return r;
}

const std::vector<Tick>& ticks() {
  static const std::vector<Tick> t = [] {
    std::vector<Tick> out;
    for (const auto& r : records()) {
      out.push_back({r.time_ns, static_cast<double>(r.bid) / kScale, static_cast<double>(r.ask) / kScale});
    }
    return out;
  }();
  return t;
}

V4ChunkWriterOptions options_for(int level) {
  return level == 0 ? V4ChunkWriterOptions{} : V4ChunkWriterOptions{V4Compression::Zstd, level, 125'000, 10};
}

// Writes the ticks as a pack of `chunks` chunks; returns its folder.
std::filesystem::path build_pack(const std::string& name, int level, std::size_t chunks, std::size_t ticks_per_chunk) {
  const auto dir = scratch() / name;
  std::filesystem::create_directories(dir);
  std::string entries;
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::string id = "c" + std::to_string(c);
    auto w = V4ChunkWriter::create(dir / (id + ".qxchunk"), "EURUSD", 5, 100000, id, options_for(level));
    const std::size_t begin = (c * ticks_per_chunk) % kTicks;
    for (std::size_t i = 0; i < ticks_per_chunk; ++i) (void)w->push(records()[begin + i]);
    auto s = w->finish();
    const auto& first = records()[begin];
    const auto& last = records()[begin + ticks_per_chunk - 1];
    if (c > 0) entries += ",";
    entries += R"({"id":")" + id + R"(","file":")" + id + R"(.qxchunk","startNs":)" + std::to_string(first.time_ns) +
               R"(,"endNs":)" + std::to_string(last.time_ns) + R"(,"tickCount":)" + std::to_string(s->tick_count) + "}";
  }
  const std::string manifest = R"({"version":"tickpack-v1","tickpackVersion":"v4-local","chunkFormat":"v4_columnar",)"
                               R"("priceScale":100000,"symbol":"EURUSD","digits":5,"chunks":[)" + entries + "]}";
  auto f = fs::File::create_truncate(dir / "manifest.json");
  (void)f->write_all(std::as_bytes(std::span(manifest.data(), manifest.size())));
  return dir;
}

const TickPackReader& pack(int level) {
  static std::map<int, TickPackReader> packs;
  auto it = packs.find(level);
  if (it == packs.end()) {
    const auto dir = build_pack("pack" + std::to_string(level), level, 4, kTicks / 4);
    it = packs.emplace(level, std::move(TickPackReader::open(dir).value())).first;
  }
  return it->second;
}

const TickFile& tick_file() {
  static const TickFile file = [] {
    const auto path = scratch() / "ticks.tickbin";
    auto w = TickbinWriter::create(path, "EURUSD", 5);
    (void)w->append_ticks(ticks());
    (void)std::move(*w).finish();
    return std::move(TickFile::open(path).value());
  }();
  return file;
}

void BM_ChunkWriter(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const auto path = scratch() / "writer.qxchunk";
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto w = V4ChunkWriter::create(path, "EURUSD", 5, 100000, "w", options_for(level));
    for (const auto& r : records()) {
      if (!w->push(r)) state.SkipWithError("push failed");
    }
    bytes = w->finish()->file_bytes;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTicks));
  state.counters["bytes_per_tick"] = static_cast<double>(bytes) / kTicks;
  state.SetLabel(level == 0 ? "plain" : "zstd " + std::to_string(level));
}
BENCHMARK(BM_ChunkWriter)->Arg(0)->Arg(1)->Arg(3)->Arg(9)->Unit(benchmark::kMillisecond);

// Baseline: `zstd -3` of the same ticks as tick-file bytes (24 bytes a tick).
void BM_Baseline_Zstd3OfTickFileBytes(benchmark::State& state) {
  const auto& t = ticks();
  std::vector<char> out(ZSTD_compressBound(t.size() * sizeof(Tick)));
  std::size_t size = 0;
  for (auto _ : state) {
    size = ZSTD_compress(out.data(), out.size(), t.data(), t.size() * sizeof(Tick), 3);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTicks));
  state.counters["bytes_per_tick"] = static_cast<double>(size + 128) / kTicks;
}
BENCHMARK(BM_Baseline_Zstd3OfTickFileBytes)->Unit(benchmark::kMillisecond);

template <class Read>
void sequential(benchmark::State& state, Read read) {
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::uint64_t i = 0; i < kTicks; ++i) sum += read(i)->time_ns;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTicks));
}

void BM_SequentialTickAt_TickFile(benchmark::State& state) {
  const TickFile& f = tick_file();
  sequential(state, [&](std::uint64_t i) { return f.tick_at(i); });
}
BENCHMARK(BM_SequentialTickAt_TickFile)->Unit(benchmark::kMillisecond);

void BM_SequentialTickAt_Pack(benchmark::State& state) {
  const TickPackReader& p = pack(static_cast<int>(state.range(0)));
  sequential(state, [&](std::uint64_t i) { return p.tick_at(i); });
  state.SetLabel(state.range(0) == 0 ? "plain" : "zstd 3");
}
BENCHMARK(BM_SequentialTickAt_Pack)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// A user's first read of a pack: a reader opened afresh for each run (the
// open itself not timed), so that no block is in the decoded-block cache and
// every block is decoded once, as against the baseline below that decodes the
// same frames. The case above reads warm after its first run.
void BM_SequentialTickAt_PackCold(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  (void)pack(level);  // written once
  const auto dir = scratch() / ("pack" + std::to_string(level));
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TickPackReader> reader(std::move(TickPackReader::open(dir).value()));
    state.ResumeTiming();
    std::int64_t sum = 0;
    for (std::uint64_t i = 0; i < kTicks; ++i) sum += reader->tick_at(i)->time_ns;
    benchmark::DoNotOptimize(sum);
    state.PauseTiming();
    reader.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTicks));
  state.SetLabel(level == 0 ? "plain" : "zstd 3");
}
BENCHMARK(BM_SequentialTickAt_PackCold)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// The same read through a cursor, which holds its block instead of the thread.
void BM_SequentialCursor_Pack(benchmark::State& state) {
  const TickPackReader& p = pack(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::int64_t sum = 0;
    TickPackCursor cursor(p);
    for (std::uint64_t i = 0; i < kTicks; ++i) sum += cursor.next()->time_ns;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTicks));
  state.SetLabel(state.range(0) == 0 ? "plain" : "zstd 3");
}
BENCHMARK(BM_SequentialCursor_Pack)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

// Baseline of the sequential pack read: zstd's own decompression of the same
// frames, each into a buffer of its declared size.
void BM_Baseline_ZstdDecompressDCtxSameFrames(benchmark::State& state) {
  const TickPackReader& p = pack(3);
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  std::vector<std::byte> out;
  for (auto _ : state) {
    for (const TickPackChunk& c : p.chunks()) {
      const auto& chunk = std::get<TickPackV4Chunk>(c);
      const auto file = chunk.mapping->bytes();
      for (const TickPackV4Block& b : chunk.blocks) {
        out.resize(b.uncompressed_payload_bytes);
        const std::size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), file.data() + b.payload_offset,
                                                  b.payload_bytes);
        if (ZSTD_isError(n)) state.SkipWithError("zstd failed");
        benchmark::DoNotOptimize(out.data());
      }
    }
  }
  ZSTD_freeDCtx(dctx);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTicks));
}
BENCHMARK(BM_Baseline_ZstdDecompressDCtxSameFrames)->Unit(benchmark::kMillisecond);

// Every thread reads the whole zstd pack in order from its own starting
// point, through one shared reader: 8 threads against 1.
void BM_SequentialTickAt_PackThreads(benchmark::State& state) {
  static const TickPackReader& p = pack(3);
  const std::uint64_t start = static_cast<std::uint64_t>(state.thread_index()) * (kTicks / 8);
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::uint64_t i = 0; i < kTicks; ++i) sum += p.tick_at((start + i) % kTicks)->time_ns;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTicks));
}
BENCHMARK(BM_SequentialTickAt_PackThreads)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Random reads: "hit" stays inside one decoded block, "miss" ranges over the
// whole pack (four chunks of two blocks each fit the caches; a wider pack would not).
void BM_RandomTickAt(benchmark::State& state) {
  const TickPackReader& p = pack(static_cast<int>(state.range(0)));
  const bool hit = state.range(1) == 1;
  std::mt19937_64 rng(1);
  const TickFile& f = tick_file();
  for (auto _ : state) {
    const std::uint64_t i = hit ? 1000 + rng() % 100'000 : rng() % kTicks;
    auto t = state.range(0) < 0 ? f.tick_at(i) : p.tick_at(i);
    benchmark::DoNotOptimize(t);
  }
  state.SetLabel(std::string(state.range(0) < 0 ? "tick file" : state.range(0) == 0 ? "plain" : "zstd 3") +
                 (hit ? " hit" : " miss"));
}
BENCHMARK(BM_RandomTickAt)->Args({-1, 0})->Args({0, 0})->Args({3, 1})->Args({3, 0});

// Misses that always decompress: a reader whose cache holds nothing.
void BM_RandomTickAt_ZstdUncached(benchmark::State& state) {
  (void)pack(3);  // written before the reader below opens it
  static const TickPackReader cold = std::move(TickPackReader::open(scratch() / "pack3", {1}).value());
  std::mt19937_64 rng(2);
  for (auto _ : state) benchmark::DoNotOptimize(cold.tick_at(rng() % kTicks));
}
BENCHMARK(BM_RandomTickAt_ZstdUncached)->Unit(benchmark::kMicrosecond);

void BM_SeekMs(benchmark::State& state) {
  const TickPackReader& p = pack(static_cast<int>(state.range(0)));
  const TickFile& f = tick_file();
  const bool hit = state.range(1) == 1;
  std::mt19937_64 rng(3);
  const auto& r = records();
  for (auto _ : state) {
    const std::size_t i = hit ? 1000 + rng() % 100'000 : rng() % kTicks;
    std::uint64_t at;
    if (state.range(0) < 0) {
      const auto span = f.ticks();
      at = static_cast<std::uint64_t>(std::lower_bound(span.begin(), span.end(), r[i].time_ns,
                                                       [](const Tick& t, std::int64_t v) { return t.time_ns < v; }) -
                                      span.begin());
    } else {
      at = p.seek_ms(r[i].time_ns);
    }
    benchmark::DoNotOptimize(at);
  }
  state.SetLabel(std::string(state.range(0) < 0 ? "tick file" : state.range(0) == 0 ? "plain" : "zstd 3") +
                 (hit ? " hit" : " miss"));
}
BENCHMARK(BM_SeekMs)->Args({-1, 0})->Args({0, 0})->Args({3, 1})->Args({3, 0});

const std::filesystem::path& thousand_chunks() {
  static const auto dir = build_pack("thousand", 3, 1000, 1000);
  return dir;
}

void BM_OpenPack1000Chunks(benchmark::State& state) {
  const auto& dir = thousand_chunks();
  for (auto _ : state) {
    auto r = TickPackReader::open(dir);
    if (!r) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_OpenPack1000Chunks)->Unit(benchmark::kMillisecond);

// Baseline: only mapping the same 1,000 chunk files.
void BM_Baseline_Map1000Files(benchmark::State& state) {
  const auto& dir = thousand_chunks();
  for (auto _ : state) {
    std::vector<fs::MappedFile> maps;
    for (int c = 0; c < 1000; ++c) maps.push_back(std::move(fs::MappedFile::open(dir / ("c" + std::to_string(c) + ".qxchunk")).value()));
    benchmark::DoNotOptimize(maps.data());
  }
}
BENCHMARK(BM_Baseline_Map1000Files)->Unit(benchmark::kMillisecond);

}  // namespace
