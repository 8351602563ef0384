// Combined bars: the raw bars validated, then neighbouring bars in inclusion
// (one range inside the other, equal ends included) merged into one bar, so
// that consecutive combined bars always move up or down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "chan_core/types.hpp"
#include "common/result.hpp"

namespace vd::chan_core {

// One group of consecutive raw bars. Its raw indices are the run
// start_raw_index..end_raw_index (the document's "sourceIndices").
struct CombinedBar {
  std::string id;  // "chan-cb-v1-" + first raw index, in both generations
  std::size_t logical_index = 0;
  std::size_t start_raw_index = 0;
  std::size_t end_raw_index = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  double high = 0;
  double low = 0;
  std::size_t high_source_index = 0;
  std::size_t low_source_index = 0;
  std::int64_t high_source_time_ms = 0;
  std::int64_t low_source_time_ms = 0;
  std::uint32_t revision = 0;  // raw bars merged in after the first
  bool confirmed = false;      // every bar but the last; the last may still absorb bars
  ChanDirection direction = ChanDirection::Unknown;
};

namespace combined {

// A run of raw bars and the direction that decides its merged extremes.
struct InclusionGroup {
  std::size_t first = 0;
  std::size_t last = 0;  // included
  ChanDirection direction = ChanDirection::Unknown;
};

// The finished bar of one group: up takes the highest high and highest low,
// down the lowest high and lowest low, unknown the highest high and lowest
// low; on ties the earliest bar supplies the extreme.
CombinedBar merge_inclusion(std::span<const ChanRawBar> raw, const InclusionGroup& group, std::size_t logical_index,
                            bool confirmed);

// Validates every bar (finite prices, a body inside its range, strictly
// increasing times; the first failing bar in raw order is reported) and
// merges them. An empty list gives no bars.
Result<std::vector<CombinedBar>, ChanError> build_combined_bars(std::span<const ChanRawBar> raw);

}  // namespace combined
}  // namespace vd::chan_core
