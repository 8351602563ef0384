// The diagonal's three guidelines: wave four overlaps wave one, the wedge
// contracts rather than expands, and wave five ends near the action boundary
// (the line through the ends of waves one and three).
#include <cmath>
#include <optional>
#include <string>

#include "fit_measures.hpp"
#include "scored_try.hpp"
#include "wave_core/candidate.hpp"
#include "wave_core/exact.hpp"
#include "wave_core/rules/diagonal.hpp"

namespace vd::wave_core::scoring::fit::detail {

namespace {

namespace diagonal = rules::diagonal;

constexpr std::uint64_t kIdealMaximumRatio = 30000;
constexpr std::uint64_t kAvailableMaximumRatio = 250000;

ScoreEvidence overlap_record(std::span<const WavePivot> points, WaveDirection direction, double eps) {
  const double one = points[1].price;
  const double four = points[4].price;
  const bool overlap = direction == WaveDirection::Up ? four < one - eps : four > one + eps;
  return ScoreEvidence::make(
      "wave.classic.scoring.diagonal.waveOneFourOverlap", 4000, GuidelineCode::DiaG001,
      EvidenceDimension::GeometricAlternation,
      {flag("waveOneWaveFourOverlap", overlap), num("waveOneEnd", one), num("waveFourEnd", four)},
      {flag("preferredOverlap", true)}, overlap ? kMaxScore : 0, point_ids(points, {0, 1, 4}));
}

ScoreEvidence wedge_record(std::span<const WavePivot> points, const diagonal::WedgeGeometry& wedge,
                           diagonal::WedgeSubtype subtype) {
  const bool contracting = subtype == diagonal::WedgeSubtype::Contracting;
  return ScoreEvidence::make(
      "wave.classic.scoring.diagonal.wedgePreference", 3000, GuidelineCode::DiaG002,
      EvidenceDimension::BoundaryContraction,
      {text("geometrySubtype", diagonal::wedge_subtype_text(subtype)),
       text("widthAtWaveTwoMicroticks", rational_text(wedge.width_at_wave_two)),
       text("widthAtWaveFourMicroticks", rational_text(wedge.width_at_wave_four))},
      {text("preferredGeometrySubtype", "contracting"), text("acceptedGeometrySubtype", "contractingOrExpanding")},
      contracting ? kMaxScore : 6500, point_range(points, 1, 4));
}

// How far wave five ends from the action boundary, as a share of the wedge's
// width at its bar: the end may fall short of the boundary or throw over it.
Scored<ScoreEvidence> boundary_record(std::span<const WavePivot> points, const diagonal::WedgeGeometry& wedge,
                                      double tick_size) {
  constexpr GuidelineCode g = GuidelineCode::DiaG003;
  constexpr std::string_view kId = "wave.classic.scoring.diagonal.waveFiveBoundaryFit";
  const WavePivot& five = points[5];
  const auto bar = static_cast<i128>(five.bar_index);
  const auto action = wedge.action_line.value_at(bar);
  const auto reaction = wedge.reaction_line.value_at(bar);
  if (!action || !reaction) return scoring_failure(g, "diagonal endpoint boundary exceeds numeric range");
  const auto endpoint_microticks = price_to_microticks(five.price, tick_size);
  if (!endpoint_microticks) return scoring_failure(g, "endpoint price exceeds numeric range");
  const auto endpoint = ExactRational::from_integer(*endpoint_microticks);
  if (!endpoint) return scoring_failure(g, "endpoint price exceeds numeric range");
  const auto offset = ExactRational::checked_sub(*action, *endpoint);
  const auto distance = offset ? ExactRational::abs(*offset) : offset;
  if (!distance) return scoring_failure(g, "endpoint distance exceeds numeric range");
  const auto gap = ExactRational::checked_sub(*action, *reaction);
  const auto width = gap ? ExactRational::abs(*gap) : gap;
  if (!width) return scoring_failure(g, "endpoint width exceeds numeric range");

  const std::string action_text = rational_text(*action);
  const std::string width_text = rational_text(*width);
  std::optional<double> ratio;
  std::string_view unavailable_reason = "zeroWedgeWidthAtEndpoint";
  if (width->numerator != 0) {
    const auto exact_ratio = ExactRational::checked_div(*distance, *width);
    const auto as_double = exact_ratio ? ExactRational::to_f64(*exact_ratio) : Exact<double>{0.0};
    if (exact_ratio && as_double && std::isfinite(*as_double)) {
      ratio = *as_double;
    } else {
      unavailable_reason = "endpointRatioUnrepresentable";
    }
  }
  if (!ratio) {
    return unverified_evidence(kId, 3000, g, EvidenceDimension::PriceGeometry,
                               {flag("numericAvailable", false), text("unavailableReason", unavailable_reason),
                                text("actionBoundaryMicroticks", action_text),
                                text("wedgeWidthAtEndpointMicroticks", width_text)},
                               point_range(points, 1, 5));
  }
  VD_SCORED(k, quantize_ratio(*ratio, 1.0, 0.0, g));
  VD_SCORED(raw, ideal_interval_score(k.millionths, 0, 0, kIdealMaximumRatio, kAvailableMaximumRatio, g));
  return ScoreEvidence::make(
      kId, 3000, g, EvidenceDimension::PriceGeometry,
      {flag("numericAvailable", true), num("endpointBoundaryDistanceRatio", ratio_number(k.millionths)),
       flag("endpointBoundaryDistanceRatioCapped", k.capped), text("actionBoundaryMicroticks", action_text),
       text("wedgeWidthAtEndpointMicroticks", width_text)},
      {num("idealMaximumRatio", ratio_number(kIdealMaximumRatio)),
       num("availableMaximumRatio", ratio_number(kAvailableMaximumRatio)),
       text("relation", "boundaryFitAllowsUndershootOrThrowOver")},
      raw, point_range(points, 1, 5));
}

}  // namespace

Scored<std::vector<ScoreEvidence>> diagonal_evidence(std::span<const WavePivot> points, double tick_size) {
  const double eps = tick_epsilon(tick_size);
  const WaveDirection direction = points[1].price > points[0].price ? WaveDirection::Up : WaveDirection::Down;
  const auto wedge = diagonal::wedge_geometry(points, direction, tick_size, eps);
  if (!wedge) return scoring_failure(GuidelineCode::DiaG002, "diagonal wedge geometry exceeds numeric range");
  if (!wedge->subtype) {
    return scoring_failure(GuidelineCode::DiaG002, "diagonal fit requires hard-valid wedge geometry");
  }
  std::vector<ScoreEvidence> records;
  records.reserve(3);
  records.push_back(overlap_record(points, direction, eps));
  records.push_back(wedge_record(points, *wedge, *wedge->subtype));
  VD_SCORED(boundary, boundary_record(points, *wedge, tick_size));
  records.push_back(std::move(boundary));
  return records;
}

}  // namespace vd::wave_core::scoring::fit::detail
