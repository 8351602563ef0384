/*
 * Checks a count the user drew by hand and offers the engine's own counts as alternatives. A
 * request is checked first, then a ticket, a replay cursor snapshot and the primary bars are
 * gathered, and only then does the worker run through run_permitted_work. The worker judges the
 * anchors against the rule set, analyses the same bars, and fills a response whose fingerprint is
 * computed before serialization. The request's token is tested between the costly steps, so a
 * cancelled request can stop early.
 */
#include "wave/guidance/manual.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "wave/analysis/frame_run.hpp"
#include "wave/analysis/payload.hpp"
#include "wave/commands/checks.hpp"
#include "wave/model/candidate_json.hpp"
#include "wave/model/frame.hpp"
#include "wave/model/manual_result.hpp"
#include "wave/model/ordering.hpp"
#include "wave/session/permitted_work.hpp"
#include "wave/session/public_id.hpp"
#include "wave/snapshot/replay_snapshot.hpp"

namespace vd::wave_session {

namespace wc = wave_core;
using Code = WaveErrorCode;

// Copies the command layer's anchors into the session's type in the same order, without checking
// them.
std::vector<WaveManualAnchorRequest> session_anchors(std::span<const wave_commands::WaveManualAnchorRequest> anchors) {
  std::vector<WaveManualAnchorRequest> out;
  out.reserve(anchors.size());
  for (const auto& a : anchors) out.push_back({a.anchor_id, a.label, a.time_ms, a.price});
  return out;
}

// Splits engine errors by who can mend them. The listed kinds, an invalid setting among them,
// become one user error about the anchors; all others keep the general core error mapping.
WaveCommandError manual_engine_error(wc::WaveAnalysisError error) {
  using E = wc::WaveAnalysisError;
  if (error.is<E::ManualAnchorCount>() || error.is<E::ManualAnchorLabel>() || error.is<E::ManualAnchorId>() ||
      error.is<E::ManualAnchorPrice>() || error.is<E::ManualAnchorOrder>() || error.is<E::InvalidSetting>()) {
    return WaveCommandError::user_action(Code::InvalidManualAnchor, kManualStructureText);
  }
  return WaveCommandError::from_core_error(std::move(error));
}

std::vector<wave_types::WaveRuleEvidence> collect_public_findings(std::span<const wc::manual::ManualFinding> items) {
  std::vector<wave_types::WaveRuleEvidence> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    wave_types::WaveManualFinding f;
    f.rule_id = item.message;
    f.involved_pivots = item.anchor_ids;
    f.measured = item.actual;
    f.expected = item.expected;
    f.message_key = item.message_key;
    // Only a Failed finding counts as a hard violation; every other status is passed on as
    // information.
    f.severity = item.status == wc::manual::ManualFindingStatus::Failed ? wave_types::FindingSeverity::HardViolation
                                                                        : wave_types::FindingSeverity::Information;
    // The code is left unset for findings that are tied to no rule.
    if (item.rule) f.hard_rule_code = static_cast<std::uint8_t>(*item.rule);
    out.push_back(wave_types::finding_to_public(f));
  }
  return out;
}

std::string_view manual_validity_text(wc::manual::ManualValidity validity) {
  switch (validity) {
    case wc::manual::ManualValidity::Valid: return "valid";
    case wc::manual::ManualValidity::Invalid: return "invalid";
    // Incomplete leaves the switch and shares the final return, so the public text for it is
    // "inconclusive".
    case wc::manual::ManualValidity::Incomplete: break;
  }
  return "inconclusive";
}

WaveCommandResult<LoadedWaveFrame> guidance_frame(const ReplayFrameBars& bars, tickbin::Granularity g,
                                                  const wc::RuleSet& rule_set) {
  auto wave_bars = validate_frame_bars(bars.bars);
  if (!wave_bars) return unexpected(std::move(wave_bars.error()));
  // The worker later reads the last bar with back(), which needs at least one bar, so an empty
  // frame has to end here.
  if (wave_bars->empty()) return unexpected(WaveCommandError::user_action(Code::InsufficientPrimaryBars, kNoPrimaryBarsText));
  LoadedWaveFrame frame;
  frame.source_bars = bars.bars;
  frame.source_start_ns = bars.source_start_ns;
  frame.visible_end_ns = bars.visible_end_ns;
  frame.has_forming_bar = bars.has_forming_bar;
  frame.wave_bars = std::move(*wave_bars);
  // Taken from the source bars, not from the converted wave bars.
  frame.source_fingerprint = source_fingerprint(bars.bars);
  frame.warmup_bars = 14;  // the ATR period: the engine's own warm-up here
  frame.role = WaveFrameRole::Primary;
  frame.granularity = g;
  // The standard scale of the rule set: its profiles go fast, standard, slow.
  frame.profile = static_cast<wc::FrameProfile>(3 * rule_set.number().value_or(0) + 1);
  return frame;
}

// Builds a full incremental request but keeps just its config. The rule set given here shapes the
// settings alone; the worker passes the job's rule set to the engine as a separate argument.
wc::AnalysisConfig guidance_settings(const LoadedWaveFrame& frame, double tick_size, std::uint64_t top_k) {
  const FrameRunSettings settings{tick_size, wc::RuleSet::classic(0), top_k, 3};
  return incremental_request(frame, settings, nullptr).config;
}

const GuidanceEngine& default_guidance_engine() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Initialization of a local static is thread-safe in C++.
  static const GuidanceEngine engine = [](const wc::RuleSet& rule_set, std::span<const wc::WaveBar> bars,
                                          std::int64_t cursor_ms, const wc::AnalysisConfig& config,
                                          const wc::CancelFlag* cancel) {
    return wc::analysis::analyze(rule_set, bars, cursor_ms, config, cancel);
  };
  return engine;
}

namespace {

// Templated on the sink so that enforce_payload_limit can pass in the writer it chooses. The
// warnings key is written even though its array is empty, which keeps the object's shape constant.
template <class Sink>
void write_manual_response(wave_types::JsonWriter<Sink>& w, const ManualValidationResponse& r) {
  w.begin_object();
  w.key("schemaVersion");
  w.u64(1);
  serialize_context(w, r.context);
  w.key("validity");
  w.string(r.validity);
  w.key("normalizedAnchors");
  w.begin_array();
  for (const auto& a : r.normalized_anchors) wave_types::write_manual_anchor(w, a);
  w.end_array();
  w.key("findings");
  wave_types::write_rule_evidence_list(w, std::span<const wave_types::WaveRuleEvidence>(r.findings));
  w.key("alternatives");
  wave_types::write_candidate_list(w, std::span<const wave_types::PublicCandidate>(r.alternatives));
  w.key("warnings");
  w.begin_array();
  w.end_array();
  w.end_object();
}

WaveCommandError serialization_failed() {
  // Failing to serialize is no fault of the user, so this is an internal error to report rather
  // than a user action.
  return WaveCommandError::make(Code::InternalError, WaveErrorHandling::Report, kDomainSerializationText);
}

}  // namespace

WaveCommandResult<std::string> serialize_manual_validation_response(const ManualValidationResponse& response) {
  return enforce_payload_limit([&](auto& w) { write_manual_response(w, response); });
}

// Works from the job and the token alone, without touching the manager or the replay engine. The
// manual count is judged before the analysis runs, so a malformed count costs no engine run.
WaveCommandResult<ManualValidationOutput> manual_validation_worker(const ManualValidationJob& job,
                                                                   const WaveRequestToken& token) {
  VD_TRY(check_request_cancelled(token));
  // Normalizing ties each anchor to a bar of the primary frame; the bar index it yields is what
  // the rule check below needs.
  auto anchors = normalize_manual_anchors(job.anchors, job.primary_frame, job.primary_granularity, job.tick_size);
  if (!anchors) return unexpected(std::move(anchors.error()));

  wc::manual::ManualCount count;
  count.rule_set = job.rule_set;
  count.tick_size = job.tick_size;
  count.direction = job.direction;
  count.pattern = job.pattern;
  count.anchors.reserve(anchors->size());
  for (const auto& a : *anchors) {
    // The label is cast by number, so the session's anchor labels and wc::PointLabel must stay
    // numbered alike.
    count.anchors.push_back({a.anchor_id, a.bar_index, a.time_ms, a.price, static_cast<wc::PointLabel>(a.label)});
  }
  auto manual = wc::manual::validate_manual_count(count);
  if (!manual) return unexpected(manual_engine_error(std::move(manual.error())));
  // The analysis is the expensive part, so a cancelled request stops before it. The engine also
  // receives the token and can stop midway.
  VD_TRY(check_request_cancelled(token));

  auto frame = guidance_frame(job.primary_frame, job.primary_granularity, job.rule_set);
  if (!frame) return unexpected(std::move(frame.error()));
  // The requested number of candidates is capped at 128: 20 stays 20, 500 becomes 128.
  const auto settings = guidance_settings(*frame, job.tick_size, std::min<std::uint64_t>(job.max_candidates, 128));
  // An empty engine in the job means the default one; a caller can supply another to replace the
  // analysis.
  const GuidanceEngine& run = job.engine ? job.engine : default_guidance_engine();
  // The analysis cursor is the time of the last loaded bar, not the replay cursor's time.
  auto analysis = run(job.rule_set, frame->wave_bars, frame->wave_bars.back().time_ms, settings,
                                        token.get());
  if (!analysis) return unexpected(WaveCommandError::from_core_error(std::move(analysis.error())));
  auto public_frame = wave_types::to_public_result(frame_metadata(*frame), *analysis);
  if (!public_frame) return unexpected(std::move(public_frame.error()));

  std::optional<std::string> own_id;
  // The engine may find the very count the user drew. Its public id is used to drop it, so that a
  // count is not offered as an alternative to itself. Without an evaluation there is no id and
  // nothing is excluded by it.
  if (manual->evaluation) own_id = wave_types::candidate_public_id(manual->evaluation->candidate_key);
  ManualValidationResponse response;
  response.alternatives = drop_excluded_candidates(std::move(public_frame->candidates),
                                                   own_id ? std::optional<std::string_view>(*own_id) : std::nullopt,
                                                   kManualAlternatives);
  response.findings = collect_public_findings(manual->findings);
  response.validity = manual_validity_text(manual->validity);
  response.normalized_anchors.reserve(job.anchors.size());
  // The response takes the anchors from the job, not the normalized ones that went to the rule
  // check.
  for (const auto& a : job.anchors) response.normalized_anchors.push_back({a.anchor_id, a.label, a.time_ms, a.price});
  // The fingerprint covers validity, anchors, findings and alternatives, so all four must be final
  // by now. The context is not passed in, so a new request generation alone does not change these
  // inputs.
  auto id = wave_types::manual_result_to_public(response.validity, response.normalized_anchors, response.findings,
                                                response.alternatives);
  if (!id) return unexpected(serialization_failed());
  response.context = job.context;
  // Must follow the copy of the job's context, which would otherwise overwrite it.
  response.context.result_fingerprint = std::move(*id);
  VD_TRY(check_request_cancelled(token));
  // Serialization has to come before the response is moved into the output.
  auto bytes = serialize_manual_validation_response(response);
  if (!bytes) return unexpected(std::move(bytes.error()));
  return ManualValidationOutput{std::move(response), std::move(*bytes)};
}

// Gathers what the work needs, in an order that decides which error the caller sees: ticket,
// replay capture, a check that the request is still current, revealed cursor, bars, then price
// precision. The result carries the ticket and the snapshot along because finish_guidance_request
// needs both.
WaveCommandResult<GuidancePreparation> prepare_guidance_request(WaveSessionManager& manager,
                                                                const replay::ReplayEngine& replay,
                                                                const WaveRequestKey& key, std::uint64_t project_id,
                                                                tickbin::Granularity g, std::uint64_t max_bars) {
  auto ticket = manager.begin_unconstrained_request(key);
  if (!ticket) return unexpected(std::move(ticket.error()));
  auto captured = capture_replay_cursor(replay, project_id);
  if (!captured) return unexpected(WaveCommandError::from_frame_error(std::move(captured.error())));
  // A request superseded or cancelled by now says so before the cursor, the
  // bars or the price precision can refuse it.
  VD_TRY(manager.ensure_request_current(key, *ticket));
  const ReplayCursorSnapshot snapshot = captured->cursor_view();
  auto revealed_ns = cursor_not_revealed_error(snapshot.revealed_tick_ns);
  if (!revealed_ns) return unexpected(std::move(revealed_ns.error()));
  auto bars = load_primary_frame(snapshot, g, max_bars);
  if (!bars) return unexpected(WaveCommandError::from_frame_error(std::move(bars.error())));
  auto tick = check_price_precision(snapshot.price_digits);
  if (!tick) return unexpected(std::move(tick.error()));
  // Both times are floored to milliseconds. Without a visible end, the nanosecond after the
  // revealed tick stands in for it: a tick at 5,999,999 ns gives a cursor of 5 ms and an end of
  // 6,000,000 ns, or 6 ms.
  WaveResponseContext context{snapshot.project_id,   snapshot.symbol,
                              ticket->generation,    snapshot.data_revision,
                              snapshot.cursor_index, floor_ns_to_ms(*revealed_ns),
                              floor_ns_to_ms(snapshot.visible_end_ns.value_or(*revealed_ns + 1)), {}};
  return GuidancePreparation{key, std::move(*ticket), std::move(*captured), std::move(*bars), *tick, std::move(context)};
}

// Runs the work under the key, ticket and snapshot of the preparation, so it must get the same
// manager that issued the ticket. It does not read prepared.bars, which the caller may already
// have moved out.
WaveCommandResult<std::string> finish_guidance_request(WaveSessionManager& manager, const replay::ReplayEngine& replay,
                                                       const GuidancePreparation& prepared,
                                                       const std::function<WaveCommandResult<std::string>()>& work) {
  return run_permitted_work(manager, replay, prepared.key, prepared.ticket, &prepared.snapshot, work);
}

WaveCommandResult<std::string> validate_manual_count_request(WaveSessionManager& manager,
                                                              const replay::ReplayEngine& replay,
                                                              const wave_commands::WaveManualValidationRequest& request,
                                                              GuidanceEngine engine) {
  // Checked before a ticket is requested, so a malformed request never reaches the session
  // manager.
  auto checked = wave_commands::check_manual_request(request);
  if (!checked) return unexpected(std::move(checked.error()));
  ManualValidationJob job;
  job.anchors = session_anchors(request.anchors);

  const auto& overrides = request.overrides;
  // The default applies both when there are no overrides and when the overrides leave this field
  // out.
  const std::uint64_t max_bars =
      overrides && overrides->max_primary_bars ? *overrides->max_primary_bars : kManualDefaultMaxPrimaryBars;
  job.max_candidates = overrides && overrides->max_candidates_per_frame ? *overrides->max_candidates_per_frame
                                                                        : kManualDefaultMaxCandidates;
  auto prepared = prepare_guidance_request(manager, replay, checked->key, request.project_id,
                                           request.primary_granularity, max_bars);
  if (!prepared) return unexpected(std::move(prepared.error()));
  job.primary_granularity = request.primary_granularity;
  // The bars are moved to avoid copying them, while the context is copied.
  job.primary_frame = std::move(prepared->bars);
  job.context = prepared->context;
  job.rule_set = checked->rule_set;
  job.tick_size = prepared->tick_size;
  job.direction = checked->down ? wc::WaveDirection::Down : wc::WaveDirection::Up;
  job.pattern = checked->pattern;
  job.engine = std::move(engine);
  // The lambda refers to the local job and preparation, so it must not be kept or run after this
  // function returns.
  return finish_guidance_request(manager, replay, *prepared, [&]() -> WaveCommandResult<std::string> {
    auto out = manual_validation_worker(job, prepared->ticket.token);
    if (!out) return unexpected(std::move(out.error()));
    // The bytes are a member of a local result, which a return does not move by itself, hence the
    // explicit move.
    return std::move(out->bytes);
  });
}

}  // namespace vd::wave_session
