// Pieces that the truncation and extension tests share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/extension.hpp"

namespace vd::wave_core::extension::detail {

// The pivots judged as a classic-v1 impulse in the given direction.
WaveCandidate classic_v1_impulse(std::span<const WavePivot> pivots, double tick_size, WaveDirection direction);

struct GuidelineEntry {
  std::string_view code;
  std::string_view message_key;
};
std::vector<VariantGuideline> guidelines(std::span<const GuidelineEntry> entries);

bool any_developing(std::span<const WavePivot> pivots);

// The truncated-fifth variant of one parent, when it is valid.
std::optional<FifthWaveVariant> truncation_variant(const ImpulseParent& parent, double tick_size,
                                                   WaveDirection direction);

}  // namespace vd::wave_core::extension::detail
