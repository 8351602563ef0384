// The hard rules of the ordinary patterns, one finding per rule; the quick
// order test they build on is in order.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "wave_core/candidate.hpp"
#include "wave_core/rules/order.hpp"

namespace vd::wave_core::rules {

// The codes of the hard rules, by short code.
namespace code {
inline constexpr HardRuleId kImpOrder = 0, kImpWaveTwoOrigin = 1, kImpWaveThreeExtension = 2,
                            kImpWaveThreeNotShortest = 3, kImpWaveFourOverlap = 4;
inline constexpr HardRuleId kDiaOrder = 5, kDiaWaveTwoOrigin = 6, kDiaWaveThreeProgress = 7, kDiaWaveFourOrigin = 8,
                            kDiaWaveThreeNotShortest = 9, kDiaWedgeBoundaries = 10, kDiaWaveFourOverlap = 11;
inline constexpr HardRuleId kZzOrder = 12, kZzWaveBOrigin = 13;
inline constexpr HardRuleId kFltOrder = 14, kFltWaveBRetracement = 15;
inline constexpr HardRuleId kEflWaveBExpansion = 16, kEflWaveCBeyondWaveAEnd = 17;
inline constexpr HardRuleId kRflWaveBPassesOrigin = 18, kRflWaveCStopsBeforeWaveAEnd = 19;
inline constexpr HardRuleId kTriOrder = 20, kTriContractingBoundaries = 21;
inline constexpr HardRuleId kBtrHorizontalBd = 22, kBtrAceBoundary = 23;
inline constexpr HardRuleId kXtrExpandingBd = 24, kXtrExpandingAce = 25;
}  // namespace code

// The finding of an order-and-direction rule; failed exactly when holds is
// false. The evidence is measured over all of the candidate's points.
RuleFinding order_and_direction(const WaveCandidate& candidate, double epsilon, HardRuleId rule,
                                std::uint64_t legs, bool holds, std::string_view rule_id_text);

// One hard rule of the candidate. A code outside the rule table, or a
// candidate with too few points for the rule, gives a failed finding without
// evidence: an unknown rule never passes.
RuleFinding evaluate_hard_rules(HardRuleId rule, const WaveCandidate& candidate, double tick_size, double epsilon);

// A passed wedge-boundary finding of a diagonal whose points have all moved by
// the same number of bars since it was judged, within the range where wedges
// move with their bars (diagonal::wedges_move_with_their_bars): its apex, the
// one value that reads bars as they are, is worked out at `points`; the rest
// is what judging it there gives. False, and `f` as it was, for any other
// finding or when the apex is not available: judge it again then.
bool move_wedge_boundaries(RuleFinding& f, std::span<const WavePivot> points, double tick_size);

}  // namespace vd::wave_core::rules
