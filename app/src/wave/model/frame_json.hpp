// The JSON text of a public frame, written member by member straight into
// the response in one pass; only the members that are general values by
// nature (diagnostics, projection parts, variant contexts) go through the
// value form. The frame's content id and the cache's size accounting read
// exactly this text, so it is deterministic to the byte.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wave/model/candidate_json.hpp"
#include "wave/model/frame_records.hpp"
#include "wave/model/public_id.hpp"
#include "tick_bin/granularity.hpp"
#include "wave_core/frame.hpp"

namespace vd::wave_types {

// Writes a value and no key, so the caller must have written the key just before. An absent string
// becomes null, while a present but empty one is still written as a string, which keeps the two
// apart for a reader.
template <class Sink>
void write_optional_string(JsonWriter<Sink>& w, const std::optional<std::string>& s) {
  if (s) {
    w.string(*s);
  } else {
    w.null();
  }
}

template <class Sink, class Int>
void write_optional_integer(JsonWriter<Sink>& w, const std::optional<Int>& v) {
  // Tests whether a value is held, not the value itself, so a held 0 is written as 0 and only an
  // empty optional gives null.
  if (!v) {
    // The signedness of Int picks the call at compile time: a uint64_t above the int64_t range
    // goes to u64 unconverted, and a negative time goes to i64.
    w.null();
  } else if constexpr (std::is_signed_v<Int>) {
    w.i64(*v);
  } else {
    w.u64(*v);
  }
}

// Every field written here must also count in PublicPivot's equality. ReusedFrameText copies the
// old pivots text when the two lists compare equal, so a field left out of the comparison could
// keep its old value in the text. The same holds for the other record writers below.
template <class Sink>
void write_pivot(JsonWriter<Sink>& w, const PublicPivot& p) {
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("timeMs");
  w.i64(p.time_ms);
  w.key("price");
  w.number(p.price);
  w.key("kind");
  w.string(p.kind);
  w.key("state");
  w.string(p.state);
  w.key("confirmedAtMs");
  write_optional_integer(w, p.confirmed_at_ms);
  w.key("strengthAtr");
  w.number(p.strength_atr);
  w.key("provisional");
  w.boolean(p.provisional);
  w.end_object();
}

template <class Sink>
void write_leg(JsonWriter<Sink>& w, const PublicLeg& l) {
  w.begin_object();
  w.key("id");
  w.string(l.id);
  w.key("startPivotId");
  w.string(l.start_pivot_id);
  w.key("endPivotId");
  w.string(l.end_pivot_id);
  w.key("direction");
  w.string(l.direction);
  w.key("startTimeMs");
  w.i64(l.start_time_ms);
  w.key("endTimeMs");
  w.i64(l.end_time_ms);
  w.key("startPrice");
  w.number(l.start_price);
  w.key("endPrice");
  w.number(l.end_price);
  w.key("barCount");
  w.u64(l.bar_count);
  w.key("atrMultiple");
  w.number(l.atr_multiple);
  w.key("provisional");
  w.boolean(l.provisional);
  w.end_object();
}

// Writes one node without descending into others. Since the children appear only as ids, the depth
// of a tree adds no call depth here.
template <class Sink>
void write_tree_node(JsonWriter<Sink>& w, const PublicWaveTreeNode& n) {
  w.begin_object();
  w.key("id");
  w.string(n.id);
  w.key("sourceCandidateId");
  write_optional_string(w, n.source_candidate_id);
  w.key("role");
  w.string(n.role);
  w.key("degreeOffset");
  w.i64(n.degree_offset);
  w.key("direction");
  w.string(n.direction);
  w.key("nodeType");
  w.string(n.node_type);
  w.key("state");
  w.string(n.state);
  w.key("patternType");
  write_optional_string(w, n.pattern_type);
  w.key("startPivotId");
  write_optional_string(w, n.start_pivot_id);
  w.key("endPivotId");
  write_optional_string(w, n.end_pivot_id);
  w.key("endState");
  w.string(n.end_state);
  w.key("childIds");
  // Ids only; write_recursive_structure puts the node objects side by side in its "nodes" array.
  write_string_array(w, n.child_ids);
  w.key("validatedDepth");
  w.u64(n.validated_depth);
  w.key("evidence");
  w.begin_array();
  for (const auto& e : n.evidence) {
    w.begin_object();
    w.key("sourceCandidateId");
    w.string(e.source_candidate_id);
    w.key("passedRuleIds");
    write_string_array(w, e.passed_rule_ids);
    w.key("passedCombinationRuleIds");
    write_string_array(w, e.passed_combination_rule_ids);
    w.key("subdivision");
    write_optional_string(w, e.subdivision);
    w.end_object();
  }
  w.end_array();
  w.key("invalidation");
  write_value(w, n.invalidation);
  w.key("projection");
  write_value(w, n.projection);
  w.end_object();
}

template <class Sink>
void write_recursive_structure(JsonWriter<Sink>& w, const PublicRecursiveStructure& s) {
  w.begin_object();
  w.key("id");
  w.string(s.id);
  w.key("candidateId");
  w.string(s.candidate_id);
  w.key("profile");
  w.string(s.profile);
  w.key("subdivision");
  w.string(s.subdivision);
  w.key("state");
  w.string(s.state);
  w.key("requestedDepth");
  w.u64(s.requested_depth);
  w.key("validatedDepth");
  w.u64(s.validated_depth);
  w.key("unresolvedReasons");
  write_string_array(w, s.unresolved_reasons);
  w.key("grammarCanonicalFingerprint");
  w.string(s.grammar_canonical_fingerprint);
  w.key("grammarLineageFingerprint");
  w.string(s.grammar_lineage_fingerprint);
  w.key("rootNodeId");
  w.string(s.root_node_id);
  w.key("childRoles");
  write_string_array(w, s.child_roles);
  w.key("childSourceCandidateIds");
  write_string_array(w, s.child_source_candidate_ids);
  w.key("childPatternTypes");
  write_string_array(w, s.child_pattern_types);
  w.key("completeFiveThreeFive");
  w.boolean(s.complete_five_three_five);
  w.key("waveCChildSourceCandidateId");
  write_optional_string(w, s.wave_c_child_source_candidate_id);
  // The tree is written flat, in the order the vector holds; rootNodeId and each node's childIds
  // carry its shape.
  w.key("nodes");
  w.begin_array();
  for (const auto& n : s.nodes) write_tree_node(w, n);
  w.end_array();
  w.key("allTerminalConfirmed");
  w.boolean(s.all_terminal_confirmed);
  w.end_object();
}

// Both the plain and the reusing writer end up here for a hypothesis that is not copied, so its
// bytes do not depend on which of them ran.
template <class Sink>
void write_hypothesis(JsonWriter<Sink>& w, const PublicWaveHypothesis& h) {
  w.begin_object();
  w.key("id");
  w.string(h.id);
  w.key("lineageId");
  w.string(h.lineage_id);
  w.key("scopeId");
  w.string(h.scope_id);
  w.key("sourceId");
  w.string(h.source_id);
  w.key("sourceKind");
  w.string(h.source_kind);
  w.key("sourceRank");
  write_optional_integer(w, h.source_rank);
  w.key("patternType");
  w.string(h.pattern_type);
  w.key("direction");
  w.string(h.direction);
  w.key("pivotIds");
  write_string_array(w, h.pivot_ids);
  w.key("endpointBarIndex");
  // Part of the text, so a hypothesis whose bar index alone has moved cannot be copied and is
  // written again in full.
  w.u64(h.endpoint_bar_index);
  w.key("endpointTimeMs");
  w.i64(h.endpoint_time_ms);
  w.key("terminalPivotState");
  w.string(h.terminal_pivot_state);
  w.key("targetPointCount");
  w.u64(h.target_point_count);
  w.key("state");
  w.string(h.state);
  w.key("cWaveStage");
  write_optional_string(w, h.c_wave_stage);
  w.key("recursiveTreeId");
  write_optional_string(w, h.recursive_tree_id);
  w.key("recursiveRequestedDepth");
  w.u64(h.recursive_requested_depth);
  w.key("recursiveValidatedDepth");
  w.u64(h.recursive_validated_depth);
  w.key("recursiveState");
  write_optional_string(w, h.recursive_state);
  w.key("recursiveUnresolvedReasons");
  write_string_array(w, h.recursive_unresolved_reasons);
  w.key("completeFiveThreeFive");
  w.boolean(h.complete_five_three_five);
  w.key("allRecursiveTerminalsConfirmed");
  w.boolean(h.all_recursive_terminals_confirmed);
  w.key("evidence");
  write_string_array(w, h.evidence);
  w.key("invalidation");
  w.begin_array();
  for (const auto& inv : h.invalidation) {
    w.begin_object();
    w.key("id");
    w.string(inv.id);
    w.key("sourceRuleIds");
    write_string_array(w, inv.source_rule_ids);
    w.key("boundaryPrice");
    w.number(inv.boundary_price);
    w.key("invalidRelation");
    w.string(inv.invalid_relation);
    w.key("involvedPivotIds");
    write_string_array(w, inv.involved_pivot_ids);
    w.key("messageKey");
    w.string(inv.message_key);
    w.end_object();
  }
  w.end_array();
  w.key("projectionId");
  write_optional_string(w, h.projection_id);
  w.key("isCurrent");
  w.boolean(h.is_current);
  w.key("transition");
  // The key is written either way, with null when there is no transition, so the set of members
  // stays the same for every hypothesis.
  if (!h.transition) {
    w.null();
  } else {
    const auto& t = *h.transition;
    w.begin_object();
    w.key("kind");
    w.string(t.kind);
    w.key("fromState");
    w.string(t.from_state);
    w.key("toState");
    w.string(t.to_state);
    w.key("atMs");
    w.i64(t.at_ms);
    w.key("previousHypothesisId");
    write_optional_string(w, t.previous_hypothesis_id);
    w.key("relatedHypothesisId");
    write_optional_string(w, t.related_hypothesis_id);
    w.key("invalidationIds");
    write_string_array(w, t.invalidation_ids);
    w.end_object();
  }
  w.end_object();
}

// The current wave's two lists of hypotheses, in the text's order.
enum class HypothesisList : std::uint8_t { Live, Retired };
// Must equal the number of HypothesisList values, which must run from 0 without gaps: they index
// arrays of this size, and ReusedFrameText casts 0 to count - 1 back to the enum. Its
// hypotheses_of treats every value but Live as the retired list, so a further list needs a branch
// there too.
inline constexpr std::size_t kHypothesisListCount = 2;

// Each hypothesis goes through `parts.hypothesis` (see WriteEveryPart).
template <class Sink, class Parts>
void serialize_hypotheses(JsonWriter<Sink>& w, std::string_view key, HypothesisList list,
                          const EntryList<PublicWaveHypothesis>& items, Parts& parts) {
  w.key(key);
  w.begin_array();
  // The position is passed because the writer puts a comma before every item but the first. At i =
  // 0 a hypothesis starts at the buffer's present size, at i = 2 one byte later, and
  // ReusedFrameText needs that to record exact spans.
  for (std::size_t i = 0; i < items.size(); ++i) parts.hypothesis(w, list, i, items[i]);
  w.end_array();
}

// Runs inside the CurrentWave part and takes the same `parts` object, so single hypotheses can be
// copied even when the wave as a whole has changed. When the whole wave is copied this is not
// called, and ReusedFrameText shifts the hypothesis spans itself.
template <class Sink, class Parts>
void write_current_wave(JsonWriter<Sink>& w, const PublicCurrentWave& c, Parts& parts) {
  w.begin_object();
  w.key("profile");
  w.string(c.profile);
  w.key("cursorTimeMs");
  w.i64(c.cursor_time_ms);
  serialize_hypotheses(w, "hypotheses", HypothesisList::Live, c.hypotheses, parts);
  serialize_hypotheses(w, "retiredHypotheses", HypothesisList::Retired, c.retired_hypotheses, parts);
  w.key("selectedHypothesisId");
  write_optional_string(w, c.selected_hypothesis_id);
  w.end_object();
}

template <class Sink>
void write_developing_state(JsonWriter<Sink>& w, const PublicDevelopingState& d) {
  w.begin_object();
  w.key("id");
  w.string(d.id);
  w.key("patternType");
  w.string(d.pattern_type);
  w.key("direction");
  w.string(d.direction);
  w.key("pivotIds");
  write_string_array(w, d.pivot_ids);
  w.key("edgeIds");
  write_string_array(w, d.edge_ids);
  w.key("anchors");
  write_anchors(w, d.anchors);
  w.key("currentLabel");
  w.string(d.current_label);
  w.key("completedLabels");
  write_string_array(w, d.completed_labels);
  w.key("expectedFinalLabel");
  write_optional_string(w, d.expected_final_label);
  w.key("endpointBarIndex");
  write_optional_integer(w, d.endpoint_bar_index);
  w.key("isCurrent");
  w.boolean(d.is_current);
  w.key("semanticStatus");
  // This and the next two values are constants, the same for every developing state, so they have
  // no field in the record.
  w.string("developingPrefix");
  w.key("classificationScope");
  w.string("topLevelPrefixOnly");
  w.key("validationState");
  w.string("prefixHardRulesNotViolated");
  w.key("confirmation");
  write_confirmation(w, d.confirmation);
  w.end_object();
}

template <class Sink>
void write_v5_candidate(JsonWriter<Sink>& w, const PublicV5Candidate& v) {
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("lineageId");
  w.string(v.lineage_id);
  w.key("variant");
  w.string(v.variant);
  w.key("direction");
  w.string(v.direction);
  w.key("parentPivotIds");
  write_string_array(w, v.parent_pivot_ids);
  w.key("childPivotIds");
  write_string_array(w, v.child_pivot_ids);
  w.key("valid");
  w.boolean(v.valid);
  w.key("provisional");
  w.boolean(v.provisional);
  w.key("hardRuleEvidence");
  // Written as one list with no spans for its items, unlike the evidence of the frame's classic
  // candidates. A change in one v5 candidate therefore writes the whole v5Candidates part again.
  write_rule_evidence_list(w, v.hard_rule_evidence);
  w.key("context");
  write_value(w, v.context);
  w.end_object();
}

// The members of a frame that are written whole, in the frame's order.
enum class FramePart : std::uint8_t {
  // The values index FrameTextLayout::parts, so they must stay dense from 0. Candidates have no
  // value here because they go one by one through parts.candidate.
  Pivots,
  Legs,
  RecursiveStructures,
  CurrentWave,
  V5Candidates,
  DevelopingStates,
  Diagnostics
};
// Sizes FrameTextLayout::parts; a part added without raising this would index past the end of that
// array. It also needs a case in same_part, which otherwise answers false, so that the part would
// never be copied.
inline constexpr std::size_t kFramePartCount = 7;

// How serialize_frame_parts writes the frame's parts and candidates: this
// one writes each as it is; ReusedFrameText copies unchanged ones.
struct WriteEveryPart {
  // Ignores which part it is and runs the callback at once. A `parts` type may also skip the
  // callback, provided it writes exactly one value in its place, since the key is already out.
  template <class Sink, class F>
  void part(JsonWriter<Sink>&, FramePart, F&& write) {
    write();
  }
  template <class Sink>
  void candidate(JsonWriter<Sink>& w, std::size_t, const PublicCandidate& c) {
    serialize_candidate(w, c);
  }
  template <class Sink>
  void hypothesis(JsonWriter<Sink>& w, HypothesisList, std::size_t, const PublicWaveHypothesis& h) {
    write_hypothesis(w, h);
  }
};

// The one layout of a frame's text.
template <class Sink, class Parts>
void serialize_frame_parts(JsonWriter<Sink>& w, const PublicWaveFrame& f, Parts& parts) {
  // The short members written directly here and between the parts are formatted on each call. A
  // new sourceEndExclusiveMs or selectedCandidateId thus reaches the text while the large parts
  // around it are still copied.
  w.begin_object();
  w.key("role");
  w.string(frame_role_text(f.role));
  w.key("granularity");
  w.string(tickbin::granularity_label(f.granularity));
  w.key("profile");
  w.string(wave_core::profile_id_text(f.profile));
  w.key("sourceStartMs");
  w.i64(f.source_start_ms);
  w.key("sourceEndExclusiveMs");
  w.i64(f.source_end_exclusive_ms);
  w.key("sourceFingerprint");
  w.string(f.source_fingerprint);
  w.key("barCount");
  w.u64(f.bar_count);
  w.key("warmupBarCount");
  w.u64(f.warmup_bar_count);
  w.key("hasFormingBar");
  w.boolean(f.has_forming_bar);
  w.key("confirmedThroughMs");
  write_optional_integer(w, f.confirmed_through_ms);
  w.key("provisionalFromMs");
  write_optional_integer(w, f.provisional_from_ms);
  w.key("pivots");
  // The key has to be written before the call and outside the callback: ReusedFrameText takes the
  // size at entry as the start of the value, and a copied span must hold the value without its
  // key. The part is compared as a whole, so one changed pivot writes the full list again.
  parts.part(w, FramePart::Pivots, [&] {
    w.begin_array();
    for (const auto& p : f.pivots) write_pivot(w, p);
    w.end_array();
  });
  w.key("legs");
  parts.part(w, FramePart::Legs, [&] {
    w.begin_array();
    for (const auto& l : f.legs) write_leg(w, l);
    w.end_array();
  });
  w.key("candidates");
  w.begin_array();
  // Candidates are handed over singly with their position, so one changed candidate does not cost
  // the text of the others; the position tells whether a comma comes first.
  for (std::size_t i = 0; i < f.candidates.size(); ++i) parts.candidate(w, i, f.candidates[i]);
  w.end_array();
  w.key("recursiveStructures");
  parts.part(w, FramePart::RecursiveStructures, [&] {
    w.begin_array();
    for (const auto& r : f.recursive_structures) write_recursive_structure(w, r);
    w.end_array();
  });
  w.key("currentWave");
  parts.part(w, FramePart::CurrentWave, [&] { write_current_wave(w, f.current_wave, parts); });
  w.key("v5Candidates");
  parts.part(w, FramePart::V5Candidates, [&] {
    w.begin_array();
    for (const auto& v : f.v5_candidates) write_v5_candidate(w, v);
    w.end_array();
  });
  w.key("selectedCandidateId");
  write_optional_string(w, f.selected_candidate_id);
  w.key("currentCandidateId");
  write_optional_string(w, f.current_candidate_id);
  w.key("developingStates");
  parts.part(w, FramePart::DevelopingStates, [&] {
    w.begin_array();
    for (const auto& d : f.developing_states) write_developing_state(w, d);
    w.end_array();
  });
  w.key("currentDevelopingStateId");
  write_optional_string(w, f.current_developing_state_id);
  w.key("diagnostics");
  parts.part(w, FramePart::Diagnostics, [&] { write_value(w, f.diagnostics); });
  w.end_object();
}

// Serves both frame_text, with a buffer, and frame_text_size, with a counter. Going through the
// same layout is what makes the counted length match the written text.
template <class Sink>
void serialize_frame(JsonWriter<Sink>& w, const PublicWaveFrame& f) {
  WriteEveryPart parts;
  serialize_frame_parts(w, f, parts);
}

// Where the parts and candidates of a written frame text lie.
struct TextSpan {
  // Byte offsets into the whole frame text, end exclusive, without the key or comma before the
  // value. Copied text has its inner spans moved along: if a part began at 100 and now begins at
  // 130, an inner span 110 to 118 becomes 140 to 148.
  std::size_t begin = 0;
  std::size_t end = 0;
};
// The offsets mean something only together with the text they were recorded from. If the candidate
// counts here differ from those of the frame given with it, ReusedFrameText ignores the previous
// frame entirely.
struct FrameTextLayout {
  std::array<TextSpan, kFramePartCount> parts{};
  std::vector<TextSpan> candidates;  // by position in the frame's list
  std::vector<std::array<TextSpan, kCandidatePartCount>> candidate_lists;  // the evidence lists of each
  // Every evidence item of every candidate, its lists in CandidatePart order;
  // the items of candidate i are [candidate_items[i], candidate_items[i + 1]).
  std::vector<TextSpan> items;
  // Starts with 0 and has one entry more than there are candidates: with 5 and 3 evidence items it
  // is 0, 5, 8, and candidate 1 owns items 5 to 7. Both this and `items` are left empty when some
  // copied candidate or list had no known item spans; whole candidates and lists can still be
  // copied then.
  std::vector<std::size_t> candidate_items;
  // Every hypothesis of the current wave, by list and position.
  std::array<std::vector<TextSpan>, kHypothesisListCount> hypotheses;
};

// A frame written before, with its text and layout.
struct WrittenFrameRef {
  // Null here or in `layout` means there is nothing to copy from, and everything is written.
  // Otherwise all three members must describe the same frame, because spans are cut from `text`
  // without comparing its content.
  const PublicWaveFrame* frame = nullptr;
  // A view only: the string behind it must stay alive and unchanged until write_frame_text
  // returns.
  std::string_view text;
  const FrameTextLayout* layout = nullptr;
};

// Kept together with its frame, this result can back the WrittenFrameRef of the next call.
struct FrameTextWithLayout {
  std::string text;
  FrameTextLayout layout;
};

// The text of `frame`, byte for byte frame_text(frame), and its layout. A
// part or candidate equal to its counterpart in `previous` (a candidate: the
// one of the same id), an evidence list of a changed candidate equal to that
// candidate's, or an item of a changed list equal to the item at its place
// there, is copied from the earlier text instead of written:
// the text is a function of the value alone, so equal values have equal
// texts, and comparing costs far less than formatting the numbers again.
FrameTextWithLayout write_frame_text(const PublicWaveFrame& frame, const WrittenFrameRef& previous = {});

// The compact text of a frame, and its length counted without writing it.
std::string frame_text(const PublicWaveFrame& frame);
// Still formats every member, so it costs about as much work as writing, but it stores no text.
std::uint64_t frame_text_size(const PublicWaveFrame& frame);

}  // namespace vd::wave_types
