#include "wave_core/rules/endpoint.hpp"

#include <cmath>

#include "wave_core/error.hpp"
#include "wave_core/exact.hpp"

namespace vd::wave_core::rules::endpoint {

namespace {

using R = InvalidRelation;

struct LevelRow {
  std::string_view id;
  std::string_view key;
  HardRuleId rule;
};

TradableTickRange ticks_of(const PriceRange& range, double tick_size) {
  TradableTickRange out;
  const auto overflow = [] { return TradableTickRange{TradableTickRange::Kind::NumericOverflow, {}, {}}; };
  if (range.lower) {
    const double q = range.lower->price / tick_size;
    if (range.lower->inclusive) {
      out.lowest = checked_to_i64(std::ceil(q));
      if (!out.lowest) return overflow();
    } else {
      auto t = checked_to_i64(std::floor(q));
      if (!t || *t == INT64_MAX) return overflow();
      out.lowest = *t + 1;
    }
  }
  if (range.upper) {
    const double q = range.upper->price / tick_size;
    if (range.upper->inclusive) {
      out.highest = checked_to_i64(std::floor(q));
      if (!out.highest) return overflow();
    } else {
      auto t = checked_to_i64(std::ceil(q));
      if (!t || *t == INT64_MIN) return overflow();
      out.highest = *t - 1;
    }
  }
  if (out.lowest && out.highest && *out.lowest > *out.highest) {
    return TradableTickRange{TradableTickRange::Kind::NoTradableTick, {}, {}};
  }
  return out;
}

PriceRange merge(const std::vector<EndpointInvalidationLevel>& levels) {
  PriceRange r;
  for (const auto& l : levels) {
    const bool inclusive = l.invalid_relation == R::Below || l.invalid_relation == R::Above;
    const bool lower = l.invalid_relation == R::Below || l.invalid_relation == R::AtOrBelow;
    auto& bound = lower ? r.lower : r.upper;
    const bool tighter = !bound || (lower ? l.boundary_price > bound->price : l.boundary_price < bound->price);
    if (tighter) {
      bound = PriceBound{l.boundary_price, inclusive};
    } else if (l.boundary_price == bound->price) {
      bound->inclusive = bound->inclusive && inclusive;
    }
  }
  return r;
}

}  // namespace

std::string_view relation_text(InvalidRelation r) {
  switch (r) {
    case R::Below: return "below";
    case R::AtOrBelow: return "atOrBelow";
    case R::Above: return "above";
    case R::AtOrAbove: return "atOrAbove";
  }
  return "below";
}

bool respects(const EndpointInvalidationLevel& level, double price) {
  if (!std::isfinite(price)) return false;
  const double b = level.boundary_price;
  switch (level.invalid_relation) {
    case R::Below: return price >= b;
    case R::AtOrBelow: return price > b;
    case R::Above: return price <= b;
    case R::AtOrAbove: return price < b;
  }
  return false;
}

std::optional<std::size_t> leg_count(WavePattern pattern) {
  switch (pattern) {
    case WavePattern::Impulse:
    case WavePattern::Diagonal:
    case WavePattern::ContractingTriangle:
    case WavePattern::BarrierTriangle:
    case WavePattern::ExpandingTriangle: return 5;
    case WavePattern::Zigzag:
    case WavePattern::Flat:
    case WavePattern::ExpandedFlat:
    case WavePattern::RunningFlat: return 3;
    default: return std::nullopt;
  }
}

EndpointInvalidation invalidation_levels(WavePattern pattern, WaveDirection direction, std::span<const Pivot> prefix,
                                         double tick_size, double epsilon) {
  const auto legs = leg_count(pattern);
  if (!legs) throw WaveInvariantError("endpoint invalidation levels are defined for ordinary patterns only");
  if (prefix.size() < *legs) throw WaveInvariantError("endpoint invalidation levels need the whole prefix");

  const bool up = direction == WaveDirection::Up;
  const double s = up ? 1.0 : -1.0;
  const auto p = [&](std::size_t i) { return prefix[i].price; };
  const auto ids = [&](std::initializer_list<std::size_t> at) {
    std::vector<PivotId> out;
    for (std::size_t i : at) out.push_back(prefix[i].id);
    return out;
  };
  const std::size_t k = *legs - 1;  // the origin of the final leg
  // A boundary moved beyond a prefix price in the final leg's direction (s)
  // or against it (-s), with the relation that keeps prices on the far side.
  const auto beyond = [&](LevelRow row, std::size_t at, std::vector<PivotId> involved) {
    return EndpointInvalidationLevel{row.id, row.key, row.rule, p(at) + s * epsilon,
                                     up ? R::AtOrBelow : R::AtOrAbove, std::move(involved)};
  };
  const auto short_of = [&](LevelRow row, std::size_t at, std::vector<PivotId> involved) {
    return EndpointInvalidationLevel{row.id, row.key, row.rule, p(at) - s * epsilon,
                                     up ? R::AtOrAbove : R::AtOrBelow, std::move(involved)};
  };

  std::vector<EndpointInvalidationLevel> levels;
  const auto origin = [&](LevelRow row) { levels.push_back(beyond(row, k, ids({k}))); };
  const auto wave_three_not_shortest = [&](LevelRow row) {
    const double l1 = std::fabs(p(1) - p(0));
    const double l3 = std::fabs(p(3) - p(2));
    if (l1 > l3 + epsilon) {
      // Summed left to right from wave four's end: folding the epsilon into
      // wave three first rounds differently in the last bit, which decides
      // an endpoint that lies exactly on the boundary.
      const double boundary = up ? p(4) + l3 + epsilon : p(4) - l3 - epsilon;
      levels.push_back(EndpointInvalidationLevel{row.id, row.key, row.rule, boundary, up ? R::Above : R::Below,
                                                 ids({0, 1, 2, 3, 4})});
    }
  };
  switch (pattern) {
    case WavePattern::Impulse:
      origin({"IMP-INV-001", "wave.classic.projection.impulse.originInvalidation", 0});
      wave_three_not_shortest({"IMP-INV-002", "wave.classic.projection.impulse.waveThreeNotShortestInvalidation", 3});
      break;
    case WavePattern::Diagonal:
      origin({"DIA-INV-001", "wave.classic.projection.diagonal.originInvalidation", 5});
      wave_three_not_shortest({"DIA-INV-002", "wave.classic.projection.diagonal.waveThreeNotShortestInvalidation", 9});
      break;
    case WavePattern::Zigzag: origin({"ZZ-INV-001", "wave.classic.projection.zigzag.originInvalidation", 12}); break;
    case WavePattern::Flat: origin({"FLT-INV-001", "wave.classic.projection.flat.originInvalidation", 14}); break;
    case WavePattern::ExpandedFlat:
      origin({"EFL-INV-001", "wave.classic.projection.expandedFlat.originInvalidation", 14});
      levels.push_back(beyond({"EFL-INV-002", "wave.classic.projection.expandedFlat.waveAEndInvalidation", 17}, 1, ids({1})));
      break;
    case WavePattern::RunningFlat:
      origin({"RFL-INV-001", "wave.classic.projection.runningFlat.originInvalidation", 14});
      levels.push_back(short_of({"RFL-INV-002", "wave.classic.projection.runningFlat.waveAEndInvalidation", 19}, 1, ids({1})));
      break;
    case WavePattern::ContractingTriangle:
      origin({"TRI-INV-001", "wave.classic.projection.triangle.originInvalidation", 20});
      levels.push_back(
          short_of({"TRI-INV-002", "wave.classic.projection.triangle.contractionInvalidation", 21}, 3, ids({3, 4})));
      break;
    case WavePattern::BarrierTriangle:
      origin({"BTR-INV-001", "wave.classic.projection.barrierTriangle.originInvalidation", 20});
      levels.push_back(
          short_of({"BTR-INV-002", "wave.classic.projection.barrierTriangle.aceBoundaryInvalidation", 23}, 3, ids({3})));
      break;
    case WavePattern::ExpandingTriangle:
      origin({"XTR-INV-001", "wave.classic.projection.expandingTriangle.originInvalidation", 20});
      levels.push_back(
          beyond({"XTR-INV-002", "wave.classic.projection.expandingTriangle.aceBoundaryInvalidation", 25}, 3, ids({3})));
      break;
    default: break;
  }

  EndpointInvalidation out;
  out.hard_valid_price_range = merge(levels);
  out.tradable_tick_range = ticks_of(out.hard_valid_price_range, tick_size);
  out.hard_invalidation_levels = std::move(levels);
  return out;
}

bool meets_levels_of_rule(const EndpointInvalidation& levels, HardRuleId rule, double price) {
  if (!std::isfinite(price)) return false;
  for (const auto& l : levels.hard_invalidation_levels) {
    if (l.rule == rule && !respects(l, price)) return false;
  }
  return true;
}

}  // namespace vd::wave_core::rules::endpoint
