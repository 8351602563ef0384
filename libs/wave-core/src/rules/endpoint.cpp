#include "wave_core/rules/endpoint.hpp"

#include <cmath>
#include <limits>

#include "wave_core/rules/hard_rules.hpp"

namespace vd::wave_core::rules::endpoint {

namespace {

using R = InvalidRelation;

// One row of the level table. Boundaries are written for an up pattern as
// base + offset * epsilon (+ wave three's length where it applies); a down
// pattern mirrors both the sign and the relation.
enum class Base : std::uint8_t { FinalOrigin, WaveAEnd, WaveThreeEnd };
struct LevelSpec {
  std::string_view id;
  std::string_view message_key;
  HardRuleId rule;
  Base base;
  int epsilon_sign;  // +1: base + eps for up, -1: base - eps for up
  R up_relation;
};

constexpr LevelSpec origin(std::string_view id, std::string_view key, HardRuleId rule) {
  return {id, key, rule, Base::FinalOrigin, +1, R::AtOrBelow};
}

R mirrored(R r) {
  switch (r) {
    case R::Below: return R::Above;
    case R::AtOrBelow: return R::AtOrAbove;
    case R::Above: return R::Below;
    case R::AtOrAbove: return R::AtOrBelow;
  }
  return r;
}

bool lower_side(R r) { return r == R::Below || r == R::AtOrBelow; }
bool inclusive(R r) { return r == R::Below || r == R::Above; }

// Rounded tick index within [-2^63, 2^63), or none.
std::optional<std::int64_t> to_tick(double rounded) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!std::isfinite(rounded) || rounded < -kTwo63 || rounded >= kTwo63) return std::nullopt;
  return static_cast<std::int64_t>(rounded);
}

TradableTickRange tick_range(const HardValidPriceRange& range, double tick_size) {
  TradableTickRange out;
  const auto overflow = [] { return TradableTickRange{TradableTickRange::Kind::NumericOverflow, {}, {}}; };
  if (range.lower) {
    const double q = range.lower->price / tick_size;
    const auto t = to_tick(range.lower->inclusive ? std::ceil(q) : std::floor(q));
    if (!t) return overflow();
    if (range.lower->inclusive) {
      out.lowest = *t;
    } else {
      if (*t == std::numeric_limits<std::int64_t>::max()) return overflow();
      out.lowest = *t + 1;
    }
  }
  if (range.upper) {
    const double q = range.upper->price / tick_size;
    const auto t = to_tick(range.upper->inclusive ? std::floor(q) : std::ceil(q));
    if (!t) return overflow();
    if (range.upper->inclusive) {
      out.highest = *t;
    } else {
      if (*t == std::numeric_limits<std::int64_t>::min()) return overflow();
      out.highest = *t - 1;
    }
  }
  if (out.lowest && out.highest && *out.lowest > *out.highest) {
    return TradableTickRange{TradableTickRange::Kind::NoTradableTick, {}, {}};
  }
  return out;
}

// Tightest lower and upper boundaries; on equal boundaries a bound stays
// inclusive only when every level sharing it is.
HardValidPriceRange merge(const std::vector<EndpointInvalidationLevel>& levels) {
  HardValidPriceRange range;
  for (const EndpointInvalidationLevel& l : levels) {
    const bool incl = inclusive(l.invalid_relation);
    auto& bound = lower_side(l.invalid_relation) ? range.lower : range.upper;
    const bool tighter = !bound || (lower_side(l.invalid_relation) ? l.boundary_price > bound->price
                                                                   : l.boundary_price < bound->price);
    if (tighter) {
      bound = PriceBound{l.boundary_price, incl};
    } else if (l.boundary_price == bound->price) {
      bound->inclusive = bound->inclusive && incl;
    }
  }
  return range;
}

}  // namespace

std::string_view invalid_relation_text(InvalidRelation r) {
  switch (r) {
    case R::Below: return "below";
    case R::AtOrBelow: return "atOrBelow";
    case R::Above: return "above";
    case R::AtOrAbove: return "atOrAbove";
  }
  return "below";
}

bool respects(InvalidRelation relation, double boundary, double price) {
  if (!std::isfinite(price)) return false;
  switch (relation) {
    case R::Below: return price >= boundary;
    case R::AtOrBelow: return price > boundary;
    case R::Above: return price <= boundary;
    case R::AtOrAbove: return price < boundary;
  }
  return false;
}

bool EndpointInvalidation::respected_for_rule(HardRuleId rule, double price) const {
  for (const EndpointInvalidationLevel& l : hard_invalidation_levels) {
    if (l.rule == rule && !l.respected_by(price)) return false;
  }
  return true;
}

std::optional<EndpointInvalidation> invalidation_levels(WavePattern pattern, WaveDirection direction,
                                                        std::span<const WavePivot> prefix, double tick_size,
                                                        double epsilon) {
  namespace c = code;
  using P = WavePattern;
  const auto legs = rules::leg_count(pattern);
  if (!legs || prefix.size() < *legs) return std::nullopt;

  std::vector<LevelSpec> specs;
  bool motive_shortest = false;  // the wave-three-not-shortest level, when wave one is the longer
  switch (pattern) {
    case P::Impulse:
      specs = {origin("IMP-INV-001", "wave.classic.projection.impulse.originInvalidation", c::kImpOrder)};
      motive_shortest = true;
      break;
    case P::Diagonal:
      specs = {origin("DIA-INV-001", "wave.classic.projection.diagonal.originInvalidation", c::kDiaOrder)};
      motive_shortest = true;
      break;
    case P::Zigzag:
      specs = {origin("ZZ-INV-001", "wave.classic.projection.zigzag.originInvalidation", c::kZzOrder)};
      break;
    case P::Flat:
      specs = {origin("FLT-INV-001", "wave.classic.projection.flat.originInvalidation", c::kFltOrder)};
      break;
    case P::ExpandedFlat:
      specs = {origin("EFL-INV-001", "wave.classic.projection.expandedFlat.originInvalidation", c::kFltOrder),
               {"EFL-INV-002", "wave.classic.projection.expandedFlat.waveAEndInvalidation",
                c::kEflWaveCBeyondWaveAEnd, Base::WaveAEnd, +1, R::AtOrBelow}};
      break;
    case P::RunningFlat:
      specs = {origin("RFL-INV-001", "wave.classic.projection.runningFlat.originInvalidation", c::kFltOrder),
               {"RFL-INV-002", "wave.classic.projection.runningFlat.waveAEndInvalidation",
                c::kRflWaveCStopsBeforeWaveAEnd, Base::WaveAEnd, -1, R::AtOrAbove}};
      break;
    case P::ContractingTriangle:
      specs = {origin("TRI-INV-001", "wave.classic.projection.triangle.originInvalidation", c::kTriOrder),
               {"TRI-INV-002", "wave.classic.projection.triangle.contractionInvalidation",
                c::kTriContractingBoundaries, Base::WaveThreeEnd, -1, R::AtOrAbove}};
      break;
    case P::BarrierTriangle:
      specs = {origin("BTR-INV-001", "wave.classic.projection.barrierTriangle.originInvalidation", c::kTriOrder),
               {"BTR-INV-002", "wave.classic.projection.barrierTriangle.aceBoundaryInvalidation",
                c::kBtrAceBoundary, Base::WaveThreeEnd, -1, R::AtOrAbove}};
      break;
    case P::ExpandingTriangle:
      specs = {origin("XTR-INV-001", "wave.classic.projection.expandingTriangle.originInvalidation", c::kTriOrder),
               {"XTR-INV-002", "wave.classic.projection.expandingTriangle.aceBoundaryInvalidation",
                c::kXtrExpandingAce, Base::WaveThreeEnd, +1, R::AtOrBelow}};
      break;
    default:
      return std::nullopt;
  }

  const bool up = direction == WaveDirection::Up;
  const std::size_t k = *legs - 1;  // the final leg's origin
  const auto at = [&](std::size_t i) { return prefix[i].price; };
  const auto shifted = [&](double base, int epsilon_sign) {
    // up: base + eps (sign +1) or base - eps; a down pattern mirrors the sign
    return (epsilon_sign > 0) == up ? base + epsilon : base - epsilon;
  };

  EndpointInvalidation out;
  for (const LevelSpec& s : specs) {
    EndpointInvalidationLevel l;
    l.id = s.id;
    l.message_key = s.message_key;
    l.rule = s.rule;
    l.invalid_relation = up ? s.up_relation : mirrored(s.up_relation);
    switch (s.base) {
      case Base::FinalOrigin:
        l.boundary_price = shifted(at(k), s.epsilon_sign);
        l.involved_pivot_ids = {prefix[k].id};
        break;
      case Base::WaveAEnd:
        l.boundary_price = shifted(at(1), s.epsilon_sign);
        l.involved_pivot_ids = {prefix[1].id};
        break;
      case Base::WaveThreeEnd:
        l.boundary_price = shifted(at(3), s.epsilon_sign);
        l.involved_pivot_ids = pattern == P::ContractingTriangle ? std::vector<PivotId>{prefix[3].id, prefix[4].id}
                                                                 : std::vector<PivotId>{prefix[3].id};
        break;
    }
    out.hard_invalidation_levels.push_back(std::move(l));
  }
  if (motive_shortest) {
    const double l1 = std::fabs(at(1) - at(0));
    const double l3 = std::fabs(at(3) - at(2));
    if (l1 > l3 + epsilon) {
      const bool impulse = pattern == P::Impulse;
      EndpointInvalidationLevel l;
      l.id = impulse ? "IMP-INV-002" : "DIA-INV-002";
      l.message_key = impulse ? "wave.classic.projection.impulse.waveThreeNotShortestInvalidation"
                              : "wave.classic.projection.diagonal.waveThreeNotShortestInvalidation";
      l.rule = impulse ? c::kImpWaveThreeNotShortest : c::kDiaWaveThreeNotShortest;
      l.boundary_price = up ? at(4) + l3 + epsilon : at(4) - l3 - epsilon;
      l.invalid_relation = up ? R::Above : R::Below;
      l.involved_pivot_ids = {prefix[0].id, prefix[1].id, prefix[2].id, prefix[3].id, prefix[4].id};
      out.hard_invalidation_levels.push_back(std::move(l));
    }
  }
  out.hard_valid_price_range = merge(out.hard_invalidation_levels);
  out.tradable_tick_range = tick_range(out.hard_valid_price_range, tick_size);
  return out;
}

}  // namespace vd::wave_core::rules::endpoint
