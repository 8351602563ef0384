// The score scale of the wave engine: unsigned 16-bit basis points, valid
// from 0 to 10000 (a perfect score), combined in integer arithmetic with
// halves rounded up. Displayed values are written on a 0..100 scale.
#pragma once

#include <cstdint>
#include <span>

#include "wave_core/error.hpp"
#include "wave_core/scoring/guideline.hpp"

namespace vd::wave_core::scoring {

using Score = std::uint16_t;
inline constexpr Score kMaxScore = 10000;

// A broken scoring contract is an analysis error (its ScoringInvariant variant).
template <class T>
using Scored = WaveResult<T>;

// The failure of a measure's contract, named by its guideline.
inline Unexpected<WaveAnalysisError> scoring_failure(std::string_view guideline_id, std::string_view reason) {
  return unexpected(WaveAnalysisError{WaveAnalysisError::ScoringInvariant{std::string(guideline_id), reason}});
}
inline Unexpected<WaveAnalysisError> scoring_failure(GuidelineCode guideline, std::string_view reason) {
  return scoring_failure(guideline_text(guideline), reason);
}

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
