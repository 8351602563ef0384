#include "wave_core/teaching.hpp"

namespace vd::wave_core::teaching {

std::string_view exercise_text(TeachingExercise) { return "free"; }
std::optional<TeachingExercise> exercise_from_text(std::string_view) { return std::nullopt; }
std::string_view teaching_result_text(TeachingResult) { return "valid"; }
bool exercise_fits(TeachingExercise, WavePattern) { return false; }
bool teaching_id_valid(std::string_view) { return false; }
WaveResult<TeachingEvaluation> evaluate_teaching_attempt(const TeachingAttempt&, const TeachingReference&) {
  return vd::unexpected(WaveAnalysisError::InvalidSetting{"teaching evaluation is not available"});
}

}  // namespace vd::wave_core::teaching
