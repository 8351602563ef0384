// Multi-timeframe analysis: one list of base bars analysed at several
// timeframes at once. The base bars are aggregated into the bars of each
// higher timeframe, every frame runs the single-frame pipeline, every
// structure of every frame becomes a node, and each node is linked to the
// smallest structure of the nearest higher timeframe that covers it, which
// gives a forest of structures across timeframes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chan_core/analysis.hpp"
#include "chan_core/types.hpp"
#include "common/result.hpp"

namespace vd::chan_core {

struct TimeframeSpec {
  std::string id;  // used unchanged; only a blank id is refused
  std::int64_t duration_ms = 0;
};

// The base bars a frame bar was built from, and the time it covers.
struct ChanSourceRange {
  std::size_t start_raw_index = 0;
  std::size_t end_raw_index = 0;
};
struct ChanSourceTimeRange {
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms_exclusive = 0;
};

struct ChanMtfBar {
  ChanRawBar bar;  // a higher frame's bar starts at its bucket's start
  ChanSourceRange source_range;
  ChanSourceTimeRange source_time_range;
};

struct ChanMtfFrame {
  TimeframeSpec timeframe;
  std::vector<ChanMtfBar> bars;
  ChanAnalysis analysis;  // its raw indices are positions in `bars`
};

enum class ChanStructureKind : std::uint8_t { Fractal, Bi, Segment, Zhongshu, Trend, Divergence, BuySellPoint };
std::string_view structure_kind_text(ChanStructureKind k);  // "fractal", "bi", ..., "buySellPoint"

enum class ParentLinkState : std::uint8_t { None, Active, ParentInvalidated };
std::string_view parent_link_state_text(ParentLinkState s);  // "", "active", "parentInvalidated"

struct ChanMtfNode {
  std::string id;  // "chan-mtf-" + tag + "-" + timeframe + "-" + kind + "-" + structure id, lower-cased
  std::string structure_id;
  std::string timeframe;
  std::int64_t timeframe_duration_ms = 0;
  ChanStructureKind kind = ChanStructureKind::Fractal;
  ChanDirection direction = ChanDirection::Unknown;
  ChanStructureState state = ChanStructureState::Candidate;
  ChanSourceRange source_range;  // in base raw indices
  ChanSourceTimeRange source_time_range;
  std::optional<std::string> parent_id;
  ParentLinkState parent_link_state = ParentLinkState::None;
  std::vector<std::string> children_ids;  // by start, end, then id
  ChanEvidence evidence;
};

struct ChanMtfAnalysis {
  std::uint32_t schema_version = kChanSchemaVersion;
  std::string_view algorithm_version;
  std::string_view rule_profile;
  std::string base_timeframe;
  std::vector<ChanMtfFrame> frames;  // by ascending duration: the base frame first
  std::vector<ChanMtfNode> nodes;
  std::vector<std::string> root_node_ids;  // byte order
};

namespace mtf {

// The number of higher timeframes is not limited, but every frame is a full
// analysis of its bars, and with sparse base bars each frame may hold nearly
// all of them: the bars of all frames together are capped at what sixteen
// full frames of the largest request would hold.
inline constexpr std::size_t kMaxMtfFrameBars = 16 * 200'000;

// Fails with the first error: the timeframes, the base bars, then each
// frame's pipeline (or the frames passing `max_frame_bars`). Never partially.
Result<ChanMtfAnalysis, ChanError> analyze_mtf(std::span<const ChanRawBar> raw, const TimeframeSpec& base,
                                              std::span<const TimeframeSpec> higher, std::uint64_t min_bi_combined_span,
                                              ChanGeneration generation, std::size_t max_frame_bars = kMaxMtfFrameBars);

// The frame bars over the base bars: one per base bar when `duration_ms` is
// none (the base frame), else one per run of base bars in the same bucket of
// that duration. The base duration closes the last bar.
std::vector<ChanMtfBar> frame_bars(std::span<const ChanRawBar> raw, std::int64_t base_duration_ms,
                                   std::optional<std::int64_t> duration_ms);

// Links each node to the smallest allowed structure of the nearest higher
// duration that covers its range, fills the children lists in range order,
// and adds the link evidence.
void link_nodes(std::vector<ChanMtfNode>& nodes, ChanGeneration generation);

}  // namespace mtf
}  // namespace vd::chan_core
