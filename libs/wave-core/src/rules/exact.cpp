#include "wave_core/rules/exact.hpp"

#include <cmath>

namespace vd::wave_core::exact {

namespace {

__extension__ typedef unsigned __int128 UInt128;

constexpr Int128 kMin = kInt128Min;

std::optional<Int128> mul(Int128 a, Int128 b) {
  Int128 r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::optional<Int128> add(Int128 a, Int128 b) {
  Int128 r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::optional<Int128> sub(Int128 a, Int128 b) {
  Int128 r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::optional<Int128> neg(Int128 a) {
  if (a == kMin) return std::nullopt;
  return -a;
}

UInt128 magnitude(Int128 v) { return v < 0 ? static_cast<UInt128>(0) - static_cast<UInt128>(v) : static_cast<UInt128>(v); }

// n * a.den + m * b.den style sums: (x_num * y_den) + (y_num * x_den) over x_den * y_den.
std::optional<ExactRational> sum(const ExactRational& a, const ExactRational& b) {
  const auto l = mul(a.numerator, b.denominator);
  const auto r = mul(a.denominator, b.numerator);
  const auto d = mul(a.denominator, b.denominator);
  if (!l || !r || !d) return std::nullopt;
  const auto n = add(*l, *r);
  if (!n) return std::nullopt;
  return ExactRational::make(*n, *d);
}

// m + r for an integer m: (m * r.den + r.num) / r.den.
std::optional<ExactRational> plus_integer(Int128 m, const ExactRational& r) {
  const auto base = mul(m, r.denominator);
  if (!base) return std::nullopt;
  const auto n = add(*base, r.numerator);
  if (!n) return std::nullopt;
  return ExactRational::make(*n, r.denominator);
}

}  // namespace

std::optional<Int128> price_to_microticks(double price, double tick_size) {
  if (!std::isfinite(price) || !std::isfinite(tick_size) || !(tick_size > 0)) return std::nullopt;
  const double q = (price / tick_size) * 1'000'000.0;
  if (!std::isfinite(q)) return std::nullopt;
  const double r = std::signbit(q) ? std::ceil(q - 0.5) : std::floor(q + 0.5);
  constexpr double kTwo127 = 1.7014118346046923e38;
  if (r < -kTwo127 || r >= kTwo127) return std::nullopt;
  return static_cast<Int128>(r);
}

std::optional<ExactRational> ExactRational::make(Int128 n, Int128 d) {
  if (d == 0) return std::nullopt;
  if (d < 0) {
    if (d == kMin || n == kMin) return std::nullopt;
    n = -n;
    d = -d;
  }
  if (n == 0) return ExactRational{0, 1};
  UInt128 a = magnitude(n);
  UInt128 b = static_cast<UInt128>(d);
  while (b != 0) {
    const UInt128 t = a % b;
    a = b;
    b = t;
  }
  const auto g = static_cast<Int128>(a);  // g <= d, so it fits
  return ExactRational{n / g, d / g};
}

std::optional<ExactRational> ExactRational::from_product(Int128 x, Int128 factor, Int128 d) {
  const auto p = mul(x, factor);
  if (!p) return std::nullopt;
  return make(*p, d);
}

std::optional<double> ExactRational::to_f64() const {
  const double q = static_cast<double>(numerator) / static_cast<double>(denominator);
  if (!std::isfinite(q)) return std::nullopt;
  return q;
}

std::optional<ExactRational> checked_add(const ExactRational& a, const ExactRational& b) { return sum(a, b); }

std::optional<ExactRational> checked_sub(const ExactRational& a, const ExactRational& b) {
  const auto nn = neg(b.numerator);
  if (!nn) return std::nullopt;
  const auto nb = ExactRational::make(*nn, b.denominator);
  if (!nb) return std::nullopt;
  return sum(a, *nb);
}

std::optional<ExactRational> checked_div(const ExactRational& a, const ExactRational& b) {
  const auto n = mul(a.numerator, b.denominator);
  const auto d = mul(a.denominator, b.numerator);
  if (!n || !d) return std::nullopt;
  return ExactRational::make(*n, *d);
}

std::optional<ExactRational> abs(const ExactRational& a) {
  if (a.numerator == kMin) return std::nullopt;
  return ExactRational::make(a.numerator < 0 ? -a.numerator : a.numerator, a.denominator);
}

std::optional<ExactRational> ExactLine::value_at(Int128 x) const {
  if (anchor_bar_index == kMin) return std::nullopt;
  const auto dx = sub(x, anchor_bar_index);
  const auto s = ExactRational::make(delta_microticks, delta_bars);
  if (!dx || !s) return std::nullopt;
  const auto rn = mul(s->numerator, *dx);
  if (!rn) return std::nullopt;
  const auto r = ExactRational::make(*rn, s->denominator);
  if (!r) return std::nullopt;
  return plus_integer(anchor_microticks, *r);
}

std::optional<ExactRational> ExactLine::value_at_bar_zero() const {
  const auto s = ExactRational::make(delta_microticks, delta_bars);
  if (!s) return std::nullopt;
  const auto pn = mul(s->numerator, anchor_bar_index);
  if (!pn) return std::nullopt;
  const auto p = ExactRational::make(*pn, s->denominator);
  if (!p) return std::nullopt;
  const auto qn = neg(p->numerator);
  if (!qn) return std::nullopt;
  const auto q = ExactRational::make(*qn, p->denominator);
  if (!q) return std::nullopt;
  return plus_integer(anchor_microticks, *q);
}

Intersection intersection_bar_index(const ExactLine& first, const ExactLine& second) {
  const Intersection overflow{Intersection::Kind::Overflow, {}};
  const auto s1 = ExactRational::make(first.delta_microticks, first.delta_bars);
  const auto s2 = ExactRational::make(second.delta_microticks, second.delta_bars);
  if (!s1 || !s2) return overflow;
  const auto n2 = neg(s2->numerator);
  if (!n2) return overflow;
  const auto q = ExactRational::make(*n2, s2->denominator);
  if (!q) return overflow;
  const auto ds = sum(*s1, *q);
  if (!ds) return overflow;
  if (ds->numerator == 0) return Intersection{Intersection::Kind::Parallel, {}};
  const auto c1 = first.value_at_bar_zero();
  const auto c2 = second.value_at_bar_zero();
  if (!c1 || !c2) return overflow;
  const auto diff = checked_sub(*c2, *c1);
  if (!diff) return overflow;
  const auto at = checked_div(*diff, *ds);
  if (!at) return overflow;
  return Intersection{Intersection::Kind::At, *at};
}

}  // namespace vd::wave_core::exact
