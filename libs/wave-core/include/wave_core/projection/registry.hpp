// The completion projection of one hard-valid ordinary count: price target
// zones, Elliott channel, time windows, hard invalidation levels, their exact
// completion intersections and an observation of the endpoint, each
// component with one evidence item. Everything is computed from the prefix
// (the points up to the origin of the final wave); the endpoint, which may
// still be developing, is only checked against the hard levels and observed.
//
// Errors are broken contracts of the caller (a count that is not hard-valid,
// a profile that does not match, malformed points, a combination pattern);
// a component that cannot be computed is an unavailable item instead.
#pragma once

#include <span>
#include <string_view>

#include "wave_core/candidate.hpp"
#include "wave_core/error.hpp"
#include "wave_core/projection/records.hpp"

namespace vd::wave_core::projection::registry {

// "classic-v3-completion-v1"; empty for a rule set outside classic-v1..v5.
std::string_view projection_version(const RuleSet& rule_set);

// The invariant texts, in the order they are checked.
inline constexpr std::string_view kMustBeHardValid = "evaluation must be hard-valid";
inline constexpr std::string_view kProfileMismatch = "projection profile does not match evaluation rule set";
inline constexpr std::string_view kCombinationContract = "combination patterns use the combination projection contract";
inline constexpr std::string_view kPointCount = "candidate point count does not match projection registry";
inline constexpr std::string_view kDevelopingPivot = "developing pivot is only allowed at the endpoint";
inline constexpr std::string_view kBarOrder = "candidate pivots must be strictly ordered by bar index";
inline constexpr std::string_view kOriginMissing = "projection origin is missing";
inline constexpr std::string_view kEndpointViolates = "endpoint violates shared hard constraints";
inline constexpr std::string_view kCapOverflow = "intersection cap overflow";
inline constexpr std::string_view kIntersectionCap = "completion intersection count exceeds fixed cap";
inline constexpr std::string_view kTradableRange = "tradable tick range exceeds numeric limits";
inline constexpr std::string_view kUnavailableOverflow = "unavailable count overflow";
inline constexpr std::string_view kTickSizeSetting = "candidate tick_size must be positive";

// The most intersections a projection may publish (at most two per zone and
// window pair as well).
inline constexpr std::size_t kMaxCompletionIntersections = 18;

// profile is the rule set the caller projects under; points are all of the
// candidate's points, endpoint included.
WaveResult<CompletionProjection> project_completion(const RuleSet& profile, const CandidateEvaluation& evaluation,
                                                    std::span<const Pivot> points, double tick_size);

// The projection of a count made on a window that started `bars` earlier,
// moved to this one: every bar index `bars` lower. `points` are the count's
// points here, each the earlier point less `bars`. A converging channel's
// apex, whose double does not move exactly, is worked out again from them;
// false when that fails, and the count is then to be projected afresh.
bool move_bar_indexes(CompletionProjection& projection, std::uint64_t bars, WavePattern pattern,
                      std::span<const Pivot> points, double tick_size);

}  // namespace vd::wave_core::projection::registry
