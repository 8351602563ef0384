#include "wave/analysis/worker.hpp"

#include "wave/analysis/payload.hpp"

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

// Runs an auxiliary frame: its run is appended and its result kept, or the
// failure becomes the frame's warning; a discarded request fails the worker.
WaveCommandStatus absorb_auxiliary_run(const AnalysisJob& job, const LoadedWaveFrame& frame,
                                       WaveWarningCode failed_code, const WaveRequestToken& token,
                                       std::vector<WaveFrameRun>& runs, std::vector<WaveWarning>& warnings,
                                       SharedFrame& result, std::optional<std::string>& id) {
  const std::string key = frame_key(frame);
  const WaveFrameRun* cached = job.cached_runs ? find_frame_run(*job.cached_runs, key) : nullptr;
  auto run = run_incremental_automatic(job.engine, frame, job.run_settings, cached, token);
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

WaveSynthesis summarize_synthesis(const wave_types::PublicWaveFrame& primary,
                                  const wave_types::PublicWaveFrame* higher,
                                  const wave_types::PublicWaveFrame* lower) {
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
  if (job.mapping.higher && !job.higher) {
    warnings.push_back(make_warning(WaveWarningCode::HigherTimeframeUnavailable, WaveFrameRole::Higher));
  }
  if (job.mapping.lower && !job.lower) {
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

WaveCommandResult<AnalysisWorkerOutput> run_analysis_worker(const AnalysisJob& job, const WaveRequestToken& token) {
  VD_TRY(check_request_cancelled(token));
  const std::span<const WaveFrameRun> cached =
      job.cached_runs ? std::span<const WaveFrameRun>(*job.cached_runs) : std::span<const WaveFrameRun>();

  AnalysisWorkerOutput out;
  auto primary = run_incremental_automatic(job.engine, job.primary, job.run_settings,
                                           find_frame_run(cached, frame_key(job.primary)), token);
  if (!primary) return unexpected(std::move(primary.error()));
  SharedFrame primary_result = primary->result;
  std::string primary_id = primary->frame_result_id;
  out.runs.push_back(std::move(*primary));

  std::vector<WaveWarning> warnings;
  SharedFrame higher_result, lower_result;
  std::optional<std::string> higher_id, lower_id;
  if (job.higher) {
    VD_TRY(absorb_auxiliary_run(job, *job.higher, WaveWarningCode::HigherTimeframeAnalysisFailed, token, out.runs,
                                warnings, higher_result, higher_id));
  }
  if (job.lower) {
    VD_TRY(absorb_auxiliary_run(job, *job.lower, WaveWarningCode::LowerTimeframeAnalysisFailed, token, out.runs,
                                warnings, lower_result, lower_id));
  }
  VD_TRY(check_request_cancelled(token));

  append_loading_warnings(job, warnings);
  sort_warnings(warnings);

  auto response = std::make_shared<WaveAnalysisResponse>();
  response->synthesis = summarize_synthesis(*primary_result, higher_result.get(), lower_result.get());
  response->context = job.context;
  response->context.result_fingerprint = result_fingerprint(job.ruleset, job.mapping, primary_id, higher_id, lower_id,
                                                            response->synthesis, warnings);
  VD_TRY(check_request_cancelled(token));
  response->ruleset = job.ruleset;
  response->mapping = job.mapping;
  response->primary = std::move(primary_result);
  response->higher = std::move(higher_result);
  response->lower = std::move(lower_result);
  response->warnings = std::move(warnings);

  auto bytes = encode_analysis_response(*response);
  if (!bytes) return unexpected(std::move(bytes.error()));
  out.bytes = std::move(*bytes);
  out.response = std::move(response);
  return out;
}

}  // namespace vd::wave_session
