// The manual count command's cheap paths. A malformed count is refused before
// admission and the permit, so its cost is the shape check even while two
// analyses hold both permits; the reference is the shape check alone. The
// reply is the payload gate's own bytes; the reference writes the document a
// second time after measuring it, as a gate that only counts would need.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "replay/engine.hpp"
#include "wave/guidance/manual.hpp"

namespace {

using namespace vd::wave_session;

vd::wave_commands::WaveManualValidationRequest malformed_request() {
  vd::wave_commands::WaveManualValidationRequest r;
  r.project_id = 1;
  r.primary_granularity = vd::tickbin::Granularity::H1;
  r.pattern_type = "impulse";
  r.direction = "up";
  for (int i = 0; i < 257; ++i) r.anchors.push_back({"a" + std::to_string(i), "origin", 1'000 + i, 1.1});
  return r;
}

void BM_MalformedCountWhileBothPermitsAreHeld(benchmark::State& state) {
  WaveSessionManager manager;
  vd::replay::ReplayEngine replay;
  auto first = manager.analysis_semaphore().try_acquire();
  auto second = manager.analysis_semaphore().try_acquire();
  const auto request = malformed_request();
  for (auto _ : state) {
    auto reply = validate_manual_count_request(manager, replay, request);
    benchmark::DoNotOptimize(reply);
    if (reply) state.SkipWithError("a malformed count was accepted");
  }
}
BENCHMARK(BM_MalformedCountWhileBothPermitsAreHeld)->Unit(benchmark::kMicrosecond);

void BM_ShapeCheckAlone(benchmark::State& state) {
  const auto anchors = session_anchors(malformed_request().anchors);
  for (auto _ : state) benchmark::DoNotOptimize(check_manual_anchor_structure(anchors));
}
BENCHMARK(BM_ShapeCheckAlone)->Unit(benchmark::kMicrosecond);

// A large reply: `anchors` anchors with one finding each and three alternatives.
ManualValidationResponse large_reply(std::size_t anchors) {
  ManualValidationResponse r;
  r.context = {1, "EURUSD", 1, "rev", 10, 1'700'000'000'000, 1'700'000'000'001, "manual-result:x"};
  r.validity = "invalid";
  for (std::size_t i = 0; i < anchors; ++i) {
    const std::string id = "anchor-" + std::to_string(i);
    r.normalized_anchors.push_back({id, "one", 1'700'000'000'000 + static_cast<std::int64_t>(i) * 60'000,
                                    1.1 + 0.00001 * static_cast<double>(i)});
    vd::wave_types::WaveRuleEvidence e;
    e.id = "evidence:" + std::string(64, 'a');
    e.registry_id = "IMP-H-004";
    e.status = "failed";
    e.message_key = "wave.classic.impulse.wave4Overlap";
    e.involved_pivot_ids = {id};
    r.findings.push_back(std::move(e));
  }
  r.alternatives.resize(3);
  return r;
}

void BM_ReplyFromTheGatesBytes(benchmark::State& state) {
  const auto reply = large_reply(static_cast<std::size_t>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = encode_manual_validation_response(reply);
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ReplyFromTheGatesBytes)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_ReplyWrittenTwice(benchmark::State& state) {
  const auto reply = large_reply(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto measured = encode_manual_validation_response(reply);
    benchmark::DoNotOptimize(measured);
    auto bytes = encode_manual_validation_response(reply);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReplyWrittenTwice)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
