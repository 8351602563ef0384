// The records of the stages, as the frame document writes them.
#include "chan/chan_document.hpp"
#include "chan/json_text.hpp"

namespace vd::chan {

using namespace json_text;

namespace {

void moment(std::string& out, std::string_view index_key, std::string_view time_key, const chan_core::ChanMoment& m) {
  member(out, index_key, [&] { optional_integer(out, m.raw_index); });
  member(out, time_key, [&] { optional_integer(out, m.time_ms); });
}

template <class T, class F>
void section(std::string& out, std::string_view k, std::span<const T> items, F&& write_item) {
  key(out, k);
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    write_item(items[i]);
    out += '}';
  }
  out += ']';
}

}  // namespace

void serialize_chan_combined_bars(std::string& out, std::span<const chan_core::CombinedBar> bars) {
  section(out, "combinedBars", bars, [&](const chan_core::CombinedBar& b) {
    key(out, "id");
    word(out, b.id);
    member(out, "logicalIndex", [&] { integer(out, b.logical_index); });
    out += ',';
    serialize_chan_source_range(out, b.start_raw_index, b.end_raw_index);
    member(out, "sourceIndices", [&] {
      out += '[';
      for (std::size_t i = b.start_raw_index; i <= b.end_raw_index; ++i) {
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
    member(out, "state", [&] { word(out, b.confirmed ? "confirmed" : "developing"); });
    member(out, "revision", [&] { integer(out, b.revision); });
  });
}

void serialize_chan_fractals(std::string& out, std::span<const chan_core::Fractal> fractals) {
  section(out, "fractals", fractals, [&](const chan_core::Fractal& f) {
    key(out, "id");
    word(out, f.id);
    member(out, "kind", [&] { word(out, chan_core::fractal_kind_text(f.kind)); });
    out += ',';
    serialize_chan_state(out, "state", f.state);
    member(out, "combinedIndex", [&] { integer(out, f.combined_index); });
    member(out, "eventRawIndex", [&] { integer(out, f.event_raw_index); });
    member(out, "eventTimeMs", [&] { integer(out, f.event_time_ms); });
    member(out, "price", [&] { number(out, f.price); });
    moment(out, "confirmedAtRawIndex", "confirmedAtTimeMs", f.confirmed_at);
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

void serialize_chan_bis(std::string& out, std::span<const chan_core::Stroke> bis) {
  section(out, "bis", bis, [&](const chan_core::Stroke& s) {
    key(out, "id");
    word(out, s.id);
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
    moment(out, "structurallyCompletedAtRawIndex", "structurallyCompletedAtTimeMs", s.structurally_completed_at);
    moment(out, "confirmedAtRawIndex", "confirmedAtTimeMs", s.confirmed_at);
    member(out, "revision", [&] { integer(out, s.revision); });
    out += ',';
    serialize_chan_evidence(out, s.evidence);
  });
}

void serialize_chan_momentum(std::string& out, std::span<const chan_core::MomentumPoint> points) {
  section(out, "momentum", points, [&](const chan_core::MomentumPoint& p) {
    key(out, "rawIndex");
    integer(out, p.raw_index);
    member(out, "timeMs", [&] { integer(out, p.time_ms); });
    member(out, "macdLine", [&] { number(out, p.macd_line); });
    member(out, "signalLine", [&] { number(out, p.signal_line); });
    member(out, "histogram", [&] { number(out, p.histogram); });
  });
}

}  // namespace vd::chan
