#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fit_fixtures.hpp"
#include "wave_core/scoring/curves.hpp"
#include "wave_core/scoring/fit.hpp"
#include "wave_core/scoring/stability.hpp"

namespace vd::wave_core::scoring {
namespace {

struct PointSpec {
  double strength_atr;
  PivotState state = PivotState::Confirmed;
};

std::vector<WavePivot> count_points(std::initializer_list<PointSpec> specs) {
  std::vector<WavePivot> points;
  std::int64_t t = 1'000;
  bool high = false;
  for (const PointSpec& s : specs) {
    WavePivot p;
    p.scale = PivotScale::Standard;
    p.time_ms = t;
    p.kind = high ? PivotKind::High : PivotKind::Low;
    p.id = PivotId{p.scale, p.time_ms, p.kind};
    p.bar_index = static_cast<std::uint64_t>(t / 1000);
    p.price = high ? 110 : 100;
    p.state = s.state;
    p.strength_atr = s.strength_atr;
    points.push_back(p);
    t += 5'000;
    high = !high;
  }
  return points;
}

const PivotState kDeveloping = PivotState::Developing;

using testing::raw_scores;

const EvidenceValue* find(const std::vector<EvidenceValue>& values, std::string_view key) {
  for (const EvidenceValue& v : values) {
    if (v.key == key) return &v;
  }
  return nullptr;
}

TEST(StabilityEvidence, ScoresCoverageEndpointStrengthAndPath) {
  struct Case {
    const char* name;
    std::vector<WavePivot> points;
    std::uint64_t selected, skipped;
    std::vector<Score> expected;  // coverage, endpoint, strength, path
  };
  const std::vector<Case> cases = {
      {"six confirmed points", count_points({{1}, {2}, {2}, {2}, {2}, {2}}), 5, 0, {10000, 10000, 8000, 10000}},
      {"developing endpoint", count_points({{1}, {2}, {2}, {2}, {2}, {2, kDeveloping}}), 5, 3,
       {8333, 0, 8000, 6250}},
      {"zigzag with developing end", count_points({{1}, {3}, {3}, {3, kDeveloping}}), 1, 2, {7500, 0, 10000, 3333}},
      {"strength spread", count_points({{9}, {0.75}, {1.25}, {2.0}, {3.0}, {0.5}}), 5, 0,
       {10000, 10000, 4400, 10000}},
      {"zero strength", count_points({{1}, {0}}), 1, 0, {10000, 10000, 0, 10000}},
  };
  for (const Case& c : cases) {
    const auto r = intrinsic_stability_evidence(c.points, c.selected, c.skipped);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(raw_scores(*r), c.expected) << c.name;
  }
}

TEST(StabilityEvidence, RecordsCarryTheirContract) {
  const auto points = count_points({{1}, {3}, {3}, {3, kDeveloping}});
  const auto r = intrinsic_stability_evidence(points, 3, 0);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 4u);
  const ScoreEvidence& coverage = (*r)[0];
  const ScoreEvidence& endpoint = (*r)[1];
  const ScoreEvidence& strength = (*r)[2];
  const ScoreEvidence& path = (*r)[3];
  EXPECT_EQ(coverage.id, "wave.classic.scoring.stability.confirmationCoverage");
  EXPECT_EQ(endpoint.id, "wave.classic.scoring.stability.endpointState");
  EXPECT_EQ(strength.id, "wave.classic.scoring.stability.pivotStrength");
  EXPECT_EQ(path.id, "wave.classic.scoring.stability.pathCleanliness");
  EXPECT_EQ((std::vector<Score>{coverage.weight, endpoint.weight, strength.weight, path.weight}),
            (std::vector<Score>{2000, 2000, 2500, 1500}));
  EXPECT_EQ(strength.guideline, GuidelineCode::StbG003);
  EXPECT_EQ(path.dimension, EvidenceDimension::PathCleanliness);
  for (const ScoreEvidence& e : *r) {
    EXPECT_EQ(e.status, EvidenceStatus::Applied);
    EXPECT_EQ(e.contribution, 0);
  }
  // The origin takes no part in the strength measure; the endpoint record
  // looks at the last point only.
  EXPECT_EQ(strength.pivots, (std::vector<PivotId>{points[1].id, points[2].id, points[3].id}));
  EXPECT_EQ(endpoint.pivots, (std::vector<PivotId>{points[3].id}));
  EXPECT_EQ(coverage.pivots.size(), 4u);
  EXPECT_EQ(endpoint.measurements, (std::vector<EvidenceValue>{EvidenceValue::text("endpointState", "developing"),
                                                                EvidenceValue::boolean("endpointConfirmed", false)}));
  EXPECT_EQ(coverage.measurements, (std::vector<EvidenceValue>{EvidenceValue::integer("confirmedPointCount", 3),
                                                                EvidenceValue::integer("pointCount", 4)}));
  EXPECT_EQ(path.measurements, (std::vector<EvidenceValue>{EvidenceValue::integer("selectedEdgeCount", 3),
                                                            EvidenceValue::integer("skippedInternalPivotCount", 0),
                                                            EvidenceValue::integer("pathOpportunityCount", 3)}));

  std::vector<std::string> keys;
  for (const EvidenceValue& v : strength.measurements) keys.push_back(v.key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "participatingPivotCount", "pivot1StrengthAtr", "pivot1StrengthMilli", "pivot1StrengthCapped",
                      "pivot1RawScore", "pivot2StrengthAtr", "pivot2StrengthMilli", "pivot2StrengthCapped",
                      "pivot2RawScore", "pivot3StrengthAtr", "pivot3StrengthMilli", "pivot3StrengthCapped",
                      "pivot3RawScore", "minimumParticipatingScore", "meanParticipatingScore"}));
  EXPECT_EQ(strength.parameters.size(), 11u);
  EXPECT_EQ(strength.parameters[2], EvidenceValue::number("knot2StrengthAtr", 0.75));
  EXPECT_EQ(strength.parameters[3], EvidenceValue::number("knot2Score", 40.0));
  EXPECT_EQ(strength.parameters.back(), EvidenceValue::text("aggregation", "halfMinimumPlusHalfArithmeticMean"));
}

TEST(StabilityEvidence, StrengthIsQuantizedToThousandthsAndCapped) {
  struct Case {
    double strength;
    std::uint64_t thousandths;
    bool capped;
    Score score;
  };
  const Case cases[] = {
      {0.0, 0, false, 0},          {-0.0, 0, false, 0},      {0.0005, 1, false, 5},
      {0.75, 750, false, 4000},    {5.0, 5000, false, 10000}, {1'000'000.0, 1'000'000'000, false, 10000},
      {2'000'000.0, 1'000'000'000, true, 10000},
  };
  for (const Case& c : cases) {
    const auto points = count_points({{1}, {c.strength}});
    const auto r = intrinsic_stability_evidence(points, 1, 0);
    ASSERT_TRUE(r.has_value()) << c.strength;
    const ScoreEvidence& strength = (*r)[2];
    EXPECT_EQ(*find(strength.measurements, "pivot1StrengthMilli"),
              EvidenceValue::integer("pivot1StrengthMilli", static_cast<std::int64_t>(c.thousandths)))
        << c.strength;
    EXPECT_EQ(*find(strength.measurements, "pivot1StrengthCapped"),
              EvidenceValue::boolean("pivot1StrengthCapped", c.capped))
        << c.strength;
    EXPECT_EQ(strength.raw_score, c.score) << c.strength;
  }
}

TEST(StabilityEvidence, FailuresNameTheirGuidelineInStepOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<WavePivot> points;
    std::uint64_t selected, skipped;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"no points", {}, 0, 0, "scoring invariant STB-G-001: intrinsic stability requires at least one pivot"},
      {"no selected edge", count_points({{nan}}), 0, 0,
       "scoring invariant STB-G-004: path cleanliness requires at least one selected edge"},
      {"NaN origin strength", count_points({{nan}, {1}}), 1, 0,
       "scoring invariant STB-G-003: pivot strength must be finite and non-negative"},
      {"infinite strength", count_points({{1}, {inf}}), 1, 0,
       "scoring invariant STB-G-003: pivot strength must be finite and non-negative"},
      {"negative strength", count_points({{1}, {-0.001}}), 1, 0,
       "scoring invariant STB-G-003: pivot strength must be finite and non-negative"},
      {"origin only", count_points({{1}}), 1, 0,
       "scoring invariant STB-G-003: pivot strength requires at least one participating pivot"},
      {"path count overflow", count_points({{1}, {1}}), std::numeric_limits<std::uint64_t>::max(), 1,
       "scoring invariant STB-G-004: path count overflow"},
      {"skipped count beyond signed range", count_points({{1}, {1}}), 1, std::uint64_t{1} << 63,
       "scoring invariant STB-G-004: evidence count out of range"},
  };
  for (const Case& c : cases) {
    const auto r = intrinsic_stability_evidence(c.points, c.selected, c.skipped);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

TEST(StabilityEvidence, AggregatesOnlyWithCompetitionSeparation) {
  const auto points = count_points({{1}, {0.75}, {1.25}, {2.0}, {3.0}, {0.5}});
  auto four = intrinsic_stability_evidence(points, 5, 3);
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(curves::weighted_evidence_score(*four).error().message(),
            "scoring invariant score-aggregate: evidence weights must total 10000");

  four->push_back(curves::competition_separation_score(EvidenceStatus::Applied, {}, kMaxScore));
  const auto r = curves::weighted_evidence_score(std::move(*four));
  ASSERT_TRUE(r.has_value());
  // 10000*2000 + 10000*2000 + 4400*2500 + 6250*1500 + 10000*2000 = 80,375,000
  EXPECT_EQ(r->score, 8038);
  std::vector<Score> contributions;
  for (const ScoreEvidence& e : r->evidence) contributions.push_back(e.contribution);
  EXPECT_EQ(contributions, (std::vector<Score>{2000, 2000, 1100, 938, 2000}));
}

TEST(ScoreFraction, RoundsHalfUpAndRefusesImproperFractions) {
  EXPECT_EQ(*score_fraction(5, 6, GuidelineCode::StbG001), 8333);
  EXPECT_EQ(*score_fraction(1, 3, GuidelineCode::StbG004), 3333);
  EXPECT_EQ(*score_fraction(2, 3, GuidelineCode::StbG004), 6667);
  EXPECT_EQ(*score_fraction(1, 20000, GuidelineCode::StbG004), 1);  // exactly one half rounds up
  EXPECT_EQ(*score_fraction(0, 7, GuidelineCode::StbG004), 0);
  EXPECT_EQ(score_fraction(4, 3, GuidelineCode::StbG001).error().message(),
            "scoring invariant STB-G-001: invalid score fraction");
  EXPECT_EQ(score_fraction(0, 0, GuidelineCode::StbG004).error().message(),
            "scoring invariant STB-G-004: invalid score fraction");
}

TEST(StabilityScore, CombinesTheFitWithTheIntrinsicRecords) {
  // A down zigzag of 100, 61.8 and 100 price units, ten bars a wave, with a
  // developing endpoint.
  auto points = testing::fit_points({1200, 1100, 1161.8, 1061.8});
  points.back().state = PivotState::Developing;
  const RuleSet rule_set = RuleSet::from_id("classic-v1");
  const auto r = stability_score(rule_set, WavePattern::Zigzag, points, 0.01, 3, 1);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const auto fit = fit::fit_score(rule_set, WavePattern::Zigzag, points, 0.01);
  ASSERT_TRUE(fit.has_value());
  EXPECT_EQ(r->fit_score, 10000);
  EXPECT_EQ(r->fit_evidence, fit->evidence);
  EXPECT_EQ(r->rule_set, rule_set);
  // 3 of 4 confirmed; strength 2 ATR everywhere (8000); 3 of 4 path opportunities.
  EXPECT_EQ(raw_scores(r->stability_evidence), (std::vector<Score>{7500, 0, 8000, 7500}));
  for (const ScoreEvidence& e : r->stability_evidence) EXPECT_EQ(e.contribution, 0);
}

TEST(StabilityScore, TeachingCallOfASixPointCountHasACleanPath) {
  const auto points = testing::fit_points({1000, 1100, 1038.2, 1200, 1161.8, 1261.8});
  const auto r = stability_score(RuleSet::from_id("classic-v5"), WavePattern::Impulse, points, 0.25,
                                 points.size() - 1, 0);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->fit_score, 10000);
  EXPECT_EQ(r->stability_evidence[3].raw_score, 10000);
  EXPECT_EQ(r->stability_evidence.size(), 4u);
}

TEST(StabilityScore, ReportsFailuresInStepOrder) {
  const auto zigzag = testing::fit_points({1200, 1100, 1161.8, 1061.8});
  auto weak_origin = zigzag;
  weak_origin[0].strength_atr = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    const char* rule_set;
    WavePattern pattern;
    std::vector<WavePivot> points;
    std::uint64_t selected;
    const char* message;
  };
  const std::vector<Case> cases = {
      // The rule set before the fit, the fit before the missing points, the
      // points before the edge count.
      {"unknown rule set", "house-rules", WavePattern::Zigzag, {}, 0, "unsupported wave rule set: house-rules"},
      {"no points", "classic-v1", WavePattern::Zigzag, {}, 0, "candidate Zigzag requires 4 pivots, received 0"},
      {"diagonal under classic-v1", "classic-v1", WavePattern::Diagonal, {}, 0,
       "wave rule set classic-v2 is incompatible with frame profile classic-v1-geometry-v1"},
      {"no selected edge", "classic-v2", WavePattern::Zigzag, zigzag, 0,
       "scoring invariant STB-G-004: path cleanliness requires at least one selected edge"},
      {"NaN origin strength", "classic-v2", WavePattern::Zigzag, weak_origin, 3,
       "scoring invariant STB-G-003: pivot strength must be finite and non-negative"},
  };
  for (const Case& c : cases) {
    const auto r = stability_score(RuleSet::from_id(c.rule_set), c.pattern, c.points, 0.01, c.selected, 0);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace vd::wave_core::scoring
