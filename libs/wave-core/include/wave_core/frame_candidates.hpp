// The last constraint pass of a frame with combinations: both the ranked and
// the combination candidates are filtered by the hard constraints and the
// pinned count, soft constraints add a bonus, and the survivors share one
// ranking by ranking score plus bonus.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "wave_core/combination.hpp"
#include "wave_core/constraints.hpp"
#include "wave_core/error.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/search/ranking.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::frame {

struct FrameConstraintOutcome {
  std::vector<search::CandidatePreference> preferences;  // new rank order
  std::vector<constraints::ConstraintConflict> conflicts;
  bool empty_due_to_constraints = false;
};

struct LabeledPoint {
  PointLabel label = PointLabel::Origin;
  Pivot pivot;
};

struct FrameCandidateView {
  std::string id;
  std::vector<PivotId> point_ids;
  std::vector<LabeledPoint> labeled_points;
  std::uint64_t rank = 0;  // before the pass
  std::uint16_t ranking_score = 0;
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Impulse;
};

WaveResult<FrameConstraintOutcome> build_frame_candidates(std::vector<search::RankedCandidate>& candidates,
                                                          std::vector<combination::CombinationCandidate>& combinations,
                                                          std::span<const Pivot> pivots, const RuleSet& rule_set,
                                                          double tick_size, const constraints::ConstraintSet& set);

bool compare_frame_candidates(const FrameCandidateView& a, const FrameCandidateView& b,
                              const std::map<std::string, search::CandidatePreference>& preferences);
bool compare_frame_preferences(const search::CandidatePreference& a, const search::CandidatePreference& b,
                               const std::map<std::string, std::uint64_t>& ranks);

}  // namespace vd::wave_core::frame
