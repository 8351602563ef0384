// Centres (zhongshu): price bands in which at least three consecutive
// segments of alternating direction overlap. A centre opens on three such
// segments, grows by every following segment that still overlaps its band,
// is closed by the first one that leaves it, absorbs a following centre whose
// band overlaps its own, and is confirmed once a later centre is no longer
// developing.
//
// The generations differ in the exit (v1: the first segment wholly outside
// the band; v2, whose segments start where the previous one ended: the
// segment before that one, the move that left the band, unless it is a core
// segment), in where the search resumes after a closed centre (v2 at its exit
// segment, v1 after it) and in how two centres merge (v2
// widens the band and covers everything between them, v1 narrows the band
// to the common part).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chan_core/segment.hpp"
#include "chan_core/types.hpp"

namespace vd::chan_core {

// The structure level a record is built on.
enum class StructureLevel : std::uint8_t { Bi = 0, Segment = 1 };
std::string_view structure_level_text(StructureLevel l);  // "bi", "segment"

enum class ZhongshuLifecycle : std::uint8_t {
  Forming = 0,    // open, its three core segments only
  Extending = 1,  // open, with at least one extension segment
  Expanded = 2,   // absorbed a following overlapping centre
  Completed = 3,  // has an exit segment
  Broken = 4,     // known to the documents; no rule here sets it
};
std::string_view zhongshu_lifecycle_text(ZhongshuLifecycle l);  // "forming", ..., "broken"

struct Zhongshu {
  // "chan-zs-" + tag + "-segment-" + first core segment id + "-" + third core
  // segment id; a merged centre keeps the earlier centre's id.
  std::string id;
  StructureLevel level = StructureLevel::Segment;
  ChanStructureState state = ChanStructureState::Developing;  // developing, structurallyComplete or confirmed
  ZhongshuLifecycle lifecycle = ZhongshuLifecycle::Forming;
  std::vector<std::string> component_center_ids;
  std::vector<std::size_t> source_segment_indices;  // ascending
  std::vector<std::string> source_segment_ids;      // same order as the indices
  std::vector<std::string> core_segment_ids;
  std::vector<std::string> extension_segment_ids;
  std::optional<std::string> entry_segment_id;  // the segment before the first core one
  std::optional<std::string> exit_segment_id;   // the first one that left the band
  std::size_t start_raw_index = 0;
  std::size_t end_raw_index = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  double zg = 0;  // band top
  double zd = 0;  // band bottom
  double gg = 0;  // highest high of the covered segments
  double dd = 0;  // lowest low of the covered segments
  double zz = 0;  // band middle
  ChanMoment structurally_completed_at;
  ChanMoment confirmed_at;
  std::uint32_t revision = 0;
  ChanEvidence evidence;
};

namespace zhongshu {

// The whole stage over one frame's segments. Segments from the first
// developing one on take no part. Never fails.
std::vector<Zhongshu> build_zhongshus(std::span<const ChanSegment> segments, bool v2);

// One centre over segments first..last (first + 2 <= last) with the band
// found by the scan, closed by the exit segment when there is one.
Zhongshu build_center(std::span<const ChanSegment> segments, bool v2, std::size_t first, std::size_t last,
                      std::optional<std::size_t> exit, double zg, double zd);

}  // namespace zhongshu
}  // namespace vd::chan_core
