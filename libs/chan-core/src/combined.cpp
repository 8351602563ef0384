#include "chan_core/combined.hpp"

#include <algorithm>
#include <cmath>

namespace vd::chan_core::combined {
namespace {

std::optional<ChanError> validate(std::span<const ChanRawBar> raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const ChanRawBar& b = raw[i];
    if (!std::isfinite(b.open) || !std::isfinite(b.high) || !std::isfinite(b.low) || !std::isfinite(b.close)) {
      return ChanError::non_finite_price(i);
    }
    if (b.low > std::min(b.open, b.close) || b.high < b.low || b.high < std::max(b.open, b.close)) {
      return ChanError::broken_price_envelope(i);
    }
    if (i > 0 && b.time_ms <= raw[i - 1].time_ms) return ChanError::times_out_of_order(i);
  }
  return std::nullopt;
}

// The merged extremes of a group, kept up to date as bars join it, so that
// grouping stays linear in the number of bars.
struct Extremes {
  double high = 0;
  double low = 0;
  std::size_t high_index = 0;
  std::size_t low_index = 0;

  static Extremes of(const ChanRawBar& b, std::size_t i) { return {b.high, b.low, i, i}; }

  // Only a strictly better value replaces the current one: ties keep the earliest bar.
  void absorb(const ChanRawBar& b, std::size_t i, ChanDirection d) {
    const bool lowest_high = d == ChanDirection::Down;
    const bool highest_low = d == ChanDirection::Up;
    if (lowest_high ? b.high < high : b.high > high) high = b.high, high_index = i;
    if (highest_low ? b.low > low : b.low < low) low = b.low, low_index = i;
  }

  static Extremes over(std::span<const ChanRawBar> raw, const InclusionGroup& g) {
    Extremes e = of(raw[g.first], g.first);
    for (std::size_t i = g.first + 1; i <= g.last; ++i) e.absorb(raw[i], i, g.direction);
    return e;
  }
};

bool in_inclusion(const ChanRawBar& b, const Extremes& e) {
  return (b.low >= e.low && b.high <= e.high) || (b.high >= e.high && b.low <= e.low);
}

ChanDirection move_of(const ChanRawBar& b, const Extremes& e) {
  return b.high > e.high && b.low > e.low ? ChanDirection::Up : ChanDirection::Down;
}

}  // namespace

CombinedBar merge_inclusion(std::span<const ChanRawBar> raw, const InclusionGroup& g, std::size_t logical_index,
                            bool confirmed) {
  const Extremes e = Extremes::over(raw, g);
  CombinedBar bar;
  bar.id = "chan-cb-v1-" + std::to_string(g.first);
  bar.logical_index = logical_index;
  bar.start_raw_index = g.first;
  bar.end_raw_index = g.last;
  bar.start_time_ms = raw[g.first].time_ms;
  bar.end_time_ms = raw[g.last].time_ms;
  bar.high = e.high;
  bar.low = e.low;
  bar.high_source_index = e.high_index;
  bar.low_source_index = e.low_index;
  bar.high_source_time_ms = raw[e.high_index].time_ms;
  bar.low_source_time_ms = raw[e.low_index].time_ms;
  bar.revision = saturating_revision(g.last - g.first);
  bar.confirmed = confirmed;
  bar.direction = g.direction;
  return bar;
}

Result<std::vector<CombinedBar>, ChanError> build_combined_bars(std::span<const ChanRawBar> raw) {
  if (auto error = validate(raw)) return unexpected(std::move(*error));
  std::vector<CombinedBar> out;
  if (raw.empty()) return out;

  std::vector<InclusionGroup> groups;
  groups.push_back({0, 0, ChanDirection::Unknown});
  Extremes current = Extremes::of(raw[0], 0);
  for (std::size_t i = 1; i < raw.size(); ++i) {
    const ChanRawBar& b = raw[i];
    InclusionGroup& g = groups.back();
    if (g.direction == ChanDirection::Unknown && !in_inclusion(b, current)) {
      // Only the first group starts without a direction: the first move out
      // of it decides it, and its extremes are taken anew under that rule.
      // They are narrower, so the bar may now lie inside the group.
      g.direction = move_of(b, current);
      current = Extremes::over(raw, g);
    }
    if (in_inclusion(b, current)) {
      g.last = i;
      current.absorb(b, i, g.direction);
      continue;
    }
    const ChanDirection d = move_of(b, current);
    groups.push_back({i, i, d});
    current = Extremes::of(b, i);
  }

  out.reserve(groups.size());
  for (std::size_t k = 0; k < groups.size(); ++k) {
    out.push_back(merge_inclusion(raw, groups[k], k, k + 1 < groups.size()));
  }
  return out;
}

}  // namespace vd::chan_core::combined
