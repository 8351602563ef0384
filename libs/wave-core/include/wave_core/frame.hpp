// What one frame's analysis is parameterised by: the settings record the
// caller fills (and the engine only reads), and the fifteen fixed frame
// profiles, each naming a rule set and the pivot scale that is searched.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "wave_core/pivot.hpp"
#include "wave_core/search/settings.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core {

// Code / 3 is the rule set number (classic-v1 .. classic-v5), code % 3 the
// scale (fast, standard, slow). Stored in one byte.
enum class FrameProfile : std::uint8_t {
  ClassicV1Fast = 0, ClassicV1Standard = 1, ClassicV1Slow = 2,
  ClassicV2Fast = 3, ClassicV2Standard = 4, ClassicV2Slow = 5,
  ClassicV3Fast = 6, ClassicV3Standard = 7, ClassicV3Slow = 8,
  ClassicV4Fast = 9, ClassicV4Standard = 10, ClassicV4Slow = 11,
  ClassicV5Fast = 12, ClassicV5Standard = 13, ClassicV5Slow = 14,
};
inline constexpr std::uint8_t kFrameProfileCount = 15;

std::optional<FrameProfile> frame_profile_from_code(std::uint8_t code);
// "classic-v1-fast-v1" .. "classic-v5-slow-v1"
std::string_view profile_id_text(FrameProfile p);
inline std::uint8_t profile_rule_set_number(FrameProfile p) { return static_cast<std::uint8_t>(p) / 3; }
inline RuleSet profile_rule_set(FrameProfile p) { return RuleSet::classic(profile_rule_set_number(p)); }
inline PivotScale profile_scale(FrameProfile p) { return static_cast<PivotScale>(static_cast<std::uint8_t>(p) % 3); }

// The engine has no defaults: every field is the caller's. Each stage checks
// the fields it uses.
struct AnalysisConfig {
  std::uint64_t max_bars = 0;
  PivotSettings fast;
  PivotSettings standard;
  PivotSettings slow;
  std::uint64_t atr_period = 0;
  double tick_size = 0;
  std::uint64_t max_pivots_per_scale = 0;
  std::uint64_t max_forward_pivots = 0;
  std::uint64_t max_edges = 0;
  SearchSettings search;
  std::uint64_t recursive_validation_depth = 0;
  FrameProfile frame_profile = FrameProfile::ClassicV1Fast;
  bool operator==(const AnalysisConfig&) const = default;
};

// The pivot settings of one scale.
const PivotSettings& scale_settings(const AnalysisConfig& config, PivotScale scale);

}  // namespace vd::wave_core
