// The project's wave-analysis settings, kept as the "wave" member of the
// record's "ui": display switches, the timeframe mapping, the user's
// constraints and pinned candidate, teaching attempts and checkpoints.
//
// Besides the written members the settings carry three that are never
// written: a preserved value (the "wave" member kept as it was read, written
// back in place of the typed form), the loaded mark (set on every value that
// came through the loader) and the list of members the loader had to fill.
// The record writers leave "wave" out exactly when `is_default()` holds, so a
// record read without "wave" is written without it and one read with it keeps
// writing it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "project_json/opaque_json.hpp"
#include "tick_bin/granularity.hpp"

namespace vd::project {

class JsonWriter;

using tickbin::Granularity;
using tickbin::granularity_label;

enum class FrameProfile : std::uint8_t {
  ClassicV1Fast, ClassicV1Standard, ClassicV1Slow,
  ClassicV2Fast, ClassicV2Standard, ClassicV2Slow,
  ClassicV3Fast, ClassicV3Standard, ClassicV3Slow,
  ClassicV4Fast, ClassicV4Standard, ClassicV4Slow,
  ClassicV5Fast, ClassicV5Standard, ClassicV5Slow,
};
enum class StructureMode : std::uint8_t { Focused, Global, Hybrid };
enum class ConstraintStrength : std::uint8_t { Hard, Soft };
enum class HintLevel : std::uint8_t { Off, Rules, Guided, Candidates, Explanation };
enum class TeachingExercise : std::uint8_t { Free, Impulse, Diagonal, Abc, Flat, Triangle, Degree, Invalidation, Target };
enum class TeachingResult : std::uint8_t { Valid, Invalid, Inconclusive, Incomplete };
enum class CheckpointTrigger : std::uint8_t {
  Bookmark, PositionOpen, PositionClose, SessionEnd, ManualSave, CandidatePromotion,
};
enum class InvalidationDirection : std::uint8_t { Above, Below };
enum class SynthesisAlignment : std::uint8_t { Aligned, Mixed, Conflicting, Undetermined };
enum class SynthesisCoverage : std::uint8_t { Full, Partial, PrimaryOnly, None };

struct TimeframeOverride {
  std::optional<Granularity> higher_granularity;
  std::optional<FrameProfile> higher_profile;
  std::optional<Granularity> lower_granularity;
  std::optional<FrameProfile> lower_profile;
  friend bool operator==(const TimeframeOverride&, const TimeframeOverride&) = default;
};

struct WaveDisplay {
  StructureMode structure_mode = StructureMode::Hybrid;
  bool show_channels = false;
  bool show_time_windows = false;
  bool show_higher_context = false;
  bool show_lower_context = false;
  friend bool operator==(const WaveDisplay&, const WaveDisplay&) = default;
};

struct PointTarget {
  std::optional<std::string> label;
  std::int64_t time_ms = 0;
  double price = 0;
  friend bool operator==(const PointTarget&, const PointTarget&) = default;
};
struct PatternTarget {
  std::string pattern_type;
  friend bool operator==(const PatternTarget&, const PatternTarget&) = default;
};
struct DirectionTarget {
  std::string direction;
  friend bool operator==(const DirectionTarget&, const DirectionTarget&) = default;
};
using WaveConstraintTargetDto = std::variant<PointTarget, PatternTarget, DirectionTarget>;

struct WaveConstraintDto {
  std::string id;
  ConstraintStrength strength = ConstraintStrength::Hard;
  WaveConstraintTargetDto target;
  friend bool operator==(const WaveConstraintDto&, const WaveConstraintDto&) = default;
};

struct WavePinnedCandidateDto {
  std::string id;
  std::string rule_set;
  std::string pattern_type;
  std::string direction;
  std::string lineage_id;
  std::vector<WaveConstraintDto> anchors;
  friend bool operator==(const WavePinnedCandidateDto&, const WavePinnedCandidateDto&) = default;
};

struct WaveConstraints {
  std::uint32_t version = 1;
  std::uint64_t revision = 0;
  std::vector<WaveConstraintDto> items;
  std::optional<WavePinnedCandidateDto> pinned_candidate;
  friend bool operator==(const WaveConstraints&, const WaveConstraints&) = default;
};

struct TeachingScores {
  std::uint8_t rule_validity = 0;
  std::uint8_t structure = 0;
  std::uint8_t fibonacci = 0;
  std::uint8_t timing = 0;
  std::uint8_t degree = 0;
  std::uint8_t risk = 0;
  std::uint8_t alternatives = 0;
  friend bool operator==(const TeachingScores&, const TeachingScores&) = default;
};

struct TeachingAttempt {
  std::string id;
  TeachingExercise exercise = TeachingExercise::Free;
  HintLevel hint_level = HintLevel::Rules;
  std::uint64_t started_at_ms = 0;
  std::uint64_t completed_at_ms = 0;
  std::uint64_t cursor_index = 0;
  Granularity granularity = Granularity::M1;
  TeachingResult result = TeachingResult::Incomplete;
  bool accepted_alternative = false;
  TeachingScores scores;
  std::vector<std::string> matched_candidate_ids;
  std::vector<std::string> feedback_rule_ids;
  std::optional<std::string> checkpoint_id;
  std::optional<std::string> evaluation_fingerprint;
  friend bool operator==(const TeachingAttempt&, const TeachingAttempt&) = default;
};

struct WaveTeaching {
  std::uint32_t version = 1;
  std::uint64_t revision = 0;
  bool enabled = false;
  HintLevel hint_level = HintLevel::Rules;
  std::vector<TeachingAttempt> attempts;
  friend bool operator==(const WaveTeaching&, const WaveTeaching&) = default;
};

struct CheckpointTarget {
  std::optional<std::string> label;
  double low = 0;
  double high = 0;
  friend bool operator==(const CheckpointTarget&, const CheckpointTarget&) = default;
};

struct CheckpointInvalidation {
  std::optional<std::string> label;
  double price = 0;
  InvalidationDirection direction = InvalidationDirection::Above;
  friend bool operator==(const CheckpointInvalidation&, const CheckpointInvalidation&) = default;
};

struct LabelAnchor {
  std::string label;
  std::string pivot_id;
  friend bool operator==(const LabelAnchor&, const LabelAnchor&) = default;
};

struct CandidateComponent {
  std::string source_candidate_id;
  std::string role;
  std::string pattern_type;
  std::string direction;
  friend bool operator==(const CandidateComponent&, const CandidateComponent&) = default;
};

struct V5Variant {
  std::string variant;
  std::vector<std::string> parent_pivot_ids;
  std::vector<std::string> child_pivot_ids;
  std::vector<std::string> hard_rule_ids;
  std::string classification_scope;
  std::vector<std::string> unresolved_context;
  friend bool operator==(const V5Variant&, const V5Variant&) = default;
};

struct CandidateContext {
  std::string rule_set;
  std::string kind;
  std::string pattern_type;
  std::string direction;
  std::vector<LabelAnchor> anchors;
  std::vector<CandidateComponent> components;
  std::string projection_scope;
  std::optional<V5Variant> v5_variant;
  friend bool operator==(const CandidateContext&, const CandidateContext&) = default;
};

struct WaveCheckpoint {
  std::string id;
  CheckpointTrigger trigger = CheckpointTrigger::Bookmark;
  std::optional<std::string> source_id;
  std::uint64_t time_ms = 0;
  std::uint64_t cursor_index = 0;
  Granularity granularity = Granularity::M1;
  std::string result_fingerprint;
  std::string candidate_id;
  std::string lineage_id;
  std::optional<std::string> parent_wave_label;
  std::optional<std::string> current_wave_label;
  std::uint8_t fit_score = 0;
  std::uint8_t stability_score = 0;
  std::optional<CheckpointTarget> target;
  std::optional<CheckpointInvalidation> invalidation;
  SynthesisAlignment alignment = SynthesisAlignment::Undetermined;
  SynthesisCoverage coverage = SynthesisCoverage::None;
  bool pinned = false;
  std::optional<CandidateContext> candidate_context;
  friend bool operator==(const WaveCheckpoint&, const WaveCheckpoint&) = default;
};

struct WaveCheckpoints {
  std::uint32_t version = 1;
  std::uint64_t revision = 0;
  std::vector<WaveCheckpoint> items;
  friend bool operator==(const WaveCheckpoints&, const WaveCheckpoints&) = default;
};

struct WaveProjectSettings {
  std::uint32_t settings_version = 3;
  bool display_enabled = false;
  bool multi_timeframe_enabled = true;
  std::string ruleset = "classic-v1";
  std::map<Granularity, TimeframeOverride> timeframe_overrides;  // in timeframe order
  WaveDisplay display;
  WaveConstraints constraints;
  WaveTeaching teaching;
  WaveCheckpoints checkpoints;

  // Never written.
  std::optional<OpaqueJson> preserved;
  bool loaded = false;
  std::vector<std::string> filled_members;

  bool is_default() const;
  friend bool operator==(const WaveProjectSettings&, const WaveProjectSettings&) = default;
};

// Writes the value of the member "wave" (the key is the caller's): the
// preserved value when there is one, else the typed object.
void serialize_wave_settings(JsonWriter& w, const WaveProjectSettings& settings);

// Member writers shared with the wave layers.
void serialize_hint_level(JsonWriter& w, HintLevel level);  // the member "hintLevel"
void serialize_constraint_list(JsonWriter& w, std::string_view key, const std::vector<WaveConstraintDto>& items);
void serialize_granularity_field(JsonWriter& w, const std::optional<Granularity>& g);  // label or null
void serialize_profile_field(JsonWriter& w, const std::optional<FrameProfile>& p);     // id or null

// The canonical JSON of the typed settings (never the preserved value):
// what the writers write for a record without one.
Result<nlohmann::json, std::string> wave_settings_to_value(const WaveProjectSettings& settings);
// A checkpoint's candidate context as the writers write it.
Result<nlohmann::json, std::string> candidate_context_to_value(const CandidateContext& context);

// ---- loading ----

// Turns a "wave" value into complete settings with the loaded mark set. Never
// fails: members of the wrong shape take their defaults and their paths are
// listed in `filled_members` (nothing under "teaching" or "checkpoints" is
// listed; unusable attempts and checkpoints are dropped one by one); the value
// is kept as `preserved` unless it is exactly what the settings write back.
WaveProjectSettings normalize_wave_settings(const nlohmann::json& value);

// One stored teaching attempt, trimmed and corrected, or nothing when it
// cannot be used.
std::optional<TeachingAttempt> normalize_teaching_attempt(const nlohmann::json& value);
std::optional<HintLevel> parse_hint_level(const nlohmann::json* value);
std::optional<TeachingResult> parse_teaching_result(const nlohmann::json* value);
TeachingScores normalize_teaching_scores(const nlohmann::json* value);

// One stored checkpoint, or nothing. An unusable candidate context or variant
// record leaves the checkpoint without a context.
std::optional<WaveCheckpoint> normalize_checkpoint(const nlohmann::json& value);
std::optional<CandidateContext> normalize_candidate_context(const nlohmann::json& value);
std::optional<V5Variant> normalize_v5_variant(const nlohmann::json& value, const CandidateContext& context);

// The constraint records as requests and stored settings write them: an
// object of exactly the declared keys (a point's "label" may be left out) or
// an array of all the fields in order; "strength" also as {"hard": null}.
// The error is the reader's message.
Result<WaveConstraintDto, std::string> read_wave_constraint(const nlohmann::json& value);
Result<WavePinnedCandidateDto, std::string> read_wave_pinned_candidate(const nlohmann::json& value);

// ---- timeframes ----

std::string_view profile_id(FrameProfile p);
std::optional<FrameProfile> parse_profile_id(std::string_view id);

// The frames an analysis adds to a primary granularity unless overridden:
// the next coarser and finer timeframes with the rule set's standard profile,
// except 1m below itself (fast) and 1mn above itself (slow). A rule set
// outside the five uses the first one's profiles.
struct FrameDefaults {
  Granularity higher_granularity;
  FrameProfile higher_profile;
  Granularity lower_granularity;
  FrameProfile lower_profile;
};
FrameDefaults default_timeframe_mapping(Granularity primary, std::string_view rule_set);
// Coarser than the primary with the standard profile, or 1mn over 1mn with
// the slow one; finer with the standard profile, or 1m under 1m with the fast.
bool is_valid_higher_frame(Granularity primary, std::string_view rule_set, Granularity g, FrameProfile p);
bool is_valid_lower_frame(Granularity primary, std::string_view rule_set, Granularity g, FrameProfile p);

inline constexpr std::string_view kInvalidTimeframeMappingText = "wave timeframe mapping is invalid";

enum class FrameRole : std::uint8_t { Primary, Higher, Lower };
struct FrameSpec {
  FrameRole role = FrameRole::Primary;
  Granularity granularity = Granularity::M1;
  FrameProfile profile = FrameProfile::ClassicV1Standard;
  friend bool operator==(const FrameSpec&, const FrameSpec&) = default;
};
struct TimeframeMapping {
  Granularity requested_primary = Granularity::M1;
  FrameSpec primary;
  std::optional<FrameSpec> higher;
  std::optional<FrameSpec> lower;
  bool fallback_applied = false;  // the settings' loader filled a member
  friend bool operator==(const TimeframeMapping&, const TimeframeMapping&) = default;
};
// The settings an analysis runs under: the rule set already resolved from
// the request, the multi-timeframe switch already replaced by the request's.
struct EffectiveWaveSettings {
  std::string ruleset;
  bool multi_timeframe_enabled = true;
  std::map<Granularity, TimeframeOverride> timeframe_overrides;
  std::vector<std::string> defaulted_fields;
};
// The four frame fields of a request's overrides object.
struct RequestFrames {
  std::optional<Granularity> higher_granularity;
  std::optional<FrameProfile> higher_profile;
  std::optional<Granularity> lower_granularity;
  std::optional<FrameProfile> lower_profile;
};
// The primary frame with the standard profile and, when multi-timeframe is
// on, the higher and lower frames: defaults of the table, replaced field by
// field by the request's overrides when it has an overrides object, else by
// the project's entry for the primary. The error is the text of the command
// error the caller raises (its code and handling are the caller's).
Result<TimeframeMapping, std::string_view> validate_timeframe_mapping(Granularity primary,
                                                                    const EffectiveWaveSettings& settings,
                                                                    const std::optional<RequestFrames>& request);

}  // namespace vd::project
