/*
 * Gives each current-wave entry point an empty or neutral answer, so callers link and run against
 * fixed results. Two functions carry input through: selection keeps the cursor time, and the
 * incremental update hands back the freshly selected wave. No state is shared between the
 * functions, so they can be called in any order.
 */
#include "wave_core/current_wave.hpp"

namespace vd::wave_core::current_wave {

// Not built yet: the records exist so callers compile; results are empty.
std::string hypothesis_digest_id(std::string_view, std::span<const std::string>) { return {}; }
CurrentWaveIds current_wave_ids(const RuleSet&, WavePattern, WaveDirection, std::span<const WavePivot>) { return {}; }
CWaveStageResult c_wave_stage_from_window(const CWaveWindow&, const PivotId&, const std::optional<PivotId>&) {
  return {};
}
CurrentWaveHypothesis hypothesis_from_candidate(const RuleSet&, const CandidateSource&, HypothesisSourceKind,
                                                const RecursiveStructure*, std::optional<CWaveStage>) {
  return {};
}
// Leaves the wave as it was passed in, including the order of whatever it holds.
void rank_and_select(CurrentWave&) {}
// Only the cursor time reaches the result; the other fields keep their defaults, whatever
// candidates are supplied.
CurrentWave select_current_wave(const RuleSet&, std::int64_t cursor_time_ms, std::uint64_t, std::span<const WavePivot>,
                                std::span<const RankedCandidate>, std::span<const RankedCandidate>,
                                std::span<const DevelopingState>, std::span<const CWaveWindow>,
                                std::span<const RecursiveStructure>, const combination::CombinationSearchOutcome*) {
  CurrentWave wave;
  wave.cursor_time_ms = cursor_time_ms;
  return wave;
}
std::vector<BreachedHypothesis> breached_invalidations(std::span<const CurrentWaveHypothesis>,
                                                       std::span<const WavePivot>, std::span<const WaveBar>,
                                                       std::int64_t, std::int64_t) {
  return {};
}
bool continues_hypothesis(const CurrentWaveHypothesis&, const CurrentWaveHypothesis&) { return false; }
// The fresh wave is taken by value, so returning it moves it out, and the previous wave has no
// influence.
CurrentWave current_wave_incremental(const CurrentWave&, CurrentWave fresh, std::span<const WavePivot>,
                                     std::span<const WaveBar>) {
  return fresh;
}

}  // namespace vd::wave_core::current_wave
