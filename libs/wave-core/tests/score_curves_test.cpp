#include <gtest/gtest.h>

#include <vector>

#include "wave_core/scoring/curves.hpp"
#include "wave_core/scoring/score.hpp"

namespace vd::wave_core::scoring {
namespace {

using curves::COMPETITION_SEPARATION_KNOTS;
using curves::piecewise_score;
using curves::weighted_evidence_score;

TEST(GuidelineCode, TableRunsConsecutivelyWithinEachGroup) {
  struct Case {
    std::size_t index;
    std::string_view text;
  };
  const Case cases[] = {{0, "IMP-G-001"}, {5, "IMP-G-006"},  {6, "ZZ-G-001"},   {7, "ZZ-G-002"},
                        {9, "FLT-G-001"}, {12, "EFL-G-001"}, {15, "RFL-G-001"}, {18, "BTR-G-001"},
                        {21, "XTR-G-001"}, {24, "TRI-G-001"}, {28, "TRI-G-005"}, {29, "DIA-G-001"},
                        {31, "DIA-G-003"}, {32, "STB-G-001"}, {34, "STB-G-003"}, {36, "STB-G-005"}};
  for (const Case& c : cases) {
    EXPECT_EQ(guideline_text(static_cast<GuidelineCode>(c.index)), c.text) << c.index;
  }
  EXPECT_EQ(static_cast<std::size_t>(GuidelineCode::StbG005) + 1, kGuidelineCodeCount);
  EXPECT_EQ(dimension_text(EvidenceDimension::PriceGeometry), "priceGeometry");
  EXPECT_EQ(dimension_text(EvidenceDimension::CompetitionSeparation), "competitionSeparation");
  EXPECT_EQ(static_cast<int>(EvidenceDimension::CompetitionSeparation), 8);
  EXPECT_EQ(status_text(EvidenceStatus::Unavailable), "unavailable");
}

TEST(PiecewiseScore, CompetitionCurveRoundsEachStepToNearest) {
  struct Case {
    std::uint64_t lead;
    Score expected;
  };
  const Case cases[] = {{0, 0},       {1, 13},      {150, 2000}, {300, 4000},  {550, 6000},
                        {799, 7992},  {800, 8000},  {1000, 9000}, {1200, 10000}, {1201, 10000},
                        {~0ULL, 10000}};
  for (const Case& c : cases) {
    const auto s = piecewise_score(c.lead, COMPETITION_SEPARATION_KNOTS, GuidelineCode::StbG005);
    ASSERT_TRUE(s.has_value()) << c.lead;
    EXPECT_EQ(*s, c.expected) << c.lead;
  }
}

TEST(PiecewiseScore, HalvesMoveAwayFromTheSegmentStart) {
  struct Case {
    const char* name;
    std::vector<ScoreKnot> knots;
    std::uint64_t x;
    Score expected;
  };
  const std::vector<Case> cases = {
      {"ascending half", {{0, 0}, {2, 1}}, 1, 1},
      {"descending half", {{0, 1}, {2, 0}}, 1, 0},
      {"descending third", {{0, 10000}, {3, 0}}, 1, 6667},
      {"descending two thirds", {{0, 10000}, {3, 0}}, 2, 3333},
      {"flat segment", {{10, 5000}, {20, 5000}}, 15, 5000},
      {"below the first knot", {{10, 7000}, {20, 9000}}, 3, 7000},
      {"on an inner knot", {{0, 0}, {750, 4000}, {1250, 6000}}, 750, 4000},
  };
  for (const Case& c : cases) {
    const auto s = piecewise_score(c.x, c.knots, GuidelineCode::StbG003);
    ASSERT_TRUE(s.has_value()) << c.name;
    EXPECT_EQ(*s, c.expected) << c.name;
  }
}

TEST(PiecewiseScore, RejectsBadKnotsInListOrder) {
  struct Case {
    const char* name;
    std::vector<ScoreKnot> knots;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {"equal positions", {{0, 0}, {300, 4000}, {300, 8000}, {1200, 10000}},
       "piecewise knot positions must be strictly increasing"},
      {"knot score above scale", {{0, 0}, {300, 10001}, {800, 8000}}, "piecewise score knot out of range"},
      {"first knot score before any position", {{5, 10001}, {0, 0}}, "piecewise score knot out of range"},
      {"pair before the second knot's score", {{0, 0}, {0, 10001}}, "piecewise knot positions must be strictly increasing"},
  };
  for (const Case& c : cases) {
    const auto s = piecewise_score(100, c.knots, GuidelineCode::StbG003);
    ASSERT_FALSE(s.has_value()) << c.name;
    EXPECT_EQ(s.error().message(), "scoring invariant STB-G-003: " + std::string(c.reason)) << c.name;
  }
}

TEST(CompetitionSeparation, BuildsTheFifthStabilityRecord) {
  std::vector<EvidenceValue> measured = {EvidenceValue::number("currentFitScore", 71.5),
                                         EvidenceValue::boolean("opponentPresent", false),
                                         EvidenceValue::text("truncationReason", "none")};
  const ScoreEvidence e =
      curves::competition_separation_score(EvidenceStatus::Unavailable, measured, 0);
  EXPECT_EQ(e.measurements, measured);
  const std::vector<EvidenceValue> parameters = {
      EvidenceValue::integer("knot1MarginBasisPoints", 0),    EvidenceValue::number("knot1Score", 0.0),
      EvidenceValue::integer("knot2MarginBasisPoints", 300),  EvidenceValue::number("knot2Score", 40.0),
      EvidenceValue::integer("knot3MarginBasisPoints", 800),  EvidenceValue::number("knot3Score", 80.0),
      EvidenceValue::integer("knot4MarginBasisPoints", 1200), EvidenceValue::number("knot4Score", 100.0),
      EvidenceValue::text("aggregation", "positiveFitLeadPiecewise")};
  EXPECT_EQ(e.parameters, parameters);
  EXPECT_TRUE(e.pivots.empty());
  EXPECT_EQ(e.id, "wave.classic.scoring.stability.competitionSeparation");
  EXPECT_EQ(e.raw_score, 0);
  EXPECT_EQ(e.weight, 2000);
  EXPECT_EQ(e.contribution, 0);
  EXPECT_EQ(e.status, EvidenceStatus::Unavailable);
  EXPECT_EQ(e.dimension, EvidenceDimension::CompetitionSeparation);
  EXPECT_EQ(e.guideline, GuidelineCode::StbG005);
}

std::vector<ScoreEvidence> records(const std::vector<std::pair<Score, Score>>& weight_and_raw) {
  std::vector<ScoreEvidence> out;
  std::size_t i = 0;
  for (const auto& [weight, raw] : weight_and_raw) {
    out.push_back(ScoreEvidence::make("wave.classic.scoring.test.m" + std::to_string(i++), weight,
                                      GuidelineCode::StbG001, EvidenceDimension::PriceGeometry, {}, {}, raw, {}));
  }
  return out;
}

TEST(WeightedEvidence, SplitsTheScoreByLargestRemainder) {
  struct Case {
    const char* name;
    std::vector<std::pair<Score, Score>> weight_and_raw;
    Score score;
    std::vector<Score> contributions;
  };
  const std::vector<Case> cases = {
      {"five stability records",
       {{2000, 10000}, {2000, 5000}, {2500, 3333}, {1500, 0}, {2000, 10000}},
       5833,
       {2000, 1000, 833, 0, 2000}},
      {"tie goes to the earlier record", {{5000, 1}, {5000, 1}}, 1, {1, 0}},
      {"both halves rounded up", {{5000, 1}, {5000, 2}}, 2, {1, 1}},
      {"largest remainder wins", {{3000, 1}, {3000, 3}, {4000, 2}}, 2, {0, 1, 1}},
      {"one record", {{10000, 7777}}, 7777, {7777}},
      {"zero weights take nothing", {{0, 10000}, {10000, 4321}, {0, 9999}}, 4321, {0, 4321, 0}},
  };
  for (const Case& c : cases) {
    const auto r = weighted_evidence_score(records(c.weight_and_raw));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->score, c.score) << c.name;
    std::vector<Score> got;
    for (const ScoreEvidence& e : r->evidence) got.push_back(e.contribution);
    EXPECT_EQ(got, c.contributions) << c.name;
  }
}

TEST(WeightedEvidence, ContributionsAlwaysAddUpToTheScore) {
  // A fixed pseudo-random walk over weight splits and raw scores.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % bound;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::size_t n = 1 + next(9);
    std::vector<std::pair<Score, Score>> weight_and_raw;
    std::uint64_t left = 10000;
    for (std::size_t i = 0; i < n; ++i) {
      const auto w = static_cast<Score>(i + 1 == n ? left : next(left + 1));
      left -= w;
      weight_and_raw.emplace_back(w, static_cast<Score>(next(10001)));
    }
    const auto r = weighted_evidence_score(records(weight_and_raw));
    ASSERT_TRUE(r.has_value()) << r.error().message();
    std::uint64_t total = 0, sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t product = std::uint64_t{weight_and_raw[i].first} * weight_and_raw[i].second;
      total += product;
      const Score c = r->evidence[i].contribution;
      sum += c;
      ASSERT_TRUE(c == product / 10000 || c == product / 10000 + 1) << "round " << round << " record " << i;
    }
    ASSERT_EQ(r->score, (total + 5000) / 10000) << "round " << round;
    ASSERT_EQ(sum, r->score) << "round " << round;
  }
}

TEST(WeightedEvidence, RejectsBrokenContracts) {
  struct Case {
    const char* name;
    std::vector<std::pair<Score, Score>> weight_and_raw;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "weighted evidence must not be empty"},
      {"weight above scale", {{10001, 0}}, "evidence weight out of range"},
      {"four stability records alone", {{2000, 10000}, {2000, 10000}, {2500, 10000}, {1500, 10000}},
       "evidence weights must total 10000"},
      {"weights above total", {{6000, 1}, {6000, 1}}, "evidence weights must total 10000"},
      {"raw score above scale", {{10000, 10001}}, "weighted score out of range"},
      {"raw score far above scale", {{5000, 65535}, {5000, 65535}}, "weighted score out of range"},
  };
  for (const Case& c : cases) {
    const auto r = weighted_evidence_score(records(c.weight_and_raw));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), "scoring invariant score-aggregate: " + std::string(c.reason)) << c.name;
  }
  EXPECT_EQ(weighted_evidence_score({}).error().message(),
            "scoring invariant score-aggregate: weighted evidence must not be empty");
}

TEST(ScoreMean, RoundsHalvesUp) {
  struct Case {
    std::vector<Score> scores;
    Score expected;
  };
  const std::vector<Case> cases = {{{1, 2}, 2},       {{0, 1}, 1},         {{1, 2, 2}, 2},
                                   {{7}, 7},          {{10000, 0, 0}, 3333}, {{10000, 10000, 9999}, 10000},
                                   {{2667, 6133}, 4400}};
  for (const Case& c : cases) {
    const auto m = score_mean(c.scores, GuidelineCode::StbG003);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, c.expected);
  }
}

TEST(ScoreMean, FailsWithTheCallersGuideline) {
  const auto empty = score_mean({}, GuidelineCode::TriG002);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "scoring invariant TRI-G-002: score mean must not be empty");
  const std::vector<Score> above = {10001};
  EXPECT_EQ(score_mean(above, GuidelineCode::StbG003).error().message(),
            "scoring invariant STB-G-003: score out of range");
}

}  // namespace
}  // namespace vd::wave_core::scoring
