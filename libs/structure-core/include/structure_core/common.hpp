// What every structure analysis shares: the bar record the page sends, the
// short timeframe code of a chart label, the 14-period ATR series, and the
// rounding and id helpers their records use. Bars are taken as given (oldest
// first, addressed by position); nothing here validates them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vd::structure {

struct BarDto {
  double time_ms = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double tick_count = 0;  // not read by the analyses
  friend bool operator==(const BarDto&, const BarDto&) = default;
};

namespace common {

// "4h" -> "H4", ..., "1mn" -> "MN1"; any other text (case differs, codes, "") -> "M1".
std::string_view normalize_timeframe(std::string_view label);

// Whether the code is one of the given ones ("H4", "D1", ...).
bool is_code(std::string_view code, std::initializer_list<std::string_view> codes);

// One value per bar, period 14 with Wilder smoothing; every entry >= 1e-9.
std::vector<double> atr_series(std::span<const BarDto> bars);

}  // namespace common

// floor(x * 1e8 + 0.5) / 1e8.
double round8(double x);
// floor(x * 1000 + 0.5) / 1000.
double round3(double x);
// A float cast to a signed 64-bit integer: NaN gives 0, out of range saturates.
std::int64_t to_i64(double x);
// A bar time as it appears inside ids: floor(time + 0.5), NaN giving 0.
std::int64_t time_key(double time_ms);
// A count setting: floor(value) when it is finite and at least `least`
// (saturating at `cap`), else nothing.
bool floor_count(double value, double least, std::uint64_t cap, std::uint64_t& out);

// min(tops) - max(bottoms) over min of the two heights (each at least 1e-9);
// 0 when the ranges do not overlap.
double overlap_ratio(double top_a, double bottom_a, double top_b, double bottom_b);

}  // namespace vd::structure
