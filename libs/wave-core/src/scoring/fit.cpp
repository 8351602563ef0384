#include "wave_core/scoring/fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "fit_measures.hpp"
#include "scored_try.hpp"
#include "wave_core/candidate.hpp"
#include "wave_core/exact.hpp"
#include "wave_core/scoring/curves.hpp"

namespace vd::wave_core::scoring::fit {

namespace {

using namespace detail;
using E = WaveAnalysisError;

constexpr double kRatioCap = 1'000'000.0;

// The relative error (millionths) of a ratio to its anchor -> score.
constexpr std::array<ScoreKnot, 4> kRelativeErrorKnots{{
    {30000, 10000},
    {60000, 8000},
    {90000, 6000},
    {250000, 0},
}};

// Three-wave corrections: legs A = 0, B = 1, C = 2.
constexpr std::array<std::uint64_t, 4> kZigzagBAnchors{382000, 500000, 618000, 786000};
constexpr std::array<std::uint64_t, 3> kWaveCAnchors{618000, 1000000, 1618000};
constexpr std::array<std::uint64_t, 3> kExpandedBAnchors{1000000, 1236000, 1382000};
constexpr std::array<std::uint64_t, 2> kExpandedCAnchors{1236000, 1618000};

constexpr LegRatioMeasure price_ratio(RatioCurve curve, std::string_view id, Score weight, GuidelineCode g,
                                      std::size_t numerator_leg) {
  return {curve, id, weight, g, EvidenceDimension::PriceGeometry, numerator_leg, 0, false};
}
constexpr LegRatioMeasure c_duration(std::string_view id, Score weight, GuidelineCode g) {
  return {NearestAnchor{kWaveCAnchors}, id, weight, g, EvidenceDimension::TimeGeometry, 2, 0, true};
}

constexpr std::array<LegRatioMeasure, 3> kZigzagMeasures{{
    price_ratio(NearestAnchor{kZigzagBAnchors}, "wave.classic.scoring.zigzag.bRetracement", 3000,
                GuidelineCode::ZzG001, 1),
    price_ratio(NearestAnchor{kWaveCAnchors}, "wave.classic.scoring.zigzag.cLength", 4500, GuidelineCode::ZzG002, 2),
    c_duration("wave.classic.scoring.zigzag.cDuration", 2500, GuidelineCode::ZzG003),
}};

constexpr std::array<LegRatioMeasure, 3> kFlatMeasures{{
    price_ratio(IdealInterval{800000, 900000, 1050000, 1236000}, "wave.classic.scoring.flat.bRetracement", 4000,
                GuidelineCode::FltG001, 1),
    price_ratio(IdealInterval{618000, 900000, 1100000, 1382000}, "wave.classic.scoring.flat.cLength", 4000,
                GuidelineCode::FltG002, 2),
    c_duration("wave.classic.scoring.flat.cDuration", 2000, GuidelineCode::FltG003),
}};

constexpr std::array<LegRatioMeasure, 3> kExpandedFlatMeasures{{
    price_ratio(NearestAnchor{kExpandedBAnchors}, "wave.classic.scoring.expandedFlat.bExpansion", 3500,
                GuidelineCode::EflG001, 1),
    price_ratio(NearestAnchor{kExpandedCAnchors}, "wave.classic.scoring.expandedFlat.cExtension", 4500,
                GuidelineCode::EflG002, 2),
    c_duration("wave.classic.scoring.expandedFlat.cDuration", 2000, GuidelineCode::EflG003),
}};

constexpr std::array<std::string_view, 5> kGeometryProfiles{
    "classic-v1-geometry-v1", "classic-v2-geometry-v1", "classic-v3-geometry-v1",
    "classic-v4-geometry-v1", "classic-v5-geometry-v1",
};

std::size_t fit_point_count(WavePattern pattern) {
  switch (pattern) {
    case WavePattern::Zigzag:
    case WavePattern::Flat:
    case WavePattern::ExpandedFlat:
    case WavePattern::RunningFlat:
      return 4;
    default:
      return 6;
  }
}

bool unverified(WavePattern pattern) {
  return pattern == WavePattern::RunningFlat || pattern == WavePattern::BarrierTriangle ||
         pattern == WavePattern::ExpandingTriangle;
}

// The rule set that first has a verified fit geometry for the pattern, when
// it is later than classic-v1.
std::optional<std::uint8_t> first_fit_rule_set(WavePattern pattern) {
  if (pattern == WavePattern::Diagonal) return 1;
  if (unverified(pattern)) return 2;
  return std::nullopt;
}

// A running flat's wave B and C lengths against wave A, and wave C's
// duration against wave A's; recorded, not scored.
Scored<std::vector<ScoreEvidence>> running_flat_evidence(std::span<const WavePivot> points, double eps) {
  const double a = leg_length(points, 0);
  const double b = leg_length(points, 1);
  const double c = leg_length(points, 2);
  if (!std::isfinite(b) || !std::isfinite(a) || !(a > eps) || !std::isfinite(c)) {
    return scoring_failure(GuidelineCode::RflG001, "Running Flat ratios require finite non-zero Wave A");
  }
  VD_SCORED(a_bars, leg_bars(points, 0, GuidelineCode::RflG003));
  VD_SCORED(c_bars, leg_bars(points, 2, GuidelineCode::RflG003));
  std::vector<ScoreEvidence> records;
  records.push_back(unverified_evidence("wave.classic.scoring.runningFlat.bExpansionUnverified", 3500,
                                        GuidelineCode::RflG001, EvidenceDimension::PriceGeometry,
                                        {num("waveALength", a), num("waveBLength", b), quotient("ratio", b, a)},
                                        point_range(points, 0, 2)));
  records.push_back(unverified_evidence("wave.classic.scoring.runningFlat.cLengthUnverified", 4500,
                                        GuidelineCode::RflG002, EvidenceDimension::PriceGeometry,
                                        {num("waveALength", a), num("waveCLength", c), quotient("ratio", c, a)},
                                        point_range(points, 0, 3)));
  records.push_back(unverified_evidence(
      "wave.classic.scoring.runningFlat.cDurationUnverified", 2000, GuidelineCode::RflG003,
      EvidenceDimension::TimeGeometry,
      {integer("waveABars", a_bars), integer("waveCBars", c_bars),
       quotient("ratio", static_cast<double>(c_bars), static_cast<double>(a_bars))},
      point_range(points, 0, 3)));
  return records;
}

// Barrier and expanding triangles share their three recorded measures: the
// B-D side, and the A-C and C-E moves in price and time.
Scored<std::vector<ScoreEvidence>> unverified_triangle_evidence(std::span<const WavePivot> points,
                                                                WavePattern pattern) {
  const bool barrier = pattern == WavePattern::BarrierTriangle;
  const GuidelineCode side = barrier ? GuidelineCode::BtrG001 : GuidelineCode::XtrG001;
  const GuidelineCode moves = barrier ? GuidelineCode::BtrG002 : GuidelineCode::XtrG002;
  const GuidelineCode time = barrier ? GuidelineCode::BtrG003 : GuidelineCode::XtrG003;
  VD_SCORED(ac_bars, bars_between(points, 1, 3, time));
  VD_SCORED(ce_bars, bars_between(points, 3, 5, time));
  const double bd_delta = std::abs(points[4].price - points[2].price);
  const double ac_move = std::abs(points[3].price - points[1].price);
  const double ce_move = std::abs(points[5].price - points[3].price);

  std::vector<ScoreEvidence> records;
  records.push_back(unverified_evidence(
      barrier ? "wave.classic.scoring.barrierTriangle.bdFlatnessUnverified"
              : "wave.classic.scoring.expandingTriangle.bdExpansionUnverified",
      3500, side, EvidenceDimension::PriceGeometry,
      {num("absoluteBdDelta", bd_delta), text("patternType", pattern_name(pattern))}, point_ids(points, {2, 4})));
  records.push_back(unverified_evidence(
      barrier ? "wave.classic.scoring.barrierTriangle.aceRhythmUnverified"
              : "wave.classic.scoring.expandingTriangle.aceExpansionUnverified",
      4500, moves, EvidenceDimension::PriceGeometry,
      {num("acMove", ac_move), num("ceMove", ce_move), quotient("ceToAcRatio", ce_move, ac_move)},
      point_ids(points, {1, 3, 5})));
  records.push_back(unverified_evidence(
      barrier ? "wave.classic.scoring.barrierTriangle.aceTimeRhythmUnverified"
              : "wave.classic.scoring.expandingTriangle.aceTimeRhythmUnverified",
      2000, time, EvidenceDimension::TimeGeometry,
      {integer("acBars", ac_bars), integer("ceBars", ce_bars),
       quotient("ceToAcRatio", static_cast<double>(ce_bars), static_cast<double>(ac_bars))},
      point_ids(points, {1, 3, 5})));
  return records;
}

Scored<std::vector<ScoreEvidence>> pattern_evidence(WavePattern pattern, std::span<const WavePivot> points,
                                                    double tick_size) {
  switch (pattern) {
    case WavePattern::Impulse:
      return impulse_evidence(points, tick_size);
    case WavePattern::Diagonal:
      return diagonal_evidence(points, tick_size);
    case WavePattern::Zigzag:
      return leg_ratio_evidence(points, tick_size, kZigzagMeasures);
    case WavePattern::Flat:
      return leg_ratio_evidence(points, tick_size, kFlatMeasures);
    case WavePattern::ExpandedFlat:
      return leg_ratio_evidence(points, tick_size, kExpandedFlatMeasures);
    case WavePattern::RunningFlat:
      return running_flat_evidence(points, tick_epsilon(tick_size));
    case WavePattern::ContractingTriangle:
      return contracting_triangle_evidence(points, tick_size);
    case WavePattern::BarrierTriangle:
    case WavePattern::ExpandingTriangle:
      return unverified_triangle_evidence(points, pattern);
    default:
      // Combination patterns are refused before the point count.
      throw WaveInvariantError("fit requested for a combination pattern");
  }
}

}  // namespace

namespace detail {

double leg_length(std::span<const WavePivot> points, std::size_t leg) {
  return std::abs(points[leg + 1].price - points[leg].price);
}

Scored<std::int64_t> bars_between(std::span<const WavePivot> points, std::size_t from, std::size_t to,
                                  GuidelineCode guideline) {
  const std::uint64_t start = points[from].bar_index;
  const std::uint64_t end = points[to].bar_index;
  if (end < start) return scoring_failure(guideline, "bar indexes must be strictly increasing");
  if (end == start) return scoring_failure(guideline, "bar-count ratio requires positive durations");
  const std::uint64_t bars = end - start;
  if (bars > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return scoring_failure(guideline, "bar count out of range");
  }
  return static_cast<std::int64_t>(bars);
}

std::vector<PivotId> point_ids(std::span<const WavePivot> points, std::span<const std::size_t> indexes) {
  std::vector<PivotId> ids;
  ids.reserve(indexes.size());
  for (const std::size_t i : indexes) ids.push_back(points[i].id);
  return ids;
}

std::vector<PivotId> point_range(std::span<const WavePivot> points, std::size_t first, std::size_t last) {
  std::vector<PivotId> ids;
  ids.reserve(last - first + 1);
  for (std::size_t i = first; i <= last; ++i) ids.push_back(points[i].id);
  return ids;
}

void append_anchor_parameters(std::vector<EvidenceValue>& parameters, std::span<const std::uint64_t> anchors) {
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    parameters.push_back(num("targetAnchor" + std::to_string(i + 1), ratio_number(anchors[i])));
  }
}

void append_relative_error_parameters(std::vector<EvidenceValue>& parameters) {
  parameters.push_back(num("relativeErrorFullThrough", 0.03));
  parameters.push_back(num("relativeErrorEightyAt", 0.06));
  parameters.push_back(num("relativeErrorSixtyAt", 0.09));
  parameters.push_back(num("relativeErrorZeroAt", 0.25));
}

WaveResult<void> tick_size_check(double tick_size) {
  if (!std::isfinite(tick_size) || !(tick_size > 0.0)) {
    return unexpected(E{E::InvalidSetting{"candidate tick_size must be positive"}});
  }
  return {};
}

}  // namespace detail

std::string_view fit_geometry_profile(const RuleSet& rule_set) {
  const auto number = rule_set.number();
  return number ? kGeometryProfiles.at(*number) : std::string_view{};
}

Scored<QuantizedRatio> quantize_ratio(double numerator, double denominator, double minimum_denominator,
                                      GuidelineCode guideline) {
  if (!std::isfinite(numerator) || numerator < 0.0) {
    return scoring_failure(guideline, "ratio numerator must be finite and non-negative");
  }
  if (!std::isfinite(denominator) || !(denominator > minimum_denominator)) {
    return scoring_failure(guideline, "ratio denominator must be finite and above epsilon");
  }
  const double ratio = numerator / denominator;
  if (!std::isfinite(ratio) || ratio < 0.0) {
    return scoring_failure(guideline, "derived ratio must be finite and non-negative");
  }
  // std::round takes halves away from zero; the capped ratio stays far below
  // the unsigned 64-bit range.
  const double millionths = std::round(std::min(ratio, kRatioCap) * 1e6);
  return QuantizedRatio{millionths > 0.0 ? static_cast<std::uint64_t>(millionths) : 0, ratio > kRatioCap};
}

Scored<AnchorScore> nearest_anchor_relative_error(std::uint64_t ratio, std::span<const std::uint64_t> anchors,
                                                  GuidelineCode guideline) {
  if (anchors.empty()) return scoring_failure(guideline, "anchor registry must not be empty");
  std::optional<AnchorScore> best;
  for (const std::uint64_t anchor : anchors) {
    if (anchor == 0) return scoring_failure(guideline, "anchors must be non-empty and positive");
    const std::uint64_t distance = ratio > anchor ? ratio - anchor : anchor - ratio;
    const u128 error = (static_cast<u128>(distance) * 1'000'000 + anchor / 2) / anchor;
    if (error > std::numeric_limits<std::uint64_t>::max()) {
      return scoring_failure(guideline, "relative error out of range");
    }
    VD_SCORED(score, curves::piecewise_score(static_cast<std::uint64_t>(error), kRelativeErrorKnots, guideline));
    // A later anchor wins only with a strictly higher score.
    if (!best || score > best->score) best = AnchorScore{score, anchor};
  }
  return *best;
}

Scored<Score> ideal_interval_score(std::uint64_t ratio, std::uint64_t outer_low, std::uint64_t ideal_low,
                                   std::uint64_t ideal_high, std::uint64_t outer_high, GuidelineCode guideline) {
  if (!(outer_low <= ideal_low && ideal_low <= ideal_high && ideal_high <= outer_high)) {
    return scoring_failure(guideline, "invalid ideal interval ordering");
  }
  // The ideal interval is tested first so that an ideal bound shared with
  // an outer one (an interval ideal from 0, or up to its outer end) scores
  // 10000 there.
  if (ideal_low <= ratio && ratio <= ideal_high) return kMaxScore;
  if (ratio <= outer_low || ratio >= outer_high) return Score{0};
  u128 score = 0;
  if (ratio < ideal_low) {
    const u128 span = ideal_low - outer_low;
    score = (static_cast<u128>(ratio - outer_low) * kMaxScore + span / 2) / span;
  } else {
    const u128 span = outer_high - ideal_high;
    score = kMaxScore - (static_cast<u128>(ratio - ideal_high) * kMaxScore + span / 2) / span;
  }
  if (score > 0xFFFF) return scoring_failure(guideline, "score overflow");
  if (score > kMaxScore) return scoring_failure(guideline, "score out of range");
  return static_cast<Score>(score);
}

Scored<std::vector<ScoreEvidence>> leg_ratio_evidence(std::span<const WavePivot> points, double tick_size,
                                                      std::span<const LegRatioMeasure> measures) {
  VD_TRY(tick_size_check(tick_size));
  const double eps = tick_epsilon(tick_size);
  std::vector<ScoreEvidence> records;
  records.reserve(measures.size());
  for (const LegRatioMeasure& m : measures) {
    if (std::max(m.numerator_leg, m.denominator_leg) + 2 > points.size()) {
      throw WaveInvariantError("leg ratio measure names a leg beyond the points");
    }
    const GuidelineCode g = m.guideline;
    const double numerator_length = leg_length(points, m.numerator_leg);
    const double denominator_length = leg_length(points, m.denominator_leg);
    if (!std::isfinite(numerator_length) || !std::isfinite(denominator_length)) {
      return scoring_failure(g, "leg lengths must be finite");
    }
    VD_SCORED(numerator_bars, leg_bars(points, m.numerator_leg, g));
    VD_SCORED(denominator_bars, leg_bars(points, m.denominator_leg, g));
    VD_SCORED(ratio, m.duration ? quantize_ratio(static_cast<double>(numerator_bars),
                                                 static_cast<double>(denominator_bars), 0.0, g)
                                : quantize_ratio(numerator_length, denominator_length, eps, g));

    std::vector<EvidenceValue> parameters;
    Score raw = 0;
    if (const auto* anchors = std::get_if<NearestAnchor>(&m.curve)) {
      VD_SCORED(best, nearest_anchor_relative_error(ratio.millionths, anchors->anchors, g));
      raw = best.score;
      append_anchor_parameters(parameters, anchors->anchors);
      parameters.push_back(num("winningAnchor", ratio_number(best.anchor)));
      append_relative_error_parameters(parameters);
      parameters.push_back(text("curve", "nearestAnchorRelativeError"));
    } else {
      const auto& interval = std::get<IdealInterval>(m.curve);
      VD_SCORED(score, ideal_interval_score(ratio.millionths, interval.outer_low, interval.ideal_low,
                                            interval.ideal_high, interval.outer_high, g));
      raw = score;
      parameters = {num("outerLow", ratio_number(interval.outer_low)),
                    num("idealLow", ratio_number(interval.ideal_low)),
                    num("idealHigh", ratio_number(interval.ideal_high)),
                    num("outerHigh", ratio_number(interval.outer_high)),
                    text("curve", "idealIntervalLinearDecay")};
    }

    // The distinct points of both legs, in point order.
    std::array<std::size_t, 4> ends{m.numerator_leg, m.numerator_leg + 1, m.denominator_leg,
                                    m.denominator_leg + 1};
    std::sort(ends.begin(), ends.end());
    std::vector<PivotId> pivots;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      if (i == 0 || ends[i] != ends[i - 1]) pivots.push_back(points[ends[i]].id);
    }

    records.push_back(ScoreEvidence::make(
        m.id, m.weight, g, m.dimension,
        {num("numeratorLength", ratio_number(ratio.millionths)), num("denominatorLength", 1.0),
         text("lengthNormalization", "denominatorEqualsOne"), num("ratio", ratio_number(ratio.millionths)),
         flag("ratioCapped", ratio.capped), integer("numeratorBars", numerator_bars),
         integer("denominatorBars", denominator_bars)},
        std::move(parameters), raw, std::move(pivots)));
  }
  return records;
}

ScoreEvidence unverified_evidence(std::string_view id, Score weight, GuidelineCode guideline,
                                  EvidenceDimension dimension, std::vector<EvidenceValue> measurements,
                                  std::vector<PivotId> pivots) {
  ScoreEvidence e = ScoreEvidence::make(
      id, weight, guideline, dimension, std::move(measurements),
      {text("evidencePolicy", "independentlyVerifiedPreferenceCurveRequired"), text("classificationImpact", "none")},
      0, std::move(pivots));
  e.status = EvidenceStatus::Unavailable;
  return e;
}

Scored<WeightedScore> fit_score(const RuleSet& rule_set, WavePattern pattern, std::span<const WavePivot> points,
                                double tick_size) {
  if (is_combination_pattern(pattern)) return unexpected(E{E::UnsupportedRuleSet{"classic-v4"}});
  const auto number = rule_set.number();
  if (!number) return unexpected(E{E::UnsupportedRuleSet{std::string(rule_set.id_text())}});
  if (const auto first = first_fit_rule_set(pattern); first && *number < *first) {
    return unexpected(E{E::RuleSetProfileMismatch{std::string(RuleSet::classic(*first).id_text()),
                                                  fit_geometry_profile(rule_set)}});
  }
  const std::size_t expected = fit_point_count(pattern);
  if (points.size() != expected) return unexpected(E{E::CandidatePointCount{pattern, expected, points.size()}});
  if (pattern == WavePattern::ContractingTriangle) VD_TRY(contracting_triangle_kinds(points));
  VD_TRY(tick_size_check(tick_size));

  VD_SCORED(records, pattern_evidence(pattern, points, tick_size));
  VD_SCORED(weighted, curves::weighted_evidence_score(std::move(records)));
  // Without a verified preference curve the fit is neutral whatever the
  // recorded measures show; the aggregation still has to hold.
  if (unverified(pattern)) weighted.score = kUnverifiedFitScore;
  return weighted;
}

}  // namespace vd::wave_core::scoring::fit
