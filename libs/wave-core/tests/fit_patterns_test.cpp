#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "fit_fixtures.hpp"
#include "wave_core/scoring/fit.hpp"

namespace vd::wave_core::scoring::fit {
namespace {

using testing::contributions;
using testing::value_of;
using testing::fit;
using testing::fit_failure;
using testing::fit_points;
using testing::ids_at;
using testing::raw_scores;

using Values = std::vector<EvidenceValue>;
EvidenceValue num(const char* key, double v) { return EvidenceValue::number(key, v); }
EvidenceValue flag(const char* key, bool v) { return EvidenceValue::boolean(key, v); }
EvidenceValue text(const char* key, const char* v) { return EvidenceValue::text(key, v); }
EvidenceValue integer(const char* key, std::int64_t v) { return EvidenceValue::integer(key, v); }

// Waves of 100, 61.8, 161.8, 38.2 and 100 price units, ten bars each.
std::vector<WavePivot> textbook_impulse(std::initializer_list<std::uint64_t> bars = {}) {
  return fit_points({1000, 1100, 1038.2, 1200, 1161.8, 1261.8}, bars);
}

TEST(ImpulseFit, TextbookProportionsScoreFull) {
  const auto points = textbook_impulse();
  const auto r = fit(WavePattern::Impulse, points);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->score, 10000);
  EXPECT_EQ(raw_scores(r->evidence), (std::vector<Score>(6, 10000)));
  EXPECT_EQ(contributions(r->evidence), (std::vector<Score>{2000, 2500, 1500, 1500, 1500, 1000}));

  std::vector<std::string> ids;
  for (const ScoreEvidence& e : r->evidence) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"wave.classic.scoring.impulse.waveTwoRetracement",
                                           "wave.classic.scoring.impulse.waveThreeExtension",
                                           "wave.classic.scoring.impulse.waveFourRetracement",
                                           "wave.classic.scoring.impulse.waveFiveLength",
                                           "wave.classic.scoring.impulse.depthAlternation",
                                           "wave.classic.scoring.impulse.timeRhythm"}));

  const ScoreEvidence& two = r->evidence[0];
  EXPECT_EQ(two.measurements, (Values{num("waveTwoToWaveOne", 0.618), flag("ratioCapped", false)}));
  EXPECT_EQ(two.parameters, (Values{num("targetAnchor1", 0.382), num("targetAnchor2", 0.5),
                                    num("targetAnchor3", 0.618), num("winningAnchor", 0.618),
                                    text("curve", "nearestAnchorRelativeError")}));
  EXPECT_EQ(two.pivots, ids_at(points, {0, 1, 2}));
  EXPECT_EQ(r->evidence[1].pivots, ids_at(points, {0, 1, 2, 3}));
  EXPECT_EQ(r->evidence[2].pivots, ids_at(points, {2, 3, 4}));
  EXPECT_EQ(r->evidence[3].pivots, ids_at(points, {0, 1, 4, 5}));
  // Wave four's 0.236094 lies 0.04 % from 0.236.
  EXPECT_EQ(r->evidence[2].measurements, (Values{num("waveFourToWaveThree", 0.236094), flag("ratioCapped", false)}));
  EXPECT_EQ(value_of(r->evidence[2].parameters, "winningAnchor"), num("winningAnchor", 0.236));

  const ScoreEvidence& alternation = r->evidence[4];
  EXPECT_EQ(alternation.guideline, GuidelineCode::ImpG005);
  EXPECT_EQ(alternation.dimension, EvidenceDimension::GeometricAlternation);
  EXPECT_EQ(alternation.measurements,
            (Values{num("waveTwoToWaveOne", 0.618), flag("waveTwoRatioCapped", false),
                    num("waveFourToWaveThree", 0.236094), flag("waveFourRatioCapped", false),
                    text("selectedAssignment", "waveTwoDeepWaveFourShallow")}));
  EXPECT_EQ(alternation.parameters,
            (Values{num("shallowAnchor1", 0.236), num("shallowAnchor2", 0.382), num("deepAnchor1", 0.5),
                    num("deepAnchor2", 0.618), num("selectedWaveTwoAnchor", 0.618),
                    num("selectedWaveFourAnchor", 0.236), text("aggregation", "bestAssignmentMean")}));
  EXPECT_EQ(alternation.pivots, ids_at(points, {0, 1, 2, 3, 4}));
  EXPECT_EQ(r->evidence[5].dimension, EvidenceDimension::TimeGeometry);
  EXPECT_EQ(r->evidence[5].pivots, ids_at(points, {0, 1, 2, 3, 4, 5}));
}

TEST(ImpulseFit, DepthAlternationTakesTheBetterAssignment) {
  struct Case {
    const char* name;
    std::vector<WavePivot> points;
    Score raw;
    const char* selected;
    double wave_two_anchor, wave_four_anchor;
  };
  const std::vector<Case> cases = {
      // shallow-deep mean(0, 525) = 263 against deep-shallow 10000.
      {"deep two, shallow four", fit_points({1000, 1100, 1050, 1150, 1111.8, 1211.8}), 10000,
       "waveTwoDeepWaveFourShallow", 0.5, 0.382},
      {"shallow two, deep four", fit_points({1000, 1100, 1061.8, 1161.8, 1111.8, 1211.8}), 10000,
       "waveTwoShallowWaveFourDeep", 0.382, 0.5},
      // Both 0.45: 2700 against 0.382 and 5625 against 0.5 either way; the tie
      // goes to wave two shallow.
      {"equal depths", fit_points({1000, 1100, 1055, 1155, 1110, 1210}), 4163, "waveTwoShallowWaveFourDeep", 0.382,
       0.5},
  };
  for (const Case& c : cases) {
    const auto r = fit(WavePattern::Impulse, c.points);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    const ScoreEvidence& alternation = r->evidence[4];
    EXPECT_EQ(alternation.raw_score, c.raw) << c.name;
    EXPECT_EQ(value_of(alternation.measurements, "selectedAssignment"), text("selectedAssignment", c.selected))
        << c.name;
    EXPECT_EQ(value_of(alternation.parameters, "selectedWaveTwoAnchor"),
              num("selectedWaveTwoAnchor", c.wave_two_anchor))
        << c.name;
    EXPECT_EQ(value_of(alternation.parameters, "selectedWaveFourAnchor"),
              num("selectedWaveFourAnchor", c.wave_four_anchor))
        << c.name;
  }
}

TEST(ImpulseFit, TimeRhythmComparesWaveFiveToOneAndFourToTwo) {
  // Bars: W1 10, W2 10, W3 10, W4 16, W5 20.
  const auto points = textbook_impulse({0, 10, 20, 30, 46, 66});
  const auto r = fit(WavePattern::Impulse, points);
  ASSERT_TRUE(r.has_value());
  const ScoreEvidence& rhythm = r->evidence[5];
  // 2.0 lies 23.6 % from 1.618 (521); 1.6 lies 1.1 % from it (10000).
  EXPECT_EQ(rhythm.raw_score, 5261);
  EXPECT_EQ(rhythm.measurements,
            (Values{integer("waveOneBars", 10), integer("waveTwoBars", 10), integer("waveFourBars", 16),
                    integer("waveFiveBars", 20), num("waveFiveToWaveOne", 2.0), flag("waveFiveRatioCapped", false),
                    num("waveFourToWaveTwo", 1.6), flag("waveFourRatioCapped", false)}));
  EXPECT_EQ(rhythm.parameters,
            (Values{num("targetAnchor1", 0.618), num("targetAnchor2", 1.0), num("targetAnchor3", 1.618),
                    num("waveFiveToWaveOneWinningAnchor", 1.618), num("waveFourToWaveTwoWinningAnchor", 1.618),
                    text("aggregation", "arithmeticMean")}));
  // 90,000,000 of the five price measures + 5261 * 1000 = 55,261,000.
  EXPECT_EQ(r->score, 9526);
  EXPECT_EQ(contributions(r->evidence), (std::vector<Score>{2000, 2500, 1500, 1500, 1500, 526}));
}

TEST(ImpulseFit, FailsWithTheGuidelineInProgress) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<WavePivot> points;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"wave one within half a tick", fit_points({1000, 1000.004, 999, 1010, 1005, 1020}),
       "scoring invariant IMP-G-001: ratio denominator must be finite and above epsilon"},
      {"wave three unbounded", fit_points({1000, 1100, 1038.2, inf, 1161.8, 1261.8}),
       "scoring invariant IMP-G-002: ratio numerator must be finite and non-negative"},
      // The five price measures are built before the durations are looked at.
      {"wave four without bars", textbook_impulse({0, 10, 20, 30, 30, 40}),
       "scoring invariant IMP-G-006: bar-count ratio requires positive durations"},
      {"wave two running backwards", textbook_impulse({0, 10, 5, 30, 40, 50}),
       "scoring invariant IMP-G-006: bar indexes must be strictly increasing"},
      // Wave three's duration is not examined.
      {"wave three without bars", textbook_impulse({0, 10, 20, 20, 30, 40}), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_failure(WavePattern::Impulse, c.points), c.message) << c.name;
}

// An up contracting diagonal (tick 0.01): the action line rises 0.3 a bar
// through (10, 120) and (30, 126), the reaction line 0.5 a bar through
// (20, 108) and (40, 118); at bar 50 they stand at 132 and 123.
std::vector<WavePivot> contracting_diagonal(double five, double four = 118) {
  return fit_points({100, 120, 108, 126, four, five}, {0, 10, 20, 30, 40, 50});
}

TEST(DiagonalFit, ScoresOverlapWedgeAndBoundaryFit) {
  const std::vector<testing::FitCase> cases = {
      {"wave five on the action line", contracting_diagonal(132), {10000, 10000, 10000}, 10000, {4000, 3000, 3000}},
      {"wave five 14 % short", contracting_diagonal(130.74), {10000, 10000, 5000}, 8500, {4000, 3000, 1500}},
      {"wave five 14 % over", contracting_diagonal(133.26), {10000, 10000, 5000}, 8500, {4000, 3000, 1500}},
      {"wave five 25 % short", contracting_diagonal(129.75), {10000, 10000, 0}, 7000, {4000, 3000, 0}},
      // Wave four exactly at wave one's end does not overlap it.
      {"wave four at wave one's end", contracting_diagonal(132, 120), {0, 10000, 10000}, 6000, {0, 3000, 3000}},
      {"expanding wedge", fit_points({100, 120, 112, 130, 116, 140}, {0, 10, 20, 30, 40, 50}), {10000, 6500, 10000},
       8950, {4000, 1950, 3000}},
      {"down diagonal", fit_points({100, 80, 92, 74, 82, 68}, {0, 10, 20, 30, 40, 50}), {10000, 10000, 10000}, 10000,
       {4000, 3000, 3000}},
  };
  testing::check_fit_cases(WavePattern::Diagonal, cases, "classic-v2");
}

TEST(DiagonalFit, RecordsCarryTheWedgeInMicroticks) {
  const auto points = contracting_diagonal(130.74);
  const auto r = fit(WavePattern::Diagonal, points);
  ASSERT_TRUE(r.has_value());
  const ScoreEvidence& overlap = r->evidence[0];
  EXPECT_EQ(overlap.id, "wave.classic.scoring.diagonal.waveOneFourOverlap");
  EXPECT_EQ(overlap.measurements, (Values{flag("waveOneWaveFourOverlap", true), num("waveOneEnd", 120),
                                          num("waveFourEnd", 118)}));
  EXPECT_EQ(overlap.parameters, (Values{flag("preferredOverlap", true)}));
  EXPECT_EQ(overlap.pivots, ids_at(points, {0, 1, 4}));
  EXPECT_EQ(overlap.dimension, EvidenceDimension::GeometricAlternation);

  const ScoreEvidence& wedge = r->evidence[1];
  EXPECT_EQ(wedge.id, "wave.classic.scoring.diagonal.wedgePreference");
  EXPECT_EQ(wedge.measurements,
            (Values{text("geometrySubtype", "contracting"), text("widthAtWaveTwoMicroticks", "1500000000/1"),
                    text("widthAtWaveFourMicroticks", "1100000000/1")}));
  EXPECT_EQ(wedge.parameters, (Values{text("preferredGeometrySubtype", "contracting"),
                                      text("acceptedGeometrySubtype", "contractingOrExpanding")}));
  EXPECT_EQ(wedge.pivots, ids_at(points, {1, 2, 3, 4}));
  EXPECT_EQ(wedge.dimension, EvidenceDimension::BoundaryContraction);

  const ScoreEvidence& boundary = r->evidence[2];
  EXPECT_EQ(boundary.id, "wave.classic.scoring.diagonal.waveFiveBoundaryFit");
  EXPECT_EQ(boundary.measurements,
            (Values{flag("numericAvailable", true), num("endpointBoundaryDistanceRatio", 0.14),
                    flag("endpointBoundaryDistanceRatioCapped", false),
                    text("actionBoundaryMicroticks", "13200000000/1"),
                    text("wedgeWidthAtEndpointMicroticks", "900000000/1")}));
  EXPECT_EQ(boundary.parameters,
            (Values{num("idealMaximumRatio", 0.03), num("availableMaximumRatio", 0.25),
                    text("relation", "boundaryFitAllowsUndershootOrThrowOver")}));
  EXPECT_EQ(boundary.pivots, ids_at(points, {1, 2, 3, 4, 5}));
}

TEST(DiagonalFit, BoundariesMeetingAtWaveFiveLeaveTheBoundaryFitUnavailable) {
  // Action 0.3 a bar from (10, 125), reaction 1.5 a bar from (20, 92): both
  // reach 137 at bar 50.
  const auto points = fit_points({80, 125, 92, 131, 122, 140}, {0, 10, 20, 30, 40, 50});
  const auto r = fit(WavePattern::Diagonal, points);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const ScoreEvidence& boundary = r->evidence[2];
  EXPECT_EQ(boundary.status, EvidenceStatus::Unavailable);
  EXPECT_EQ(boundary.raw_score, 0);
  EXPECT_EQ(boundary.weight, 3000);
  EXPECT_EQ(boundary.measurements,
            (Values{flag("numericAvailable", false), text("unavailableReason", "zeroWedgeWidthAtEndpoint"),
                    text("actionBoundaryMicroticks", "13700000000/1"),
                    text("wedgeWidthAtEndpointMicroticks", "0/1")}));
  EXPECT_EQ(boundary.parameters,
            (Values{text("evidencePolicy", "independentlyVerifiedPreferenceCurveRequired"),
                    text("classificationImpact", "none")}));
  // The unavailable measure keeps its weight: at most 7000.
  EXPECT_EQ(r->score, 7000);
}

TEST(DiagonalFit, RefusesAWedgeThatIsNone) {
  // Point 2 above the action line: the boundaries cross.
  EXPECT_EQ(fit_failure(WavePattern::Diagonal, fit_points({100, 120, 124, 126, 118, 132}, {0, 10, 20, 30, 40, 50})),
            "scoring invariant DIA-G-002: diagonal fit requires hard-valid wedge geometry");
  // Points 1 and 3 on one bar: the action line has no slope.
  EXPECT_EQ(fit_failure(WavePattern::Diagonal, fit_points({100, 120, 108, 126, 118, 132}, {0, 10, 20, 10, 40, 50})),
            "scoring invariant DIA-G-002: diagonal wedge geometry exceeds numeric range");
}

TEST(ContractingTriangleFit, ScoresContractionsBalanceAndRhythm) {
  const std::vector<testing::FitCase> cases = {
      // C/A and D/B 0.5, E/C a third; highs fall 10, lows rise 5.
      {"halving waves", fit_points({90, 120, 100, 115, 105, 110}), {10000, 10000, 0, 6911, 10000}, 7228,
       {2000, 2000, 0, 1728, 1500}},
      {"waves of 0.618", fit_points({1000, 1100, 1020, 1081.8, 1032.36, 1070.5524}),
       {10000, 10000, 10000, 4810, 10000}, 8703, {2000, 2000, 2000, 1203, 1500}},
      // Ten and five bars by turns: every adjacent ratio 0.5 scores 2215.
      {"uneven durations", fit_points({90, 120, 100, 115, 105, 110}, {0, 10, 15, 25, 30, 40}),
       {10000, 10000, 0, 6911, 2215}, 6060, {2000, 2000, 0, 1728, 332}},
  };
  testing::check_fit_cases(WavePattern::ContractingTriangle, cases, "classic-v1");
}

TEST(ContractingTriangleFit, BoundaryBalanceUsesEachSidesFirstAndLastPoint) {
  struct Case {
    const char* name;
    std::vector<WavePivot> points;
    std::vector<std::size_t> corners;
    Score raw;
    double high_shrink, low_rise;
  };
  const std::vector<Case> cases = {
      {"starting at a low", fit_points({90, 120, 100, 115, 105, 110}), {1, 2, 4, 5}, 6911, 1.0, 0.5},
      // Highs 2 and 4 fall 5, lows 1 and 5 rise 15.
      {"starting at a high", fit_points({120, 90, 115, 100, 110, 105}), {1, 2, 4, 5}, 2548, 0.333333, 1.0},
      {"even sides", fit_points({90, 120, 100, 117, 105, 115}), {1, 2, 4, 5}, 10000, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    const auto r = fit(WavePattern::ContractingTriangle, c.points);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    const ScoreEvidence& balance = r->evidence[3];
    EXPECT_EQ(balance.id, "wave.classic.scoring.contractingTriangle.boundaryBalance") << c.name;
    EXPECT_EQ(balance.raw_score, c.raw) << c.name;
    EXPECT_EQ(balance.pivots, ids_at(c.points, {c.corners[0], c.corners[1], c.corners[2], c.corners[3]})) << c.name;
    const double ratio = std::min(c.high_shrink, c.low_rise);
    EXPECT_EQ(balance.measurements,
              (Values{num("highShrink", c.high_shrink), num("lowRise", c.low_rise),
                      text("boundaryNormalization", "maximumEqualsOne"), num("ratio", ratio),
                      flag("ratioCapped", false)}))
        << c.name;
  }
  const auto r = fit(WavePattern::ContractingTriangle, fit_points({90, 120, 100, 115, 105, 110}));
  EXPECT_EQ(r->evidence[3].parameters,
            (Values{num("outerLow", 0.236), num("idealLow", 0.618), num("idealHigh", 1.0), num("outerHigh", 1.0),
                    text("curve", "idealIntervalLinearDecay")}));
}

TEST(ContractingTriangleFit, RhythmRecordListsEveryLegAndPair) {
  const auto points = fit_points({90, 120, 100, 115, 105, 110}, {0, 10, 15, 25, 30, 40});
  const auto r = fit(WavePattern::ContractingTriangle, points);
  ASSERT_TRUE(r.has_value());
  const ScoreEvidence& rhythm = r->evidence[4];
  EXPECT_EQ(rhythm.id, "wave.classic.scoring.contractingTriangle.adjacentTimeRhythm");
  EXPECT_EQ(rhythm.measurements,
            (Values{integer("leg1Bars", 10), integer("leg2Bars", 5), integer("leg3Bars", 10), integer("leg4Bars", 5),
                    integer("leg5Bars", 10), num("adjacentRatio1", 0.5), flag("adjacentRatio1Capped", false),
                    num("adjacentRatio2", 0.5), flag("adjacentRatio2Capped", false), num("adjacentRatio3", 0.5),
                    flag("adjacentRatio3Capped", false), num("adjacentRatio4", 0.5),
                    flag("adjacentRatio4Capped", false)}));
  EXPECT_EQ(rhythm.parameters,
            (Values{num("targetAnchor1", 0.618), num("targetAnchor2", 1.0), num("relativeErrorFullThrough", 0.03),
                    num("relativeErrorEightyAt", 0.06), num("relativeErrorSixtyAt", 0.09),
                    num("relativeErrorZeroAt", 0.25), text("curve", "nearestAnchorRelativeError"),
                    num("adjacentRatio1WinningAnchor", 0.618), num("adjacentRatio2WinningAnchor", 0.618),
                    num("adjacentRatio3WinningAnchor", 0.618), num("adjacentRatio4WinningAnchor", 0.618),
                    text("aggregation", "arithmeticMean")}));
  EXPECT_EQ(rhythm.pivots, ids_at(points, {0, 1, 2, 3, 4, 5}));
  // Non-adjacent legs: C over A looks at points 0 to 3.
  EXPECT_EQ(r->evidence[0].pivots, ids_at(points, {0, 1, 2, 3}));
  EXPECT_EQ(r->evidence[2].pivots, ids_at(points, {2, 3, 4, 5}));
}

TEST(ContractingTriangleFit, FailuresNameTheirGuideline) {
  struct Case {
    const char* name;
    std::vector<WavePivot> points;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"rising high side", fit_points({90, 120, 100, 115, 105, 125}),
       "scoring invariant TRI-G-004: triangle boundaries must contract by a finite positive amount"},
      {"flat low side", fit_points({90, 120, 100, 115, 100, 110}),
       "scoring invariant TRI-G-004: triangle boundaries must contract by a finite positive amount"},
      {"wave E without bars", fit_points({90, 120, 100, 115, 105, 110}, {0, 10, 20, 30, 40, 40}),
       "scoring invariant TRI-G-003: bar-count ratio requires positive durations"},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_failure(WavePattern::ContractingTriangle, c.points), c.message) << c.name;
}

}  // namespace
}  // namespace vd::wave_core::scoring::fit
