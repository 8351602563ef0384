/*
 * Covers the grading of teaching attempts at two levels. The first tests call the combination
 * grader with a hand-built job, normalized anchors and an analysis of two candidates, so scores
 * can be worked out by hand. The later ones send whole requests through the command: refusals
 * without a session, a graded impulse on a replay, and a replay that moves while the engine runs.
 * The constants for prices and labels describe one count, from which both candidate and attempt
 * are built, so the two match until a row shifts a price.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "wave/tests/analysis_fixture.hpp"
#include "replay/advance.hpp"
#include "wave/guidance/teaching.hpp"
#include "wave/session/public_id.hpp"
#include "wave/snapshot/tests/gated_playback.hpp"

namespace vd::wave_session {
namespace {

namespace wc = wave_core;
using nlohmann::json;
using Ex = wc::teaching::TeachingExercise;

constexpr double kTick = 0.0001;
// Candidate and attempt both draw on these, so an unshifted attempt matches exactly. The path goes
// up to 1.1050, back to 1.1020, then to 1.1080, above the first high.
constexpr double kPrices[] = {1.1000, 1.1050, 1.1020, 1.1080};
constexpr WaveAnchorLabel kLabels[] = {WaveAnchorLabel::Origin, WaveAnchorLabel::W, WaveAnchorLabel::X,
                                       WaveAnchorLabel::Y};

// A ranked, valid W-X-Y up over four points, two of its three rules kept.
wc::combination::CombinationCandidate wxy(std::string id, std::uint64_t rank) {
  using wc::child_grammar::WaveRole;
  // Same order as kLabels and kPrices; entry i of each array describes the same point.
  const WaveRole roles[] = {WaveRole::Root, WaveRole::W, WaveRole::X, WaveRole::Y};
  wc::combination::CombinationCandidate c;
  c.rank = rank;
  c.evaluation.candidate_id = std::move(id);
  c.evaluation.pattern_type = wc::WavePattern::Wxy;
  c.evaluation.direction = wc::WaveDirection::Up;
  c.evaluation.valid = true;
  c.evaluation.evidence.resize(3);
  // Two of three rules kept is 66.7 percent, which the table expects as a rule validity of 67.
  c.evaluation.evidence[2].status = wc::RuleStatus::Failed;
  for (int i = 0; i < 4; ++i) {
    wc::WavePivot p;
    p.bar_index = 10 * i;
    // Gives 0, 600,000, 1,200,000 and 1,800,000 ms on bars 0, 10, 20 and 30, the same places
    // attempt() uses.
    p.time_ms = 60'000 * 10 * i;
    p.price = kPrices[i];
    c.geometry.anchors.push_back({roles[i], p});
  }
  return c;
}

// The grader takes the job and the normalized anchors side by side, so both lists have to describe
// the same points in the same order.
struct Attempt {
  TeachingAttemptJob job;
  std::vector<NormalizedManualAnchor> anchors;
};

// count must not exceed the four entries of the constant arrays. With three, the last point of the
// pattern is left out.
Attempt attempt(Ex exercise, std::size_t count, double price_shift = 0) {
  Attempt a;
  a.job.exercise = exercise;
  a.job.rule_set = wc::RuleSet::classic(3);
  a.job.tick_size = kTick;
  a.job.pattern = wc::WavePattern::Wxy;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = "a" + std::to_string(i);
    // Only the second point moves. One tick off still counts as a match in the table, three ticks
    // do not.
    const double price = kPrices[i] + (i == 1 ? price_shift : 0);
    a.job.anchors.push_back({id, std::string(anchor_label_text(kLabels[i])), 600'000 * static_cast<std::int64_t>(i), price});
    a.anchors.push_back({id, 10 * i, 600'000 * static_cast<std::int64_t>(i), price, kLabels[i]});
  }
  return a;
}

wc::FrameAnalysis analysis_of(std::vector<wc::combination::CombinationCandidate> combos) {
  wc::FrameAnalysis f;
  f.rule_set = wc::RuleSet::classic(3);
  f.combinations.emplace();
  f.combinations->combinations = std::move(combos);
  return f;
}

TEST(WaveTeachingCombination, GradesByExerciseAnchorsAndMatch) {
  // Considered ids are compared in their public form, so the raw candidate id is converted first.
  const std::string top = wave_types::candidate_public_id("top");
  struct Row {
    std::string name;
    Ex exercise;
    // Three of the four points give a structure score of 75 and end the grading as incomplete; the
    // other scores stay 0.
    std::size_t anchors;
    std::vector<std::uint64_t> ranks;  // of the two candidates "top" and "second"; 0 leaves one unranked
    // In the degree exercise an answer of 2 scores 50 and -4 scores 0. Without an answer the
    // attempt is incomplete, not invalid.
    std::optional<std::int8_t> degree;
    // Two candidates are ranked in the last row. The id top is named twice and the unknown id
    // matches nothing, so one of two was considered, which gives 50.
    std::vector<std::string> considered;
    double shift;
    std::string result;
    // True only where the matched candidate is ranked, but not first.
    bool accepted;
    int structure, rule_validity, degree_score, alternatives;
    std::string evidence;  // status of the last finding; "" for the manual findings
  } rows[] = {
      {"wxy with 3 anchors", Ex::Free, 3, {1, 2}, {}, {}, 0, "incomplete", false, 75, 0, 0, 0, ""},
      {"free, rank-1 match", Ex::Free, 4, {1, 0}, {}, {}, 0, "valid", false, 100, 67, 0, 100, "passed"},
      {"free, rank-2 match only", Ex::Free, 4, {2, 0}, {}, {}, 0, "valid", true, 100, 67, 0, 100, "passed"},
      {"abc exercise", Ex::Abc, 4, {1, 0}, {}, {}, 0, "invalid", false, 100, 0, 0, 0, "inconclusive"},
      {"degree answer 2", Ex::Degree, 4, {1, 0}, 2, {}, 0, "invalid", false, 100, 67, 50, 100, "passed"},
      {"degree answer -4", Ex::Degree, 4, {1, 0}, -4, {}, 0, "invalid", false, 100, 67, 0, 100, "passed"},
      {"degree without answer", Ex::Degree, 4, {1, 0}, {}, {}, 0, "incomplete", false, 100, 67, 0, 100, "passed"},
      {"price off by the tick", Ex::Free, 4, {1, 0}, {}, {}, kTick, "valid", false, 100, 67, 0, 100, "passed"},
      {"price off by more", Ex::Free, 4, {1, 0}, {}, {}, 3 * kTick, "inconclusive", false, 100, 0, 0, 0,
       "inconclusive"},
      {"a repeated considered id counts once", Ex::Abc, 4, {1, 3}, {}, {top, top, "candidate:unknown"}, 0, "invalid",
       false, 100, 0, 0, 50, "inconclusive"},
  };
  for (const auto& row : rows) {
    auto a = attempt(row.exercise, row.anchors, row.shift);
    a.job.relative_degree_answer = row.degree;
    a.job.considered_candidate_ids = row.considered;
    std::vector<wc::combination::CombinationCandidate> combos;
    combos.push_back(wxy("top", row.ranks[0]));
    // The second one sits elsewhere, so it never matches the drawn count.
    auto other = wxy("second", row.ranks[1]);
    // Moves the last point to bar 31, where the attempt has 30.
    other.geometry.anchors[3].pivot.bar_index += 1;
    combos.push_back(other);
    // An empty frame is enough: these grades come from the anchors and the candidates, not from
    // bars.
    LoadedWaveFrame frame;
    auto r = evaluate_combination_teaching_attempt(a.job, a.anchors, analysis_of(combos), frame, new_request_token());
    ASSERT_TRUE(r) << row.name << " " << r.error().to_json();
    EXPECT_EQ(r->result, row.result) << row.name;
    EXPECT_EQ(r->accepted_alternative, row.accepted) << row.name;
    EXPECT_EQ(r->scores.structure, row.structure) << row.name;
    EXPECT_EQ(r->scores.rule_validity, row.rule_validity) << row.name;
    EXPECT_EQ(r->scores.degree, row.degree_score) << row.name;
    EXPECT_EQ(r->scores.alternatives, row.alternatives) << row.name;
    EXPECT_EQ(r->evaluation_profile, "classic-v4-teaching-v1") << row.name;
    ASSERT_FALSE(r->findings.empty()) << row.name;
    if (row.evidence.empty()) {
      EXPECT_EQ(r->findings.back().message_key, "wave.manual.incomplete") << row.name;
    } else {
      EXPECT_EQ(r->findings.back().status, row.evidence) << row.name;
      EXPECT_EQ(r->findings.back().registry_id, "classic-v4-teaching-v1:combination-reference") << row.name;
    }
  }
}

TEST(WaveTeachingCombination, EvidenceIdFollowsWhatItSays) {
  auto a = attempt(Ex::Free, 4);
  // The job is the same in both calls, so only the outcome can make the ids differ.
  const auto matched = teaching_evidence_finding(a.job, true);
  const auto missed = teaching_evidence_finding(a.job, false);
  EXPECT_NE(matched.id, missed.id);
  EXPECT_EQ(matched.id.rfind("teaching-evidence:", 0), 0u);
  EXPECT_EQ(matched.involved_pivot_ids, (std::vector<std::string>{"a0", "a1", "a2", "a3"}));
  EXPECT_EQ(matched.message_key, "wave.teaching.combination.referenceMatched");
  EXPECT_EQ(missed.message_key, "wave.teaching.combination.noAuthoritativeMatch");
  auto renamed = a;
  // Changes one anchor id and nothing else, which shows the anchors are part of the id as well as
  // the outcome.
  renamed.job.anchors[0].anchor_id = "b0";
  EXPECT_NE(teaching_evidence_finding(renamed.job, true).id, matched.id);
}

// Passes the command's own checks as it stands; the single anchor at 1,000 ms is never judged in
// the refusal table, as no session is open there.
wave_commands::WaveTeachingAttemptRequest teaching_request(std::uint64_t project) {
  wave_commands::WaveTeachingAttemptRequest r;
  r.project_id = project;
  r.primary_granularity = tickbin::Granularity::H1;
  r.pattern_type = "impulse";
  r.direction = "up";
  r.anchors = {{"p0", "origin", 1'000, 1.1}};
  return r;
}

TEST(WaveTeachingCommand, AnswerAndReferenceLimitsAreRefusedWithTheirReply) {
  // Shared by all rows, so the count at the end sums up the registrations of the whole table.
  WaveSessionManager manager;
  replay::ReplayEngine none;
  using R = wave_commands::WaveTeachingAttemptRequest;
  struct Row {
    std::string name;
    std::function<void(R&)> change;
    WaveErrorCode code;
    std::string message;
  } rows[] = {
      {"65 considered ids", [](R& r) { r.considered_candidate_ids.assign(65, "candidate:x"); },
       WaveErrorCode::InvalidRequest, "teaching answer or candidate reference is invalid"},
      {"a 257-byte id", [](R& r) { r.considered_candidate_ids = {std::string(257, 'c')}; },
       WaveErrorCode::InvalidRequest, "teaching answer or candidate reference is invalid"},
      {"a blank id", [](R& r) { r.considered_candidate_ids = {" \t"}; }, WaveErrorCode::InvalidRequest,
       "teaching answer or candidate reference is invalid"},
      {"degree 17", [](R& r) { r.relative_degree_answer = 17; }, WaveErrorCode::InvalidRequest,
       "teaching answer or candidate reference is invalid"},
      {"infinite target", [](R& r) { r.target_price_answer = std::numeric_limits<double>::infinity(); },
       WaveErrorCode::InvalidRequest, "teaching answer or candidate reference is invalid"},
      {"65 candidates", [](R& r) { r.overrides = wave_commands::WaveTeachingOverrides{{}, 65}; },
       WaveErrorCode::InvalidWaveConfig, "teaching override exceeds a hard resource limit"},
      // The anchors are judged after the cursor is captured, and no replay
      // session is open here.
      {"no anchors", [](R& r) { r.anchors.clear(); }, WaveErrorCode::ProjectNotOpen,
       "wave analysis project is not open"},
      {"a constraint label six",
       [](R& r) {
         // With no session open, getting this error and not ProjectNotOpen shows that constraints
         // are judged before the cursor is captured.
         r.constraints = {{"c", project::ConstraintStrength::Hard, project::PointTarget{"six", 0, 1.1}}};
       },
       WaveErrorCode::InvalidWaveConstraint, "wave constraint point label is unsupported"},
  };
  for (const auto& row : rows) {
    auto req = teaching_request(7);
    row.change(req);
    auto reply = evaluate_teaching_attempt_request(manager, none, req);
    ASSERT_FALSE(reply) << row.name;
    EXPECT_EQ(reply.error().code, row.code) << row.name;
    EXPECT_EQ(reply.error().message, row.message) << row.name;
  }
  // Only the count that passed the command's own checks registered.
  EXPECT_EQ(manager.active_request_count(), 1u);
}

// The first three points of an impulse (origin, one, two) on the lows and
// highs of bars twelve apart near the end of the loaded frame.
template <class Frame>
wave_commands::WaveTeachingAttemptRequest impulse_start_request(std::uint64_t project, const Frame& frame) {
  auto req = teaching_request(project);
  req.anchors.clear();
  // Picks bars size - 40, size - 28 and size - 16, so the frame needs at least 40 bars; with fewer
  // the unsigned subtraction would wrap.
  const std::size_t first = frame.bars.size() - 40;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& bar = frame.bars[first + 12 * i];
    req.anchors.push_back({"p" + std::to_string(i), i == 0 ? "origin" : i == 1 ? "one" : "two",
                           bar.start_ns / 1'000'000, i % 2 == 0 ? bar.low : bar.high});
  }
  return req;
}

TEST(WaveTeachingCommand, AnImpulseAttemptIsGradedByTheEngineOnTheReplay) {
  WaveSessionManager manager;
  static testing::Session s(testing::minute_ticks(20));
  s.at(14'000);
  auto snap = capture_replay_cursor(s.engine(), s.id());
  ASSERT_TRUE(snap);
  auto bars = load_primary_frame(snap->cursor_view(), tickbin::Granularity::H1, 20'000);
  ASSERT_TRUE(bars);
  const auto req = impulse_start_request(s.id(), *bars);
  auto reply = evaluate_teaching_attempt_request(manager, s.engine(), req);
  ASSERT_TRUE(reply) << reply.error().to_json();
  const auto doc = nlohmann::ordered_json::parse(*reply);
  std::vector<std::string> keys;
  for (const auto& item : doc.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "context", "evaluationProfile", "exercise", "result",
                                            "acceptedAlternative", "scores", "matchedCandidateIds", "feedbackRuleIds",
                                            "normalizedAnchors", "findings", "warnings"}));
  // The request names no rule set, so the profile shows the default, classic-v1.
  EXPECT_EQ(doc["evaluationProfile"], "classic-v1-teaching-v1");
  EXPECT_EQ(doc["exercise"], "free");
  // Three points do not complete an impulse, yet the attempt gets a graded reply and no error.
  EXPECT_EQ(doc["result"], "incomplete");
  EXPECT_EQ(doc["warnings"], json::array());
  EXPECT_EQ(doc["context"]["resultFingerprint"].get<std::string>().rfind("teaching-result:", 0), 0u);
  std::vector<std::string> score_keys;
  for (const auto& item : doc["scores"].items()) score_keys.push_back(item.key());
  EXPECT_EQ(score_keys, (std::vector<std::string>{"ruleValidity", "structure", "fibonacci", "timing", "degree", "risk",
                                                  "alternatives"}));
}

// While playing, grading takes longer than a tick: the answer is graded
// against the cursor the command pinned when it arrived, and the reply says
// which. Paused, a cursor that moves meanwhile still discards it.
TEST(WaveTeachingCommand, AnAttemptSubmittedWhilePlayingIsGradedAtItsCursor) {
  for (const bool keeps_playing : {true, false}) {
    SCOPED_TRACE(keeps_playing ? "playing on" : "paused and stepped meanwhile");
    WaveSessionManager manager;
    auto clock = std::make_shared<testing::GatedClock>();
    testing::Session s(testing::minute_ticks(20), 5, testing::gated_playback(clock));
    s.at(14'000);
    // One minute between ticks: at 10,000x each tick is followed by one wait.
    ASSERT_TRUE(s.engine().set_speed(s.id(), 10'000));
    ASSERT_TRUE(s.engine().play(s.id(), std::make_shared<testing::NoEvents>()));
    // Lets one tick through and stops there: 14,000 becomes the 14,001 asserted below.
    clock->run_to(1);
    auto snap = capture_replay_cursor(s.engine(), s.id());
    ASSERT_TRUE(snap);
    ASSERT_EQ(snap->visible_tick_count, 14'001u);
    auto bars = load_primary_frame(snap->cursor_view(), tickbin::Granularity::H1, 20'000);
    ASSERT_TRUE(bars);
    const auto req = impulse_start_request(s.id(), *bars);
    // The replay moves while the engine grades.
    GuidanceEngine moving = [&](const wc::RuleSet& rules, std::span<const wc::WaveBar> b, std::int64_t tick,
                                const wc::AnalysisConfig& config, const wc::CancelFlag* cancel) {
      if (keeps_playing) {
        // Ticks go on arriving during the grading, which must not disturb an attempt sent while
        // playing.
        clock->run_to(5);
      } else if (s.engine().play_state(s.id())->playing) {
        // Only the first call does this: once paused, the condition is false, so a repeated engine
        // call does not step again.
        testing::pause_gated(s.engine(), s.id(), *clock);
        // Two ticks past the 14,001 the command captured, and now without playback, so the answer
        // no longer belongs to the current cursor.
        EXPECT_TRUE(replay::advance_cursor_exact(s.engine(), s.id(), 14'003, {}));
      }
      return default_guidance_engine()(rules, b, tick, config, cancel);
    };
    auto reply = evaluate_teaching_attempt_request(manager, s.engine(), req, moving);
    if (keeps_playing) {
      ASSERT_TRUE(reply) << reply.error().to_json();
      const auto doc = json::parse(*reply);
      // The reply names the cursor of the submission although the replay has moved past it, as the
      // play state checked below confirms.
      EXPECT_EQ(doc["context"]["cursorIndex"], 14'001);
      EXPECT_EQ(doc["context"]["cursorTimeMs"], snap->last_visible_time_ns.value() / 1'000'000);
      EXPECT_EQ(doc["exercise"], "free");
      EXPECT_GT(s.engine().play_state(s.id())->cursor, 14'001u);
      // Playback is still running here, while the other case paused inside the engine; it is
      // stopped before the session and clock are destroyed.
      testing::pause_gated(s.engine(), s.id(), *clock);
    } else {
      ASSERT_FALSE(reply);
      // Fails with ProjectChanged and not as superseded: no newer request came, the replay moved.
      EXPECT_EQ(reply.error().code, WaveErrorCode::ProjectChanged);
    }
  }
}

}  // namespace
}  // namespace vd::wave_session
