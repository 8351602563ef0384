// The Chan result documents: the frame document of one analysis, the single
// frame answer around it, and the writers of the fields every structure
// record shares. Compact JSON, keys in their fixed order, non-finite numbers
// as null, absent optional values as null with their key present.
//
// Every writer appends one `"key":value` member (no separating comma) or one
// value to `out`; the caller places the commas.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chan_core/analysis.hpp"
#include "chan_core/mtf.hpp"
#include "common/parallel_parts.hpp"

namespace vd::chan {

class JsonOut;  // chan/json_text.hpp

// {"timeframe":...,"analysis":{...}}: the answer of the single-frame commands.
std::string chan_analyze_response_json(std::string_view timeframe, const chan_core::ChanAnalysis& analysis);
// The same text in pieces, in order (the parts written on several threads).
std::vector<std::string> chan_analyze_response_pieces(std::string_view timeframe,
                                                      const chan_core::ChanAnalysis& analysis);

// The same text as a head and the parts that follow it, to be written in
// order on up to `threads` threads (common/parallel_parts.hpp). The parts
// refer to `analysis`, which must outlive their writing.
struct ChanDocumentParts {
  std::string head;
  std::vector<TextPart> parts;
  unsigned threads = 1;
};
ChanDocumentParts chan_analyze_response_parts(std::string_view timeframe, const chan_core::ChanAnalysis& analysis);

// {"analysis":{...}}: the answer of the multi-timeframe commands.
std::string chan_mtf_analyze_response_json(const chan_core::ChanMtfAnalysis& analysis);

// "analysis":{...}: the multi-timeframe document; "nodes":[...]: its nodes.
void serialize_chan_mtf_analysis(JsonOut& out, const chan_core::ChanMtfAnalysis& analysis);
void serialize_chan_mtf_nodes(JsonOut& out, std::span<const chan_core::ChanMtfNode> nodes);

// "analysis":{...}: one frame document.
void serialize_chan_analysis(JsonOut& out, const chan_core::ChanAnalysis& analysis);

// "schemaVersion", "algorithmVersion" and "ruleProfile", which both documents
// begin with.
void serialize_chan_header(JsonOut& out, std::uint32_t schema_version, std::string_view algorithm_version,
                           std::string_view rule_profile);

// Shared fields of the structure records.
void serialize_chan_direction(JsonOut& out, std::string_view key, chan_core::ChanDirection value);
void serialize_chan_state(JsonOut& out, std::string_view key, chan_core::ChanStructureState value);
void serialize_chan_evidence(JsonOut& out, std::span<const chan_core::ChanRuleEvidence> evidence);
void serialize_chan_source_range(JsonOut& out, std::size_t first_index, std::size_t last_index);
void serialize_chan_source_time_range(JsonOut& out, std::int64_t start_ms, std::int64_t end_ms_exclusive);

// Items [first, last) of a section's list, for a section written in parts:
// the key and '[' come with the list's first item, the ']' with its last,
// so that the parts written one after another are the whole section.
struct ItemRange {
  std::size_t first = 0;
  std::size_t last = 0;
};

// The sections of the stages, each as `"key":[...]`, or one part of it.
void serialize_chan_combined_bars(JsonOut& out, std::span<const chan_core::CombinedBar> bars);
void serialize_chan_combined_bars(JsonOut& out, std::span<const chan_core::CombinedBar> bars, ItemRange part);
void serialize_chan_fractals(JsonOut& out, std::span<const chan_core::Fractal> fractals);
void serialize_chan_fractals(JsonOut& out, std::span<const chan_core::Fractal> fractals, ItemRange part);
void serialize_chan_bis(JsonOut& out, std::span<const chan_core::Stroke> bis);
void serialize_chan_bis(JsonOut& out, std::span<const chan_core::Stroke> bis, ItemRange part);
// "segments" and "featureElements" (the latter also inside each segment).
void serialize_chan_segments(JsonOut& out, std::span<const chan_core::ChanSegment> segments);
void serialize_chan_feature_elements(JsonOut& out, std::span<const chan_core::ChanFeatureElement> elements);
// One segment hypothesis as an object; "currentSegmentHypothesis" (null when
// absent) and "segmentHypothesisHistory" as members.
void serialize_chan_segment_hypothesis(JsonOut& out, const chan_core::ChanSegmentHypothesis& hypothesis);
void serialize_current_segment_hypothesis(JsonOut& out,
                                          const std::optional<chan_core::ChanSegmentHypothesis>& current);
void serialize_segment_hypothesis_history(JsonOut& out,
                                          std::span<const chan_core::ChanSegmentHypothesis> history);
void serialize_chan_zhongshus(JsonOut& out, std::span<const chan_core::Zhongshu> centres);
void serialize_chan_trends(JsonOut& out, std::span<const chan_core::Trend> trends);
// "divergences", and one leg object as `"key":{...}`.
void serialize_chan_divergences(JsonOut& out, std::span<const chan_core::Divergence> divergences);
void serialize_divergence_leg(JsonOut& out, std::string_view key, const chan_core::DivergenceLeg& leg);
void serialize_chan_buy_sell_points(JsonOut& out, std::span<const chan_core::BuySellPoint> points);
void serialize_chan_momentum(JsonOut& out, std::span<const chan_core::MomentumPoint> points);
void serialize_chan_momentum(JsonOut& out, std::span<const chan_core::MomentumPoint> points, ItemRange part);

// "level":"segment" for the segment level, "bi" for any other.
void serialize_chan_level(JsonOut& out, chan_core::StructureLevel level);

}  // namespace vd::chan
