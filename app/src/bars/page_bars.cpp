#include "bars/page_bars.hpp"

#include <cmath>
#include <initializer_list>

#include "common/json_strict.hpp"

namespace vd::bars {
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
    if (v.size() != 5 && v.size() != 6) {
      return unexpected("invalid length " + std::to_string(v.size()) + ", expected struct BarDto with 6 elements");
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_number()) return unexpected(json::invalid_type(v[i], "f64"));
      values[i] = v[i].get<double>();
    }
  } else {
    return unexpected(json::invalid_type(v, "struct BarDto"));
  }
  return BarDto{values[0], values[1], values[2], values[3], values[4], values[5]};
}

}  // namespace

Result<std::vector<BarDto>, std::string> read_bars(const Json& value) {
  if (!value.is_array()) return unexpected(json::invalid_type(value, "a sequence"));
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

Result<std::vector<BarDto>, std::string> read_bars_as_sent(const Json& value) {
  if (!value.is_array()) return unexpected(json::invalid_type(value, "a sequence"));
  std::vector<BarDto> bars;
  bars.reserve(value.size());
  for (const Json& item : value) {
    auto bar = read_bar(item);
    if (!bar) return unexpected(std::move(bar).error());
    bars.push_back(*bar);
  }
  return bars;
}

}  // namespace vd::bars
