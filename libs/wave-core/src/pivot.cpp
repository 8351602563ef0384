#include "wave_core/pivot.hpp"

#include <algorithm>
#include <cmath>

namespace vd::wave_core::pivot {

namespace {

using E = WaveAnalysisError;

// Every division by an ATR value uses at least this floor.
double atr_at(std::span<const double> atr, std::uint64_t index) { return std::max(atr[index], 1e-12); }

bool finite_non_negative(double v) { return std::isfinite(v) && !(v < 0); }

Pivot pivot_from(const SwingCandidate& c, double strength_atr) {
  Pivot p;
  p.id = PivotId{c.scale, c.time_ms, c.kind};
  p.bar_index = c.bar_index;
  p.scale = c.scale;
  p.time_ms = c.time_ms;
  p.price = c.price;
  p.kind = c.kind;
  p.state = PivotState::Confirmed;
  p.strength_atr = strength_atr;
  p.confirmed_at_ms = c.confirmed_at_ms;
  return p;
}

}  // namespace

bool candidate_before(const SwingCandidate& a, const SwingCandidate& b) {
  if (a.bar_index != b.bar_index) return a.bar_index < b.bar_index;
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.time_ms < b.time_ms;
}

WaveResult<std::vector<SwingCandidate>> swing_candidates(std::span<const WaveBar> bars, PivotScale scale,
                                                         std::uint64_t left_bars, std::uint64_t right_bars,
                                                         std::uint64_t start_index) {
  if (left_bars == 0 || right_bars == 0) {
    return unexpected(E::InvalidSetting{"pivot left_bars and right_bars must be positive"});
  }
  std::vector<SwingCandidate> out;
  const std::uint64_t n = bars.size();
  // L + R >= n, written so that huge settings cannot overflow.
  if (right_bars >= n || left_bars >= n - right_bars) return out;

  for (std::uint64_t i = std::max(start_index, left_bars); i < n - right_bars; ++i) {
    const WaveBar& bar = bars[i];
    bool high = true;
    bool low = true;
    for (std::uint64_t j = i - left_bars; j < i && (high || low); ++j) {
      high = high && bars[j].high <= bar.high;
      low = low && bars[j].low >= bar.low;
    }
    for (std::uint64_t j = i + 1; j <= i + right_bars && (high || low); ++j) {
      high = high && bars[j].high < bar.high;
      low = low && bars[j].low > bar.low;
    }
    if (high == low) continue;  // neither, or an outside bar that is both
    SwingCandidate c;
    c.bar_index = i;
    c.time_ms = bar.time_ms;
    c.kind = high ? PivotKind::High : PivotKind::Low;
    c.price = high ? bar.high : bar.low;
    c.confirmed_at_ms = bars[i + right_bars].time_ms;
    c.scale = scale;
    out.push_back(c);
  }
  return out;
}

WaveResult<std::vector<Pivot>> confirm_pivots(std::span<const SwingCandidate> candidates, std::uint64_t bar_count,
                                              std::span<const double> atr, const PivotSettings& settings,
                                              double tick_size, std::uint64_t max_pivots_per_scale) {
  if (atr.size() != bar_count) return unexpected(E::FeatureLengthMismatch{bar_count, atr.size()});
  if (!std::isfinite(tick_size) || !(tick_size > 0)) return unexpected(E::InvalidSetting{"tick_size must be positive"});
  if (max_pivots_per_scale == 0) return unexpected(E::InvalidSetting{"max_pivots_per_scale must be positive"});
  for (const SwingCandidate& c : candidates) {
    if (c.bar_index >= bar_count) {
      return unexpected(E::InvalidSetting{"seed bar_index must lie inside the bar window"});
    }
  }

  const double tick_move = tick_size * static_cast<double>(settings.min_reversal_ticks);
  // A pivot is its candidate and the move into it: the walk keeps those two
  // and makes the pivots the list ends with. Only the newest are kept, and
  // each step reads the last two: the list drops its oldest whenever it
  // holds twice as many as it keeps, so it never grows with the window.
  struct Kept {
    const SwingCandidate* candidate;
    double strength_atr;
  };
  const std::uint64_t keep = std::max<std::uint64_t>(max_pivots_per_scale, 2);
  std::vector<Kept> kept;
  kept.reserve(candidates.size() / 2 < keep ? candidates.size() : keep * 2);
  const auto append = [&](const SwingCandidate& c, double strength_atr) {
    if (kept.size() / 2 >= keep) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(keep));
    kept.push_back(Kept{&c, strength_atr});
  };
  for (const SwingCandidate& c : candidates) {
    if (kept.empty()) {
      append(c, 0.0);
      continue;
    }
    const SwingCandidate& last = *kept.back().candidate;
    if (c.kind == last.kind) {
      const bool beyond = c.kind == PivotKind::High ? c.price > last.price : c.price < last.price;
      const bool later_tie = c.price == last.price && c.time_ms > last.time_ms;
      if (!beyond && !later_tie) continue;
      // The move into the replacing pivot is measured from the pivot before
      // the replaced one, or from the replaced one when it stands alone.
      const double from = kept.size() >= 2 ? kept[kept.size() - 2].candidate->price : last.price;
      kept.back() = Kept{&c, std::fabs(c.price - from) / atr_at(atr, c.bar_index)};
      continue;
    }
    const bool direction = c.kind == PivotKind::High ? c.price > last.price : c.price < last.price;
    if (!direction) continue;
    const std::uint64_t spacing = c.bar_index > last.bar_index ? c.bar_index - last.bar_index : 0;
    if (spacing < settings.min_bars_between) continue;
    const double move = std::fabs(c.price - last.price);
    const double threshold = std::max(
        {atr[c.bar_index] * settings.atr_multiplier, std::fabs(last.price) * settings.min_reversal_percent, tick_move});
    if (move < threshold) continue;
    append(c, move / atr_at(atr, c.bar_index));
  }

  const std::size_t first = kept.size() > max_pivots_per_scale ? kept.size() - max_pivots_per_scale : 0;
  std::vector<Pivot> pivots;
  pivots.reserve(kept.size() - first);
  for (std::size_t i = first; i < kept.size(); ++i) {
    pivots.push_back(pivot_from(*kept[i].candidate, kept[i].strength_atr));
  }
  return pivots;
}

WaveResult<std::optional<Pivot>> developing_pivot(std::span<const Pivot> confirmed, std::span<const WaveBar> bars,
                                                  std::span<const double> atr) {
  const std::uint64_t n = bars.size();
  if (atr.size() != n) return unexpected(E::FeatureLengthMismatch{n, atr.size()});
  std::optional<Pivot> none;
  if (confirmed.empty()) return none;
  const Pivot& last = confirmed.back();
  const std::uint64_t start = last.bar_index + 1;
  if (last.bar_index >= n || start >= n) return none;

  const bool want_high = last.kind == PivotKind::Low;
  std::uint64_t best = start;
  for (std::uint64_t i = start + 1; i < n; ++i) {
    // ">=" / "<=": the latest of equal extremes wins.
    if (want_high ? bars[i].high >= bars[best].high : bars[i].low <= bars[best].low) best = i;
  }
  Pivot p;
  p.kind = want_high ? PivotKind::High : PivotKind::Low;
  p.scale = last.scale;
  p.bar_index = best;
  p.time_ms = bars[best].time_ms;
  p.price = want_high ? bars[best].high : bars[best].low;
  p.id = PivotId{p.scale, p.time_ms, p.kind};
  p.state = PivotState::Developing;
  p.strength_atr = std::fabs(p.price - last.price) / atr_at(atr, best);
  return std::optional<Pivot>(p);
}

WaveResult<ScalePivots> detect_pivots(std::span<const SwingCandidate> candidates, std::span<const WaveBar> bars,
                                      std::span<const double> atr, const PivotSettings& settings, double tick_size,
                                      std::uint64_t max_pivots_per_scale) {
  if (settings.left_bars == 0 || settings.right_bars == 0) {
    return unexpected(E::InvalidSetting{"pivot left_bars and right_bars must be positive"});
  }
  if (settings.min_bars_between == 0) return unexpected(E::InvalidSetting{"pivot min_bars_between must be positive"});
  if (!finite_non_negative(settings.atr_multiplier)) {
    return unexpected(E::InvalidSetting{"pivot atr_multiplier must be finite and non-negative"});
  }
  if (!finite_non_negative(settings.min_reversal_percent)) {
    return unexpected(E::InvalidSetting{"pivot min_reversal_percent must be finite and non-negative"});
  }
  auto confirmed = confirm_pivots(candidates, bars.size(), atr, settings, tick_size, max_pivots_per_scale);
  if (!confirmed) return unexpected(std::move(confirmed).error());
  auto developing = developing_pivot(*confirmed, bars, atr);
  if (!developing) return unexpected(std::move(developing).error());
  return ScalePivots{std::move(*confirmed), std::move(*developing)};
}

std::int64_t strength_milli(double strength_atr) {
  double v = std::isnan(strength_atr) ? 0.0 : std::clamp(strength_atr, 0.0, 1'000'000.0);
  return static_cast<std::int64_t>(std::round(v * 1000.0));
}

}  // namespace vd::wave_core::pivot
