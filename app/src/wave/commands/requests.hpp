// The request records of four wave commands and their readers; the global
// structure request reads with its command (wave/global), by the same rules.
//
// Every record is read from a JSON object or from an array of all its fields
// in declaration order. Unknown keys are refused (naming the record's keys),
// a missing required key is named, null stands for "not given" only where a
// field is optional, and numbers must fit their field: a fraction where an
// integer is expected is a type error, a negative or too large integer a
// value error. Labels of an enumeration come as the label text or as an
// object whose only key is the label with a null value. Repeated keys and
// nesting deeper than the shared strict reader allows never get this far.
//
// The readers check the shape only; the command bodies check the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "project/wave_settings/wave_settings.hpp"
#include "tick_bin/granularity.hpp"

namespace vd::wave_commands {

using tickbin::Granularity;
using project::FrameProfile;
using project::TeachingExercise;
using project::WaveConstraintDto;
using project::WavePinnedCandidateDto;

template <class T>
using ReadResult = Result<T, std::string>;

// Per-request overrides of an analysis or a manual count; every field
// optional. The three limits are range-checked by the command body.
struct WaveAnalyzeOverrides {
  std::optional<bool> multi_timeframe_enabled;
  std::optional<Granularity> higher_granularity;
  std::optional<FrameProfile> higher_profile;
  std::optional<Granularity> lower_granularity;
  std::optional<FrameProfile> lower_profile;
  std::optional<std::uint64_t> max_primary_bars;
  std::optional<std::uint64_t> max_candidates_per_frame;
  std::optional<std::uint64_t> recursive_validation_depth;
  friend bool operator==(const WaveAnalyzeOverrides&, const WaveAnalyzeOverrides&) = default;
};

struct WaveAnalyzeRequest {
  std::uint64_t project_id = 0;
  Granularity primary_granularity = Granularity::M1;
  std::string rule_set = "classic-v1";
  std::string analysis_scope = "main";
  std::optional<WaveAnalyzeOverrides> overrides;
  friend bool operator==(const WaveAnalyzeRequest&, const WaveAnalyzeRequest&) = default;
};

struct WaveConstrainedAnalyzeRequest {
  std::uint64_t project_id = 0;
  Granularity primary_granularity = Granularity::M1;
  std::string rule_set = "classic-v1";
  std::string analysis_scope = "main";
  std::uint32_t constraints_version = 0;
  std::uint64_t constraints_revision = 0;
  std::vector<WaveConstraintDto> constraints;
  std::optional<WavePinnedCandidateDto> pinned_candidate;
  std::optional<WaveAnalyzeOverrides> overrides;
  friend bool operator==(const WaveConstrainedAnalyzeRequest&, const WaveConstrainedAnalyzeRequest&) = default;
};

// One drawn point; its values are checked by the validation worker.
struct WaveManualAnchorRequest {
  std::string anchor_id;
  std::string label;
  std::int64_t time_ms = 0;
  double price = 0;
  friend bool operator==(const WaveManualAnchorRequest&, const WaveManualAnchorRequest&) = default;
};

struct WaveManualValidationRequest {
  std::uint64_t project_id = 0;
  Granularity primary_granularity = Granularity::M1;
  std::string rule_set = "classic-v1";
  std::string analysis_scope = "manual";
  std::string pattern_type;
  std::string direction;
  std::vector<WaveManualAnchorRequest> anchors;
  std::optional<WaveAnalyzeOverrides> overrides;
  friend bool operator==(const WaveManualValidationRequest&, const WaveManualValidationRequest&) = default;
};

struct WaveTeachingOverrides {
  std::optional<std::uint64_t> max_primary_bars;
  std::optional<std::uint64_t> max_candidates;
  friend bool operator==(const WaveTeachingOverrides&, const WaveTeachingOverrides&) = default;
};

struct WaveTeachingAttemptRequest {
  std::uint64_t project_id = 0;
  Granularity primary_granularity = Granularity::M1;
  std::string rule_set = "classic-v1";
  std::string analysis_scope = "teaching";
  TeachingExercise exercise = TeachingExercise::Free;
  std::string pattern_type;
  std::string direction;
  std::vector<WaveManualAnchorRequest> anchors;
  std::optional<std::int8_t> relative_degree_answer;
  std::optional<double> invalidation_price_answer;
  std::optional<double> target_price_answer;
  std::vector<std::string> considered_candidate_ids;
  std::optional<std::uint32_t> constraints_version;
  std::optional<std::uint64_t> constraints_revision;
  std::vector<WaveConstraintDto> constraints;
  std::optional<WavePinnedCandidateDto> pinned_candidate;
  std::optional<WaveTeachingOverrides> overrides;
  friend bool operator==(const WaveTeachingAttemptRequest&, const WaveTeachingAttemptRequest&) = default;
};

ReadResult<WaveAnalyzeRequest> read_wave_analyze_request(const nlohmann::json& value);
ReadResult<WaveConstrainedAnalyzeRequest> read_wave_constrained_analyze_request(const nlohmann::json& value);
ReadResult<WaveManualValidationRequest> read_wave_manual_validation_request(const nlohmann::json& value);
ReadResult<WaveTeachingAttemptRequest> read_wave_teaching_attempt_request(const nlohmann::json& value);

// The nested readers, for the command table's types and for the tests.
ReadResult<WaveAnalyzeOverrides> read_wave_analyze_overrides(const nlohmann::json& value);
ReadResult<Granularity> read_granularity_label(const nlohmann::json& value);
ReadResult<FrameProfile> read_frame_profile(const nlohmann::json& value);
ReadResult<TeachingExercise> read_teaching_exercise(const nlohmann::json& value);

}  // namespace vd::wave_commands
