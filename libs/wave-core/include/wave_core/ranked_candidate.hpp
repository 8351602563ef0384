// One published count of a frame as the current wave and the teaching
// evaluation read it: the search's ranked output reduced to what those two
// need, so they do not depend on the ranking's working records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wave_core/candidate.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/projection/records.hpp"

namespace vd::wave_core {

struct RankedCandidate {
  std::string id;
  std::vector<WavePivot> points;  // origin first
  CandidateEvaluation evaluation;  // rule set, direction, hard-valid flag, pattern
  std::uint64_t rank = 0;          // 1: primary; 2 and more: alternatives; 0: not published
  projection::CompletionProjection projection;
  std::string sort_text;  // last tie-break of equal rank and id only
};

}  // namespace vd::wave_core
