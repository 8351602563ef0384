#include "wave_core/scoring/stability.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "wave_core/scoring/curves.hpp"
#include "wave_core/scoring/fit.hpp"
#include "scored_try.hpp"

namespace vd::wave_core::scoring {

namespace {

constexpr std::uint64_t kMaxQuantizedStrength = 1'000'000'000;
constexpr double kStrengthCapAtr = 1'000'000.0;

std::vector<PivotId> ids_of(std::span<const WavePivot> points) {
  std::vector<PivotId> ids;
  ids.reserve(points.size());
  for (const WavePivot& p : points) ids.push_back(p.id);
  return ids;
}

std::int64_t as_integer(std::size_t count) { return static_cast<std::int64_t>(count); }

ScoreEvidence confirmation_coverage(std::span<const WavePivot> points, Score raw_score, std::size_t confirmed) {
  return ScoreEvidence::make(
      "wave.classic.scoring.stability.confirmationCoverage", kConfirmationCoverageWeight, GuidelineCode::StbG001,
      EvidenceDimension::ConfirmationCoverage,
      {EvidenceValue::integer("confirmedPointCount", as_integer(confirmed)),
       EvidenceValue::integer("pointCount", as_integer(points.size()))},
      {EvidenceValue::number("fullCoverage", 1.0),
       EvidenceValue::text("aggregation", "confirmedPointCountDividedByPointCount")},
      raw_score, ids_of(points));
}

ScoreEvidence endpoint_state(const WavePivot& last) {
  const bool confirmed = last.state == PivotState::Confirmed;
  return ScoreEvidence::make("wave.classic.scoring.stability.endpointState", kEndpointStateWeight,
                             GuidelineCode::StbG002, EvidenceDimension::EndpointState,
                             {EvidenceValue::text("endpointState", confirmed ? "confirmed" : "developing"),
                              EvidenceValue::boolean("endpointConfirmed", confirmed)},
                             {EvidenceValue::text("preferredState", "confirmed")}, confirmed ? kMaxScore : 0,
                             {last.id});
}

// The same for every candidate: built once, copied into each record.
const std::vector<EvidenceValue>& pivot_strength_parameters() {
  static const std::vector<EvidenceValue> parameters = [] {
    std::vector<EvidenceValue> out;
    out.reserve(2 * PIVOT_STRENGTH_KNOTS.size() + 1);
    for (std::size_t i = 0; i < PIVOT_STRENGTH_KNOTS.size(); ++i) {
      const std::string knot = "knot" + std::to_string(i + 1);
      out.push_back(EvidenceValue::number(knot + "StrengthAtr",
                                          static_cast<double>(PIVOT_STRENGTH_KNOTS[i].position) / 1000.0));
      out.push_back(EvidenceValue::number(knot + "Score", score_display(PIVOT_STRENGTH_KNOTS[i].score)));
    }
    out.push_back(EvidenceValue::text("aggregation", "halfMinimumPlusHalfArithmeticMean"));
    return out;
  }();
  return parameters;
}

// Every point but the origin takes part; the raw score is half the weakest
// participant's score plus half their mean.
Scored<ScoreEvidence> pivot_strength(std::span<const WavePivot> points,
                                     std::span<const QuantizedStrength> strengths) {
  constexpr GuidelineCode g = GuidelineCode::StbG003;
  if (points.size() < 2) return scoring_failure(g, "pivot strength requires at least one participating pivot");
  std::vector<EvidenceValue> measurements;
  measurements.reserve(4 * points.size() + 1);
  VD_SCORED(participating, count_value("participatingPivotCount", points.size() - 1, g));
  measurements.push_back(std::move(participating));
  std::vector<Score> scores;
  scores.reserve(points.size() - 1);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const QuantizedStrength& q = strengths[i];
    VD_SCORED(score, curves::piecewise_score(q.thousandths, PIVOT_STRENGTH_KNOTS, g));
    if (q.thousandths > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return scoring_failure(g, "strength evidence out of range");
    }
    const std::string key = "pivot" + std::to_string(i);
    measurements.push_back(EvidenceValue::number(key + "StrengthAtr", static_cast<double>(q.thousandths) / 1000.0));
    measurements.push_back(EvidenceValue::integer(key + "StrengthMilli", static_cast<std::int64_t>(q.thousandths)));
    measurements.push_back(EvidenceValue::boolean(key + "StrengthCapped", q.capped));
    measurements.push_back(EvidenceValue::number(key + "RawScore", score_display(score)));
    scores.push_back(score);
  }
  if (scores.empty()) return scoring_failure(g, "strength score set is empty");
  const Score minimum = *std::min_element(scores.begin(), scores.end());
  VD_SCORED(mean, score_mean(scores, g));
  const std::array<Score, 2> halves{minimum, mean};
  VD_SCORED(raw, score_mean(halves, g));
  measurements.push_back(EvidenceValue::number("minimumParticipatingScore", score_display(minimum)));
  measurements.push_back(EvidenceValue::number("meanParticipatingScore", score_display(mean)));
  return ScoreEvidence::make("wave.classic.scoring.stability.pivotStrength", kPivotStrengthWeight, g,
                             EvidenceDimension::PivotStrength, std::move(measurements),
                             pivot_strength_parameters(), raw, ids_of(points.subspan(1)));
}

Scored<ScoreEvidence> path_cleanliness(std::span<const WavePivot> points, std::uint64_t selected,
                                       std::uint64_t skipped) {
  constexpr GuidelineCode g = GuidelineCode::StbG004;
  std::uint64_t opportunities = 0;
  if (__builtin_add_overflow(selected, skipped, &opportunities)) return scoring_failure(g, "path count overflow");
  VD_SCORED(raw, score_fraction(selected, opportunities, g));
  VD_SCORED(selected_value, count_value("selectedEdgeCount", selected, g));
  VD_SCORED(skipped_value, count_value("skippedInternalPivotCount", skipped, g));
  VD_SCORED(opportunity_value, count_value("pathOpportunityCount", opportunities, g));
  return ScoreEvidence::make("wave.classic.scoring.stability.pathCleanliness", kPathCleanlinessWeight, g,
                             EvidenceDimension::PathCleanliness,
                             {std::move(selected_value), std::move(skipped_value), std::move(opportunity_value)},
                             {EvidenceValue::text("aggregation", "selectedEdgesDividedBySelectedPlusSkipped")}, raw,
                             ids_of(points));
}

}  // namespace

Scored<QuantizedStrength> quantize_strength(double strength_atr) {
  constexpr GuidelineCode g = GuidelineCode::StbG003;
  // -0.0 compares equal to 0 and passes.
  if (!std::isfinite(strength_atr) || strength_atr < 0.0) {
    return scoring_failure(g, "pivot strength must be finite and non-negative");
  }
  const double scaled = std::min(strength_atr, kStrengthCapAtr) * 1000.0;
  const double rounded = std::floor(scaled + 0.5);  // not negative: halves go away from zero
  if (!(rounded <= static_cast<double>(kMaxQuantizedStrength))) {
    return scoring_failure(g, "quantized pivot strength out of range");
  }
  return QuantizedStrength{static_cast<std::uint64_t>(rounded), strength_atr > kStrengthCapAtr};
}

Scored<std::vector<ScoreEvidence>> intrinsic_stability_evidence(std::span<const WavePivot> points,
                                                                std::uint64_t selected_edge_count,
                                                                std::uint64_t skipped_internal_pivot_count) {
  if (points.empty()) return scoring_failure(GuidelineCode::StbG001, "intrinsic stability requires at least one pivot");
  if (selected_edge_count == 0) {
    return scoring_failure(GuidelineCode::StbG004, "path cleanliness requires at least one selected edge");
  }
  // Every strength is checked, the origin's too, although the origin is
  // never scored.
  std::vector<QuantizedStrength> strengths;
  strengths.reserve(points.size());
  for (const WavePivot& p : points) {
    VD_SCORED(q, quantize_strength(p.strength_atr));
    strengths.push_back(q);
  }

  const auto confirmed = static_cast<std::size_t>(std::count_if(
      points.begin(), points.end(), [](const WavePivot& p) { return p.state == PivotState::Confirmed; }));
  VD_SCORED(coverage, score_fraction(confirmed, points.size(), GuidelineCode::StbG001));

  std::vector<ScoreEvidence> records;
  // Room for the competition record the ranking appends.
  records.reserve(5);
  records.push_back(confirmation_coverage(points, coverage, confirmed));
  records.push_back(endpoint_state(points.back()));
  VD_SCORED(strength, pivot_strength(points, strengths));
  records.push_back(std::move(strength));
  VD_SCORED(path, path_cleanliness(points, selected_edge_count, skipped_internal_pivot_count));
  records.push_back(std::move(path));
  return records;
}

Scored<CandidateScoring> stability_score(const RuleSet& rule_set, WavePattern pattern,
                                         std::span<const WavePivot> points, double tick_size,
                                         std::uint64_t selected_edge_count,
                                         std::uint64_t skipped_internal_pivot_count) {
  if (!rule_set.known()) {
    return unexpected(WaveAnalysisError{WaveAnalysisError::UnsupportedRuleSet{std::string(rule_set.id_text())}});
  }
  VD_SCORED(fit, fit::fit_score(rule_set, pattern, points, tick_size));
  VD_SCORED(stability, intrinsic_stability_evidence(points, selected_edge_count, skipped_internal_pivot_count));
  return CandidateScoring{std::move(fit.evidence), fit.score, rule_set, std::move(stability)};
}

}  // namespace vd::wave_core::scoring
