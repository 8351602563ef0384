/*
 * Turns a teaching request into graded reply bytes. The command checks the request, gets
 * admission, bars and price tick from the shared guidance preparation, fills one job and hands the
 * worker to the shared finishing step. The worker normalises the anchors, analyses the frame with
 * or without constraints, then grades through the engine or the combination matcher, depending on
 * the pattern. Both graders leave exercise, anchors and context empty; the worker and the common
 * ending fill them before the content id is taken. One body writer serves both the id and the
 * document, so the two cover the same members.
 */
#include "wave/guidance/teaching.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "wave/analysis/frame_run.hpp"
#include "wave/analysis/payload.hpp"
#include "wave/commands/checks.hpp"
#include "wave/model/candidate_json.hpp"
#include "wave/model/combination.hpp"
#include "wave/model/public_id.hpp"
#include "wave/model/wire_texts.hpp"
#include "wave/session/public_id.hpp"

namespace vd::wave_session {

namespace wc = wave_core;
namespace wt = wc::teaching;
using Code = WaveErrorCode;

namespace {

// Number of points a complete count of each combination pattern has.
std::size_t combination_anchor_count(wc::WavePattern p) {
  // The six-point patterns have more points than the five labels combination_point_label can give,
  // so a full count repeats a label and only its position tells the two apart. A result of 0 means
  // the pattern is no combination, which the grader turns into an error before it divides by this
  // number.
  switch (p) {
    case wc::WavePattern::DoubleZigzag: return 4;
    case wc::WavePattern::TripleZigzag: return 6;
    case wc::WavePattern::Wxy: return 4;
    case wc::WavePattern::Wxyxz: return 6;
    default: break;
  }
  return 0;
}

// ⌊(100·part + ⌊whole/2⌋) / whole⌋, at most 100; 0 for an empty whole.
std::uint8_t percent(std::uint64_t part, std::uint64_t whole) {
  // Rounds halves up in integers: 2 of 3 gives (200 + 1) / 3 = 67. The cap matters when a count
  // has more points than its pattern: 5 of 4 would give 125 and becomes 100, which also keeps the
  // narrowing cast in range.
  if (whole == 0) return 0;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(100, (100 * part + whole / 2) / whole));
}

// Brings an engine role into the learner's label set. A role without a counterpart gives nullopt,
// and combination_matches then rejects the whole candidate.
std::optional<WaveAnchorLabel> combination_point_label(wc::child_grammar::WaveRole role) {
  switch (role) {
    case wc::child_grammar::WaveRole::Root: return WaveAnchorLabel::Origin;
    case wc::child_grammar::WaveRole::W: return WaveAnchorLabel::W;
    case wc::child_grammar::WaveRole::X: return WaveAnchorLabel::X;
    case wc::child_grammar::WaveRole::Y: return WaveAnchorLabel::Y;
    case wc::child_grammar::WaveRole::Z: return WaveAnchorLabel::Z;
    default: break;
  }
  return std::nullopt;
}

// Compares point by point in order, without searching: anchor i must be point i. Label, bar index
// and time must agree exactly; only the price has leeway. The size test comes first because the
// loop indexes both lists with the same i.
bool combination_matches(const wc::combination::CombinationCandidate& c, const TeachingAttemptJob& job,
                         std::span<const NormalizedManualAnchor> anchors) {
  const auto& points = c.geometry.anchors;
  if (c.evaluation.pattern_type != job.pattern || c.evaluation.direction != job.direction ||
      points.size() != anchors.size()) {
    return false;
  }
  // One tick of leeway plus a tiny margin: with a tick of 0.25, an anchor at 100.50 still matches
  // a pivot at 100.25, while 100.75 does not.
  const double tolerance = std::abs(job.tick_size) + 2.220446049250313e-16;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto label = combination_point_label(points[i].role);
    const auto& p = points[i].pivot;
    const auto& a = anchors[i];
    // The price test is written as a negated "within tolerance" so that a NaN price or tolerance,
    // for which every ordered comparison is false, counts as a mismatch.
    if (!label || *label != a.label || p.bar_index != a.bar_index || p.time_ms != a.time_ms ||
        !(std::abs(p.price - a.price) <= tolerance)) {
      return false;
    }
  }
  return true;
}

std::vector<wave_types::PublicManualAnchor> public_anchors(std::span<const WaveManualAnchorRequest> anchors) {
  std::vector<wave_types::PublicManualAnchor> out;
  out.reserve(anchors.size());
  for (const auto& a : anchors) out.push_back({a.anchor_id, a.label, a.time_ms, a.price});
  return out;
}

// Scores keep their key names even in the keyless form of the body, so renaming or reordering a
// key here changes the content ids as well as the document.
template <class Sink>
void write_scores(wave_types::JsonWriter<Sink>& w, const TeachingScores& s) {
  w.begin_object();
  const std::pair<std::string_view, std::uint8_t> items[] = {
      {"ruleValidity", s.rule_validity}, {"structure", s.structure}, {"fibonacci", s.fibonacci},
      {"timing", s.timing},              {"degree", s.degree},       {"risk", s.risk},
      {"alternatives", s.alternatives}};
  for (const auto& [key, value] : items) {
    w.key(key);
    w.u64(value);
  }
  w.end_object();
}

// The members from "evaluationProfile" to "warnings", shared by the document
// and its content id.
template <class Sink>
void write_teaching_body(wave_types::JsonWriter<Sink>& w, const TeachingAttemptResponse& r, bool keyed) {
  // With keyed false the values follow each other as plain array elements, because a key has no
  // place in a JSON array. Position alone then identifies a value, so moving, adding or removing a
  // member changes the id of otherwise equal responses.
  const auto key = [&](std::string_view k) {
    if (keyed) w.key(k);
  };
  key("evaluationProfile");
  w.string(r.evaluation_profile);
  key("exercise");
  w.string(r.exercise);
  key("result");
  w.string(r.result);
  key("acceptedAlternative");
  w.boolean(r.accepted_alternative);
  key("scores");
  write_scores(w, r.scores);
  key("matchedCandidateIds");
  wave_types::write_string_array(w, std::span<const std::string>(r.matched_candidate_ids));
  key("feedbackRuleIds");
  wave_types::write_string_array(w, std::span<const std::string>(r.feedback_rule_ids));
  key("normalizedAnchors");
  w.begin_array();
  for (const auto& a : r.normalized_anchors) wave_types::write_manual_anchor(w, a);
  w.end_array();
  key("findings");
  wave_types::write_rule_evidence_list(w, std::span<const wave_types::WaveRuleEvidence>(r.findings));
  key("warnings");
  // Written as an empty list in every response; being constant, it does not tell two ids apart.
  w.begin_array();
  w.end_array();
}

// Fingerprint, last token check and payload gate: the common end of both branches.
WaveCommandResult<TeachingAttemptOutput> finish_response(TeachingAttemptResponse response,
                                                         const TeachingAttemptJob& job, const LoadedWaveFrame& frame,
                                                         const WaveRequestToken& token) {
  // The context must be in place before the id is taken, since the id reads the cursor and visible
  // end from it. The id does not read result_fingerprint, so storing the id there afterwards does
  // not alter what it was computed from.
  response.context = job.context;
  auto id = teaching_result_public_id(response, job.primary_granularity, frame.source_fingerprint);
  if (!id) return unexpected(std::move(id.error()));
  response.context.result_fingerprint = std::move(*id);
  // Checked before encoding, so a request superseded during grading ends here and no reply is
  // built for it.
  VD_TRY(check_request_cancelled(token));
  auto bytes = encode_teaching_response(response);
  if (!bytes) return unexpected(std::move(bytes.error()));
  return TeachingAttemptOutput{std::move(response), std::move(*bytes)};
}

// Both branches build the engine's form of the count here, so they validate the same input. The
// label cast carries over the bare number: WaveAnchorLabel and wc::PointLabel must number their
// labels alike, or points would silently change their meaning.
wc::manual::ManualCount manual_count(const TeachingAttemptJob& job, std::span<const NormalizedManualAnchor> anchors) {
  wc::manual::ManualCount count;
  count.rule_set = job.rule_set;
  count.tick_size = job.tick_size;
  count.direction = job.direction;
  count.pattern = job.pattern;
  for (const auto& a : anchors) {
    count.anchors.push_back({a.anchor_id, a.bar_index, a.time_ms, a.price, static_cast<wc::PointLabel>(a.label)});
  }
  return count;
}

// The suffix is spelled out again in the registry id of teaching_evidence_finding; the two must
// change together to keep naming the same profile.
std::string teaching_profile(const wc::RuleSet& rule_set) { return std::string(rule_set.id_text()) + "-teaching-v1"; }

// Lets the engine grade the count against the ranked candidates, then translates its answer into
// public ids and texts. It sets neither exercise nor anchors nor context, which the caller adds.
WaveCommandResult<TeachingAttemptResponse> evaluate_engine_branch(const TeachingAttemptJob& job,
                                                                  std::span<const NormalizedManualAnchor> anchors,
                                                                  const wc::FrameAnalysis& analysis,
                                                                  const WaveRequestToken& token) {
  // The ranked candidates as the engine publishes them.
  std::vector<wc::RankedCandidate> candidates;
  candidates.reserve(analysis.search.candidates.size());
  for (const auto& r : analysis.search.candidates) {
    // The candidate key becomes the id, and both the lookup of considered candidates and the
    // public ids of the matches are derived from it.
    candidates.push_back(wc::RankedCandidate{r.candidate.evaluation.candidate_key, r.candidate.pivots,
                                             r.candidate.evaluation, r.rank, r.projection,
                                             r.candidate.priority.stable_path_id});
  }
  wt::TeachingAttempt attempt;
  attempt.answer = manual_count(job, anchors);
  attempt.exercise = job.exercise;
  // Must run before the candidates are moved into the reference below; afterwards the list would
  // no longer hold the ids to resolve against.
  attempt.considered_candidate_ids = resolve_considered_candidate_ids(job.considered_candidate_ids, candidates);
  attempt.relative_degree_answer = job.relative_degree_answer;
  attempt.invalidation_answer = job.invalidation_answer;
  attempt.target_answer = job.target_answer;
  wt::TeachingReference reference{std::move(candidates), std::int8_t{0}};
  auto graded = wt::evaluate_teaching_attempt(attempt, reference);
  if (!graded) return unexpected(manual_engine_error(std::move(graded.error())));
  // Grading itself is not given the token, so a supersession during it is noticed only here.
  VD_TRY(check_request_cancelled(token));

  TeachingAttemptResponse r;
  r.findings = collect_public_findings(graded->manual_validation.findings);
  for (const auto& id : graded->matched_candidate_ids) r.matched_candidate_ids.push_back(wave_types::candidate_public_id(id));
  for (auto rule : graded->feedback_rule_ids) {
    r.feedback_rule_ids.emplace_back(wave_types::hard_rule_registry_id(static_cast<std::uint8_t>(rule)));
  }
  r.evaluation_profile = teaching_profile(graded->evaluation_profile);
  r.result = std::string(wt::teaching_result_text(graded->result));
  r.accepted_alternative = graded->accepted_alternative;
  r.scores = graded->scores;
  return r;
}

}  // namespace

// Public ids are not translated back. The public id of every current candidate is computed and
// compared with the learner's, and a hit yields the engine id at the same position.
std::vector<std::string> resolve_considered_candidate_ids(std::span<const std::string> considered,
                                                          std::span<const wc::RankedCandidate> candidates) {
  std::vector<std::string> public_ids;
  public_ids.reserve(candidates.size());
  for (const auto& c : candidates) public_ids.push_back(wave_types::candidate_public_id(c.id));
  std::vector<std::string> out;
  for (const auto& id : considered) {
    const auto it = std::find(public_ids.begin(), public_ids.end(), id);
    // Both lists were filled in step, so an offset in public_ids is also the index in candidates.
    if (it != public_ids.end()) out.push_back(candidates[static_cast<std::size_t>(it - public_ids.begin())].id);
  }
  return out;
}

// The finding's id is built from rule set, pattern, direction, outcome and anchor ids in order.
// With anchors a1 and a2 and a match, the text ends in "|true|a1|a2". Times and prices are left
// out, so moving an anchor without renaming it keeps this id, although the response id still sees
// the change.
wave_types::WaveRuleEvidence teaching_evidence_finding(const TeachingAttemptJob& job, bool matched) {
  const std::string rule_set(job.rule_set.id_text());
  const std::string_view pattern = wave_types::pattern_text(job.pattern);
  const std::string_view direction = wc::direction_text(job.direction);
  std::string text = std::string(pattern) + "|" + std::string(direction) + "|" + (matched ? "true" : "false");
  wave_types::WaveRuleEvidence e;
  for (const auto& a : job.anchors) {
    text += "|" + a.anchor_id;
    e.involved_pivot_ids.push_back(a.anchor_id);
  }
  e.id = wave_types::PublicIdBuilder("teaching-evidence").schema().part(rule_set + "-combination-reference").part(text).finish();
  e.registry_id = rule_set + "-teaching-v1:combination-reference";
  // A missing match is reported as inconclusive, not failed: it says only that the analysis offers
  // no such candidate, not that the count breaks a rule.
  e.status = matched ? "passed" : "inconclusive";
  e.message_key = matched ? "wave.teaching.combination.referenceMatched" : "wave.teaching.combination.noAuthoritativeMatch";
  e.actual = wave_types::JsonValue::object();
  e.actual.set("anchorCount", static_cast<std::uint64_t>(job.anchors.size()))
      .set("authoritativeCandidateMatch", matched)
      .set("direction", direction)
      .set("patternType", pattern);
  e.expected = wave_types::JsonValue::object();
  e.expected.set("authoritativeCandidateMatch", true).set("policy", rule_set + "-combination-boundary-match-v1");
  return e;
}

// Hashes a JSON array holding granularity, source fingerprint, cursor position and the keyless
// body. The same answer graded on other data or at another cursor thus gets another id, while
// repeating it on the same state gives the same one.
WaveCommandResult<std::string> teaching_result_public_id(const TeachingAttemptResponse& r, tickbin::Granularity g,
                                                         std::string_view source_fingerprint) {
  std::string text;
  // An exception while writing the text is turned into an error result here, so callers need to
  // handle only the result.
  try {
    text = wave_types::write_json_text([&](auto& w) {
      w.begin_array();
      w.u64(1);
      w.string(tickbin::granularity_label(g));
      w.string(source_fingerprint);
      w.u64(r.context.cursor_index);
      w.i64(r.context.cursor_time_ms);
      w.i64(r.context.visible_end_ms);
      write_teaching_body(w, r, false);
      w.end_array();
    });
  } catch (const std::exception&) {
    return unexpected(wave_types::serialization_failed());
  }
  return wave_types::public_id("teaching-result", {std::string_view(text)});
}

// Writes the keyed form under the size limit; a response the gate refuses comes back as an error
// in place of bytes.
WaveCommandResult<std::string> encode_teaching_response(const TeachingAttemptResponse& response) {
  return enforce_payload_limit([&](auto& w) {
    w.begin_object();
    w.key("schemaVersion");
    w.u64(1);
    serialize_context(w, response.context);
    write_teaching_body(w, response, true);
    w.end_object();
  });
}

// Grades in this order: engine validation, matching, scores that do not depend on the outcome,
// then the result. The order of the result cases matters, because a short count is incomplete
// whatever the exercise.
WaveCommandResult<TeachingAttemptResponse> evaluate_combination_teaching_attempt(
    const TeachingAttemptJob& job, std::span<const NormalizedManualAnchor> anchors, const wc::FrameAnalysis& analysis,
    const LoadedWaveFrame& frame, const WaveRequestToken& token) {
  (void)token;
  // Run for every count, since a structure the engine refuses ends the attempt with an error. Its
  // findings are used only for incomplete counts; the other outcomes report the reference finding
  // instead.
  auto manual = wc::manual::validate_manual_count(manual_count(job, anchors));
  if (!manual) return unexpected(manual_engine_error(std::move(manual.error())));
  const std::size_t expected = combination_anchor_count(job.pattern);
  // Guards against a pattern outside the combination table; the worker's dispatch is meant to keep
  // such patterns away.
  if (expected == 0) return unexpected(wave_types::serialization_failed());

  std::vector<const wc::combination::CombinationCandidate*> authoritative;
  if (analysis.combinations) {
    for (const auto& c : analysis.combinations->combinations) {
      // Unranked (rank 0) and invalid combinations are no reference. The pointers refer into
      // analysis, which must stay alive and unchanged until grading ends. Without any combinations
      // the list stays empty and a full count ends as inconclusive or invalid.
      if (c.rank != 0 && c.evaluation.valid) authoritative.push_back(&c);
    }
  }
  using Ex = wt::TeachingExercise;
  const Ex ex = job.exercise;
  // Exercises that name a pattern of their own can't be answered by a combination, so matching is
  // skipped for them.
  const bool matching_exercise = ex == Ex::Free || ex == Ex::Degree || ex == Ex::Invalidation || ex == Ex::Target;
  std::vector<const wc::combination::CombinationCandidate*> matched;
  if (anchors.size() == expected && matching_exercise) {
    for (const auto* c : authoritative) {
      if (combination_matches(*c, job, anchors)) matched.push_back(c);
    }
  }

  TeachingAttemptResponse r;
  for (const auto* c : matched) r.matched_candidate_ids.push_back(wave_types::candidate_public_id(c->evaluation.candidate_id));
  // Sets count a candidate once however often the learner lists it, and unknown ids are dropped.
  // Matched candidates count as considered too: with three references, one listed and another
  // matched, the score is percent(2, 3) = 67. With no references it is 0.
  std::set<std::string> all, seen;
  for (const auto* c : authoritative) all.insert(wave_types::candidate_public_id(c->evaluation.candidate_id));
  for (const auto& id : job.considered_candidate_ids) {
    if (all.contains(id)) seen.insert(id);
  }
  seen.insert(r.matched_candidate_ids.begin(), r.matched_candidate_ids.end());
  r.scores.alternatives = percent(seen.size(), all.size());
  // Each degree of distance in either direction costs 25 points: 0 gives 100, -1 gives 75, 3 gives
  // 25. No answer, or one beyond three, leaves the score untouched.
  if (job.relative_degree_answer && std::abs(*job.relative_degree_answer) <= 3) {
    r.scores.degree = static_cast<std::uint8_t>(100 - 25 * std::abs(*job.relative_degree_answer));
  }

  const std::uint8_t anchor_percent = percent(anchors.size(), expected);
  const bool pattern_exercise = ex == Ex::Impulse || ex == Ex::Diagonal || ex == Ex::Abc || ex == Ex::Flat ||
                                ex == Ex::Triangle;
  // Three points of a four-point pattern score 75 for structure, and the engine's own findings
  // tell the learner about the partial count.
  if (anchors.size() < expected) {
    r.result = "incomplete";
    r.findings = collect_public_findings(manual->findings);
    r.scores.structure = anchor_percent;
  } else if (pattern_exercise || matched.empty()) {
    // A count with more points than the pattern needs also arrives here if the engine accepted it,
    // since matching asks for the exact number.
    r.result = pattern_exercise ? "invalid" : "inconclusive";
    r.findings = {teaching_evidence_finding(job, false)};
    r.scores.structure = anchor_percent;
  } else {
    // Only the four matching exercises can get here, because the others have no matches; the
    // default case is therefore Target.
    switch (ex) {
      case Ex::Free: r.result = "valid"; break;
      case Ex::Degree:
        r.result = !job.relative_degree_answer ? "incomplete" : *job.relative_degree_answer != 0 ? "invalid" : "valid";
        break;
      // A price answer is tested only for presence, not for its value, so giving one moves the
      // result from incomplete to inconclusive and no further.
      case Ex::Invalidation: r.result = job.invalidation_answer ? "inconclusive" : "incomplete"; break;
      default: r.result = job.target_answer ? "inconclusive" : "incomplete"; break;
    }
    const bool free_like = ex == Ex::Free || (ex == Ex::Degree && job.relative_degree_answer == 0);
    // Set only when none of the matches is the top-ranked one: matches of rank 2 and 5 count as an
    // alternative, ranks 1 and 2 do not. A degree exercise qualifies only with the answer 0; a
    // missing answer compares unequal to 0.
    r.accepted_alternative =
        free_like && std::none_of(matched.begin(), matched.end(), [](const auto* c) { return c->rank == 1; });
    // The first match in the order of the analysis supplies the evidence and rule score; further
    // matches add only their ids.
    const auto& first = *matched.front();
    // For price exercises, the public form of the candidate is built just to copy those projection
    // entries marked unavailable into the findings, ahead of the reference finding.
    if (ex == Ex::Invalidation || ex == Ex::Target) {
      std::vector<wave_types::LegRef> legs;
      for (const auto& e : analysis.graph.edges) legs.push_back({e.id, e.start, e.end});
      std::optional<std::int64_t> provisional;
      // A bar still forming is passed on by its time, so the conversion knows which part of the
      // data is provisional.
      if (frame.has_forming_bar) provisional = frame.wave_bars.back().time_ms;
      const auto candidate = wave_types::combination_candidate_to_public(WaveFrameRole::Primary, job.rule_set, legs,
                                                                         first, provisional, nullptr);
      for (const auto& e : candidate.projection.evidence) {
        if (e.status == "unavailable") r.findings.push_back(e);
      }
    }
    r.findings.push_back(teaching_evidence_finding(job, true));
    const auto& rules = first.evaluation.evidence;
    const auto kept = std::count_if(rules.begin(), rules.end(), [](const auto& f) { return !f.failed(); });
    // Everything that did not fail counts as kept, including rules without a clear outcome: one
    // failure in eight gives (700 + 4) / 8 = 88. An empty evidence list gives 0.
    r.scores.rule_validity = percent(static_cast<std::uint64_t>(kept), rules.size());
    r.scores.structure = 100;
  }
  r.evaluation_profile = teaching_profile(job.rule_set);
  return r;
}

WaveCommandResult<TeachingAttemptOutput> teaching_attempt_worker(const TeachingAttemptJob& job,
                                                                 const WaveRequestToken& token) {
  // The request may have been superseded while it waited for its permit, so this comes before any
  // work.
  VD_TRY(check_request_cancelled(token));
  // Anchors are judged before the frame is converted and analysed, so a bad anchor does not cost a
  // full analysis.
  auto anchors = normalize_manual_anchors(job.anchors, job.primary_frame, job.primary_granularity, job.tick_size);
  if (!anchors) return unexpected(std::move(anchors.error()));
  auto frame = guidance_frame(job.primary_frame, job.primary_granularity, job.rule_set);
  if (!frame) return unexpected(std::move(frame.error()));
  // Limits the number of candidates asked of the analysis to 64, whatever the job says.
  const auto settings = guidance_settings(*frame, job.tick_size, std::min<std::uint64_t>(job.max_candidates, 64));
  // The last bar's time serves as the cursor of the analysis, which needs a frame with at least
  // one bar.
  const std::int64_t cursor_ms = frame->wave_bars.back().time_ms;
  // A starting value only: each path below overwrites it, with either an analysis or the engine's
  // error.
  wc::WaveResult<wc::FrameAnalysis> analysis = unexpected(wc::WaveAnalysisError(wc::WaveAnalysisError::Cancelled{}));
  if (job.constraints) {
    // The engine receives the raw flag behind the token and can poll it while running; the token
    // is held by the caller for the whole call. Of the constrained result only the analysis is
    // kept, so grading is the same with and without constraints.
    auto searched = job.constrained_engine
                        ? job.constrained_engine(job.rule_set, frame->wave_bars, cursor_ms, settings, *job.constraints,
                                                 token.get())
                        : wc::analysis::analyze_with_constraints(job.rule_set, frame->wave_bars, cursor_ms, settings,
                                                                 *job.constraints, token.get());
    if (searched) {
      analysis = std::move(searched->analysis);
    } else {
      analysis = unexpected(std::move(searched.error()));
    }
  } else {
    const GuidanceEngine& run = job.engine ? job.engine : default_guidance_engine();
    analysis = run(job.rule_set, frame->wave_bars, cursor_ms, settings, token.get());
  }
  if (!analysis) return unexpected(WaveCommandError::from_core_error(std::move(analysis.error())));
  VD_TRY(check_request_cancelled(token));

  auto graded = wc::is_combination_pattern(job.pattern)
                    ? evaluate_combination_teaching_attempt(job, *anchors, *analysis, *frame, token)
                    : evaluate_engine_branch(job, *anchors, *analysis, token);
  if (!graded) return unexpected(std::move(graded.error()));
  // Filled in after either branch but before the response is finished, because both members are
  // part of the content id.
  graded->exercise = std::string(wt::exercise_text(job.exercise));
  graded->normalized_anchors = public_anchors(job.anchors);
  return finish_response(std::move(*graded), job, *frame, token);
}

WaveCommandResult<std::string> evaluate_teaching_attempt_request(WaveSessionManager& manager,
                                                                 const replay::ReplayEngine& replay,
                                                                 const wave_commands::WaveTeachingAttemptRequest& request,
                                                                 GuidanceEngine engine) {
  // Request and constraint checks come before the preparation, so a request refused here is never
  // admitted and does not displace a running one.
  auto checked = wave_commands::check_teaching_request(request);
  if (!checked) return unexpected(std::move(checked.error()));
  auto constraints = wave_constraints::validate_teaching_constraints(request);
  if (!constraints) return unexpected(std::move(constraints.error()));
  TeachingAttemptJob job;
  // Success may still mean that there are no constraints. The job's set then stays empty, which
  // makes the worker take the plain analysis.
  if (*constraints) job.constraints = std::move((*constraints)->set);
  job.anchors = session_anchors(request.anchors);
  auto prepared = prepare_guidance_request(manager, replay, checked->key, request.project_id,
                                           request.primary_granularity,
                                           wave_commands::teaching_max_primary_bars(request));
  if (!prepared) return unexpected(std::move(prepared.error()));
  job.invalidation_answer = request.invalidation_price_answer;
  job.target_answer = request.target_price_answer;
  job.considered_candidate_ids = request.considered_candidate_ids;
  job.relative_degree_answer = request.relative_degree_answer;
  job.primary_granularity = request.primary_granularity;
  // The number is carried over unchanged, so the request's exercise enum and the engine's must
  // list their values in the same order.
  job.exercise = static_cast<wt::TeachingExercise>(request.exercise);
  // Only the bars are moved out; the ticket, snapshot and key stay in prepared, where the
  // finishing step still needs them.
  job.primary_frame = std::move(prepared->bars);
  job.context = prepared->context;
  job.rule_set = checked->rule_set;
  job.tick_size = prepared->tick_size;
  job.max_candidates = wave_commands::teaching_max_candidates(request);
  job.direction = checked->down ? wc::WaveDirection::Down : wc::WaveDirection::Up;
  job.pattern = checked->pattern;
  job.engine = std::move(engine);
  // The closure refers to job and prepared by reference, so it must run before this function
  // returns. It passes on only the encoded bytes; the finishing step checks currency once more
  // before they go out.
  return finish_guidance_request(manager, replay, *prepared, [&]() -> WaveCommandResult<std::string> {
    auto out = teaching_attempt_worker(job, prepared->ticket.token);
    if (!out) return unexpected(std::move(out.error()));
    return std::move(out->bytes);
  });
}

}  // namespace vd::wave_session
