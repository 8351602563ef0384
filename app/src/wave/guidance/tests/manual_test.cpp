/*
 * Drives manual count validation and, where both share a path, teaching attempts against a real
 * replay session, from the plain reply to races between requests. Helpers load hourly bars at the
 * cursor and pick anchors from them; the command registers the request under its key, captures the
 * cursor, and judges the anchors once it has a permit. The race tests stop a request on the way,
 * by a gated engine, held permits or a locked mutex, act on the manager, then check which error
 * answers. The shared session keeps its cursor between tests, so each test using it sets the
 * cursor first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "wave/tests/analysis_fixture.hpp"
#include "wave/analysis/frame_run.hpp"
#include "wave/commands/checks.hpp"
#include "wave/guidance/manual.hpp"
#include "wave/guidance/teaching.hpp"
#include "wave/model/frame.hpp"
#include "wave/snapshot/replay_snapshot.hpp"

namespace vd::wave_session {
namespace {

using nlohmann::json;
using testing::Session;
using Anchor = wave_commands::WaveManualAnchorRequest;

Session& fortnight() {
  // Built on first use and kept for the whole run, so tests share one cursor and must not close
  // the session; the case that closes one builds its own.
  static Session s(testing::minute_ticks(20));
  return s;
}

// Hourly bars up to the cursor, as the command loads them.
ReplayFrameBars hourly_bars(Session& s) {
  auto snap = capture_replay_cursor(s.engine(), s.id());
  EXPECT_TRUE(snap);
  auto bars = load_primary_frame(snap->cursor_view(), tickbin::Granularity::H1, 20'000);
  EXPECT_TRUE(bars);
  return std::move(*bars);
}

// Alternating lows and highs on closed bars `step` apart, labelled in turn.
std::vector<Anchor> anchors_on(const ReplayFrameBars& frame, std::vector<std::string> labels, std::size_t step = 12) {
  std::vector<Anchor> out;
  // Counts back from the end: 100 bars and three labels at step 12 start at bar 62 and use 62, 74
  // and 86. The frame must hold at least 2 + step * labels bars, since the unsigned subtraction
  // would wrap otherwise.
  const std::size_t first = frame.bars.size() - 2 - step * labels.size();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto& bar = frame.bars[first + i * step];
    // The price is taken from the bar unchanged because the command refuses an anchor that does
    // not sit on its bar; the time goes from nanoseconds to the milliseconds of the request.
    out.push_back({"p" + std::to_string(i), labels[i], bar.start_ns / 1'000'000, i % 2 == 0 ? bar.low : bar.high});
  }
  return out;
}

wave_commands::WaveManualValidationRequest manual_request(std::uint64_t project, std::vector<Anchor> anchors,
                                                          std::string pattern = "impulse") {
  wave_commands::WaveManualValidationRequest r;
  r.project_id = project;
  r.primary_granularity = tickbin::Granularity::H1;
  r.pattern_type = std::move(pattern);
  r.direction = "up";
  r.anchors = std::move(anchors);
  return r;
}

// The same count sent as a manual validation or as a free teaching attempt.
WaveCommandResult<std::string> guidance_call(WaveSessionManager& manager, const replay::ReplayEngine& replay,
                                             std::uint64_t project, bool teaching, std::vector<Anchor> anchors,
                                             GuidanceEngine engine = {}) {
  if (!teaching) {
    return validate_manual_count_request(manager, replay, manual_request(project, std::move(anchors)),
                                         std::move(engine));
  }
  wave_commands::WaveTeachingAttemptRequest r;
  r.project_id = project;
  r.primary_granularity = tickbin::Granularity::H1;
  r.pattern_type = "impulse";
  r.direction = "up";
  r.anchors = std::move(anchors);
  return evaluate_teaching_attempt_request(manager, replay, r, std::move(engine));
}

TEST(WaveManualValidation, AnIncompleteCountIsInconclusiveWithThreeAlternativesAndEmptyWarnings) {
  WaveSessionManager manager;
  auto& s = fortnight();
  s.at(14'000);
  const auto anchors = anchors_on(hourly_bars(s), {"origin", "one", "two"});
  auto reply = validate_manual_count_request(manager, s.engine(), manual_request(s.id(), anchors));
  ASSERT_TRUE(reply) << reply.error().to_json();
  const json doc = json::parse(*reply);
  // nlohmann::json keeps object keys sorted, so only the ordered parse can show the order in which
  // the reply was written.
  const auto ordered = nlohmann::ordered_json::parse(*reply);
  std::vector<std::string> keys;
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "context", "validity", "normalizedAnchors", "findings",
                                            "alternatives", "warnings"}));
  EXPECT_EQ(doc["validity"], "inconclusive");
  EXPECT_EQ(doc["warnings"], json::array());
  ASSERT_FALSE(doc["findings"].empty());
  EXPECT_EQ(doc["findings"][0]["messageKey"], "wave.manual.incomplete");
  EXPECT_EQ(doc["alternatives"].size(), 3u);
  ASSERT_EQ(doc["normalizedAnchors"].size(), 3u);
  EXPECT_EQ(doc["normalizedAnchors"][1]["anchorId"], "p1");
  // The comparison is exact: the price has to survive the trip through JSON text without losing a
  // digit.
  EXPECT_EQ(doc["normalizedAnchors"][1]["price"].get<double>(), anchors[1].price);
  EXPECT_EQ(doc["context"]["projectId"], s.id());
  EXPECT_EQ(doc["context"]["resultFingerprint"].get<std::string>().rfind("manual-result:", 0), 0u);

  // The same count gives the same content id; another count another one.
  auto again = validate_manual_count_request(manager, s.engine(), manual_request(s.id(), anchors));
  ASSERT_TRUE(again);
  EXPECT_EQ(json::parse(*again)["context"]["resultFingerprint"], doc["context"]["resultFingerprint"]);
  auto fewer = validate_manual_count_request(manager, s.engine(),
                                             manual_request(s.id(), {anchors.begin(), anchors.begin() + 2}));
  ASSERT_TRUE(fewer);
  EXPECT_NE(json::parse(*fewer)["context"]["resultFingerprint"], doc["context"]["resultFingerprint"]);
}

TEST(WaveManualValidation, TheCountsOwnCandidateIsLeftOutOfTheAlternatives) {
  WaveSessionManager manager;
  auto& s = fortnight();
  s.at(14'000);
  // The automatic analysis the worker runs beside the count, done here to
  // learn its ranking.
  const auto bars = hourly_bars(s);
  // The request names no rule set, so this has to be the one the command falls back to; another
  // could rank differently and the ids below would not line up.
  const auto rule_set = wave_core::RuleSet::from_id("classic-v1");
  const auto frame = guidance_frame(bars, tickbin::Granularity::H1, rule_set);
  ASSERT_TRUE(frame);
  // Frame, cursor time, settings and engine have to equal what the command uses. The cancel flag
  // may be null because nothing can supersede a direct call.
  const auto analysis = default_guidance_engine()(rule_set, frame->wave_bars, frame->wave_bars.back().time_ms,
                                                  guidance_settings(*frame, *check_price_precision(5), 32), nullptr);
  ASSERT_TRUE(analysis);
  const auto ranked = wave_types::to_public_result(frame_metadata(*frame), *analysis);
  ASSERT_TRUE(ranked);
  // Four are needed: one to draw and three to be offered.
  ASSERT_GE(ranked->candidates.size(), 4u);

  // The user draws exactly the second-ranked count.
  const auto& second = ranked->candidates[1];
  std::vector<Anchor> anchors;
  for (const auto& a : second.anchors) {
    // A candidate's anchors name pivots by id; the time and price the request needs are on the
    // pivot itself.
    const auto pivot = std::find_if(ranked->pivots.begin(), ranked->pivots.end(),
                                    [&](const auto& p) { return p.id == a.pivot_id; });
    ASSERT_NE(pivot, ranked->pivots.end());
    anchors.push_back({"p" + std::to_string(anchors.size()), a.label, pivot->time_ms, pivot->price});
  }
  auto request = manual_request(s.id(), anchors, second.pattern_type);
  request.direction = second.direction;
  auto reply = validate_manual_count_request(manager, s.engine(), request);
  ASSERT_TRUE(reply) << reply.error().to_json();
  const json doc = json::parse(*reply);
  EXPECT_NE(doc["validity"], "inconclusive") << "a complete count is judged";
  std::vector<std::string> ids;
  for (const auto& c : doc["alternatives"]) ids.push_back(c["id"]);
  // The first, third and fourth ranked come back. The drawn count is dropped before the list is
  // cut to three, so the fourth moves up instead of leaving a gap.
  EXPECT_EQ(ids, (std::vector<std::string>{ranked->candidates[0].id, ranked->candidates[2].id,
                                           ranked->candidates[3].id}));
}

TEST(WaveManualValidation, CountsTheEngineOrTheBarsRefuseAreUserErrors) {
  WaveSessionManager manager;
  auto& s = fortnight();
  s.at(14'000);
  const auto frame = hourly_bars(s);
  // Each of these labels is known, but they belong to another pattern than the impulse requested,
  // so the structure is refused and not the label.
  auto wrong_labels = anchors_on(frame, {"origin", "a", "b"});
  auto off_bar = anchors_on(frame, {"origin", "one", "two"});
  off_bar[1].price += 1.0;
  auto after_cursor = anchors_on(frame, {"origin", "one", "two"});
  // One hour, 3,600,000 ms, past the visible end, which is a full bar at this granularity.
  after_cursor[2].time_ms = frame.visible_end_ns / 1'000'000 + 3'600'000;
  struct Row {
    std::string name;
    std::vector<Anchor> anchors;
    WaveErrorCode code;
    std::string message;
  } rows[] = {
      {"labels of another pattern", wrong_labels, WaveErrorCode::InvalidManualAnchor, "manual anchor structure is invalid"},
      {"price off its bar", off_bar, WaveErrorCode::AnchorOutsideData,
       "manual anchor does not belong to the authoritative bar"},
      {"after the cursor", after_cursor, WaveErrorCode::AnchorAfterCursor,
       "manual anchor is at or after the visible replay boundary"},
  };
  for (const auto& row : rows) {
    auto reply = validate_manual_count_request(manager, s.engine(), manual_request(s.id(), row.anchors));
    ASSERT_FALSE(reply) << row.name;
    EXPECT_EQ(reply.error().code, row.code) << row.name << " " << reply.error().to_json();
    EXPECT_EQ(reply.error().message, row.message) << row.name;
    EXPECT_EQ(reply.error().handling, WaveErrorHandling::UserAction) << row.name;
  }
}

TEST(WaveManualValidation, MalformedCountsAreRefusedByTheAnchorChecks) {
  WaveSessionManager manager;
  auto& s = fortnight();
  s.at(14'000);
  const auto good = anchors_on(hourly_bars(s), {"origin", "one", "two"});
  std::vector<Anchor> many;
  // One more than the limit. Ids are unique and times rise by 1 ms, so no other anchor rule about
  // ids or order is broken.
  for (int i = 0; i < 257; ++i) many.push_back({"a" + std::to_string(i), "origin", 1'000 + i, 1.1});
  auto blank = good;
  blank[1].anchor_id.clear();
  auto infinite = good;
  infinite[2].price = std::numeric_limits<double>::infinity();
  auto unordered = good;
  std::swap(unordered[0].time_ms, unordered[1].time_ms);  // each point stays on its bar
  std::swap(unordered[0].price, unordered[1].price);
  auto unknown = good;
  unknown[0].label = "six";
  struct Row {
    std::string name;
    std::vector<Anchor> anchors;
    std::string message;
  } rows[] = {
      {"257 anchors", many, "manual anchor count must be inside 1..=256"},
      {"no anchors", {}, "manual anchor count must be inside 1..=256"},
      {"blank id", blank, "manual anchor id or price is invalid"},
      {"infinite price", infinite, "manual anchor id or price is invalid"},
      {"out of order", unordered, "manual anchors must be strictly time ordered"},
      {"unknown label", unknown, "manual anchor label is unsupported"},
  };
  for (const auto& row : rows) {
    auto reply = validate_manual_count_request(manager, s.engine(), manual_request(s.id(), row.anchors));
    ASSERT_FALSE(reply) << row.name;
    EXPECT_EQ(reply.error().code, WaveErrorCode::InvalidManualAnchor) << row.name;
    EXPECT_EQ(reply.error().message, row.message) << row.name;
  }
  // Each registered under the one key of the count, and gave its permit back.
  EXPECT_EQ(manager.active_request_count(), 1u);
  EXPECT_EQ(manager.analysis_semaphore().available(), 2u);
}

TEST(WaveManualValidation, AnchorsAreJudgedAfterRegistrationCursorAndFrame) {
  WaveSessionManager manager;
  auto& s = fortnight();
  s.at(14'000);
  const auto frame = hourly_bars(s);
  auto six_after_cursor = anchors_on(frame, {"origin", "one", "two"});
  six_after_cursor[2].label = "six";
  // The same anchor now has two faults. The cursor error is expected, so the boundary is checked
  // before the label.
  six_after_cursor[2].time_ms = frame.visible_end_ns / 1'000'000 + 3'600'000;
  // An engine without any session: the project lookup fails, and it does so before the empty or
  // oversized anchor list is noticed.
  replay::ReplayEngine none;
  struct Row {
    std::string name;
    const replay::ReplayEngine* replay;
    std::vector<Anchor> anchors;
    WaveErrorCode code;
    std::string message;
  } rows[] = {
      {"no project open, no anchors", &none, {}, WaveErrorCode::ProjectNotOpen, "wave analysis project is not open"},
      {"no project open, 257 anchors", &none, std::vector<Anchor>(257, Anchor{"a", "one", 1, 1.0}),
       WaveErrorCode::ProjectNotOpen, "wave analysis project is not open"},
      {"label six after the cursor", &s.engine(), six_after_cursor, WaveErrorCode::AnchorAfterCursor,
       "manual anchor is at or after the visible replay boundary"},
  };
  for (const auto& row : rows) {
    auto reply = validate_manual_count_request(manager, *row.replay, manual_request(s.id(), row.anchors));
    ASSERT_FALSE(reply) << row.name;
    EXPECT_EQ(reply.error().code, row.code) << row.name << " " << reply.error().to_json();
    EXPECT_EQ(reply.error().message, row.message) << row.name;
  }
}


// Holds the engine until released and records the cancel byte it then sees.
struct GatedAnalysis {
  // Guards the three fields below, which the engine's thread and the test's thread both touch.
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false;
  bool open = false;
  std::uint8_t seen = 0;

  GuidanceEngine engine() {
    // The returned function holds a pointer to this gate, so the gate has to outlive the request
    // that runs it. The tests declare it before the future, whose destructor waits for the thread
    // first.
    return [this](const wave_core::RuleSet& rs, std::span<const wave_core::WaveBar> bars, std::int64_t cursor,
                  const wave_core::AnalysisConfig& config, const wave_core::CancelFlag* cancel) {
      {
        std::unique_lock lock(m);
        arrived = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        // Read only after the gate opens, so it shows what the test did to the request in between.
        // The flag must not be null, unlike in the direct engine call above.
        seen = cancel->load();
      }
      return default_guidance_engine()(rs, bars, cursor, config, cancel);
    };
  }
};

// A second count of the same key supersedes the running one whatever its
// anchors: an empty list registers, then fails its own anchor check.
TEST(WaveGuidanceSupersession, AnEmptyCountOfTheSameKeySupersedesTheRunningOne) {
  auto& s = fortnight();
  s.at(14'000);
  const auto anchors = anchors_on(hourly_bars(s), {"origin", "one", "two"});
  for (const bool teaching : {false, true}) {
    SCOPED_TRACE(teaching ? "teaching attempt" : "manual count");
    WaveSessionManager manager;
    GatedAnalysis gate;
    const auto call = [&](std::vector<Anchor> list, GuidanceEngine engine) {
      return guidance_call(manager, s.engine(), s.id(), teaching, std::move(list), std::move(engine));
    };
    // launch::async is needed: a deferred call would start only at get(), and the wait below would
    // never end.
    auto running = std::async(std::launch::async, [&] { return call(anchors, gate.engine()); });
    {
      std::unique_lock lock(gate.m);
      // After this the first count is registered, holds its permit and sits in the engine. The
      // predicate also covers an engine that arrived before the wait began.
      gate.cv.wait(lock, [&] { return gate.arrived; });
    }
    // Runs to its end on this thread while the first is still held, so the supersession is
    // complete before the gate opens. Its engine is never reached.
    auto empty = call({}, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, WaveErrorCode::InvalidManualAnchor);
    EXPECT_EQ(empty.error().message, "manual anchor count must be inside 1..=256");
    {
      std::lock_guard lock(gate.m);
      gate.open = true;
      gate.cv.notify_all();
    }
    auto reply = running.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), WaveCommandError::superseded()) << reply.error().to_json();
    // The byte tells the two ways of stopping apart: a newer request leaves superseded, closing
    // the project leaves cancelled.
    EXPECT_EQ(gate.seen, wave_core::kCancelSuperseded);
  }
}

// Passes once `pending` waits in the permit queue; fails with its answer when
// it answered without ever queueing.
::testing::AssertionResult queued_for_a_permit(WaveSessionManager& manager,
                                               std::future<WaveCommandResult<std::string>>& pending) {
  // Polls the number of waiters. A request that answers early ends the loop, so a wrong order of
  // checks fails the test and does not hang it.
  while (manager.analysis_semaphore().waiting() == 0) {
    if (pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      // get() empties the future, so after a failure the caller must not ask for the answer again.
      auto early = pending.get();
      return ::testing::AssertionFailure() << "answered before any permit was free: "
                                           << (early ? std::string("a reply") : early.error().to_json());
    }
    std::this_thread::yield();
  }
  return ::testing::AssertionSuccess();
}

// With both permits held by long analyses, a count whose anchor lies 1,000
// bars before the loaded frame waits its turn like any other: its anchors are
// the worker's to judge. Whatever happens to the request meanwhile answers it.
TEST(WaveGuidanceAnchorRaces, AFarAnchorIsJudgedOnlyOnceAPermitComes) {
  enum class Meanwhile { PermitFreed, NewerRequestOfTheKey, ReplayClosed };
  const struct Row {
    std::string name;
    Meanwhile meanwhile;
    WaveErrorCode code;
    std::string message;
    WaveErrorHandling handling;
  } rows[] = {
      {"a permit is freed", Meanwhile::PermitFreed, WaveErrorCode::AnchorOutsideData,
       "manual anchor predates the loaded primary frame", WaveErrorHandling::UserAction},
      {"a newer request of the key", Meanwhile::NewerRequestOfTheKey, WaveErrorCode::StaleRequest,
       "wave analysis request was superseded", WaveErrorHandling::Discard},
      {"the replay closes", Meanwhile::ReplayClosed, WaveErrorCode::RequestCancelled,
       "wave analysis request was cancelled", WaveErrorHandling::Discard},
  };
  for (const bool teaching : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(teaching ? "teaching attempt, " : "manual count, ") + row.name);
      WaveSessionManager manager;
      testing::Session s(testing::minute_ticks(20));  // its own: one case closes it
      s.at(14'000);
      const auto frame = hourly_bars(s);
      // Counts back 1,000 hours from the last bar. The LL suffix matters: the product,
      // 3,600,000,000, does not fit a 32-bit int.
      const std::int64_t far_ms = frame.bars.back().start_ns / 1'000'000 - 1'000 * 3'600'000LL;
      const std::vector<Anchor> far{{"p0", "origin", far_ms, 1.1}};
      // The semaphore has two permits; with both taken here, anything sent afterwards has to
      // queue.
      auto first = manager.analysis_semaphore().try_acquire();
      auto second = manager.analysis_semaphore().try_acquire();
      ASSERT_TRUE(first && second);
      const auto send = [&] {
        return std::async(std::launch::async, [&] { return guidance_call(manager, s.engine(), s.id(), teaching, far); });
      };

      auto pending = send();
      // The event may only happen once the request is queued, or the test would measure a
      // different moment. A failed check skips to the next case because the future is already
      // spent.
      const auto queued = queued_for_a_permit(manager, pending);
      EXPECT_TRUE(queued);
      if (!queued) continue;
      std::future<WaveCommandResult<std::string>> newer;
      switch (row.meanwhile) {
        case Meanwhile::PermitFreed: first->release(); break;
        // Both permits are still held, so the newer count queues too and the old one is answered
        // by being replaced.
        case Meanwhile::NewerRequestOfTheKey: newer = send(); break;
        case Meanwhile::ReplayClosed:  // as the close command does it
          // No permit is freed in this case, so the queued count can only be answered through the
          // cancellation.
          manager.release_project(s.id());
          ASSERT_TRUE(s.engine().remove_session(s.id()));
          manager.release_project(s.id());
          break;
      }
      auto reply = pending.get();
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().code, row.code) << reply.error().to_json();
      EXPECT_EQ(reply.error().message, row.message);
      EXPECT_EQ(reply.error().handling, row.handling);
      // A default-constructed future is not valid, so this runs only in the case that sent a
      // second request.
      if (newer.valid()) {
        // The newer count is current: it waits in turn and its anchors are
        // judged under the permit.
        ASSERT_TRUE(queued_for_a_permit(manager, newer));
        first->release();
        auto judged = newer.get();
        ASSERT_FALSE(judged);
        EXPECT_EQ(judged.error().code, WaveErrorCode::AnchorOutsideData) << judged.error().to_json();
      }
      EXPECT_EQ(manager.analysis_semaphore().waiting(), 0u);
      // In two of the cases first has already released its permit. Destroying it must not release
      // again: the total has to be 2, not 3.
      first.reset();
      second.reset();
      EXPECT_EQ(manager.analysis_semaphore().available(), 2u);
    }
  }
}

// A newer request of the key that arrives while a count captures the replay
// cursor answers it, before what follows the capture can refuse it.
TEST(WaveGuidanceAnchorRaces, ACountSupersededWhileItCapturesTheCursorSaysSo) {
  testing::Session s(testing::minute_ticks(3), 13);  // a price precision no analysis takes
  s.at(2'000);
  const std::vector<Anchor> anchors{{"p0", "origin", testing::kMonday / 1'000'000, 1.1}};
  for (const bool teaching : {false, true}) {
    SCOPED_TRACE(teaching ? "teaching attempt" : "manual count");
    {
      // A control run without competition: the same count fails on the price precision. The
      // supersession has to win over this error below.
      WaveSessionManager alone;
      auto refused = guidance_call(alone, s.engine(), s.id(), teaching, anchors);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, "project price precision is outside the supported range");
    }
    WaveSessionManager manager;
    replay::SharedUi ui;
    ASSERT_TRUE(s.engine().inspect_session(s.id(), [&](const replay::ReplaySession& r) { ui = r.ui; }));
    // Holding the session's ui mutex stops the count inside its cursor capture. It has registered
    // by then, which the active count shows.
    std::unique_lock capture_waits(ui->mutex);
    auto pending = std::async(std::launch::async, [&] { return guidance_call(manager, s.engine(), s.id(), teaching, anchors); });
    while (manager.active_request_count() == 0) std::this_thread::yield();
    wave_commands::WaveTeachingAttemptRequest attempt;
    attempt.project_id = s.id();
    attempt.primary_granularity = tickbin::Granularity::H1;
    attempt.pattern_type = "impulse";
    attempt.direction = "up";
    // The key is taken from a request without anchors and still matches the running one, since
    // anchors are no part of it.
    const auto key = teaching ? wave_commands::check_teaching_request(attempt)->key
                              : wave_commands::check_manual_request(manual_request(s.id(), {}))->key;
    // Registering the key directly stands for a newer command. It must come before the unlock, or
    // the count could finish its capture and fail on the precision first.
    ASSERT_TRUE(manager.begin_unconstrained_request(key));
    capture_waits.unlock();
    auto reply = pending.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, WaveErrorCode::StaleRequest) << reply.error().to_json();
    EXPECT_EQ(reply.error().message, "wave analysis request was superseded");
  }
}

TEST(WaveManualValidation, ClosingTheSessionStopsARunningValidationThroughTheLiveFlag) {
  WaveSessionManager manager;
  auto& s = fortnight();
  s.at(14'000);
  const auto anchors = anchors_on(hourly_bars(s), {"origin", "one", "two"});
  GatedAnalysis gate;
  auto running = std::async(std::launch::async, [&] {
    return validate_manual_count_request(manager, s.engine(), manual_request(s.id(), anchors), gate.engine());
  });
  {
    std::unique_lock lock(gate.m);
    gate.cv.wait(lock, [&] { return gate.arrived; });
  }
  manager.release_project(s.id());  // what closing the replay session does
  {
    std::lock_guard lock(gate.m);
    // Opened only after the release, so the engine is sure to see the cancelled byte when it reads
    // the flag.
    gate.open = true;
    gate.cv.notify_all();
  }
  auto reply = running.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, WaveErrorCode::RequestCancelled) << reply.error().to_json();
  EXPECT_EQ(reply.error().handling, WaveErrorHandling::Discard);
  EXPECT_EQ(gate.seen, wave_core::kCancelCancelled);
}

}  // namespace
}  // namespace vd::wave_session
