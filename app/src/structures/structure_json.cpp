#include "structures/structure_json.hpp"

#include <string_view>
#include <vector>

#include "common/float_text.hpp"
#include "dispatch/reply.hpp"

namespace vd::structures {
namespace {

// Writes one object member at a time, commas included.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  ObjectWriter& text(std::string_view key, std::string_view v) {
    name(key);
    out_ += dispatch::json_quote(v);
    return *this;
  }
  ObjectWriter& num(std::string_view key, double v) {
    name(key);
    append_json_number(out_, v);
    return *this;
  }
  ObjectWriter& integer(std::string_view key, std::int64_t v) {
    name(key);
    out_ += std::to_string(v);
    return *this;
  }
  ObjectWriter& unsigned_integer(std::string_view key, std::uint64_t v) {
    name(key);
    out_ += std::to_string(v);
    return *this;
  }
  ObjectWriter& ids(std::string_view key, const std::vector<std::string>& v) {
    std::string& o = name(key);
    o += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) o += ',';
      o += dispatch::json_quote(v[i]);
    }
    o += ']';
    return *this;
  }
  ObjectWriter& boolean(std::string_view key, bool v) {
    name(key);
    out_ += v ? "true" : "false";
    return *this;
  }
  // The caller writes the key and the value right after.
  std::string& next_member() {
    if (!first_) out_ += ',';
    first_ = false;
    return out_;
  }
  // The caller writes the value right after.
  std::string& name(std::string_view key) {
    next_member();
    out_ += '"';
    out_ += key;
    out_ += "\":";
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

template <class T, class F>
void write_list(std::string& out, std::span<const T> items, F write_one) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write_one(out, items[i]);
  }
  out += ']';
}

void write_signal(std::string& o, const structure::ChanlunTradeSignal& s) {
  ObjectWriter(o)
      .text("id", s.id)
      .text("kind", s.kind)
      .text("side", s.side)
      .num("timeMs", s.time_ms)
      .unsigned_integer("index", s.index)
      .num("price", s.price)
      .num("invalidationPrice", s.invalidation_price)
      .unsigned_integer("score", s.score)
      .text("label", s.label)
      .text("reason", s.reason)
      .ids("strokeIds", s.stroke_ids)
      .ids("centerIds", s.center_ids)
      .ids("trendIds", s.trend_ids);
}

void write_pattern(std::string& out, const structure::HarmonicPattern& p) {
  ObjectWriter w(out);
  w.text("id", p.id).text("name", p.name).text("direction", p.direction);
  write_list<structure::HarmonicPoint>(w.name("points"), p.points, [](std::string& o, const structure::HarmonicPoint& q) {
    ObjectWriter(o).text("key", q.key).integer("index", q.index).num("timeMs", q.time_ms).num("price", q.price);
  });
  ObjectWriter(w.name("ratios"))
      .num("abXa", p.ratios.ab_xa)
      .num("bcAb", p.ratios.bc_ab)
      .num("cdBc", p.ratios.cd_bc)
      .num("adXa", p.ratios.ad_xa);
  ObjectWriter(w.name("prz"))
      .num("startMs", p.prz.start_ms)
      .num("endMs", p.prz.end_ms)
      .num("top", p.prz.top)
      .num("bottom", p.prz.bottom);
  w.integer("score", p.score).text("quality", p.quality).boolean("forming", p.forming);
}

}  // namespace

void write_supply_demand_zones(std::string& out, std::span<const structure::SupplyDemandZone> zones) {
  write_list(out, zones, [](std::string& o, const structure::SupplyDemandZone& z) {
    ObjectWriter(o)
        .text("id", z.id)
        .text("kind", z.kind)
        .text("source", z.source)
        .text("timeframe", z.timeframe)
        .num("startMs", z.start_ms)
        .num("endMs", z.end_ms)
        .num("top", z.top)
        .num("bottom", z.bottom)
        .text("status", z.status)
        .text("strength", z.strength)
        .text("grade", z.grade)
        .integer("score", z.score)
        .integer("touches", z.touches)
        .integer("breaks", z.breaks)
        .num("width", z.width)
        .num("atr", z.atr)
        .num("departureMove", z.departure_move)
        .num("invalidationPrice", z.invalidation_price);
  });
}

void write_smc_output(std::string& out, const structure::SmcOutput& smc) {
  ObjectWriter w(out);
  write_list<structure::SmcSwing>(w.name("swings"), smc.swings, [](std::string& o, const structure::SmcSwing& s) {
    ObjectWriter(o).text("id", s.id).integer("index", s.index).text("kind", s.kind).num("timeMs", s.time_ms).num(
        "price", s.price);
  });
  write_list<structure::SmcEvent>(w.name("events"), smc.events, [](std::string& o, const structure::SmcEvent& e) {
    ObjectWriter(o)
        .text("id", e.id)
        .text("kind", e.kind)
        .text("direction", e.direction)
        .num("timeMs", e.time_ms)
        .num("price", e.price)
        .integer("barIndex", e.bar_index)
        .num("swingTimeMs", e.swing_time_ms)
        .integer("swingIndex", e.swing_index)
        .text("label", e.label)
        .integer("score", e.score);
  });
  write_list<structure::SmcZone>(w.name("zones"), smc.zones, [](std::string& o, const structure::SmcZone& z) {
    ObjectWriter zw(o);
    zw.text("id", z.id)
        .text("kind", z.kind)
        .text("source", z.source)
        .text("direction", z.direction)
        .num("startMs", z.start_ms)
        .num("endMs", z.end_ms)
        .num("top", z.top)
        .num("bottom", z.bottom)
        .text("status", z.status)
        .integer("score", z.score)
        .text("label", z.label);
    if (z.origin_event_id) zw.text("originEventId", *z.origin_event_id);
  });
}

void write_harmonic_output(std::string& out, const structure::HarmonicOutput& h) {
  ObjectWriter w(out);
  write_list<structure::HarmonicPattern>(w.name("patterns"), h.patterns, write_pattern);
  write_list<structure::HarmonicPattern>(w.name("forming"), h.forming, write_pattern);
  write_list<structure::HarmonicPivot>(w.name("pivots"), h.pivots, [](std::string& o, const structure::HarmonicPivot& p) {
    ObjectWriter(o).integer("index", p.index).text("kind", p.kind).num("timeMs", p.time_ms).num("price", p.price);
  });
}

void serialize_chanlun_signals(std::string& out, std::span<const structure::ChanlunTradeSignal> signals) {
  out += "\"signals\":";
  write_list(out, signals, write_signal);
}

void write_chanlun_output(std::string& out, const structure::ChanlunOutputDto& c) {
  ObjectWriter w(out);
  write_list<structure::ChanlunFractal>(w.name("fractals"), c.fractals, [](std::string& o, const structure::ChanlunFractal& f) {
    ObjectWriter(o)
        .text("id", f.id)
        .unsigned_integer("index", f.index)
        .text("kind", f.kind)
        .num("timeMs", f.time_ms)
        .num("price", f.price)
        .num("high", f.high)
        .num("low", f.low);
  });
  write_list<structure::ChanlunStroke>(w.name("strokes"), c.strokes, [](std::string& o, const structure::ChanlunStroke& s) {
    ObjectWriter(o)
        .text("id", s.id)
        .text("direction", s.direction)
        .text("startFractalId", s.start_fractal_id)
        .text("endFractalId", s.end_fractal_id)
        .unsigned_integer("startIndex", s.start_index)
        .unsigned_integer("endIndex", s.end_index)
        .num("startMs", s.start_ms)
        .num("endMs", s.end_ms)
        .num("startPrice", s.start_price)
        .num("endPrice", s.end_price)
        .num("high", s.high)
        .num("low", s.low)
        .unsigned_integer("score", s.score)
        .text("label", s.label);
  });
  write_list<structure::ChanlunCenter>(w.name("centers"), c.centers, [](std::string& o, const structure::ChanlunCenter& z) {
    ObjectWriter(o)
        .text("id", z.id)
        .num("startMs", z.start_ms)
        .num("endMs", z.end_ms)
        .num("top", z.top)
        .num("bottom", z.bottom)
        .text("status", z.status)
        .ids("strokeIds", z.stroke_ids)
        .unsigned_integer("score", z.score)
        .text("label", z.label);
  });
  write_list<structure::ChanlunSegment>(w.name("segments"), c.segments, [](std::string& o, const structure::ChanlunSegment& s) {
    ObjectWriter(o)
        .text("id", s.id)
        .text("direction", s.direction)
        .num("startMs", s.start_ms)
        .num("endMs", s.end_ms)
        .unsigned_integer("startIndex", s.start_index)
        .unsigned_integer("endIndex", s.end_index)
        .num("startPrice", s.start_price)
        .num("endPrice", s.end_price)
        .num("high", s.high)
        .num("low", s.low)
        .ids("strokeIds", s.stroke_ids)
        .ids("centerIds", s.center_ids)
        .unsigned_integer("score", s.score)
        .text("label", s.label);
  });
  write_list<structure::ChanlunTrend>(w.name("trends"), c.trends, [](std::string& o, const structure::ChanlunTrend& t) {
    ObjectWriter(o)
        .text("id", t.id)
        .text("kind", t.kind)
        .text("direction", t.direction)
        .num("startMs", t.start_ms)
        .num("endMs", t.end_ms)
        .num("top", t.top)
        .num("bottom", t.bottom)
        .ids("segmentIds", t.segment_ids)
        .ids("centerIds", t.center_ids)
        .unsigned_integer("score", t.score)
        .text("label", t.label);
  });
  serialize_chanlun_signals(w.next_member(), c.signals);
}

void write_chanlun_linkage(std::string& out, const structure::ChanlunLevelLinkageDto& d) {
  ObjectWriter(out)
      .text("primaryTimeframe", d.primary_timeframe)
      .text("secondaryTimeframe", d.secondary_timeframe)
      .text("primaryDirection", d.primary_direction)
      .text("secondaryDirection", d.secondary_direction)
      .text("alignment", d.alignment)
      .unsigned_integer("score", d.score)
      .text("label", d.label);
}

void write_structure_batch(std::string& out, const structure::StructureBatchResult& b) {
  ObjectWriter w(out);
  write_supply_demand_zones(w.name("supplyDemandZones"), b.supply_demand_zones);
  write_smc_output(w.name("smc"), b.smc);
  write_harmonic_output(w.name("harmonic"), b.harmonic);
  write_chanlun_output(w.name("chanlun"), b.chanlun);
}

}  // namespace vd::structures
