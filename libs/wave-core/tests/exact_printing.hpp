// Readable failure output for exact fractions ("-3/2").
#pragma once

#include <ostream>

#include "wave_core/exact.hpp"

namespace vd::wave_core {

// n/d, briefly.
inline ExactRational q(i128 n, i128 d) { return ExactRational{n, d}; }

inline void PrintTo(const ExactRational& r, std::ostream* os) {
  *os << i128_to_decimal(r.numerator) << "/" << i128_to_decimal(r.denominator);
}

}  // namespace vd::wave_core
