#include "structures/structure_commands.hpp"

#include <cmath>
#include <functional>
#include <optional>

#include "common/json_strict.hpp"
#include "structure-core/harmonic.hpp"
#include "structure-core/smc.hpp"
#include "structure-core/supply_demand.hpp"
#include "structures/structure_json.hpp"

namespace vd::structures {
namespace {

using json::Json;
using structure::BarDto;

std::string fill(std::string_view pattern, std::initializer_list<std::string> values) {
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != values.end()) {
      out += *it++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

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

Result<BarDto, std::string> read_bar(const Json& v) {
  static constexpr std::string_view kKeys[] = {"timeMs", "open", "high", "low", "close", "tickCount"};
  double values[6] = {0, 0, 0, 0, 0, 0};
  if (v.is_object()) {
    for (std::size_t i = 0; i < 6; ++i) {
      const Json* m = json::find_member(v, kKeys[i]);
      if (m == nullptr) {
        if (i < 5) return unexpected(json::missing_field(kKeys[i]));
        continue;
      }
      if (!m->is_number()) return unexpected(json::invalid_type(*m, "f64"));
      values[i] = m->get<double>();
    }
  } else if (v.is_array()) {
    if (v.size() != 5 && v.size() != 6) return unexpected(invalid_length(v.size(), "struct BarDto with 6 elements"));
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_number()) return unexpected(json::invalid_type(v[i], "f64"));
      values[i] = v[i].get<double>();
    }
  } else {
    return unexpected(json::invalid_type(v, "struct BarDto"));
  }
  return BarDto{values[0], values[1], values[2], values[3], values[4], values[5]};
}

std::string run_supply_demand(std::span<const BarDto> bars, std::string_view label,
                              const structure::SupplyDemandSettings& s) {
  std::string out;
  write_supply_demand_zones(out, structure::supply_demand::analyze(bars, label, s));
  return out;
}

}  // namespace

Result<std::vector<BarDto>, std::string> read_bars(const Json& value) {
  if (!value.is_array()) return unexpected(json::invalid_type(value, "a sequence"));
  if (value.size() > kMaxStructureBars) {
    return unexpected(fill(kTooManyBarsText, {std::to_string(value.size()), std::to_string(kMaxStructureBars)}));
  }
  std::vector<BarDto> bars;
  bars.reserve(value.size());
  for (const Json& item : value) {
    auto bar = read_bar(item);
    if (!bar) return unexpected(std::move(bar).error());
    const std::size_t i = bars.size();
    const std::pair<std::string_view, double> checks[] = {{"timeMs", bar->time_ms}, {"open", bar->open},
                                                          {"high", bar->high},      {"low", bar->low},
                                                          {"close", bar->close},    {"tickCount", bar->tick_count}};
    for (const auto& [name, x] : checks) {
      if (!std::isfinite(x)) return unexpected(fill(kBarNotFiniteText, {std::to_string(i), std::string(name)}));
    }
    if (i > 0 && bar->time_ms < bars.back().time_ms) return unexpected(fill(kBarTimeOrderText, {std::to_string(i)}));
    bars.push_back(*bar);
  }
  return bars;
}

Status attach_structure_commands(dispatch::Dispatcher& d) {
  VD_TRY(d.define_type("[BarDto]", &read_bars));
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
  return {};
}

}  // namespace vd::structures
