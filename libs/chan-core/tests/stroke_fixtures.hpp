// Stroke lists for the segment tests, and a short text of a feature element
// for comparing them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "chan_core/segment.hpp"

namespace vd::chan_core::test {

// Strokes joining consecutive turning prices, ten raw bars each (raw = 10 ×
// turning point, time = raw × 1000). Every stroke is confirmed two bars after
// its end except the last, which is developing. Ids carry an upper-case
// letter so that lower-casing of the records built on them shows.
inline std::vector<Stroke> zigzag(const std::vector<double>& turns) {
  std::vector<Stroke> out;
  for (std::size_t i = 0; i + 1 < turns.size(); ++i) {
    Stroke s;
    s.id = "chan-bi-S" + std::to_string(i);
    s.direction = turns[i + 1] > turns[i] ? ChanDirection::Up : ChanDirection::Down;
    s.start_raw_index = i * 10;
    s.end_raw_index = (i + 1) * 10;
    s.start_time_ms = static_cast<std::int64_t>(s.start_raw_index) * 1000;
    s.end_time_ms = static_cast<std::int64_t>(s.end_raw_index) * 1000;
    s.start_price = turns[i];
    s.end_price = turns[i + 1];
    s.high = std::max(turns[i], turns[i + 1]);
    s.low = std::min(turns[i], turns[i + 1]);
    const bool last = i + 2 == turns.size();
    s.state = last ? ChanStructureState::Developing : ChanStructureState::Confirmed;
    s.structurally_completed_at = {s.end_raw_index + 1, (s.end_time_ms + 1000)};
    if (!last) s.confirmed_at = {s.end_raw_index + 2, s.end_time_ms + 2000};
    out.push_back(s);
  }
  return out;
}

// "sources|merge direction|high@stroke|low@stroke|state"
inline std::string describe(const ChanFeatureElement& e) {
  std::string sources;
  for (std::size_t i : e.source_bi_indices) sources += (sources.empty() ? "" : ",") + std::to_string(i);
  auto price = [](double p) {
    std::string t = std::to_string(p);
    t.erase(t.find_last_not_of('0') + 1);
    if (t.back() == '.') t.pop_back();
    return t;
  };
  return sources + "|" + std::string(direction_text(e.merge_direction)) + "|" + price(e.high) + "@" +
         std::to_string(e.high_source_bi_index) + "|" + price(e.low) + "@" + std::to_string(e.low_source_bi_index) +
         "|" + std::string(state_text(e.state));
}

// Strokes of a seeded walk that alternates up and down by 1 to 11.
inline std::vector<Stroke> random_zigzag(std::uint64_t& x, int count) {
  std::vector<double> turns{100};
  for (int i = 0; i < count; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const double step = 1 + static_cast<double>(x % 1000) / 100.0;
    turns.push_back(turns.back() + (i % 2 == 0 ? step : -step));
  }
  return zigzag(turns);
}

}  // namespace vd::chan_core::test
