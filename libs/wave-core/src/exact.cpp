/*
 * Does fraction and straight-line arithmetic on 128-bit integers, so results are exact or an
 * error, never silently wrapped. Prices enter as doubles, are rounded once to whole microticks and
 * stay integers until to_f64 turns a fraction back into a double. The checked helpers report
 * overflow as an empty optional, and the VD_EXACT macro turns that into an early return of the
 * range error. Fractions are built through make, which keeps them in one normal form that
 * comparison and the line functions depend on.
 */
#include "wave_core/exact.hpp"

#include <algorithm>
#include <cmath>

namespace vd::wave_core {

namespace {

// The one error for overflow, zero denominators and non-finite input alike, so callers cannot tell
// these causes apart.
const auto kRangeError = unexpected(NumericRangeExceeded{});

// |v| as an unsigned magnitude; exact for the minimum value too.
u128 magnitude(i128 v) { return v < 0 ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v); }

// Euclid's method, which needs no ordering of its arguments: (12, 18) becomes (18, 12), (12, 6),
// then (6, 0) and gives 6.
u128 gcd(u128 a, u128 b) {
  while (b != 0) {
    const u128 r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Unwraps an optional checked result or returns the range error.
#define VD_EXACT(var, expr)              \
  const auto var##_opt = (expr);         \
  if (!var##_opt) return kRangeError;    \
  const i128 var = *var##_opt


}  // namespace

std::optional<i128> checked_add(i128 a, i128 b) {
  i128 r = 0;
  // The builtin returns true when the exact sum does not fit, in which case the wrapped value in r
  // is discarded.
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<i128> checked_sub(i128 a, i128 b) {
  i128 r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<i128> checked_mul(i128 a, i128 b) {
  i128 r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<i128> checked_neg(i128 a) {
  // The minimum has no positive counterpart, so negating it would overflow.
  if (a == kI128Min) return std::nullopt;
  return -a;
}

// Expects a value that is already rounded; a fraction would be cut off toward zero by the cast.
// The range check must come first, because casting an out-of-range double is undefined behaviour.
std::optional<std::int64_t> checked_to_i64(double rounded) {
  // -2^63 and 2^63 are exact doubles; the upper end is excluded.
  constexpr double kLow = -9223372036854775808.0;
  constexpr double kHigh = 9223372036854775808.0;
  if (!std::isfinite(rounded) || rounded < kLow || rounded >= kHigh) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

std::string i128_to_decimal(i128 v) {
  u128 m = magnitude(v);
  std::string digits;
  // Runs at least once so that zero gives "0". Digits come out lowest first: -120 collects 0, 2, 1
  // and the sign, then is reversed.
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  if (v < 0) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string rational_text(const ExactRational& r) {
  return i128_to_decimal(r.numerator) + "/" + i128_to_decimal(r.denominator);
}

Exact<i128> price_to_microticks(double price, double tick_size) {
  if (!std::isfinite(price)) return kRangeError;
  // Positive subnormal tick sizes are accepted; the quotient check below
  // catches what they do to the scale.
  if (!std::isfinite(tick_size) || !(tick_size > 0.0)) return kRangeError;
  // One tick is a million microticks: price 10.25 with tick size 0.25 gives 41, then 41000000.
  const double q = (price / tick_size) * 1'000'000.0;
  if (!std::isfinite(q)) return kRangeError;
  // Half-way cases go away from zero; -0.0 takes the second branch.
  const double r = std::signbit(q) ? std::ceil(q - 0.5) : std::floor(q + 0.5);
  constexpr double kTwoPow127 = 1.7014118346046923e38;
  // The upper end is excluded because the largest i128 is one below 2^127.
  if (!(r >= -kTwoPow127 && r < kTwoPow127)) return kRangeError;
  return static_cast<i128>(r);
}

// Normal form is a positive denominator, lowest terms, and zero as 0/1. For 6/-8 the signs flip to
// -6/8, the divisor is 2, and the result is -3/4.
Exact<ExactRational> ExactRational::make(i128 n, i128 d) {
  if (d == 0) return kRangeError;
  if (d < 0) {
    // Flipping the signs negates both parts, which neither could survive at the minimum value.
    if (d == kI128Min || n == kI128Min) return kRangeError;
    n = -n;
    d = -d;
  }
  if (n == 0) return ExactRational{0, 1};
  const u128 g = gcd(magnitude(n), static_cast<u128>(d));
  // g divides d, which is positive, so g fits the signed range.
  const auto sg = static_cast<i128>(g);
  return ExactRational{n / sg, d / sg};
}

// Cross-multiplies, then reduces: 1/6 + 1/4 gives 10/24, then 5/12. An intermediate product can
// overflow even when the reduced result would fit.
Exact<ExactRational> ExactRational::checked_add(const ExactRational& a, const ExactRational& b) {
  VD_EXACT(left, wave_core::checked_mul(a.numerator, b.denominator));
  VD_EXACT(right, wave_core::checked_mul(a.denominator, b.numerator));
  VD_EXACT(num, wave_core::checked_add(left, right));
  VD_EXACT(den, wave_core::checked_mul(a.denominator, b.denominator));
  return make(num, den);
}

Exact<ExactRational> ExactRational::checked_sub(const ExactRational& a, const ExactRational& b) {
  VD_EXACT(neg, checked_neg(b.numerator));
  VD_ASSIGN_OR_RETURN(const auto nb, make(neg, b.denominator));
  return checked_add(a, nb);
}

// Dividing by zero makes the new denominator 0, which make rejects; a negative divisor has its
// sign moved to the numerator there.
Exact<ExactRational> ExactRational::checked_div(const ExactRational& a, const ExactRational& b) {
  VD_EXACT(num, wave_core::checked_mul(a.numerator, b.denominator));
  VD_EXACT(den, wave_core::checked_mul(a.denominator, b.numerator));
  return make(num, den);
}

Exact<ExactRational> ExactRational::abs(const ExactRational& a) {
  if (a.numerator == kI128Min) return kRangeError;
  return make(a.numerator < 0 ? -a.numerator : a.numerator, a.denominator);
}

Exact<ExactRational> ExactRational::from_product(i128 x, i128 factor, i128 denominator) {
  VD_EXACT(num, wave_core::checked_mul(x, factor));
  return make(num, denominator);
}

Exact<double> ExactRational::to_f64(const ExactRational& a) {
  // Each part is rounded to a double before dividing, so the result is approximate for large
  // values.
  const double q = static_cast<double>(a.numerator) / static_cast<double>(a.denominator);
  if (!std::isfinite(q)) return kRangeError;
  return q;
}

// Cross-multiplying keeps the order only while both denominators are positive, as make ensures.
// For 1/3 and 2/5 it compares 5 with 6.
Exact<std::strong_ordering> ExactRational::compare(const ExactRational& a, const ExactRational& b) {
  VD_EXACT(left, wave_core::checked_mul(a.numerator, b.denominator));
  VD_EXACT(right, wave_core::checked_mul(b.numerator, a.denominator));
  return left <=> right;
}

// Adds the rise from the anchor to bar x. With anchor bar 10 at 100 and a slope of 6/4, bar 14
// gives 3/2 times 4, a rise of 6, and so 106/1. A zero delta_bars fails in make.
Exact<ExactRational> ExactLine::value_at(i128 x) const {
  VD_EXACT(neg_anchor, checked_neg(anchor_bar_index));
  VD_EXACT(dx, wave_core::checked_add(x, neg_anchor));
  VD_ASSIGN_OR_RETURN(const auto slope, ExactRational::make(delta_microticks, delta_bars));
  VD_ASSIGN_OR_RETURN(const auto rise, ExactRational::from_product(slope.numerator, dx, slope.denominator));
  VD_EXACT(base, wave_core::checked_mul(anchor_microticks, rise.denominator));
  VD_EXACT(num, wave_core::checked_add(base, rise.numerator));
  return ExactRational::make(num, rise.denominator);
}

// Walks the slope back from the anchor: bar 10 at 100 with slope 3/2 falls by 15 to 85.
Exact<ExactRational> ExactLine::value_at_bar_zero() const {
  VD_ASSIGN_OR_RETURN(const auto slope, ExactRational::make(delta_microticks, delta_bars));
  VD_ASSIGN_OR_RETURN(const auto rise, ExactRational::from_product(slope.numerator, anchor_bar_index, slope.denominator));
  VD_EXACT(fall, checked_neg(rise.numerator));
  VD_ASSIGN_OR_RETURN(const auto back, ExactRational::make(fall, rise.denominator));
  VD_EXACT(base, wave_core::checked_mul(anchor_microticks, back.denominator));
  VD_EXACT(num, wave_core::checked_add(base, back.numerator));
  return ExactRational::make(num, back.denominator);
}

// Solves x = (c2 - c1) / (s1 - s2): slopes 1 and -1 with intercepts 0 and 4 meet at 2. An empty
// optional means no single crossing, which differs from a range error. The result may be
// fractional or negative.
Exact<std::optional<ExactRational>> ExactLine::intersection_bar_index(const ExactLine& first,
                                                                     const ExactLine& second) {
  VD_ASSIGN_OR_RETURN(const auto s1, ExactRational::make(first.delta_microticks, first.delta_bars));
  VD_ASSIGN_OR_RETURN(const auto s2, ExactRational::make(second.delta_microticks, second.delta_bars));
  VD_ASSIGN_OR_RETURN(const auto slope_difference, ExactRational::checked_sub(s1, s2));
  // Equal slopes: parallel or coincident lines; the intercepts are not needed.
  if (slope_difference.numerator == 0) return std::optional<ExactRational>{};
  VD_ASSIGN_OR_RETURN(const auto c1, first.value_at_bar_zero());
  VD_ASSIGN_OR_RETURN(const auto c2, second.value_at_bar_zero());
  VD_ASSIGN_OR_RETURN(const auto gap, ExactRational::checked_sub(c2, c1));
  VD_ASSIGN_OR_RETURN(const auto x, ExactRational::checked_div(gap, slope_difference));
  return std::optional<ExactRational>{x};
}

}  // namespace vd::wave_core
