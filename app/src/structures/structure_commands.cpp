#include "structures/structure_commands.hpp"

#include <cmath>
#include <functional>
#include <optional>

#include "bars/page_bars.hpp"
#include "common/json_strict.hpp"
#include "structure_core/batch.hpp"
#include "structure_core/harmonic.hpp"
#include "structure_core/smc.hpp"
#include "structure_core/supply_demand.hpp"
#include "structures/structure_json.hpp"

namespace vd::structures {
namespace {

using json::Json;
using structure::BarDto;

std::string invalid_length(std::size_t got, std::string_view expected) {
  return "invalid length " + std::to_string(got) + ", expected " + std::string(expected);
}

// One field of a record read from an object or from an array in declaration
// order. `read` gets a non-null value.
struct Field {
  std::string_view key;
  std::function<Result<void, std::string>(const Json&)> read;
};

Result<void, std::string> read_record(const Json& v, std::string_view record, std::span<const Field> fields,
                                      std::size_t least_elements) {
  const std::string struct_name = "struct " + std::string(record);
  if (v.is_object()) {
    for (const Field& f : fields) {
      const Json* m = json::find_member(v, f.key);
      if (m == nullptr || m->is_null()) continue;
      VD_TRY(f.read(*m));
    }
    return {};
  }
  if (v.is_array()) {
    if (v.size() < least_elements || v.size() > fields.size()) {
      return unexpected(invalid_length(v.size(), struct_name + " with " + std::to_string(fields.size()) + " elements"));
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i].is_null()) continue;
      VD_TRY(fields[i].read(v[i]));
    }
    return {};
  }
  return unexpected(json::invalid_type(v, struct_name));
}

Field number(std::string_view key, std::optional<double>& out) {
  return {key, [&out](const Json& v) -> Result<void, std::string> {
            if (!v.is_number()) return unexpected(json::invalid_type(v, "f64"));
            out = v.get<double>();
            return {};
          }};
}
Field boolean(std::string_view key, std::optional<bool>& out) {
  return {key, [&out](const Json& v) -> Result<void, std::string> {
            if (!v.is_boolean()) return unexpected(json::invalid_type(v, "a boolean"));
            out = v.get<bool>();
            return {};
          }};
}
Field text(std::string_view key, std::optional<std::string>& out) {
  return {key, [&out](const Json& v) -> Result<void, std::string> {
            if (!v.is_string()) return unexpected(json::invalid_type(v, "a string"));
            out = v.get<std::string>();
            return {};
          }};
}

Result<structure::SupplyDemandSettings, std::string> read_supply_demand_settings(const Json& v) {
  structure::SupplyDemandSettings s;
  const Field fields[] = {text("mode", s.mode),
                          text("zoneSide", s.zone_side),
                          boolean("showRetests", s.show_retests),
                          boolean("highQualityOnly", s.high_quality_only),
                          number("minScore", s.min_score),
                          number("maxZones", s.max_zones)};
  VD_TRY(read_record(v, "SupplyDemandSettings", fields, std::size(fields)));
  return s;
}

Result<structure::SmcSettings, std::string> read_smc_settings(const Json& v) {
  structure::SmcSettings s;
  const Field fields[] = {number("swingLeft", s.swing_left),
                          number("swingRight", s.swing_right),
                          number("maxEvents", s.max_events),
                          number("maxZones", s.max_zones),
                          number("maxFvgZones", s.max_fvg_zones),
                          number("maxOrderBlocks", s.max_order_blocks),
                          number("maxAgeBars", s.max_age_bars),
                          boolean("showMitigated", s.show_mitigated),
                          boolean("showBroken", s.show_broken)};
  VD_TRY(read_record(v, "SmcSettings", fields, std::size(fields)));
  return s;
}

Result<structure::HarmonicSettings, std::string> read_harmonic_settings(const Json& v) {
  structure::HarmonicSettings s;
  const Field fields[] = {number("swingLeft", s.swing_left),         number("swingRight", s.swing_right),
                          number("maxAgeBars", s.max_age_bars),      number("maxPatterns", s.max_patterns),
                          number("minScore", s.min_score),           boolean("includeForming", s.include_forming)};
  VD_TRY(read_record(v, "HarmonicSettings", fields, std::size(fields)));
  return s;
}

Result<structure::ChanlunSettings, std::string> read_chanlun_settings(const Json& v) {
  structure::ChanlunSettings s;
  const Field fields[] = {number("fractalLeft", s.fractal_left),
                          number("fractalRight", s.fractal_right),
                          number("minStrokeBars", s.min_stroke_bars),
                          number("minStrokeAtrMultiple", s.min_stroke_atr_multiple),
                          number("maxFractals", s.max_fractals),
                          number("maxStrokes", s.max_strokes),
                          number("maxCenters", s.max_centers),
                          number("maxSegments", s.max_segments),
                          number("maxTrends", s.max_trends),
                          number("maxSignals", s.max_signals)};
  VD_TRY(read_record(v, "ChanlunSettings", fields, std::size(fields)));
  return s;
}

// A record whose every key is required and whose values may not be null, as
// an object or as an array of exactly its values in key order.
Result<void, std::string> read_full_record(const Json& v, std::string_view record, std::span<const Field> fields) {
  const std::string struct_name = "struct " + std::string(record);
  if (v.is_object()) {
    for (const Field& f : fields) {
      const Json* m = json::find_member(v, f.key);
      if (m == nullptr) return unexpected(json::missing_field(f.key));
      VD_TRY(f.read(*m));
    }
    return {};
  }
  if (v.is_array()) {
    if (v.size() != fields.size()) {
      return unexpected(invalid_length(v.size(), struct_name + " with " + std::to_string(fields.size()) + " elements"));
    }
    for (std::size_t i = 0; i < v.size(); ++i) VD_TRY(fields[i].read(v[i]));
    return {};
  }
  return unexpected(json::invalid_type(v, struct_name));
}

Field req_text(std::string_view key, std::string& out) {
  return {key, [&out](const Json& v) -> Result<void, std::string> {
            if (!v.is_string()) return unexpected(json::invalid_type(v, "a string"));
            out = v.get<std::string>();
            return {};
          }};
}
Field req_number(std::string_view key, double& out) {
  return {key, [&out](const Json& v) -> Result<void, std::string> {
            if (!v.is_number()) return unexpected(json::invalid_type(v, "f64"));
            out = v.get<double>();
            return {};
          }};
}
Field req_integer(std::string_view key, std::uint64_t& out) {
  return {key, [&out](const Json& v) -> Result<void, std::string> {
            if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
              out = v.get<std::uint64_t>();
              return {};
            }
            if (v.is_number_integer() && !v.is_number_unsigned()) {
              out = static_cast<std::uint64_t>(v.get<std::int64_t>());
              return {};
            }
            return unexpected(json::invalid_type(v, "i64"));
          }};
}
Field req_ids(std::string_view key, std::vector<std::string>& out) {
  return {key, [&out](const Json& v) -> Result<void, std::string> {
            if (!v.is_array()) return unexpected(json::invalid_type(v, "a sequence"));
            out.clear();
            for (const Json& e : v) {
              if (!e.is_string()) return unexpected(json::invalid_type(e, "a string"));
              out.push_back(e.get<std::string>());
            }
            return {};
          }};
}

template <class T, class F>
Result<void, std::string> read_items(const Json& root, std::string_view key, std::vector<T>& out, F fields_of) {
  const Json* list = json::find_member(root, key);
  if (list == nullptr) return unexpected(json::missing_field(key));
  if (!list->is_array()) return unexpected(json::invalid_type(*list, "a sequence"));
  for (const Json& item : *list) {
    T x;
    const auto [name, fields] = fields_of(x);
    VD_TRY(read_full_record(item, name, fields));
    out.push_back(std::move(x));
  }
  return {};
}

Result<structure::ChanlunOutputDto, std::string> read_chanlun_output(const Json& v) {
  using namespace structure;
  if (!v.is_object()) return unexpected(json::invalid_type(v, "struct ChanlunOutputDto"));
  ChanlunOutputDto o;
  VD_TRY(read_items(v, "fractals", o.fractals, [](ChanlunFractal& f) {
    return std::pair{"ChanlunFractalDto", std::vector<Field>{req_text("id", f.id), req_integer("index", f.index),
                                                             req_text("kind", f.kind), req_number("timeMs", f.time_ms),
                                                             req_number("price", f.price), req_number("high", f.high),
                                                             req_number("low", f.low)}};
  }));
  VD_TRY(read_items(v, "strokes", o.strokes, [](ChanlunStroke& s) {
    return std::pair{"ChanlunStrokeDto",
                     std::vector<Field>{req_text("id", s.id), req_text("direction", s.direction),
                                        req_text("startFractalId", s.start_fractal_id),
                                        req_text("endFractalId", s.end_fractal_id), req_integer("startIndex", s.start_index),
                                        req_integer("endIndex", s.end_index), req_number("startMs", s.start_ms),
                                        req_number("endMs", s.end_ms), req_number("startPrice", s.start_price),
                                        req_number("endPrice", s.end_price), req_number("high", s.high),
                                        req_number("low", s.low), req_integer("score", s.score), req_text("label", s.label)}};
  }));
  VD_TRY(read_items(v, "centers", o.centers, [](ChanlunCenter& z) {
    return std::pair{"ChanlunCenterDto",
                     std::vector<Field>{req_text("id", z.id), req_number("startMs", z.start_ms), req_number("endMs", z.end_ms),
                                        req_number("top", z.top), req_number("bottom", z.bottom),
                                        req_text("status", z.status), req_ids("strokeIds", z.stroke_ids),
                                        req_integer("score", z.score), req_text("label", z.label)}};
  }));
  VD_TRY(read_items(v, "segments", o.segments, [](ChanlunSegment& s) {
    return std::pair{"ChanlunSegmentDto",
                     std::vector<Field>{req_text("id", s.id), req_text("direction", s.direction),
                                        req_number("startMs", s.start_ms), req_number("endMs", s.end_ms),
                                        req_integer("startIndex", s.start_index), req_integer("endIndex", s.end_index),
                                        req_number("startPrice", s.start_price), req_number("endPrice", s.end_price),
                                        req_number("high", s.high), req_number("low", s.low),
                                        req_ids("strokeIds", s.stroke_ids), req_ids("centerIds", s.center_ids),
                                        req_integer("score", s.score), req_text("label", s.label)}};
  }));
  VD_TRY(read_items(v, "trends", o.trends, [](ChanlunTrend& t) {
    return std::pair{"ChanlunTrendDto",
                     std::vector<Field>{req_text("id", t.id), req_text("kind", t.kind), req_text("direction", t.direction),
                                        req_number("startMs", t.start_ms), req_number("endMs", t.end_ms),
                                        req_number("top", t.top), req_number("bottom", t.bottom),
                                        req_ids("segmentIds", t.segment_ids), req_ids("centerIds", t.center_ids),
                                        req_integer("score", t.score), req_text("label", t.label)}};
  }));
  VD_TRY(read_items(v, "signals", o.signals, [](ChanlunTradeSignal& s) {
    return std::pair{"ChanlunTradeSignalDto",
                     std::vector<Field>{req_text("id", s.id), req_text("kind", s.kind), req_text("side", s.side),
                                        req_number("timeMs", s.time_ms), req_integer("index", s.index),
                                        req_number("price", s.price), req_number("invalidationPrice", s.invalidation_price),
                                        req_integer("score", s.score), req_text("label", s.label),
                                        req_text("reason", s.reason), req_ids("strokeIds", s.stroke_ids),
                                        req_ids("centerIds", s.center_ids), req_ids("trendIds", s.trend_ids)}};
  }));
  return o;
}

// A reader that stores what `read` gives into `target`.
template <class T>
std::function<Result<void, std::string>(const Json&)> assign_from(Result<T, std::string> (*read)(const Json&), T& target) {
  return [read, &target](const Json& v) -> Result<void, std::string> {
    auto r = read(v);
    if (!r) return unexpected(std::move(r).error());
    target = std::move(r).value();
    return {};
  };
}

Result<structure::StructureBatchRequest, std::string> read_batch_request(const Json& v) {
  structure::StructureBatchRequest r;
  static constexpr std::string_view kFlags[] = {"supplyDemand", "smc", "harmonic", "chanlun"};
  bool* flags[] = {&r.supply_demand, &r.smc, &r.harmonic, &r.chanlun};
  const std::pair<std::string_view, std::function<Result<void, std::string>(const Json&)>> settings[] = {
      {"supplyDemandSettings", assign_from(&read_supply_demand_settings, r.supply_demand_settings)},
      {"smcSettings", assign_from(&read_smc_settings, r.smc_settings)},
      {"harmonicSettings", assign_from(&read_harmonic_settings, r.harmonic_settings)},
      {"chanlunSettings", assign_from(&read_chanlun_settings, r.chanlun_settings)},
  };
  auto read_flag = [](const Json& f, bool& out) -> Result<void, std::string> {
    if (!f.is_boolean()) return unexpected(json::invalid_type(f, "a boolean"));
    out = f.get<bool>();
    return {};
  };
  if (v.is_object()) {
    for (std::size_t i = 0; i < 4; ++i) {
      const Json* f = json::find_member(v, kFlags[i]);
      if (f == nullptr) return unexpected(json::missing_field(kFlags[i]));
      VD_TRY(read_flag(*f, *flags[i]));
    }
    for (const auto& [key, read] : settings) {
      const Json* m = json::find_member(v, key);
      if (m != nullptr && !m->is_null()) VD_TRY(read(*m));
    }
    return r;
  }
  if (v.is_array()) {
    if (v.size() < 4 || v.size() > 8) {
      return unexpected(invalid_length(v.size(), "struct StructureBatchRequest with 8 elements"));
    }
    for (std::size_t i = 0; i < 4; ++i) VD_TRY(read_flag(v[i], *flags[i]));
    for (std::size_t i = 4; i < v.size(); ++i) {
      if (!v[i].is_null()) VD_TRY(settings[i - 4].second(v[i]));
    }
    return r;
  }
  return unexpected(json::invalid_type(v, "struct StructureBatchRequest"));
}

std::string run_supply_demand(std::span<const BarDto> bars, std::string_view label,
                              const structure::SupplyDemandSettings& s) {
  std::string out;
  write_supply_demand_zones(out, structure::supply_demand::analyze(bars, label, s));
  return out;
}

}  // namespace

Status attach_structure_commands(dispatch::Dispatcher& d) {
  VD_TRY(d.define_type("[BarDto]", &bars::read_bars));
  VD_TRY(d.define_type("SupplyDemandSettings", &read_supply_demand_settings));
  VD_TRY(d.define_type("SmcSettings", &read_smc_settings));
  VD_TRY(d.define_type("HarmonicSettings", &read_harmonic_settings));

  VD_TRY(d.attach("jvr_compute_supply_demand_zones", [](const dispatch::Args& args, const dispatch::States&) {
    return dispatch::Reply::json(run_supply_demand(args.get<std::vector<BarDto>>("bars"), args.str("granularity"),
                                                   args.get<structure::SupplyDemandSettings>("settings")));
  }));
  VD_TRY(d.attach("jvr_compute_smc_structures", [](const dispatch::Args& args, const dispatch::States&) {
    std::string out;
    write_smc_output(out, structure::smc::analyze(args.get<std::vector<BarDto>>("bars"), args.str("granularity"),
                                                  args.get<structure::SmcSettings>("settings")));
    return dispatch::Reply::json(std::move(out));
  }));
  VD_TRY(d.attach("jvr_compute_harmonic_patterns", [](const dispatch::Args& args, const dispatch::States&) {
    std::string out;
    write_harmonic_output(out, structure::harmonic::analyze(args.get<std::vector<BarDto>>("bars"),
                                                            args.str("granularity"),
                                                            args.get<structure::HarmonicSettings>("settings")));
    return dispatch::Reply::json(std::move(out));
  }));
  VD_TRY(d.define_type("ChanlunSettings", &read_chanlun_settings));
  VD_TRY(d.define_type("ChanlunOutputDto", &read_chanlun_output));
  VD_TRY(d.define_type("StructureBatchRequest", &read_batch_request));
  VD_TRY(d.attach("jvr_compute_chanlun_structures", [](const dispatch::Args& args, const dispatch::States&) {
    std::string out;
    write_chanlun_output(out, structure::chanlun::analyze(args.get<std::vector<BarDto>>("bars"), args.str("granularity"),
                                                          args.get<structure::ChanlunSettings>("settings")));
    return dispatch::Reply::json(std::move(out));
  }));
  VD_TRY(d.attach("jvr_compute_chanlun_level_linkage", [](const dispatch::Args& args, const dispatch::States&) {
    std::string out;
    write_chanlun_linkage(out, structure::chanlun_level_linkage(args.get<structure::ChanlunOutputDto>("primary"),
                                                                args.get<structure::ChanlunOutputDto>("secondary"),
                                                                args.str("primaryGranularity"),
                                                                args.str("secondaryGranularity")));
    return dispatch::Reply::json(std::move(out));
  }));
  VD_TRY(d.attach("jvr_compute_structures_batch", [](const dispatch::Args& args, const dispatch::States&) {
    const auto& bars = args.get<std::vector<BarDto>>("bars");
    std::string out;
    write_structure_batch(out, structure::analyze_structures_batch(bars, args.str("granularity"),
                                                                   args.get<structure::StructureBatchRequest>("request")));
    return dispatch::Reply::json(std::move(out));
  }));
  return {};
}

}  // namespace vd::structures
