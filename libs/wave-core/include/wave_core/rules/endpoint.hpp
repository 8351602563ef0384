// Endpoint invalidation: once the points before a pattern's final leg are
// known, its hard rules bound where the final point may lie. The levels are
// explicit prices with the relation that invalidates the count; merged they
// give the valid price range, and in whole ticks the tradable range.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "wave_core/pattern.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::rules::endpoint {

// The relation to a boundary that invalidates a final price. Below and above
// leave the boundary itself valid; atOrBelow and atOrAbove do not.
enum class InvalidRelation : std::uint8_t { Below = 0, AtOrBelow = 1, Above = 2, AtOrAbove = 3 };
std::string_view invalid_relation_text(InvalidRelation r);  // "below", "atOrBelow", "above", "atOrAbove"

// Whether price stands clear of the boundary; a non-finite price never does.
bool respects(InvalidRelation relation, double boundary, double price);

struct EndpointInvalidationLevel {
  std::string_view id;           // "IMP-INV-001"
  std::string_view message_key;  // "wave.classic.projection.impulse.originInvalidation"
  HardRuleId rule = 0;           // the hard rule the level belongs to
  double boundary_price = 0;
  InvalidRelation invalid_relation = InvalidRelation::Below;
  std::vector<PivotId> involved_pivot_ids;  // the prefix points the boundary came from

  bool respected_by(double price) const { return respects(invalid_relation, boundary_price, price); }
  bool operator==(const EndpointInvalidationLevel&) const = default;
};

struct PriceBound {
  double price = 0;
  bool inclusive = false;
  bool operator==(const PriceBound&) const = default;
};

struct HardValidPriceRange {
  std::optional<PriceBound> lower;
  std::optional<PriceBound> upper;
  bool operator==(const HardValidPriceRange&) const = default;
};

// Tick index k stands for the price k * tick_size.
struct TradableTickRange {
  enum class Kind : std::uint8_t { Range, NoTradableTick, NumericOverflow };
  Kind kind = Kind::Range;
  std::optional<std::int64_t> lowest;   // only for Range; absent without a lower bound
  std::optional<std::int64_t> highest;  // only for Range; absent without an upper bound
  bool operator==(const TradableTickRange&) const = default;
};

struct EndpointInvalidation {
  std::vector<EndpointInvalidationLevel> hard_invalidation_levels;  // origin level first
  HardValidPriceRange hard_valid_price_range;
  TradableTickRange tradable_tick_range;
  bool operator==(const EndpointInvalidation&) const = default;

  // Whether price respects every level that belongs to the rule.
  bool respected_for_rule(HardRuleId rule, double price) const;
};

// The levels of one of the nine ordinary patterns from the first leg-count
// points of prefix (five for motives and triangles, three for the three-leg
// corrections). Absent for a combination pattern or a prefix too short to
// define them.
std::optional<EndpointInvalidation> invalidation_levels(WavePattern pattern, WaveDirection direction,
                                                        std::span<const WavePivot> prefix, double tick_size,
                                                        double epsilon);

}  // namespace vd::wave_core::rules::endpoint
