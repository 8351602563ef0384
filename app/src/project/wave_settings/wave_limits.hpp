// The limits of the stored wave settings, in one place: the loader drops or
// cuts what falls outside them, the pre-save check refuses it and the caps on
// a value kept verbatim measure the raw members against the same numbers.
// Text limits count UTF-8 bytes after trimming.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vd::project::wave_limits {

// The compact JSON text of one "wave" value.
inline constexpr std::size_t kMaxValueBytes = 65'536;

// Constraints: items and their ids, the pinned candidate's lineage and anchors.
inline constexpr std::size_t kMaxConstraintItems = 32;
inline constexpr std::size_t kMaxConstraintIdBytes = 64;
inline constexpr std::size_t kMaxLineageIdBytes = 128;
inline constexpr std::size_t kMaxPinnedAnchors = 6;

// Teaching attempts and checkpoints.
inline constexpr std::size_t kMaxAttempts = 64;
inline constexpr std::size_t kMaxCheckpoints = 64;
// Attempt, checkpoint, source, candidate, lineage and pivot ids, and every
// id in an id list.
inline constexpr std::size_t kMaxIdBytes = 128;
inline constexpr std::size_t kMaxFingerprintBytes = 256;
// Wave labels and the short vocabulary texts of a candidate context.
inline constexpr std::size_t kMaxLabelBytes = 96;
inline constexpr std::size_t kMaxMatchedCandidateIds = 5;
inline constexpr std::size_t kMaxFeedbackRuleIds = 16;
// A variant context's unresolved-context list: at most five known names.
inline constexpr std::size_t kMaxUnresolvedContext = 5;
// Revisions and times of teaching attempts and checkpoints stay below 2^53,
// the integers a page's number holds exactly.
inline constexpr std::uint64_t kTwoPow53 = 9'007'199'254'740'992ULL;

}  // namespace vd::project::wave_limits
