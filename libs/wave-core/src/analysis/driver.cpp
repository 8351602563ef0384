#include "wave_core/analysis.hpp"

namespace vd::wave_core::search {

WaveResult<FrameSearchResult> search_classic(const RuleSet& rule_set, std::uint64_t bar_count,
                                             std::int64_t cursor_time_ms, ScalePivots pivots, ScaleGraph graph,
                                             const AnalysisConfig& config,
                                             const constraints::ConstraintSet* constraints,
                                             const CancelFlag* cancel) {
  (void)constraints;
  (void)cancel;
  FrameSearchResult out;
  out.analysis.rule_set = rule_set;
  out.analysis.frame_profile = config.frame_profile;
  out.analysis.bar_count = bar_count;
  out.analysis.cursor_time_ms = cursor_time_ms;
  out.analysis.pivots = std::move(pivots);
  out.analysis.graph = std::move(graph);
  return out;
}

}  // namespace vd::wave_core::search
