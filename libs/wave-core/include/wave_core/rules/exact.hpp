// Exact arithmetic for line and boundary questions. Prices are converted once
// into integer micro-ticks (a millionth of a tick); lines, widths and
// intersections are then held as signed 128-bit integers or reduced fractions
// of them, and every product, sum and negation is checked. A value that does
// not fit makes the operation fail (std::nullopt) instead of being rounded.
#pragma once

#include <optional>

namespace vd::wave_core::exact {

__extension__ typedef __int128 Int128;
__extension__ inline constexpr Int128 kInt128Min = static_cast<Int128>(static_cast<unsigned __int128>(1) << 127);

// price / tick_size * 1,000,000, rounded half away from zero; none for a
// non-finite price, an invalid tick size or a value outside [-2^127, 2^127).
std::optional<Int128> price_to_microticks(double price, double tick_size);

// A reduced fraction with a positive denominator; zero is 0/1.
struct ExactRational {
  Int128 numerator = 0;
  Int128 denominator = 1;
  bool operator==(const ExactRational&) const = default;

  static std::optional<ExactRational> make(Int128 numerator, Int128 denominator);
  static std::optional<ExactRational> from_product(Int128 x, Int128 factor, Int128 denominator);
  std::optional<double> to_f64() const;
};

std::optional<ExactRational> checked_add(const ExactRational& a, const ExactRational& b);
std::optional<ExactRational> checked_sub(const ExactRational& a, const ExactRational& b);
std::optional<ExactRational> checked_div(const ExactRational& a, const ExactRational& b);
std::optional<ExactRational> abs(const ExactRational& a);

// A line in the plane of bar index and micro-ticks through an anchor point
// with slope delta_microticks / delta_bars. Every operation on a line with
// delta_bars 0 fails.
struct ExactLine {
  Int128 anchor_bar_index = 0;
  Int128 anchor_microticks = 0;
  Int128 delta_bars = 0;
  Int128 delta_microticks = 0;
  bool operator==(const ExactLine&) const = default;

  std::optional<ExactRational> value_at(Int128 bar_index) const;
  std::optional<ExactRational> value_at_bar_zero() const;
};

// Where two lines meet.
struct Intersection {
  enum class Kind { Parallel, At, Overflow };
  Kind kind = Kind::Parallel;
  ExactRational bar_index;
};
Intersection intersection_bar_index(const ExactLine& first, const ExactLine& second);

}  // namespace vd::wave_core::exact
