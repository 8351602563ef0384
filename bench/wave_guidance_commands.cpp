// The guidance commands' cheap paths, as the page meets them: the request's
// JSON through the command dispatcher, over an open replay session whose
// cursor has revealed ticks.
//
// A malformed count (257 anchors, or anchors out of time order) is registered,
// its cursor captured and its bars loaded, and then refused by the worker's
// anchor checks under a permit, before any analysis runs; the anchor checks
// alone and a plain parse of the request's text show where the time goes. The
// session is real on purpose: the refusal pays for the admission and the
// frame, as the page meets it.
//
// The manual reply is the payload gate's own bytes; the reference writes the
// document a second time after the gate measured it, as a gate that only
// counts would need. Both end in the reply the dispatcher sends.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "dispatch/dispatcher.hpp"
#include "dispatch/runtime.hpp"
#include "replay/engine.hpp"
#include "tick_bin/bar_warmup.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "wave/commands/register.hpp"
#include "wave/guidance/command.hpp"
#include "wave/guidance/manual.hpp"

namespace {

using namespace vd::wave_session;
using nlohmann::json;
namespace dispatch = vd::dispatch;

constexpr std::int64_t kMinute = 60'000'000'000;
constexpr std::int64_t kMonday = 1'704'067'200'000'000'000;  // 2024-01-01 00:00 UTC

// Ten days of minute ticks opened as a replay session, its cursor on the last
// tick, and the dispatcher the page talks to with the guidance commands on it.
struct Desk {
  vd::testing::TempDir dir;
  std::shared_ptr<vd::replay::ReplayEngine> replay = std::make_shared<vd::replay::ReplayEngine>();
  std::shared_ptr<WaveSessionManager> sessions = std::make_shared<WaveSessionManager>();
  dispatch::StateRegistry states;
  dispatch::InlineExecutor serial, pool;
  dispatch::Dispatcher dispatcher{states, serial, pool};
  std::uint64_t project = 0;
  bool ready = false;

  Desk() {
    std::vector<vd::tickbin::Tick> ticks;
    for (std::int64_t m = 0; m < 10 * 1440; ++m) {
      const double bid = 1.1 + 0.0001 * static_cast<double>(m % 97);
      ticks.push_back({kMonday + m * kMinute, bid, bid + 0.0002});
    }
    const auto path = dir / "EURUSD.tickbin";
    auto w = vd::tickbin::TickbinWriter::create(path, "EURUSD", 5);
    if (!w || !w->append_ticks(ticks) || !std::move(*w).finish()) return;
    auto opened = replay->open_session(path, std::nullopt);
    if (!opened) return;
    project = opened->id;
    vd::tickbin::wait_for_bar_cache_warmups();
    ready = replay->set_cursor(project, ticks.size() - 1) && states.add(dispatch::kEngineState, replay) &&
            states.add(dispatch::kSessionsState, sessions) &&
            vd::wave_commands::define_wave_request_types(dispatcher) && attach_wave_guidance_commands(dispatcher);
  }
  ~Desk() { vd::tickbin::wait_for_bar_cache_warmups(); }

  dispatch::Reply call(std::string_view command, const std::string& payload) {
    std::optional<dispatch::Reply> reply;
    dispatcher.call(command, payload, [&](dispatch::Reply r) { reply = std::move(r); });
    return std::move(reply).value_or(dispatch::Reply::error("no reply"));
  }
};

Desk& desk() {
  static Desk d;
  return d;
}

// `n` alternating anchors an hour apart on the session's days; `swap` puts the
// second one before the first.
json anchors(std::size_t n, bool swap = false) {
  json out = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = swap && i < 2 ? 1 - i : i;
    out.push_back({{"anchorId", "a" + std::to_string(i)},
                   {"label", i == 0 ? "origin" : "one"},
                   {"timeMs", kMonday / 1'000'000 + static_cast<std::int64_t>(at) * 3'600'000},
                   // the bid at the bar's first minute, so each point lies on its bar
                   {"price", 1.1 + 0.0001 * static_cast<double>((at * 60) % 97)}});
  }
  return out;
}

struct RefusedRequest {
  const char* name;
  const char* command;
  std::string payload;  // the invoke's arguments, as the page sends them
  const char* message;  // what the refusal must say
};

const std::vector<RefusedRequest>& refused_requests() {
  static const std::vector<RefusedRequest> rows = [] {
    const auto manual = [](json list) {
      return json{{"request",
                   {{"projectId", desk().project}, {"primaryGranularity", "1h"}, {"patternType", "impulse"},
                    {"direction", "up"}, {"anchors", std::move(list)}}}}
          .dump();
    };
    const json teaching = {{"request",
                            {{"projectId", desk().project}, {"primaryGranularity", "1h"}, {"exercise", "impulse"},
                             {"patternType", "impulse"}, {"direction", "up"}, {"anchors", anchors(257)}}}};
    return std::vector<RefusedRequest>{
        {"manual, 257 anchors", "jvr_wave_validate_manual_count", manual(anchors(257)),
         "manual anchor count must be inside 1..=256"},
        {"manual, anchors out of order", "jvr_wave_validate_manual_count", manual(anchors(6, true)),
         "manual anchors must be strictly time ordered"},
        {"teaching, 257 anchors", "jvr_wave_evaluate_teaching_attempt", teaching.dump(),
         "manual anchor count must be inside 1..=256"},
    };
  }();
  return rows;
}

// Argument: the row of refused_requests().
void BM_RefusedRequest(benchmark::State& state) {
  auto& d = desk();
  if (!d.ready) return state.SkipWithError("the replay session did not open");
  const auto& row = refused_requests()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(row.name);
  for (auto _ : state) {
    auto reply = d.call(row.command, row.payload);
    if (reply.kind != dispatch::Reply::Kind::ErrorRecord || reply.data.find(row.message) == std::string::npos) {
      return state.SkipWithError(("the request was not refused as malformed: " + reply.data).c_str());
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_RefusedRequest)->DenseRange(0, 2)->ArgName("request")->Unit(benchmark::kMicrosecond);

std::vector<WaveManualAnchorRequest> anchors_of_257() {
  std::vector<vd::wave_commands::WaveManualAnchorRequest> list;
  for (int i = 0; i < 257; ++i) list.push_back({"a" + std::to_string(i), "origin", 1'000 + i, 1.1});
  return session_anchors(list);
}

void BM_AnchorChecksAlone(benchmark::State& state) {
  const auto list = anchors_of_257();
  const ReplayFrameBars frame;
  for (auto _ : state) {
    benchmark::DoNotOptimize(normalize_manual_anchors(list, frame, vd::tickbin::Granularity::H1, 0.00001));
  }
}
BENCHMARK(BM_AnchorChecksAlone)->Unit(benchmark::kMicrosecond);

// Where a refusal's time goes: a plain DOM parse of the 257-anchor request's
// text, without the strict reading into the request record.
void BM_Baseline_PlainParseOf257Anchors(benchmark::State& state) {
  const auto& payload = refused_requests()[0].payload;
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(payload));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_Baseline_PlainParseOf257Anchors)->Unit(benchmark::kMicrosecond);

// ---- the reply ----------------------------------------------------------------

vd::wave_types::WaveRuleEvidence evidence(const std::string& pivot, std::size_t i) {
  vd::wave_types::WaveRuleEvidence e;
  e.id = "evidence:" + std::string(64, static_cast<char>('a' + i % 26));
  e.registry_id = "IMP-H-00" + std::to_string(i % 10);
  e.status = i % 3 == 0 ? "failed" : "passed";
  e.message_key = "wave.classic.impulse.wave4Overlap";
  e.involved_pivot_ids = {pivot};
  return e;
}

// The largest manual reply a count makes: 256 anchors with one finding each,
// and three five-wave alternatives with their rule evidence.
ManualValidationResponse largest_reply() {
  ManualValidationResponse r;
  r.context = {1, "EURUSD", 1, "rev", 10, 1'700'000'000'000, 1'700'000'000'001, "manual-result:x"};
  r.validity = "invalid";
  for (std::size_t i = 0; i < 256; ++i) {
    const std::string id = "anchor-" + std::to_string(i);
    r.normalized_anchors.push_back({id, "one", 1'700'000'000'000 + static_cast<std::int64_t>(i) * 60'000,
                                    1.1 + 0.00001 * static_cast<double>(i)});
    r.findings.push_back(evidence(id, i));
  }
  r.alternatives.resize(kManualAlternatives);
  for (std::size_t c = 0; c < r.alternatives.size(); ++c) {
    auto& a = r.alternatives[c];
    a.id = "candidate:" + std::string(64, 'c');
    a.lineage_id = "lineage:" + std::string(64, 'l');
    a.rank = c + 1;
    a.kind = "simple";
    a.pattern_type = "impulse";
    a.direction = "up";
    for (std::size_t p = 0; p < 6; ++p) {
      const std::string pivot = "pivot:h1:" + std::to_string(1'700'000'000'000 + p * 3'600'000) + ":h";
      a.pivot_ids.push_back(pivot);
      a.anchors.push_back({p == 0 ? "origin" : std::to_string(p), pivot});
      if (p > 0) a.edge_ids.push_back("edge:" + std::to_string(p));
    }
    for (std::size_t k = 0; k < 24; ++k) a.hard_rule_evidence.push_back(evidence(a.pivot_ids[k % 6], k));
    for (std::size_t k = 0; k < 8; ++k) a.scores.evidence.push_back(evidence(a.pivot_ids[k % 6], k));
  }
  return r;
}

void BM_ManualReplyFromTheGatesBytes(benchmark::State& state) {
  const auto reply = largest_reply();
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = serialize_manual_validation_response(reply);
    auto sent = dispatch::Reply::json(std::move(bytes).value());
    size = sent.data.size();
    benchmark::DoNotOptimize(sent);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ManualReplyFromTheGatesBytes)->Unit(benchmark::kMicrosecond);

void BM_ManualReplyWrittenTwice(benchmark::State& state) {
  const auto reply = largest_reply();
  for (auto _ : state) {
    auto measured = serialize_manual_validation_response(reply);
    benchmark::DoNotOptimize(measured);
    auto sent = dispatch::Reply::json(serialize_manual_validation_response(reply).value());
    benchmark::DoNotOptimize(sent);
  }
}
BENCHMARK(BM_ManualReplyWrittenTwice)->Unit(benchmark::kMicrosecond);

}  // namespace
