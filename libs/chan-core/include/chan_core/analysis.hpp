// The Chan pipeline: one pure call that turns the bars of one timeframe into
// that frame's whole analysis. It keeps nothing between calls, so any number
// of calls may run at once. Stages, in order:
//   1 combined bars   2 fractals   3 strokes (with the developing one)
//   4 segments (v2: with the segment hypotheses)   5 centres   6 trends
//   7 momentum   8 divergences   9 buy and sell points
// Each stage reads only the lists of the stages before it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "chan_core/bi.hpp"
#include "chan_core/bsp.hpp"
#include "chan_core/combined.hpp"
#include "chan_core/divergence.hpp"
#include "chan_core/fractal.hpp"
#include "chan_core/hypothesis.hpp"
#include "chan_core/momentum.hpp"
#include "chan_core/segment.hpp"
#include "chan_core/trend.hpp"
#include "chan_core/types.hpp"
#include "chan_core/zhongshu.hpp"
#include "common/result.hpp"

namespace vd::chan_core {

// One frame's result; it owns copies of everything it refers to. Every raw
// index in it is a position in the bar list the analysis was run on.
struct ChanAnalysis {
  ChanGeneration generation = ChanGeneration::V1;
  std::uint32_t schema_version = kChanSchemaVersion;
  std::string_view algorithm_version;  // static text, by generation
  std::string_view rule_profile;       // static text, by generation
  std::uint64_t raw_bar_count = 0;
  std::vector<CombinedBar> combined_bars;
  std::vector<Fractal> fractals;
  std::vector<Stroke> bis;
  std::vector<ChanSegment> segments;
  std::optional<ChanSegmentHypothesis> current_segment_hypothesis;  // always absent in v1
  std::vector<ChanSegmentHypothesis> segment_hypothesis_history;    // always empty in v1
  std::vector<Zhongshu> zhongshus;
  std::vector<Trend> trends;
  std::vector<MomentumPoint> momentum;  // one point per raw bar
  std::vector<Divergence> divergences;
  std::vector<BuySellPoint> buy_sell_points;
};

// Fails when min_bi_combined_span is below 3 (before any bar is looked at),
// with the first bad bar in raw order, or, should the result break one of the
// engine's own guarantees, with a broken-invariant error; never partially.
Result<ChanAnalysis, ChanError> analyze(std::span<const ChanRawBar> raw, std::uint64_t min_bi_combined_span,
                                        ChanGeneration generation);

// The guarantees every result keeps (the combined bars cover the raw bars in
// order, confirmed fractals alternate, strokes join endpoints of the other
// kind at least the minimum span apart, one momentum point per bar). Checked
// on every result; a breach is an error value, never an abort.
std::optional<ChanError> check_invariants(const ChanAnalysis& analysis, std::uint64_t min_bi_combined_span);

}  // namespace vd::chan_core
