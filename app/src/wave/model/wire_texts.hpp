// The wire texts of the public wave result: every engine code that the
// result publishes becomes one of these lower-camel-case words. A code
// outside its table takes the table's stated fallback, so a reply never
// carries an empty or invented word.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "wave/session/command_error.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_types {

// Every failure while building a public wave value is this one error.
inline constexpr std::string_view kSerializationFailed = "wave domain serialization failed";
wave_session::WaveCommandError serialization_failed();

template <class T>
using ModelResult = Result<T, wave_session::WaveCommandError>;

std::string_view pattern_text(std::uint8_t code);  // 0 "impulse" .. 12 "expandingTriangle"; else "impulse"
inline std::string_view pattern_text(wave_core::WavePattern p) { return pattern_text(static_cast<std::uint8_t>(p)); }
// 0 "root", 1 "one" .. 14 "z"; else "root".
std::string_view wave_role_text(std::uint8_t code);
// The label of an anchor: the root is the origin, the rest as their role.
std::string_view anchor_label_text(std::uint8_t role_code);
std::string_view direction_text(std::uint8_t code);  // 1 "down", else "up"
// (a WaveDirection itself takes the engine's direction_text: the same words)
std::string_view scale_text(std::uint8_t code);  // 0 "fast", 1 "standard", else "slow"
std::string_view pivot_state_text(std::uint8_t code);  // 1 "developing", else "confirmed"
std::string_view degree_relation_text(std::uint8_t code);  // 0 "same", 1 "oneLower", else "oneHigher"
// Hard rules 0..25 "IMP-H-001" .. "XTR-H-002"; empty above.
std::string_view hard_rule_registry_id(std::uint8_t code);
// Combination rules 0..7 "CMB-H-001" .. "TZZ-H-001"; empty above.
std::string_view combination_rule_registry_id(std::uint8_t code);
std::string_view completion_leg_text(std::uint8_t code);  // 0 "one" .. 9 "e"; the wave labels beyond
std::string_view projection_status_text(std::uint8_t code);  // 0 "applied", 1 "constrained", else "unavailable"
std::string_view invalid_relation_text(std::uint8_t code);  // 0 "below" .. 3 "atOrAbove"
std::string_view projection_component_text(std::uint8_t code);
std::string_view unavailable_reason_text(std::uint8_t code);
std::string_view rule_set_text(std::uint8_t code);  // 0..4 "classic-v1".."classic-v5"
// Labels of points 1.. of a pattern (the origin excluded).
const std::vector<std::string_view>& pattern_labels(wave_core::WavePattern pattern);
// impulse, diagonal, tripleZigzag, wxyxz and the three triangles.
bool is_five_leg_pattern(wave_core::WavePattern pattern);

}  // namespace vd::wave_types
