// What the projection stages share: the two pattern shapes, the short code of
// each pattern, conversions between micro-ticks and prices, and the evidence
// items that more than one stage builds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/exact.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/projection/records.hpp"

namespace vd::wave_core::projection::detail {

struct Shape {
  std::size_t waves = 0;         // 5 or 3
  std::size_t origin_index = 0;  // start of the final wave: 4 or 2
  WaveLabel completion_leg = WaveLabel::Five;
};

// None for the combination patterns, whose prefixes come from their children.
std::optional<Shape> shape_of(WavePattern pattern);

// "IMP", "DIA", "ZZ", ..., "WXYXZ".
std::string_view pattern_code(WavePattern pattern);

// A classic ratio of a reference leg measured from the final wave's origin
// (points are prefix indexes): one price target or one time window.
struct RatioDefinition {
  std::string_view id;
  std::uint64_t ratio_millionths;
  std::size_t origin;
  std::size_t reference_start;
  std::size_t reference_end;
};

// The definitions of each pattern that has verified targets of one kind.
struct RatioTables {
  std::span<const RatioDefinition> impulse, zigzag, flat, expanded_flat, contracting_triangle;
};
std::span<const RatioDefinition> ratio_definitions(const RatioTables& tables, WavePattern pattern);

inline constexpr i128 kOneTick = kMicroticksPerTick;

// tick_size * (x / 1,000,000), x first converted to a double.
double microticks_price(i128 x, double tick_size);
// ((n / d) / 1,000,000) * tick_size, each integer to its nearest double.
double fraction_price(const ExactRational& r, double tick_size);

// Signed 64-bit evidence integers; nullopt when the value does not fit.
std::optional<std::int64_t> fit_i64(i128 v);
std::optional<std::int64_t> fit_i64(u128 v);

std::vector<PivotId> pivot_ids(std::span<const Pivot> points);
// The pivots at the given prefix indexes, each once, in first-use order.
std::vector<PivotId> involved(std::span<const Pivot> prefix, std::initializer_list<std::size_t> at);

// The item a combination pattern gets from a stage that has no definition for
// it: combination patterns follow the combination projection contract, so the
// stage reports the component unavailable instead of projecting it.
ProjectionEvidence combination_item(WavePattern pattern, ProjectionComponent component, std::span<const Pivot> prefix);

}  // namespace vd::wave_core::projection::detail
