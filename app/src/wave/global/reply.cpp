// The reply of one chunk, streamed as compact JSON with the keys in their
// fixed orders. The text is checked against a size limit as it grows, so an
// oversized reply fails before it takes the memory it would need.
#include "wave/global/reply.hpp"

#include "tick_bin/granularity.hpp"
#include "wave/model/json_writer.hpp"

namespace vd::wave_global {
namespace {

using namespace wave_core::global;

// The wave result's writer over a buffer that knows the reply's size limit:
// a list stops at the first item past it, and the reply then fails.
class LimitedBuffer : public wave_types::ByteBuffer {
 public:
  explicit LimitedBuffer(std::size_t limit) : limit_(limit) {}
  // A text of exactly the limit still fits: with a limit of 100 bytes, 100 passes and 101 is over.
  // Nothing here stops a write; the callers must ask.
  bool over() const { return size() > limit_; }

 private:
  std::size_t limit_;
};
using ReplyWriter = wave_types::JsonWriter<LimitedBuffer>;

// Members of an object, each written by f in turn.
template <class F>
void object(ReplyWriter& w, F&& f) {
  w.begin_object();
  f();
  w.end_object();
}
template <class T, class F>
void array(ReplyWriter& w, const T& items, F&& write_item) {
  // The size is tested after an item is written, so the text can pass the limit by that item.
  // Breaking out of the loop rather than returning lets end_array close the list and keeps the
  // writer's nesting balanced.
  w.begin_array();
  for (const auto& item : items) {
    write_item(item);
    if (w.sink().over()) break;
  }
  w.end_array();
}
void strings(ReplyWriter& w, const std::vector<std::string>& items) {
  array(w, items, [&w](const std::string& s) { w.string(s); });
}

std::string_view direction(wave_core::WaveDirection d) { return wave_core::direction_text(d); }

// Writes only the value, so the caller must have written the key first. A missing lineage becomes
// null, which keeps the key present in every node.
void write_lineage(ReplyWriter& w, const std::optional<PivotLineage>& l) {
  if (!l) {
    w.null();
    return;
  }
  object(w, [&] {
    w.key("lineageId"); w.string(l->lineage_id);
    w.key("sourceGranularity"); w.string(l->source_granularity);
    w.key("parentPivotTimeMs");
    // The key is already out at this point, so an absent parent time must still write a value.
    if (l->parent_pivot_time_ms) w.i64(*l->parent_pivot_time_ms); else w.null();
    w.key("sourcePivotTimeMs"); w.i64(l->source_pivot_time_ms);
    w.key("price"); w.number(l->price);
    w.key("kind"); w.string(l->kind == wave_core::PivotKind::High ? "high" : "low");
  });
}

}  // namespace

// Writes the whole record in a single pass and judges the size at the end. Once the limit is
// passed, each list still open stops after its current item, and each later list writes at most
// one item before it stops too. The plain members between them are still written, so the overshoot
// stays small without a test at every key. The error carries no detail, as there is only one way
// to fail.
Result<std::string, std::monostate> write_reply(const GlobalStructureReply& r, std::size_t max_bytes) {
  LimitedBuffer buffer(max_bytes);
  ReplyWriter w(buffer);
  object(w, [&] {
    // The version is set here and not taken from the record, so a change to the keys or their
    // order is to be weighed together with this number.
    w.key("schemaVersion"); w.u64(2);
    w.key("projectId"); w.u64(r.project_id);
    w.key("symbol"); w.string(r.symbol);
    w.key("dataRevision"); w.string(r.data_revision);
    w.key("cursorIndex"); w.u64(r.cursor_index);
    w.key("cursorTimeMs"); w.i64(r.cursor_time_ms);
    w.key("visibleEndExclusiveMs"); w.i64(r.visible_end_exclusive_ms);
    // Written as the label text, one of the forms the request reader takes for its own
    // granularity.
    w.key("granularity"); w.string(tickbin::granularity_label(r.granularity));
    w.key("ruleSet"); w.string(r.rule_set);
    // This depth comes from the hypothesis result, unlike the members around it, which sit
    // directly in the reply record.
    w.key("maxDegreeDepth"); w.u64(r.structure.max_degree_depth);
    w.key("sourceStartMs"); w.i64(r.source_start_ms);
    w.key("sourceEndExclusiveMs"); w.i64(r.source_end_exclusive_ms);
    w.key("scannedBarCount"); w.u64(r.scanned_bar_count);
    w.key("chunkCount"); w.u64(r.chunk_count);
    w.key("overlapBarCount"); w.u64(r.overlap_bar_count);
    w.key("truncated"); w.boolean(r.truncated);
    w.key("pivots");
    // These are the eight keys read_pivot looks up when a later request brings the pivots back as
    // prior pivots. A key renamed here has to be renamed there as well, and the texts for scale,
    // kind and state must stay those that read_prior_pivot accepts.
    array(w, r.pivots, [&](const WaveGlobalPivotDto& p) {
      object(w, [&] {
        w.key("id"); w.string(p.id);
        w.key("scale"); w.string(p.scale);
        w.key("timeMs"); w.i64(p.time_ms);
        w.key("price"); w.number(p.price);
        w.key("kind"); w.string(p.kind);
        w.key("state"); w.string(p.state);
        w.key("confirmedAtMs");
        // The key stays and holds null when there is no confirmation time.
        if (p.confirmed_at_ms) w.i64(*p.confirmed_at_ms); else w.null();
        w.key("strengthAtr"); w.number(p.strength_atr);
      });
    });
    w.key("segments");
    // Segments name their end points by pivot id and also repeat the times and prices, so a reader
    // can draw them without looking up the pivots.
    array(w, r.segments, [&](const GlobalSegment& s) {
      object(w, [&] {
        w.key("id"); w.string(s.id);
        w.key("scale"); w.string(wave_core::scale_text(s.scale));
        w.key("startPivotId"); w.string(s.start_pivot_id);
        w.key("endPivotId"); w.string(s.end_pivot_id);
        w.key("startTimeMs"); w.i64(s.start_time_ms);
        w.key("endTimeMs"); w.i64(s.end_time_ms);
        w.key("startPrice"); w.number(s.start_price);
        w.key("endPrice"); w.number(s.end_price);
        w.key("direction"); w.string(direction(s.direction));
        w.key("provisional"); w.boolean(s.provisional);
      });
    });
    w.key("hypotheses");
    // The deepest nesting of the reply: lists of ids inside variants inside hypotheses. If the
    // limit is passed in evidenceRuleIds, that list, the variants and the hypotheses each break in
    // turn, and every object and array on the way out is still closed.
    array(w, r.structure.hypotheses, [&](const GlobalHypothesis& h) {
      object(w, [&] {
        w.key("id"); w.string(h.id);
        w.key("rank"); w.u64(h.rank);
        w.key("role"); w.string(h.role);
        w.key("state"); w.string(h.state);
        w.key("rootNodeIds"); strings(w, h.root_node_ids);
        w.key("coveredSegmentCount"); w.u64(h.covered_segment_count);
        w.key("unresolvedSegmentCount"); w.u64(h.unresolved_segment_count);
        w.key("totalSegmentCount"); w.u64(h.total_segment_count);
        w.key("coverageRatio"); w.number(h.coverage_ratio);
        w.key("unresolvedReasons"); strings(w, h.unresolved_reasons);
        w.key("v5Variants");
        array(w, h.v5_variants, [&](const GlobalV5Variant& v) {
          object(w, [&] {
            w.key("id"); w.string(v.id);
            w.key("parentNodeId"); w.string(v.parent_node_id);
            w.key("variant"); w.string(v.variant);
            w.key("selectedRole"); w.string(v.selected_role);
            w.key("direction"); w.string(direction(v.direction));
            w.key("parentPivotIds"); strings(w, v.parent_pivot_ids);
            w.key("childPivotIds"); strings(w, v.child_pivot_ids);
            w.key("provisional"); w.boolean(v.provisional);
            w.key("evidenceRuleIds"); strings(w, v.evidence_rule_ids);
          });
        });
      });
    });
    w.key("nodes");
    // The nodes form a flat list, and the tree is carried by parentId and childIds; hypothesisId
    // tells which hypothesis a node belongs to.
    array(w, r.structure.nodes, [&](const GlobalNode& n) {
      object(w, [&] {
        w.key("id"); w.string(n.id);
        w.key("hypothesisId"); w.string(n.hypothesis_id);
        w.key("parentId");
        // A node without a parent writes null rather than dropping the key.
        if (n.parent_id) w.string(*n.parent_id); else w.null();
        w.key("childIds"); strings(w, n.child_ids);
        w.key("startPivotId"); w.string(n.start_pivot_id);
        w.key("endPivotId"); w.string(n.end_pivot_id);
        w.key("startTimeMs"); w.i64(n.start_time_ms);
        w.key("endTimeMs"); w.i64(n.end_time_ms);
        w.key("startPrice"); w.number(n.start_price);
        w.key("endPrice"); w.number(n.end_price);
        // Both lineages go through write_lineage, so either may be null on its own.
        w.key("startLineage"); write_lineage(w, n.start_lineage);
        w.key("endLineage"); write_lineage(w, n.end_lineage);
        w.key("degreeDepth"); w.u64(n.degree_depth);
        w.key("subtreeRank"); w.u64(n.subtree_rank);
        w.key("sourceGranularity");
        if (n.source_granularity) w.string(*n.source_granularity); else w.null();
        w.key("role"); w.string(n.role);
        w.key("displayLabel"); w.string(n.display_label);
        w.key("patternType");
        if (n.pattern_type) w.string(*n.pattern_type); else w.null();
        w.key("direction"); w.string(direction(n.direction));
        w.key("state"); w.string(n.state);
        w.key("evidenceRuleIds"); strings(w, n.evidence_rule_ids);
        w.key("pathText"); w.string(n.path_text);
      });
    });
    w.key("segmentAssignments");
    // Each entry ties a segment to a node within one hypothesis, so the three ids are needed
    // together to follow it.
    array(w, r.structure.assignments, [&](const GlobalSegmentAssignment& a) {
      object(w, [&] {
        w.key("segmentId"); w.string(a.segment_id);
        w.key("hypothesisId"); w.string(a.hypothesis_id);
        w.key("nodeId"); w.string(a.node_id);
        w.key("scale"); w.string(wave_core::scale_text(a.scale));
        w.key("degreeDepth"); w.u64(a.degree_depth);
        w.key("displayLabel"); w.string(a.display_label);
        w.key("pathText"); w.string(a.path_text);
        w.key("state"); w.string(a.state);
      });
    });
  });
  // The lists end quietly when the limit is passed and the JSON is closed all the same, so without
  // this test a shortened reply would look like a complete one. It also catches text that only
  // passed the limit in the closing characters.
  if (buffer.over()) return vd::unexpected(std::monostate{});
  return buffer.take();
}

}  // namespace vd::wave_global
