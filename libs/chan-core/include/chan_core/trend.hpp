// Trends over a frame's centres: runs of centres whose bands step up (an
// uptrend) or down (a downtrend), and single centres that start no such run
// (a consolidation). A trend is complete once its last centre is, and
// confirmed once the centre after it is no longer developing.
//
// With segments (the second generation) a turning centre ends one trend and
// starts the next, and a trend spans the segments from its first centre's
// first to its last centre's last; without them it spans its centres.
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
#include "chan_core/zhongshu.hpp"
#include "common/result.hpp"

namespace vd::chan_core {

enum class TrendKind : std::uint8_t { Consolidation = 0, Uptrend = 1, Downtrend = 2 };
std::string_view trend_kind_text(TrendKind k);  // "consolidation", "uptrend", "downtrend"

struct Trend {
  std::string id;  // "chan-trend-" + tag + "-" + kind + "-" + first centre id + "-" + last centre id, lower-cased
  TrendKind kind = TrendKind::Consolidation;
  ChanDirection direction = ChanDirection::Unknown;  // up, down, or unknown for a consolidation
  ChanStructureState state = ChanStructureState::Developing;
  std::vector<std::string> center_ids;
  std::vector<std::string> segment_ids;
  std::size_t start_raw_index = 0;
  std::size_t end_raw_index = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  double high = 0;
  double low = 0;
  ChanMoment structurally_completed_at;
  ChanMoment confirmed_at;
  std::uint32_t revision = 0;
  ChanEvidence evidence;
};

namespace zhongshu {

// The trend stage. `segments` is given in the second generation only, and
// then every centre must name segments of that list by index and id; a
// centre that does not is a broken-invariant error, never an abort.
Result<std::vector<Trend>, ChanError> build_trends(std::span<const Zhongshu> centres,
                                                   std::optional<std::span<const ChanSegment>> segments,
                                                   ChanGeneration generation);

}  // namespace zhongshu
}  // namespace vd::chan_core
