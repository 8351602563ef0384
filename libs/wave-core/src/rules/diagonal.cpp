#include "wave_core/rules/diagonal.hpp"

#include <bit>
#include <cmath>

#include "findings.hpp"

namespace vd::wave_core::rules::diagonal {

namespace {

// Binds the value of a checked step or gives up on the wedge: every range
// failure makes the geometry unavailable.
#define VD_WEDGE(var, expr)           \
  auto var##_res = (expr);            \
  if (!var##_res) return std::nullopt; \
  const auto var = *var##_res

// x exceeds e when e * x.denominator < x.numerator.
std::optional<bool> exceeds(const ExactRational& x, i128 e) {
  const auto scaled = checked_mul(e, x.denominator);
  if (!scaled) return std::nullopt;
  return *scaled < x.numerator;
}

// Is the apex strictly after (or before) bar b? A product that does not fit
// answers no: it leaves the subtype open without making the wedge unavailable.
bool apex_after(const ExactRational& apex, i128 bar) {
  const auto scaled = checked_mul(bar, apex.denominator);
  return scaled && apex.numerator > *scaled;
}

bool apex_before(const ExactRational& apex, i128 bar) {
  const auto scaled = checked_mul(bar, apex.denominator);
  return scaled && apex.numerator < *scaled;
}

}  // namespace

std::string_view wedge_subtype_text(WedgeSubtype subtype) {
  return subtype == WedgeSubtype::Contracting ? "contracting" : "expanding";
}

namespace {

struct WedgeLines {
  ExactLine action, reaction;
};

std::optional<WedgeLines> wedge_lines(std::span<const WavePivot> points, double tick_size) {
  if (points.size() < 5) return std::nullopt;
  const auto bar = [&](std::size_t i) { return static_cast<i128>(points[i].bar_index); };
  const auto micro = [&](std::size_t i) { return price_to_microticks(points[i].price, tick_size); };

  if (bar(3) - bar(1) < 1) return std::nullopt;
  VD_WEDGE(m1, micro(1));
  VD_WEDGE(m3, micro(3));
  VD_WEDGE(action_rise, checked_sub(m3, m1));
  const ExactLine action{bar(1), m1, bar(3) - bar(1), action_rise};

  if (bar(4) - bar(2) < 1) return std::nullopt;
  VD_WEDGE(m2, micro(2));
  VD_WEDGE(m4, micro(4));
  VD_WEDGE(reaction_rise, checked_sub(m4, m2));
  return WedgeLines{action, ExactLine{bar(2), m2, bar(4) - bar(2), reaction_rise}};
}

}  // namespace

std::optional<ExactRational> wedge_apex(std::span<const WavePivot> points, double tick_size) {
  const auto lines = wedge_lines(points, tick_size);
  if (!lines) return std::nullopt;
  auto apex = ExactLine::intersection_bar_index(lines->action, lines->reaction);
  if (!apex) return std::nullopt;
  return *apex;
}

std::optional<WedgeGeometry> wedge_geometry(std::span<const WavePivot> points, WaveDirection direction,
                                            double tick_size, double epsilon) {
  const auto lines = wedge_lines(points, tick_size);
  if (!lines) return std::nullopt;
  const auto bar = [&](std::size_t i) { return static_cast<i128>(points[i].bar_index); };
  const ExactLine& action = lines->action;
  const ExactLine& reaction = lines->reaction;
  const i128 m2 = reaction.anchor_microticks;

  const i128 sign = direction == WaveDirection::Up ? 1 : -1;

  // The reaction line passes through point 2, so the action line's height
  // above point 2 is the width there.
  VD_WEDGE(action_at_two, action.value_at(bar(2)));
  VD_WEDGE(neg_m2, checked_neg(m2));
  VD_WEDGE(m2_scaled, checked_mul(neg_m2, action_at_two.denominator));
  VD_WEDGE(w2_num, checked_add(action_at_two.numerator, m2_scaled));
  VD_WEDGE(w2_raw, ExactRational::make(w2_num, action_at_two.denominator));
  VD_WEDGE(width_two, ExactRational::from_product(w2_raw.numerator, sign, w2_raw.denominator));

  VD_WEDGE(action_at_four, action.value_at(bar(4)));
  VD_WEDGE(reaction_at_four, reaction.value_at(bar(4)));
  VD_WEDGE(w4_raw, ExactRational::checked_sub(action_at_four, reaction_at_four));
  VD_WEDGE(width_four, ExactRational::from_product(w4_raw.numerator, sign, w4_raw.denominator));

  VD_WEDGE(e, price_to_microticks(epsilon, tick_size));
  VD_WEDGE(change, ExactRational::checked_sub(width_four, width_two));
  VD_WEDGE(apex, ExactLine::intersection_bar_index(action, reaction));

  VD_WEDGE(two_clear, exceeds(width_two, e));
  bool clear = two_clear;
  if (two_clear) {
    VD_WEDGE(four_clear, exceeds(width_four, e));
    clear = four_clear;
  }
  VD_WEDGE(change_size, ExactRational::abs(change));
  VD_WEDGE(change_clear, exceeds(change_size, e));
  clear = clear && change_clear;

  std::optional<WedgeSubtype> subtype;
  if (clear) {
    VD_WEDGE(order, ExactRational::compare(width_four, width_two));
    if (order < 0 && apex && apex_after(*apex, bar(4))) subtype = WedgeSubtype::Contracting;
    if (order > 0 && apex && apex_before(*apex, bar(2))) subtype = WedgeSubtype::Expanding;
  }
  return WedgeGeometry{apex, action, reaction, width_two, width_four, subtype};
}

bool wedges_move_with_their_bars(double max_abs_price, double tick_size, std::uint64_t bar_limit) {
  if (!std::isfinite(max_abs_price) || !std::isfinite(tick_size) || !(tick_size > 0.0)) return false;
  // The micro-ticks of any of the prices, rounded: below 2^price_bits.
  const double q = std::fabs(max_abs_price / tick_size) * 1'000'000.0 + 1.0;
  if (!std::isfinite(q)) return false;
  int price_bits = 0;
  (void)std::frexp(q, &price_bits);  // q < 2^price_bits
  const int bar_bits = std::bit_width(bar_limit);  // every bar index and difference < 2^bar_bits
  // 6·M·N⁴ < 2^(price_bits + 4·bar_bits + 3), which must stay below 2^127.
  return price_bits + 4 * bar_bits + 3 <= 126;
}

}  // namespace vd::wave_core::rules::diagonal

namespace vd::wave_core::rules::detail {

namespace {

// orientedProgress = (to - from) * s, the move from one point to another in
// the pattern's direction.
RuleFinding progress_rule(HardRuleId rule, const WaveCandidate& c, double eps, NamedPoint to, NamedPoint from,
                          std::string_view relation, bool exclusive) {
  const double progress = (price(c, to.index) - price(c, from.index)) * direction_sign(c.direction);
  const bool passed = exclusive ? progress > eps : !(progress < -eps);
  return finding(rule, passed, {num(to.key, price(c, to.index)), num(from.key, price(c, from.index)),
                                num("orientedProgress", progress)},
                 {text("relation", std::string(relation)),
                  exclusive ? num("minimumProgressExclusive", eps) : num("minimumProgressInclusive", -eps)},
                 ids(c, {from.index, to.index}));
}

double width_number(const ExactRational& r) {
  const auto v = ExactRational::to_f64(r);
  return v ? *v : static_cast<double>(r.numerator) / static_cast<double>(r.denominator);
}

constexpr std::string_view kApexKey = "apexBarIndexRational";

RuleFinding wedge_boundaries(const WaveCandidate& c, double tick_size, double eps) {
  const auto rule = code::kDiaWedgeBoundaries;
  const auto pivots = ids(c, {1, 2, 3, 4});
  const auto geometry = diagonal::wedge_geometry(c.points, c.direction, tick_size, eps);
  const auto eps_microticks = price_to_microticks(eps, tick_size);
  if (!geometry || !eps_microticks) {
    return finding(rule, false, {flag("numericAvailable", false)},
                   {flag("numericAvailable", true), text("relation", "nonCrossedNonParallelWedge")}, pivots);
  }
  const diagonal::WedgeGeometry& g = *geometry;
  return finding(
      rule, g.subtype.has_value(),
      {flag("numericAvailable", true), text("actionDeltaMicroticks", i128_to_decimal(g.action_line.delta_microticks)),
       text("actionDeltaBars", i128_to_decimal(g.action_line.delta_bars)),
       text("reactionDeltaMicroticks", i128_to_decimal(g.reaction_line.delta_microticks)),
       text("reactionDeltaBars", i128_to_decimal(g.reaction_line.delta_bars)),
       num("widthAtWaveTwoMicroticks", width_number(g.width_at_wave_two)),
       num("widthAtWaveFourMicroticks", width_number(g.width_at_wave_four)),
       text("geometrySubtype", g.subtype ? std::string(diagonal::wedge_subtype_text(*g.subtype)) : "unavailable"),
       text("positionSubtype", "unresolved"),
       text(std::string(kApexKey), g.apex_bar_index ? rational_text(*g.apex_bar_index) : "unavailable")},
      {flag("numericAvailable", true), text("relation", "nonCrossedNonParallelWedge"),
       num("minimumWidthExclusiveMicroticks", static_cast<double>(*eps_microticks)),
       text("geometrySubtype", "contractingOrExpanding")},
      pivots);
}

}  // namespace

// The diagonal's rules after its order rule. Unlike the impulse, wave four
// must overlap wave one and the boundaries must form a wedge.
RuleFinding diagonal_rule(HardRuleId rule, const WaveCandidate& c, double tick_size, double eps) {
  using namespace code;
  switch (rule) {
    case kDiaWaveTwoOrigin:
      return progress_rule(rule, c, eps, {"waveTwoEnd", 2}, {"waveOneOrigin", 0}, "waveTwoDoesNotPassWaveOneOrigin",
                           false);
    case kDiaWaveThreeProgress:
      return progress_rule(rule, c, eps, {"waveThreeEnd", 3}, {"waveOneEnd", 1}, "waveThreePassesWaveOneEnd", true);
    case kDiaWaveFourOrigin:
      return progress_rule(rule, c, eps, {"waveFourEnd", 4}, {"waveThreeOrigin", 2}, "waveFourDoesNotPassWaveTwoEnd",
                           false);
    case kDiaWaveThreeNotShortest:
      return wave_three_not_shortest(rule, WavePattern::Diagonal, c, tick_size, eps);
    case kDiaWedgeBoundaries:
      return wedge_boundaries(c, tick_size, eps);
    default:  // kDiaWaveFourOverlap
      return two_point_rule(rule, c, eps, !beyond(c.direction, price(c, 4), price(c, 1), eps), {"waveFourEnd", 4},
                            {"waveOneEnd", 1}, "waveFourEntersWaveOneTerritory");
  }
}

}  // namespace vd::wave_core::rules::detail

namespace vd::wave_core::rules {

bool move_wedge_boundaries(RuleFinding& f, std::span<const WavePivot> points, double tick_size) {
  if (f.rule_id != code::kDiaWedgeBoundaries || f.failed()) return false;
  std::string* apex_text = nullptr;
  for (EvidenceValue& v : f.actual) {
    if (v.key == detail::kApexKey) apex_text = std::get_if<std::string>(&v.value);
  }
  if (apex_text == nullptr || *apex_text == "unavailable") return false;
  const auto apex = diagonal::wedge_apex(points, tick_size);
  if (!apex) return false;
  *apex_text = rational_text(*apex);
  return true;
}

}  // namespace vd::wave_core::rules
