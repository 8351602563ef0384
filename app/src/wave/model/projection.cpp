/*
 * Small helpers turn one engine record into a JSON object, list helpers collect such objects into
 * arrays, and projection_to_public joins the results into one PublicProjection. Rule evidence
 * takes a second path, into WaveRuleEvidence records whose id is computed from their finished
 * contents. The helpers keep no state between calls. An optional part that is absent keeps its key
 * or field with a default JsonValue, so the shape of the output does not depend on the input.
 */
#include "wave/model/projection.hpp"

namespace vd::wave_types {
namespace {

namespace pj = wave_core::projection;


// Order and duplicates are kept, and an empty span gives an empty array.
JsonValue strings_value(std::span<const std::string> items) {
  JsonArray out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(std::string_view(s));
  return JsonValue(std::move(out));
}

// The bar delta is published unsigned. A negative one is raised to 0 before the cast, which would
// otherwise wrap to a huge number: -3 becomes 0, 7 stays 7.
JsonValue line_value(const pj::ChannelLineSummary& line) {
  JsonValue v = JsonValue::object();
  v.set("anchorBarIndex", line.anchor_bar_index)
      .set("anchorPrice", line.anchor_price)
      .set("deltaBars", static_cast<std::uint64_t>(line.delta_bars < 0 ? 0 : line.delta_bars))
      .set("deltaMicroticks", line.delta_microticks);
  return v;
}

// The invalidation, target and time entries are lists of ids, not nested objects. Both boundaries
// go through boundary_value, so each is an array even when it has a single piece.
JsonValue intersection_value(const pj::CompletionIntersection& x) {
  JsonValue v = JsonValue::object();
  v.set("channelId", std::string_view(x.channel_id))
      .set("firstBarIndex", x.first_bar_index)
      .set("hardInvalidationIds", strings_value(x.hard_invalidation_ids))
      .set("intersectionId", std::string_view(x.intersection_id))
      .set("lastBarIndex", x.last_bar_index)
      .set("lowerBoundary", boundary_value(x.lower_boundary))
      .set("sourceTargetIds", strings_value(x.source_target_ids))
      .set("sourceTimeIds", strings_value(x.source_time_ids))
      .set("upperBoundary", boundary_value(x.upper_boundary));
  return v;
}

// Target and time relations share relation_value with the single channel relation, so a change to
// that object's shape reaches all three.
JsonValue relations_value(std::span<const pj::ComponentRelation> relations) {
  JsonArray out;
  out.reserve(relations.size());
  for (const auto& r : relations) out.push_back(relation_value(r));
  return JsonValue(std::move(out));
}

}  // namespace

JsonValue target_zones_value(std::span<const pj::PriceTargetZone> zones) {
  JsonArray out;
  out.reserve(zones.size());
  for (const auto& z : zones) {
    // A zone without ideal prices still gets the idealPrices key, with an empty array.
    JsonArray ideal;
    for (double p : z.ideal_prices) ideal.emplace_back(p);
    JsonValue v = JsonValue::object();
    v.set("idealPrices", JsonValue(std::move(ideal)))
        .set("lowerPrice", z.lower_price)
        .set("sourceIds", strings_value(z.source_ids))
        .set("status", projection_status_text(code_of(z.status)))
        .set("upperPrice", z.upper_price)
        .set("zoneId", std::string_view(z.zone_id));
    out.push_back(std::move(v));
  }
  return JsonValue(std::move(out));
}

JsonValue time_windows_value(std::span<const pj::TimeWindow> windows) {
  JsonArray out;
  out.reserve(windows.size());
  for (const auto& t : windows) {
    JsonArray ideal;
    // The ideal durations go out as unsigned integers, so this step adds no rounding.
    for (std::uint64_t d : t.ideal_duration_millionths) ideal.emplace_back(d);
    JsonValue v = JsonValue::object();
    v.set("firstBarIndex", t.first_bar_index)
        .set("firstDurationBars", t.first_duration_bars)
        .set("idealDurationMillionths", JsonValue(std::move(ideal)))
        .set("lastBarIndex", t.last_bar_index)
        .set("lastDurationBars", t.last_duration_bars)
        .set("sourceIds", strings_value(t.source_ids))
        .set("windowId", std::string_view(t.window_id));
    out.push_back(std::move(v));
  }
  return JsonValue(std::move(out));
}

JsonValue hard_invalidation_levels_value(std::span<const pj::HardInvalidationLevel> levels) {
  JsonArray out;
  out.reserve(levels.size());
  for (const auto& l : levels) {
    JsonArray rules;
    for (auto code : l.source_rule_ids) rules.emplace_back(hard_rule_registry_id(code));
    // The keys are set in byte order, in which capitals sort before small letters; that is why
    // invalidRelation stands before invalidationId. A new key has to be put in its place by the
    // same rule.
    JsonValue v = JsonValue::object();
    v.set("boundaryPrice", l.boundary_price)
        .set("invalidRelation", invalid_relation_text(code_of(l.invalid_relation)))
        .set("invalidationId", std::string_view(l.id))
        .set("involvedPivots", pivot_ids_value(l.involved_pivot_ids))
        .set("messageKey", std::string_view(l.message_key))
        .set("sourceRuleIds", JsonValue(std::move(rules)));
    out.push_back(std::move(v));
  }
  return JsonValue(std::move(out));
}

JsonValue channel_value(const pj::ElliottChannelSummary& c) {
  // The apex is optional, while the first bar of the domain is always written.
  JsonValue domain = JsonValue::object();
  domain.set("apexBarIndex", c.domain_apex_bar_index ? JsonValue(*c.domain_apex_bar_index) : JsonValue())
      .set("firstBarIndex", c.domain_first_bar_index);
  JsonValue v = JsonValue::object();
  v.set("channelId", std::string_view(c.channel_id))
      .set("domain", std::move(domain))
      .set("minimumHalfWidth", c.minimum_half_width)
      .set("referenceLine", line_value(c.reference_line))
      .set("targetLine", line_value(c.target_line))
      .set("tickSize", c.tick_size)
      .set("widthRatioMillionths", c.width_ratio_millionths);
  return v;
}

// relation and unavailableReason come from two separate fields of the record, and both keys are
// set in every case. The reason has one possible text, chosen by the flag for an endpoint outside
// the channel's domain.
JsonValue relation_value(const pj::ComponentRelation& r) {
  JsonValue v = JsonValue::object();
  v.set("componentId", std::string_view(r.component_id))
      .set("relation", r.relation ? JsonValue(pj::relation_text(*r.relation)) : JsonValue())
      .set("unavailableReason",
           r.endpoint_outside_channel_domain ? JsonValue(pj::kEndpointOutsideChannelDomain) : JsonValue());
  return v;
}

// The boundary of an intersection region is one or two straight pieces; all
// of them are published, in order.
JsonValue boundary_value(std::span<const pj::BoundarySegment> pieces) {
  JsonArray out;
  out.reserve(pieces.size());
  for (const auto& s : pieces) {
    JsonValue v = JsonValue::object();
    v.set("firstBarIndex", s.first_bar_index)
        .set("firstPrice", s.first_price)
        .set("lastBarIndex", s.last_bar_index)
        .set("lastPrice", s.last_price);
    out.push_back(std::move(v));
  }
  return JsonValue(std::move(out));
}

// The pivot id is made without a frame role, unlike the pivots named in the evidence records,
// which go through pivot_public_ids with the role.
JsonValue observation_value(const pj::ProjectionObservation& o) {
  JsonValue endpoint = JsonValue::object();
  endpoint.set("barIndex", o.endpoint.bar_index)
      .set("pivotId", pivot_id_value(o.endpoint.pivot_id))
      .set("price", o.endpoint.price)
      .set("state", pivot_state_text(code_of(o.endpoint.state)))
      .set("timeMs", o.endpoint.time_ms);
  JsonValue v = JsonValue::object();
  v.set("channelRelation", o.channel_relation ? relation_value(*o.channel_relation) : JsonValue())
      .set("endpoint", std::move(endpoint))
      .set("intersectionHits", strings_value(o.intersection_hits))
      .set("realizedDurationBars", o.realized_duration_bars)
      .set("targetRelations", relations_value(o.target_relations))
      .set("timeRelations", relations_value(o.time_relations));
  return v;
}

// Gives one record per item, in the order of the items.
std::vector<WaveRuleEvidence> projection_evidence_to_public(WaveFrameRole role, std::string_view subject,
                                                            std::span<const pj::ProjectionEvidence> items,
                                                            const EarlierItems<pj::ProjectionEvidence>& earlier) {
  std::vector<WaveRuleEvidence> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    // A reused record is copied whole, with its id, and skips the conversion and the hashing. That
    // id depends on role and subject, so the earlier records must have been made for the same two.
    if (const auto* record = earlier.record_for(i, item)) {
      out.push_back(*record);
      continue;
    }
    JsonArray reasons;
    for (auto r : item.reasons) reasons.emplace_back(unavailable_reason_text(code_of(r)));
    WaveRuleEvidence e;
    e.registry_id = item.component_id;
    e.status = std::string(projection_status_text(code_of(item.status)));
    e.message_key = item.message_key;
    e.involved_pivot_ids = pivot_public_ids(role, item.involved_pivots);
    e.actual = JsonValue::object();
    // The actual side is an object that wraps the metrics with the component and the reasons,
    // while the expected side below is the bare metrics array.
    e.actual.set("component", projection_component_text(code_of(item.component)))
        .set("metrics", metrics_array(item.actual))
        .set("reasons", JsonValue(std::move(reasons)));
    e.expected = metrics_array(item.expected);
    // The id covers the pivots and both JSON values, so it can only be made once they are filled
    // in. A field set later that belongs to the id would leave it out of step with the record.
    e.id = evidence_id(role, subject, e.registry_id, e.involved_pivot_ids, e.actual, e.expected);
    out.push_back(std::move(e));
  }
  return out;
}

// The records of one projection share their pivots, pattern types, role and profile. Their ids
// differ through the item's id, which becomes the registry id, and through the availability flag.
std::vector<WaveRuleEvidence> combination_projection_evidence(
    WaveFrameRole role, std::string_view candidate_id, std::span<const std::string> candidate_pivot_ids,
    const wave_core::combination::CombinationProjection& projection) {
  std::vector<WaveRuleEvidence> out;
  for (const auto& item : projection.evidence) {
    const bool unavailable = item.status == wave_core::combination::ProjectionEvidenceStatus::Unavailable;
    WaveRuleEvidence e;
    e.registry_id = item.id;
    e.status = unavailable ? "unavailable" : "available";
    e.message_key = item.message_key;
    e.involved_pivot_ids.assign(candidate_pivot_ids.begin(), candidate_pivot_ids.end());
    e.actual = JsonValue::object();
    // The flag is true exactly when the item is not unavailable. Expected is fixed at true, so an
    // unavailable item shows false against true, and an available one shows the same value on both
    // sides.
    e.actual.set("combinationPatternType", pattern_text(projection.combination_pattern_type))
        .set("delegatedPatternType", pattern_text(projection.delegated_pattern_type))
        .set("finalRole", wave_role_text(code_of(projection.final_role)))
        .set("profile", std::string_view(projection.profile))
        .set("verifiedCombinationLevelFormula", !unavailable);
    e.expected = JsonValue::object();
    e.expected.set("verifiedCombinationLevelFormula", true);
    e.id = evidence_id(role, candidate_id, e.registry_id, e.involved_pivot_ids, e.actual, e.expected);
    out.push_back(std::move(e));
  }
  return out;
}

// The subject and the earlier records matter only when the evidence is converted here. With ready
// evidence given, neither is read, so the caller must have made that evidence for this role and
// subject.
PublicProjection projection_to_public(WaveFrameRole role, std::string_view subject,
                                      const pj::CompletionProjection& projection, bool provisional,
                                      const SharedList<WaveRuleEvidence>* evidence,
                                      const EarlierItems<pj::ProjectionEvidence>& earlier) {
  PublicProjection p;
  // The id is "projection:" and 64 hex digits over the role and the engine's projection id. The
  // subject is not part of it, so the same projection under two subjects of one role has one id.
  p.id = scoped_id("projection", role, projection.projection_id);
  if (evidence != nullptr) {
    p.evidence = *evidence;
  } else {
    p.evidence = projection_evidence_to_public(role, subject, projection.evidence, earlier);
  }
  // The engine marks a projection resolved once its endpoint is confirmed.
  p.status = projection.endpoint_confirmed ? "resolved" : "active";
  p.completion_leg = std::string(completion_leg_text(code_of(projection.completion_leg)));
  p.target_zones = target_zones_value(projection.target_zones);
  p.channel = projection.channel ? channel_value(*projection.channel) : JsonValue();
  p.time_windows = time_windows_value(projection.time_windows);
  // The levels are read from the projection's definition, while the zones, windows and
  // intersections come from the projection itself.
  p.hard_invalidation_levels = hard_invalidation_levels_value(projection.definition.hard_invalidation_levels);
  JsonArray intersections;
  // The engine's order of intersections is kept, and none gives an empty array.
  for (const auto& x : projection.completion_intersections) intersections.push_back(intersection_value(x));
  p.completion_intersections = JsonValue(std::move(intersections));
  p.observation = observation_value(projection.observation);
  // Passed through from the caller; it affects neither the status nor an id.
  p.provisional = provisional;
  return p;
}

}  // namespace vd::wave_types
