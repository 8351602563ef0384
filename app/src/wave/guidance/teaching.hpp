// Grading a learner's attempt at a wave-counting exercise. The automatic
// analysis of the primary frame is the reference: ordinary patterns are
// graded by the engine's teaching evaluation; combination patterns, which the
// engine does not grade, are matched here point by point against the ranked,
// valid combination candidates of the same analysis.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave/guidance/constraints.hpp"
#include "wave/guidance/manual.hpp"
#include "wave_core/teaching.hpp"

namespace vd::wave_session {

inline constexpr std::uint64_t kTeachingDefaultMaxCandidates = 32;

using TeachingScores = wave_core::teaching::TeachingScores;

struct TeachingAttemptJob {
  std::optional<double> invalidation_answer;
  std::optional<double> target_answer;
  std::vector<WaveManualAnchorRequest> anchors;
  std::vector<std::string> considered_candidate_ids;
  std::optional<std::int8_t> relative_degree_answer;
  tickbin::Granularity primary_granularity = tickbin::Granularity::M1;
  wave_core::teaching::TeachingExercise exercise = wave_core::teaching::TeachingExercise::Free;
  ReplayFrameBars primary_frame;
  WaveResponseContext context;
  wave_core::RuleSet rule_set = wave_core::RuleSet::classic(0);
  double tick_size = 0;
  std::uint64_t max_candidates = kTeachingDefaultMaxCandidates;
  wave_core::WaveDirection direction = wave_core::WaveDirection::Up;
  wave_core::WavePattern pattern = wave_core::WavePattern::Impulse;
  std::optional<wave_core::constraints::ConstraintSet> constraints;  // runs the constrained analysis
  GuidanceEngine engine;
  // The constrained analysis; tests may replace it too.
  std::function<wave_core::WaveResult<wave_core::FrameSearchResult>(
      const wave_core::RuleSet&, std::span<const wave_core::WaveBar>, std::int64_t, const wave_core::AnalysisConfig&,
      const wave_core::constraints::ConstraintSet&, const wave_core::CancelFlag*)>
      constrained_engine;
};

struct TeachingAttemptResponse {
  WaveResponseContext context;
  std::string evaluation_profile;
  std::string exercise;
  std::string result;
  bool accepted_alternative = false;
  TeachingScores scores;
  std::vector<std::string> matched_candidate_ids;
  std::vector<std::string> feedback_rule_ids;
  std::vector<wave_types::PublicManualAnchor> normalized_anchors;
  std::vector<wave_types::WaveRuleEvidence> findings;
};

struct TeachingAttemptOutput {
  TeachingAttemptResponse response;
  std::string bytes;  // the reply, as the payload gate measured it
};

// Engine ids of the considered public ids, in their order with repeats;
// ids of no current candidate are dropped.
std::vector<std::string> resolve_considered_candidate_ids(std::span<const std::string> considered,
                                                          std::span<const wave_core::RankedCandidate> candidates);

// The evidence the combination branch adds: whether an authoritative
// candidate matched the learner's count.
wave_types::WaveRuleEvidence teaching_evidence_finding(const TeachingAttemptJob& job, bool matched);

// The content id of a response, over everything it says but the context's
// request identity.
WaveCommandResult<std::string> teaching_result_public_id(const TeachingAttemptResponse& response,
                                                         tickbin::Granularity g, std::string_view source_fingerprint);

// Branch of the combination patterns; `frame` is the analysed frame.
WaveCommandResult<TeachingAttemptResponse> evaluate_combination_teaching_attempt(
    const TeachingAttemptJob& job, std::span<const NormalizedManualAnchor> anchors,
    const wave_core::FrameAnalysis& analysis, const LoadedWaveFrame& frame, const WaveRequestToken& token);

WaveCommandResult<std::string> encode_teaching_response(const TeachingAttemptResponse& response);

WaveCommandResult<TeachingAttemptOutput> teaching_attempt_worker(const TeachingAttemptJob& job,
                                                                 const WaveRequestToken& token);

WaveCommandResult<std::string> evaluate_teaching_attempt_request(
    WaveSessionManager& manager, const replay::ReplayEngine& replay,
    const wave_commands::WaveTeachingAttemptRequest& request, GuidanceEngine engine = {});

}  // namespace vd::wave_session
