// The small rules every order path applies, the broker's and the page
// preview's alike: positive finite prices, what counts as an open position,
// and the order volume rule.
#pragma once

#include <cmath>

#include "broker_core/broker.hpp"

namespace vd::broker {

inline bool is_positive_finite(double x) { return std::isfinite(x) && x > 0; }

// Treated as open only while not closed and holding more than the tolerance.
inline bool is_open(const Position& p) { return !p.closed_at_ns && p.volume > kVolumeTolerance; }

// The order volume rule: finite, above 0 and at most 1,000,000 lots, then
// rounded to 0.01 lot (halves away from zero) and checked again.
inline BrokerResult<double> checked_volume(double volume) {
  if (!(std::isfinite(volume) && volume > 0 && volume <= kMaxVolume)) return unexpected(BrokerError::invalid_volume(volume));
  const double rounded = std::round(volume * 100) / 100;
  if (rounded == 0 || !std::isfinite(rounded) || rounded > kMaxVolume) {
    return unexpected(BrokerError::invalid_volume(rounded));
  }
  return rounded;
}

}  // namespace vd::broker
