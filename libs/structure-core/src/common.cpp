/*
 * Supplies the numeric ground that both analyzers stand on: timeframe codes, a smoothed bar-range
 * series, rounding, saturating conversion and zone overlap. The functions keep no state, so they
 * can be called in any order. Bad numbers are absorbed instead of raising errors: NaN range
 * components are skipped, and floor_count refuses an unusable value without touching its output.
 */
#include "structure_core/common.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vd::structure {
namespace common {

std::string_view normalize_timeframe(std::string_view label) {
  struct Row {
    std::string_view label, code;
  };
  static constexpr Row kRows[] = {{"1m", "M1"},  {"5m", "M5"}, {"15m", "M15"}, {"30m", "M30"}, {"1h", "H1"},
                                  {"4h", "H4"},  {"1d", "D1"}, {"1w", "W1"},   {"1mn", "MN1"}};
  // Matching is exact and case-sensitive, so "4H" ends up as "M1" just as an unknown label does.
  if (label.size() == 2 || label.size() == 3) {
    for (const Row& r : kRows) {
      if (r.label == label) return r.code;
    }
  }
  return "M1";
}

bool is_code(std::string_view code, std::initializer_list<std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

namespace {
constexpr double kFloor = 1e-9;
constexpr std::size_t kPeriod = 14;

// The largest of the components that are numbers, then at least 1e-9.
double true_range(const BarDto& bar, double prev_close) {
  double best = std::numeric_limits<double>::quiet_NaN();
  for (double c : {bar.high - bar.low, std::fabs(bar.high - prev_close), std::fabs(bar.low - prev_close)}) {
    best = std::fmax(best, c);  // fmax skips a NaN operand
  }
  return std::isnan(best) ? kFloor : std::max(best, kFloor);
}
}  // namespace

std::vector<double> atr_series(std::span<const BarDto> bars) {
  const std::size_t n = bars.size();
  std::vector<double> out(n);
  if (n == 0) return out;
  // The seed below reads bars[14] and so needs 15 bars. Shorter input gets one plain mean of high
  // minus low in every slot.
  if (n <= kPeriod) {
    double sum = 0;
    for (const BarDto& b : bars) sum += std::fmax(b.high - b.low, kFloor);
    std::fill(out.begin(), out.end(), sum / static_cast<double>(n));
    return out;
  }
  double sum = 0;
  for (std::size_t i = 1; i <= kPeriod; ++i) sum += true_range(bars[i], bars[i - 1].close);
  double atr = sum / static_cast<double>(kPeriod);
  // Slots 0 to 14 share the seed, so early values already reflect later bars. From then on, an
  // average of 2 and a true range of 16 give (26 + 16) / 14 = 3.
  std::fill(out.begin(), out.begin() + kPeriod + 1, atr);
  for (std::size_t i = kPeriod + 1; i < n; ++i) {
    atr = (atr * 13.0 + true_range(bars[i], bars[i - 1].close)) / 14.0;
    out[i] = atr;
  }
  return out;
}

}  // namespace common

double round8(double x) { return std::floor(x * 1e8 + 0.5) / 1e8; }
double round3(double x) { return std::floor(x * 1000.0 + 0.5) / 1000.0; }

std::int64_t to_i64(double x) {
  if (std::isnan(x)) return 0;
  // The literal becomes 2^63 as a double. Both limits must be caught before the cast, which is
  // undefined for values out of range.
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::int64_t time_key(double time_ms) { return to_i64(std::floor(time_ms + 0.5)); }

bool floor_count(double value, double least, std::uint64_t cap, std::uint64_t& out) {
  const double f = std::floor(value);
  if (!std::isfinite(f) || !(f >= least)) return false;
  out = f >= static_cast<double>(cap) ? cap : static_cast<std::uint64_t>(f);
  return true;
}

double overlap_ratio(double top_a, double bottom_a, double top_b, double bottom_b) {
  const double overlap = std::min(top_a, top_b) - std::max(bottom_a, bottom_b);
  if (!(overlap > 0)) return 0;
  // Measured against the thinner zone: 10..6 and 8..0 share 2, and 2 / min(4, 8) = 0.5.
  return overlap / std::min(std::max(top_a - bottom_a, 1e-9), std::max(top_b - bottom_b, 1e-9));
}

}  // namespace vd::structure
