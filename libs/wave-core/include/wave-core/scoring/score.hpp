// The score scale of the wave engine: unsigned 16-bit basis points, valid
// from 0 to 10000 (a perfect score), combined in integer arithmetic with
// halves rounded up. Displayed values are written on a 0..100 scale.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.hpp"
#include "wave-core/scoring/guideline.hpp"
#include "wave-core/types.hpp"

namespace vd::wave_core::scoring {

using Score = std::uint16_t;
inline constexpr Score kMaxScore = 10000;

template <class T>
using Scored = Result<T, ScoringInvariant>;

// A score as written into an evidence record: 4000 becomes 40.0.
inline double score_display(Score s) { return static_cast<double>(s) / 100.0; }

// The arithmetic mean rounded to the nearest integer, halves up. Fails with
// the guideline's ScoringInvariant for an empty list or a result above 10000.
Scored<Score> score_mean(std::span<const Score> scores, GuidelineCode guideline);

// numerator / denominator in basis points, halves up. Fails with the
// guideline's ScoringInvariant when the fraction exceeds 1 or the
// denominator is 0.
Scored<Score> score_fraction(std::uint64_t numerator, std::uint64_t denominator, GuidelineCode guideline);

}  // namespace vd::wave_core::scoring
