// The engine's analysis of one frame in compact JSON, member by member. The
// page never receives this text: the cache weighs the analysis it keeps by
// the length of it, counted on a sink that builds nothing and allocates
// nothing. Records that a reply embeds as general values (pivot ids,
// candidate evaluations, projection parts) are written here in the engine's
// member order with the same members and texts, so they count what they
// weigh there.
//
// Members stand in the order written below; an absent optional member is
// null unless noted as left out.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "wave/model/engine_values.hpp"
#include "wave/model/evidence.hpp"
#include "wave/model/json_value.hpp"
#include "wave/model/json_writer.hpp"
#include "wave/model/projection.hpp"
#include "wave/model/wire_texts.hpp"
#include "wave_core/analysis.hpp"
#include "wave_core/scoring/guideline.hpp"

namespace vd::wave_types::engine_json {

namespace wc = wave_core;
namespace pj = wave_core::projection;
namespace cw = wave_core::current_wave;
namespace rc = wave_core::recursive;
namespace cb = wave_core::combination;
namespace ext = wave_core::extension;

// Narrows an enumerator to the eight-bit code the text functions take. A value of 256 would come
// out as 0, so the enumerations passed here must stay within 0 to 255.
template <class E>
std::uint8_t code(E e) {
  return static_cast<std::uint8_t>(e);
}

// Texts of the engine enumerations that only this form writes.
std::string_view seed_pool_truncation_text(std::uint8_t c);
std::string_view recursive_state_text(std::uint8_t c);
std::string_view unresolved_reason_text(std::uint8_t c);
std::string_view tree_node_state_text(std::uint8_t c);
std::string_view hypothesis_source_text(std::uint8_t c);
std::string_view hypothesis_state_text(std::uint8_t c);
std::string_view c_wave_stage_text(std::uint8_t c);
std::string_view hypothesis_evidence_text(std::uint8_t c);
std::string_view transition_kind_text(std::uint8_t c);
std::string_view v5_truncation_text(std::uint8_t c);
std::string_view v5_variant_text(std::uint8_t c);
std::string_view frame_search_pass_text(bool fallback);

// The callback must write exactly one JSON value per item; brackets come from here and separators
// from the writer. An empty range gives [], never null.
template <class Sink, class Range, class F>
void list(JsonWriter<Sink>& w, const Range& items, F&& each) {
  w.begin_array();
  for (const auto& item : items) each(item);
  w.end_array();
}

// The counted lengths of the evidence lists of one ranked candidate: its
// rule findings, fit and stability evidence and projection evidence.
struct CandidateListLengths {
  // A length covers the list's brackets, so an empty list that was counted is 2, while the default
  // 0 means that nothing was counted.
  std::uint64_t findings = 0;
  std::uint64_t fit = 0;
  std::uint64_t stability = 0;
  std::uint64_t projection = 0;
  // Measured from the opening to the closing brace, without a comma before it, so it holds
  // wherever the candidate stands in the list.
  std::uint64_t whole = 0;  // the candidate's object
  friend bool operator==(const CandidateListLengths&, const CandidateListLengths&) = default;
};

// Whether two ranked candidates write the same text: equal in every member
// search_candidate reads. Keep the two in step.
inline bool same_counted_candidate(const wc::search::RankedCandidate& a, const wc::search::RankedCandidate& b) {
  // A member that search_candidate writes but this test skips would let a changed candidate keep
  // its old length. The lengths are taken over without looking at the text, so nothing later would
  // notice.
  const auto& ea = a.candidate.evaluation;
  const auto& eb = b.candidate.evaluation;
  // The comparison stops at the first difference. Ranks, scores and flags come early, so the
  // pivot, findings and evidence lists are walked only when those already agree.
  return a.rank == b.rank && a.fit_score == b.fit_score && a.stability_score == b.stability_score &&
         a.ranking_score == b.ranking_score && a.rule_set == b.rule_set &&
         a.candidate.fallback == b.candidate.fallback && ea.hard_valid == eb.hard_valid &&
         ea.pattern == eb.pattern && ea.direction == eb.direction && ea.rule_set == eb.rule_set &&
         a.cluster_id == b.cluster_id && ea.candidate_key == eb.candidate_key &&
         a.candidate.priority == b.candidate.priority && a.candidate.pivots == b.candidate.pivots &&
         a.candidate.edge_ids == b.candidate.edge_ids && ea.findings == eb.findings &&
         a.fit_evidence == b.fit_evidence && a.stability_evidence == b.stability_evidence &&
         a.projection == b.projection;
}

// The items of one list of an earlier analysis with the length of each, and
// where the count of the new list puts the lengths of its items.
template <class T>
struct ItemLengths {
  // A view, not a copy: the earlier analysis has to outlive the count that reads it.
  std::span<const T> earlier;
  // Runs parallel to the earlier items, entry for entry. When the two sizes differ,
  // remembered_items uses none of the lengths.
  std::span<const std::uint64_t> earlier_lengths;
  // Receives one length per item of the new list, in order, whether reused or counted afresh, and
  // so can serve as the earlier lengths of the next count. Null turns the remembering off for this
  // list.
  std::vector<std::uint64_t>* counted = nullptr;
};

// A count of a frame's ranked candidates that takes an evidence list's
// length from an earlier count when the earlier candidate's list holds equal
// items: a list's text is a function of its items alone, and from one
// playback step to the next most lists come again while bar indexes shift.
// Only a counting sink (one with add_bytes) uses it.
struct CandidateCountMemo {
  // An earlier candidate of the same key with the lengths counted for it.
  struct Earlier {
    // Points into the earlier analysis, which must stay alive and unmoved during the count. Null
    // means there is nothing to compare with, and the lengths beside it are then ignored.
    const wc::search::RankedCandidate* ranked = nullptr;
    CandidateListLengths lengths;
  };
  // The keys are views of text held elsewhere, so the strings behind them must outlive the map.
  // Lookup is by candidate key and not by place, so a candidate is found again after its rank has
  // changed.
  const std::unordered_map<std::string_view, Earlier>* earlier = nullptr;
  // Filled with one entry per candidate, in the analysis's order.
  std::vector<CandidateListLengths>* counted = nullptr;
  // The confirmed pivots, the graph's nodes and its edges of the earlier
  // analysis with their lengths, each taken for an equal item at the same
  // place: below the bar limit a step mostly appends to these lists.
  ItemLengths<wc::Pivot> confirmed;
  // Kept apart from the confirmed pivots although the item type is the same, because the match is
  // by place and the two lists need not line up.
  ItemLengths<wc::Pivot> nodes;
  ItemLengths<wc::SearchEdge> edges;
  // The current wave's live and retired hypotheses, alike: most of them come
  // again unchanged and in the same order from one step to the next.
  ItemLengths<cw::CurrentWaveHypothesis> hypotheses;
  // A separate record from the live list, since a hypothesis that moves from one list to the other
  // has a new place and is counted afresh.
  ItemLengths<cw::CurrentWaveHypothesis> retired_hypotheses;
};

// One list of a candidate: its length taken from `earlier` when the items
// are equal, else written; the list's length goes to `length`.
template <class Sink, class Items, class F>
void remembered_list(JsonWriter<Sink>& w, const Items& items, F&& each, const Items* earlier,
                     std::uint64_t earlier_length, std::uint64_t* length) {
  // The test is made at compile time: a sink without add_bytes compiles straight to the plain list
  // below, so counted_value is never instantiated for a sink that has to hold real text.
  if constexpr (requires(Sink& sink) { sink.add_bytes(std::uint64_t{0}); }) {
    // The length pointer is what switches the counting on. Callers pass null when no memo is
    // counting, and the list is then written as usual.
    if (length != nullptr) {
      if (earlier != nullptr && *earlier == items) {
        // Stands in for the whole array as one value of known length, so the writer still sees
        // that the key has received its value.
        w.counted_value(earlier_length);
        *length = earlier_length;
        return;
      }
      // No comma can come between a key and its value, so the size here is exactly where the
      // bracket goes. With the size at 50, an empty list brings it to 52 and the length is 2.
      const std::uint64_t begin = w.sink().size();  // right after the list's key
      list(w, items, std::forward<F>(each));
      *length = w.sink().size() - begin;
      return;
    }
  }
  list(w, items, std::forward<F>(each));
}

template <class Sink>
void texts(JsonWriter<Sink>& w, std::span<const std::string> items) {
  list(w, items, [&](const std::string& s) { w.string(s); });
}

// Absent and empty differ in the text: an absent string is null, an empty one is a pair of quotes.
template <class Sink>
void optional_text(JsonWriter<Sink>& w, const std::optional<std::string>& s) {
  if (s) {
    w.string(*s);
  } else {
    w.null();
  }
}

// Scale, time and kind together make up the id, so it is written as an object and not as one
// string. The engine's JSON refers to pivots by this object wherever they are not written in full.
template <class Sink>
void pivot_id(JsonWriter<Sink>& w, const wc::PivotId& id) {
  w.begin_object();
  w.key("scale");
  w.string(scale_text(code(id.scale)));
  w.key("timeMs");
  w.i64(id.time_ms);
  w.key("kind");
  w.string(pivot_kind_text(id.kind));
  w.end_object();
}

template <class Sink>
void pivot_ids(JsonWriter<Sink>& w, std::span<const wc::PivotId> ids) {
  list(w, ids, [&](const wc::PivotId& id) { pivot_id(w, id); });
}

template <class Sink>
void pivot(JsonWriter<Sink>& w, const wc::Pivot& p) {
  w.begin_object();
  // The id repeats the scale, time and kind that also stand as members of the pivot; both places
  // are written because the id object is a value of its own.
  w.key("id");
  pivot_id(w, p.id);
  w.key("barIndex");
  w.u64(p.bar_index);
  w.key("timeMs");
  w.i64(p.time_ms);
  w.key("price");
  w.number(p.price);
  w.key("kind");
  w.string(pivot_kind_text(p.kind));
  w.key("scale");
  w.string(scale_text(code(p.scale)));
  w.key("state");
  w.string(pivot_state_text(code(p.state)));
  w.key("confirmedAtMs");
  // A pivot without a confirmation time keeps the key with null, so the member count of a pivot
  // does not vary.
  if (p.confirmed_at_ms) {
    w.i64(*p.confirmed_at_ms);
  } else {
    w.null();
  }
  w.key("strengthAtr");
  w.number(p.strength_atr);
  w.end_object();
}

template <class Sink>
void pivots(JsonWriter<Sink>& w, std::span<const wc::Pivot> ps) {
  list(w, ps, [&](const wc::Pivot& p) { pivot(w, p); });
}

template <class Sink>
void evidence_value(JsonWriter<Sink>& w, const wc::EvidenceValue& e) {
  w.begin_object();
  w.key("key");
  w.string(e.key);
  w.key("value");
  w.begin_object();
  // The value is wrapped with a type word chosen from the variant's alternative, at compile time.
  // A 64-bit integer 5 becomes {"type":"integer","value":5}, while the double 5 gets the type
  // "number".
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        w.key("type");
        if constexpr (std::is_same_v<T, double>) {
          w.string("number");
          w.key("value");
          w.number(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          w.string("integer");
          w.key("value");
          w.i64(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          w.string("boolean");
          w.key("value");
          w.boolean(v);
        } else if constexpr (std::is_same_v<T, wc::UnavailableNumber>) {
          // A number that could not be given keeps the type "number" and has null as its value, so
          // a reader can still tell it from missing text.
          w.string("number");
          w.key("value");
          w.null();
        } else {
          // The remaining alternative is taken as text. A new alternative added to the variant
          // lands here and compiles only if the writer accepts it as a string.
          w.string("text");
          w.key("value");
          w.string(v);
        }
      },
      e.value);
  w.end_object();
  w.end_object();
}

template <class Sink>
void evidence_values(JsonWriter<Sink>& w, std::span<const wc::EvidenceValue> items) {
  list(w, items, [&](const wc::EvidenceValue& e) { evidence_value(w, e); });
}

// One checked rule: the same six members for every kind of rule evidence.
template <class Sink>
void rule_evidence(JsonWriter<Sink>& w, std::string_view rule_id, bool failed,
                   std::span<const wc::EvidenceValue> actual, std::span<const wc::EvidenceValue> expected,
                   std::span<const wc::PivotId> involved, std::string_view message_key) {
  // The status has two words only, failed and passed. Callers translate their own rule ids
  // beforehand, so this function needs to know nothing of the rule family.
  w.begin_object();
  w.key("ruleId");
  w.string(rule_id);
  w.key("status");
  w.string(failed ? "failed" : "passed");
  w.key("actual");
  evidence_values(w, actual);
  w.key("expected");
  evidence_values(w, expected);
  w.key("involvedPivots");
  pivot_ids(w, involved);
  w.key("messageKey");
  w.string(message_key);
  w.end_object();
}

// The three trailing arguments concern the findings list alone: the evaluation counted before, the
// length its findings had, and where to put the new length. Left at their defaults, as for the
// components of a combination, the findings are written in full.
template <class Sink>
void candidate_evaluation(JsonWriter<Sink>& w, const wc::CandidateEvaluation& e,
                          const wc::CandidateEvaluation* earlier = nullptr, std::uint64_t earlier_length = 0,
                          std::uint64_t* length = nullptr) {
  w.begin_object();
  w.key("candidateId");
  w.string(e.candidate_key);
  w.key("ruleSetId");
  w.string(e.rule_set.id_text());
  w.key("patternType");
  w.string(pattern_text(e.pattern));
  w.key("direction");
  w.string(direction_text(code(e.direction)));
  w.key("valid");
  w.boolean(e.hard_valid);
  w.key("evidence");
  remembered_list(
      w, e.findings,
      [&](const wc::RuleFinding& f) {
        // The text carries the registry id of the rule and not the enumerator's number, so
        // renumbering the rules does not by itself change it.
        rule_evidence(w, hard_rule_registry_id(f.rule_id), f.failed(), f.actual, f.expected, f.involved_pivots,
                      f.message_key);
      },
      earlier != nullptr ? &earlier->findings : nullptr, earlier_length, length);
  w.end_object();
}

template <class Sink>
void edge(JsonWriter<Sink>& w, const wc::SearchEdge& e) {
  w.begin_object();
  w.key("id");
  w.string(e.id);
  w.key("scale");
  w.string(scale_text(code(e.scale)));
  // The two ends are written as pivot ids only; their bar indexes, times and prices follow as
  // members of the edge itself.
  w.key("start");
  pivot_id(w, e.start);
  w.key("end");
  pivot_id(w, e.end);
  w.key("direction");
  w.string(direction_text(code(e.direction)));
  w.key("startBarIndex");
  w.u64(e.start_bar_index);
  w.key("endBarIndex");
  w.u64(e.end_bar_index);
  w.key("startTimeMs");
  w.i64(e.start_time_ms);
  w.key("endTimeMs");
  w.i64(e.end_time_ms);
  w.key("startPrice");
  w.number(e.start_price);
  w.key("endPrice");
  w.number(e.end_price);
  w.key("priceDelta");
  w.number(e.price_delta);
  w.key("absoluteMove");
  w.number(e.absolute_move);
  w.key("durationMs");
  w.i64(e.duration_ms);
  w.key("barCount");
  w.u64(e.bar_count);
  w.key("atrMultiple");
  w.number(e.atr_multiple);
  w.key("slopePerBar");
  w.number(e.slope_per_bar);
  w.key("internalPivotCount");
  w.u64(e.internal_pivot_count);
  w.key("developing");
  w.boolean(e.developing);
  w.end_object();
}

// These are the values a candidate was ordered by. The strengths are signed integers in
// thousandths and are written as stored, without scaling back: a strength of 1.5 kept as 1500
// appears as 1500.
template <class Sink>
void search_priority(JsonWriter<Sink>& w, const wc::PriorityKey& k) {
  w.begin_object();
  w.key("confirmedPointCount");
  w.u64(k.confirmed_point_count);
  w.key("minimumStrengthMilli");
  w.i64(k.minimum_strength_milli);
  w.key("totalStrengthMilli");
  w.i64(k.total_strength_milli);
  w.key("skippedInternalPivotCount");
  w.u64(k.skipped_internal_pivot_count);
  w.key("endTimeMs");
  w.i64(k.end_time_ms);
  w.key("patternPriority");
  w.u64(k.pattern_priority);
  w.key("stablePathId");
  w.string(k.stable_path_id);
  w.end_object();
}

// Takes the pivots and edge ids apart from their owner, so that ranked candidates and developing
// prefixes, which are different types, give the same shape.
template <class Sink>
void geometry(JsonWriter<Sink>& w, std::span<const wc::Pivot> ps, std::span<const std::string> edge_ids) {
  w.begin_object();
  w.key("pivots");
  pivots(w, ps);
  w.key("edgeIds");
  texts(w, edge_ids);
  w.end_object();
}

// A score kept in hundredths, written as the number it stands for.
template <class Sink>
void hundredths(JsonWriter<Sink>& w, std::uint64_t stored) {
  // A stored 8750 is written as 87.5. The division is done in floating point; an integer division
  // would drop the part after the point and give 87.
  w.number(static_cast<double>(stored) / 100.0);
}

template <class Sink>
void guideline_evidence(JsonWriter<Sink>& w, const wc::scoring::ScoreEvidence& e) {
  w.begin_object();
  w.key("guidelineId");
  w.string(wc::scoring::guideline_text(e.guideline));
  w.key("dimension");
  w.string(wc::scoring::dimension_text(e.dimension));
  w.key("status");
  w.string(wc::scoring::status_text(e.status));
  w.key("actual");
  evidence_values(w, e.measurements);
  w.key("expected");
  evidence_values(w, e.parameters);
  w.key("rawScore");
  // The raw score and the contribution are stored in hundredths and scaled back, while the weight
  // between them is written unscaled as basis points.
  hundredths(w, e.raw_score);
  w.key("weightBasisPoints");
  w.u64(e.weight);
  w.key("contribution");
  hundredths(w, e.contribution);
  w.key("involvedPivots");
  pivot_ids(w, e.pivots);
  w.key("messageKey");
  // The evidence's id serves as the message key here, unlike rule evidence, which carries a
  // separate message key.
  w.string(e.id);
  w.end_object();
}

// A side without a bound is null. A bound at price 0 is still an object, because presence is
// tested and not the price.
template <class Sink>
void price_bound(JsonWriter<Sink>& w, const std::optional<wc::rules::endpoint::PriceBound>& b) {
  if (!b) {
    w.null();
    return;
  }
  w.begin_object();
  w.key("price");
  w.number(b->price);
  w.key("inclusive");
  w.boolean(b->inclusive);
  w.end_object();
}

template <class Sink>
void optional_number(JsonWriter<Sink>& w, const std::optional<double>& v) {
  // Zero is a value like others: only an absent number becomes null.
  if (v) {
    w.number(*v);
  } else {
    w.null();
  }
}

// A boundary is a run of straight pieces, given by the bar and price at both ends of each piece.
// The same form serves the lower and the upper boundary of an intersection.
template <class Sink>
void boundary(JsonWriter<Sink>& w, std::span<const pj::BoundarySegment> pieces) {
  list(w, pieces, [&](const pj::BoundarySegment& b) {
    w.begin_object();
    w.key("firstBarIndex");
    w.u64(b.first_bar_index);
    w.key("lastBarIndex");
    w.u64(b.last_bar_index);
    w.key("firstPrice");
    w.number(b.first_price);
    w.key("lastPrice");
    w.number(b.last_price);
    w.end_object();
  });
}

template <class Sink>
void target_zones(JsonWriter<Sink>& w, std::span<const pj::PriceTargetZone> zones) {
  list(w, zones, [&](const pj::PriceTargetZone& z) {
    w.begin_object();
    w.key("zoneId");
    w.string(z.zone_id);
    w.key("sourceIds");
    texts(w, z.source_ids);
    w.key("idealPrices");
    // The ideal prices are a list because one zone can stand for several sources; the lower and
    // upper price give the single band around them.
    list(w, z.ideal_prices, [&](double p) { w.number(p); });
    w.key("lowerPrice");
    w.number(z.lower_price);
    w.key("upperPrice");
    w.number(z.upper_price);
    w.key("status");
    w.string(projection_status_text(code(z.status)));
    w.end_object();
  });
}

template <class Sink>
void time_windows(JsonWriter<Sink>& w, std::span<const pj::TimeWindow> windows) {
  list(w, windows, [&](const pj::TimeWindow& t) {
    w.begin_object();
    w.key("windowId");
    w.string(t.window_id);
    w.key("sourceIds");
    texts(w, t.source_ids);
    w.key("idealDurationMillionths");
    // The ideal durations stay integers in millionths, so a duration of 2.5 bars stands as
    // 2500000, while the first and last durations are whole bars.
    list(w, t.ideal_duration_millionths, [&](std::uint64_t d) { w.u64(d); });
    w.key("firstDurationBars");
    w.u64(t.first_duration_bars);
    w.key("lastDurationBars");
    w.u64(t.last_duration_bars);
    w.key("firstBarIndex");
    w.u64(t.first_bar_index);
    w.key("lastBarIndex");
    w.u64(t.last_bar_index);
    w.end_object();
  });
}

// A line is given by one anchor point and a slope split into a price step and a bar step, both
// integers, so the slope carries no rounding from a division.
template <class Sink>
void channel_line(JsonWriter<Sink>& w, const pj::ChannelLineSummary& l) {
  w.begin_object();
  w.key("anchorBarIndex");
  w.u64(l.anchor_bar_index);
  w.key("anchorPrice");
  w.number(l.anchor_price);
  w.key("deltaMicroticks");
  w.i64(l.delta_microticks);
  w.key("deltaBars");
  // The bar step is signed in the engine and unsigned in the text. A negative one is written as 0,
  // since the bare cast would turn -1 into 18446744073709551615.
  w.u64(static_cast<std::uint64_t>(l.delta_bars < 0 ? 0 : l.delta_bars));
  w.end_object();
}

template <class Sink>
void channel(JsonWriter<Sink>& w, const pj::ElliottChannelSummary& c) {
  w.begin_object();
  w.key("channelId");
  w.string(c.channel_id);
  w.key("tickSize");
  w.number(c.tick_size);
  w.key("referenceLine");
  channel_line(w, c.reference_line);
  w.key("targetLine");
  channel_line(w, c.target_line);
  w.key("domain");
  w.begin_object();
  w.key("firstBarIndex");
  w.u64(c.domain_first_bar_index);
  w.key("apexBarIndex");
  // The apex is a floating-point bar position, so it can fall between two bars, and it is null for
  // a channel without one. The first bar of the domain is a plain index and is present in each
  // channel.
  optional_number(w, c.domain_apex_bar_index);
  w.end_object();
  w.key("widthRatioMillionths");
  w.u64(c.width_ratio_millionths);
  w.key("minimumHalfWidth");
  w.number(c.minimum_half_width);
  w.end_object();
}

template <class Sink>
void relation(JsonWriter<Sink>& w, const pj::ComponentRelation& r) {
  w.begin_object();
  w.key("componentId");
  w.string(r.component_id);
  w.key("relation");
  // The relation and the reason for its absence come from two separate members, and both keys are
  // written whichever is set. With the endpoint outside the channel's domain the reason names
  // that; otherwise it is null.
  if (r.relation) {
    w.string(pj::relation_text(*r.relation));
  } else {
    w.null();
  }
  w.key("unavailableReason");
  if (r.endpoint_outside_channel_domain) {
    w.string(pj::kEndpointOutsideChannelDomain);
  } else {
    w.null();
  }
  w.end_object();
}

template <class Sink>
void relations(JsonWriter<Sink>& w, std::span<const pj::ComponentRelation> rs) {
  list(w, rs, [&](const pj::ComponentRelation& r) { relation(w, r); });
}

// Describes where the endpoint lies against the targets, channel and time windows. Target and time
// relations are lists with one entry per relation the engine recorded, whereas the channel has at
// most one and is null without it.
template <class Sink>
void observation(JsonWriter<Sink>& w, const pj::ProjectionObservation& o) {
  w.begin_object();
  w.key("endpoint");
  w.begin_object();
  w.key("pivotId");
  pivot_id(w, o.endpoint.pivot_id);
  w.key("barIndex");
  w.u64(o.endpoint.bar_index);
  w.key("timeMs");
  w.i64(o.endpoint.time_ms);
  w.key("price");
  w.number(o.endpoint.price);
  w.key("state");
  w.string(pivot_state_text(code(o.endpoint.state)));
  w.end_object();
  w.key("realizedDurationBars");
  w.u64(o.realized_duration_bars);
  w.key("targetRelations");
  relations(w, o.target_relations);
  w.key("channelRelation");
  if (o.channel_relation) {
    relation(w, *o.channel_relation);
  } else {
    w.null();
  }
  w.key("timeRelations");
  relations(w, o.time_relations);
  w.key("intersectionHits");
  texts(w, o.intersection_hits);
  w.end_object();
}

template <class Sink>
void intersection(JsonWriter<Sink>& w, const pj::CompletionIntersection& x) {
  w.begin_object();
  w.key("intersectionId");
  w.string(x.intersection_id);
  // The intersection names its targets, channel and time windows by id and does not repeat them,
  // so it is read together with the definition that lists them.
  w.key("sourceTargetIds");
  texts(w, x.source_target_ids);
  w.key("channelId");
  w.string(x.channel_id);
  w.key("sourceTimeIds");
  texts(w, x.source_time_ids);
  w.key("firstBarIndex");
  w.u64(x.first_bar_index);
  w.key("lastBarIndex");
  w.u64(x.last_bar_index);
  w.key("lowerBoundary");
  boundary(w, x.lower_boundary);
  w.key("upperBoundary");
  boundary(w, x.upper_boundary);
  w.key("hardInvalidationIds");
  texts(w, x.hard_invalidation_ids);
  w.end_object();
}

template <class Sink>
void projection_evidence(JsonWriter<Sink>& w, const pj::ProjectionEvidence& e) {
  w.begin_object();
  w.key("componentId");
  w.string(e.component_id);
  w.key("component");
  w.string(projection_component_text(code(e.component)));
  w.key("status");
  w.string(projection_status_text(code(e.status)));
  w.key("actual");
  evidence_values(w, e.actual);
  w.key("expected");
  evidence_values(w, e.expected);
  w.key("involvedPivots");
  pivot_ids(w, e.involved_pivots);
  w.key("reasons");
  // The reasons are enumerators in the engine and become words here. An empty list gives [], so
  // the key stands for available components too.
  list(w, e.reasons, [&](pj::ProjectionReason r) { w.string(unavailable_reason_text(code(r))); });
  w.key("messageKey");
  w.string(e.message_key);
  w.end_object();
}

// Used for the levels of a completion projection and for those of a hypothesis, so a change here
// alters the length of both. One level can stem from several rules, which is why the source rule
// ids are a list.
template <class Sink>
void hard_invalidation_level(JsonWriter<Sink>& w, const pj::HardInvalidationLevel& l) {
  w.begin_object();
  w.key("invalidationId");
  w.string(l.id);
  w.key("sourceRuleIds");
  list(w, l.source_rule_ids, [&](wc::HardRuleId r) { w.string(hard_rule_registry_id(r)); });
  w.key("boundaryPrice");
  w.number(l.boundary_price);
  w.key("invalidRelation");
  w.string(invalid_relation_text(code(l.invalid_relation)));
  w.key("involvedPivots");
  pivot_ids(w, l.involved_pivot_ids);
  w.key("messageKey");
  w.string(l.message_key);
  w.end_object();
}

// As with candidate_evaluation, the trailing arguments serve a single list, here the projection
// evidence. The delegated projection of a combination is written without them.
template <class Sink>
void completion_projection(JsonWriter<Sink>& w, const pj::CompletionProjection& p,
                           const pj::CompletionProjection* earlier = nullptr, std::uint64_t earlier_length = 0,
                           std::uint64_t* length = nullptr) {
  w.begin_object();
  w.key("projectionVersion");
  // The version is the rule set's id and a fixed suffix written as one JSON string. Handing the
  // two parts to the writer avoids building the joined string first.
  w.string_concat(p.rule_set.id_text(), "-completion-v1");
  w.key("projectionId");
  w.string(p.projection_id);
  w.key("status");
  // A confirmed endpoint resolves the projection; while the endpoint is unconfirmed the status is
  // active. There is no third word.
  w.string(p.endpoint_confirmed ? "resolved" : "active");
  w.key("completionLeg");
  w.string(completion_leg_text(code(p.completion_leg)));
  w.key("definition");
  // The definition object gathers members from two places: prefix pivots, origin and invalidation
  // levels from the engine's definition, and direction, zones, channel, windows and ranges from
  // the projection itself.
  w.begin_object();
  w.key("prefixPivotIds");
  pivot_ids(w, p.definition.prefix_pivot_ids);
  w.key("direction");
  w.string(direction_text(code(p.direction)));
  w.key("origin");
  w.begin_object();
  w.key("pivotId");
  pivot_id(w, p.definition.origin.pivot_id);
  w.key("barIndex");
  w.u64(p.definition.origin.bar_index);
  w.key("price");
  w.number(p.definition.origin.price);
  w.end_object();
  w.key("targetZones");
  target_zones(w, p.target_zones);
  w.key("channel");
  if (p.channel) {
    channel(w, *p.channel);
  } else {
    w.null();
  }
  w.key("timeWindows");
  time_windows(w, p.time_windows);
  w.key("hardValidPriceRange");
  w.begin_object();
  w.key("lower");
  price_bound(w, p.hard_valid_price_range.lower);
  w.key("upper");
  price_bound(w, p.hard_valid_price_range.upper);
  w.end_object();
  w.key("tradableTickRange");
  // There are two levels of absence: without a range the member is null, while a range open on one
  // side is an object whose price on that side is null.
  if (p.tradable_tick_range) {
    w.begin_object();
    w.key("lowerPrice");
    optional_number(w, p.tradable_tick_range->lower_price);
    w.key("upperPrice");
    optional_number(w, p.tradable_tick_range->upper_price);
    w.end_object();
  } else {
    w.null();
  }
  w.key("hardInvalidationLevels");
  list(w, p.definition.hard_invalidation_levels,
       [&](const pj::HardInvalidationLevel& l) { hard_invalidation_level(w, l); });
  w.key("completionIntersections");
  list(w, p.completion_intersections, [&](const pj::CompletionIntersection& x) { intersection(w, x); });
  w.end_object();
  w.key("observation");
  observation(w, p.observation);
  w.key("evidence");
  // The evidence stands after the definition and observation, so an unchanged evidence list can
  // lend its length even when the bar indexes before it have shifted.
  remembered_list(
      w, p.evidence, [&](const pj::ProjectionEvidence& e) { projection_evidence(w, e); },
      earlier != nullptr ? &earlier->evidence : nullptr, earlier_length, length);
  w.end_object();
}

template <class Sink>
void search_statistics(JsonWriter<Sink>& w, const wc::SearchStatistics& s) {
  // The counts stand in the order of kSearchStatisticsKeys and are matched to the keys by place.
  // The 0 at index 9 is a filler for the one member that is a flag, and it keeps the counts behind
  // it aligned.
  const std::uint64_t counts[] = {s.searched_anchors,       s.expansions,          s.pruned_prefixes,
                                  s.beam_pruned,            s.evaluations,         s.invalid_completions,
                                  s.valid_completions,      s.suppressed_flats,    s.clusters,
                                  0,                        s.ranked_candidates,   s.score_evidence_items,
                                  s.truncated_competitions, s.representative_changes, s.output_candidates,
                                  s.projection_evidence_items, s.unavailable_projection_evidence_items,
                                  s.completion_intersections};
  w.begin_object();
  // The loop runs over the keys, so the key table must not be longer than the 18 entries above; a
  // new key needs its count at the same place.
  for (std::size_t i = 0; i < wc::kSearchStatisticsKeys.size(); ++i) {
    w.key(wc::kSearchStatisticsKeys[i]);
    // Index 9 is the fallback flag, written as a boolean. Moving a key across this place means
    // moving this number and the filler with it.
    if (i == 9) {
      w.boolean(s.fallback_used);
    } else {
      w.u64(counts[i]);
    }
  }
  w.end_object();
}

template <class Sink>
void truncation_reason(JsonWriter<Sink>& w, wc::SearchTruncation t) {
  // truncation_text gives an empty optional for a value that has no word, and this becomes null.
  if (auto text = wc::truncation_text(t)) {
    w.string(*text);
  } else {
    w.null();
  }
}

template <class Sink>
void search_candidate(JsonWriter<Sink>& w, const wc::search::RankedCandidate& c,
                      const CandidateCountMemo* memo = nullptr) {
  // Looks up the candidate of the same key in the earlier count. Without a memo, a map or a match
  // the pointer stays null, and the candidate is written in full.
  const CandidateCountMemo::Earlier* before = nullptr;
  if (memo != nullptr && memo->earlier != nullptr) {
    const auto it = memo->earlier->find(c.candidate.evaluation.candidate_key);
    if (it != memo->earlier->end()) before = &it->second;
  }
  const wc::search::RankedCandidate* old = before != nullptr ? before->ranked : nullptr;
  // Copied with zeros when there is no earlier candidate. The zeros are not used as lengths,
  // because each reuse below first checks that there is an earlier list to compare with.
  const CandidateListLengths was = before != nullptr ? before->lengths : CandidateListLengths{};
  CandidateListLengths now;
  const bool counting = memo != nullptr && memo->counted != nullptr;
  if constexpr (requires(Sink& sink) { sink.add_bytes(std::uint64_t{0}); }) {
    // The quick path: an unchanged candidate is counted as one value by its whole length. A
    // candidate whose rank went from 9 to 10 fails this test, but its findings and evidence lists
    // can still lend their lengths further down.
    if (counting && old != nullptr && same_counted_candidate(*old, c)) {
      w.counted_value(was.whole);
      // The old lengths are recorded again, so that the output keeps one entry per candidate in
      // the analysis's order and the next count can build on it.
      memo->counted->push_back(was);
      return;
    }
  }
  w.begin_object();
  // Measured after the brace is written and taken back by one, because a comma before the object
  // must not be counted. The size is asked for whether or not the count is on, so each sink used
  // here needs a size().
  const std::uint64_t begin = w.sink().size() - 1;  // at the brace, after any comma
  w.key("rank");
  w.u64(c.rank);
  w.key("clusterId");
  w.string(c.cluster_id);
  w.key("searchPass");
  w.string(frame_search_pass_text(c.candidate.fallback));
  w.key("evaluation");
  // The earlier evaluation is passed even if the candidate as a whole has changed; the list
  // compares its own items and decides for itself.
  candidate_evaluation(w, c.candidate.evaluation, old != nullptr ? &old->candidate.evaluation : nullptr, was.findings,
                       counting ? &now.findings : nullptr);
  w.key("geometry");
  geometry(w, c.candidate.pivots, c.candidate.edge_ids);
  w.key("searchPriority");
  search_priority(w, c.candidate.priority);
  w.key("scores");
  w.begin_object();
  w.key("scoringVersion");
  // This version names the rule set held by the ranked candidate, while the evaluation above
  // writes the one it holds itself. same_counted_candidate therefore compares both.
  w.string_concat(rule_set_text(c.rule_set), "-geometry-v1");
  w.key("fitScore");
  hundredths(w, c.fit_score);
  w.key("stabilityScore");
  hundredths(w, c.stability_score);
  w.key("rankingScore");
  hundredths(w, c.ranking_score);
  // One callback serves the fit and stability lists, whose items have the same type. It is passed
  // as an lvalue, so using it twice is fine.
  const auto guideline = [&](const wc::scoring::ScoreEvidence& e) { guideline_evidence(w, e); };
  w.key("fitEvidence");
  remembered_list(w, c.fit_evidence, guideline, old != nullptr ? &old->fit_evidence : nullptr, was.fit,
                  counting ? &now.fit : nullptr);
  w.key("stabilityEvidence");
  remembered_list(w, c.stability_evidence, guideline, old != nullptr ? &old->stability_evidence : nullptr,
                  was.stability, counting ? &now.stability : nullptr);
  w.end_object();
  w.key("completionProjection");
  completion_projection(w, c.projection, old != nullptr ? &old->projection : nullptr, was.projection,
                        counting ? &now.projection : nullptr);
  w.end_object();
  if (counting) {
    // Taken after the closing brace, so the length spans the object from brace to brace. The four
    // list lengths have been filled in by the calls above and are stored together with it.
    now.whole = w.sink().size() - begin;
    memo->counted->push_back(now);
  }
}

// A list whose items each take their length from the earlier item at the
// same place when the two are equal (only on a counting sink with `memo`).
template <class Sink, class T, class F>
void remembered_items(JsonWriter<Sink>& w, std::span<const T> items, F&& each, const ItemLengths<T>* memo) {
  // Works like remembered_list but item by item: a list that has grown at its end still reuses the
  // lengths of the items before the new ones. Matching is by place, so an item inserted at the
  // front makes the rest be counted afresh unless neighbours happen to be equal.
  if constexpr (requires(Sink& sink) { sink.add_bytes(std::uint64_t{0}); }) {
    if (memo != nullptr && memo->counted != nullptr) {
      // When the earlier items and lengths do not pair up one to one, none are lent, since a
      // length could belong to a different item.
      const std::size_t lent = memo->earlier.size() == memo->earlier_lengths.size() ? memo->earlier.size() : 0;
      w.begin_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        // The bound is tested before the access, as the new list can be longer than the earlier
        // one. With 3 earlier items and 5 new ones, items 3 and 4 are written and counted.
        if (i < lent && memo->earlier[i] == items[i]) {
          w.counted_value(memo->earlier_lengths[i]);
          memo->counted->push_back(memo->earlier_lengths[i]);
          continue;
        }
        // The item's own length, without the comma before it.
        const std::uint64_t begin = w.sink().size() + (i > 0 ? 1 : 0);
        // With the size at 100 before the second item, the comma takes one byte and the item
        // starts at 101. If it brings the size to 141, its length is 40, the same as it would be
        // in first place.
        each(items[i]);
        memo->counted->push_back(w.sink().size() - begin);
      }
      w.end_array();
      return;
    }
  }
  // Reached on a sink that holds text, or when no memo is counting. The resulting text is the same
  // array in both cases.
  list(w, items, std::forward<F>(each));
}

// Unlike the projection and pivot records, a hypothesis leaves out its absent optional members,
// key and all. Two hypotheses can therefore differ in their number of members.
template <class Sink>
void hypothesis(JsonWriter<Sink>& w, const cw::CurrentWaveHypothesis& h) {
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
  w.string(hypothesis_source_text(code(h.source_kind)));
  // Rank 0 would still be written, since presence is tested. An absent rank drops the key.
  if (h.source_rank) {
    w.key("sourceRank");
    w.u64(*h.source_rank);
  }
  w.key("patternType");
  w.string(pattern_text(h.pattern_type));
  w.key("direction");
  w.string(direction_text(code(h.direction)));
  w.key("pivotIds");
  pivot_ids(w, h.pivot_ids);
  w.key("endpointBarIndex");
  w.u64(h.endpoint_bar_index);
  w.key("endpointTimeMs");
  w.i64(h.endpoint_time_ms);
  w.key("terminalPivotState");
  w.string(pivot_state_text(code(h.terminal_pivot_state)));
  w.key("targetPointCount");
  w.u64(h.target_point_count);
  w.key("state");
  w.string(hypothesis_state_text(code(h.state)));
  if (h.c_wave_stage) {
    w.key("cWaveStage");
    w.string(c_wave_stage_text(code(*h.c_wave_stage)));
  }
  if (h.recursive_tree_id) {
    w.key("recursiveTreeId");
    w.string(*h.recursive_tree_id);
  }
  w.key("recursiveRequestedDepth");
  w.u64(h.recursive_requested_depth);
  w.key("recursiveValidatedDepth");
  w.u64(h.recursive_validated_depth);
  if (h.recursive_state) {
    w.key("recursiveState");
    w.string(recursive_state_text(code(*h.recursive_state)));
  }
  w.key("recursiveUnresolvedReasons");
  // The unresolved reasons are a required list: an empty one gives [], in contrast to the optional
  // recursive state before it.
  list(w, h.recursive_unresolved_reasons,
       [&](rc::RecursiveUnresolvedReason r) { w.string(unresolved_reason_text(code(r))); });
  w.key("completeFiveThreeFive");
  w.boolean(h.complete_five_three_five);
  w.key("allRecursiveTerminalsConfirmed");
  w.boolean(h.all_recursive_terminals_confirmed);
  w.key("evidence");
  list(w, h.evidence, [&](cw::HypothesisReason r) { w.string(hypothesis_evidence_text(code(r))); });
  w.key("invalidation");
  list(w, h.invalidation, [&](const pj::HardInvalidationLevel& l) { hard_invalidation_level(w, l); });
  if (h.projection_id) {
    w.key("projectionId");
    w.string(*h.projection_id);
  }
  w.key("isCurrent");
  w.boolean(h.is_current);
  // The transition is written only for a hypothesis that has one. Inside it the kind, both states
  // and the time are required, while the related ids follow the leave-out rule.
  if (h.transition) {
    const auto& t = *h.transition;
    w.key("transition");
    w.begin_object();
    w.key("kind");
    w.string(transition_kind_text(code(t.kind)));
    w.key("fromState");
    w.string(hypothesis_state_text(code(t.from_state)));
    w.key("toState");
    w.string(hypothesis_state_text(code(t.to_state)));
    w.key("atMs");
    w.i64(t.at_ms);
    if (t.previous_hypothesis_id) {
      w.key("previousHypothesisId");
      w.string(*t.previous_hypothesis_id);
    }
    if (t.related_hypothesis_id) {
      w.key("relatedHypothesisId");
      w.string(*t.related_hypothesis_id);
    }
    // Here an empty list is left out, not written as [], because the list itself is not optional
    // and its emptiness is the sign that nothing applies.
    if (!t.invalidation_ids.empty()) {
      w.key("invalidationIds");
      texts(w, t.invalidation_ids);
    }
    w.end_object();
  }
  w.end_object();
}

// The grammar is a tree stored flat: nodes stand in one list, and both the root and the children
// are given as node ids. Writing it needs no recursion, however deep the tree is.
template <class Sink>
void child_grammar(JsonWriter<Sink>& w, const wc::child_grammar::ChildWaveGrammar& g) {
  namespace cg = wc::child_grammar;
  w.begin_object();
  w.key("schemaVersion");
  w.u64(g.schema_version);
  w.key("root");
  w.u64(g.root.value);
  w.key("nodes");
  list(w, g.nodes, [&](const cg::ChildWaveNode& n) {
    w.begin_object();
    w.key("id");
    w.u64(n.id.value);
    w.key("role");
    w.string(wave_role_text(code(n.role)));
    w.key("degree");
    w.i64(n.degree);
    w.key("direction");
    w.string(direction_text(code(n.direction)));
    w.key("kind");
    w.begin_object();
    w.key("type");
    // The kind has two forms, told apart by the "type" word: a composite lists its children, and a
    // terminal gives the span of price it covers.
    if (const auto* composite = std::get_if<cg::Composite>(&n.kind)) {
      w.string("composite");
      w.key("patternType");
      w.string(pattern_text(composite->pattern));
      w.key("children");
      list(w, composite->children, [&](const cg::ChildWaveRef& c) {
        // A child is a reference by id along with how its degree relates to the parent's; the
        // child's own data stands in its own entry of the node list.
        w.begin_object();
        w.key("nodeId");
        w.u64(c.child.value);
        w.key("degreeRelation");
        w.string(degree_relation_text(code(c.relation)));
        w.end_object();
      });
    } else {
      // std::get throws if the kind is neither composite nor terminal, so a third form needs its
      // own branch here.
      const auto& span = std::get<cg::Terminal>(n.kind).span;
      w.string("terminal");
      w.key("span");
      w.begin_object();
      w.key("startPivotId");
      pivot_id(w, span.start);
      w.key("endPivotId");
      pivot_id(w, span.end);
      w.key("startPrice");
      w.number(span.start_price);
      w.key("endPrice");
      w.number(span.end_price);
      w.key("endState");
      w.string(pivot_state_text(code(span.end_state)));
      w.end_object();
    }
    w.end_object();
    w.end_object();
  });
  w.key("derivationStateCount");
  w.u64(g.derivation_state_count);
  w.end_object();
}

// The whole tree is passed along with the node because the subdivision belongs to the tree and is
// written at its root.
template <class Sink>
void tree_node(JsonWriter<Sink>& w, const rc::RecursiveStructure& tree, const rc::RecursiveProof& p) {
  w.begin_object();
  w.key("id");
  w.u64(p.node.value);
  w.key("sourceCandidateId");
  optional_text(w, p.candidate_id);
  w.key("role");
  w.string(wave_role_text(code(p.role)));
  w.key("degree");
  w.i64(p.degree);
  w.key("direction");
  w.string(direction_text(code(p.direction)));
  w.key("patternType");
  if (p.pattern) {
    w.string(pattern_text(*p.pattern));
  } else {
    w.null();
  }
  w.key("span");
  w.begin_object();
  w.key("startPivotId");
  pivot_id(w, p.start);
  w.key("endPivotId");
  pivot_id(w, p.end);
  w.key("startPrice");
  w.number(p.start_price);
  w.key("endPrice");
  w.number(p.end_price);
  w.key("endState");
  w.string(pivot_state_text(code(p.end_state)));
  w.end_object();
  w.key("children");
  list(w, p.child_nodes, [&](wc::ChildWaveNodeId c) { w.u64(c.value); });
  w.key("state");
  w.string(tree_node_state_text(code(p.status)));
  w.key("validatedDepth");
  // A node without a validated depth writes 0, so in the text it looks the same as one validated
  // to depth 0.
  w.u64(p.validated_depth.value_or(0));
  w.key("evidence");
  w.begin_array();
  // The evidence array holds one record for a node that came from a candidate and is empty for a
  // node without one.
  if (p.candidate_id) {
    w.begin_object();
    w.key("sourceCandidateId");
    w.string(*p.candidate_id);
    w.key("passedRuleIds");
    list(w, p.passed_rules, [&](wc::HardRuleId r) { w.string(hard_rule_registry_id(r)); });
    w.key("passedCombinationRuleIds");
    // This list, like the invalidation and the projection's zones and windows below, is a fixed
    // empty array. The keys stay so that the shape, and thus the counted length, includes them.
    w.begin_array();
    w.end_array();
    w.key("subdivision");
    // The root names the subdivision its children were proven under.
    if (p.node == tree.grammar.root) {
      w.string(tree.child_structure);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
  w.key("invalidation");
  w.begin_array();
  w.end_array();
  w.key("projection");
  // A node's projection is a short form with its id, the fixed status "active" and two empty
  // lists. The stored projection supplies the id alone.
  if (p.projection) {
    w.begin_object();
    w.key("projectionId");
    w.string(p.projection->projection_id);
    w.key("status");
    w.string("active");
    w.key("targetZones");
    w.begin_array();
    w.end_array();
    w.key("timeWindows");
    w.begin_array();
    w.end_array();
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

// Several values stand twice in the text: the profile, parent candidate id, validated depth and
// both fingerprints appear in the proof and again inside its tree. Both places read the same
// members, so they cannot disagree.
template <class Sink>
void recursive_proof(JsonWriter<Sink>& w, const rc::RecursiveStructure& t) {
  const auto reasons = [&] {
    list(w, t.unresolved_reasons, [&](rc::RecursiveUnresolvedReason r) { w.string(unresolved_reason_text(code(r))); });
  };
  w.begin_object();
  w.key("profile");
  w.string(t.profile);
  w.key("parentCandidateId");
  w.string(t.source_candidate_id);
  w.key("parentPatternType");
  w.string(pattern_text(t.parent_pattern_type));
  w.key("subdivision");
  w.string(t.child_structure);
  w.key("grammar");
  child_grammar(w, t.grammar);
  w.key("grammarCanonicalFingerprint");
  w.string(t.canonical_grammar_id);
  w.key("grammarLineageFingerprint");
  w.string(t.lineage_grammar_id);
  w.key("childRoles");
  list(w, t.expected_child_roles, [&](wc::child_grammar::WaveRole r) { w.string(wave_role_text(code(r))); });
  w.key("childSourceIds");
  texts(w, t.child_source_ids);
  w.key("childPatternTypes");
  list(w, t.child_pattern_types, [&](wc::WavePattern p) { w.string(pattern_text(p)); });
  w.key("completeFiveThreeFive");
  // The 5-3-5 flag is the observation of a matching wave-C child. The id of that child follows
  // separately and is null when there is none.
  w.boolean(t.wave_c_child_structure_observed);
  w.key("waveCChildSourceId");
  optional_text(w, t.wave_c_child_source_id);
  w.key("validatedDepth");
  w.u64(t.validated_depth);
  w.key("allTerminalConfirmed");
  w.boolean(t.all_terminals_confirmed);
  w.key("tree");
  w.begin_object();
  w.key("id");
  w.string(t.tree_id);
  w.key("profile");
  w.string(t.profile);
  w.key("parentCandidateId");
  w.string(t.source_candidate_id);
  w.key("rootNodeId");
  w.u64(t.grammar.root.value);
  w.key("nodes");
  // The proofs are the nodes of the tree. Their ids are those of the grammar's nodes, which is how
  // the root is recognised in tree_node.
  list(w, t.proofs, [&](const rc::RecursiveProof& p) { tree_node(w, t, p); });
  w.key("requestedDepth");
  w.u64(t.requested_depth);
  w.key("validatedDepth");
  w.u64(t.validated_depth);
  w.key("state");
  w.string(recursive_state_text(code(t.state)));
  w.key("unresolvedReasons");
  reasons();
  w.key("grammarCanonicalFingerprint");
  w.string(t.canonical_grammar_id);
  w.key("grammarLineageFingerprint");
  w.string(t.lineage_grammar_id);
  w.end_object();
  w.end_object();
}

// Written in full each time, without a memo, so the cost of counting grows with the number of
// combinations. The object nests the geometry, score, evaluation and delegated projection.
template <class Sink>
void combination_candidate(JsonWriter<Sink>& w, const cb::CombinationCandidate& c) {
  const auto& e = c.evaluation;
  w.begin_object();
  w.key("rank");
  w.u64(c.rank);
  w.key("componentSourceIds");
  texts(w, c.component_source_ids);
  w.key("componentPatternTypes");
  list(w, c.component_pattern_types, [&](wc::WavePattern p) { w.string(pattern_text(p)); });
  w.key("geometry");
  w.begin_object();
  w.key("pivots");
  pivots(w, c.geometry.pivots);
  w.key("anchors");
  list(w, c.geometry.anchors, [&](const cb::CombinationAnchor& a) {
    w.begin_object();
    w.key("role");
    w.string(wave_role_text(code(a.role)));
    w.key("pivot");
    // An anchor carries its complete pivot and not just the id, so pivots that also stand in the
    // list above are written again here.
    pivot(w, a.pivot);
    w.end_object();
  });
  w.end_object();
  w.key("score");
  w.begin_object();
  w.key("weakestComponentBasisPoints");
  w.u64(c.score.weakest_component_basis_points);
  w.key("meanComponentBasisPoints");
  w.u64(c.score.mean_component_basis_points);
  w.key("confirmedComponentCount");
  w.u64(c.score.confirmed_component_count);
  w.end_object();
  w.key("evaluation");
  w.begin_object();
  w.key("schemaVersion");
  w.u64(e.schema_version);
  w.key("profile");
  w.string(e.profile);
  w.key("candidateId");
  w.string(e.candidate_id);
  w.key("canonicalId");
  // The canonical and lineage ids are null when absent, whereas the child wave grammar at the end
  // of the same object is left out.
  optional_text(w, e.canonical_id);
  w.key("lineageId");
  optional_text(w, e.lineage_id);
  w.key("patternType");
  w.string(pattern_text(e.pattern_type));
  w.key("direction");
  w.string(direction_text(code(e.direction)));
  w.key("valid");
  w.boolean(e.valid);
  w.key("evidence");
  list(w, e.evidence, [&](const cb::CombinationFinding& f) {
    // Combination rules have their own registry, so the code is looked up there and not among the
    // hard rules, though the record takes the same six-member form.
    rule_evidence(w, combination_rule_registry_id(code(f.rule_id)), f.failed(), f.actual, f.expected,
                  f.involved_pivots, f.message_key);
  });
  w.key("components");
  list(w, e.components, [&](const cb::CombinationComponentEvaluation& m) {
    w.begin_object();
    w.key("sourceId");
    w.string(m.source_id);
    w.key("role");
    w.string(wave_role_text(code(m.role)));
    w.key("patternType");
    w.string(pattern_text(m.pattern_type));
    w.key("direction");
    w.string(direction_text(code(m.direction)));
    w.key("evaluation");
    // A component can come without a stored evaluation, and then has null in its place while its
    // source, role and pattern are still given.
    if (m.evaluation) {
      candidate_evaluation(w, *m.evaluation);
    } else {
      w.null();
    }
    w.end_object();
  });
  if (e.child_wave_grammar) {
    w.key("childWaveGrammar");
    child_grammar(w, *e.child_wave_grammar);
  }
  w.end_object();
  const auto& p = c.completion_projection;
  w.key("completionProjection");
  w.begin_object();
  w.key("profile");
  w.string(p.profile);
  w.key("combinationPatternType");
  w.string(pattern_text(p.combination_pattern_type));
  w.key("finalRole");
  w.string(wave_role_text(code(p.final_role)));
  w.key("delegatedPatternType");
  w.string(pattern_text(p.delegated_pattern_type));
  w.key("delegatedProjection");
  completion_projection(w, p.delegated_projection);
  w.key("evidence");
  list(w, p.evidence, [&](const cb::CombinationProjectionEvidence& x) {
    w.begin_object();
    w.key("id");
    w.string(x.id);
    w.key("status");
    // Two words cover the status: whatever is not Unavailable reads as available.
    w.string(x.status == cb::ProjectionEvidenceStatus::Unavailable ? "unavailable" : "available");
    w.key("messageKey");
    w.string(x.message_key);
    w.end_object();
  });
  w.end_object();
  w.end_object();
}

template <class Sink>
void variant_findings(JsonWriter<Sink>& w, std::span<const ext::VariantFinding> findings, bool extension) {
  list(w, findings, [&](const ext::VariantFinding& f) {
    // Findings of an extension look up their registry id one by one, while a truncation has a
    // single rule whose id is fixed here.
    const std::string_view rule = extension ? extension_registry_id(f) : std::string_view("TRN-H-001");
    rule_evidence(w, rule, f.failed(), f.actual, f.expected, f.involved_pivots, f.message_key);
  });
}

// Known guideline codes are kept; anything else is the family's third.
template <class Sink>
void variant_guidelines(JsonWriter<Sink>& w, std::span<const ext::VariantGuideline> guidelines,
                        std::string_view family) {
  list(w, guidelines, [&](const ext::VariantGuideline& g) {
    const std::string_view code_text = g.code;
    // With the family "TRN", the code "TRN-G-002" has 3 + 6 characters and is kept. "TRN-G-007" or
    // a code of the other family becomes "TRN-G-003". The length test makes sure nothing stands
    // between the family and the ending.
    const bool known = code_text.size() == family.size() + 6 && code_text.starts_with(family) &&
                       (code_text.ends_with("-G-001") || code_text.ends_with("-G-002"));
    w.begin_object();
    w.key("guidelineId");
    // The family is cut off the known code and put back as the first part, so known and unknown
    // codes go through the same two-part string.
    w.string_concat(family, known ? code_text.substr(family.size()) : std::string_view("-G-003"));
    w.key("status");
    // Variant guidelines are written as unavailable with a contribution of 0, whatever the
    // guideline; the id and message key are what differs between them.
    w.string("unavailable");
    w.key("contributionBasisPoints");
    w.u64(0);
    w.key("messageKey");
    w.string(g.message_key);
    w.end_object();
  });
}

template <class Sink>
void v5_evaluation(JsonWriter<Sink>& w, const ext::FifthWaveVariant& v) {
  w.begin_object();
  // The details hold either a truncation or an extension, and each has its own member set. A
  // truncation embeds one evaluation, of its parent impulse; an extension embeds two, parent and
  // child.
  if (const auto* t = std::get_if<ext::TruncationDetails>(&v.details)) {
    w.key("schemaVersion");
    w.u64(t->version);
    w.key("profile");
    w.string(t->profile);
    w.key("candidateId");
    w.string(v.candidate_id);
    w.key("direction");
    w.string(direction_text(code(t->direction)));
    w.key("valid");
    w.boolean(t->valid);
    w.key("impulse");
    candidate_evaluation(w, t->parent_evaluation);
    w.key("evidence");
    // A truncation holds one finding and not a list, so a span of length 1 over it lets the list
    // writer be shared.
    variant_findings(w, std::span(&t->finding, 1), false);
    w.key("guidelines");
    variant_guidelines(w, t->guidelines, "TRN");
    w.key("context");
    w.begin_object();
    w.key("classificationScope");
    w.string("topLevelImpulseGeometryOnly");
    // These context members are fixed at "unresolved". The extension branch has a different set of
    // keys, so the loops are not interchangeable.
    for (std::string_view k : {"parentPosition", "parentTrend", "fifthWaveChildStructure", "failureFamily"}) {
      w.key(k);
      w.string("unresolved");
    }
    w.end_object();
  } else {
    const auto& x = std::get<ext::ExtensionDetails>(v.details);
    static constexpr std::string_view kExtensions[] = {"extension1", "extension3", "extension5"};
    w.key("schemaVersion");
    w.u64(x.version);
    w.key("profile");
    w.string(x.profile);
    w.key("candidateId");
    w.string(v.candidate_id);
    w.key("variant");
    // The selected wave counts from 0: 0, 1 and 2 stand for waves 1, 3 and 5. Anything larger is
    // held to the last text to stay inside the table.
    w.string(kExtensions[x.selected_wave < 3 ? x.selected_wave : 2]);
    w.key("direction");
    w.string(direction_text(code(x.direction)));
    w.key("valid");
    w.boolean(x.valid);
    w.key("parent");
    candidate_evaluation(w, x.parent_evaluation);
    w.key("child");
    candidate_evaluation(w, x.child_evaluation);
    w.key("evidence");
    variant_findings(w, x.findings, true);
    w.key("guidelines");
    variant_guidelines(w, x.guidelines, "EXT");
    w.key("context");
    w.begin_object();
    w.key("classificationScope");
    w.string("rootAndSelectedChildStructureOnly");
    for (std::string_view k : {"parentPosition", "parentTrend", "nonSelectedChildStructure"}) {
      w.key(k);
      w.string("unresolved");
    }
    w.end_object();
    const auto& d = x.child_degree;
    w.key("childDegree");
    w.begin_object();
    w.key("status");
    // The degrees and relations below are written whether or not the child degree is validated, so
    // the status has to be read with them.
    w.string(d.validated ? "validated" : "unavailable");
    w.key("selectedRole");
    w.string(wave_role_text(code(d.selected_role)));
    w.key("rootDegree");
    w.i64(d.root_degree);
    w.key("selectedChildDegree");
    w.i64(d.selected_child_degree);
    w.key("terminalDegree");
    w.i64(d.terminal_degree);
    w.key("rootToSelectedRelation");
    w.string(degree_relation_text(code(d.root_to_selected_relation)));
    w.key("selectedToTerminalRelation");
    w.string(degree_relation_text(code(d.selected_to_terminal_relation)));
    // The grammar ids, node count and depth are left out one by one when absent, not written as
    // null.
    if (d.canonical_grammar_id) {
      w.key("canonicalGrammarId");
      w.string(*d.canonical_grammar_id);
    }
    if (d.lineage_grammar_id) {
      w.key("lineageGrammarId");
      w.string(*d.lineage_grammar_id);
    }
    if (d.node_count) {
      w.key("nodeCount");
      w.u64(*d.node_count);
    }
    if (d.max_depth) {
      w.key("maxDepth");
      w.u64(*d.max_depth);
    }
    w.end_object();
    // The grammar that proves the extension, when the pivots give one; the
    // engine does not keep it, so it is derived again here as for the reply.
    if (auto grammar = ext::check_child_grammar_limits(v.parent_pivots, v.child_pivots, x.direction,
                                                       x.selected_wave)) {
      // Reached only when the derivation from the parent and child pivots yields a grammar;
      // otherwise the member is left out. This repeats the derivation each time an extension is
      // written, so it costs more than the members around it.
      w.key("childWaveGrammar");
      child_grammar(w, *grammar);
    }
  }
  w.end_object();
}

template <class Sink>
void v5_candidate(JsonWriter<Sink>& w, const ext::FifthWaveVariant& v) {
  w.begin_object();
  w.key("candidateId");
  w.string(v.candidate_id);
  w.key("parentCandidateId");
  w.string(v.parent_candidate_id);
  w.key("childCandidateId");
  // A missing child id is null, but missing child pivots drop their key altogether a few lines
  // down. The two are tested apart.
  optional_text(w, v.child_candidate_id);
  w.key("variant");
  w.string(v5_variant_text(code(v.kind)));
  w.key("direction");
  w.string(direction_text(code(v.direction)));
  w.key("parentPivots");
  pivots(w, v.parent_pivots);
  if (!v.child_pivots.empty()) {
    w.key("childPivots");
    pivots(w, v.child_pivots);
  }
  w.key("provisional");
  w.boolean(v.provisional);
  w.key("evaluation");
  w.begin_object();
  w.key("kind");
  // This word comes from the form of the details and has two values, while the variant above comes
  // from the stored kind and also tells which wave is extended.
  w.string(std::holds_alternative<ext::TruncationDetails>(v.details) ? "truncatedFifth" : "extension");
  w.key("evaluation");
  v5_evaluation(w, v);
  w.end_object();
  w.end_object();
}

// Writes the sections of the analysis in a fixed order and hands parts of the memo to the lists
// that can reuse lengths. Without a memo the text is the same and everything is written. The
// developing prefixes, recursion proofs, combinations and variants are written afresh even when
// there is a memo.
template <class Sink>
void frame_analysis(JsonWriter<Sink>& w, const wc::FrameAnalysis& a, const CandidateCountMemo* memo = nullptr) {
  w.begin_object();
  w.key("ruleSetId");
  w.string(a.rule_set.id_text());
  w.key("profile");
  w.string(wc::profile_id_text(a.frame_profile));
  w.key("cursorTimeMs");
  w.i64(a.cursor_time_ms);
  w.key("visibleBarCount");
  w.u64(a.bar_count);

  w.key("pivots");
  w.begin_object();
  w.key("confirmed");
  // The span is spelled out because the item type must be deduced from it, and a vector would not
  // convert during deduction. The memo part is a pointer into the caller's memo, or null without
  // one.
  remembered_items(w, std::span<const wc::Pivot>(a.pivots.confirmed), [&](const wc::Pivot& p) { pivot(w, p); },
                   memo != nullptr ? &memo->confirmed : nullptr);
  w.key("developing");
  // At most one pivot is developing, so this is a single object or null next to the list of
  // confirmed ones.
  if (a.pivots.developing) {
    pivot(w, *a.pivots.developing);
  } else {
    w.null();
  }
  w.end_object();

  w.key("graph");
  w.begin_object();
  w.key("nodes");
  // The graph's nodes are pivots like the confirmed ones but have their own memo part, so their
  // lengths are recorded separately.
  remembered_items(w, std::span<const wc::Pivot>(a.graph.nodes), [&](const wc::Pivot& p) { pivot(w, p); },
                   memo != nullptr ? &memo->nodes : nullptr);
  w.key("edges");
  remembered_items(w, std::span<const wc::SearchEdge>(a.graph.edges), [&](const wc::SearchEdge& e) { edge(w, e); },
                   memo != nullptr ? &memo->edges : nullptr);
  w.end_object();

  w.key("search");
  w.begin_object();
  w.key("candidates");
  // The whole memo is passed here, since a candidate is looked up by key and may lend single
  // lists, in contrast to the lists above that match by place.
  list(w, a.search.candidates, [&](const wc::search::RankedCandidate& c) { search_candidate(w, c, memo); });
  w.key("stats");
  search_statistics(w, a.search.statistics);
  w.key("truncated");
  w.boolean(a.search.truncated);
  w.key("truncationReason");
  truncation_reason(w, a.search.truncation);
  w.end_object();

  const auto& d = a.developing_prefixes;
  w.key("developingPrefixes");
  w.begin_object();
  w.key("candidates");
  // Prefixes have no rank, scores or evaluation; they share the geometry and priority form with
  // ranked candidates and add the number of points they aim for.
  list(w, d.prefixes, [&](const wc::PrefixSnapshot& s) {
    w.begin_object();
    w.key("searchPass");
    w.string(frame_search_pass_text(s.fallback));
    w.key("patternType");
    w.string(pattern_text(s.pattern));
    w.key("direction");
    w.string(direction_text(code(s.direction)));
    w.key("geometry");
    geometry(w, s.pivots, s.edge_ids);
    w.key("searchPriority");
    search_priority(w, s.priority);
    w.key("targetPointCount");
    w.u64(s.point_count);
    w.end_object();
  });
  w.key("searchedAnchorCount");
  w.u64(d.searched_anchors);
  w.key("expansionCount");
  w.u64(d.expansions);
  w.key("truncated");
  w.boolean(d.truncated);
  w.key("truncationReason");
  truncation_reason(w, d.truncation);
  w.end_object();

  const auto& r = a.recursion;
  w.key("recursiveChildWaves");
  w.begin_object();
  w.key("proofs");
  list(w, r.structures, [&](const rc::RecursiveStructure& t) { recursive_proof(w, t); });
  w.key("stats");
  w.begin_object();
  // Keys and counts stand side by side, so an added count cannot slip out of line with its key.
  // The order of the pairs is the order in the text.
  const std::pair<std::string_view, std::uint64_t> stats[] = {
      {"parentCandidateCount", r.parent_candidate_count}, {"requestedSpanCount", r.requested_span_count},
      {"searchedSpanCount", r.searched_span_count},       {"targetedPatternCount", r.targeted_pattern_count},
      {"expansionCount", r.expansion_count},              {"evaluationCount", r.evaluation_count},
      {"validCompleteCount", r.valid_complete_count},     {"eligibleSeedCount", r.eligible_seed_count},
      {"provenParentCount", r.proven_parent_count},       {"unresolvedParentCount", r.unresolved_parent_count},
      {"treeCandidateCount", r.tree_candidate_count},     {"maxValidatedDepth", r.max_validated_depth}};
  for (const auto& [k, v] : stats) {
    w.key(k);
    w.u64(v);
  }
  w.end_object();
  w.key("seedPoolTruncated");
  w.boolean(r.truncated);
  w.key("seedPoolTruncationReason");
  // The reason is written from its own optional and not from the truncated flag before it, so the
  // flag does not decide whether a word or null appears.
  if (r.truncation_reason) {
    w.string(seed_pool_truncation_text(code(*r.truncation_reason)));
  } else {
    w.null();
  }
  w.end_object();

  const auto& c = a.current_wave;
  w.key("currentWave");
  w.begin_object();
  w.key("profile");
  w.string(c.profile);
  w.key("cursorTimeMs");
  w.i64(c.cursor_time_ms);
  w.key("hypotheses");
  // Live and retired hypotheses go through the same writer and differ only in their memo part.
  // Their order must be kept, because the lengths recorded here are matched by place in the next
  // count.
  remembered_items(w, std::span<const cw::CurrentWaveHypothesis>(c.hypotheses),
                   [&](const cw::CurrentWaveHypothesis& h) { hypothesis(w, h); },
                   memo != nullptr ? &memo->hypotheses : nullptr);
  w.key("retiredHypotheses");
  remembered_items(w, std::span<const cw::CurrentWaveHypothesis>(c.retired_hypotheses),
                   [&](const cw::CurrentWaveHypothesis& h) { hypothesis(w, h); },
                   memo != nullptr ? &memo->retired_hypotheses : nullptr);
  // Without a selected hypothesis the key is left out, following the rule of the hypothesis
  // records and not that of the nullable members above.
  if (c.selected_hypothesis_id) {
    w.key("selectedHypothesisId");
    w.string(*c.selected_hypothesis_id);
  }
  w.end_object();

  // The combination section exists only for an analysis that holds one. An analysis with an empty
  // search result still writes the section, with an empty candidate list and its counts.
  if (a.combinations) {
    const auto& s = *a.combinations;
    w.key("combinationSearch");
    w.begin_object();
    w.key("candidates");
    list(w, s.combinations, [&](const cb::CombinationCandidate& x) { combination_candidate(w, x); });
    w.key("stats");
    w.begin_object();
    const std::pair<std::string_view, std::uint64_t> counts[] = {
        {"inputComponentCount", s.stats.input_component_count},
        {"validComponentCount", s.stats.valid_component_count},
        {"invalidComponentCount", s.stats.invalid_component_count},
        {"derivationStateCount", s.stats.derivation_state_count},
        {"completedChainCount", s.stats.completed_chain_count},
        {"evaluatedCombinationCount", s.stats.evaluated_combination_count},
        {"invalidCombinationCount", s.stats.invalid_combination_count},
        {"duplicateLineageCount", s.stats.duplicate_lineage_count},
        {"broadAliasSuppressedCount", s.stats.broad_alias_suppressed_count}};
    for (const auto& [k, v] : counts) {
      w.key(k);
      w.u64(v);
    }
    w.end_object();
    w.key("truncated");
    w.boolean(s.truncated);
    w.key("truncationReason");
    // Presence alone decides the word: a recorded reason is written as the derivation state budget
    // without looking at its value.
    if (s.truncation_reason) {
      w.string("derivationStateBudget");
    } else {
      w.null();
    }
    w.end_object();
  }

  // Left out like the combination section when the analysis has no variant search, so the last
  // member of the text depends on which optional sections are there.
  if (a.variants) {
    const auto& v = *a.variants;
    w.key("v5Search");
    w.begin_object();
    w.key("schemaVersion");
    w.u64(v.version);
    w.key("profile");
    w.string(v.profile);
    w.key("candidates");
    list(w, v.variants, [&](const ext::FifthWaveVariant& x) { v5_candidate(w, x); });
    w.key("stats");
    w.begin_object();
    const std::pair<std::string_view, std::uint64_t> counts[] = {
        {"impulseParentsSeen", v.impulse_parents_seen},
        {"impulseParentsEvaluated", v.impulse_parents_evaluated},
        {"childWindowsEvaluated", v.child_windows_evaluated},
        {"validTruncations", v.valid_truncations},
        {"validExtensions", v.valid_extensions}};
    for (const auto& [k, n] : counts) {
      w.key(k);
      w.u64(n);
    }
    w.end_object();
    w.key("truncated");
    w.boolean(v.truncated);
    w.key("truncationReason");
    // Unlike the combination search, the reason's value matters here and picks one of three words;
    // null stands for no recorded reason.
    if (v.truncation_reason) {
      w.string(v5_truncation_text(code(*v.truncation_reason)));
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_object();
}

}  // namespace vd::wave_types::engine_json
