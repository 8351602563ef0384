// The content id of a manual count's result: the public id of kind
// "manual-result" over the compact text [1, validity, anchors, findings,
// alternatives, []], so the same validation gives the same id in every run.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "wave/model/candidate.hpp"
#include "wave/model/wire_texts.hpp"

namespace vd::wave_types {

// validity: "valid", "invalid" or "inconclusive".
ModelResult<std::string> manual_result_to_public(std::string_view validity,
                                                 std::span<const PublicManualAnchor> normalized_anchors,
                                                 std::span<const WaveRuleEvidence> findings,
                                                 std::span<const PublicCandidate> alternatives);

}  // namespace vd::wave_types
