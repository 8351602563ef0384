// The Elliott channel: two exact lines in bar and micro-tick space along
// which the final wave would end. Impulses and the zigzag family draw the
// parallel of a trend line through the opposite pivot; the diagonal and the
// contracting triangle use their boundary lines, whose apex, when ahead of
// the origin, bounds the channel in time.
#pragma once

#include <optional>
#include <span>

#include "wave_core/pivot.hpp"
#include "wave_core/projection/records.hpp"

namespace vd::wave_core::projection::channel {

struct ChannelOutcome {
  // Present exactly when the item is applied.
  std::optional<ElliottChannel> channel;
  std::optional<ElliottChannelSummary> summary;
  ProjectionEvidence evidence;
};

inline constexpr std::uint32_t kChannelWidthRatioMillionths = 30'000;

// Never fails: every failure is the unavailable item with one reason.
ChannelOutcome elliott_channel(WavePattern pattern, std::span<const Pivot> prefix, double tick_size);

}  // namespace vd::wave_core::projection::channel
