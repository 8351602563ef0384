#include "wave_core/features.hpp"

#include <algorithm>
#include <cmath>

namespace vd::wave_core::features {

WaveResult<std::vector<double>> atr_series(std::span<const WaveBar> bars, std::uint64_t atr_period) {
  if (atr_period == 0) return unexpected(WaveAnalysisError::InvalidSetting{"atr_period must be positive"});
  const std::size_t n = bars.size();
  std::vector<double> out;
  if (n == 0) return out;

  if (n <= atr_period) {
    double sum = 0;
    for (const WaveBar& b : bars) sum += std::max(b.high - b.low, kMinRange);
    out.assign(n, std::max(sum / static_cast<double>(n), kMinRange));
    return out;
  }

  const auto p = static_cast<std::size_t>(atr_period);
  const auto true_range = [&](std::size_t k) {
    const WaveBar& b = bars[k];
    const double prev_close = bars[k - 1].close;
    const double tr = std::max({b.high - b.low, std::fabs(b.high - prev_close), std::fabs(b.low - prev_close)});
    return std::max(tr, kMinRange);
  };

  out.resize(n);
  double sum = 0;
  for (std::size_t k = 1; k <= p; ++k) sum += true_range(k);
  const double pf = static_cast<double>(atr_period);
  const double seed = std::max(sum / pf, kMinRange);
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(p + 1), seed);
  for (std::size_t i = p + 1; i < n; ++i) out[i] = (true_range(i) + out[i - 1] * (pf - 1)) / pf;
  return out;
}

}  // namespace vd::wave_core::features
