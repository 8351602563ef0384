#include "wave_core/incremental.hpp"

namespace vd::wave_core::incremental {

WaveResult<const FrameSearchResult*> IncrementalAnalysis::constrained() const {
  if (const auto* r = std::get_if<FrameSearchResult>(&result)) return r;
  return unexpected(WaveAnalysisError::InvalidConstraintSet{"constrained incremental output mode mismatch"});
}

WaveResult<const FrameAnalysis*> IncrementalAnalysis::automatic() const {
  if (const auto* r = std::get_if<FrameAnalysis>(&result)) return r;
  return unexpected(WaveAnalysisError::InvalidSetting{"automatic incremental output mode mismatch"});
}

WaveResult<IncrementalAnalysis> analyze_incremental(IncrementalRequest request,
                                                    const constraints::ConstraintSet* constraints,
                                                    const CancelFlag* cancel) {
  IncrementalAnalysis out;
  const RuleSet rule_set = profile_rule_set(request.config.frame_profile);
  if (constraints != nullptr) {
    auto r = analysis::analyze_with_constraints(rule_set, request.bars, request.cursor_time_ms, request.config,
                                                *constraints, cancel);
    if (!r) return unexpected(std::move(r).error());
    out.seed_state.frame = r->analysis;
    out.result = std::move(*r);
  } else {
    auto r = analysis::analyze(rule_set, request.bars, request.cursor_time_ms, request.config, cancel);
    if (!r) return unexpected(std::move(r).error());
    out.seed_state.frame = *r;
    out.result = std::move(*r);
  }
  out.full_recompute = true;
  return out;
}

}  // namespace vd::wave_core::incremental
