// The JSON text of a public candidate and of the records inside it: members
// in a fixed order, "endpointBarIndex" and "parentLegLabel" left out when
// absent, general values with their keys in byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "wave/model/candidate.hpp"
#include "wave/model/json_value.hpp"
#include "wave/model/json_writer.hpp"

namespace vd::wave_types {

// An empty span writes [], so pivotIds, edgeIds and involvedPivotIds stay present as arrays when
// there is nothing to list. Items keep the order they are given in, and repeated ids are written
// as often as they occur.
template <class Sink>
void write_string_array(JsonWriter<Sink>& w, std::span<const std::string> items) {
  w.begin_array();
  for (const std::string& s : items) w.string(s);
  w.end_array();
}

// The actual and expected members are general values of varying shape, so they go through
// write_value, while the other members are plain strings or a string array. Equal records give
// equal text because the member order is fixed here; moving a key changes the text of each
// candidate that carries evidence.
template <class Sink>
void write_rule_evidence(JsonWriter<Sink>& w, const WaveRuleEvidence& e) {
  w.begin_object();
  w.key("id");
  w.string(e.id);
  w.key("registryId");
  w.string(e.registry_id);
  w.key("status");
  w.string(e.status);
  w.key("messageKey");
  w.string(e.message_key);
  w.key("involvedPivotIds");
  write_string_array(w, e.involved_pivot_ids);
  w.key("actual");
  write_value(w, e.actual);
  w.key("expected");
  write_value(w, e.expected);
  w.end_object();
}

template <class Sink>
void write_rule_evidence_list(JsonWriter<Sink>& w, std::span<const WaveRuleEvidence> items) {
  w.begin_array();
  for (const auto& e : items) write_rule_evidence(w, e);
  w.end_array();
}

template <class Sink>
void write_confirmation(JsonWriter<Sink>& w, const PublicConfirmation& c) {
  w.begin_object();
  w.key("terminalPivot");
  w.string(c.terminal_pivot);
  w.key("topLevelGeometry");
  w.string(c.top_level_geometry);
  w.key("childGrammar");
  w.string(c.child_grammar);
  w.key("completeFiveThreeFive");
  w.boolean(c.complete_five_three_five);
  w.key("parentPosition");
  w.string(c.parent_position);
  // Presence decides, not content: a label that is present but empty is still written as an empty
  // string, and an absent one leaves out the key as well as the value.
  if (c.parent_leg_label) {
    w.key("parentLegLabel");
    w.string(*c.parent_leg_label);
  }
  w.key("trendContext");
  w.string(c.trend_context);
  w.key("waveDegree");
  w.string(c.wave_degree);
  w.key("fullyConfirmed");
  w.boolean(c.fully_confirmed);
  w.key("waveCConfirmed");
  w.boolean(c.wave_c_confirmed);
  w.end_object();
}

template <class Sink>
void write_anchors(JsonWriter<Sink>& w, std::span<const PublicAnchor> anchors) {
  w.begin_array();
  for (const auto& a : anchors) {
    w.begin_object();
    w.key("label");
    w.string(a.label);
    w.key("pivotId");
    w.string(a.pivot_id);
    w.end_object();
  }
  w.end_array();
}

template <class Sink>
void write_components(JsonWriter<Sink>& w, std::span<const PublicComponent> components) {
  w.begin_array();
  for (const auto& c : components) {
    w.begin_object();
    w.key("sourceCandidateId");
    w.string(c.source_candidate_id);
    w.key("role");
    w.string(c.role);
    w.key("patternType");
    w.string(c.pattern_type);
    w.key("direction");
    w.string(c.direction);
    w.end_object();
  }
  w.end_array();
}

// The evidence lists of a candidate, which a writer may take from an earlier
// text of the same candidate (ReusedFrameText).
enum class CandidatePart : std::uint8_t { HardRuleEvidence, ScoreEvidence, ProjectionEvidence };
// This must equal the number of enumerators of CandidatePart, which number from 0 to 2. Adding a
// part means raising it by hand, since the compiler does not tie the two together.
inline constexpr std::size_t kCandidatePartCount = 3;

// Writes each evidence list as it is.
struct WriteEveryList {
  // The part is unnamed because this policy treats the three lists alike. Another policy can use
  // it to tell which list of the candidate is being asked for.
  template <class Sink>
  void list(JsonWriter<Sink>& w, CandidatePart, std::span<const WaveRuleEvidence> items) {
    write_rule_evidence_list(w, items);
  }
};

// Lists is a policy with a member list(w, part, items). It is called right after the "evidence"
// key, so it must put exactly one complete JSON value there, or the object around it breaks.
template <class Sink, class Lists>
void write_scores(JsonWriter<Sink>& w, const PublicScores& s, Lists& lists) {
  w.begin_object();
  w.key("fit");
  w.number(s.fit);
  w.key("stability");
  w.number(s.stability);
  w.key("ranking");
  w.number(s.ranking);
  w.key("evidence");
  lists.list(w, CandidatePart::ScoreEvidence, s.evidence);
  w.end_object();
}

template <class Sink>
void write_scores(JsonWriter<Sink>& w, const PublicScores& s) {
  // The policy needs a name because the three-argument overload takes it by non-const reference,
  // which a temporary cannot bind to.
  WriteEveryList lists;
  write_scores(w, s, lists);
}

// The keys of a projection stand whatever its contents: a missing channel is a null value inside
// the JsonValue, and empty zones or windows are empty arrays. The evidence list goes through the
// policy, while the general values are written afresh.
template <class Sink, class Lists>
void write_projection(JsonWriter<Sink>& w, const PublicProjection& p, Lists& lists) {
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("status");
  w.string(p.status);
  w.key("completionLeg");
  w.string(p.completion_leg);
  w.key("targetZones");
  write_value(w, p.target_zones);
  w.key("channel");
  write_value(w, p.channel);
  w.key("timeWindows");
  write_value(w, p.time_windows);
  w.key("hardInvalidationLevels");
  write_value(w, p.hard_invalidation_levels);
  w.key("completionIntersections");
  write_value(w, p.completion_intersections);
  w.key("observation");
  write_value(w, p.observation);
  w.key("evidence");
  lists.list(w, CandidatePart::ProjectionEvidence, p.evidence);
  w.key("provisional");
  w.boolean(p.provisional);
  w.end_object();
}

template <class Sink>
void write_projection(JsonWriter<Sink>& w, const PublicProjection& p) {
  WriteEveryList lists;
  write_projection(w, p, lists);
}

// The same policy object is handed down through the scores and the projection, so within one
// candidate it is asked for the hard rule evidence first, then the score evidence, then the
// projection evidence. A policy that keeps a position in an earlier text can rely on that order as
// long as the members here are not moved.
template <class Sink, class Lists>
void serialize_candidate(JsonWriter<Sink>& w, const PublicCandidate& c, Lists& lists) {
  w.begin_object();
  w.key("id");
  w.string(c.id);
  w.key("lineageId");
  w.string(c.lineage_id);
  w.key("rank");
  w.u64(c.rank);
  w.key("isCurrent");
  w.boolean(c.is_current);
  w.key("semanticStatus");
  w.string(c.semantic_status);
  w.key("classificationScope");
  w.string(c.classification_scope);
  // The test is for presence, so a candidate that ends on bar 0 still writes "endpointBarIndex":0.
  // Only an absent index drops the member.
  if (c.endpoint_bar_index) {
    w.key("endpointBarIndex");
    w.u64(*c.endpoint_bar_index);
  }
  w.key("confirmation");
  write_confirmation(w, c.confirmation);
  w.key("kind");
  w.string(c.kind);
  w.key("patternType");
  w.string(c.pattern_type);
  w.key("direction");
  w.string(c.direction);
  w.key("pivotIds");
  write_string_array(w, c.pivot_ids);
  w.key("edgeIds");
  write_string_array(w, c.edge_ids);
  w.key("anchors");
  write_anchors(w, c.anchors);
  w.key("components");
  write_components(w, c.components);
  w.key("hardRuleEvidence");
  lists.list(w, CandidatePart::HardRuleEvidence, c.hard_rule_evidence);
  w.key("scores");
  write_scores(w, c.scores, lists);
  w.key("projection");
  write_projection(w, c.projection, lists);
  w.key("provisional");
  w.boolean(c.provisional);
  w.end_object();
}

template <class Sink>
void serialize_candidate(JsonWriter<Sink>& w, const PublicCandidate& c) {
  WriteEveryList lists;
  serialize_candidate(w, c, lists);
}

// The candidates are written through the two-argument serialize_candidate, so their evidence lists
// are written in full and nothing is taken from an earlier text.
template <class Sink>
void write_candidate_list(JsonWriter<Sink>& w, std::span<const PublicCandidate> candidates) {
  w.begin_array();
  for (const auto& c : candidates) serialize_candidate(w, c);
  w.end_array();
}

// The time is written as a signed integer and keeps its exact milliseconds, while the price goes
// through the writer's number form for doubles.
template <class Sink>
void write_manual_anchor(JsonWriter<Sink>& w, const PublicManualAnchor& a) {
  w.begin_object();
  w.key("anchorId");
  w.string(a.anchor_id);
  w.key("label");
  w.string(a.label);
  w.key("timeMs");
  w.i64(a.time_ms);
  w.key("price");
  w.number(a.price);
  w.end_object();
}

}  // namespace vd::wave_types
