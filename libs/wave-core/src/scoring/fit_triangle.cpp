// The contracting triangle's five guidelines: waves C, D and E each retrace
// their predecessor of the same direction, the upper and lower boundaries
// converge evenly, and adjacent waves take similar time.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "fit_measures.hpp"
#include "scored_try.hpp"
#include "wave_core/candidate.hpp"

namespace vd::wave_core::scoring::fit::detail {

namespace {

constexpr std::array<std::uint64_t, 3> kContractionAnchors{500000, 618000, 786000};
constexpr std::array<std::uint64_t, 2> kTriangleRhythmAnchors{618000, 1000000};
constexpr std::size_t kLegs = 5;

// Waves A to E are legs 0 to 4; each of C, D, E over the wave two before it.
constexpr std::array<LegRatioMeasure, 3> kContractions{{
    {NearestAnchor{kContractionAnchors}, "wave.classic.scoring.contractingTriangle.cToAContraction", 2000,
     GuidelineCode::TriG001, EvidenceDimension::PriceGeometry, 2, 0, false},
    {NearestAnchor{kContractionAnchors}, "wave.classic.scoring.contractingTriangle.dToBContraction", 2000,
     GuidelineCode::TriG002, EvidenceDimension::PriceGeometry, 3, 1, false},
    {NearestAnchor{kContractionAnchors}, "wave.classic.scoring.contractingTriangle.eToCContraction", 2000,
     GuidelineCode::TriG003, EvidenceDimension::PriceGeometry, 4, 2, false},
}};

constexpr std::uint64_t kBalanceOuterLow = 236000;
constexpr std::uint64_t kBalanceIdealLow = 618000;
constexpr std::uint64_t kBalanceIdealHigh = 1000000;
constexpr std::uint64_t kBalanceOuterHigh = 1000000;

// The smaller of the high side's fall and the low side's rise over the
// larger. The origin is left out; each side uses its first and last point.
Scored<ScoreEvidence> boundary_balance(std::span<const WavePivot> points, double eps) {
  constexpr GuidelineCode g = GuidelineCode::TriG004;
  std::optional<std::size_t> first_high, last_high, first_low, last_low;
  for (std::size_t i = 1; i < points.size(); ++i) {
    auto& first = points[i].kind == PivotKind::High ? first_high : first_low;
    auto& last = points[i].kind == PivotKind::High ? last_high : last_low;
    if (!first) first = i;
    last = i;
  }
  // Three highs and three lows leave at least two of each after the origin.
  const double high_shrink = points[*first_high].price - points[*last_high].price;
  const double low_rise = points[*last_low].price - points[*first_low].price;
  if (!std::isfinite(high_shrink) || !(high_shrink > eps) || !std::isfinite(low_rise) || !(low_rise > eps)) {
    return scoring_failure(g, "triangle boundaries must contract by a finite positive amount");
  }
  const bool high_larger = high_shrink >= low_rise;
  VD_SCORED(ratio, quantize_ratio(std::min(high_shrink, low_rise), std::max(high_shrink, low_rise), eps, g));
  VD_SCORED(raw, ideal_interval_score(ratio.millionths, kBalanceOuterLow, kBalanceIdealLow, kBalanceIdealHigh,
                                      kBalanceOuterHigh, g));
  std::array<std::size_t, 4> corners{*first_high, *last_high, *first_low, *last_low};
  std::sort(corners.begin(), corners.end());
  const double share = ratio_number(ratio.millionths);
  return ScoreEvidence::make(
      "wave.classic.scoring.contractingTriangle.boundaryBalance", 2500, g, EvidenceDimension::BoundaryContraction,
      {num("highShrink", high_larger ? 1.0 : share), num("lowRise", high_larger ? share : 1.0),
       text("boundaryNormalization", "maximumEqualsOne"), num("ratio", share), flag("ratioCapped", ratio.capped)},
      {num("outerLow", ratio_number(kBalanceOuterLow)), num("idealLow", ratio_number(kBalanceIdealLow)),
       num("idealHigh", ratio_number(kBalanceIdealHigh)), num("outerHigh", ratio_number(kBalanceOuterHigh)),
       text("curve", "idealIntervalLinearDecay")},
      raw, point_ids(points, corners));
}

// Each pair of adjacent waves: the shorter duration over the longer.
Scored<ScoreEvidence> adjacent_time_rhythm(std::span<const WavePivot> points) {
  constexpr GuidelineCode g = GuidelineCode::TriG005;
  std::array<std::int64_t, kLegs> bars{};
  for (std::size_t leg = 0; leg < kLegs; ++leg) {
    VD_SCORED(count, leg_bars(points, leg, g));
    bars[leg] = count;
  }
  std::vector<EvidenceValue> measurements;
  for (std::size_t leg = 0; leg < kLegs; ++leg) {
    measurements.push_back(integer("leg" + std::to_string(leg + 1) + "Bars", bars[leg]));
  }
  std::array<Score, kLegs - 1> scores{};
  std::array<std::uint64_t, kLegs - 1> winners{};
  for (std::size_t pair = 0; pair + 1 < kLegs; ++pair) {
    const auto [shorter, longer] = std::minmax(bars[pair], bars[pair + 1]);
    VD_SCORED(ratio, quantize_ratio(static_cast<double>(shorter), static_cast<double>(longer), 0.0, g));
    VD_SCORED(best, nearest_anchor_relative_error(ratio.millionths, kTriangleRhythmAnchors, g));
    const std::string key = "adjacentRatio" + std::to_string(pair + 1);
    measurements.push_back(num(key, ratio_number(ratio.millionths)));
    measurements.push_back(flag(key + "Capped", ratio.capped));
    scores[pair] = best.score;
    winners[pair] = best.anchor;
  }
  VD_SCORED(raw, score_mean(scores, g));
  std::vector<EvidenceValue> parameters;
  append_anchor_parameters(parameters, kTriangleRhythmAnchors);
  append_relative_error_parameters(parameters);
  parameters.push_back(text("curve", "nearestAnchorRelativeError"));
  for (std::size_t pair = 0; pair < winners.size(); ++pair) {
    parameters.push_back(
        num("adjacentRatio" + std::to_string(pair + 1) + "WinningAnchor", ratio_number(winners[pair])));
  }
  parameters.push_back(text("aggregation", "arithmeticMean"));
  return ScoreEvidence::make("wave.classic.scoring.contractingTriangle.adjacentTimeRhythm", 1500, g,
                             EvidenceDimension::TimeGeometry, std::move(measurements), std::move(parameters), raw,
                             point_range(points, 0, 5));
}

}  // namespace

WaveResult<void> contracting_triangle_kinds(std::span<const WavePivot> points) {
  const auto highs = std::count_if(points.begin(), points.end(),
                                   [](const WavePivot& p) { return p.kind == PivotKind::High; });
  if (highs != 3 || points.size() != 6) {
    return scoring_failure(GuidelineCode::TriG004, "contracting triangle requires exactly three highs and three lows");
  }
  return {};
}

Scored<std::vector<ScoreEvidence>> contracting_triangle_evidence(std::span<const WavePivot> points,
                                                                 double tick_size) {
  VD_SCORED(records, leg_ratio_evidence(points, tick_size, kContractions));
  VD_SCORED(balance, boundary_balance(points, tick_epsilon(tick_size)));
  records.push_back(std::move(balance));
  VD_SCORED(rhythm, adjacent_time_rhythm(points));
  records.push_back(std::move(rhythm));
  return records;
}

}  // namespace vd::wave_core::scoring::fit::detail
