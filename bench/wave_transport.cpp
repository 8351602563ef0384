// The gzip member of a large analysis reply as a replay produces them: each
// reply after one much like it (the next step of a walk: a steady frame
// repeats, the sliding frames shift every bar index by one), and each reply
// after ones it shares nothing with (a fresh analysis). The reference in the
// same run is a plain piecewise encoder, fixed 256 KiB pieces each compressed
// every time, on the same texts; run with --benchmark_enable_random_interleaving
// and repetitions so that the two alternate. Counters: "cpu_ms", the whole
// process's processor time per reply (the pieces are compressed on helper
// threads too), "ratio" the gzip bytes over the text bytes, and "taken" the
// share of pieces copied from kept ones. With VD_BENCH_REPLY_TEXTS set to
// files of consecutive replies (separated by ':'), BM_RecordedSteps walks
// them in the same way.
//
// BM_Deflate* set the reply's deflate encoder against zlib's fastest level
// on one thread, one stream over the whole text (third argument: 0 zlib, 1
// ours): "MB/s" from bytes_per_second, "ratio" the stream over the text.
// BM_DeflatePieces does the same for the pieces of a reply, each primed with
// its 32 KiB, as the pieces a step changes are deflated.
// BM_Crc32 sets the reply's crc32 against zlib's over one buffer (second
// argument: 0 zlib, 1 ours), from a start off by one byte as pieces are.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/parallel_parts.hpp"
#include "wave/commands/fast_deflate.hpp"
#include "wave/commands/gzip_crc.hpp"
#include "wave/commands/transport.hpp"

namespace {

using vd::wave_commands::TransportMemo;

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One frame of `items` objects with a 64-digit hex id each (as hard to
// compress as the public ids) and bar indexes less `shift`.
void append_frame(std::string& out, const char* role, std::size_t items, std::uint64_t seed, std::int64_t shift) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += R"({"role":")";
  out += role;
  out += R"(","candidates":[)";
  for (std::size_t i = 0; i < items; ++i) {
    std::uint64_t x = (seed << 32) + i + 1;
    out += R"({"id":"candidate:)";
    for (int k = 0; k < 64; ++k) {
      if (k % 16 == 0) x = x * 6364136223846793005ull + 1442695040888963407ull;
      out += kHex[(x >> (4 * (k % 16))) & 15];
    }
    const auto bar = static_cast<std::int64_t>(i % 4900) + 50 - shift;
    out += R"(","firstBarIndex":)" + std::to_string(bar) + R"(,"lastBarIndex":)" + std::to_string(bar + 7) +
           R"(,"price":1.)" + std::to_string(3'982'401'213'935'733ull + i * 7919) + R"(,"kind":")" +
           (i % 2 ? "high" : "low") + R"(","state":"confirmed","score":)" + std::to_string(i % 9973) + "},";
  }
  out += "{}]}";
}

// A reply of about `bytes` at step `step` of a walk: the sliding frames move
// by a bar each step, the steady one moves never. Another `seed` shares nothing.
std::string reply_text(std::size_t bytes, int step, std::uint64_t seed) {
  const std::size_t items = bytes / 3 / 230;
  std::string out = R"({"schemaVersion":1,"context":{"cursorIndex":)" + std::to_string(475'100 + step) + "},";
  append_frame(out, "primary", items, seed * 3, step);
  out += ',';
  append_frame(out, "higher", items, seed * 3 + 1, 0);
  out += ',';
  append_frame(out, "lower", items, seed * 3 + 2, step * 5);
  return out + "}";
}

// Raw deflate of text[from, to) at zlib's level 1, primed with the 32 KiB
// before it, ended with a sync flush or (`last`) the final block.
std::string zlib_piece(const std::string& text, std::size_t from, std::size_t to, bool last) {
  constexpr std::size_t kDictionary = 32 * 1024;
  std::string out(compressBound(static_cast<uLong>(to - from)) + 16, '\0');
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (from > 0) {
    const std::size_t d = std::min(from, kDictionary);
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(text.data() + from - d), static_cast<uInt>(d));
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + from));
  z.avail_in = static_cast<uInt>(to - from);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The reference: fixed pieces, each primed with the 32 KiB before it, every
// piece compressed.
std::string fixed_pieces(const std::string& text) {
  constexpr std::size_t kPiece = 256 * 1024;
  const std::size_t count = (text.size() + kPiece - 1) / kPiece;
  std::vector<std::string> pieces(count);
  std::vector<uLong> crcs(count);
  const unsigned threads = std::min<unsigned>({6u, std::max(1u, std::thread::hardware_concurrency()),
                                               static_cast<unsigned>(count)});
  vd::run_each(count, threads, [&](std::size_t i) {
    const std::size_t from = i * kPiece;
    const std::size_t to = std::min(text.size(), from + kPiece);
    pieces[i] = zlib_piece(text, from, to, i + 1 == count);
    crcs[i] = crc32(0L, reinterpret_cast<const Bytef*>(text.data() + from), static_cast<uInt>(to - from));
  });
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t i = 0; i < count; ++i) {
    out += pieces[i];
    crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(std::min(text.size(), (i + 1) * kPiece) - i * kPiece));
  }
  for (const uLong v : {crc, static_cast<uLong>(text.size())}) {
    for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xff);
  }
  return out;
}

// Encodes the texts in turn, over and over, with the encoder the benchmark's
// second argument names (0 the fixed pieces, 1 the memo).
void encode_in_turn(benchmark::State& state, const std::vector<std::string>& texts) {
  const bool memo_encoder = state.range(1) == 1;
  TransportMemo memo;
  // The memo's state as a reply meets it: the texts before the first one.
  if (memo_encoder) {
    for (std::size_t i = 1; i < texts.size(); ++i) benchmark::DoNotOptimize(encode_transport(texts[i], memo));
  }
  const std::size_t taken_before = memo.pieces_taken();
  std::vector<std::size_t> piece_counts;
  for (const std::string& text : texts) piece_counts.push_back(vd::wave_commands::transport_piece_ends(text).size());
  std::size_t pieces = 0;
  std::size_t text_bytes = 0;
  std::size_t gz_bytes = 0;
  double cpu = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& text = texts[next];
    pieces += piece_counts[next];
    next = (next + 1) % texts.size();
    const double cpu0 = process_cpu_ms();
    if (memo_encoder) {
      auto gz = encode_transport(text, memo);
      if (!gz) state.SkipWithError("encoding failed");
      gz_bytes += gz ? gz->size() : 0;
    } else {
      gz_bytes += fixed_pieces(text).size();
    }
    cpu += process_cpu_ms() - cpu0;
    text_bytes += text.size();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpu / n;
  state.counters["ratio"] = static_cast<double>(gz_bytes) / static_cast<double>(text_bytes);
  state.counters["taken"] =
      memo_encoder ? static_cast<double>(memo.pieces_taken() - taken_before) / static_cast<double>(pieces) : 0.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(text_bytes));
}

// Each reply the next step of a walk of eight; the wrap from the last step
// to the first is one reply in eight that shares only its steady frame.
void BM_StepAfterSimilar(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int step = 0; step < 8; ++step) texts.push_back(reply_text(static_cast<std::size_t>(state.range(0)), step, 1));
  encode_in_turn(state, texts);
}

// Each reply after three it shares nothing with.
void BM_AfterUnrelated(benchmark::State& state) {
  std::vector<std::string> texts;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    texts.push_back(reply_text(static_cast<std::size_t>(state.range(0)), 0, seed));
  }
  encode_in_turn(state, texts);
}

std::vector<std::string> recorded_texts() {
  std::vector<std::string> texts;
  const char* list = std::getenv("VD_BENCH_REPLY_TEXTS");
  if (list == nullptr) return texts;
  std::stringstream names(list);
  for (std::string name; std::getline(names, name, ':');) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (!s.str().empty()) texts.push_back(s.str());
  }
  return texts;
}

void BM_RecordedSteps(benchmark::State& state) {
  static const std::vector<std::string> texts = recorded_texts();
  if (texts.size() < 2) {
    state.SkipWithError("VD_BENCH_REPLY_TEXTS names fewer than two files");
    return;
  }
  encode_in_turn(state, texts);
}

// One raw deflate stream of the text at zlib's level 1.
std::string zlib_level1(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void deflate_each(benchmark::State& state, const std::vector<std::string>& texts, bool ours) {
  std::size_t text_bytes = 0;
  std::size_t out_bytes = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& text = texts[next];
    next = (next + 1) % texts.size();
    const std::string out = ours ? vd::wave_commands::deflate_fast_level(text, 0, vd::wave_commands::DeflateEnd::Final)
                                 : zlib_level1(text);
    benchmark::DoNotOptimize(out.data());
    text_bytes += text.size();
    out_bytes += out.size();
  }
  state.counters["ratio"] = static_cast<double>(out_bytes) / static_cast<double>(text_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(text_bytes));
}

// Second argument: 0 a reply-like text (hex ids among repeated fields), 1
// random bytes.
void BM_DeflateGenerated(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::string text;
  if (state.range(1) == 0) {
    text = reply_text(bytes, 0, 1);
    text.resize(std::min(text.size(), bytes));
  } else {
    std::uint64_t x = 88172645463325252ull;
    text.resize(bytes);
    for (char& c : text) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x >> 56);
    }
  }
  deflate_each(state, {text}, state.range(2) == 1);
}

void BM_DeflateRecorded(benchmark::State& state) {
  static const std::vector<std::string> texts = recorded_texts();
  if (texts.empty()) {
    state.SkipWithError("VD_BENCH_REPLY_TEXTS names no file");
    return;
  }
  deflate_each(state, texts, state.range(1) == 1);
}

// Every piece of a reply deflated as a reply's changed pieces are: primed
// with the 32 KiB before it, ended with a sync flush (the last with the
// final block), one thread. First argument: 0 the recorded replies, 1 a
// generated 4 MiB reply; second: 0 zlib's level 1, 1 ours.
void BM_DeflatePieces(benchmark::State& state) {
  static const std::vector<std::string> recorded = recorded_texts();
  const std::vector<std::string> texts = state.range(0) == 0 ? recorded : std::vector{reply_text(4 * 1024 * 1024, 0, 1)};
  if (texts.empty()) {
    state.SkipWithError("VD_BENCH_REPLY_TEXTS names no file");
    return;
  }
  const bool ours = state.range(1) == 1;
  std::vector<std::vector<std::size_t>> ends;
  for (const std::string& text : texts) ends.push_back(vd::wave_commands::transport_piece_ends(text));
  std::size_t text_bytes = 0;
  std::size_t out_bytes = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& text = texts[next];
    std::size_t from = 0;
    for (const std::size_t end : ends[next]) {
      const bool last = end == text.size();
      if (ours) {
        const std::string piece = vd::wave_commands::deflate_fast_level(
            std::string_view(text).substr(0, end), from,
            last ? vd::wave_commands::DeflateEnd::Final : vd::wave_commands::DeflateEnd::Flush);
        benchmark::DoNotOptimize(piece.data());
        out_bytes += piece.size();
      } else {
        out_bytes += zlib_piece(text, from, end, last).size();
      }
      from = end;
    }
    text_bytes += text.size();
    next = (next + 1) % texts.size();
  }
  state.counters["ratio"] = static_cast<double>(out_bytes) / static_cast<double>(text_bytes);
  // the deflated bytes of one reply, in KiB
  state.counters["stream_kb"] = static_cast<double>(out_bytes) / 1024.0 / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(text_bytes));
}

void BM_Crc32(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const bool ours = state.range(1) == 1;
  if (ours && !vd::wave_commands::gzip_crc32_folds()) {
    state.SkipWithError("this processor has no carry-less multiply");
    return;
  }
  std::string text = reply_text(bytes + 1, 0, 1);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + 1;
  std::uint32_t crc = 0;
  for (auto _ : state) {
    crc = ours ? vd::wave_commands::gzip_crc32(crc, p, bytes)
               : static_cast<std::uint32_t>(crc32_z(crc, p, bytes));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

constexpr std::int64_t kMiB = 1 << 20;

}  // namespace

BENCHMARK(BM_StepAfterSimilar)
    ->ArgsProduct({{kMiB, 4 * kMiB, 8 * kMiB}, {0, 1}})
    ->ArgNames({"bytes", "memo"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AfterUnrelated)
    ->ArgsProduct({{kMiB, 4 * kMiB, 8 * kMiB}, {0, 1}})
    ->ArgNames({"bytes", "memo"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RecordedSteps)->ArgsProduct({{0}, {0, 1}})->ArgNames({"set", "memo"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeflateGenerated)
    ->ArgsProduct({{kMiB / 4, kMiB, 4 * kMiB, 8 * kMiB}, {0, 1}, {0, 1}})
    ->ArgNames({"bytes", "random", "ours"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32)->ArgsProduct({{140 * 1024, 4 * kMiB}, {0, 1}})->ArgNames({"bytes", "ours"});
BENCHMARK(BM_DeflateRecorded)->ArgsProduct({{0}, {0, 1}})->ArgNames({"set", "ours"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflatePieces)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"generated", "ours"})->Unit(benchmark::kMillisecond);
