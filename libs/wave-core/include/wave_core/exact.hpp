// Exact arithmetic for the wave engine's line and boundary questions.
//
// Prices are converted once into integer micro-ticks (one millionth of a
// tick); from there on lines, widths and intersections are signed 128-bit
// integers or reduced fractions of them. Every product, sum and negation is
// checked: a value that does not fit fails with NumericRangeExceeded and the
// dependent result is reported unavailable, never approximated.
//
// Units used across rules, projections and scoring:
//   micro-tick   signed 128-bit, price / tick size * 1,000,000
//   millionths   ratio scaled by 1,000,000 (1,000,000 = 1.0)
//   basis points ratio scaled by 10,000 (10,000 = 1.0), scores and weights
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::wave_core {

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

inline constexpr i128 kI128Max = static_cast<i128>(~static_cast<u128>(0) >> 1);
inline constexpr i128 kI128Min = -kI128Max - 1;

inline constexpr std::int64_t kMicroticksPerTick = 1'000'000;
inline constexpr std::int64_t kMillionthsPerUnit = 1'000'000;
inline constexpr std::int64_t kBasisPointsPerUnit = 10'000;

// The one error of exact arithmetic; it carries no detail.
struct NumericRangeExceeded {
  friend bool operator==(NumericRangeExceeded, NumericRangeExceeded) = default;
};
inline constexpr std::string_view kNumericRangeExceededText = "NumericRangeExceeded";

template <class T>
using Exact = Result<T, NumericRangeExceeded>;

// Checked signed 128-bit operations; nullopt on overflow.
std::optional<i128> checked_add(i128 a, i128 b);
std::optional<i128> checked_sub(i128 a, i128 b);
std::optional<i128> checked_mul(i128 a, i128 b);
std::optional<i128> checked_neg(i128 a);  // fails only for the minimum value

// A double already rounded to a whole number (floor, ceil, ...) as a signed
// 64-bit integer; nullopt for NaN, infinities and values outside
// [-2^63, 2^63), where a plain cast would be undefined behaviour.
std::optional<std::int64_t> checked_to_i64(double rounded);

// Decimal digits of a 128-bit value ("-" for negatives); evidence carries
// values too wide for a signed 64-bit integer as this text.
std::string i128_to_decimal(i128 v);

// Rounds price / tick_size * 1e6 once, halves away from zero. Fails for a
// non-finite price, a tick size that is not positive and finite, a
// non-finite quotient, or a result outside [-2^127, 2^127). Every price,
// tolerance or bound that enters exact arithmetic goes through this.
Exact<i128> price_to_microticks(double price, double tick_size);

// A fraction kept reduced: denominator > 0, gcd(|numerator|, denominator) = 1
// and zero is 0/1, so equal values have equal fields.
struct ExactRational {
  i128 numerator = 0;
  i128 denominator = 1;

  // Normalises n/d; fails for d = 0 and when a sign change would negate the
  // minimum value. Every other operation ends with this.
  static Exact<ExactRational> make(i128 n, i128 d);
  static Exact<ExactRational> from_integer(i128 n) { return make(n, 1); }

  static Exact<ExactRational> checked_add(const ExactRational& a, const ExactRational& b);
  static Exact<ExactRational> checked_sub(const ExactRational& a, const ExactRational& b);
  static Exact<ExactRational> checked_div(const ExactRational& a, const ExactRational& b);
  static Exact<ExactRational> abs(const ExactRational& a);
  // (x * factor) / denominator
  static Exact<ExactRational> from_product(i128 x, i128 factor, i128 denominator);
  // Nearest doubles of numerator and denominator, divided; fails when not finite.
  static Exact<double> to_f64(const ExactRational& a);
  // Cross multiplication a.num * b.den against b.num * a.den, both checked.
  static Exact<std::strong_ordering> compare(const ExactRational& a, const ExactRational& b);

  friend bool operator==(const ExactRational&, const ExactRational&) = default;
};

// "numerator/denominator" in decimal, the form evidence carries a fraction
// in; an integer n reads "n/1".
std::string rational_text(const ExactRational& r);

// A straight line in the plane of bar index and micro-ticks, through
// (anchor_bar_index, anchor_microticks) with slope delta_microticks /
// delta_bars. Every operation on a line with delta_bars = 0 fails.
struct ExactLine {
  i128 anchor_bar_index = 0;
  i128 anchor_microticks = 0;
  i128 delta_bars = 0;
  i128 delta_microticks = 0;

  // Micro-tick value of the line at bar x.
  Exact<ExactRational> value_at(i128 x) const;
  // The intercept: the value at bar index 0.
  Exact<ExactRational> value_at_bar_zero() const;
  // The bar index where the lines meet; nullopt when the slopes are equal
  // (parallel or coincident lines).
  static Exact<std::optional<ExactRational>> intersection_bar_index(const ExactLine& first,
                                                                   const ExactLine& second);

  friend bool operator==(const ExactLine&, const ExactLine&) = default;
};

}  // namespace vd::wave_core
