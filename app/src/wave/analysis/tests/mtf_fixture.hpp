// Small hand-made frames for the relation tests: pivots at whole hours (or
// minutes), candidates over them, a frame's current and selected candidate.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "wave/model/frame_records.hpp"

namespace vd::wave_session::testing {

inline constexpr std::int64_t kHourMs = 3'600'000;
inline constexpr std::int64_t kMinuteMs = 60'000;
// Lies on a whole hour, so adding multiples of kHourMs gives the starts of hourly bars.
inline constexpr std::int64_t kT0 = 1'704'067'200'000;  // a Monday, 00:00 UTC

// Makes a confirmed pivot; the caller is responsible for ids that are unique within a frame,
// because candidates refer to pivots by id.
inline wave_types::PublicPivot pivot_at(std::string id, std::int64_t time_ms, double price, std::string kind) {
  wave_types::PublicPivot p;
  p.id = std::move(id);
  p.time_ms = time_ms;
  p.price = price;
  p.kind = std::move(kind);
  p.state = "confirmed";
  return p;
}

// The candidate starts with its geometry validated but without anchors, invalidation levels or a
// complete five-three-five mark; tests add those they need.
inline wave_types::PublicCandidate candidate_of(std::string id, std::string pattern, std::string direction,
                                                std::vector<std::string> pivots, std::uint64_t rank = 0,
                                                bool current = true) {
  wave_types::PublicCandidate c;
  c.id = std::move(id);
  c.pattern_type = std::move(pattern);
  c.direction = std::move(direction);
  c.pivot_ids = std::move(pivots);
  c.rank = rank;
  c.is_current = current;
  c.confirmation.terminal_pivot = "confirmed";
  c.confirmation.top_level_geometry = "validated";
  c.confirmation.child_grammar = "validated";
  c.semantic_status = "geometryValidated";
  c.classification_scope = "topLevelGeometry";
  return c;
}

inline wave_types::PublicWaveFrame frame_of(WaveFrameRole role, tickbin::Granularity g,
                                            std::vector<wave_types::PublicPivot> pivots,
                                            std::vector<wave_types::PublicCandidate> candidates,
                                            std::optional<std::string> current = std::nullopt) {
  wave_types::PublicWaveFrame f;
  f.role = role;
  f.granularity = g;
  // Gives texts such as "source-higher". It must not be empty, because an endpoint lineage needs
  // the source of both frames.
  f.source_fingerprint = std::string("source-") + std::string(frame_role_text(role));
  f.pivots = std::move(pivots);
  f.candidates = std::move(candidates);
  // With no id given, the first candidate becomes both current and selected. A frame that has
  // candidates but no current one is therefore made by resetting the ids afterwards; a frame
  // without candidates keeps both unset.
  if (!current && !f.candidates.empty()) current = f.candidates.front().id;
  f.current_candidate_id = current;
  f.selected_candidate_id = current;
  return f;
}

// An hourly impulse up: lows at hours 0, 2, 4 and highs at 1, 3, 5.
inline std::vector<wave_types::PublicPivot> hourly_impulse_pivots(std::string_view prefix) {
  // Wave two, the leg the relation tests aim at, runs from 1.5 at hour 1 down to 1.2 at hour 2.
  const double prices[] = {1.0, 1.5, 1.2, 2.0, 1.7, 2.5};
  std::vector<wave_types::PublicPivot> out;
  for (int i = 0; i < 6; ++i) {
    out.push_back(pivot_at(std::string(prefix) + std::to_string(i), kT0 + i * kHourMs, prices[i], i % 2 ? "high" : "low"));
  }
  return out;
}

// For example, prefix "h" with {0, 1} gives "h0" and "h1", the same ids that
// hourly_impulse_pivots("h") hands out.
inline std::vector<std::string> ids(std::string_view prefix, std::initializer_list<int> numbers) {
  std::vector<std::string> out;
  for (int n : numbers) out.push_back(std::string(prefix) + std::to_string(n));
  return out;
}

}  // namespace vd::wave_session::testing
