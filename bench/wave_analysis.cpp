// The reply path of an analysis: the response document through the payload
// gate, its gzip member, and a cached answer written anew and compressed.
// References in the same run: the plain growing buffer for the gate, the
// compressor's own gzip wrapper at level 1 on the same bytes for the member.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "wave/analysis/payload.hpp"
#include "wave/analysis/response.hpp"
#include "wave/commands/transport.hpp"
#include "wave/session/public_id.hpp"

namespace {

using namespace vd::wave_session;

// A response whose primary frame holds `pivots` pivots (about 190 bytes each).
WaveAnalysisResponse response_with(std::size_t pivots) {
  WaveAnalysisResponse r;
  r.context = {1, "EURUSD", 1, "rev", 10, 1'700'000'000'000, 1'700'000'000'001, "result:x"};
  r.ruleset = ruleset_info(vd::wave_core::RuleSet::classic(0));
  auto frame = std::make_shared<vd::wave_types::PublicWaveFrame>();
  for (std::size_t i = 0; i < pivots; ++i) {
    vd::wave_types::PublicPivot p;
    p.id = vd::wave_types::public_id("pivot", {std::to_string(i)});
    p.time_ms = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 60'000;
    p.price = 1.1 + 0.00001 * static_cast<double>(i % 997);
    p.kind = i % 2 ? "high" : "low";
    p.state = "confirmed";
    p.confirmed_at_ms = p.time_ms + 180'000;
    p.strength_atr = 1.25 + 0.01 * static_cast<double>(i % 13);
    frame->pivots.push_back(std::move(p));
  }
  r.primary = std::move(frame);
  return r;
}

std::string document_of(std::size_t bytes) {
  const auto r = response_with(bytes / 190);
  return analysis_response_text(r);
}

void BM_PayloadGate(benchmark::State& state) {
  const auto r = response_with(static_cast<std::size_t>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = encode_analysis_response(r);
    if (!bytes) state.SkipWithError("refused by the gate");
    size = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
}

void BM_PlainBuffer(benchmark::State& state) {
  const auto r = response_with(static_cast<std::size_t>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = analysis_response_text(r);
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
}

// Each time compressed afresh: the process's memo would copy a text it kept.
void BM_TransportGzip(benchmark::State& state) {
  const std::string doc = document_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    vd::wave_commands::TransportMemo memo;
    benchmark::DoNotOptimize(vd::wave_commands::encode_transport(doc, memo));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(doc.size()) * state.iterations());
}

// The compressor's own gzip stream at level 1, whole input at once.
void BM_ReferenceGzip(benchmark::State& state) {
  const std::string doc = document_of(static_cast<std::size_t>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, doc.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(doc.data()));
    z.avail_in = static_cast<uInt>(doc.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    deflateEnd(&z);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(doc.size()) * state.iterations());
}

// A cache hit: the stored record written again and compressed.
void BM_CacheHitReply(benchmark::State& state) {
  const auto r = response_with(static_cast<std::size_t>(state.range(0)) / 190);
  for (auto _ : state) {
    auto gz = vd::wave_commands::encode_transport(analysis_response_text(r));
    benchmark::DoNotOptimize(gz);
  }
}

constexpr std::int64_t k2MiB = 2 << 20;
constexpr std::int64_t k8MiB = 8 << 20;

}  // namespace

BENCHMARK(BM_PayloadGate)->Arg(11'000)->Arg(30'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBuffer)->Arg(11'000)->Arg(30'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransportGzip)->Arg(k2MiB)->Arg(k8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceGzip)->Arg(k2MiB)->Arg(k8MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheHitReply)->Arg(k2MiB)->Unit(benchmark::kMillisecond);
