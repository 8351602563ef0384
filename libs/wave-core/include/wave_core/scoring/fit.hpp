// Pattern fit: how closely a hard-valid count follows the classic
// proportions of its pattern. Each pattern has a fixed list of measures; each
// measure turns a ratio (price lengths or bar counts of two legs, in
// millionths) into a scored evidence record, and the records combine by fixed
// weights into the fit score.
//
// Leg k of a count runs from point k to point k + 1; its price length is the
// absolute price difference, its bar count the end's bar index minus the
// start's. Ratios, anchors and bounds are millionths (618000 is 0.618) and
// are written into evidence as Numbers (millionths / 1e6).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "wave_core/pivot.hpp"
#include "wave_core/scoring/evidence.hpp"
#include "wave_core/scoring/score.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::scoring::fit {

// The fit score of a count and its evidence with contributions. rule_set is
// a known rule set (the stability score rejects others first). Fails with
// UnsupportedRuleSet "classic-v4" for a combination pattern,
// RuleSetProfileMismatch when the pattern's fit needs a later rule set,
// CandidatePointCount, InvalidSetting "candidate tick_size must be positive",
// or the measure's ScoringInvariant. Running flats, barrier and expanding
// triangles have no verified preference curve: their measures are recorded
// unavailable and their fit is fixed at 5000.
Scored<WeightedScore> fit_score(const RuleSet& rule_set, WavePattern pattern, std::span<const WavePivot> points,
                                double tick_size);

// The name of a rule set's fit geometry, "classic-vN-geometry-v1"; empty for
// an unrecognised rule set.
std::string_view fit_geometry_profile(const RuleSet& rule_set);

inline constexpr Score kUnverifiedFitScore = 5000;

// A ratio in millionths, capped at 1,000,000 (the ratio, not its millionths).
struct QuantizedRatio {
  std::uint64_t millionths = 0;
  bool capped = false;  // the ratio exceeded 1,000,000
  friend bool operator==(QuantizedRatio, QuantizedRatio) = default;
};

// numerator / denominator rounded to millionths, halves away from zero. The
// numerator must be finite and not negative, the denominator finite and
// strictly above minimum_denominator (the tick epsilon for price lengths, 0
// for bar counts), the quotient finite.
Scored<QuantizedRatio> quantize_ratio(double numerator, double denominator, double minimum_denominator,
                                      GuidelineCode guideline);

// The best score over the anchors under the relative-error curve: 10000
// within 3 % of an anchor, 8000 at 6 %, 6000 at 9 %, 0 from 25 %, linear in
// between. The winner is the first anchor to reach the best score (the first
// anchor when all score 0).
struct AnchorScore {
  Score score = 0;
  std::uint64_t anchor = 0;  // millionths
  friend bool operator==(AnchorScore, AnchorScore) = default;
};
Scored<AnchorScore> nearest_anchor_relative_error(std::uint64_t ratio, std::span<const std::uint64_t> anchors,
                                                  GuidelineCode guideline);

// 10000 from ideal_low to ideal_high inclusive, 0 at and beyond the outer
// bounds, linear (halves up) in between. The bounds must not decrease.
Scored<Score> ideal_interval_score(std::uint64_t ratio, std::uint64_t outer_low, std::uint64_t ideal_low,
                                   std::uint64_t ideal_high, std::uint64_t outer_high, GuidelineCode guideline);

// How a measured ratio becomes a score.
struct NearestAnchor {
  std::span<const std::uint64_t> anchors;
};
struct IdealInterval {
  std::uint64_t outer_low = 0;
  std::uint64_t ideal_low = 0;
  std::uint64_t ideal_high = 0;
  std::uint64_t outer_high = 0;
};
using RatioCurve = std::variant<NearestAnchor, IdealInterval>;

// One measure of a leg's price length or bar count over another leg's.
struct LegRatioMeasure {
  RatioCurve curve;
  std::string_view id;
  Score weight = 0;
  GuidelineCode guideline = GuidelineCode::ImpG001;
  EvidenceDimension dimension = EvidenceDimension::PriceGeometry;
  std::size_t numerator_leg = 0;
  std::size_t denominator_leg = 0;
  bool duration = false;  // bar counts instead of price lengths
};

// One applied record per measure, in order. Both legs' bar counts are checked
// (and recorded) for price measures too. Every leg named must lie inside the
// points.
Scored<std::vector<ScoreEvidence>> leg_ratio_evidence(std::span<const WavePivot> points, double tick_size,
                                                      std::span<const LegRatioMeasure> measures);

// A record of a measure without a verified preference curve: raw score 0,
// status unavailable; it keeps its weight in the aggregation.
ScoreEvidence unverified_evidence(std::string_view id, Score weight, GuidelineCode guideline,
                                  EvidenceDimension dimension, std::vector<EvidenceValue> measurements,
                                  std::vector<PivotId> pivots);

}  // namespace vd::wave_core::scoring::fit
