#include "chan/chan_document.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "chan/json_text.hpp"
#include "common/parallel_parts.hpp"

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

namespace {

// Items per part of the long sections (a record per raw or combined bar):
// parts of a few megabytes for the threads to share.
// A section is cut into about kPartsPerSection parts of at least
// kFewestPartItems and at most kMostPartItems items: a reply sent while it is
// written has its first parts on their way early, and a long section is not
// cut into more pieces than its writing gains from.
constexpr std::size_t kPartsPerSection = 16;
constexpr std::size_t kFewestPartItems = 1024;
constexpr std::size_t kMostPartItems = 8192;

// Threads that write one document at most.
constexpr unsigned kMostDocumentWriters = 6;

// Adds `section`, in parts or in one, `before` written ahead of its first
// part; `item_bytes` is about an item's text.
template <class T, class Write>
void add_section(std::vector<TextPart>& parts, std::span<const T> items, bool in_parts, std::size_t item_bytes,
                 const char* before, Write write) {
  const std::size_t part_items = in_parts
                                     ? std::clamp(items.size() / kPartsPerSection, kFewestPartItems, kMostPartItems)
                                     : std::numeric_limits<std::size_t>::max();
  std::size_t first = 0;
  do {
    const std::size_t last = std::min(items.size(), first + part_items);
    parts.push_back({64 + (last - first) * item_bytes, [=](std::string& text) {
                       JsonOut out(text);
                       if (first == 0) out += before;
                       write(out, items, ItemRange{first, last});
                     }});
    first = last;
  } while (first < items.size());
}

// The frame document, "analysis":{...}, as parts in document order.
std::vector<TextPart> analysis_parts(const chan_core::ChanAnalysis& a, bool in_parts) {
  std::vector<TextPart> parts;
  parts.push_back({1024, [&a](std::string& text) {
                     JsonOut out(text);
                     key(out, "analysis");
                     out += '{';
                     serialize_chan_header(out, a.schema_version, a.algorithm_version, a.rule_profile);
                     member(out, "rawBarCount", [&] { integer(out, a.raw_bar_count); });
                     out += ',';
                   }});
  // Sized from measured record lengths, with room for long times and prices.
  add_section(parts, std::span(a.combined_bars), in_parts, 480, "",
              [](JsonOut& out, auto items, ItemRange r) { serialize_chan_combined_bars(out, items, r); });
  add_section(parts, std::span(a.fractals), in_parts, 380, ",",
              [](JsonOut& out, auto items, ItemRange r) { serialize_chan_fractals(out, items, r); });
  add_section(parts, std::span(a.bis), in_parts, 1000, ",",
              [](JsonOut& out, auto items, ItemRange r) { serialize_chan_bis(out, items, r); });
  parts.push_back({1024 + a.segments.size() * 8000 + a.segment_hypothesis_history.size() * 8000 +
                       a.zhongshus.size() * 2000 + a.trends.size() * 1000,
                   [&a](std::string& text) {
                     JsonOut out(text);
                     out += ',';
                     serialize_chan_segments(out, a.segments);
                     // Both hypothesis members are left out when there is none
                     // (always in the first generation).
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
                   }});
  add_section(parts, std::span(a.momentum), in_parts, 170, "",
              [](JsonOut& out, auto items, ItemRange r) { serialize_chan_momentum(out, items, r); });
  parts.push_back({1024 + a.divergences.size() * 2000 + a.buy_sell_points.size() * 1000, [&a](std::string& text) {
                     JsonOut out(text);
                     out += ',';
                     serialize_chan_divergences(out, a.divergences);
                     out += ',';
                     serialize_chan_buy_sell_points(out, a.buy_sell_points);
                     out += '}';
                   }});
  return parts;
}

}  // namespace

void serialize_chan_analysis(JsonOut& out, const chan_core::ChanAnalysis& a) {
  const std::vector<TextPart> parts = analysis_parts(a, false);
  out.append_through([&](std::string& text) {
    for (const TextPart& part : parts) part.write(text);
  });
}

ChanDocumentParts chan_analyze_response_parts(std::string_view timeframe, const chan_core::ChanAnalysis& analysis) {
  ChanDocumentParts document;
  {
    JsonOut out(document.head);
    out += '{';
    key(out, "timeframe");
    string(out, timeframe);
    out += ',';
  }
  // A document over 100,000 bars is about 50 MB: its parts are written on a
  // few threads and joined.
  document.parts = analysis_parts(analysis, true);
  document.parts.push_back({1, [](std::string& text) { text += '}'; }});
  std::size_t bytes = 0;
  for (const TextPart& part : document.parts) bytes += part.bytes_hint;
  document.threads = writer_threads(bytes, kMostDocumentWriters);
  return document;
}

std::vector<std::string> chan_analyze_response_pieces(std::string_view timeframe,
                                                      const chan_core::ChanAnalysis& analysis) {
  ChanDocumentParts document = chan_analyze_response_parts(timeframe, analysis);
  return write_parts(std::move(document.head), document.parts, document.threads);
}

std::string chan_analyze_response_json(std::string_view timeframe, const chan_core::ChanAnalysis& analysis) {
  return joined(chan_analyze_response_pieces(timeframe, analysis));
}

}  // namespace vd::chan
