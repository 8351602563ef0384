// MACD divergences at the segment level: around each closed centre, the
// segment that leaves it against the one that entered it in the same
// direction. A divergence is the later leg pushing the price extreme further
// with weaker momentum. The first generation compares histogram areas; the
// second asks for a confirmed centre lying gaplessly between the two legs,
// weaker peak, average and speed (each at most 95 % of the earlier), and a
// confirmed trend to classify it by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chan_core/momentum.hpp"
#include "chan_core/segment.hpp"
#include "chan_core/trend.hpp"
#include "chan_core/types.hpp"
#include "chan_core/zhongshu.hpp"

namespace vd::chan_core {

enum class DivergenceKind : std::uint8_t { Bullish, Bearish };
std::string_view divergence_kind_text(DivergenceKind k);  // "bullish", "bearish"

enum class DivergenceClassification : std::uint8_t { Trend, Consolidation };
std::string_view divergence_classification_text(DivergenceClassification c);  // "trend", "consolidation"

// One segment measured over its raw bars.
struct DivergenceLeg {
  std::string segment_id;
  ChanDirection direction = ChanDirection::Unknown;
  std::size_t start_raw_index = 0;
  std::size_t end_raw_index = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  double price_range = 0;              // segment high - low
  std::uint64_t duration_bars = 0;     // end - start + 1
  std::int64_t duration_ms = 0;        // bar time at end - at start, saturating
  double histogram_area_abs = 0;       // sum of |histogram| over the bars
  double histogram_peak_abs = 0;       // largest |histogram|, NaN passed over
  double price_velocity = 0;           // |end price - start price| / bars
  double range_efficiency = 0;         // that move / close-to-close path, at most 1; 0 without a path
};

struct Divergence {
  std::string id;  // "chan-div-" + tag + "-" + centre id + "-" + earlier id + "-" + later id
  DivergenceKind kind = DivergenceKind::Bullish;
  StructureLevel level = StructureLevel::Segment;
  ChanStructureState state = ChanStructureState::Confirmed;
  std::string zhongshu_id;
  std::optional<DivergenceClassification> classification;  // second generation only
  std::optional<std::string> context_trend_id;             // trend classification only
  std::vector<std::string> comparison_center_ids;          // empty in the first generation
  DivergenceLeg earlier_leg;
  DivergenceLeg later_leg;
  bool price_extreme_extended = true;
  bool momentum_weakened = true;
  std::size_t confirmed_at_raw_index = 0;
  std::int64_t confirmed_at_time_ms = 0;
  ChanEvidence evidence;
};

namespace divergence {

// The leg of one segment; none when its direction is unknown, its raw range
// is not inside the bars, or the momentum series does not match the bars.
std::optional<DivergenceLeg> leg_metrics(std::span<const ChanRawBar> raw, std::span<const MomentumPoint> momentum,
                                         const ChanSegment& segment);

// At most one divergence per centre, in centre order. With `trends` the
// second generation's rules apply, without them the first's. Never fails.
std::vector<Divergence> detect_divergences(std::span<const ChanRawBar> raw, std::span<const MomentumPoint> momentum,
                                           std::span<const ChanSegment> segments,
                                           std::span<const Zhongshu> centres,
                                           std::optional<std::span<const Trend>> trends, ChanGeneration generation);

}  // namespace divergence
}  // namespace vd::chan_core
