// Stability evidence: how fragile a hard-valid count is, apart from how well
// it fits. Four measures come from the count itself (confirmation coverage,
// endpoint state, pivot strength, path cleanliness); the ranking adds the
// fifth, competition separation, and aggregates all five.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "wave_core/scoring/evidence.hpp"
#include "wave_core/scoring/score.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::scoring {

// Pivot strength in thousandths of an ATR -> score.
inline constexpr std::array<ScoreKnot, 5> PIVOT_STRENGTH_KNOTS{{
    {0, 0},
    {750, 4000},
    {1250, 6000},
    {2000, 8000},
    {3000, 10000},
}};

inline constexpr Score kConfirmationCoverageWeight = 2000;
inline constexpr Score kEndpointStateWeight = 2000;
inline constexpr Score kPivotStrengthWeight = 2500;
inline constexpr Score kPathCleanlinessWeight = 1500;

// A strength in thousandths of an ATR, capped at 1,000,000 ATR.
struct QuantizedStrength {
  std::uint64_t thousandths = 0;
  bool capped = false;  // the strength exceeded 1,000,000 ATR
};

// Fails ("STB-G-003") for a NaN, infinite or negative strength.
Scored<QuantizedStrength> quantize_strength(double strength_atr);

// The four intrinsic stability records of a count, in the order
// confirmationCoverage, endpointState, pivotStrength, pathCleanliness, each
// applied with contribution 0. Their weights total 8000: they aggregate
// only once the ranking has added competition separation.
// points: the count's points, origin first; selected_edge_count: pivot-graph
// edges on the search path that produced it; skipped_internal_pivot_count:
// pivots those edges step over.
Scored<std::vector<ScoreEvidence>> intrinsic_stability_evidence(std::span<const WavePivot> points,
                                                                std::uint64_t selected_edge_count,
                                                                std::uint64_t skipped_internal_pivot_count);

// A count's pattern fit and its four intrinsic stability records.
struct CandidateScoring {
  std::vector<ScoreEvidence> fit_evidence;  // with contributions, as the fit aggregated them
  Score fit_score = 0;
  RuleSet rule_set;                               // the classic rule set both were made under
  std::vector<ScoreEvidence> stability_evidence;  // intrinsic_stability_evidence's four records
};

// Scores one candidate count: UnsupportedRuleSet for an unrecognised rule
// set, then the fit's failures unchanged, then those of the stability
// measures. The ranking adds competition separation to the stability
// records and aggregates them; a learner's count is scored with
// points - 1 selected edges and none skipped.
Scored<CandidateScoring> stability_score(const RuleSet& rule_set, WavePattern pattern,
                                         std::span<const WavePivot> points, double tick_size,
                                         std::uint64_t selected_edge_count,
                                         std::uint64_t skipped_internal_pivot_count);

}  // namespace vd::wave_core::scoring
