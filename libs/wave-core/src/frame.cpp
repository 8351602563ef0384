#include "wave_core/frame.hpp"

#include <array>

namespace vd::wave_core {

namespace {

constexpr std::array<std::string_view, kFrameProfileCount> kProfileIds = {
    "classic-v1-fast-v1", "classic-v1-standard-v1", "classic-v1-slow-v1",
    "classic-v2-fast-v1", "classic-v2-standard-v1", "classic-v2-slow-v1",
    "classic-v3-fast-v1", "classic-v3-standard-v1", "classic-v3-slow-v1",
    "classic-v4-fast-v1", "classic-v4-standard-v1", "classic-v4-slow-v1",
    "classic-v5-fast-v1", "classic-v5-standard-v1", "classic-v5-slow-v1"};

}  // namespace

std::optional<FrameProfile> frame_profile_from_code(std::uint8_t code) {
  if (code >= kFrameProfileCount) return std::nullopt;
  return static_cast<FrameProfile>(code);
}

std::string_view profile_id_text(FrameProfile p) { return kProfileIds.at(static_cast<std::size_t>(p)); }

const PivotSettings& scale_settings(const AnalysisConfig& config, PivotScale scale) {
  switch (scale) {
    case PivotScale::Fast: return config.fast;
    case PivotScale::Standard: return config.standard;
    case PivotScale::Slow: return config.slow;
  }
  return config.fast;
}

}  // namespace vd::wave_core
