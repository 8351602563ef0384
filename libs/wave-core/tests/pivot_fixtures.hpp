// A confirmed pivot on the standard scale whose id matches its fields.
#pragma once

#include "wave_core/pivot.hpp"

namespace vd::wave_core::testing {

inline WavePivot standard_pivot(std::int64_t time_ms, double price, PivotKind kind) {
  WavePivot p;
  p.scale = PivotScale::Standard;
  p.time_ms = time_ms;
  p.price = price;
  p.kind = kind;
  p.id = PivotId{p.scale, time_ms, kind};
  return p;
}

}  // namespace vd::wave_core::testing
