// The records of the stages, as the frame document writes them.
#include "chan/chan_document.hpp"
#include "chan/json_text.hpp"

namespace vd::chan {

using namespace json_text;

namespace {

// Writes both members with a leading comma each, so something must already stand before them in
// the object. Index and time are tested separately, and an absent one keeps its key with null. Use
// optional_moment where the keys should vanish instead.
void moment(JsonOut& out, std::string_view index_key, std::string_view time_key, const chan_core::ChanMoment& m) {
  member(out, index_key, [&] { optional_integer(out, m.raw_index); });
  member(out, time_key, [&] { optional_integer(out, m.time_ms); });
}

template <class T, class F>
void section(JsonOut& out, std::string_view k, std::span<const T> items, ItemRange part, F&& write_item) {
  // Parts must cover the list in order without gap or overlap, with one part starting at 0 and one
  // ending at items.size(). For three items, {0,2} writes the key, '[' and items 0 and 1; {2,3}
  // writes a comma, item 2 and ']'. An extra empty part {0,0} or {3,3} would repeat the opening or
  // the ']'.
  if (part.first == 0) {
    key(out, k);
    out += '[';
  }
  for (std::size_t i = part.first; i < part.last; ++i) {
    // The test uses the index in the whole list, not in the part, so a part starting at 2 begins
    // with the comma that joins it to the part before.
    if (i > 0) out += ',';
    out += '{';
    // write_item gives only the members; the braces come from here. Its first member must
    // therefore be written with key, since member would put a comma right after '{'.
    write_item(items[i]);
    out += '}';
  }
  // For an empty list the range {0,0} meets both tests, so the key, '[' and ']' are still written
  // and the section reads as an empty array.
  if (part.last == items.size()) out += ']';
}
template <class T, class F>
void section(JsonOut& out, std::string_view k, std::span<const T> items, F&& write_item) {
  // The whole list is one part that is both first and last. T is deduced from the span, so callers
  // must pass a span already; a vector would not match this template.
  section(out, k, items, ItemRange{0, items.size()}, write_item);
}

// The closing members every structure record shares, in document order:
// completion and confirmation moments, revision, evidence.
template <class Record>
void lifecycle_members(JsonOut& out, const Record& r) {
  // These members start with a comma and so must follow at least one other member. The record type
  // needs structurally_completed_at, confirmed_at, revision and evidence; records lacking one of
  // these, or writing them differently, spell out their closing members themselves.
  moment(out, "structurallyCompletedAtRawIndex", "structurallyCompletedAtTimeMs", r.structurally_completed_at);
  moment(out, "confirmedAtRawIndex", "confirmedAtTimeMs", r.confirmed_at);
  member(out, "revision", [&] { integer(out, r.revision); });
  out += ',';
  serialize_chan_evidence(out, r.evidence);
}

}  // namespace

void serialize_chan_combined_bars(JsonOut& out, std::span<const chan_core::CombinedBar> bars) {
  // Writes the list as a single part, so the whole and the split forms share one record layout and
  // cannot drift apart.
  serialize_chan_combined_bars(out, bars, ItemRange{0, bars.size()});
}

void serialize_chan_combined_bars(JsonOut& out, std::span<const chan_core::CombinedBar> bars, ItemRange part) {
  // The lambda runs once for each item in the part, and the record depends on nothing but that
  // item. That is what lets parts be written separately and still join into the same text.
  section(out, "combinedBars", bars, part, [&](const chan_core::CombinedBar& b) {
    key(out, "id");
    word(out, b.id);
    member(out, "logicalIndex", [&] { integer(out, b.logical_index); });
    out += ',';
    serialize_chan_source_range(out, b.start_raw_index, b.end_raw_index);
    member(out, "sourceIndices", [&] {
      out += '[';
      // The indices are not stored but counted out from the bar's raw range, with the end
      // included: start 4 and end 6 give [4,5,6]. A bar made from a single raw bar gives one
      // index. The output grows with the number of raw bars merged, not only with the number of
      // combined bars.
      for (std::size_t i = b.start_raw_index; i <= b.end_raw_index; ++i) {
        // The comma test compares with the start index, because the first value written is rarely
        // 0.
        if (i > b.start_raw_index) out += ',';
        integer(out, i);
      }
      out += ']';
    });
    member(out, "startTimeMs", [&] { integer(out, b.start_time_ms); });
    member(out, "endTimeMs", [&] { integer(out, b.end_time_ms); });
    member(out, "high", [&] { number(out, b.high); });
    member(out, "low", [&] { number(out, b.low); });
    member(out, "highSourceIndex", [&] { integer(out, b.high_source_index); });
    member(out, "lowSourceIndex", [&] { integer(out, b.low_source_index); });
    member(out, "highSourceTimeMs", [&] { integer(out, b.high_source_time_ms); });
    member(out, "lowSourceTimeMs", [&] { integer(out, b.low_source_time_ms); });
    out += ',';
    serialize_chan_direction(out, "direction", b.direction);
    // The state comes from a bool here, so only these two words can appear; serialize_chan_state
    // is used where the record holds a full structure state.
    member(out, "state", [&] { word(out, b.confirmed ? "confirmed" : "developing"); });
    member(out, "revision", [&] { integer(out, b.revision); });
  });
}

void serialize_chan_fractals(JsonOut& out, std::span<const chan_core::Fractal> fractals) {
  // The range must end at fractals.size(), or the closing ']' would be left out.
  serialize_chan_fractals(out, fractals, ItemRange{0, fractals.size()});
}

void serialize_chan_fractals(JsonOut& out, std::span<const chan_core::Fractal> fractals, ItemRange part) {
  section(out, "fractals", fractals, part, [&](const chan_core::Fractal& f) {
    key(out, "id");
    word(out, f.id);
    member(out, "kind", [&] { word(out, chan_core::fractal_kind_text(f.kind)); });
    out += ',';
    serialize_chan_state(out, "state", f.state);
    member(out, "combinedIndex", [&] { integer(out, f.combined_index); });
    member(out, "eventRawIndex", [&] { integer(out, f.event_raw_index); });
    member(out, "eventTimeMs", [&] { integer(out, f.event_time_ms); });
    member(out, "price", [&] { number(out, f.price); });
    // A fractal has a confirmation moment but no completion moment in its record, so the members
    // are written one by one instead of through lifecycle_members.
    moment(out, "confirmedAtRawIndex", "confirmedAtTimeMs", f.confirmed_at);
    // The key is written for every fractal, with null when nothing replaced it, so a reader can
    // tell the case by value and need not test for the key.
    member(out, "replacedBy", [&] {
      if (f.replaced_by) {
        word(out, *f.replaced_by);
      } else {
        out += "null";
      }
    });
    member(out, "revision", [&] { integer(out, f.revision); });
    out += ',';
    serialize_chan_evidence(out, f.evidence);
  });
}

void serialize_chan_bis(JsonOut& out, std::span<const chan_core::Stroke> bis) {
  // One range over the whole list, so an empty list still gives an empty "bis" array.
  serialize_chan_bis(out, bis, ItemRange{0, bis.size()});
}

void serialize_chan_bis(JsonOut& out, std::span<const chan_core::Stroke> bis, ItemRange part) {
  section(out, "bis", bis, part, [&](const chan_core::Stroke& s) {
    key(out, "id");
    word(out, s.id);
    // The comma is written by hand since serialize_chan_direction adds none. Moving a shared
    // writer to another place in the record means moving its comma with it; a member call can move
    // without that, as long as it is not first.
    out += ',';
    serialize_chan_direction(out, "direction", s.direction);
    out += ',';
    serialize_chan_state(out, "state", s.state);
    member(out, "startFractalId", [&] { word(out, s.start_fractal_id); });
    member(out, "endFractalId", [&] { word(out, s.end_fractal_id); });
    member(out, "startCombinedIndex", [&] { integer(out, s.start_combined_index); });
    member(out, "endCombinedIndex", [&] { integer(out, s.end_combined_index); });
    member(out, "combinedSpan", [&] { integer(out, s.combined_span); });
    member(out, "startRawIndex", [&] { integer(out, s.start_raw_index); });
    member(out, "endRawIndex", [&] { integer(out, s.end_raw_index); });
    member(out, "startTimeMs", [&] { integer(out, s.start_time_ms); });
    member(out, "endTimeMs", [&] { integer(out, s.end_time_ms); });
    member(out, "startPrice", [&] { number(out, s.start_price); });
    member(out, "endPrice", [&] { number(out, s.end_price); });
    member(out, "high", [&] { number(out, s.high); });
    member(out, "low", [&] { number(out, s.low); });
    // Must stay last to keep the document order: it ends with the evidence and leaves no trailing
    // comma, and section then closes the object.
    lifecycle_members(out, s);
  });
}

// Used for the lists inside segments and hypotheses as well as for a list on its own, so a change
// to these fields shows in every place. It writes its own key but no comma before it.
void serialize_chan_feature_elements(JsonOut& out, std::span<const chan_core::ChanFeatureElement> elements) {
  section(out, "featureElements", elements, [&](const chan_core::ChanFeatureElement& e) {
    key(out, "id");
    word(out, e.id);
    out += ',';
    serialize_chan_direction(out, "segmentDirection", e.segment_direction);
    member(out, "sequenceIndex", [&] { integer(out, e.sequence_index); });
    // Indices are written as numbers and ids as words, two separate arrays taken from two separate
    // fields; nothing here checks that their lengths agree.
    member(out, "sourceBiIndices", [&] { integers(out, e.source_bi_indices); });
    member(out, "sourceBiIds", [&] { words(out, e.source_bi_ids); });
    out += ',';
    serialize_chan_source_range(out, e.start_raw_index, e.end_raw_index);
    member(out, "startTimeMs", [&] { integer(out, e.start_time_ms); });
    member(out, "endTimeMs", [&] { integer(out, e.end_time_ms); });
    member(out, "high", [&] { number(out, e.high); });
    member(out, "low", [&] { number(out, e.low); });
    member(out, "highSourceBiIndex", [&] { integer(out, e.high_source_bi_index); });
    member(out, "lowSourceBiIndex", [&] { integer(out, e.low_source_bi_index); });
    member(out, "highSourceRawIndex", [&] { integer(out, e.high_source_raw_index); });
    member(out, "lowSourceRawIndex", [&] { integer(out, e.low_source_raw_index); });
    member(out, "highSourceTimeMs", [&] { integer(out, e.high_source_time_ms); });
    member(out, "lowSourceTimeMs", [&] { integer(out, e.low_source_time_ms); });
    out += ',';
    // This is a second direction in the same record, and the key passed in is what keeps it apart
    // from "segmentDirection".
    serialize_chan_direction(out, "mergeDirection", e.merge_direction);
    out += ',';
    serialize_chan_state(out, "state", e.state);
    // Confirmation and revision are written here directly, because this record is written without
    // a completion moment or evidence and so cannot use lifecycle_members.
    moment(out, "confirmedAtRawIndex", "confirmedAtTimeMs", e.confirmed_at);
    member(out, "revision", [&] { integer(out, e.revision); });
  });
}

namespace {

// Writes a bare object with its own braces and no key; the caller wraps it in member, which
// supplies the key and the comma. It therefore cannot be passed to section as it stands, since
// section would add a second pair of braces.
void endpoint_fractal(JsonOut& out, const chan_core::ChanFeatureFractal& f) {
  out += '{';
  key(out, "id");
  word(out, f.id);
  member(out, "kind", [&] { word(out, chan_core::fractal_kind_text(f.kind)); });
  out += ',';
  serialize_chan_state(out, "state", f.state);
  member(out, "elementIndex", [&] { integer(out, f.element_index); });
  member(out, "eventSourceBiIndex", [&] { integer(out, f.event_source_bi_index); });
  member(out, "eventRawIndex", [&] { integer(out, f.event_raw_index); });
  member(out, "eventTimeMs", [&] { integer(out, f.event_time_ms); });
  member(out, "price", [&] { number(out, f.price); });
  moment(out, "confirmedAtRawIndex", "confirmedAtTimeMs", f.confirmed_at);
  out += ',';
  serialize_chan_evidence(out, f.evidence);
  out += '}';
}

// Writes one replacement as an object: the replaced candidate, then the replacement with the
// matching fields, then when and why it happened. Both sides are copied from the entry itself, so
// no lookup of either candidate is needed. The "replaced" and "replacement" keys differ by a few
// letters, so check the field behind each when editing.
void lineage_entry(JsonOut& out, const chan_core::ChanReplacementLineageEntry& e) {
  out += '{';
  key(out, "replacedCandidateId");
  word(out, e.replaced_candidate_id);
  out += ',';
  serialize_chan_state(out, "replacedState", e.replaced_state);
  member(out, "replacedEndBiIndex", [&] { integer(out, e.replaced_end_bi_index); });
  member(out, "replacedEndBiId", [&] { word(out, e.replaced_end_bi_id); });
  member(out, "replacedEndpointFeatureFractalId", [&] { word(out, e.replaced_endpoint_feature_fractal_id); });
  member(out, "replacedEndpointRawIndex", [&] { integer(out, e.replaced_endpoint_raw_index); });
  member(out, "replacedEndpointTimeMs", [&] { integer(out, e.replaced_endpoint_time_ms); });
  member(out, "replacedEndpointPrice", [&] { number(out, e.replaced_endpoint_price); });
  member(out, "replacementCandidateId", [&] { word(out, e.replacement_candidate_id); });
  out += ',';
  serialize_chan_state(out, "replacementState", e.replacement_state);
  member(out, "replacementEndBiIndex", [&] { integer(out, e.replacement_end_bi_index); });
  member(out, "replacementEndBiId", [&] { word(out, e.replacement_end_bi_id); });
  member(out, "replacementEndpointFeatureFractalId", [&] { word(out, e.replacement_endpoint_feature_fractal_id); });
  member(out, "replacementEndpointRawIndex", [&] { integer(out, e.replacement_endpoint_raw_index); });
  member(out, "replacementEndpointTimeMs", [&] { integer(out, e.replacement_endpoint_time_ms); });
  member(out, "replacementEndpointPrice", [&] { number(out, e.replacement_endpoint_price); });
  // From here the fields describe the replacement event itself rather than the endpoint of either
  // candidate, whose own raw index and time stand above.
  member(out, "replacedAtRawIndex", [&] { integer(out, e.replaced_at_raw_index); });
  member(out, "replacedAtTimeMs", [&] { integer(out, e.replaced_at_time_ms); });
  member(out, "reason", [&] { word(out, chan_core::replacement_reason_text(e.reason)); });
  out += '}';
}

}  // namespace

// Segments are written in one piece, with their feature elements and endpoint fractal nested in
// full, so the size of one record grows with its stroke and element lists.
void serialize_chan_segments(JsonOut& out, std::span<const chan_core::ChanSegment> segments) {
  section(out, "segments", segments, [&](const chan_core::ChanSegment& s) {
    key(out, "id");
    word(out, s.id);
    out += ',';
    serialize_chan_direction(out, "direction", s.direction);
    out += ',';
    serialize_chan_state(out, "state", s.state);
    member(out, "destructionKind", [&] { word(out, chan_core::destruction_kind_text(s.destruction_kind)); });
    member(out, "startBiIndex", [&] { integer(out, s.start_bi_index); });
    member(out, "endBiIndex", [&] { integer(out, s.end_bi_index); });
    member(out, "startBiId", [&] { word(out, s.start_bi_id); });
    member(out, "endBiId", [&] { word(out, s.end_bi_id); });
    member(out, "biIds", [&] { words(out, s.bi_ids); });
    member(out, "startRawIndex", [&] { integer(out, s.start_raw_index); });
    member(out, "endRawIndex", [&] { integer(out, s.end_raw_index); });
    member(out, "startTimeMs", [&] { integer(out, s.start_time_ms); });
    member(out, "endTimeMs", [&] { integer(out, s.end_time_ms); });
    member(out, "startPrice", [&] { number(out, s.start_price); });
    member(out, "endPrice", [&] { number(out, s.end_price); });
    member(out, "high", [&] { number(out, s.high); });
    member(out, "low", [&] { number(out, s.low); });
    out += ',';
    // The nested list writes its own key and brackets through section, so only the comma is needed
    // before it.
    serialize_chan_feature_elements(out, s.feature_elements);
    member(out, "endpointFeatureFractal", [&] { endpoint_fractal(out, s.endpoint_feature_fractal); });
    lifecycle_members(out, s);
    // An empty lineage leaves the key out altogether instead of writing an empty array, so readers
    // must allow for its absence. The member brings its own leading comma, which is why it can
    // follow lifecycle_members and be skipped without leaving a stray one.
    if (!s.replacement_lineage.empty()) {
      member(out, "replacementLineage", [&] {
        out += '[';
        // lineage_entry brings its own braces, so this loop adds only the commas and brackets.
        for (std::size_t i = 0; i < s.replacement_lineage.size(); ++i) {
          if (i > 0) out += ',';
          lineage_entry(out, s.replacement_lineage[i]);
        }
        out += ']';
      });
    }
  });
}

// Writes a bare object without a key, which lets the same code serve both as the value of
// "currentSegmentHypothesis" and as an item of the history array.
void serialize_chan_segment_hypothesis(JsonOut& out, const chan_core::ChanSegmentHypothesis& h) {
  out += '{';
  key(out, "id");
  word(out, h.id);
  member(out, "lineageId", [&] { word(out, h.lineage_id); });
  member(out, "endpointLineageId", [&] { word(out, h.endpoint_lineage_id); });
  // The two optional endpoint ids are left out when absent, not written as null. Each brings its
  // own leading comma, so the text stays well formed with none, one or both of them.
  if (h.previous_endpoint_lineage_id) {
    member(out, "previousEndpointLineageId", [&] { word(out, *h.previous_endpoint_lineage_id); });
  }
  if (h.replacement_endpoint_lineage_id) {
    member(out, "replacementEndpointLineageId", [&] { word(out, *h.replacement_endpoint_lineage_id); });
  }
  // This comma belongs to "direction" and is needed whether or not the optional ids above were
  // written.
  out += ',';
  serialize_chan_direction(out, "direction", h.direction);
  // A hypothesis has its own set of states, so it uses its own text function here and not
  // serialize_chan_state.
  member(out, "state", [&] { word(out, chan_core::hypothesis_state_text(h.state)); });
  member(out, "startBiIndex", [&] { integer(out, h.start_bi_index); });
  member(out, "currentEndBiIndex", [&] { integer(out, h.current_end_bi_index); });
  member(out, "startBiId", [&] { word(out, h.start_bi_id); });
  member(out, "currentEndBiId", [&] { word(out, h.current_end_bi_id); });
  member(out, "biIds", [&] { words(out, h.bi_ids); });
  member(out, "startRawIndex", [&] { integer(out, h.start_raw_index); });
  member(out, "currentEndRawIndex", [&] { integer(out, h.current_end_raw_index); });
  member(out, "startTimeMs", [&] { integer(out, h.start_time_ms); });
  member(out, "currentEndTimeMs", [&] { integer(out, h.current_end_time_ms); });
  member(out, "startPrice", [&] { number(out, h.start_price); });
  member(out, "currentEndPrice", [&] { number(out, h.current_end_price); });
  member(out, "high", [&] { number(out, h.high); });
  member(out, "low", [&] { number(out, h.low); });
  out += ',';
  serialize_chan_feature_elements(out, h.feature_elements);
  // These entries are written with string, the escaping form, rather than with words as the id
  // lists are.
  member(out, "missingConfirmation", [&] { array(out, h.missing_confirmation, [&](const std::string& t) { string(out, t); }); });
  member(out, "invalidationPrice", [&] { number(out, h.invalidation_price); });
  // Written only once the hypothesis holds a promoted segment id; until then the key is missing,
  // not null.
  if (h.promoted_segment_id) member(out, "promotedSegmentId", [&] { word(out, *h.promoted_segment_id); });
  member(out, "revision", [&] { integer(out, h.revision); });
  out += ',';
  serialize_chan_evidence(out, h.evidence);
  out += '}';
}

void serialize_current_segment_hypothesis(JsonOut& out,
                                          const std::optional<chan_core::ChanSegmentHypothesis>& current) {
  // The key is written before the test, so it is present either way and only the value changes
  // between an object and null.
  key(out, "currentSegmentHypothesis");
  if (current) {
    serialize_chan_segment_hypothesis(out, *current);
  } else {
    out += "null";
  }
}

void serialize_segment_hypothesis_history(JsonOut& out,
                                          std::span<const chan_core::ChanSegmentHypothesis> history) {
  key(out, "segmentHypothesisHistory");
  // array is used in place of section because each hypothesis already writes its own braces.
  array(out, history, [&](const chan_core::ChanSegmentHypothesis& h) { serialize_chan_segment_hypothesis(out, h); });
}

void serialize_chan_zhongshus(JsonOut& out, std::span<const chan_core::Zhongshu> centres) {
  // Both levels of structure share this layout, and "level" tells them apart. The member names
  // keep saying "segment" whatever the level, so a reader should look at "level" before resolving
  // the ids.
  section(out, "zhongshus", centres, [&](const chan_core::Zhongshu& z) {
    key(out, "id");
    word(out, z.id);
    out += ',';
    serialize_chan_level(out, z.level);
    out += ',';
    serialize_chan_state(out, "state", z.state);
    member(out, "lifecycle", [&] { word(out, chan_core::zhongshu_lifecycle_text(z.lifecycle)); });
    member(out, "componentCenterIds", [&] { words(out, z.component_center_ids); });
    member(out, "sourceSegmentIndices", [&] { integers(out, z.source_segment_indices); });
    member(out, "sourceSegmentIds", [&] { words(out, z.source_segment_ids); });
    member(out, "coreSegmentIds", [&] { words(out, z.core_segment_ids); });
    member(out, "extensionSegmentIds", [&] { words(out, z.extension_segment_ids); });
    // Entry and exit are optional: an absent one keeps its key, unlike the optional ids of a
    // hypothesis, which are dropped.
    member(out, "entrySegmentId", [&] { optional_word(out, z.entry_segment_id); });
    member(out, "exitSegmentId", [&] { optional_word(out, z.exit_segment_id); });
    member(out, "startRawIndex", [&] { integer(out, z.start_raw_index); });
    member(out, "endRawIndex", [&] { integer(out, z.end_raw_index); });
    member(out, "startTimeMs", [&] { integer(out, z.start_time_ms); });
    member(out, "endTimeMs", [&] { integer(out, z.end_time_ms); });
    member(out, "zg", [&] { number(out, z.zg); });
    member(out, "zd", [&] { number(out, z.zd); });
    member(out, "gg", [&] { number(out, z.gg); });
    member(out, "dd", [&] { number(out, z.dd); });
    member(out, "zz", [&] { number(out, z.zz); });
    // Completion, confirmation, revision and evidence close the record here just as they do for
    // strokes, segments and trends; a change in lifecycle_members alters all four.
    lifecycle_members(out, z);
  });
}

void serialize_chan_trends(JsonOut& out, std::span<const chan_core::Trend> trends) {
  // A trend refers to its centres and segments by id only, so a reader needs the "zhongshus" and
  // "segments" sections to resolve them.
  section(out, "trends", trends, [&](const chan_core::Trend& t) {
    key(out, "id");
    word(out, t.id);
    member(out, "kind", [&] { word(out, chan_core::trend_kind_text(t.kind)); });
    out += ',';
    serialize_chan_direction(out, "direction", t.direction);
    out += ',';
    serialize_chan_state(out, "state", t.state);
    member(out, "centerIds", [&] { words(out, t.center_ids); });
    member(out, "segmentIds", [&] { words(out, t.segment_ids); });
    member(out, "startRawIndex", [&] { integer(out, t.start_raw_index); });
    member(out, "endRawIndex", [&] { integer(out, t.end_raw_index); });
    member(out, "startTimeMs", [&] { integer(out, t.start_time_ms); });
    member(out, "endTimeMs", [&] { integer(out, t.end_time_ms); });
    member(out, "high", [&] { number(out, t.high); });
    member(out, "low", [&] { number(out, t.low); });
    lifecycle_members(out, t);
  });
}

// Writes a keyed object without a leading comma, so the caller must place one before each leg. The
// key is a parameter because both legs of a divergence use the same layout and differ only in the
// name they stand under.
void serialize_divergence_leg(JsonOut& out, std::string_view k, const chan_core::DivergenceLeg& l) {
  key(out, k);
  out += '{';
  key(out, "segmentId");
  word(out, l.segment_id);
  out += ',';
  serialize_chan_direction(out, "direction", l.direction);
  member(out, "startRawIndex", [&] { integer(out, l.start_raw_index); });
  member(out, "endRawIndex", [&] { integer(out, l.end_raw_index); });
  member(out, "startTimeMs", [&] { integer(out, l.start_time_ms); });
  member(out, "endTimeMs", [&] { integer(out, l.end_time_ms); });
  // The measures are copied from the leg as computed earlier; nothing is derived here, so a
  // changed formula belongs in the engine and not in this writer.
  member(out, "priceRange", [&] { number(out, l.price_range); });
  member(out, "durationBars", [&] { integer(out, l.duration_bars); });
  member(out, "durationMs", [&] { integer(out, l.duration_ms); });
  member(out, "histogramAreaAbs", [&] { number(out, l.histogram_area_abs); });
  member(out, "histogramPeakAbs", [&] { number(out, l.histogram_peak_abs); });
  member(out, "priceVelocity", [&] { number(out, l.price_velocity); });
  member(out, "rangeEfficiency", [&] { number(out, l.range_efficiency); });
  out += '}';
}

void serialize_chan_divergences(JsonOut& out, std::span<const chan_core::Divergence> divergences) {
  section(out, "divergences", divergences, [&](const chan_core::Divergence& d) {
    key(out, "id");
    word(out, d.id);
    member(out, "kind", [&] { word(out, chan_core::divergence_kind_text(d.kind)); });
    out += ',';
    serialize_chan_level(out, d.level);
    out += ',';
    serialize_chan_state(out, "state", d.state);
    member(out, "zhongshuId", [&] { word(out, d.zhongshu_id); });
    // Classification, context trend and comparison centres are each tested on their own and left
    // out when absent or empty. A divergence with only a context trend has "contextTrendId"
    // directly after "zhongshuId".
    if (d.classification) {
      member(out, "classification", [&] { word(out, chan_core::divergence_classification_text(*d.classification)); });
    }
    if (d.context_trend_id) member(out, "contextTrendId", [&] { word(out, *d.context_trend_id); });
    if (!d.comparison_center_ids.empty()) {
      member(out, "comparisonCenterIds", [&] { words(out, d.comparison_center_ids); });
    }
    out += ',';
    serialize_divergence_leg(out, "earlierLeg", d.earlier_leg);
    out += ',';
    serialize_divergence_leg(out, "laterLeg", d.later_leg);
    // The bool is appended as bare text, without quotes, so that it reads as a JSON true or false
    // and not as a string.
    member(out, "priceExtremeExtended", [&] { out += d.price_extreme_extended ? "true" : "false"; });
    member(out, "momentumWeakened", [&] { out += d.momentum_weakened ? "true" : "false"; });
    // Confirmation is written as two plain integers here, with no null case, whereas the other
    // records hold it as a moment that may be absent.
    member(out, "confirmedAtRawIndex", [&] { integer(out, d.confirmed_at_raw_index); });
    member(out, "confirmedAtTimeMs", [&] { integer(out, d.confirmed_at_time_ms); });
    out += ',';
    serialize_chan_evidence(out, d.evidence);
  });
}

namespace {

// A moment whose members are left out when absent.
void optional_moment(JsonOut& out, std::string_view index_key, std::string_view time_key,
                     const chan_core::ChanMoment& m) {
  // Index and time are tested separately, so one may appear without the other. Each member carries
  // its own comma, and leaving either out keeps the object well formed.
  if (m.raw_index) member(out, index_key, [&] { integer(out, *m.raw_index); });
  if (m.time_ms) member(out, time_key, [&] { integer(out, *m.time_ms); });
}

}  // namespace

void serialize_chan_buy_sell_points(JsonOut& out, std::span<const chan_core::BuySellPoint> points) {
  section(out, "buySellPoints", points, [&](const chan_core::BuySellPoint& p) {
    key(out, "id");
    word(out, p.id);
    member(out, "kind", [&] { word(out, chan_core::buy_sell_point_kind_text(p.kind)); });
    out += ',';
    serialize_chan_level(out, p.level);
    out += ',';
    serialize_chan_state(out, "state", p.state);
    member(out, "eventRawIndex", [&] { integer(out, p.event_raw_index); });
    member(out, "eventTimeMs", [&] { integer(out, p.event_time_ms); });
    member(out, "price", [&] { number(out, p.price); });
    // The three moments may all be missing, in which case "trendId" follows "price" directly.
    // Readers must test for these keys, while for the optional ids below they test for null.
    optional_moment(out, "structurallyCompletedAtRawIndex", "structurallyCompletedAtTimeMs",
                    p.structurally_completed_at);
    optional_moment(out, "confirmedAtRawIndex", "confirmedAtTimeMs", p.confirmed_at);
    optional_moment(out, "invalidatedAtRawIndex", "invalidatedAtTimeMs", p.invalidated_at);
    member(out, "trendId", [&] { optional_word(out, p.trend_id); });
    member(out, "zhongshuId", [&] { optional_word(out, p.zhongshu_id); });
    member(out, "divergenceId", [&] { optional_word(out, p.divergence_id); });
    member(out, "firstPointId", [&] { optional_word(out, p.first_point_id); });
    // Departure and confirmation segments are written as plain words, so only the pullback segment
    // between them has a null case.
    member(out, "departureSegmentId", [&] { word(out, p.departure_segment_id); });
    member(out, "pullbackSegmentId", [&] { optional_word(out, p.pullback_segment_id); });
    member(out, "confirmationSegmentId", [&] { word(out, p.confirmation_segment_id); });
    member(out, "sourceSegmentIds", [&] { words(out, p.source_segment_ids); });
    member(out, "invalidationPrice", [&] { number(out, p.invalidation_price); });
    out += ',';
    serialize_chan_evidence(out, p.evidence);
  });
}

void serialize_chan_momentum(JsonOut& out, std::span<const chan_core::MomentumPoint> points) {
  // The full range makes this the same text as all parts of the split form joined in order.
  serialize_chan_momentum(out, points, ItemRange{0, points.size()});
}

void serialize_chan_momentum(JsonOut& out, std::span<const chan_core::MomentumPoint> points, ItemRange part) {
  section(out, "momentum", points, part, [&](const chan_core::MomentumPoint& p) {
    // A momentum point has no id; its raw index comes first and identifies it. It is written with
    // key because it opens the object.
    key(out, "rawIndex");
    integer(out, p.raw_index);
    member(out, "timeMs", [&] { integer(out, p.time_ms); });
    member(out, "macdLine", [&] { number(out, p.macd_line); });
    member(out, "signalLine", [&] { number(out, p.signal_line); });
    member(out, "histogram", [&] { number(out, p.histogram); });
  });
}

}  // namespace vd::chan
