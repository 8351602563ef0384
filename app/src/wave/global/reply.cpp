// The reply of one chunk, streamed as compact JSON with the keys in their
// fixed orders. The text is checked against a size limit as it grows, so an
// oversized reply fails before it takes the memory it would need.
#include "wave/global/reply.hpp"

#include "common/float_text.hpp"
#include "common/json_string.hpp"
#include "tick_bin/granularity.hpp"

namespace vd::wave_global {
namespace {

using namespace wave_core::global;

class ReplyWriter {
 public:
  explicit ReplyWriter(std::size_t limit) : limit_(limit) {}

  bool over() const { return out_.size() > limit_; }
  std::string take() { return std::move(out_); }

  void raw(std::string_view s) { out_ += s; }
  void key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += k;
    out_ += "\":";
  }
  void open_object() {
    out_ += '{';
    first_ = true;
  }
  void close_object() {
    out_ += '}';
    first_ = false;
  }
  void string(std::string_view s) { json_text::append_quoted(out_, s); }
  void number(double v) { append_json_number(out_, v); }
  void integer(std::int64_t v) { out_ += std::to_string(v); }
  void unsigned_integer(std::uint64_t v) { out_ += std::to_string(v); }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void null() { out_ += "null"; }

  // Members of an object, each written by f in turn.
  template <class F>
  void object(F&& f) {
    open_object();
    f();
    close_object();
  }
  template <class T, class F>
  void array(const T& items, F&& write_item) {
    out_ += '[';
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_ += ',';
      first = false;
      write_item(item);
      if (over()) break;
    }
    out_ += ']';
    first_ = false;
  }
  void strings(const std::vector<std::string>& items) {
    array(items, [this](const std::string& s) { string(s); });
  }

 private:
  std::string out_;
  std::size_t limit_;
  bool first_ = true;
};

std::string_view direction(wave_core::WaveDirection d) { return wave_core::direction_text(d); }

void write_lineage(ReplyWriter& w, const std::optional<PivotLineage>& l) {
  if (!l) {
    w.null();
    return;
  }
  w.object([&] {
    w.key("lineageId"); w.string(l->lineage_id);
    w.key("sourceGranularity"); w.string(l->source_granularity);
    w.key("parentPivotTimeMs");
    if (l->parent_pivot_time_ms) w.integer(*l->parent_pivot_time_ms); else w.null();
    w.key("sourcePivotTimeMs"); w.integer(l->source_pivot_time_ms);
    w.key("price"); w.number(l->price);
    w.key("kind"); w.string(l->kind == wave_core::PivotKind::High ? "high" : "low");
  });
}

}  // namespace

Result<std::string, std::monostate> write_reply(const GlobalStructureReply& r, std::size_t max_bytes) {
  ReplyWriter w(max_bytes);
  w.object([&] {
    w.key("schemaVersion"); w.unsigned_integer(2);
    w.key("projectId"); w.unsigned_integer(r.project_id);
    w.key("symbol"); w.string(r.symbol);
    w.key("dataRevision"); w.string(r.data_revision);
    w.key("cursorIndex"); w.unsigned_integer(r.cursor_index);
    w.key("cursorTimeMs"); w.integer(r.cursor_time_ms);
    w.key("visibleEndExclusiveMs"); w.integer(r.visible_end_exclusive_ms);
    w.key("granularity"); w.string(tickbin::granularity_label(r.granularity));
    w.key("ruleSet"); w.string(r.rule_set);
    w.key("maxDegreeDepth"); w.unsigned_integer(r.structure.max_degree_depth);
    w.key("sourceStartMs"); w.integer(r.source_start_ms);
    w.key("sourceEndExclusiveMs"); w.integer(r.source_end_exclusive_ms);
    w.key("scannedBarCount"); w.unsigned_integer(r.scanned_bar_count);
    w.key("chunkCount"); w.unsigned_integer(r.chunk_count);
    w.key("overlapBarCount"); w.unsigned_integer(r.overlap_bar_count);
    w.key("truncated"); w.boolean(r.truncated);
    w.key("pivots");
    w.array(r.pivots, [&](const WaveGlobalPivotDto& p) {
      w.object([&] {
        w.key("id"); w.string(p.id);
        w.key("scale"); w.string(p.scale);
        w.key("timeMs"); w.integer(p.time_ms);
        w.key("price"); w.number(p.price);
        w.key("kind"); w.string(p.kind);
        w.key("state"); w.string(p.state);
        w.key("confirmedAtMs");
        if (p.confirmed_at_ms) w.integer(*p.confirmed_at_ms); else w.null();
        w.key("strengthAtr"); w.number(p.strength_atr);
      });
    });
    w.key("segments");
    w.array(r.segments, [&](const GlobalSegment& s) {
      w.object([&] {
        w.key("id"); w.string(s.id);
        w.key("scale"); w.string(wave_core::scale_text(s.scale));
        w.key("startPivotId"); w.string(s.start_pivot_id);
        w.key("endPivotId"); w.string(s.end_pivot_id);
        w.key("startTimeMs"); w.integer(s.start_time_ms);
        w.key("endTimeMs"); w.integer(s.end_time_ms);
        w.key("startPrice"); w.number(s.start_price);
        w.key("endPrice"); w.number(s.end_price);
        w.key("direction"); w.string(direction(s.direction));
        w.key("provisional"); w.boolean(s.provisional);
      });
    });
    w.key("hypotheses");
    w.array(r.structure.hypotheses, [&](const GlobalHypothesis& h) {
      w.object([&] {
        w.key("id"); w.string(h.id);
        w.key("rank"); w.unsigned_integer(h.rank);
        w.key("role"); w.string(h.role);
        w.key("state"); w.string(h.state);
        w.key("rootNodeIds"); w.strings(h.root_node_ids);
        w.key("coveredSegmentCount"); w.unsigned_integer(h.covered_segment_count);
        w.key("unresolvedSegmentCount"); w.unsigned_integer(h.unresolved_segment_count);
        w.key("totalSegmentCount"); w.unsigned_integer(h.total_segment_count);
        w.key("coverageRatio"); w.number(h.coverage_ratio);
        w.key("unresolvedReasons"); w.strings(h.unresolved_reasons);
        w.key("v5Variants");
        w.array(h.v5_variants, [&](const GlobalV5Variant& v) {
          w.object([&] {
            w.key("id"); w.string(v.id);
            w.key("parentNodeId"); w.string(v.parent_node_id);
            w.key("variant"); w.string(v.variant);
            w.key("selectedRole"); w.string(v.selected_role);
            w.key("direction"); w.string(direction(v.direction));
            w.key("parentPivotIds"); w.strings(v.parent_pivot_ids);
            w.key("childPivotIds"); w.strings(v.child_pivot_ids);
            w.key("provisional"); w.boolean(v.provisional);
            w.key("evidenceRuleIds"); w.strings(v.evidence_rule_ids);
          });
        });
      });
    });
    w.key("nodes");
    w.array(r.structure.nodes, [&](const GlobalNode& n) {
      w.object([&] {
        w.key("id"); w.string(n.id);
        w.key("hypothesisId"); w.string(n.hypothesis_id);
        w.key("parentId");
        if (n.parent_id) w.string(*n.parent_id); else w.null();
        w.key("childIds"); w.strings(n.child_ids);
        w.key("startPivotId"); w.string(n.start_pivot_id);
        w.key("endPivotId"); w.string(n.end_pivot_id);
        w.key("startTimeMs"); w.integer(n.start_time_ms);
        w.key("endTimeMs"); w.integer(n.end_time_ms);
        w.key("startPrice"); w.number(n.start_price);
        w.key("endPrice"); w.number(n.end_price);
        w.key("startLineage"); write_lineage(w, n.start_lineage);
        w.key("endLineage"); write_lineage(w, n.end_lineage);
        w.key("degreeDepth"); w.unsigned_integer(n.degree_depth);
        w.key("subtreeRank"); w.unsigned_integer(n.subtree_rank);
        w.key("sourceGranularity");
        if (n.source_granularity) w.string(*n.source_granularity); else w.null();
        w.key("role"); w.string(n.role);
        w.key("displayLabel"); w.string(n.display_label);
        w.key("patternType");
        if (n.pattern_type) w.string(*n.pattern_type); else w.null();
        w.key("direction"); w.string(direction(n.direction));
        w.key("state"); w.string(n.state);
        w.key("evidenceRuleIds"); w.strings(n.evidence_rule_ids);
        w.key("pathText"); w.string(n.path_text);
      });
    });
    w.key("segmentAssignments");
    w.array(r.structure.assignments, [&](const GlobalSegmentAssignment& a) {
      w.object([&] {
        w.key("segmentId"); w.string(a.segment_id);
        w.key("hypothesisId"); w.string(a.hypothesis_id);
        w.key("nodeId"); w.string(a.node_id);
        w.key("scale"); w.string(wave_core::scale_text(a.scale));
        w.key("degreeDepth"); w.unsigned_integer(a.degree_depth);
        w.key("displayLabel"); w.string(a.display_label);
        w.key("pathText"); w.string(a.path_text);
        w.key("state"); w.string(a.state);
      });
    });
  });
  if (w.over()) return vd::unexpected(std::monostate{});
  return w.take();
}

}  // namespace vd::wave_global
