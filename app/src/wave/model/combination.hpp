// Combination candidates (double and triple zigzag, W-X-Y, W-X-Y-X-Z) in the
// public result: ids scoped to the frame, the components they are built
// from, scores from their components, and the final component's projection
// re-identified as the combination's own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave/model/candidate.hpp"
#include "wave_core/combination.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/recursive/integration.hpp"

namespace vd::wave_types {

// What a frame leg contributes to a candidate's edge ids.
struct LegRef {
  std::string_view key;
  wave_core::PivotId start;
  wave_core::PivotId end;
};

// Whether any point is developing, or (with a provisional-from time T) has a
// time or a confirmation time at or after T.
bool points_provisional(std::span<const wave_core::WavePivot> points, std::optional<std::int64_t> provisional_from_ms);
// A pivot by the same rule.
bool pivot_provisional(const wave_core::WavePivot& pivot, std::optional<std::int64_t> provisional_from_ms);

// One leg id per consecutive pair of points that a frame leg joins (the first
// such leg in frame order); a pair that no leg joins yields nothing.
std::vector<std::string> candidate_edge_ids(std::span<const wave_core::WavePivot> points,
                                            std::span<const LegRef> legs, WaveFrameRole role);

// A tree proves its candidate's child grammar when it reached the requested
// depth in state recursivelyValidated, with nothing unresolved and every
// terminal confirmed.
bool recursion_validated(const wave_core::recursive::RecursiveStructure* tree);

PublicCandidate combination_candidate_to_public(WaveFrameRole role, const wave_core::RuleSet& rule_set,
                                                std::span<const LegRef> legs,
                                                const wave_core::combination::CombinationCandidate& candidate,
                                                std::optional<std::int64_t> provisional_from_ms,
                                                const wave_core::recursive::RecursiveStructure* tree);

}  // namespace vd::wave_types
