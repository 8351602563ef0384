// An indicator request as the chart sends it (kind text and optional
// parameters) and its checked conversion into an engine IndicatorSpec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "indicators/indicators.hpp"

namespace vd::indicators {

struct IndicatorRequest {
  std::string kind;
  std::optional<std::uint64_t> period;
  std::optional<double> std_mult;  // bb's width; envelopes' per cent
  std::optional<std::uint64_t> fast;
  std::optional<std::uint64_t> slow;
  std::optional<std::uint64_t> signal;
  std::optional<std::uint64_t> k_period;
  std::optional<std::uint64_t> d_period;
  std::optional<std::uint64_t> j_period;
};

// Only presence is checked (0 or a too long window gives missing values);
// errors, first failing check wins: "missing `period`", "missing `stdMult`",
// "missing `fast`", "missing `slow`", "missing `signal`", "missing `kPeriod`",
// "missing `dPeriod`", "missing `jPeriod`", "unknown indicator kind: <text>".
Result<IndicatorSpec, std::string> indicator_spec_from_request(const IndicatorRequest& request);

}  // namespace vd::indicators
