// Buy and sell points at the segment level. A first point is where a
// confirmed divergence ends a trend; a second point is the first pullback
// after a first point that does not undo it; a third point is where price
// leaves a centre and the pullback stays out of it. The first generation's
// points are born confirmed; the second generation's take the state of the
// segment that confirms them and are invalidated by the first later bar that
// crosses their invalidation price.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chan_core/divergence.hpp"
#include "chan_core/segment.hpp"
#include "chan_core/trend.hpp"
#include "chan_core/types.hpp"
#include "chan_core/zhongshu.hpp"
#include "common/result.hpp"

namespace vd::chan_core {

// In sorting order: buys before sells, first before second before third.
enum class BuySellPointKind : std::uint8_t { FirstBuy, SecondBuy, ThirdBuy, FirstSell, SecondSell, ThirdSell };
std::string_view buy_sell_point_kind_text(BuySellPointKind k);  // "firstBuy", ..., "thirdSell"

struct BuySellPoint {
  std::string id;  // "chan-bsp-" + tag + "-" + kind name + "-" + source record id, lower-cased
  BuySellPointKind kind = BuySellPointKind::FirstBuy;
  StructureLevel level = StructureLevel::Segment;
  ChanStructureState state = ChanStructureState::Confirmed;
  std::size_t event_raw_index = 0;
  std::int64_t event_time_ms = 0;
  double price = 0;
  ChanMoment structurally_completed_at;  // second generation only
  ChanMoment confirmed_at;               // second generation only
  ChanMoment invalidated_at;             // second generation only
  std::optional<std::string> trend_id;
  std::optional<std::string> zhongshu_id;
  std::optional<std::string> divergence_id;
  std::optional<std::string> first_point_id;
  std::string departure_segment_id;
  std::optional<std::string> pullback_segment_id;
  std::string confirmation_segment_id;
  std::vector<std::string> source_segment_ids;  // three, in time order
  double invalidation_price = 0;
  ChanEvidence evidence;
};

namespace bsp {

// All points of a frame, sorted by event, kind and id. The second
// generation needs the raw bars; without them the call is refused with a
// broken-invariant error.
Result<std::vector<BuySellPoint>, ChanError> detect_buy_sell_points(std::optional<std::span<const ChanRawBar>> raw,
                                                                    std::span<const ChanSegment> segments,
                                                                    std::span<const Zhongshu> centres,
                                                                    std::span<const Trend> trends,
                                                                    std::span<const Divergence> divergences,
                                                                    bool v2);

// Invalidates each point at the first bar after its event that reaches its
// invalidation price, dropping the moments not earlier than that bar.
void apply_invalidation(std::span<const ChanRawBar> raw, std::span<BuySellPoint> points);

}  // namespace bsp
}  // namespace vd::chan_core
