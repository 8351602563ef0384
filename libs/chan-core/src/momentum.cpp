/*
 * Runs one forward pass over the closes, keeping two exponential averages (new-close weights 2/13
 * and 2/27) and a signal that moves 0.2 of the way to their difference; both averages start at the
 * first close, so point 0 is zero.
 */
#include "chan_core/momentum.hpp"

namespace vd::chan_core {

std::vector<MomentumPoint> compute_momentum(std::span<const ChanRawBar> raw) {
  std::vector<MomentumPoint> out;
  if (raw.empty()) return out;
  out.resize(raw.size());
  double fast = raw[0].close;
  double slow = raw[0].close;
  double signal = 0;
  out[0] = {0, raw[0].time_ms, 0, 0, 0};
  for (std::size_t j = 1; j < raw.size(); ++j) {
    const double close = raw[j].close;
    fast = fast * 11.0 / 13.0 + close * 2.0 / 13.0;
    slow = slow * 25.0 / 27.0 + close * 2.0 / 27.0;
    const double macd = fast - slow;
    signal = signal * 0.8 + macd * 0.2;
    out[j] = {j, raw[j].time_ms, macd, signal, macd - signal};
  }
  return out;
}

}  // namespace vd::chan_core
