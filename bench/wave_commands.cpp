// Wave requests and settings: strict reading of a 40 KB teaching request and
// a 4 MB global-structure chunk (the text parsed by the shared strict reader,
// then read into the record, as the dispatcher does) against a plain DOM
// parse of the same text, and loading a wave settings value of the largest
// size a project may store against parsing its text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_strict.hpp"
#include "dispatch/dispatcher.hpp"
#include "project/wave_settings/wave_settings.hpp"
#include "project/wave_settings/wave_settings_check.hpp"
#include "shell/envelope.hpp"
#include "wave/commands/requests.hpp"
#include "wave/global/command.hpp"
#include "wave/global/request_text.hpp"

namespace {

using nlohmann::json;

// Zero-padded numbers keep the ids in the order the loader sorts them.
std::string padded_id(std::size_t i, std::size_t bytes) {
  // The fixed part, "candidate:" plus five digits and a colon, takes 16 characters, and the rest
  // is filler. So ids below 100,000 stay distinct as long as `bytes` is at least 16, because
  // resize also cuts. Index 27 at 20 bytes gives candidate:00027:bbbb, as 27 % 26 picks 'b'.
  std::string number = std::to_string(i);
  // Capping the digit count at 5 keeps the unsigned subtraction from wrapping when the index has
  // six digits or more; such an index gets no zeros.
  std::string id = "candidate:" + std::string(5 - std::min<std::size_t>(5, number.size()), '0') + number + ":";
  id.resize(bytes, 'a' + static_cast<char>(i % 26));
  return id;
}

// Anchors step by one minute and by 0.0001 in price, so every entry differs in id, time and price
// while the label repeats. The last of 200 sits 199 minutes after the first, at about 1.2544.
json anchors(std::size_t n) {
  json out = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({{"anchorId", "anchor-" + std::to_string(i)}, {"label", "three"},
                   {"timeMs", 1'700'000'000'000 + static_cast<std::int64_t>(i) * 60'000},
                   {"price", 1.2345 + static_cast<double>(i) * 0.0001}});
  }
  return out;
}

// The lambda runs on the first call only, and the string then lives until the program ends, so
// callers may hold the reference. nlohmann's default object sorts its keys, so the members come
// out in alphabetical order, not in the order written here.
const std::string& teaching_40kb() {
  static const std::string text = [] {
    json r = {{"projectId", 7}, {"primaryGranularity", "1h"}, {"ruleSet", "classic-v4"}, {"analysisScope", "drill"},
              {"exercise", "impulse"}, {"patternType", "impulse"}, {"direction", "up"}, {"anchors", anchors(200)},
              {"relativeDegreeAnswer", 1}, {"invalidationPriceAnswer", 1.2}, {"targetPriceAnswer", 1.5},
              {"constraintsVersion", 1}, {"constraintsRevision", 3}, {"pinnedCandidate", nullptr},
              {"overrides", {{"maxPrimaryBars", 20'000}, {"maxCandidates", 64}}}};
    r["consideredCandidateIds"] = json::array();
    // These ids carry much of the size: 64 of 256 characters make 16,384 before quotes and commas.
    for (std::size_t i = 0; i < 64; ++i) r["consideredCandidateIds"].push_back(padded_id(i, 256));
    r["constraints"] = json::array();
    for (std::size_t i = 0; i < 32; ++i) {
      r["constraints"].push_back({{"id", "c" + std::to_string(i)}, {"strength", "soft"},
                                  {"target", {{"kind", "point"}, {"label", "a"}, {"timeMs", 5}, {"price", 1.25}}}});
    }
    return r.dump();
  }();
  return text;
}

// Built once, like the teaching text. The size comes from the two long arrays, so their counts are
// what to change if the text must grow or shrink.
const std::string& global_4mb() {
  static const std::string text = [] {
    json r = {{"projectId", 7}, {"symbol", "XAUUSD"}, {"dataRevision", "rev"}, {"cursorIndex", 100},
              {"cursorTimeMs", 1'800'000'000'000}, {"visibleEndExclusiveMs", 1'800'000'000'001}, {"granularity", "1h"},
              {"tickSize", 0.01}, {"chunkStartMs", 0}, {"chunkEndExclusiveMs", 1'800'000'000'001},
              {"priorSourceStartMs", nullptr}, {"priorScannedBarCount", 0}, {"priorChunkCount", 0},
              {"overlapBarCount", 0}, {"includeDeveloping", true}, {"reachedHistoryStart", false}, {"truncated", false}};
    r["bars"] = json::array();
    // The index is 64 bits wide because the offset outgrows 32: the last bar lies 16,383 x
    // 3,600,000 = 58,978,800,000 ms after the first. That still leaves it before the cursor time
    // of 1,800,000,000,000.
    for (std::int64_t i = 0; i < 16'384; ++i) {
      r["bars"].push_back({{"timeMs", 1'700'000'000'000 + i * 3'600'000}, {"open", 1890.12 + static_cast<double>(i % 97)},
                           {"high", 1895.5 + static_cast<double>(i % 89)}, {"low", 1885.25}, {"close", 1891.75},
                           {"tickCount", 3600 + i}});
    }
    r["priorPivots"] = json::array();
    // 12,291 is three times 4,097.
    for (std::int64_t i = 0; i < 12'291; ++i) {
      // The id repeats the pivot's own time and ends in "h" for a high, so id, timeMs and kind
      // must change together. Confirmation comes 7,200,000 ms, two bars, after the pivot.
      r["priorPivots"].push_back({{"id", "global:standard:" + std::to_string(1'700'000'000'000 + i * 3'600'000) + ":h"},
                                  {"scale", "standard"}, {"timeMs", 1'700'000'000'000 + i * 3'600'000},
                                  {"price", 1900.5 + static_cast<double>(i % 53)}, {"kind", "high"},
                                  {"state", "confirmed"}, {"confirmedAtMs", 1'700'000'000'000 + i * 3'600'000 + 7'200'000},
                                  {"strengthAtr", 1.25 + static_cast<double>(i % 7) * 0.5}});
    }
    return r.dump();
  }();
  return text;
}

// A version-3 value near 65,536 compact bytes: 32 constraints, 64 attempts
// and 64 checkpoints, every text long.
const std::string& wave_64kib() {
  // Every member is written out, nulls and empty objects included, because BM_LoadWave64KiB
  // rejects the value if the loader has to fill one in. A member added to the settings format may
  // therefore have to be added here too.
  static const std::string text = [] {
    json w = {{"settingsVersion", 3}, {"displayEnabled", true}, {"multiTimeframeEnabled", true},
              {"ruleset", "classic-v4"}, {"timeframeOverrides", json::object()},
              {"display", {{"structureMode", "global"}, {"showChannels", true}, {"showTimeWindows", false},
                           {"showHigherContext", true}, {"showLowerContext", false}}}};
    json items = json::array();
    for (int i = 0; i < 32; ++i) {
      // At 20 characters the five-digit number survives the resize, so the 32 ids stay distinct
      // and in ascending order.
      items.push_back({{"id", padded_id(static_cast<std::size_t>(i), 20)}, {"strength", "soft"},
                       {"target", {{"kind", "point"}, {"label", "a"}, {"timeMs", i}, {"price", 1.5}}}});
    }
    w["constraints"] = {{"version", 1}, {"revision", 2}, {"items", items}, {"pinnedCandidate", nullptr}};
    json attempts = json::array();
    for (int i = 0; i < 64; ++i) {
      // json::array is spelled out for the id lists because a braced list holding one string can
      // be taken for the string itself. The padded id and fingerprint lengths are the handle for
      // tuning the total size.
      attempts.push_back({{"id", padded_id(static_cast<std::size_t>(i), 60)}, {"exercise", "impulse"}, {"hintLevel", "off"},
                          {"startedAtMs", 10 + i}, {"completedAtMs", 20 + i}, {"cursorIndex", i}, {"granularity", "4h"},
                          {"result", "valid"}, {"acceptedAlternative", true},
                          {"scores", {{"ruleValidity", 90}, {"structure", 80}, {"fibonacci", 70}, {"timing", 60},
                                      {"degree", 50}, {"risk", 40}, {"alternatives", 30}}},
                          {"matchedCandidateIds", json::array({"c1", "c2"})}, {"feedbackRuleIds", json::array({"r1"})},
                          {"checkpointId", nullptr}, {"evaluationFingerprint", padded_id(static_cast<std::size_t>(i), 24)}});
    }
    w["teaching"] = {{"version", 1}, {"revision", 3}, {"enabled", true}, {"hintLevel", "guided"}, {"attempts", attempts}};
    json checkpoints = json::array();
    for (int i = 0; i < 64; ++i) {
      checkpoints.push_back({{"id", padded_id(static_cast<std::size_t>(i), 60)}, {"trigger", "bookmark"}, {"sourceId", nullptr},
                             {"timeMs", 100 + i}, {"cursorIndex", 3}, {"granularity", "1h"},
                             {"resultFingerprint", padded_id(static_cast<std::size_t>(i), 60)}, {"candidateId", "cand"},
                             {"lineageId", "lin"}, {"parentWaveLabel", "(3)"}, {"currentWaveLabel", nullptr},
                             {"fitScore", 75}, {"stabilityScore", 60}, {"target", {{"label", nullptr}, {"low", 1.5}, {"high", 2.5}}},
                             {"invalidation", nullptr}, {"alignment", "mixed"}, {"coverage", "partial"}, {"pinned", true}});
    }
    w["checkpoints"] = {{"version", 1}, {"revision", 2}, {"items", checkpoints}};
    return w.dump();
  }();
  return text;
}

// `read` may be any callable that takes the parsed value and returns something testable as true or
// false. Parsing and reading are both inside the timed loop, so the figure covers the whole way
// from text to record.
template <class Read>
void strict_read(benchmark::State& state, const std::string& text, Read read) {
  for (auto _ : state) {
    auto value = vd::json::parse_strict(text);
    auto record = read(*value);
    if (!record) state.SkipWithError("request did not read");
    // Without this the compiler could drop a record that nothing else uses, and part of the
    // reading with it.
    benchmark::DoNotOptimize(record);
  }
  // Total bytes over all iterations, from which the library derives a rate. dom_parse counts the
  // same text the same way, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void dom_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The fixture is an argument, so it is built before the helper enters its timed loop.
void BM_Baseline_DomParse_Teaching40KB(benchmark::State& state) { dom_parse(state, teaching_40kb()); }
void BM_StrictRead_Teaching40KB(benchmark::State& state) {
  strict_read(state, teaching_40kb(), vd::wave_commands::read_wave_teaching_attempt_request);
}
void BM_Baseline_DomParse_Global4MB(benchmark::State& state) { dom_parse(state, global_4mb()); }
void BM_StrictRead_Global4MB(benchmark::State& state) {
  strict_read(state, global_4mb(), vd::wave_global::read_request_value);
}
// The quick reader straight from the text (the usual reader runs only when it
// steps aside, which this plain text never makes it do).
void BM_QuickRead_Global4MB(benchmark::State& state) {
  const std::string& text = global_4mb();
  for (auto _ : state) {
    // No parsed value exists here: the reader gets the raw text. An empty result is an error
    // rather than a cue to use the other reader, so the figure can't quietly mix the two.
    auto record = vd::wave_global::read_request_text_quick(text);
    if (!record) state.SkipWithError("request did not read quickly");
    benchmark::DoNotOptimize(record);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The command's own path: the dispatcher decoding the payload {"request": ...}
// and handing the record to a body that does nothing, with and without the
// quick reader (range 1 and 0).
void BM_Dispatch_Global4MB(benchmark::State& state) {
  // Registry and executors are declared before the dispatcher that is given them, so they are
  // destroyed after it.
  vd::dispatch::StateRegistry states;
  (void)states.add("engine", std::make_shared<int>(0));
  (void)states.add("sessions", std::make_shared<int>(0));
  vd::dispatch::InlineExecutor serial;
  vd::dispatch::InlineExecutor pool;
  vd::dispatch::Dispatcher d(states, serial, pool);
  using vd::wave_global::WaveGlobalStructureRequest;
  (void)d.define_type<WaveGlobalStructureRequest>("WaveGlobalStructureRequest", &vd::wave_global::read_request_value);
  // The type is defined in both variants; only the additional text reader depends on the argument,
  // so the difference between the two runs is that reader's effect.
  if (state.range(0) != 0) {
    (void)d.define_text_reader<WaveGlobalStructureRequest>("WaveGlobalStructureRequest",
                                                           &vd::wave_global::read_request_payload_quick);
  }
  (void)d.attach("jvr_wave_global_structure", [](const vd::dispatch::Args& a, const vd::dispatch::States&) {
    // The name has to match the payload's member, and reading the bar count makes the handler
    // really use the decoded record.
    benchmark::DoNotOptimize(a.get<WaveGlobalStructureRequest>("request").bars.size());
    return vd::dispatch::Reply::null();
  });
  // The wrapper adds 12 characters to the request, and the byte count below uses this longer text.
  const std::string payload = R"({"request":)" + global_4mb() + "}";
  for (auto _ : state) {
    bool ok = false;
    // `ok` is a local captured by reference and read right after the call, so the reply must
    // arrive before `call` returns. An executor that finished the work later would leave the flag
    // false and write to a variable that is gone.
    d.call("jvr_wave_global_structure", payload, [&ok](vd::dispatch::Reply r) { ok = r.ok(); });
    if (!ok) state.SkipWithError("command failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}

// The step before the dispatcher on the page's path: the command server
// reading the invoke message around the payload (it checks the payload's
// grammar and nesting without building it).
void BM_Envelope_Global4MB(benchmark::State& state) {
  // The "id" member follows the arguments, so the reader has to get past the whole payload to
  // reach it. The value of "args" is the same text that BM_Dispatch_Global4MB passes as its
  // payload.
  const std::string message =
      R"({"kind":"invoke","cmd":"jvr_wave_global_structure","args":{"request":)" + global_4mb() + R"(},"id":1})";
  for (auto _ : state) {
    auto env = vd::shell::read_envelope(message);
    if (!env) state.SkipWithError("message did not read");
    benchmark::DoNotOptimize(env);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}

BENCHMARK(BM_Baseline_DomParse_Teaching40KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrictRead_Teaching40KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Baseline_DomParse_Global4MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictRead_Global4MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickRead_Global4MB)->Unit(benchmark::kMillisecond);
// Argument 0 runs without the quick reader and 1 with it, as two separate result rows.
BENCHMARK(BM_Dispatch_Global4MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Envelope_Global4MB)->Unit(benchmark::kMillisecond);

void BM_Baseline_DomParse_Wave64KiB(benchmark::State& state) { dom_parse(state, wave_64kib()); }
// The loader on the parsed value (its canonical check writes and compares
// the whole record), and the same from the text.
void BM_LoadWave64KiB(benchmark::State& state) {
  // Parsed once outside the loop, so only the loader is timed; BM_LoadWave64KiBFromText adds the
  // strict parse.
  const json value = json::parse(wave_64kib());
  for (auto _ : state) {
    auto s = vd::project::normalize_wave_settings(value);
    // A value the loader preserves or completes would take another route than a canonical one, so
    // either result fails the run instead of giving a misleading time.
    if (s.preserved || !s.filled_members.empty()) state.SkipWithError("value was not canonical");
    benchmark::DoNotOptimize(s);
  }
  // Shows how close the fixture comes to the limit checked on the next line, which helps when its
  // id lengths are adjusted.
  state.counters["bytes"] = static_cast<double>(wave_64kib().size());
  // A fixture grown past the storable size would no longer stand for a value a project can hold,
  // so the run is marked as failed.
  if (wave_64kib().size() > vd::project::kMaxWaveSettingsBytes) state.SkipWithError("value is over the limit");
}
void BM_LoadWave64KiBFromText(benchmark::State& state) {
  // Once the text exists, the call to wave_64kib in the loop only returns the stored string.
  for (auto _ : state) benchmark::DoNotOptimize(vd::project::normalize_wave_settings(*vd::json::parse_strict(wave_64kib())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wave_64kib().size()));
}
BENCHMARK(BM_Baseline_DomParse_Wave64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadWave64KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadWave64KiBFromText)->Unit(benchmark::kMicrosecond);

}  // namespace
