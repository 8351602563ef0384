/*
 * Turns flat arrays of doubles into the indicator engine's bar and spec types, runs the engine,
 * and copies its lines back into a buffer the caller owns. The batch call loops over the single
 * call with the same bars, moving the parameter and output pointers on for each indicator. No
 * state is kept between calls.
 */
#include "indicators_module.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "indicators/indicators.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#define VD_EXPORT EMSCRIPTEN_KEEPALIVE
#else
#define VD_EXPORT
#endif

namespace {

using vd::indicators::IndicatorKind;
using vd::indicators::IndicatorSpec;

// The range is checked before the cast because converting a double that does not fit the integer
// type is undefined. 14.9 gives 14 and 0.5 gives 0.
std::uint64_t count_of(double v) {
  if (!(v > 0)) return 0;  // negative, zero and NaN
  if (v >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

IndicatorSpec spec_of(std::int32_t kind, const double* p) {
  IndicatorSpec s;
  s.kind = static_cast<IndicatorKind>(kind);
  s.period = count_of(p[0]);
  s.std_mult = p[1];
  s.percent = p[1];
  s.fast = count_of(p[2]);
  s.slow = count_of(p[3]);
  s.signal = count_of(p[4]);
  // NaN has to be tested before count_of, which would turn it into 0 and lose the request for the
  // fallback.
  s.k_period = count_of(std::isnan(p[5]) ? p[0] : p[5]);
  s.d_period = count_of(p[6]);
  s.j_period = count_of(p[7]);
  return s;
}

}  // namespace

extern "C" {

VD_EXPORT std::int32_t compute_indicator(std::int32_t kind, const double* params, const double* bars,
                                         std::int32_t count, double* out) {
  if (kind < 0 || kind >= static_cast<std::int32_t>(vd::indicators::kIndicatorKindCount)) return -1;
  if (count <= 0) return 0;
  std::vector<vd::tickbin::Bar> input(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < input.size(); ++i) {
    const double* b = bars + 4 * i;
    input[i].high = b[0];
    input[i].low = b[1];
    input[i].close = b[2];
    // The cap is applied in 64 bits, before narrowing; a plain cast would wrap 4294967296 to 0.
    input[i].tick_count = static_cast<std::uint32_t>(std::min(count_of(b[3]), std::uint64_t{UINT32_MAX}));
  }
  const auto series = vd::indicators::compute_indicator(input, spec_of(kind, params));
  // Line l starts at out[l * count]: with 3 bars, the second line begins at out[3].
  for (std::size_t l = 0; l < series.lines.size(); ++l) {
    std::copy(series.lines[l].values.begin(), series.lines[l].values.end(), out + l * input.size());
  }
  return static_cast<std::int32_t>(series.lines.size());
}

VD_EXPORT std::int32_t compute_indicators_batch(std::int32_t n, const std::int32_t* kinds, const double* params,
                                                const double* bars, std::int32_t count, double* out) {
  std::int32_t lines = 0;
  // Each indicator owns a fixed slot of three lines, however many it writes. With 100 bars,
  // indicator 2 starts at out[600], so the returned total does not locate a line.
  const std::size_t stride = 3 * static_cast<std::size_t>(std::max(count, 0));
  for (std::int32_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const std::int32_t written = compute_indicator(kinds[i], params + 8 * k, bars, count, out + stride * k);
    if (written < 0) return -1;
    lines += written;
  }
  return lines;
}
}
