// Segment hypotheses of the second generation. Its segments come out of a
// replay of the strokes one at a time that keeps a running hypothesis of the
// segment still unfinished: the hypothesis is promoted to a formal segment
// once its candidate is structurally complete and moves the start forward,
// and invalidated, with its reason, when a later stroke breaks it or a more
// extreme endpoint replaces it. The history of hypotheses keeps the last 64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chan_core/bi.hpp"
#include "chan_core/segment.hpp"
#include "chan_core/types.hpp"

namespace vd::chan_core {

enum class ChanHypothesisState : std::uint8_t { Candidate, Developing, Invalidated, PromotedToSegment };
// "candidate", "developing", "invalidated", "promotedToSegment"
std::string_view hypothesis_state_text(ChanHypothesisState s);

struct ChanSegmentHypothesis {
  std::string id;                   // "chan-segment-hypothesis-v2-" + direction + "-" + start stroke id, lower-cased
  std::string lineage_id;           // "chan-segment-hypothesis-lineage-v2-" + direction + "-" + start stroke id
  std::string endpoint_lineage_id;  // "chan-segment-hypothesis-endpoint-v2-" + direction + "-" + start + "-" + end id
  std::optional<std::string> previous_endpoint_lineage_id;     // invalidated: its own endpoint lineage
  std::optional<std::string> replacement_endpoint_lineage_id;  // invalidated by a candidate: the candidate's
  ChanDirection direction = ChanDirection::Unknown;
  ChanHypothesisState state = ChanHypothesisState::Candidate;
  std::size_t start_bi_index = 0;
  std::size_t current_end_bi_index = 0;
  std::string start_bi_id;
  std::string current_end_bi_id;
  std::vector<std::string> bi_ids;
  std::size_t start_raw_index = 0;
  std::size_t current_end_raw_index = 0;
  std::int64_t start_time_ms = 0;
  std::int64_t current_end_time_ms = 0;
  double start_price = 0;
  double current_end_price = 0;
  double high = 0;
  double low = 0;
  std::vector<ChanFeatureElement> feature_elements;
  std::vector<std::string> missing_confirmation;  // invalidated: the one reason
  double invalidation_price = 0;                  // always the start price
  std::optional<std::string> promoted_segment_id;
  std::uint32_t revision = 0;
  ChanEvidence evidence;
};

// What the replay leaves: the formal segments (confirmed among themselves),
// the hypothesis still open at the right edge, and the history, oldest first.
struct ChanSegmentHypotheses {
  std::vector<ChanSegment> segments;
  std::optional<ChanSegmentHypothesis> current;
  std::vector<ChanSegmentHypothesis> history;
};

namespace segment {

inline constexpr std::size_t kHypothesisHistoryLimit = 64;

// Replays the strokes one at a time. The process only ever sees the strokes
// up to the one it is at, so the history after n strokes is the same whether
// or not more strokes follow.
ChanSegmentHypotheses replay_segment_hypotheses(std::span<const Stroke> strokes);

// A hypothesis standing for a segment candidate.
ChanSegmentHypothesis hypothesis_ids(const ChanSegment& segment, ChanHypothesisState state,
                                     std::vector<std::string> missing_confirmation,
                                     std::optional<std::string> promoted_segment_id);

// What a segment of `direction` with these feature elements still lacks
// before its destruction is confirmed, in display order.
std::vector<std::string> break_status(ChanDirection direction, std::span<const ChanFeatureElement> elements);

}  // namespace segment
}  // namespace vd::chan_core
