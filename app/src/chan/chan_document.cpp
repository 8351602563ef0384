#include "chan/chan_document.hpp"

#include "chan/json_text.hpp"

namespace vd::chan {

using namespace json_text;

void serialize_chan_direction(JsonOut& out, std::string_view k, chan_core::ChanDirection value) {
  key(out, k);
  word(out, chan_core::direction_text(value));
}

void serialize_chan_state(JsonOut& out, std::string_view k, chan_core::ChanStructureState value) {
  key(out, k);
  word(out, chan_core::state_text(value));
}

void serialize_chan_evidence(JsonOut& out, std::span<const chan_core::ChanRuleEvidence> evidence) {
  key(out, "evidence");
  out += '[';
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"ruleId\":";
    word(out, evidence[i].rule_id);
    out += ",\"status\":";
    word(out, chan_core::evidence_status_text(evidence[i].status));
    out += '}';
  }
  out += ']';
}

void serialize_chan_level(JsonOut& out, chan_core::StructureLevel level) {
  key(out, "level");
  word(out, level == chan_core::StructureLevel::Segment ? "segment" : "bi");
}

void serialize_chan_source_range(JsonOut& out, std::size_t first_index, std::size_t last_index) {
  out += "\"sourceRange\":{\"startRawIndex\":";
  integer(out, first_index);
  out += ",\"endRawIndex\":";
  integer(out, last_index);
  out += '}';
}

void serialize_chan_source_time_range(JsonOut& out, std::int64_t start_ms, std::int64_t end_ms_exclusive) {
  out += "\"sourceTimeRange\":{\"startTimeMs\":";
  integer(out, start_ms);
  out += ",\"endTimeMsExclusive\":";
  integer(out, end_ms_exclusive);
  out += '}';
}

void serialize_chan_header(JsonOut& out, std::uint32_t schema_version, std::string_view algorithm_version,
                           std::string_view rule_profile) {
  key(out, "schemaVersion");
  integer(out, schema_version);
  member(out, "algorithmVersion", [&] { word(out, algorithm_version); });
  member(out, "ruleProfile", [&] { word(out, rule_profile); });
}

void serialize_chan_analysis(JsonOut& out, const chan_core::ChanAnalysis& a) {
  key(out, "analysis");
  out += '{';
  serialize_chan_header(out, a.schema_version, a.algorithm_version, a.rule_profile);
  member(out, "rawBarCount", [&] { integer(out, a.raw_bar_count); });
  out += ',';
  serialize_chan_combined_bars(out, a.combined_bars);
  out += ',';
  serialize_chan_fractals(out, a.fractals);
  out += ',';
  serialize_chan_bis(out, a.bis);
  out += ',';
  serialize_chan_segments(out, a.segments);
  // Both hypothesis members are left out when there is none (always in the
  // first generation).
  if (a.current_segment_hypothesis) {
    out += ',';
    serialize_current_segment_hypothesis(out, a.current_segment_hypothesis);
  }
  if (!a.segment_hypothesis_history.empty()) {
    out += ',';
    serialize_segment_hypothesis_history(out, a.segment_hypothesis_history);
  }
  out += ',';
  serialize_chan_zhongshus(out, a.zhongshus);
  out += ',';
  serialize_chan_trends(out, a.trends);
  out += ',';
  serialize_chan_momentum(out, a.momentum);
  out += ',';
  serialize_chan_divergences(out, a.divergences);
  out += ',';
  serialize_chan_buy_sell_points(out, a.buy_sell_points);
  out += '}';
}

std::string chan_analyze_response_json(std::string_view timeframe, const chan_core::ChanAnalysis& analysis) {
  std::string text;
  {
    JsonOut out(text);
    // Sized from measured record lengths (with room for long times and
    // prices), so that the large answers are not copied while they grow.
    out.reserve(1024 + analysis.combined_bars.size() * 480 + analysis.momentum.size() * 170 +
                analysis.fractals.size() * 380 + analysis.bis.size() * 1000 + analysis.segments.size() * 8000 +
                analysis.segment_hypothesis_history.size() * 8000 + analysis.zhongshus.size() * 2000);
    out += '{';
    key(out, "timeframe");
    string(out, timeframe);
    out += ',';
    serialize_chan_analysis(out, analysis);
    out += '}';
  }
  return text;
}

}  // namespace vd::chan
