#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "wave/analysis/orchestration.hpp"
#include "wave/analysis/response.hpp"
#include "wave/tests/analysis_fixture.hpp"
#include "wave/tests/gunzip.hpp"

namespace vd::wave_session {
namespace {

using nlohmann::json;
using testing::CountingEngine;
using testing::GatedEngine;
using testing::Session;

// 30 days of minutes; the cursor well into the history.
Session& month() {
  static Session s(testing::minute_ticks(30));
  return s;
}

json document(const AnalyzeOutcome& o) { return json::parse(analysis_response_text(*o.response)); }

TEST(WaveAnalysisOrchestration, RepeatedAndOtherScopeRequestsAreAnsweredFromTheCache) {
  WaveSessionManager manager;
  CountingEngine counting;
  auto& s = month();
  s.at(20'000);
  const auto engine = counting.engine();

  auto first = analyze_request(manager, s.engine(), testing::hourly_request(s.id(), false), engine);
  ASSERT_TRUE(first) << first.error().to_json();
  ASSERT_TRUE(first->bytes);
  EXPECT_EQ(*first->bytes, analysis_response_text(*first->response));
  EXPECT_EQ(counting.calls, 1);

  auto second = analyze_request(manager, s.engine(), testing::hourly_request(s.id(), false), engine);
  ASSERT_TRUE(second) << second.error().to_json();
  EXPECT_EQ(counting.calls, 1) << "a repeated request makes no engine call";
  EXPECT_FALSE(second->bytes);
  json a = document(*first), b = document(*second);
  EXPECT_GT(b["context"]["generation"], a["context"]["generation"]);
  a["context"].erase("generation");
  b["context"].erase("generation");
  EXPECT_EQ(a, b) << "only the generation differs";

  // Another scope shares the cached result and leaves the first scope's key current.
  const auto main_key = analysis_key("main", s.id(), tickbin::granularity_code(tickbin::Granularity::H1));
  auto other = analyze_request(manager, s.engine(), testing::hourly_request(s.id(), false, "side"), engine);
  ASSERT_TRUE(other);
  EXPECT_EQ(counting.calls, 1);
  EXPECT_EQ(manager.active_request_count(), 2u);
  EXPECT_TRUE(manager.with_cache([&](WaveResultCache& c) { return c.holds_frames(main_key); }));
}

// A reply that takes the outcome's document answers the same bytes as one
// that reads it, for a fresh answer (the worker's document) and a cached one
// (written anew).
TEST(WaveAnalysisOrchestration, AReplyGivenTheDocumentIsTheReplyThatReadsIt) {
  WaveSessionManager manager;
  auto& s = month();
  s.at(20'000);
  const auto request = testing::hourly_request(s.id(), false);
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "fresh");
    auto outcome = analyze_request(manager, s.engine(), request);
    ASSERT_TRUE(outcome) << outcome.error().to_json();
    ASSERT_EQ(outcome->bytes.has_value(), !cached);
    const std::string document = analysis_response_text(*outcome->response);
    const auto read = analysis_reply(*outcome);
    ASSERT_TRUE(read);
    AnalyzeOutcome given = *outcome;
    const auto taken = analysis_reply(std::move(given));
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, *read);
    EXPECT_EQ(testing::gunzip(*taken), cached ? document : *outcome->bytes);
    EXPECT_FALSE(given.bytes) << "the document went to the transport";
  }
}

// The reply's plan prepares every frame text of the document, the lower's
// and the two final once their runs end, one preparation a text, on a first
// answer and on a step that reuses the runs before it.
TEST(WaveAnalysisOrchestration, EveryFrameTextOfTheReplyIsPreparedForIt) {
  WaveSessionManager manager;
  auto& s = month();
  for (const std::uint64_t cursor : {20'000u, 20'060u}) {
    SCOPED_TRACE(cursor);
    s.at(cursor);
    auto outcome = analyze_request(manager, s.engine(), testing::hourly_request(s.id()));
    ASSERT_TRUE(outcome) << outcome.error().to_json();
    ASSERT_TRUE(outcome->bytes);
    const std::string_view text = *outcome->bytes;
    const auto& bounds = outcome->transport.bounds;
    ASSERT_EQ(bounds.size(), 6u) << "primary, higher and lower";
    std::vector<std::string_view> prepared;
    for (const auto& p : outcome->transport.prepared) prepared.push_back(p->text());
    EXPECT_EQ(prepared.size(), 3u);
    const char* const roles[] = {"primary", "higher", "lower"};
    for (std::size_t i = 0; i < bounds.size(); i += 2) {
      const std::string_view frame = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
      EXPECT_EQ(std::count(prepared.begin(), prepared.end(), frame), 1) << roles[i / 2];
    }
  }
}

TEST(WaveAnalysisOrchestration, FrameRunsAreReusedOnlyWhenTheCursorMovesForward) {
  struct Step {
    std::uint64_t cursor;
    int seeded_calls;  // engine calls with a seed after this step
  };
  WaveSessionManager manager;
  CountingEngine counting;
  auto& s = month();
  const auto engine = counting.engine();
  // One tick forward: the frame entry seeds the engine. Back again: no seed.
  const Step steps[] = {{20'000, 0}, {20'001, 1}, {19'000, 1}};
  int calls = 0;
  for (const auto& step : steps) {
    s.at(step.cursor);
    auto r = analyze_request(manager, s.engine(), testing::hourly_request(s.id(), false), engine);
    ASSERT_TRUE(r) << r.error().to_json();
    EXPECT_EQ(counting.calls, ++calls) << step.cursor;
    EXPECT_EQ(counting.seeded, step.seeded_calls) << step.cursor;
  }
}

TEST(WaveAnalysisOrchestration, OtherPriceDigitsChangeTheConfigurationDigest) {
  AnalysisConfiguration five, four;
  five.price_tick = 1e-5;
  four.price_tick = 1e-4;
  EXPECT_NE(configuration_digest(five), configuration_digest(four));
  EXPECT_EQ(configuration_digest(five), configuration_digest(five));
  EXPECT_EQ(configuration_digest(five).size(), 64u);
}

TEST(WaveAnalysisOrchestration, ThreeFramesWithWarningsWhenAnAuxiliaryFrameFails) {
  WaveSessionManager manager;
  auto& s = month();
  s.at(s.tick_count());

  auto full = analyze_request(manager, s.engine(), testing::hourly_request(s.id(), true));
  ASSERT_TRUE(full) << full.error().to_json();
  json doc = document(*full);
  EXPECT_EQ(doc["mapping"]["higher"]["granularity"], "4h");
  EXPECT_EQ(doc["mapping"]["lower"]["granularity"], "15m");
  EXPECT_FALSE(doc["higher"].is_null());
  EXPECT_FALSE(doc["lower"].is_null());
  EXPECT_EQ(doc["higher"]["role"], "higher");
  // The synthesis: one item per auxiliary frame, then the selected primary
  // candidate's parent and child relations (this data gives a child one).
  std::vector<std::string> kinds;
  for (const auto& e : doc["synthesis"]["evidence"]) {
    const std::string id = e["id"];
    kinds.push_back(id.substr(0, id.find(':')));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"synthesis-evidence", "synthesis-evidence", "mtf-parent-child"}));
  for (const auto& c : doc["primary"]["candidates"]) {
    EXPECT_TRUE(c["confirmation"]["parentPosition"] == "validated" || c["confirmation"]["parentPosition"] == "unresolved");
  }

  // The higher frame (the shortest) fails: a warning, the frame left out, the
  // primary result still answered.
  WaveSessionManager fresh;
  CountingEngine failing;
  failing.fail_when = [](const wave_core::incremental::IncrementalRequest& r) { return r.bars.size() < 200; };
  auto partial = analyze_request(fresh, s.engine(), testing::hourly_request(s.id(), true), failing.engine());
  ASSERT_TRUE(partial) << partial.error().to_json();
  doc = document(*partial);
  EXPECT_TRUE(doc["higher"].is_null());
  EXPECT_FALSE(doc["primary"].is_null());
  const auto& warnings = doc["warnings"];
  const auto failed = std::find_if(warnings.begin(), warnings.end(),
                                   [](const json& w) { return w["code"] == "HIGHER_TIMEFRAME_ANALYSIS_FAILED"; });
  ASSERT_NE(failed, warnings.end()) << warnings;
  EXPECT_EQ((*failed)["role"], "higher");
  EXPECT_EQ((*failed)["details"]["code"], "INVALID_BAR_DATA");
  EXPECT_EQ((*failed)["details"]["core"]["coreError"], "INVALID_OHLC");
  // Primary warnings first, then higher, lower, role-less last.
  std::vector<int> ranks;
  for (const auto& w : warnings) {
    ranks.push_back(w["role"] == "primary" ? 0 : w["role"] == "higher" ? 1 : w["role"] == "lower" ? 2 : 3);
  }
  EXPECT_TRUE(std::is_sorted(ranks.begin(), ranks.end())) << warnings;
  EXPECT_NE(doc["synthesis"]["coverage"], "full");
}

// Lets each frame's engine run finish only after the frames ranked before
// it (lower, then higher, then primary): each slot of the worker must still
// take its own frame's run. A run that never sees its turn (frames run one
// after another) gives up after a long bound and says so.
struct LowerFirstEngine {
  std::mutex m;
  std::condition_variable cv;
  int finished = 0;
  bool out_of_turn = false;

  static int rank(const wave_core::incremental::IncrementalRequest& r) {
    const std::int64_t step = r.bars.size() > 1 ? r.bars[1].time_ms - r.bars[0].time_ms : 0;
    return step <= 15 * 60'000 ? 0 : step <= 60 * 60'000 ? 2 : 1;  // 15m lower, 1h primary, 4h higher
  }
  IncrementalEngine engine() {
    return [this](wave_core::incremental::IncrementalRequest r, const wave_core::constraints::ConstraintSet* c,
                  const wave_core::CancelFlag* cancel) {
      const int turn = rank(r);
      auto out = default_incremental_engine()(std::move(r), c, cancel);
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, std::chrono::minutes(2), [&] { return finished >= turn; })) out_of_turn = true;
      finished = std::max(finished, turn + 1);
      cv.notify_all();
      return out;
    };
  }
};

TEST(WaveAnalysisOrchestration, FramesRunSideBySideAnswerAsOneAfterAnother) {
  auto& s = month();
  WaveSessionManager side_by_side, plain;
  LowerFirstEngine ordered;
  for (const std::uint64_t cursor : {20'000u, 20'060u, 20'660u}) {
    s.at(cursor);
    ordered.finished = 0;
    auto a = analyze_request(side_by_side, s.engine(), testing::hourly_request(s.id()), ordered.engine());
    auto b = analyze_request(plain, s.engine(), testing::hourly_request(s.id()));
    ASSERT_TRUE(a) << a.error().to_json();
    ASSERT_TRUE(b) << b.error().to_json();
    ASSERT_FALSE(ordered.out_of_turn) << "the frames did not run side by side";
    ASSERT_TRUE(a->bytes && b->bytes);
    EXPECT_EQ(*a->bytes, *b->bytes) << cursor;
    const json doc = document(*a);
    EXPECT_EQ(doc["primary"]["granularity"], "1h");
    EXPECT_EQ(doc["higher"]["granularity"], "4h");
    EXPECT_EQ(doc["lower"]["granularity"], "15m");
    const auto weight = [](WaveSessionManager& m) { return m.with_cache([](WaveResultCache& c) { return c.frame_bytes(); }); };
    EXPECT_EQ(weight(side_by_side), weight(plain)) << cursor;
  }
}

// The frames are read side by side and judged afterwards: a lower frame whose
// bar limit starts it after the primary's first bar is truncated, one that
// reaches back over the primary's bars is not.
TEST(WaveAnalysisOrchestration, ALowerFrameReadBesideThePrimaryIsJudgedByItsStart) {
  auto& s = month();
  s.at(s.tick_count());
  // 20,000 minutes are about 14 weekdays; 5,000 five-minute bars about 17, 2,000 about 7.
  for (const auto& [primary_bars, truncated] : {std::pair{5'000u, true}, std::pair{2'000u, false}}) {
    WaveSessionManager manager;
    auto req = testing::hourly_request(s.id(), true);
    req.primary_granularity = tickbin::Granularity::M5;
    req.overrides->lower_granularity = tickbin::Granularity::M1;
    req.overrides->max_primary_bars = primary_bars;
    auto r = analyze_request(manager, s.engine(), req);
    ASSERT_TRUE(r) << r.error().to_json();
    const json doc = document(*r);
    ASSERT_FALSE(doc["lower"].is_null());
    EXPECT_EQ(doc["lower"]["granularity"], "1m");
    EXPECT_EQ(doc["primary"]["granularity"], "5m");
    bool warned = false;
    for (const auto& w : doc["warnings"]) warned |= w["code"] == "LOWER_TIMEFRAME_TRUNCATED" && w["role"] == "lower";
    EXPECT_EQ(warned, truncated) << primary_bars << " " << doc["warnings"];
    const std::int64_t lower_start = doc["lower"]["sourceStartMs"], primary_start = doc["primary"]["sourceStartMs"];
    EXPECT_EQ(lower_start > primary_start, truncated) << primary_bars;
  }
}

// An automatic 1h request of the "main" scope on another thread, through `gate`.
std::future<WaveCommandResult<AnalyzeOutcome>> start_gated(WaveSessionManager& manager, Session& s, GatedEngine& gate) {
  return std::async(std::launch::async,
                    [&] { return analyze_request(manager, s.engine(), testing::hourly_request(s.id(), false), gate.engine()); });
}

TEST(WaveAnalysisOrchestration, ANewerRequestWithTheSameKeySupersedesTheRunningOne) {
  WaveSessionManager manager;
  GatedEngine gate;
  auto& s = month();
  s.at(20'000);
  auto a = start_gated(manager, s, gate);
  gate.wait_arrived(1);
  auto b = start_gated(manager, s, gate);
  gate.wait_arrived(2);
  gate.release();
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_FALSE(ra);
  EXPECT_EQ(ra.error(), WaveCommandError::superseded());
  ASSERT_TRUE(rb) << rb.error().to_json();
  EXPECT_EQ(manager.with_cache([](WaveResultCache& c) { return c.result_count(); }), 1u) << "only B stored";
  EXPECT_EQ(manager.analysis_semaphore().available(), kAnalysisPermits);
}

TEST(WaveAnalysisOrchestration, ReleasingTheProjectDuringARunCancelsItAndStoresNothing) {
  WaveSessionManager manager;
  GatedEngine gate;
  auto& s = month();
  s.at(20'000);
  auto a = start_gated(manager, s, gate);
  gate.wait_arrived(1);
  manager.release_project(s.id());  // what closing the replay session does
  gate.release();
  auto ra = a.get();
  ASSERT_FALSE(ra);
  EXPECT_EQ(ra.error(), WaveCommandError::cancelled());
  EXPECT_EQ(manager.with_cache([](WaveResultCache& c) { return c.result_count() + c.frame_count(); }), 0u);
  EXPECT_EQ(manager.analysis_semaphore().available(), kAnalysisPermits);
}

TEST(WaveAnalysisOrchestration, RequestsFailBeforeAnyFrameIsLoaded) {
  WaveSessionManager manager;
  auto& s = month();
  struct Row {
    std::uint64_t project;
    std::uint64_t cursor;
    std::string rule_set;
    WaveErrorCode code;
  } rows[] = {
      {999, 20'000, "classic-v1", WaveErrorCode::ProjectNotOpen},
      {0, 20'000, "classic-v9", WaveErrorCode::InvalidWaveConfig},
      {0, 200, "classic-v1", WaveErrorCode::InsufficientPrimaryBars},
  };
  for (const auto& row : rows) {
    s.at(row.cursor);
    auto req = testing::hourly_request(row.project == 0 ? s.id() : row.project, false);
    req.rule_set = row.rule_set;
    CountingEngine counting;
    auto r = analyze_request(manager, s.engine(), req, counting.engine());
    ASSERT_FALSE(r) << row.rule_set;
    EXPECT_EQ(r.error().code, row.code) << r.error().to_json();
    EXPECT_EQ(counting.calls, 0);
  }
}

}  // namespace
}  // namespace vd::wave_session

namespace vd::wave_session {
namespace {

TEST(WaveAnalysisOrchestration, AHigherFrameTooShortIsUnavailableAndKeyedAsSuch) {
  WaveSessionManager manager;
  auto& s = month();
  s.at(9 * 1440);  // about a week of minutes: 4h bars enough, daily bars too few
  auto req = testing::hourly_request(s.id(), true);
  req.primary_granularity = tickbin::Granularity::H4;
  auto r = analyze_request(manager, s.engine(), req);
  ASSERT_TRUE(r) << r.error().to_json();
  const json doc = document(*r);
  EXPECT_EQ(doc["mapping"]["higher"]["granularity"], "1d");
  EXPECT_TRUE(doc["higher"].is_null());
  bool unavailable = false;
  for (const auto& w : doc["warnings"]) unavailable |= w["code"] == "HIGHER_TIMEFRAME_UNAVAILABLE" && w["role"] == "higher";
  EXPECT_TRUE(unavailable) << doc["warnings"];
  EXPECT_EQ(doc["synthesis"]["higherRelation"], doc["synthesis"]["primaryCandidateId"].is_null() ? "undetermined" : "unavailable");

  LoadedWaveFrame primary;
  primary.source_fingerprint = "abc";
  EXPECT_EQ(frame_fingerprints(primary, std::nullopt, std::nullopt),
            (std::vector<std::string>{"primary:abc", "higher:unavailable", "lower:unavailable"}));
}

TEST(WaveAnalysisOrchestration, AThirdRequestWaitsForOneOfTheTwoPermits) {
  WaveSessionManager manager;
  GatedEngine gate;
  auto& s = month();
  s.at(20'000);
  auto run = [&](std::string scope) {
    return std::async(std::launch::async, [&, scope] {
      return analyze_request(manager, s.engine(), testing::hourly_request(s.id(), false, scope), gate.engine());
    });
  };
  auto a = run("a");
  auto b = run("b");
  gate.wait_arrived(2);  // both permits held by engine runs
  EXPECT_EQ(manager.analysis_semaphore().available(), 0u);
  auto c = run("c");
  while (manager.analysis_semaphore().waiting() == 0) std::this_thread::yield();
  gate.release();
  for (auto* f : {&a, &b, &c}) {
    auto r = f->get();
    EXPECT_TRUE(r) << r.error().to_json();
  }
  EXPECT_EQ(manager.analysis_semaphore().available(), kAnalysisPermits);
}

}  // namespace
}  // namespace vd::wave_session

#include "wave/analysis/worker.hpp"
#include "wave/snapshot/replay_snapshot.hpp"

namespace vd::wave_session {
namespace {

TEST(WaveAnalysisWorker, BadBarsOfTheHigherFrameGiveItsFailedWarningBesideAValidPrimary) {
  auto& s = month();
  s.at(20'000);
  const auto view = capture_replay_cursor(s.engine(), s.id()).value().cursor_view();
  FrameRequest primary;
  primary.granularity = tickbin::Granularity::H1;
  AnalysisJob job;
  job.primary = std::move(prepare_frame(view, primary).value().value());
  job.mapping.primary = {project::FrameRole::Primary, tickbin::Granularity::H1, project::FrameProfile::ClassicV1Standard};
  job.mapping.higher = project::FrameSpec{project::FrameRole::Higher, tickbin::Granularity::H4,
                                          project::FrameProfile::ClassicV1Standard};
  job.higher_failure =
      WaveCommandError::make(WaveErrorCode::InvalidBarData, WaveErrorHandling::Report, "primary frame contains invalid bar data");
  job.ruleset = ruleset_info(wave_core::RuleSet::classic(0));
  job.run_settings.price_tick = 1e-5;
  job.engine = default_incremental_engine();
  auto out = run_analysis_worker(job, new_request_token());
  ASSERT_TRUE(out) << out.error().to_json();
  const json doc = json::parse(out->bytes);
  EXPECT_FALSE(doc["primary"].is_null());
  EXPECT_TRUE(doc["higher"].is_null());
  std::vector<json> higher;
  for (const auto& w : doc["warnings"]) {
    if (w["role"] == "higher") higher.push_back(w);
  }
  ASSERT_EQ(higher.size(), 1u) << doc["warnings"];
  EXPECT_EQ(higher[0]["code"], "HIGHER_TIMEFRAME_ANALYSIS_FAILED");
  EXPECT_EQ(higher[0]["details"], json::parse(R"({"code":"INVALID_BAR_DATA","core":null})"));
  EXPECT_EQ(doc["context"]["resultFingerprint"].get<std::string>().substr(0, 7), "result:");
}

}  // namespace
}  // namespace vd::wave_session
