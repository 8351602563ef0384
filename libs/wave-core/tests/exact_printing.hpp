// Readable failure output for exact fractions ("-3/2").
#pragma once

#include <ostream>

#include "wave_core/exact.hpp"

namespace vd::wave_core {

inline void PrintTo(const ExactRational& r, std::ostream* os) {
  *os << i128_to_decimal(r.numerator) << "/" << i128_to_decimal(r.denominator);
}

}  // namespace vd::wave_core
