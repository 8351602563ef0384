#include "wave/analysis/worker.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "common/parallel_parts.hpp"
#include "wave/analysis/alignment.hpp"
#include "wave/analysis/payload.hpp"
#include "wave/session/public_id.hpp"

namespace vd::wave_session {

namespace {

// {"code": <error code>, "core": <the error's details or null>}, keys in byte order.
std::string failure_details(const WaveCommandError& error) {
  return wave_types::write_json_text([&](auto& w) {
    w.begin_object();
    w.key("code");
    w.string(as_str(error.code));
    w.key("core");
    if (error.details_json) {
      w.raw_value(*error.details_json);
    } else {
      w.null();
    }
    w.end_object();
  });
}

// An auxiliary frame's run: appended with its result kept, or its failure
// made the frame's warning; a discarded request fails the worker.
WaveCommandStatus absorb_auxiliary_run(const LoadedWaveFrame& frame, WaveCommandResult<WaveFrameRun> run,
                                       WaveWarningCode failed_code, std::vector<WaveFrameRun>& runs,
                                       std::vector<WaveWarning>& warnings, SharedFrame& result,
                                       std::optional<std::string>& id) {
  if (!run) {
    if (run.error().handling == WaveErrorHandling::Discard) return unexpected(std::move(run.error()));
    warnings.push_back(make_warning(failed_code, frame.role, failure_details(run.error())));
    return {};
  }
  result = run->result;
  id = run->frame_result_id;
  replace_frame_run(runs, std::move(*run));
  return {};
}

// The reply pieces of frame texts that are final before the reply is put
// together, deflated by threads that have nothing else to do: each text is
// added as it becomes final, and whichever thread is idle takes the next
// piece of the earliest text that has one left. The transport finds the
// pieces by their bytes, so a text the reply then changes only costs the
// time its pieces took.
class ReplyPieceDrain {
 public:
  void add(std::shared_ptr<const std::string> text) {
    auto pieces = std::make_shared<wave_commands::PreparedPieces>(std::move(text));
    const std::lock_guard lock(mutex_);
    texts_.push_back(std::move(pieces));
  }
  // Deflates one piece; false once no added text has one left.
  bool prepare_next() {
    for (std::size_t i = 0;; ++i) {
      wave_commands::PreparedPieces* pieces = nullptr;
      {
        const std::lock_guard lock(mutex_);
        if (i >= texts_.size()) return false;
        pieces = texts_[i].get();  // kept alive by texts_, which only grows
      }
      if (pieces->prepare_next()) return true;
    }
  }
  // Deflates pieces until `go_on()` turns false or none is left. A piece is
  // never cut short: the caller may wait up to one piece's deflate.
  template <class GoOn>
  void prepare_while(GoOn go_on) {
    while (go_on() && prepare_next()) {
    }
  }
  // For the transport, once no thread prepares any more.
  std::vector<std::shared_ptr<const wave_commands::PreparedPieces>> taken() {
    const std::lock_guard lock(mutex_);
    return {texts_.begin(), texts_.end()};
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<wave_commands::PreparedPieces>> texts_;
};

// The first run of each frame the job holds (primary, higher, lower), each on
// a thread of its own. A run reads only the job and writes only its own
// slot, so each comes out as it would alone; the frame-result ids, hashed
// two texts at a time as the runs finish, are set once all have, but for a
// text the pairing left (its id stays empty until the caller finishes it).
// Each thread also indexes its frame's result for the scans across the
// frames that follow the runs, which would otherwise index all three on one
// thread. With a drain, the primary's and higher's texts are added to it as
// their runs end, and a thread whose run ended deflates their pieces while
// a single run is left (mostly the lower's, the longest): that run keeps one
// core and shares the other only with the helpers it wakes, where with two
// runs left both cores are theirs. The lower's text is added by the caller
// once the span pins leave it final.
std::vector<WaveCommandResult<WaveFrameRun>> run_frames_side_by_side(const AnalysisJob& job,
                                                                     std::span<const WaveFrameRun> cached,
                                                                     const WaveRequestToken& token,
                                                                     FrameLookupSet& lookups, FrameIdPairing& ids,
                                                                     ReplyPieceDrain* drain) {
  std::vector<const LoadedWaveFrame*> frames{&job.primary};
  if (job.higher) frames.push_back(&*job.higher);
  if (job.lower) frames.push_back(&*job.lower);
  std::vector<std::optional<WaveCommandResult<WaveFrameRun>>> slots(frames.size());
  std::vector<IndexedFrame> indexed(frames.size());
  std::atomic<std::size_t> running{frames.size()};
  run_each(frames.size(), static_cast<unsigned>(frames.size()), [&](std::size_t i) {
    const LoadedWaveFrame& frame = *frames[i];
    const WaveFrameRun* earlier = find_frame_run(cached, frame_key(frame));
    auto run = i == 0 && job.constraints
                   ? run_incremental_constrained(job.engine, frame, job.run_settings, nullptr, job.constraints->set,
                                                 token, FrameIdHashing::ByCaller)
                   : run_incremental_automatic(job.engine, frame, job.run_settings, earlier, token,
                                               FrameIdHashing::ByCaller);
    ids.arrive(i, run && run->frame_result_id.empty() ? run->result_text : nullptr);
    if (run) indexed[i] = IndexedFrame::of(run->result);
    const bool add = drain != nullptr && run && run->result_text && frames[i] != (job.lower ? &*job.lower : nullptr);
    if (add) drain->add(run->result_text);
    slots[i].emplace(std::move(run));
    running.fetch_sub(1, std::memory_order_acq_rel);
    if (drain != nullptr) drain->prepare_while([&] { return running.load(std::memory_order_acquire) == 1; });
  });
  for (auto& entry : indexed) lookups.add(std::move(entry));
  std::vector<WaveCommandResult<WaveFrameRun>> out;
  out.reserve(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto& run = *slots[i];
    if (run && run->frame_result_id.empty() && !ids.left(i)) run->frame_result_id = ids.take(i);
    out.push_back(std::move(run));
  }
  return out;
}

// Analyses the frame again around its selected candidate's span; a new run
// replaces the frame's run, result and frame-result id.
WaveCommandStatus pin_selected_span(const AnalysisJob& job, const LoadedWaveFrame& frame,
                                    std::span<const WaveFrameRun> cached, const WaveRequestToken& token,
                                    std::vector<WaveFrameRun>& runs, SharedFrame& result, std::string& id) {
  const auto* chosen = selected_candidate(*result);
  if (chosen == nullptr) return {};
  const SharedFrame seen = result;  // keeps the candidate and pivots alive while the result is replaced
  const std::string key = frame_key(frame);
  auto rerun = span_pinned_rerun(job.engine, frame, job.run_settings, find_frame_run(cached, key), *chosen,
                                 seen->pivots, token);
  if (!rerun) return unexpected(std::move(rerun.error()));
  if (!*rerun) return {};
  result = (*rerun)->result;
  id = (*rerun)->frame_result_id;
  replace_frame_run(runs, std::move(**rerun));
  return {};
}

bool candidate_provisional(const wave_types::PublicWaveFrame& frame) {
  const auto* c = selected_candidate(frame);
  return frame.has_forming_bar || (c != nullptr && c->provisional);
}

WaveRelation relation_to(const wave_types::PublicCandidate& primary, const wave_types::PublicWaveFrame* other) {
  if (other == nullptr) return WaveRelation::Unavailable;
  const auto* c = selected_candidate(*other);
  if (c == nullptr) return WaveRelation::Neutral;
  return c->direction == primary.direction ? WaveRelation::Supports : WaveRelation::Conflicts;
}

}  // namespace

const wave_types::PublicCandidate* selected_candidate(const wave_types::PublicWaveFrame& frame) {
  if (!frame.selected_candidate_id) return nullptr;
  for (const auto& c : frame.candidates) {
    if (c.id == *frame.selected_candidate_id) return &c;
  }
  return nullptr;
}

wave_types::WaveRuleEvidence synthesis_relation_evidence(const wave_types::PublicCandidate& primary,
                                                         bool auxiliary_forming, WaveFrameRole role,
                                                         const wave_types::PublicCandidate& auxiliary,
                                                         WaveRelation relation, std::string_view synthesis_profile) {
  const std::string primary_pivot = primary.pivot_ids.empty() ? std::string() : primary.pivot_ids.back();
  const std::string auxiliary_pivot = auxiliary.pivot_ids.empty() ? std::string() : auxiliary.pivot_ids.back();
  const bool provisional = primary.provisional || auxiliary.provisional || auxiliary_forming;
  const std::string_view role_text = frame_role_text(role);
  const std::string_view relation_word = relation_text(relation);

  wave_types::WaveRuleEvidence e;
  e.id = wave_types::public_id("synthesis-evidence", {wave_types::kIdSchemaPart, role_text, primary.id, auxiliary.id,
                                                      primary_pivot, auxiliary_pivot, relation_word,
                                                      provisional ? "true" : "false"});
  e.registry_id = std::string(synthesis_profile) + ":" + std::string(role_text);
  e.status = relation_word;
  e.message_key = "wave.synthesis." + std::string(role_text) + "." + std::string(relation_word);
  if (!primary_pivot.empty()) e.involved_pivot_ids.push_back(primary_pivot);
  if (!auxiliary_pivot.empty()) e.involved_pivot_ids.push_back(auxiliary_pivot);
  e.actual = wave_types::JsonValue::object();
  e.actual.set("auxiliaryCandidateId", auxiliary.id)
      .set("auxiliaryTerminalPivotId", auxiliary_pivot)
      .set("primaryCandidateId", primary.id)
      .set("primaryTerminalPivotId", primary_pivot)
      .set("provisional", provisional)
      .set("role", role_text);
  e.expected = wave_types::JsonValue::object();
  e.expected.set("policy", "sameDirectionSupportsOppositeDirectionConflicts").set("relation", relation_word);
  return e;
}

WaveSynthesis summarize_synthesis(const wave_types::PublicWaveFrame& primary,
                                  const wave_types::PublicWaveFrame* higher,
                                  const wave_types::PublicWaveFrame* lower, std::string_view synthesis_profile) {
  WaveSynthesis s;
  s.provisional = candidate_provisional(primary) || (higher != nullptr && candidate_provisional(*higher)) ||
                  (lower != nullptr && candidate_provisional(*lower));
  const auto* chosen = selected_candidate(primary);
  if (chosen == nullptr) {
    s.alignment = WaveAlignment::Undetermined;
    s.coverage = WaveCoverage::None;
    s.higher_relation = WaveRelation::Undetermined;
    s.lower_relation = WaveRelation::Undetermined;
    return s;
  }
  s.higher_relation = relation_to(*chosen, higher);
  s.lower_relation = relation_to(*chosen, lower);
  s.coverage = higher && lower ? WaveCoverage::Full
               : higher || lower ? WaveCoverage::Partial
                                 : WaveCoverage::PrimaryOnly;
  if (s.higher_relation == WaveRelation::Conflicts || s.lower_relation == WaveRelation::Conflicts) {
    s.alignment = WaveAlignment::Conflicting;
  } else if (s.higher_relation != WaveRelation::Supports || s.lower_relation != WaveRelation::Supports) {
    s.alignment = WaveAlignment::Mixed;
  } else {
    s.alignment = WaveAlignment::Aligned;
  }
  const std::pair<WaveFrameRole, const wave_types::PublicWaveFrame*> auxiliaries[] = {
      {WaveFrameRole::Higher, higher}, {WaveFrameRole::Lower, lower}};
  for (const auto& [role, frame] : auxiliaries) {
    const auto* other = frame ? selected_candidate(*frame) : nullptr;
    if (other == nullptr) continue;
    const WaveRelation relation = role == WaveFrameRole::Higher ? s.higher_relation : s.lower_relation;
    s.evidence.push_back(
        synthesis_relation_evidence(*chosen, frame->has_forming_bar, role, *other, relation, synthesis_profile));
  }
  s.primary_candidate_id = chosen->id;
  return s;
}

void append_loading_warnings(const AnalysisJob& job, std::vector<WaveWarning>& warnings) {
  if (!job.defaulted_settings.empty()) {
    std::string details = wave_types::write_json_text([&](auto& w) {
      w.begin_object();
      w.key("fields");
      wave_types::write_string_array(w, std::span<const std::string>(job.defaulted_settings));
      w.end_object();
    });
    warnings.push_back(make_warning(WaveWarningCode::ProjectWaveSettingsDefaulted, std::nullopt, std::move(details)));
  }
  if (job.mapping.higher && !job.higher && !job.higher_failure) {
    warnings.push_back(make_warning(WaveWarningCode::HigherTimeframeUnavailable, WaveFrameRole::Higher));
  }
  if (job.mapping.lower && !job.lower && !job.lower_failure) {
    warnings.push_back(make_warning(WaveWarningCode::LowerTimeframeUnavailable, WaveFrameRole::Lower));
  }
  if (job.higher && job.higher->has_forming_bar) {
    warnings.push_back(make_warning(WaveWarningCode::FormingHigherTimeframeBar, WaveFrameRole::Higher));
  }
  if (job.lower && job.lower->lower_truncated) {
    warnings.push_back(make_warning(WaveWarningCode::LowerTimeframeTruncated, WaveFrameRole::Lower));
  }
  for (const LoadedWaveFrame* f : {&job.primary, job.higher ? &*job.higher : nullptr, job.lower ? &*job.lower : nullptr}) {
    if (f != nullptr && f->market_gap) warnings.push_back(make_warning(WaveWarningCode::ValidMarketGap, f->role));
  }
}

WaveCommandResult<std::optional<MtfSelection>> align_and_pin_spans(const AnalysisJob& job,
                                                                  const WaveRequestToken& token,
                                                                  std::vector<WaveFrameRun>& runs, AnalysedFrames& f) {
  auto selection = align_frame_selections(f.primary, f.higher.get(), f.lower);
  if (!selection) return std::optional<MtfSelection>();
  const std::span<const WaveFrameRun> cached =
      job.cached_runs ? std::span<const WaveFrameRun>(*job.cached_runs) : std::span<const WaveFrameRun>();
  VD_TRY(pin_selected_span(job, job.primary, cached, token, runs, f.primary, f.primary_id));
  if (f.lower && job.lower) {
    std::string id = f.lower_id.value_or(std::string());
    VD_TRY(pin_selected_span(job, *job.lower, cached, token, runs, f.lower, id));
    f.lower_id = std::move(id);
  }
  return align_frame_selections(f.primary, f.higher.get(), f.lower);
}

WaveCommandResult<AnalysisWorkerOutput> run_analysis_worker(const AnalysisJob& job, const WaveRequestToken& token) {
  VD_TRY(check_request_cancelled(token));
  const std::span<const WaveFrameRun> cached =
      job.cached_runs ? std::span<const WaveFrameRun>(*job.cached_runs) : std::span<const WaveFrameRun>();

  AnalysisWorkerOutput out;
  FrameLookupSet lookups;
  const std::size_t frame_count = 1 + (job.higher ? 1 : 0) + (job.lower ? 1 : 0);
  FrameIdPairing pairing(frame_count, FrameIdPairing::LastText::Left);
  // Under constraints the reply is another document, cut without the frame
  // texts' bounds: nothing is prepared for it.
  std::optional<ReplyPieceDrain> drain;
  if (!job.constraints) drain.emplace();
  auto first = run_frames_side_by_side(job, cached, token, lookups, pairing, drain ? &*drain : nullptr);
  // The run whose id the pairing left: its result and key, to find it again
  // after the span pins (which may replace it).
  std::optional<std::size_t> left_run;
  SharedFrame left_result;
  std::string left_key;
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i] && pairing.left(i)) {
      left_run = i;
      left_result = first[i]->result;
      left_key = first[i]->frame_key;
    }
  }
  auto& primary = first[0];
  if (!primary) return unexpected(std::move(primary.error()));
  // Lives in the run's engine state, which the run list keeps.
  const auto* outcome = constraint_outcome(*primary);
  AnalysedFrames f;
  f.primary = primary->result;
  f.primary_id = primary->frame_result_id;
  out.runs.push_back(std::move(*primary));

  std::vector<WaveWarning> warnings;
  std::size_t next = 1;
  if (job.higher) {
    VD_TRY(absorb_auxiliary_run(*job.higher, std::move(first[next++]), WaveWarningCode::HigherTimeframeAnalysisFailed,
                                out.runs, warnings, f.higher, f.higher_id));
  }
  if (job.lower) {
    VD_TRY(absorb_auxiliary_run(*job.lower, std::move(first[next++]), WaveWarningCode::LowerTimeframeAnalysisFailed,
                                out.runs, warnings, f.lower, f.lower_id));
  }
  if (job.higher_failure) {
    warnings.push_back(make_warning(WaveWarningCode::HigherTimeframeAnalysisFailed, WaveFrameRole::Higher,
                                    failure_details(*job.higher_failure)));
  }
  if (job.lower_failure) {
    warnings.push_back(make_warning(WaveWarningCode::LowerTimeframeAnalysisFailed, WaveFrameRole::Lower,
                                    failure_details(*job.lower_failure)));
  }
  VD_TRY(check_request_cancelled(token));

  // Under constraints the frames are aligned but never analysed again around
  // a span: the engine's constrained search stands.
  auto selection = job.constraints ? WaveCommandResult<std::optional<MtfSelection>>(
                                         align_frame_selections(f.primary, f.higher.get(), f.lower))
                                   : align_and_pin_spans(job, token, out.runs, f);
  if (!selection) return unexpected(std::move(selection.error()));
  // The lower frame's text is final here (the annotation changes the
  // primary only), and most of a step's changed reply pieces lie in it: they
  // and what is left of the other frames' are deflated on whichever core the
  // rest of the tail leaves idle, and the transport finds them ready.
  const WaveFrameRun* lower_run = drain && job.lower ? find_frame_run(out.runs, frame_key(*job.lower)) : nullptr;
  const std::shared_ptr<const std::string> lower_text =
      lower_run != nullptr && f.lower && lower_run->result == f.lower ? lower_run->result_text : nullptr;
  // The annotation needs no id: the text left by the pairing (the last run's,
  // hashed while nothing else would run) is hashed beside it, and the pieces
  // beside the longer of the two.
  std::optional<MtfAnnotation> planned;
  std::atomic<bool> hashed{false};
  run_each(2, 2, [&](std::size_t part) {
    if (part == 0) {
      if (left_run) pairing.finish();
      hashed.store(true, std::memory_order_release);
    } else {
      if (lower_text) drain->add(lower_text);
      planned.emplace(plan_mtf_confirmation(*lookups.of(f.primary), lookups.of(f.higher), lookups.of(f.lower)));
      if (drain) drain->prepare_while([&] { return !hashed.load(std::memory_order_acquire); });
    }
  });
  if (left_run) {
    std::string id = pairing.take(*left_run);
    for (auto& run : out.runs) {
      if (run.frame_key == left_key && run.result == left_result && run.frame_result_id.empty()) {
        run.frame_result_id = id;
      }
    }
    if (f.primary == left_result && f.primary_id.empty()) f.primary_id = id;
    if (f.higher == left_result && f.higher_id && f.higher_id->empty()) f.higher_id = id;
    if (f.lower == left_result && f.lower_id && f.lower_id->empty()) f.lower_id = id;
  }
  // The document is put together beside more of the pieces.
  const auto assemble = [&]() -> WaveCommandStatus {
    // The primary is copied away from its run only when the annotation changes
    // it; then it is written once, for its id and for the reply, and as the
    // annotation changes candidates only, the rest is copied from the text of
    // the primary's run.
    const MtfAnnotation& annotation = *planned;
    if (annotation.changes(*f.primary)) annotation.apply(frame_result_mut(f.primary));
    const auto& relations = annotation.relations;
    const WaveFrameRun* primary_run = find_frame_run(out.runs, frame_key(job.primary));
    std::string annotated_text;
    std::string_view primary_text;
    if (primary_run != nullptr && primary_run->result == f.primary && primary_run->result_text) {
      primary_text = *primary_run->result_text;
      f.primary_id = primary_run->frame_result_id;
    } else {
      annotated_text =
          wave_types::write_frame_text(*f.primary, primary_run ? written_frame(*primary_run) : wave_types::WrittenFrameRef{})
              .text;
      primary_text = annotated_text;
      f.primary_id = frame_result_id_of_text(annotated_text);
    }

    append_loading_warnings(job, warnings);
    sort_warnings(warnings);

    auto response = std::make_shared<WaveAnalysisResponse>();
    const std::string_view profile = job.ruleset.synthesis_profile;
    response->synthesis = summarize_synthesis(*f.primary, f.higher.get(), f.lower.get(), profile);
    append_parent_child_evidence(response->synthesis, *f.primary, relations, f.higher.get(), f.lower.get(), profile);
    if (*selection) {
      response->synthesis.evidence.push_back(
          parent_to_child_evidence(**selection, *f.primary, f.higher.get(), f.lower.get(), profile));
    }
    response->context = job.context;
    // A constrained answer is fingerprinted once its constraints are applied.
    if (!job.constraints) {
      response->context.result_fingerprint = result_fingerprint(job.ruleset, job.mapping, f.primary_id, f.higher_id,
                                                                f.lower_id, response->synthesis, warnings);
    }
    VD_TRY(check_request_cancelled(token));
    response->ruleset = job.ruleset;
    response->mapping = job.mapping;
    response->primary = std::move(f.primary);
    response->higher = std::move(f.higher);
    response->lower = std::move(f.lower);
    response->warnings = std::move(warnings);

    if (job.constraints) {
      if (outcome == nullptr) throw std::logic_error("constrained mode produces primary metadata");
      FrameResultIds ids{std::move(f.primary_id), std::move(f.higher_id), std::move(f.lower_id)};
      auto constrained = build_constrained_result(std::move(*response), *job.constraints, *outcome, ids);
      if (!constrained) return unexpected(std::move(constrained.error()));
      auto bytes = encode_constrained_response(*constrained);
      if (!bytes) return unexpected(std::move(bytes.error()));
      out.bytes = std::move(*bytes);
      out.constrained = std::make_shared<const WaveConstrainedResponse>(std::move(*constrained));
      return {};
    }
    // The primary's fresh text first: it stands for the annotated frame, and
    // each run's text for the frame that run made.
    std::vector<WrittenFrameText> written{{response->primary.get(), primary_text}};
    for (const auto& run : out.runs) {
      if (run.result && run.result_text) written.push_back({run.result.get(), *run.result_text});
    }
    auto bytes = encode_analysis_response(*response, written, &out.transport.bounds);
    if (!bytes) return unexpected(std::move(bytes.error()));
    out.bytes = std::move(*bytes);
    out.response = std::move(response);
    return {};
  };
  std::optional<WaveCommandStatus> assembled;
  std::atomic<bool> done{false};
  run_each(drain ? 2 : 1, 2, [&](std::size_t part) {
    if (part == 0) {
      assembled.emplace(assemble());
      done.store(true, std::memory_order_release);
    } else {
      drain->prepare_while([&] { return !done.load(std::memory_order_acquire); });
    }
  });
  if (!*assembled) return unexpected(std::move(assembled->error()));
  if (drain) out.transport.prepared = drain->taken();
  return out;
}

}  // namespace vd::wave_session
