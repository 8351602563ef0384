// The analysis worker: the blocking body of one analysis request. It runs the
// primary, higher and lower frames side by side, each on a thread of its own
// (a failure of the primary fails the request; one of the higher or lower
// frame becomes a warning and the frame is left out),
// aligns the three selections and analyses the primary and lower frames again
// around the chosen counts, annotates every primary count with its relations
// to the neighbouring frames, sums the frames up in the synthesis, raises the
// warnings, fingerprints the result and writes the response through the
// payload gate.
//
// It takes no lock: the request token is read with one atomic load between
// stages and handed to every engine run, so a superseded or cancelled request
// stops early.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wave/analysis/alignment.hpp"
#include "wave/analysis/constrained.hpp"
#include "wave/analysis/frame_run.hpp"
#include "wave/analysis/response.hpp"
#include "wave/commands/transport.hpp"
#include "wave/session/frame.hpp"

namespace vd::wave_session {

struct AnalysisJob {
  WaveResponseContext context;  // the fingerprint is filled by the worker
  WaveRulesetInfo ruleset;
  FrameRunSettings run_settings;
  WaveTimeframeMapping mapping;
  LoadedWaveFrame primary;
  std::optional<LoadedWaveFrame> higher;
  std::optional<LoadedWaveFrame> lower;
  // Why an auxiliary frame the mapping names could not be loaded when its
  // bars failed their checks: it becomes that frame's analysis-failed warning
  // instead of failing the request.
  std::optional<WaveCommandError> higher_failure;
  std::optional<WaveCommandError> lower_failure;
  std::vector<std::string> defaulted_settings;
  std::shared_ptr<const std::vector<WaveFrameRun>> cached_runs;
  IncrementalEngine engine;
  // Present for a constrained analysis: the primary frame runs under this set
  // and the answer is the constrained response.
  std::optional<wave_constraints::ValidatedWaveConstraints> constraints;
};

struct AnalysisWorkerOutput {
  std::vector<WaveFrameRun> runs;  // primary first
  std::string bytes;               // the compact JSON, through the payload gate
  // One of the two: the analysis, or the constrained response around it.
  std::shared_ptr<const WaveAnalysisResponse> response;
  std::shared_ptr<const WaveConstrainedResponse> constrained;
  // Where the frames' texts lie in `bytes`, and the lower frame's pieces
  // deflated while the document was put together.
  wave_commands::TransportPlan transport;
};

WaveCommandResult<AnalysisWorkerOutput> run_analysis_worker(const AnalysisJob& job, const WaveRequestToken& token);

// The frames the worker analysed, as the synthesis changes them.
struct AnalysedFrames {
  SharedFrame primary;
  SharedFrame higher;
  SharedFrame lower;
  std::string primary_id;
  std::optional<std::string> higher_id;
  std::optional<std::string> lower_id;
};

// Aligns the three selections; when a selection is made, analyses the
// primary and the lower frame again pinned to their chosen candidates' spans
// (a new run replaces the frame's run in `runs`, its result and id) and
// aligns again. The selection, none, or a re-run's error.
WaveCommandResult<std::optional<MtfSelection>> align_and_pin_spans(const AnalysisJob& job,
                                                                  const WaveRequestToken& token,
                                                                  std::vector<WaveFrameRun>& runs, AnalysedFrames& frames);

// The summary of the three frames: relations by the direction of the
// selected candidates, coverage by the frames present, provisional when any
// frame still forms a bar or shows a provisional selection.
// With a selected primary candidate, one evidence item per auxiliary frame
// with a selected candidate (higher, then lower).
WaveSynthesis summarize_synthesis(const wave_types::PublicWaveFrame& primary,
                                  const wave_types::PublicWaveFrame* higher,
                                  const wave_types::PublicWaveFrame* lower, std::string_view synthesis_profile);

// The evidence of one auxiliary frame's relation (supports / conflicts) to
// the primary selection: the two candidates, their terminal pivots, and
// whether anything in it is still provisional.
wave_types::WaveRuleEvidence synthesis_relation_evidence(const wave_types::PublicCandidate& primary,
                                                         bool auxiliary_forming, WaveFrameRole role,
                                                         const wave_types::PublicCandidate& auxiliary,
                                                         WaveRelation relation, std::string_view synthesis_profile);

const wave_types::PublicCandidate* selected_candidate(const wave_types::PublicWaveFrame& frame);

// The warnings of loading: defaulted settings, frames the mapping names but
// that did not load, a forming higher bar, a truncated lower frame, market
// gaps (unsorted; the failure warnings of the runs come before them).
void append_loading_warnings(const AnalysisJob& job, std::vector<WaveWarning>& warnings);

}  // namespace vd::wave_session
