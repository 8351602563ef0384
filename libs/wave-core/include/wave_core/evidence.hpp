// A named measured or required value, as rule findings and scored evidence
// carry it. Exact 128-bit quantities (micro-ticks) travel as Text holding
// their decimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vd::wave_core {

struct EvidenceValue {
  // Exactly one of Number, Integer, Boolean, Text, in this order.
  using Value = std::variant<double, std::int64_t, bool, std::string>;

  std::string key;  // camelCase measure name, e.g. "confirmedPointCount"
  Value value;

  static EvidenceValue number(std::string key, double v) { return {std::move(key), Value{std::in_place_index<0>, v}}; }
  static EvidenceValue integer(std::string key, std::int64_t v) {
    return {std::move(key), Value{std::in_place_index<1>, v}};
  }
  static EvidenceValue boolean(std::string key, bool v) { return {std::move(key), Value{std::in_place_index<2>, v}}; }
  static EvidenceValue text(std::string key, std::string v) {
    return {std::move(key), Value{std::in_place_index<3>, std::move(v)}};
  }

  friend bool operator==(const EvidenceValue&, const EvidenceValue&) = default;
};

}  // namespace vd::wave_core
