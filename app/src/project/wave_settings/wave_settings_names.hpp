// The texts of the wave settings' enumerations, indexed by the enumerators'
// values; shared by the writers and the loader of the wave settings only.
#pragma once

#include <array>
#include <string_view>

namespace vd::project::wave_names {

inline constexpr std::array<std::string_view, 3> kStructureModes = {"focused", "global", "hybrid"};
inline constexpr std::array<std::string_view, 2> kStrengths = {"hard", "soft"};
inline constexpr std::array<std::string_view, 5> kHintLevels = {"off", "rules", "guided", "candidates", "explanation"};
inline constexpr std::array<std::string_view, 9> kExercises = {"free", "impulse", "diagonal", "abc", "flat",
                                                               "triangle", "degree", "invalidation", "target"};
inline constexpr std::array<std::string_view, 4> kResults = {"valid", "invalid", "inconclusive", "incomplete"};
inline constexpr std::array<std::string_view, 6> kTriggers = {"bookmark", "positionOpen", "positionClose",
                                                              "sessionEnd", "manualSave", "candidatePromotion"};
inline constexpr std::array<std::string_view, 2> kInvalidationDirections = {"above", "below"};
inline constexpr std::array<std::string_view, 4> kAlignments = {"aligned", "mixed", "conflicting", "undetermined"};
inline constexpr std::array<std::string_view, 4> kCoverages = {"full", "partial", "primaryOnly", "none"};
// The fixed label of the invalidation of a checkpoint whose candidate
// context carries a variant record.
inline constexpr std::string_view kVariantInvalidationLabel = "父推动浪硬失效参考";

}  // namespace vd::project::wave_names
