// Completion projections in the public result: the engine's target zones,
// channel, time windows, invalidation levels, intersections and endpoint
// observation become general JSON values (keys in byte order), and every
// projection evidence item a rule-evidence record of the owning candidate.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave/model/candidate.hpp"
#include "wave_core/combination.hpp"
#include "wave_core/projection/records.hpp"

namespace vd::wave_types {

// `evidence`, when given, is the public evidence of the projection's own
// items for this role and subject, converted before; it is taken as it is.
// Otherwise the items equal to those of `earlier` take its records.
PublicProjection projection_to_public(WaveFrameRole role, std::string_view subject,
                                      const wave_core::projection::CompletionProjection& projection,
                                      bool provisional, const SharedList<WaveRuleEvidence>* evidence = nullptr,
                                      const EarlierItems<wave_core::projection::ProjectionEvidence>& earlier = {});
std::vector<WaveRuleEvidence> projection_evidence_to_public(
    WaveFrameRole role, std::string_view subject, std::span<const wave_core::projection::ProjectionEvidence> items,
    const EarlierItems<wave_core::projection::ProjectionEvidence>& earlier = {});
// One record per item of the combination's own projection evidence; every
// record names all pivots of the candidate.
std::vector<WaveRuleEvidence> combination_projection_evidence(
    WaveFrameRole role, std::string_view candidate_id, std::span<const std::string> candidate_pivot_ids,
    const wave_core::combination::CombinationProjection& projection);

JsonValue target_zones_value(std::span<const wave_core::projection::PriceTargetZone> zones);
JsonValue time_windows_value(std::span<const wave_core::projection::TimeWindow> windows);
JsonValue hard_invalidation_levels_value(std::span<const wave_core::projection::HardInvalidationLevel> levels);
JsonValue channel_value(const wave_core::projection::ElliottChannelSummary& channel);
JsonValue relation_value(const wave_core::projection::ComponentRelation& relation);
JsonValue boundary_value(std::span<const wave_core::projection::BoundarySegment> pieces);
JsonValue observation_value(const wave_core::projection::ProjectionObservation& observation);

}  // namespace vd::wave_types
