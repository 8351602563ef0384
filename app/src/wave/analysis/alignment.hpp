// Aligning the selections of the three frames: the primary candidate is
// chosen under the higher frame's current candidate, the lower candidate
// under that primary one. A chosen candidate's frame may then be analysed
// again with the candidate's span pinned, so the engine's output for that
// frame is built around it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wave/analysis/frame_run.hpp"
#include "wave/analysis/relations.hpp"

namespace vd::wave_session {

struct MtfSelection {
  std::string higher_candidate_id;  // the higher frame's current candidate
  std::string primary_candidate_id;
  WaveLegRelation primary_relation;  // the primary candidate under the higher one
  std::optional<std::string> lower_candidate_id;
  std::optional<WaveLegRelation> lower_relation;
};

// Without a higher frame, a current higher candidate or a primary candidate
// that sits cleanly under it: none, and the frames keep the engine's own
// selections. Otherwise the chosen primary (and lower, when one fits)
// candidate becomes its frame's selected and current candidate; a frame that
// changes is copied first when it is shared.
std::optional<MtfSelection> align_frame_selections(SharedFrame& primary, const wave_types::PublicWaveFrame* higher,
                                                   SharedFrame& lower);

// The frame analysed again with four hard constraints (pattern, direction,
// origin and terminal point of `candidate`). None when the candidate cannot
// be pinned or the new result no longer holds it; an engine error unchanged.
WaveCommandResult<std::optional<WaveFrameRun>> span_pinned_rerun(
    const IncrementalEngine& engine, const LoadedWaveFrame& frame, const FrameRunSettings& settings,
    const WaveFrameRun* cached, const wave_types::PublicCandidate& candidate,
    const wave_types::EntryList<wave_types::PublicPivot>& pivots, const WaveRequestToken& token);

// The item that records the search order higher parent, primary child, lower
// child and the invalidation levels each inherits.
wave_types::WaveRuleEvidence parent_to_child_evidence(const MtfSelection& selection,
                                                      const wave_types::PublicWaveFrame& primary,
                                                      const wave_types::PublicWaveFrame* higher,
                                                      const wave_types::PublicWaveFrame* lower,
                                                      std::string_view synthesis_profile);

}  // namespace vd::wave_session
