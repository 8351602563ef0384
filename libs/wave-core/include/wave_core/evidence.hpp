// A named measured or required value, as rule findings and scored evidence
// carry it. Exact 128-bit quantities (micro-ticks) travel as Text holding
// their decimal digits.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vd::wave_core {

// A measure that has no value here (a ratio over a zero span): recorded as
// such, so no evidence holds an infinite or NaN number.
struct UnavailableNumber {
  friend bool operator==(const UnavailableNumber&, const UnavailableNumber&) = default;
};

struct EvidenceValue {
  // Exactly one of Number, Integer, Boolean, Text, in this order, or an
  // unavailable number.
  using Value = std::variant<double, std::int64_t, bool, std::string, UnavailableNumber>;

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
  static EvidenceValue unavailable_number(std::string key) {
    return {std::move(key), Value{std::in_place_index<4>}};
  }
  // The number when it is finite, else an unavailable number.
  static EvidenceValue finite_number(std::string key, double v) {
    return std::isfinite(v) ? number(std::move(key), v) : unavailable_number(std::move(key));
  }

  friend bool operator==(const EvidenceValue&, const EvidenceValue&) = default;
};

}  // namespace vd::wave_core
