/*
 * Checks how wave legs are turned into ratios, how ratios become scores from 0 to 10000, and how
 * scores become weighted evidence. The tests follow that path: quantize_ratio makes integer
 * millionths, a curve (nearest anchor or ideal interval) scores them, and fit combines one
 * evidence record per measure into a total. Scores and error texts are compared exactly, so a
 * change in rounding, in the order of checks or in wording shows up here. Patterns without a
 * verified curve take a separate path, where measurements are recorded but do not affect a fixed
 * score. Point lists come from the shared fixtures, mostly as prices with optional bar indexes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "fit_fixtures.hpp"
#include "wave_core/scoring/fit.hpp"

namespace vd::wave_core::scoring::fit {
namespace {

using testing::contributions;
using testing::fit;
using testing::fit_failure;
using testing::fit_points;
using testing::ids_at;
using testing::raw_scores;
using testing::value_of;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Full messages are compared, so the guideline prefix is tested together with the reason.
std::string failure_text(const WaveAnalysisError& e) { return e.message(); }

// The ratio is scaled by 1,000,000 and rounded to an integer: 61.8 / 100 gives 618000. The cap is
// 10^12 millionths, a ratio of 1,000,000. Landing exactly on it is not flagged as capped, while
// 3,000,000 / 1 is cut to the same value and flagged. Negative zero counts as zero and is not
// refused as a negative numerator.
TEST(FitRatio, QuantizesToMillionthsWithACap) {
  struct Case {
    double numerator, denominator, minimum;
    std::uint64_t millionths;
    bool capped;
  };
  const Case cases[] = {
      {61.8, 100, 0.005, 618000, false},
      {1, 3, 0, 333333, false},
      {2, 3, 0, 666667, false},
      {0, 5, 0, 0, false},
      {-0.0, 5, 0, 0, false},
      {1, 8'000'000, 0, 0, false},  // 0.125 millionths
      {5, 8'000'000, 0, 1, false},  // 0.625
      {1, 128, 0, 7813, false},     // exactly 7812.5 millionths: halves go away from zero
      {1'000'000, 1, 0, 1'000'000'000'000, false},
      {3'000'000, 1, 0, 1'000'000'000'000, true},
  };
  for (const Case& c : cases) {
    const auto r = quantize_ratio(c.numerator, c.denominator, c.minimum, GuidelineCode::ZzG001);
    ASSERT_TRUE(r.has_value()) << c.numerator << "/" << c.denominator;
    EXPECT_EQ(*r, (QuantizedRatio{c.millionths, c.capped})) << c.numerator << "/" << c.denominator;
  }
}

// The minimum is an exclusive bound for the denominator: 0.005 against a minimum of 0.005 is
// refused, and so is 0 against 0, which keeps a division by zero out.
TEST(FitRatio, RefusesWhatIsNoRatio) {
  struct Case {
    double numerator, denominator, minimum;
    const char* message;
  };
  // The last row has two finite, acceptable operands whose quotient, about 1e608, exceeds the
  // range of a double. The result therefore needs its own finiteness check after the division.
  const Case cases[] = {
      {kNaN, 1, 0, "scoring invariant IMP-G-003: ratio numerator must be finite and non-negative"},
      {-1, 1, 0, "scoring invariant IMP-G-003: ratio numerator must be finite and non-negative"},
      {kInf, 1, 0, "scoring invariant IMP-G-003: ratio numerator must be finite and non-negative"},
      {1, 0.005, 0.005, "scoring invariant IMP-G-003: ratio denominator must be finite and above epsilon"},
      {1, 0, 0, "scoring invariant IMP-G-003: ratio denominator must be finite and above epsilon"},
      {1, kInf, 0, "scoring invariant IMP-G-003: ratio denominator must be finite and above epsilon"},
      {1, kNaN, 0, "scoring invariant IMP-G-003: ratio denominator must be finite and above epsilon"},
      {1e308, 1e-300, 0, "scoring invariant IMP-G-003: derived ratio must be finite and non-negative"},
  };
  for (const Case& c : cases) {
    const auto r = quantize_ratio(c.numerator, c.denominator, c.minimum, GuidelineCode::ImpG003);
    // This has to be an ASSERT, because the next line reads error(), which is meaningful only when
    // the call failed.
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(failure_text(r.error()), c.message);
  }
}

// The score is linear between knots of the relative error: 10000 up to 3 %, 8000 at 6 %, 6000 at 9
// % and 0 from 25 %. At 17 % the last segment is half used, so 6000 * (1 - 8 / 16) = 3000. At
// 1090040 the loss is 6000 * 40 / 160000 = 1.5 points, which is taken as 2 and gives 5998.
TEST(FitCurves, NearestAnchorFollowsTheRelativeErrorKnots) {
  constexpr std::array<std::uint64_t, 1> kOne{1000000};
  struct Case {
    std::uint64_t ratio;
    Score score;
  };
  const Case cases[] = {
      {1000000, 10000}, {1030000, 10000}, {970000, 10000},  // within 3 %
      {1030008, 9999},  {1045000, 9000},  {955000, 9000},   {1060000, 8000}, {1075000, 7000},
      {1090000, 6000},  {1090039, 5999},  {1090040, 5998},  // an exact half step rounds towards the lower score
      {1170000, 3000},  {830000, 3000},   {1250000, 0},     {1249999, 0},    {1400000, 0}, {0, 0},
  };
  for (const Case& c : cases) {
    const auto r = nearest_anchor_relative_error(c.ratio, kOne, GuidelineCode::ZzG002);
    ASSERT_TRUE(r.has_value()) << c.ratio;
    EXPECT_EQ(r->score, c.score) << c.ratio;
    // The anchor is reported even when the score is 0, so a caller can still name what the ratio
    // was compared with.
    EXPECT_EQ(r->anchor, 1000000u);
  }
}

TEST(FitCurves, NearestAnchorPicksTheFirstBestAnchor) {
  constexpr std::array<std::uint64_t, 4> kZigzagB{382000, 500000, 618000, 786000};
  // 0.7: 13.27 % from 0.618 (4399), 10.94 % from 0.786 (5272).
  EXPECT_EQ(*nearest_anchor_relative_error(700000, kZigzagB, GuidelineCode::ZzG001), (AnchorScore{5272, 786000}));
  EXPECT_EQ(*nearest_anchor_relative_error(618000, kZigzagB, GuidelineCode::ZzG001), (AnchorScore{10000, 618000}));
  // Every anchor scores 0: the first wins.
  EXPECT_EQ(*nearest_anchor_relative_error(5000000, kZigzagB, GuidelineCode::ZzG001), (AnchorScore{0, 382000}));
  constexpr std::array<std::uint64_t, 2> kNear{400000, 410000};
  // 404000 is 1 % from 0.4 and 1.46 % from 0.41: both 10000, the earlier anchor wins.
  EXPECT_EQ(*nearest_anchor_relative_error(404000, kNear, GuidelineCode::ZzG001), (AnchorScore{10000, 400000}));

  const std::array<std::uint64_t, 0> none{};
  // The zero stands behind a valid anchor, so the check has to cover the whole list and not just
  // its first entry. An anchor is a divisor in the relative error.
  const std::array<std::uint64_t, 2> zero{500000, 0};
  const std::array<std::uint64_t, 1> unit{1};
  EXPECT_EQ(failure_text(nearest_anchor_relative_error(1, none, GuidelineCode::TriG005).error()),
            "scoring invariant TRI-G-005: anchor registry must not be empty");
  EXPECT_EQ(failure_text(nearest_anchor_relative_error(1, zero, GuidelineCode::TriG005).error()),
            "scoring invariant TRI-G-005: anchors must be non-empty and positive");
  // With an anchor of 1 millionth, the largest 64-bit ratio has a relative error near 1.8e19, and
  // scaling that to millionths no longer fits in 64 bits. The call must report this, since a
  // wrapped value could pass for a small error and score well.
  EXPECT_EQ(failure_text(
                nearest_anchor_relative_error(std::numeric_limits<std::uint64_t>::max(), unit, GuidelineCode::TriG005)
                    .error()),
            "scoring invariant TRI-G-005: relative error out of range");
}

// The bounds are outer low, ideal low, ideal high and outer high. The score rises linearly over
// the first gap, stays at 10000 over the second and falls over the third. For kFlatB, 1143000 is
// 93000 below the outer high in a gap of 186000, which gives 5000. For kTriangleBalance, 500000
// gives 264000 / 382000, or 6911.
TEST(FitCurves, IdealIntervalRisesHoldsAndFalls) {
  struct Case {
    std::array<std::uint64_t, 4> bounds;
    std::uint64_t ratio;
    Score score;
  };
  constexpr std::array<std::uint64_t, 4> kFlatB{800000, 900000, 1050000, 1236000};
  // Both low bounds are 0, so the rising side has no width. A ratio of 0 must be recognised as
  // ideal before any division by that width.
  constexpr std::array<std::uint64_t, 4> kWaveFiveBoundary{0, 0, 30000, 250000};
  // Both high bounds are equal, so there is no falling side: 1000000 scores 10000 and 1000001
  // scores 0.
  constexpr std::array<std::uint64_t, 4> kTriangleBalance{236000, 618000, 1000000, 1000000};
  const Case cases[] = {
      {kFlatB, 700000, 0},         {kFlatB, 800000, 0},          {kFlatB, 800005, 1},  // half a point rounds up
      {kFlatB, 850000, 5000},      {kFlatB, 900000, 10000},      {kFlatB, 1050000, 10000},
      {kFlatB, 1143000, 5000},     {kFlatB, 1236000, 0},         {kFlatB, 2000000, 0},
      // An ideal bound shared with an outer one is ideal.
      {kWaveFiveBoundary, 0, 10000}, {kWaveFiveBoundary, 30000, 10000}, {kWaveFiveBoundary, 140000, 5000},
      {kWaveFiveBoundary, 250000, 0}, {kTriangleBalance, 1000000, 10000}, {kTriangleBalance, 500000, 6911},
      {kTriangleBalance, 236000, 0},  {kTriangleBalance, 1000001, 0},
      {{0, 0, 0, 20000}, 1, 9999},  // a half step on the fall rounds the score down
  };
  for (const Case& c : cases) {
    const auto r = ideal_interval_score(c.ratio, c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3],
                                        GuidelineCode::FltG001);
    ASSERT_TRUE(r.has_value()) << c.ratio;
    EXPECT_EQ(*r, c.score) << c.ratio << " in [" << c.bounds[0] << ", " << c.bounds[3] << "]";
  }
  // An outer low above the ideal low is refused here, and an ideal high above the outer high
  // below. Equal neighbours are valid, as the shared bounds in the table show.
  EXPECT_EQ(failure_text(ideal_interval_score(1, 2, 1, 3, 4, GuidelineCode::FltG002).error()),
            "scoring invariant FLT-G-002: invalid ideal interval ordering");
  EXPECT_EQ(failure_text(ideal_interval_score(1, 1, 2, 4, 3, GuidelineCode::FltG002).error()),
            "scoring invariant FLT-G-002: invalid ideal interval ordering");
}

// A down zigzag: A 100, B 61.8, C 100 price units, 10 bars each.
std::vector<WavePivot> textbook_zigzag() { return fit_points({1200, 1100, 1161.8, 1061.8}); }

// All three measures hit an anchor: B/A is 0.618, and C/A is 1.0 in both price and bars. A
// contribution is raw score * weight / 10000, and the weights 3000, 4500 and 2500 add up to 10000,
// so a perfect fit totals 10000.
TEST(ThreeWaveFit, TextbookZigzagScoresFull) {
  const auto points = textbook_zigzag();
  const auto r = fit(WavePattern::Zigzag, points);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->score, 10000);
  EXPECT_EQ(raw_scores(r->evidence), (std::vector<Score>{10000, 10000, 10000}));
  EXPECT_EQ(contributions(r->evidence), (std::vector<Score>{3000, 4500, 2500}));

  const ScoreEvidence& b = r->evidence[0];
  EXPECT_EQ(b.id, "wave.classic.scoring.zigzag.bRetracement");
  EXPECT_EQ(b.guideline, GuidelineCode::ZzG001);
  EXPECT_EQ(b.dimension, EvidenceDimension::PriceGeometry);
  EXPECT_EQ(b.status, EvidenceStatus::Applied);
  EXPECT_EQ(b.weight, 3000);
  // Lengths are recorded relative to the denominator leg, hence 0.618 and 1.0 in place of 61.8 and
  // 100. Bar counts are listed although this measure is a price ratio. The vectors are compared
  // whole, so the order of the entries matters too.
  EXPECT_EQ(b.measurements,
            (std::vector<EvidenceValue>{
                EvidenceValue::number("numeratorLength", 0.618), EvidenceValue::number("denominatorLength", 1.0),
                EvidenceValue::text("lengthNormalization", "denominatorEqualsOne"),
                EvidenceValue::number("ratio", 0.618), EvidenceValue::boolean("ratioCapped", false),
                EvidenceValue::integer("numeratorBars", 10), EvidenceValue::integer("denominatorBars", 10)}));
  // The parameters repeat the curve's anchors and knots next to the winning anchor, so the score
  // can be recomputed from the record alone.
  EXPECT_EQ(b.parameters,
            (std::vector<EvidenceValue>{
                EvidenceValue::number("targetAnchor1", 0.382), EvidenceValue::number("targetAnchor2", 0.5),
                EvidenceValue::number("targetAnchor3", 0.618), EvidenceValue::number("targetAnchor4", 0.786),
                EvidenceValue::number("winningAnchor", 0.618), EvidenceValue::number("relativeErrorFullThrough", 0.03),
                EvidenceValue::number("relativeErrorEightyAt", 0.06),
                EvidenceValue::number("relativeErrorSixtyAt", 0.09),
                EvidenceValue::number("relativeErrorZeroAt", 0.25),
                EvidenceValue::text("curve", "nearestAnchorRelativeError")}));
  // Adjacent legs share a point; C over A spans all four.
  EXPECT_EQ(b.pivots, ids_at(points, {0, 1, 2}));
  EXPECT_EQ(r->evidence[1].pivots, ids_at(points, {0, 1, 2, 3}));
  const ScoreEvidence& duration = r->evidence[2];
  EXPECT_EQ(duration.id, "wave.classic.scoring.zigzag.cDuration");
  EXPECT_EQ(duration.dimension, EvidenceDimension::TimeGeometry);
  EXPECT_EQ(duration.guideline, GuidelineCode::ZzG003);
}

TEST(ThreeWaveFit, MeasuresEachPatternsRatiosAgainstItsCurves) {
  // Each row gives a name, the points, the raw scores, the total and the contributions. In the
  // first row 85,816,000 / 10000 = 8581.6 rounds to 8582, and the B share of 1581.6 rounds to
  // 1582. In the second, 521 * 2500 / 10000 = 130.25 rounds to 130.
  testing::check_fit_cases(
      WavePattern::Zigzag,
      {
          // B/A 0.7 -> 5272 (nearest 0.786); 5272*3000 + 10000*4500 + 10000*2500 = 85,816,000.
          {"0.7 B wave", fit_points({100, 200, 130, 230}), {5272, 10000, 10000}, 8582, {1582, 4500, 2500}},
          // C lasting twice A: 23.6 % from 1.618 -> 521.
          {"slow C wave", fit_points({100, 200, 150, 250}, {0, 10, 15, 35}), {10000, 10000, 521}, 7630,
           {3000, 4500, 130}},
      });
  // Flat weights are 4000, 4000 and 2000, so a B score of 5000 contributes 2000. The ratios 0.8
  // and 1.236 sit exactly on the outer bounds, where the score is already 0.
  testing::check_fit_cases(
      WavePattern::Flat,
      {
          // B/A 0.85 lies half-way up the ideal interval's low ramp.
          {"0.85 B wave", fit_points({100, 200, 115, 215}), {5000, 10000, 10000}, 8000, {2000, 4000, 2000}},
          {"1.236 B wave", fit_points({100, 200, 76.4, 176.4}), {0, 10000, 10000}, 6000, {0, 4000, 2000}},
          {"B wave at 0.8", fit_points({100, 200, 120, 220}), {0, 10000, 10000}, 6000, {0, 4000, 2000}},
      });
  // The B/A ratio of 1.236 that scores 0 as a Flat is a full match here, and C/A is 161.8 / 100 =
  // 1.618. Curves belong to the pattern and cannot be shared between the flat variants.
  testing::check_fit_cases(
      WavePattern::ExpandedFlat,
      {
          {"at its anchors", fit_points({100, 200, 76.4, 238.2}), {10000, 10000, 10000}, 10000, {3500, 4500, 2000}},
      });
}

// Measures run in evidence order and the first failure ends the fit. The guideline code in the
// message therefore tells which measure stopped it.
TEST(ThreeWaveFit, FailsOnTheFirstBrokenMeasure) {
  struct Case {
    const char* name;
    WavePattern pattern;
    std::vector<WavePivot> points;
    double tick_size;
    const char* message;
  };
  // The smallest usable denominator is half a tick, exclusive: with a tick of 1.0, an A wave of
  // 0.5 is refused. Faults in the C wave surface under the second guideline, because the first
  // measure reads just A and B and passes. The last row has a C wave of 2^63 bars, one more than a
  // signed 64-bit integer can hold.
  const std::vector<Case> cases = {
      // The first measure is a price ratio, but it still checks both legs' bars.
      {"B wave without bars", WavePattern::Zigzag, fit_points({100, 200, 150, 250}, {0, 10, 10, 20}), 0.01,
       "scoring invariant ZZ-G-001: bar-count ratio requires positive durations"},
      {"B wave ending before it starts", WavePattern::Zigzag, fit_points({100, 200, 150, 250}, {0, 10, 9, 20}), 0.01,
       "scoring invariant ZZ-G-001: bar indexes must be strictly increasing"},
      {"A wave within half a tick", WavePattern::Zigzag, fit_points({100, 100.004, 100.002, 100.003}), 0.01,
       "scoring invariant ZZ-G-001: ratio denominator must be finite and above epsilon"},
      {"A wave of exactly half a tick", WavePattern::Zigzag, fit_points({100, 100.5, 100.25, 100.75}), 1.0,
       "scoring invariant ZZ-G-001: ratio denominator must be finite and above epsilon"},
      {"non-finite C wave", WavePattern::Flat, fit_points({100, 200, 110, kInf}), 0.01,
       "scoring invariant FLT-G-002: leg lengths must be finite"},
      {"C wave without bars", WavePattern::ExpandedFlat, fit_points({100, 200, 80, 240}, {0, 10, 20, 20}), 0.01,
       "scoring invariant EFL-G-002: bar-count ratio requires positive durations"},
      {"bar count beyond the signed range", WavePattern::Zigzag,
       fit_points({100, 200, 150, 250}, {0, 10, 20, (std::uint64_t{1} << 63) + 20}), 0.01,
       "scoring invariant ZZ-G-002: bar count out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_failure(c.pattern, c.points, c.tick_size), c.message) << c.name;
}

// For these patterns the total is a fixed score and not the sum of contributions, which are all 0.
// The records keep their ids and weights but are marked Unavailable, so a reader can tell a
// missing curve from a measured score of 0.
TEST(UnverifiedFit, RecordsMeasuresAndScoresFiveThousand) {
  struct Case {
    WavePattern pattern;
    std::vector<WavePivot> points;
    std::vector<std::string> ids;
    std::vector<Score> weights;
  };
  const std::vector<Case> cases = {
      {WavePattern::RunningFlat,
       fit_points({100, 200, 70, 180}),
       {"wave.classic.scoring.runningFlat.bExpansionUnverified", "wave.classic.scoring.runningFlat.cLengthUnverified",
        "wave.classic.scoring.runningFlat.cDurationUnverified"},
       {3500, 4500, 2000}},
      {WavePattern::BarrierTriangle,
       fit_points({100, 200, 120, 180, 120, 160}),
       {"wave.classic.scoring.barrierTriangle.bdFlatnessUnverified",
        "wave.classic.scoring.barrierTriangle.aceRhythmUnverified",
        "wave.classic.scoring.barrierTriangle.aceTimeRhythmUnverified"},
       {3500, 4500, 2000}},
      {WavePattern::ExpandingTriangle,
       fit_points({100, 120, 90, 140, 70, 160}),
       {"wave.classic.scoring.expandingTriangle.bdExpansionUnverified",
        "wave.classic.scoring.expandingTriangle.aceExpansionUnverified",
        "wave.classic.scoring.expandingTriangle.aceTimeRhythmUnverified"},
       {3500, 4500, 2000}},
  };
  for (const Case& c : cases) {
    // The rule set is passed explicitly because older ones refuse such patterns: FitDispatch shows
    // RunningFlat rejected under classic-v1 and BarrierTriangle under classic-v2.
    const auto r = fit(c.pattern, c.points, 0.01, "classic-v3");
    ASSERT_TRUE(r.has_value()) << pattern_name(c.pattern) << ": " << r.error().message();
    EXPECT_EQ(r->score, kUnverifiedFitScore);
    // The loop below indexes three records, so a wrong count must stop the test here.
    ASSERT_EQ(r->evidence.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const ScoreEvidence& e = r->evidence[i];
      EXPECT_EQ(e.id, c.ids[i]);
      EXPECT_EQ(e.weight, c.weights[i]);
      EXPECT_EQ(e.raw_score, 0);
      EXPECT_EQ(e.contribution, 0);
      EXPECT_EQ(e.status, EvidenceStatus::Unavailable);
      EXPECT_EQ(e.parameters,
                (std::vector<EvidenceValue>{
                    EvidenceValue::text("evidencePolicy", "independentlyVerifiedPreferenceCurveRequired"),
                    EvidenceValue::text("classificationImpact", "none")}));
    }
  }
}

TEST(UnverifiedFit, RunningFlatRecordsItsLengthsAndBars) {
  const auto points = fit_points({100, 200, 70, 180}, {0, 10, 20, 35});
  const auto r = fit(WavePattern::RunningFlat, points, 0.01, "classic-v3");
  ASSERT_TRUE(r.has_value());
  // Unlike the scored patterns, lengths stay in price units: A is 200 - 100 = 100, B is 200 - 70 =
  // 130, and the ratio is 1.3. The duration record below uses bars 0 to 10 and 20 to 35, giving 15
  // / 10 = 1.5.
  EXPECT_EQ(r->evidence[0].measurements,
            (std::vector<EvidenceValue>{EvidenceValue::number("waveALength", 100),
                                        EvidenceValue::number("waveBLength", 130),
                                        EvidenceValue::number("ratio", 1.3)}));
  EXPECT_EQ(r->evidence[0].pivots, ids_at(points, {0, 1, 2}));
  EXPECT_EQ(r->evidence[0].guideline, GuidelineCode::RflG001);
  EXPECT_EQ(r->evidence[2].measurements,
            (std::vector<EvidenceValue>{EvidenceValue::integer("waveABars", 10),
                                        EvidenceValue::integer("waveCBars", 15),
                                        EvidenceValue::number("ratio", 1.5)}));
  EXPECT_EQ(r->evidence[2].dimension, EvidenceDimension::TimeGeometry);
  EXPECT_EQ(r->evidence[2].pivots, ids_at(points, {0, 1, 2, 3}));

  // A flat A wave would be a zero divisor. The NaN case below gives the same text although A
  // itself measures 100, so the message also covers a B wave that is not finite.
  EXPECT_EQ(fit_failure(WavePattern::RunningFlat, fit_points({100, 100, 70, 180}), 0.01, "classic-v3"),
            "scoring invariant RFL-G-001: Running Flat ratios require finite non-zero Wave A");
  EXPECT_EQ(fit_failure(WavePattern::RunningFlat, fit_points({100, 200, kNaN, 180}), 0.01, "classic-v3"),
            "scoring invariant RFL-G-001: Running Flat ratios require finite non-zero Wave A");
  // The empty C wave is reported by the duration measure, RFL-G-003. The length measures of this
  // pattern do not check bars, whereas ExpandedFlat reports the same fault in its second price
  // measure.
  EXPECT_EQ(fit_failure(WavePattern::RunningFlat, fit_points({100, 200, 70, 180}, {0, 10, 20, 20}), 0.01,
                        "classic-v3"),
            "scoring invariant RFL-G-003: bar-count ratio requires positive durations");
}

TEST(UnverifiedFit, TrianglesRecordTheirSidesAndMoves) {
  const auto points = fit_points({100, 200, 120, 180, 120, 160}, {0, 10, 20, 30, 40, 60});
  const auto r = fit(WavePattern::BarrierTriangle, points, 0.01, "classic-v4");
  ASSERT_TRUE(r.has_value());
  // Points 1 to 5 are the ends of A to E. B and D both end at 120, so their difference is 0. A, C
  // and E end at 200, 180 and 160, giving two moves of 20, and at bars 10, 30 and 60, giving 20
  // and 30 bars.
  EXPECT_EQ(r->evidence[0].measurements,
            (std::vector<EvidenceValue>{EvidenceValue::number("absoluteBdDelta", 0),
                                        EvidenceValue::text("patternType", "barrierTriangle")}));
  EXPECT_EQ(r->evidence[0].pivots, ids_at(points, {2, 4}));
  EXPECT_EQ(r->evidence[1].measurements,
            (std::vector<EvidenceValue>{EvidenceValue::number("acMove", 20), EvidenceValue::number("ceMove", 20),
                                        EvidenceValue::number("ceToAcRatio", 1.0)}));
  EXPECT_EQ(r->evidence[2].measurements,
            (std::vector<EvidenceValue>{EvidenceValue::integer("acBars", 20), EvidenceValue::integer("ceBars", 30),
                                        EvidenceValue::number("ceToAcRatio", 1.5)}));
  EXPECT_EQ(r->evidence[2].pivots, ids_at(points, {1, 3, 5}));
  // E ends at bar 25, before C ends at bar 30. The price measures come first but pass, so the
  // error carries the code of the time measure.
  EXPECT_EQ(fit_failure(WavePattern::ExpandingTriangle,
                        fit_points({100, 120, 90, 140, 70, 160}, {0, 10, 20, 30, 40, 25}),
                        0.01, "classic-v3"),
            "scoring invariant XTR-G-003: bar indexes must be strictly increasing");
}

TEST(UnverifiedFit, AQuotientOverAZeroMoveIsRecordedAsUnavailable) {
  // A-C moves of zero: C-E over it would be infinite (a non-zero C-E move)
  // or NaN (a zero one); neither may stand in the evidence as a number.
  struct Case {
    WavePattern pattern;
    std::vector<WavePivot> points;
    // Expected C-E price move: 200 to 160 gives 40 in the first row, and 200 to 200 gives 0 in the
    // second.
    double ce_move;
  };
  const Case cases[] = {
      {WavePattern::BarrierTriangle, fit_points({100, 200, 120, 200, 120, 160}, {0, 10, 20, 30, 40, 60}), 40},
      {WavePattern::ExpandingTriangle, fit_points({100, 200, 120, 200, 120, 200}, {0, 10, 20, 30, 40, 60}), 0},
  };
  for (const auto& c : cases) {
    const auto r = fit(c.pattern, c.points, 0.01, "classic-v4");
    ASSERT_TRUE(r.has_value()) << pattern_name(c.pattern);
    EXPECT_EQ(r->evidence[1].measurements,
              (std::vector<EvidenceValue>{EvidenceValue::number("acMove", 0), EvidenceValue::number("ceMove", c.ce_move),
                                          EvidenceValue::unavailable_number("ceToAcRatio")}))
        << pattern_name(c.pattern);
    // Only the price quotient is lost. The bar record still has 30 / 20 = 1.5, so one undefined
    // ratio does not fail the fit or blank the other records.
    EXPECT_EQ(r->evidence[2].measurements[2], EvidenceValue::number("ceToAcRatio", 1.5)) << "the bars still divide";
  }
  // The helper is also checked directly: finite values pass through as numbers, while both
  // infinities and NaN become the unavailable form under the same name.
  EXPECT_EQ(EvidenceValue::finite_number("r", 0.5), EvidenceValue::number("r", 0.5));
  for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), kNaN}) {
    EXPECT_EQ(EvidenceValue::finite_number("r", v), EvidenceValue::unavailable_number("r")) << v;
  }
}

// Several rows break more than one rule, and the expected text shows which check comes first: rule
// set, then pivot count, then tick size. Wxy under classic-v1 has no points and a zero tick but
// reports the rule set. The Impulse with four points also has a zero tick but reports the count.
TEST(FitDispatch, RefusesPatternsOutsideTheirRuleSetsInOrder) {
  const auto four = fit_points({100, 200, 150, 250});
  const auto six = fit_points({100, 200, 150, 300, 250, 350});
  auto four_highs = six;
  // Turning this low into a high leaves four highs and two lows, while the point count stays at
  // six and passes the earlier check.
  four_highs[2].kind = PivotKind::High;
  struct Case {
    const char* name;
    WavePattern pattern;
    std::vector<WavePivot> points;
    double tick_size;
    const char* rule_set;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"double zigzag", WavePattern::DoubleZigzag, six, 0.01, "classic-v5", "unsupported wave rule set: classic-v4"},
      {"wxy under classic-v1", WavePattern::Wxy, {}, 0, "classic-v1", "unsupported wave rule set: classic-v4"},
      {"diagonal under classic-v1", WavePattern::Diagonal, four, 0, "classic-v1",
       "wave rule set classic-v2 is incompatible with frame profile classic-v1-geometry-v1"},
      {"running flat under classic-v1", WavePattern::RunningFlat, four, 0.01, "classic-v1",
       "wave rule set classic-v3 is incompatible with frame profile classic-v1-geometry-v1"},
      {"barrier triangle under classic-v2", WavePattern::BarrierTriangle, six, 0.01, "classic-v2",
       "wave rule set classic-v3 is incompatible with frame profile classic-v2-geometry-v1"},
      {"impulse with four points", WavePattern::Impulse, four, 0, "classic-v1",
       "candidate Impulse requires 6 pivots, received 4"},
      {"zigzag with six points", WavePattern::Zigzag, six, 0.01, "classic-v1",
       "candidate Zigzag requires 4 pivots, received 6"},
      {"zero tick size", WavePattern::Zigzag, four, 0, "classic-v1",
       "invalid wave setting: candidate tick_size must be positive"},
      {"NaN tick size", WavePattern::Impulse, six, kNaN, "classic-v2",
       "invalid wave setting: candidate tick_size must be positive"},
      // The triangle looks at its kinds before the tick size.
      {"triangle with four highs", WavePattern::ContractingTriangle, four_highs, 0, "classic-v1",
       "scoring invariant TRI-G-004: contracting triangle requires exactly three highs and three lows"},
      {"triangle with a zero tick size", WavePattern::ContractingTriangle, six, 0, "classic-v1",
       "invalid wave setting: candidate tick_size must be positive"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_failure(c.pattern, c.points, c.tick_size, c.rule_set), c.message) << c.name;
  }
  // The profile name is derived from the rule set and matches the form used in the incompatibility
  // messages above. An unknown rule set yields an empty name and no error.
  EXPECT_EQ(fit_geometry_profile(RuleSet::from_id("classic-v4")), "classic-v4-geometry-v1");
  EXPECT_EQ(fit_geometry_profile(RuleSet::from_id("house-rules")), "");
}

TEST(LegRatioEvidence, BuildsOneRecordPerMeasureInOrder) {
  constexpr std::array<std::uint64_t, 1> kEven{1000000};
  // The two numbers after the dimension are the numerator and denominator legs, counted from 0,
  // and the final flag selects bars over price. The first measure is thus leg 1 over leg 0 in
  // price, the second leg 2 over leg 0 in bars.
  const std::array<LegRatioMeasure, 2> measures{{
      {IdealInterval{0, 500000, 1500000, 2000000}, "test.bOverA", 6000, GuidelineCode::FltG001,
       EvidenceDimension::PriceGeometry, 1, 0, false},
      {NearestAnchor{kEven}, "test.cBarsOverA", 4000, GuidelineCode::FltG003, EvidenceDimension::TimeGeometry, 2, 0,
       true},
  }};
  // The legs measure 100, 75 and 100 in price and 10, 10 and 8 in bars. Leg 2 over leg 0 would be
  // 1.0 in price and score 10000, so the 1875 expected below proves that the bar flag is honoured.
  const auto points = fit_points({100, 200, 125, 225}, {0, 10, 20, 28});
  const auto r = leg_ratio_evidence(points, 1.0, measures);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].id, "test.bOverA");
  EXPECT_EQ((*r)[0].raw_score, 10000);  // 0.75 inside the ideal interval
  // Bounds are given to the curve in millionths but recorded as plain ratios: 500000 appears as
  // 0.5.
  EXPECT_EQ((*r)[0].parameters,
            (std::vector<EvidenceValue>{EvidenceValue::number("outerLow", 0), EvidenceValue::number("idealLow", 0.5),
                                        EvidenceValue::number("idealHigh", 1.5), EvidenceValue::number("outerHigh", 2),
                                        EvidenceValue::text("curve", "idealIntervalLinearDecay")}));
  // 8 bars over 10: 20 % from 1.0 -> 6000 - 6000 * 110000 / 160000 = 1875.
  EXPECT_EQ((*r)[1].raw_score, 1875);
  EXPECT_EQ(value_of((*r)[1].measurements, "ratio"), EvidenceValue::number("ratio", 0.8));
  EXPECT_EQ((*r)[1].dimension, EvidenceDimension::TimeGeometry);
  // The points and measures are the same as in the successful call, so the negative tick size
  // alone causes the refusal, with the text fit gives for a zero tick.
  EXPECT_EQ(failure_text(leg_ratio_evidence(points, -1.0, measures).error()),
            "invalid wave setting: candidate tick_size must be positive");
}

}  // namespace
}  // namespace vd::wave_core::scoring::fit
