#include "wave_core/scoring/curves.hpp"

#include <algorithm>

#include "wave_core/exact.hpp"

namespace vd::wave_core::scoring::curves {

namespace {

constexpr std::string_view kAggregateId = "score-aggregate";


}  // namespace

Scored<Score> piecewise_score(std::uint64_t position, std::span<const ScoreKnot> knots, GuidelineCode guideline) {
  const auto fail = [&](std::string_view reason) { return scoring_failure(guideline, reason); };
  // Callers always pass four or five knots; an empty curve is a broken contract.
  if (knots.empty()) return fail("piecewise score needs at least one knot");
  for (std::size_t i = 0; i < knots.size(); ++i) {
    if (knots[i].score > kMaxScore) return fail("piecewise score knot out of range");
    if (i + 1 < knots.size() && !(knots[i].position < knots[i + 1].position)) {
      return fail("piecewise knot positions must be strictly increasing");
    }
  }
  if (position <= knots.front().position) return knots.front().score;
  if (position > knots.back().position) {
    if (knots.back().score > kMaxScore) return fail("score out of range");
    return knots.back().score;
  }

  const auto upper = std::find_if(knots.begin() + 1, knots.end(),
                                  [&](const ScoreKnot& k) { return k.position >= position; });
  const ScoreKnot& from = *(upper - 1);
  const ScoreKnot& to = *upper;
  const bool ascending = from.score <= to.score;
  if (to.position <= from.position || position < from.position) {
    return fail(ascending ? "invalid ascending interpolation segment" : "invalid descending interpolation segment");
  }
  const u128 span = to.position - from.position;
  const u128 offset = position - from.position;
  const u128 rise = ascending ? to.score - from.score : from.score - to.score;
  // Nearest integer step; an exact half moves away from the segment's start.
  const u128 step = (offset * rise + span / 2) / span;
  u128 result = 0;
  if (ascending) {
    result = from.score + step;
  } else {
    if (step > from.score) return fail("score overflow");
    result = from.score - step;
  }
  if (result > 0xFFFF) return fail("score overflow");
  if (result > kMaxScore) return fail("score out of range");
  return static_cast<Score>(result);
}

ScoreEvidence competition_separation_score(EvidenceStatus status, std::vector<EvidenceValue> measurements,
                                           Score raw_score) {
  std::vector<EvidenceValue> parameters;
  parameters.reserve(2 * COMPETITION_SEPARATION_KNOTS.size() + 1);
  for (std::size_t i = 0; i < COMPETITION_SEPARATION_KNOTS.size(); ++i) {
    const std::string knot = "knot" + std::to_string(i + 1);
    const ScoreKnot& k = COMPETITION_SEPARATION_KNOTS[i];
    parameters.push_back(EvidenceValue::integer(knot + "MarginBasisPoints", static_cast<std::int64_t>(k.position)));
    parameters.push_back(EvidenceValue::number(knot + "Score", score_display(k.score)));
  }
  parameters.push_back(EvidenceValue::text("aggregation", "positiveFitLeadPiecewise"));
  ScoreEvidence e = ScoreEvidence::make("wave.classic.scoring.stability.competitionSeparation",
                                        kCompetitionSeparationWeight, GuidelineCode::StbG005,
                                        EvidenceDimension::CompetitionSeparation, std::move(measurements),
                                        std::move(parameters), raw_score, {});
  e.status = status;
  return e;
}

Scored<WeightedScore> weighted_evidence_score(std::vector<ScoreEvidence> evidence) {
  const auto fail = [](std::string_view reason) { return scoring_failure(kAggregateId, reason); };
  if (evidence.empty()) return fail("weighted evidence must not be empty");

  std::uint32_t weight_total = 0;
  for (const ScoreEvidence& e : evidence) {
    if (e.weight > kMaxScore) return fail("evidence weight out of range");
    if (__builtin_add_overflow(weight_total, static_cast<std::uint32_t>(e.weight), &weight_total)) {
      return fail("evidence weight overflow");
    }
  }
  if (weight_total != 10000) return fail("evidence weights must total 10000");

  const std::size_t n = evidence.size();
  std::vector<std::uint64_t> products;
  products.reserve(n);
  u128 total = 0;
  for (const ScoreEvidence& e : evidence) {
    products.push_back(static_cast<std::uint64_t>(e.raw_score) * e.weight);
    if (__builtin_add_overflow(total, static_cast<u128>(products.back()), &total)) {
      return fail("weighted total overflow");
    }
  }
  u128 rounded = 0;
  if (__builtin_add_overflow(total, static_cast<u128>(5000), &rounded)) return fail("weighted total division failed");
  const u128 score = rounded / 10000;
  // Also catches raw scores above 10000, which are not checked one by one.
  if (score > kMaxScore) return fail("weighted score out of range");

  // Largest-remainder split: floor shares first, then one more unit to the
  // largest remainders (earlier record on ties) until the score is reached.
  std::vector<std::uint64_t> shares;
  std::vector<std::pair<std::size_t, std::uint64_t>> remainders;
  shares.reserve(n);
  remainders.reserve(n);
  u128 floor_total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    shares.push_back(products[i] / 10000);
    remainders.emplace_back(i, products[i] % 10000);
    floor_total += shares.back();
  }
  if (floor_total > score) return fail("weighted remainder underflow");
  std::sort(remainders.begin(), remainders.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  const u128 missing = score - floor_total;
  if (missing > n) return fail("weighted contribution out of range");
  for (std::size_t r = 0; r < static_cast<std::size_t>(missing); ++r) {
    std::uint64_t& share = shares[remainders[r].first];
    if (share >= 0xFFFF) return fail("weighted contribution out of range");
    ++share;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (shares[i] > kMaxScore) return fail("weighted contribution out of range");
    evidence[i].contribution = static_cast<Score>(shares[i]);
  }
  return WeightedScore{static_cast<Score>(score), std::move(evidence)};
}

}  // namespace vd::wave_core::scoring::curves
