#include "wave_core/input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vd::wave_core::input {

namespace {

// The visible bars counted first, so that an oversized window fails before
// it is copied.
WaveResult<std::uint64_t> visible_count(std::span<const WaveBar> bars, std::int64_t cursor_time_ms,
                                        std::uint64_t max_bars) {
  using E = WaveAnalysisError;
  if (max_bars == 0) return unexpected(E::InvalidSetting{"max_bars must be positive"});
  const auto visible = static_cast<std::uint64_t>(
      std::count_if(bars.begin(), bars.end(), [&](const WaveBar& b) { return b.time_ms <= cursor_time_ms; }));
  if (visible == 0) return unexpected(E::NoBarsAtCursor{cursor_time_ms});
  if (visible > max_bars) return unexpected(E::TooManyBars{visible, max_bars});
  return visible;
}

// Whether every bar passes every check below, in one pass that stops at the
// first fault (a value is finite when its magnitude is at most the largest
// double: NaN and the infinities are not): a window that fails is checked
// again bar by bar to name the fault.
// `from`: the first bar to check (those before it are known to pass).
bool all_valid(std::span<const WaveBar> bars, std::size_t from = 0) {
  constexpr double kMax = std::numeric_limits<double>::max();
  for (std::size_t i = from; i < bars.size(); ++i) {
    const WaveBar& b = bars[i];
    if (i > 0 && b.time_ms <= bars[i - 1].time_ms) return false;
    if (!(std::fabs(b.open) <= kMax && std::fabs(b.high) <= kMax && std::fabs(b.low) <= kMax &&
          std::fabs(b.close) <= kMax)) {
      return false;
    }
    if (!(b.low <= std::min(b.open, b.close) && b.low <= b.high && std::max(b.open, b.close) <= b.high)) return false;
    if (!(b.tick_count >= 0 && b.tick_count <= kMax)) return false;
  }
  return true;
}

WaveResult<BarWindow> checked(BarWindow window) {
  if (all_valid(window.bars)) return window;
  using E = WaveAnalysisError;
  for (std::size_t i = 0; i < window.bars.size(); ++i) {
    const WaveBar& b = window.bars[i];
    if (i > 0 && b.time_ms <= window.bars[i - 1].time_ms) {
      return unexpected(E::NonIncreasingTime{i, window.bars[i - 1].time_ms, b.time_ms});
    }
    if (!std::isfinite(b.open) || !std::isfinite(b.high) || !std::isfinite(b.low) || !std::isfinite(b.close)) {
      return unexpected(E::NonFiniteBar{i});
    }
    if (!(b.low <= std::min(b.open, b.close) && b.low <= b.high && std::max(b.open, b.close) <= b.high)) {
      return unexpected(E::InvalidOhlc{i});
    }
    if (!std::isfinite(b.tick_count) || b.tick_count < 0) return unexpected(E::InvalidTickCount{i});
  }
  return window;
}

}  // namespace

WaveResult<BarWindow> select_bar_window(std::span<const WaveBar> bars, std::int64_t cursor_time_ms,
                                        std::uint64_t max_bars) {
  auto visible = visible_count(bars, cursor_time_ms, max_bars);
  if (!visible) return unexpected(std::move(visible).error());
  BarWindow window;
  window.cursor_time_ms = cursor_time_ms;
  window.bars.reserve(static_cast<std::size_t>(*visible));
  for (const WaveBar& b : bars) {
    if (b.time_ms <= cursor_time_ms) window.bars.push_back(b);
  }
  return checked(std::move(window));
}

WaveResult<BarWindow> select_bar_window(std::vector<WaveBar>&& bars, std::int64_t cursor_time_ms,
                                        std::uint64_t max_bars, std::uint64_t known_valid) {
  // Bars that pass every check rise in time: when the last is visible, all
  // are, and one pass answers for the count and the checks.
  const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(known_valid, bars.size()));
  if (max_bars != 0 && !bars.empty() && bars.size() <= max_bars && bars.back().time_ms <= cursor_time_ms &&
      all_valid(bars, from)) {
    return BarWindow{std::move(bars), cursor_time_ms};
  }
  auto visible = visible_count(bars, cursor_time_ms, max_bars);
  if (!visible) return unexpected(std::move(visible).error());
  if (*visible != bars.size()) return select_bar_window(std::span<const WaveBar>(bars), cursor_time_ms, max_bars);
  return checked(BarWindow{std::move(bars), cursor_time_ms});
}

}  // namespace vd::wave_core::input
