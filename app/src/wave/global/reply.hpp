// The reply record of one chunk and its compact JSON writer.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "wave/global/global_structure.hpp"

namespace vd::wave_global {

struct GlobalStructureReply {
  std::uint64_t project_id = 0;
  std::string symbol;
  std::string data_revision;
  std::uint64_t cursor_index = 0;
  std::int64_t cursor_time_ms = 0;
  std::int64_t visible_end_exclusive_ms = 0;
  tickbin::Granularity granularity = tickbin::Granularity::H1;
  std::string rule_set;
  std::int64_t source_start_ms = 0;
  std::int64_t source_end_exclusive_ms = 0;
  std::uint64_t scanned_bar_count = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t overlap_bar_count = 0;
  bool truncated = false;
  std::vector<WaveGlobalPivotDto> pivots;
  std::vector<GlobalSegment> segments;
  wave_core::global::HypothesisResult structure;
};

// The 21 keys in their order; fails (with no text) once the text passes max_bytes.
Result<std::string, std::monostate> write_reply(const GlobalStructureReply& reply, std::size_t max_bytes);

}  // namespace vd::wave_global
