// Score curves and the weighted aggregation of scored evidence, in exact
// integer arithmetic.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "wave_core/scoring/evidence.hpp"
#include "wave_core/scoring/score.hpp"

namespace vd::wave_core::scoring::curves {

// Fit lead over the closest competitor (basis points) -> score.
inline constexpr std::array<ScoreKnot, 4> COMPETITION_SEPARATION_KNOTS{{
    {0, 0},
    {300, 4000},
    {800, 8000},
    {1200, 10000},
}};

inline constexpr Score kCompetitionSeparationWeight = 2000;

// Piecewise-linear curve through the knots, flat outside them; a step is
// rounded to the nearest integer, an exact half away from the segment's
// start. Knot scores must be at most 10000 and positions strictly
// increasing; failures carry the guideline's code.
Scored<Score> piecewise_score(std::uint64_t position, std::span<const ScoreKnot> knots, GuidelineCode guideline);

// The competition-separation record ("STB-G-005", weight 2000) around a raw
// score that the ranking computed; measurements are taken over unchanged.
ScoreEvidence competition_separation_score(EvidenceStatus status, std::vector<EvidenceValue> measurements,
                                           Score raw_score);

// Combines records whose weights total exactly 10000 into one score (the
// weighted sum / 10000, halves up) and splits it into per-record
// contributions by the largest remainder, ties to the earlier record.
// Failures carry "score-aggregate"; the list is dropped on failure.
Scored<WeightedScore> weighted_evidence_score(std::vector<ScoreEvidence> evidence);

}  // namespace vd::wave_core::scoring::curves
