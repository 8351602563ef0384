// Counts placed at chosen bars for the projection tests, and readers for the
// evidence items they produce.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "candidate_fixtures.hpp"
#include "wave_core/projection/records.hpp"

namespace vd::wave_core::testing {

// (bar, price) per point, alternating kinds from the direction's first kind;
// time_ms follows the position so huge bar indexes stay usable.
inline std::vector<WavePivot> pivots_at(std::initializer_list<std::pair<std::uint64_t, double>> points,
                                        WaveDirection direction = WaveDirection::Up) {
  std::vector<WavePivot> out;
  bool high = direction == WaveDirection::Down;
  std::int64_t t = 1000;
  for (const auto& [bar, price] : points) {
    WavePivot p;
    p.bar_index = bar;
    p.time_ms = t;
    p.price = price;
    p.kind = high ? PivotKind::High : PivotKind::Low;
    p.scale = PivotScale::Standard;
    p.id = PivotId{p.scale, p.time_ms, p.kind};
    p.strength_atr = 1;
    p.confirmed_at_ms = t + 500;
    out.push_back(p);
    high = !high;
    t += 1000;
  }
  return out;
}

inline const projection::ProjectionEvidence* item(const std::vector<projection::ProjectionEvidence>& items,
                                                  std::string_view id) {
  for (const auto& e : items) {
    if (e.component_id == id) return &e;
  }
  return nullptr;
}

inline std::vector<std::string> item_ids(const std::vector<projection::ProjectionEvidence>& items) {
  std::vector<std::string> out;
  for (const auto& e : items) out.push_back(e.component_id);
  return out;
}

inline std::int64_t integer_of(const projection::ProjectionEvidence& e, std::string_view key) {
  const EvidenceValue* v = evidence(e.actual, key);
  EXPECT_NE(v, nullptr) << key;
  return v ? std::get<std::int64_t>(v->value) : 0;
}

inline double number_of(const projection::ProjectionEvidence& e, std::string_view key) {
  const EvidenceValue* v = evidence(e.actual, key);
  EXPECT_NE(v, nullptr) << key;
  return v ? std::get<double>(v->value) : 0;
}

}  // namespace vd::wave_core::testing
