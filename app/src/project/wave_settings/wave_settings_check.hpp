// The checks a project save applies to the wave settings before anything is
// written: the strict check of settings the loader took apart, and the size
// and limit check of a value it kept verbatim. Both answer with the text the
// page shows, or nothing when the settings may be stored.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "project/wave_settings/wave_limits.hpp"
#include "project/wave_settings/wave_settings.hpp"

namespace vd::project {

inline constexpr std::size_t kMaxWaveSettingsBytes = wave_limits::kMaxValueBytes;

inline constexpr std::string_view kWaveNotSerializableText = "wave project settings cannot be serialized";
inline constexpr std::string_view kWaveTooLargeText = "wave project settings exceed 64 KiB";
inline constexpr std::string_view kWaveConstraintsText = "wave project constraints exceed supported limits";
inline constexpr std::string_view kWaveTeachingText = "wave project teaching/checkpoints exceed supported limits";

// The text without leading and trailing white space as Unicode defines it.
std::string_view trim_white_space(std::string_view s);

// Rule-set vocabulary: the five "classic-v1" ... "classic-v5" ids, the
// pattern types each supports, directions and point labels.
bool is_rule_set(std::string_view id);
bool pattern_supported_by_rule_set(std::string_view pattern_type, std::string_view rule_set);
bool is_wave_direction(std::string_view text);
bool is_point_label(std::string_view text);

// Each item: an ASCII id of 1 to 64 bytes, unique in the list; a hard
// pattern the rule set supports, a hard "up"/"down", or a point with a
// finite price and no label or a point label.
bool validate_constraint_items(const std::vector<WaveConstraintDto>& items, std::string_view rule_set);
// The pinned count: its rule set is `rule_set`, a supported pattern, a
// direction, an ASCII lineage id, 1 to 6 hard labelled point anchors whose
// labels fit the pattern (each once, "x" twice in the five-leg combinations)
// and no two at the same time and price.
bool validate_pinned_candidate(const WavePinnedCandidateDto& pinned, std::string_view rule_set);
// Version 1, revision below 2^53, at most 64 checkpoints with distinct ids,
// every text trimmed and within its bound, scores at most 100, ordered finite
// target prices, and a candidate context that reads back unchanged.
bool validate_checkpoints(const WaveCheckpoints& checkpoints);

// Constraints, then teaching attempts, then checkpoints; the group's text for
// the first failure.
std::optional<std::string_view> validate_wave_project_settings(const WaveProjectSettings& settings);

// A value kept verbatim: its compact text at most 64 KiB, then, by its
// settingsVersion (2: constraints; 3: constraints, then teaching and
// checkpoints), the limits on the raw members.
std::optional<std::string_view> check_wave_value_size(const nlohmann::json& value);

}  // namespace vd::project
