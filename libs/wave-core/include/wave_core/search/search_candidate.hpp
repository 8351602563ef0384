// One candidate count of the search as the later stages read it (the wave
// trees and the recursive integration): its pattern, direction and pivots,
// its priority key, its hard-rule findings and a short summary of its
// completion projection.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wave_core/candidate.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/search/priority.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core {

// Which projection a candidate has: its id and the ids of its target zones,
// channel and time windows.
struct ProjectionSummary {
  std::string projection_id;
  std::vector<std::string> references;
  bool operator==(const ProjectionSummary&) const = default;
};

struct SearchCandidate {
  std::string id;
  WavePattern pattern = WavePattern::Impulse;
  WaveDirection direction = WaveDirection::Up;
  std::vector<WavePivot> pivots;  // origin first
  PriorityKey priority_key;
  std::vector<RuleFinding> findings;
  std::optional<ProjectionSummary> projection;
  bool operator==(const SearchCandidate&) const = default;
};

// The search's candidate order: priority key, then id ascending (bytewise).
bool search_candidate_before(const SearchCandidate& a, const SearchCandidate& b);

}  // namespace vd::wave_core
