// The indicator engine: one of 24 technical indicators over the bars of one
// timeframe, as one to three named lines of values.
//
// What a caller may rely on:
// - every line is exactly as long as the bar list; a value the indicator does
//   not define yet (warm-up) or cannot compute is a quiet NaN;
// - any parameter is accepted, 0 and 2^64 - 1 included: one that cannot
//   produce a value gives lines that are entirely NaN, never an error, an
//   overflow or a read outside the bars;
// - results are reproducible: sums run oldest to newest and the sources are
//   built without contraction or fast-math, so the same bars give the same
//   bits here and in the page's WebAssembly module;
// - no I/O, no shared state: any number of calls may run at once.
//
// The engine reads high, low, close and the tick count (as the volume of the
// volume-based kinds); the bucket start and the open are not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tick_bin/types.hpp"

namespace vd::indicators {

// The kinds, by their fixed index 0..23.
enum class IndicatorKind : std::uint8_t {
  Sma = 0,
  Ema,
  Wma,
  Rsi,
  Atr,
  Bb,
  Macd,
  Kdj,
  Cci,
  Wr,
  Stddev,
  Volume,
  Obv,
  Momentum,
  Roc,
  Stoch,
  Mfi,
  PriceChannel,
  Envelopes,
  Ao,
  Ac,
  BullsBears,
  Force,
  Adx,
};
inline constexpr std::size_t kIndicatorKindCount = 24;

// "sma", "ema", ..., "price_channel", "bulls_bears", "adx".
std::string_view kind_text(IndicatorKind kind);
// Exact, case-sensitive match of a kind text.
std::optional<IndicatorKind> kind_from_text(std::string_view text);

// One indicator to compute. Each kind reads only its own parameters:
//   period         sma ema wma rsi atr bb cci wr stddev momentum roc mfi
//                  price_channel envelopes bulls_bears force adx
//   std_mult       bb (band width in standard deviations; any sign)
//   percent        envelopes (band distance in per cent)
//   fast slow signal                 macd
//   k_period d_period j_period       kdj (stoch: k_period, d_period)
// volume, obv, ao and ac take none.
struct IndicatorSpec {
  IndicatorKind kind = IndicatorKind::Sma;
  std::uint64_t period = 0;
  double std_mult = 0;
  double percent = 0;
  std::uint64_t fast = 0;
  std::uint64_t slow = 0;
  std::uint64_t signal = 0;
  std::uint64_t k_period = 0;
  std::uint64_t d_period = 0;
  std::uint64_t j_period = 0;
  friend bool operator==(const IndicatorSpec&, const IndicatorSpec&) = default;
};

struct IndicatorLine {
  std::string_view name;        // fixed text: "sma", "upper", "+di", ...
  std::vector<double> values;   // one per bar; NaN where missing
};

struct IndicatorSeries {
  IndicatorSpec spec;
  std::vector<IndicatorLine> lines;  // in the kind's fixed order
};

// Precondition: at least one bar (callers answer an empty list themselves).
IndicatorSeries compute_indicator(std::span<const tickbin::Bar> bars, const IndicatorSpec& spec);

// The shared series builders; each returns one value per input, NaN where missing.
// Simple moving average of n with a running sum; all NaN unless 1 <= n <= size.
std::vector<double> sma_series(std::span<const double> values, std::uint64_t n);
// Exponential average of n seeded with the mean of the first n values (missing
// inputs are not skipped); all NaN unless 1 <= n <= size.
std::vector<double> ema_series(std::span<const double> values, std::uint64_t n);
// Wilder smoothing of n that skips missing inputs: seeded with the mean of the
// first n present values; all NaN when n is 0.
std::vector<double> wilder_series(std::span<const double> values, std::uint64_t n);
// Awesome oscillator: 5-bar minus 34-bar mean of the median price, from index 33.
std::vector<double> ao_series(std::span<const tickbin::Bar> bars);

}  // namespace vd::indicators
