// The pattern grammar between neighbouring frames: which child pattern may
// stand as a given leg of a parent pattern, and up to which label a candidate
// with n pivots can be pinned when its frame is analysed again.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "wave/session/frame.hpp"

namespace vd::wave_session {

// Whether `child_pattern` may form leg `leg_index` (0-based) of
// `parent_pattern` (wire texts: "impulse", "zigzag", ...). A diagonal also
// accepts its three-wave-legs reading (zigzags throughout). Unknown texts and
// legs beyond the parent's fit nothing.
bool child_fits_parent_leg(std::string_view parent_pattern, std::size_t leg_index, std::string_view child_pattern);

// The label of the last pivot of a candidate with `pivot_count` pivot ids,
// or none when it cannot be pinned (no such label for the pattern, no pivot,
// more than six).
std::optional<WaveAnchorLabel> terminal_label(std::string_view pattern, std::size_t pivot_count);

}  // namespace vd::wave_session
