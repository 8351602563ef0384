#include "wave_core/scoring/score.hpp"

#include "wave_core/exact.hpp"

namespace vd::wave_core::scoring {

Scored<Score> score_mean(std::span<const Score> scores, GuidelineCode guideline) {
  const auto fail = [&](std::string_view reason) { return scoring_failure(guideline, reason); };
  if (scores.empty()) return fail("score mean must not be empty");
  u128 sum = 0;
  for (const Score s : scores) {
    if (__builtin_add_overflow(sum, static_cast<u128>(s), &sum)) return fail("score mean overflow");
  }
  const u128 n = scores.size();
  u128 rounded = 0;
  if (__builtin_add_overflow(sum, n / 2, &rounded)) return fail("score mean division failed");
  const u128 mean = rounded / n;
  if (mean > 0xFFFF) return fail("score overflow");
  if (mean > kMaxScore) return fail("score out of range");
  return static_cast<Score>(mean);
}

Scored<Score> score_fraction(std::uint64_t numerator, std::uint64_t denominator, GuidelineCode guideline) {
  // Every caller passes a positive denominator; 0 is refused rather than divided by.
  if (denominator == 0 || numerator > denominator) return scoring_failure(guideline, "invalid score fraction");
  const u128 score = (static_cast<u128>(numerator) * 10000 + denominator / 2) / denominator;
  if (score > kMaxScore) return scoring_failure(guideline, "score fraction out of range");
  return static_cast<Score>(score);
}

}  // namespace vd::wave_core::scoring
