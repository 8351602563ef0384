/*
 * Turns JSON bars into BarDto values, one at a time or as a list, and gives up at the first fault
 * with its error text, so a caller gets either all bars or none. A bar may come as an object with
 * named keys or as an array in the same field order, and both forms write through one table of
 * field pointers.
 */
#include "chart/bar_dto.hpp"

#include <array>
#include <string_view>

#include "common/json_strict.hpp"

namespace vd::chart {
namespace {

constexpr std::string_view kType = "struct BarDto";
constexpr std::array<std::string_view, 6> kKeys = {"timeMs", "open", "high", "low", "close", "tickCount"};

// The order must match kKeys, since one index picks both the key and its target.
std::array<double*, 6> fields(BarDto& b) {
  return {&b.time_ms, &b.open, &b.high, &b.low, &b.close, &b.tick_count};
}

}  // namespace

Result<BarDto, std::string> read_bar_dto(const nlohmann::json& v) {
  BarDto out;
  const auto into = fields(out);
  if (v.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      const nlohmann::json* field = json::find_member(v, kKeys[i]);
      if (field == nullptr) {
        // Only the last key may be absent; tick_count then keeps its default.
        if (i + 1 < kKeys.size()) return unexpected(json::missing_field(kKeys[i]));
        continue;  // tickCount is optional
      }
      auto number = json::read_f64(*field);
      if (!number) return unexpected(std::move(number).error());
      *into[i] = *number;
    }
    return out;
  }
  if (v.is_array()) {
    // With five elements the loop below ends before tick_count, which keeps its default.
    if (v.size() != 5 && v.size() != 6) {
      return unexpected("invalid length " + std::to_string(v.size()) + ", expected " + std::string(kType) +
                        " with 6 elements");
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto number = json::read_f64(v[i]);
      if (!number) return unexpected(std::move(number).error());
      *into[i] = *number;
    }
    return out;
  }
  return unexpected(json::invalid_type(v, kType));
}

Result<std::vector<BarDto>, std::string> read_bar_dtos(const nlohmann::json& v) {
  if (!v.is_array()) return unexpected(json::invalid_type(v, "a sequence"));
  std::vector<BarDto> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto bar = read_bar_dto(item);
    if (!bar) return unexpected(std::move(bar).error());
    out.push_back(*bar);
  }
  return out;
}

}  // namespace vd::chart
