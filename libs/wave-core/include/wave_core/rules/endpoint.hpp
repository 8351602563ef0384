// Where the final point of a pattern may lie once the points before its last
// leg are known: explicit price levels from the hard rules (the final leg must
// leave its origin, wave three may not end up the shortest, ...), merged into
// a valid price range and converted into whole ticks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wave_core/pattern.hpp"
#include "wave_core/pivot.hpp"

namespace vd::wave_core::rules::endpoint {

// The relation to the boundary that invalidates the count. below and above
// keep the boundary itself valid; atOrBelow and atOrAbove do not.
enum class InvalidRelation : std::uint8_t { Below = 0, AtOrBelow = 1, Above = 2, AtOrAbove = 3 };
std::string_view relation_text(InvalidRelation r);  // "below", "atOrBelow", "above", "atOrAbove"

struct EndpointInvalidationLevel {
  std::string_view id;           // "IMP-INV-001"
  std::string_view message_key;  // "wave.classic.projection.impulse.originInvalidation"
  HardRuleId rule = 0;
  double boundary_price = 0;
  InvalidRelation invalid_relation = InvalidRelation::Below;
  std::vector<PivotId> involved_pivot_ids;
  bool operator==(const EndpointInvalidationLevel&) const = default;
};

// Whether a price respects the level; a non-finite price never does.
bool respects(const EndpointInvalidationLevel& level, double price);

struct PriceBound {
  double price = 0;
  bool inclusive = false;
  bool operator==(const PriceBound&) const = default;
};

struct PriceRange {
  std::optional<PriceBound> lower;
  std::optional<PriceBound> upper;
  bool operator==(const PriceRange&) const = default;
};

// Tick index k stands for the price k * tick_size.
struct TradableTickRange {
  enum class Kind : std::uint8_t { Range, NoTradableTick, NumericOverflow };
  Kind kind = Kind::Range;
  std::optional<std::int64_t> lowest;
  std::optional<std::int64_t> highest;
  bool operator==(const TradableTickRange&) const = default;
};

struct EndpointInvalidation {
  std::vector<EndpointInvalidationLevel> hard_invalidation_levels;  // origin level first
  PriceRange hard_valid_price_range;
  TradableTickRange tradable_tick_range;
  bool operator==(const EndpointInvalidation&) const = default;
};

// Number of legs of an ordinary pattern (5 or 3); none for a combination.
std::optional<std::size_t> leg_count(WavePattern pattern);

// The levels of an ordinary pattern from its prefix (the points before the
// final one; at least as many as the pattern has legs). A combination
// pattern or a short prefix is a broken invariant (WaveInvariantError).
EndpointInvalidation invalidation_levels(WavePattern pattern, WaveDirection direction, std::span<const Pivot> prefix,
                                         double tick_size, double epsilon);

// Whether the price is finite and respects every level of the given rule.
bool meets_levels_of_rule(const EndpointInvalidation& levels, HardRuleId rule, double price);

}  // namespace vd::wave_core::rules::endpoint
