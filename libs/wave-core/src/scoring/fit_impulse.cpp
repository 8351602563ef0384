// The impulse's six guidelines: the depth of wave two, the extension of wave
// three, the depth of wave four, the length of wave five, the alternation of
// the two corrective waves in depth, and the rhythm of the wave durations.
#include <array>
#include <string_view>

#include "fit_measures.hpp"
#include "scored_try.hpp"
#include "wave_core/candidate.hpp"

namespace vd::wave_core::scoring::fit::detail {

namespace {

// Waves one to five are legs 0 to 4.
constexpr std::size_t kW1 = 0, kW2 = 1, kW3 = 2, kW4 = 3, kW5 = 4;

constexpr std::array<std::uint64_t, 3> kWaveTwoAnchors{382000, 500000, 618000};
constexpr std::array<std::uint64_t, 3> kWaveThreeAnchors{1000000, 1618000, 2618000};
constexpr std::array<std::uint64_t, 3> kWaveFourAnchors{236000, 382000, 500000};
constexpr std::array<std::uint64_t, 3> kRhythmAnchors{618000, 1000000, 1618000};
constexpr std::array<std::uint64_t, 2> kShallowAnchors{236000, 382000};
constexpr std::array<std::uint64_t, 2> kDeepAnchors{500000, 618000};

struct WaveRatio {
  std::string_view id;
  std::string_view ratio_key;
  std::size_t numerator_wave;
  std::size_t denominator_wave;
  std::span<const std::uint64_t> anchors;
  Score weight;
  GuidelineCode guideline;
  std::array<std::size_t, 4> pivots;
  std::size_t pivot_count;
};

Scored<ScoreEvidence> wave_ratio(std::span<const WavePivot> points, double eps, const WaveRatio& m) {
  VD_SCORED(ratio, quantize_ratio(leg_length(points, m.numerator_wave), leg_length(points, m.denominator_wave), eps,
                                  m.guideline));
  VD_SCORED(best, nearest_anchor_relative_error(ratio.millionths, m.anchors, m.guideline));
  std::vector<EvidenceValue> parameters;
  append_anchor_parameters(parameters, m.anchors);
  parameters.push_back(num("winningAnchor", ratio_number(best.anchor)));
  parameters.push_back(text("curve", "nearestAnchorRelativeError"));
  return ScoreEvidence::make(m.id, m.weight, m.guideline, EvidenceDimension::PriceGeometry,
                             {num(m.ratio_key, ratio_number(ratio.millionths)), flag("ratioCapped", ratio.capped)},
                             std::move(parameters), best.score,
                             point_ids(points, std::span(m.pivots).first(m.pivot_count)));
}

// Wave two and wave four should differ in depth: one shallow, one deep. The
// better of the two assignments counts; a tie goes to wave two shallow.
Scored<ScoreEvidence> depth_alternation(std::span<const WavePivot> points, double eps) {
  constexpr GuidelineCode g = GuidelineCode::ImpG005;
  VD_SCORED(r2, quantize_ratio(leg_length(points, kW2), leg_length(points, kW1), eps, g));
  VD_SCORED(r4, quantize_ratio(leg_length(points, kW4), leg_length(points, kW3), eps, g));
  VD_SCORED(two_shallow, nearest_anchor_relative_error(r2.millionths, kShallowAnchors, g));
  VD_SCORED(two_deep, nearest_anchor_relative_error(r2.millionths, kDeepAnchors, g));
  VD_SCORED(four_shallow, nearest_anchor_relative_error(r4.millionths, kShallowAnchors, g));
  VD_SCORED(four_deep, nearest_anchor_relative_error(r4.millionths, kDeepAnchors, g));
  const std::array<Score, 2> shallow_deep_scores{two_shallow.score, four_deep.score};
  const std::array<Score, 2> deep_shallow_scores{two_deep.score, four_shallow.score};
  VD_SCORED(shallow_deep, score_mean(shallow_deep_scores, g));
  VD_SCORED(deep_shallow, score_mean(deep_shallow_scores, g));

  const bool two_is_shallow = shallow_deep >= deep_shallow;
  const AnchorScore& two = two_is_shallow ? two_shallow : two_deep;
  const AnchorScore& four = two_is_shallow ? four_deep : four_shallow;
  return ScoreEvidence::make(
      "wave.classic.scoring.impulse.depthAlternation", 1500, g, EvidenceDimension::GeometricAlternation,
      {num("waveTwoToWaveOne", ratio_number(r2.millionths)), flag("waveTwoRatioCapped", r2.capped),
       num("waveFourToWaveThree", ratio_number(r4.millionths)), flag("waveFourRatioCapped", r4.capped),
       text("selectedAssignment", two_is_shallow ? "waveTwoShallowWaveFourDeep" : "waveTwoDeepWaveFourShallow")},
      {num("shallowAnchor1", ratio_number(kShallowAnchors[0])), num("shallowAnchor2", ratio_number(kShallowAnchors[1])),
       num("deepAnchor1", ratio_number(kDeepAnchors[0])), num("deepAnchor2", ratio_number(kDeepAnchors[1])),
       num("selectedWaveTwoAnchor", ratio_number(two.anchor)), num("selectedWaveFourAnchor", ratio_number(four.anchor)),
       text("aggregation", "bestAssignmentMean")},
      two_is_shallow ? shallow_deep : deep_shallow, point_range(points, 0, 4));
}

// Wave five against wave one and wave four against wave two, in bars; wave
// three's duration is free.
Scored<ScoreEvidence> time_rhythm(std::span<const WavePivot> points) {
  constexpr GuidelineCode g = GuidelineCode::ImpG006;
  VD_SCORED(w1, leg_bars(points, kW1, g));
  VD_SCORED(w2, leg_bars(points, kW2, g));
  VD_SCORED(w4, leg_bars(points, kW4, g));
  VD_SCORED(w5, leg_bars(points, kW5, g));
  VD_SCORED(r5, quantize_ratio(static_cast<double>(w5), static_cast<double>(w1), 0.0, g));
  VD_SCORED(r4, quantize_ratio(static_cast<double>(w4), static_cast<double>(w2), 0.0, g));
  VD_SCORED(five, nearest_anchor_relative_error(r5.millionths, kRhythmAnchors, g));
  VD_SCORED(four, nearest_anchor_relative_error(r4.millionths, kRhythmAnchors, g));
  const std::array<Score, 2> scores{five.score, four.score};
  VD_SCORED(raw, score_mean(scores, g));
  std::vector<EvidenceValue> parameters;
  append_anchor_parameters(parameters, kRhythmAnchors);
  parameters.push_back(num("waveFiveToWaveOneWinningAnchor", ratio_number(five.anchor)));
  parameters.push_back(num("waveFourToWaveTwoWinningAnchor", ratio_number(four.anchor)));
  parameters.push_back(text("aggregation", "arithmeticMean"));
  return ScoreEvidence::make(
      "wave.classic.scoring.impulse.timeRhythm", 1000, g, EvidenceDimension::TimeGeometry,
      {integer("waveOneBars", w1), integer("waveTwoBars", w2), integer("waveFourBars", w4),
       integer("waveFiveBars", w5), num("waveFiveToWaveOne", ratio_number(r5.millionths)),
       flag("waveFiveRatioCapped", r5.capped), num("waveFourToWaveTwo", ratio_number(r4.millionths)),
       flag("waveFourRatioCapped", r4.capped)},
      std::move(parameters), raw, point_range(points, 0, 5));
}

}  // namespace

Scored<std::vector<ScoreEvidence>> impulse_evidence(std::span<const WavePivot> points, double tick_size) {
  const double eps = tick_epsilon(tick_size);
  const std::array<WaveRatio, 4> ratios{{
      {"wave.classic.scoring.impulse.waveTwoRetracement", "waveTwoToWaveOne", kW2, kW1, kWaveTwoAnchors, 2000,
       GuidelineCode::ImpG001, {0, 1, 2}, 3},
      {"wave.classic.scoring.impulse.waveThreeExtension", "waveThreeToWaveOne", kW3, kW1, kWaveThreeAnchors, 2500,
       GuidelineCode::ImpG002, {0, 1, 2, 3}, 4},
      {"wave.classic.scoring.impulse.waveFourRetracement", "waveFourToWaveThree", kW4, kW3, kWaveFourAnchors, 1500,
       GuidelineCode::ImpG003, {2, 3, 4}, 3},
      {"wave.classic.scoring.impulse.waveFiveLength", "waveFiveToWaveOne", kW5, kW1, kRhythmAnchors, 1500,
       GuidelineCode::ImpG004, {0, 1, 4, 5}, 4},
  }};
  std::vector<ScoreEvidence> records;
  records.reserve(6);
  for (const WaveRatio& m : ratios) {
    VD_SCORED(record, wave_ratio(points, eps, m));
    records.push_back(std::move(record));
  }
  VD_SCORED(alternation, depth_alternation(points, eps));
  records.push_back(std::move(alternation));
  VD_SCORED(rhythm, time_rhythm(points));
  records.push_back(std::move(rhythm));
  return records;
}

}  // namespace vd::wave_core::scoring::fit::detail
