// Validation of a hand-drawn count: the user's anchors are checked against the
// primary frame, judged by the engine under the selected rule set, and
// answered with a verdict, the count's findings and up to three alternatives
// from the automatic analysis of the same frame.
//
// The command registers the request, captures the cursor and loads the bars
// before it looks at the anchors, so a count of any shape supersedes the
// request of its key and is judged against the data it was drawn on. Only the
// worker judges the anchors, under its permit, so a count waits its turn
// behind running analyses like any other; when a newer request of its key
// arrives or the replay session closes meanwhile, that is its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "replay/session_handle.hpp"
#include "wave/analysis/response.hpp"
#include "wave/commands/requests.hpp"
#include "wave/model/candidate.hpp"
#include "wave/model/evidence.hpp"
#include "wave/session/analysis_semaphore.hpp"
#include "wave/session/command_error.hpp"
#include "wave/session/frame.hpp"
#include "wave/session/request.hpp"
#include "wave/session/session_manager.hpp"
#include "wave/snapshot/replay_snapshot.hpp"
#include "wave_core/analysis.hpp"
#include "wave_core/manual.hpp"

namespace vd::wave_session {

inline constexpr std::uint64_t kManualDefaultMaxPrimaryBars = 20'000;
inline constexpr std::uint64_t kManualDefaultMaxCandidates = 32;
inline constexpr std::uint64_t kManualAlternatives = 3;
inline constexpr std::string_view kManualStructureText = "manual anchor structure is invalid";
inline constexpr std::string_view kNoPrimaryBarsText = "primary frame has no visible bars";
inline constexpr std::string_view kDomainSerializationText = "wave domain serialization failed";

// The anchors as the session layer checks them.
std::vector<WaveManualAnchorRequest> session_anchors(std::span<const wave_commands::WaveManualAnchorRequest> anchors);

// An engine refusal of the count's structure is the user's to mend; any other
// engine error keeps its own mapping.
WaveCommandError manual_engine_error(wave_core::WaveAnalysisError error);

// The engine's findings of a count in the public form, in their order.
std::vector<wave_types::WaveRuleEvidence> collect_public_findings(std::span<const wave_core::manual::ManualFinding> items);

std::string_view manual_validity_text(wave_core::manual::ManualValidity validity);

// The primary frame of a manual or teaching run as the analysis modules use
// it: its engine bars (checked), fingerprint, metadata and the standard
// profile of the rule set.
WaveCommandResult<LoadedWaveFrame> guidance_frame(const ReplayFrameBars& bars, tickbin::Granularity g,
                                                  const wave_core::RuleSet& rule_set);

// The automatic analysis settings of a manual or teaching run.
wave_core::AnalysisConfig guidance_settings(const LoadedWaveFrame& frame, double tick_size, std::uint64_t top_k);

// The frame analysis a manual or teaching run calls. Tests put a gated one
// here; empty means wave_core::analysis::analyze.
using GuidanceEngine = std::function<wave_core::WaveResult<wave_core::FrameAnalysis>(
    const wave_core::RuleSet&, std::span<const wave_core::WaveBar>, std::int64_t, const wave_core::AnalysisConfig&,
    const wave_core::CancelFlag*)>;

const GuidanceEngine& default_guidance_engine();

struct ManualValidationJob {
  std::vector<WaveManualAnchorRequest> anchors;
  tickbin::Granularity primary_granularity = tickbin::Granularity::M1;
  ReplayFrameBars primary_frame;
  WaveResponseContext context;  // the fingerprint is filled by the worker
  wave_core::RuleSet rule_set = wave_core::RuleSet::classic(0);
  double tick_size = 0;
  std::uint64_t max_candidates = kManualDefaultMaxCandidates;
  wave_core::WaveDirection direction = wave_core::WaveDirection::Up;
  wave_core::WavePattern pattern = wave_core::WavePattern::Impulse;
  GuidanceEngine engine;
};

struct ManualValidationResponse {
  WaveResponseContext context;
  std::string validity;
  std::vector<wave_types::PublicManualAnchor> normalized_anchors;
  std::vector<wave_types::WaveRuleEvidence> findings;
  std::vector<wave_types::PublicCandidate> alternatives;
};

struct ManualValidationOutput {
  ManualValidationResponse response;
  std::string bytes;  // the reply, as the payload gate measured it
};

// The blocking body. The token is the request's live state byte: the engine
// polls it, so supersession and session close stop a running validation.
WaveCommandResult<ManualValidationOutput> manual_validation_worker(const ManualValidationJob& job,
                                                                   const WaveRequestToken& token);

// Compact JSON of the response through the payload gate.
WaveCommandResult<std::string> serialize_manual_validation_response(const ManualValidationResponse& response);

// What a manual or teaching command holds once admitted: its ticket, the
// replay snapshot it checks again after the work, the primary bars, the price
// tick and the response context (without its fingerprint).
struct GuidancePreparation {
  WaveRequestKey key;
  WaveRequestTicket ticket;
  ReplayAnalysisSnapshot snapshot;
  ReplayFrameBars bars;
  double tick_size = 0;
  WaveResponseContext context;
};

// Admission, cursor capture, the request's currency, then a revealed tick,
// the primary bars and the price tick.
WaveCommandResult<GuidancePreparation> prepare_guidance_request(WaveSessionManager& manager,
                                                                const replay::ReplayEngine& replay,
                                                                const WaveRequestKey& key, std::uint64_t project_id,
                                                                tickbin::Granularity g, std::uint64_t max_bars);

// Runs `work` under one analysis permit, then confirms that the request is
// still current and the replay snapshot unchanged before its bytes go out.
WaveCommandResult<std::string> finish_guidance_request(WaveSessionManager& manager, const replay::ReplayEngine& replay,
                                                       const GuidancePreparation& prepared,
                                                       const std::function<WaveCommandResult<std::string>()>& work);

// The whole command: checks, admission, frame, permit, worker, currency.
WaveCommandResult<std::string> validate_manual_count_request(WaveSessionManager& manager,
                                                              const replay::ReplayEngine& replay,
                                                              const wave_commands::WaveManualValidationRequest& request,
                                                              GuidanceEngine engine = {});

}  // namespace vd::wave_session
