// Grading a learner's answer in teaching mode: the drawn count is checked
// like a manual count, matched against the frame's published candidates,
// graded on seven scores from 0 to 100 and classed as valid, invalid,
// inconclusive or incomplete. Prices are compared in micro-ticks with the
// engine's one conversion, so matching and distances never disagree with the
// rest of the engine by a rounding step. Pure; combination patterns are not
// graded here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/error.hpp"
#include "wave_core/manual.hpp"
#include "wave_core/ranked_candidate.hpp"

namespace vd::wave_core::teaching {

inline constexpr std::size_t kMaxConsideredIds = 64;
inline constexpr std::size_t kMaxPublicCandidates = 64;
inline constexpr std::size_t kMaxIdBytes = 256;
inline constexpr std::int8_t kMaxRelativeDegree = 16;

enum class TeachingExercise : std::uint8_t {
  Free = 0,
  Impulse = 1,
  Diagonal = 2,
  Abc = 3,
  Flat = 4,
  Triangle = 5,
  Degree = 6,
  Invalidation = 7,
  Target = 8,
};
std::string_view exercise_text(TeachingExercise e);  // "free", ...
std::optional<TeachingExercise> exercise_from_text(std::string_view text);

enum class TeachingResult : std::uint8_t { Valid = 0, Invalid = 1, Inconclusive = 2, Incomplete = 3 };
std::string_view teaching_result_text(TeachingResult r);  // "valid", ...

struct TeachingAttempt {
  manual::ManualCount answer;
  TeachingExercise exercise = TeachingExercise::Free;
  std::vector<std::string> considered_candidate_ids;
  std::optional<std::int8_t> relative_degree_answer;
  std::optional<double> invalidation_answer;
  std::optional<double> target_answer;
};

struct TeachingReference {
  std::vector<RankedCandidate> public_candidates;
  std::optional<std::int8_t> reference_relative_degree;
};

struct TeachingScores {
  std::uint8_t rule_validity = 0;
  std::uint8_t structure = 0;
  std::uint8_t fibonacci = 0;
  std::uint8_t timing = 0;
  std::uint8_t degree = 0;
  std::uint8_t risk = 0;
  std::uint8_t alternatives = 0;
  bool operator==(const TeachingScores&) const = default;
};

struct TeachingEvaluation {
  std::vector<std::string> matched_candidate_ids;
  std::vector<HardRuleId> feedback_rule_ids;  // ascending, no repeats
  manual::ManualValidation manual_validation;
  bool accepted_alternative = false;
  TeachingResult result = TeachingResult::Incomplete;
  RuleSet evaluation_profile;
  TeachingScores scores;
};

// Whether a pattern fits an exercise (before the classic-v5 target exception).
bool exercise_fits(TeachingExercise exercise, WavePattern pattern);

// Checks an id: 1..256 bytes of valid UTF-8 that is not all Unicode white space.
bool teaching_id_valid(std::string_view id);

WaveResult<TeachingEvaluation> evaluate_teaching_attempt(const TeachingAttempt& attempt,
                                                         const TeachingReference& reference);

}  // namespace vd::wave_core::teaching
