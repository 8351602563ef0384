#include "wave_core/rules/diagonal.hpp"

namespace vd::wave_core::rules::diagonal {

namespace {

using exact::ExactLine;
using exact::ExactRational;
using exact::Int128;

// x > e, for a fraction x and an integer e: e * x.denominator < x.numerator.
std::optional<bool> exceeds(const ExactRational& x, Int128 e) {
  Int128 p;
  if (__builtin_mul_overflow(e, x.denominator, &p)) return std::nullopt;
  return p < x.numerator;
}

std::optional<ExactLine> line_through(const Pivot& a, const Pivot& b, double tick_size) {
  const Int128 db = static_cast<Int128>(b.bar_index) - static_cast<Int128>(a.bar_index);
  if (db < 1) return std::nullopt;
  const auto ma = exact::price_to_microticks(a.price, tick_size);
  const auto mb = exact::price_to_microticks(b.price, tick_size);
  if (!ma || !mb) return std::nullopt;
  Int128 dm;
  if (__builtin_sub_overflow(*mb, *ma, &dm)) return std::nullopt;
  return ExactLine{static_cast<Int128>(a.bar_index), *ma, db, dm};
}

}  // namespace

std::optional<WedgeGeometry> wedge_geometry(std::span<const Pivot> points, WaveDirection direction, double tick_size,
                                            double epsilon) {
  if (points.size() < 5) return std::nullopt;
  const auto action = line_through(points[1], points[3], tick_size);
  if (!action) return std::nullopt;
  const auto reaction = line_through(points[2], points[4], tick_size);
  if (!reaction) return std::nullopt;
  const Int128 s = direction == WaveDirection::Up ? 1 : -1;
  const Int128 b2 = static_cast<Int128>(points[2].bar_index);
  const Int128 b4 = static_cast<Int128>(points[4].bar_index);
  const Int128 m2 = reaction->anchor_microticks;

  // Width at wave two: the action line's value there minus point 2 itself.
  const auto v2 = action->value_at(b2);
  if (!v2) return std::nullopt;
  Int128 shifted, wn;
  if (m2 == exact::kInt128Min) return std::nullopt;
  if (__builtin_mul_overflow(-m2, v2->denominator, &shifted) || __builtin_add_overflow(v2->numerator, shifted, &wn)) {
    return std::nullopt;
  }
  const auto w = ExactRational::make(wn, v2->denominator);
  if (!w) return std::nullopt;
  const auto width2 = ExactRational::from_product(w->numerator, s, w->denominator);
  if (!width2) return std::nullopt;

  const auto a4 = action->value_at(b4);
  const auto r4 = reaction->value_at(b4);
  if (!a4 || !r4) return std::nullopt;
  const auto d4 = exact::checked_sub(*a4, *r4);
  if (!d4) return std::nullopt;
  const auto width4 = ExactRational::from_product(d4->numerator, s, d4->denominator);
  if (!width4) return std::nullopt;

  const auto e = exact::price_to_microticks(epsilon, tick_size);
  if (!e) return std::nullopt;
  const auto change = exact::checked_sub(*width4, *width2);
  if (!change) return std::nullopt;

  WedgeGeometry g;
  g.action_line = *action;
  g.reaction_line = *reaction;
  g.width_at_wave_two = *width2;
  g.width_at_wave_four = *width4;
  const auto apex = exact::intersection_bar_index(*action, *reaction);
  if (apex.kind == exact::Intersection::Kind::Overflow) return std::nullopt;
  if (apex.kind == exact::Intersection::Kind::At) g.apex_bar_index = apex.bar_index;

  // Clear: both widths and the size of their change exceed epsilon.
  const auto clear2 = exceeds(*width2, *e);
  if (!clear2) return std::nullopt;
  bool clear = *clear2;
  if (clear) {
    const auto clear4 = exceeds(*width4, *e);
    if (!clear4) return std::nullopt;
    clear = *clear4;
  }
  const auto abs_change = exact::abs(*change);
  if (!abs_change) return std::nullopt;
  const auto clear_change = exceeds(*abs_change, *e);
  if (!clear_change) return std::nullopt;
  clear = clear && *clear_change;
  if (!clear) return g;

  Int128 l, r;
  if (__builtin_mul_overflow(width4->numerator, width2->denominator, &l) ||
      __builtin_mul_overflow(width2->numerator, width4->denominator, &r)) {
    return std::nullopt;
  }
  if (l == r || !g.apex_bar_index) return g;
  const ExactRational& apex_at = *g.apex_bar_index;
  Int128 edge;
  if (l < r) {
    if (!__builtin_mul_overflow(b4, apex_at.denominator, &edge) && apex_at.numerator > edge) {
      g.subtype = WedgeSubtype::Contracting;
    }
  } else if (!__builtin_mul_overflow(b2, apex_at.denominator, &edge) && apex_at.numerator < edge) {
    g.subtype = WedgeSubtype::Expanding;
  }
  return g;
}

}  // namespace vd::wave_core::rules::diagonal
