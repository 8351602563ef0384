// The multi-timeframe document: the frames with their bars and frame
// documents, then the linked nodes and the root ids.
#include "chan/chan_document.hpp"
#include "chan/json_text.hpp"

namespace vd::chan {

using namespace json_text;

namespace {

// Each bar becomes an object with the prices nested under "bar" and the two source ranges beside
// it. The text "},"  closes the inner object and also places the comma that
// serialize_chan_source_range leaves to its caller.
void frame_bars(JsonOut& out, std::span<const chan_core::ChanMtfBar> bars) {
  key(out, "bars");
  array(out, bars, [&](const chan_core::ChanMtfBar& b) {
    out += "{\"bar\":{";
    key(out, "timeMs");
    integer(out, b.bar.time_ms);
    member(out, "open", [&] { number(out, b.bar.open); });
    member(out, "high", [&] { number(out, b.bar.high); });
    member(out, "low", [&] { number(out, b.bar.low); });
    member(out, "close", [&] { number(out, b.bar.close); });
    out += "},";
    serialize_chan_source_range(out, b.source_range.start_raw_index, b.source_range.end_raw_index);
    out += ',';
    serialize_chan_source_time_range(out, b.source_time_range.start_time_ms,
                                     b.source_time_range.end_time_ms_exclusive);
    out += '}';
  });
}

// Texts the user chose (timeframe ids, and the node ids built on them) are
// quoted with escaping.
void texts(JsonOut& out, const std::vector<std::string>& list) {
  array(out, list, [&](const std::string& t) { string(out, t); });
}

}  // namespace

void serialize_chan_mtf_nodes(JsonOut& out, std::span<const chan_core::ChanMtfNode> nodes) {
  key(out, "nodes");
  array(out, nodes, [&](const chan_core::ChanMtfNode& n) {
    out += '{';
    key(out, "id");
    string(out, n.id);
    // structure_id goes through word, while id and timeframe go through string because they can
    // hold text the user chose.
    member(out, "structureId", [&] { word(out, n.structure_id); });
    member(out, "timeframe", [&] { string(out, n.timeframe); });
    member(out, "timeframeDurationMs", [&] { integer(out, n.timeframe_duration_ms); });
    member(out, "kind", [&] { word(out, chan_core::structure_kind_text(n.kind)); });
    // member places its own leading comma, but the shared serialize_chan_ writers place none, so
    // each of those calls needs a comma written before it.
    out += ',';
    serialize_chan_direction(out, "direction", n.direction);
    out += ',';
    serialize_chan_state(out, "state", n.state);
    out += ',';
    serialize_chan_source_range(out, n.source_range.start_raw_index, n.source_range.end_raw_index);
    out += ',';
    serialize_chan_source_time_range(out, n.source_time_range.start_time_ms, n.source_time_range.end_time_ms_exclusive);
    member(out, "parentId", [&] {
      if (n.parent_id) {
        string(out, *n.parent_id);
      } else {
        out += "null";
      }
    });
    // The link state is tested apart from parent_id: None gives null whatever the parent id holds,
    // and the key stays present in both cases.
    member(out, "parentLinkState", [&] {
      if (n.parent_link_state == chan_core::ParentLinkState::None) {
        out += "null";
      } else {
        word(out, chan_core::parent_link_state_text(n.parent_link_state));
      }
    });
    member(out, "childrenIds", [&] { texts(out, n.children_ids); });
    out += ',';
    serialize_chan_evidence(out, n.evidence);
    out += '}';
  });
}

// Writes a member, not a whole object, so the caller supplies the outer braces. The header must
// come first after the brace because no comma is written before it.
void serialize_chan_mtf_analysis(JsonOut& out, const chan_core::ChanMtfAnalysis& a) {
  key(out, "analysis");
  out += '{';
  serialize_chan_header(out, a.schema_version, a.algorithm_version, a.rule_profile);
  member(out, "baseTimeframe", [&] { string(out, a.base_timeframe); });
  member(out, "frames", [&] {
    array(out, a.frames, [&](const chan_core::ChanMtfFrame& f) {
      out += "{\"timeframe\":{";
      key(out, "id");
      string(out, f.timeframe.id);
      member(out, "durationMs", [&] { integer(out, f.timeframe.duration_ms); });
      out += "},";
      frame_bars(out, f.bars);
      out += ',';
      // This adds a second "analysis" key, nested in the frame object, so it does not clash with
      // the outer one opened above.
      serialize_chan_analysis(out, f.analysis);
      out += '}';
    });
  });
  out += ',';
  serialize_chan_mtf_nodes(out, a.nodes);
  member(out, "rootNodeIds", [&] { texts(out, a.root_node_ids); });
  out += '}';
}

std::string chan_mtf_analyze_response_json(const chan_core::ChanMtfAnalysis& analysis) {
  std::string text;
  {
    // The block destroys out, which is built on text, before text is returned, so anything the
    // writer does on destruction happens before the string leaves.
    JsonOut out(text);
    out += '{';
    serialize_chan_mtf_analysis(out, analysis);
    out += '}';
  }
  return text;
}

}  // namespace vd::chan
