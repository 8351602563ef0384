// Segments (xianduan): runs of at least three strokes that start at a stroke
// and end where the run's feature sequence forms a fractal. The feature
// sequence of a segment is the list of its strokes against its direction,
// merged by inclusion into feature elements; a top (up segment) or bottom
// (down segment) among those elements is the segment's endpoint.
//
// The first generation takes the first endpoint found from a start stroke and
// chains segments from stroke 0. The second generation also moves the end to
// the extreme stroke end, keeps only ends beyond the start that are the
// extreme of the segment, and chooses among all endpoints of one start,
// recording in the survivor the candidates it replaced. In both, a
// structurally complete segment is confirmed once its successor exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chan_core/bi.hpp"
#include "chan_core/fractal.hpp"
#include "chan_core/types.hpp"

namespace vd::chan_core {

// Strokes against a segment's direction merged by inclusion, as stroke
// indices in stroke order. Unknown direction: not yet set (no stroke outside
// the group's range has arrived yet).
struct ChanFeatureGroup {
  std::vector<std::size_t> bi_indices;
  ChanDirection direction = ChanDirection::Unknown;
};

struct ChanFeatureElement {
  std::string id;  // "chan-feature-" + tag + "-" + segment direction + "-" + first stroke id, lower-cased
  ChanDirection segment_direction = ChanDirection::Unknown;
  std::uint64_t sequence_index = 0;
  std::vector<std::size_t> source_bi_indices;
  std::vector<std::string> source_bi_ids;
  std::size_t start_raw_index = 0;  // first source stroke's start
  std::size_t end_raw_index = 0;    // last source stroke's end
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  double high = 0;
  double low = 0;
  std::size_t high_source_bi_index = 0;
  std::size_t low_source_bi_index = 0;
  std::size_t high_source_raw_index = 0;
  std::size_t low_source_raw_index = 0;
  std::int64_t high_source_time_ms = 0;
  std::int64_t low_source_time_ms = 0;
  ChanDirection merge_direction = ChanDirection::Unknown;
  ChanStructureState state = ChanStructureState::Developing;  // developing, structurallyComplete or confirmed
  // Only when confirmed: the latest confirmation index and the latest
  // confirmation time among the source strokes, each taken on its own.
  ChanMoment confirmed_at;
  std::uint32_t revision = 0;  // source strokes - 1
};

enum class ChanDestructionKind : std::uint8_t {
  First,   // the fractal's first two elements overlap
  Second,  // a gap lies between them
};
std::string_view destruction_kind_text(ChanDestructionKind k);  // "first", "second"

// The fractal of the feature sequence that ends a segment.
struct ChanFeatureFractal {
  std::string id;  // "chan-feature-fx-" + tag + "-" + kind + "-" + middle element id (v2: next start stroke id)
  FractalKind kind = FractalKind::Top;                        // top for an up segment
  ChanStructureState state = ChanStructureState::Candidate;  // candidate or confirmed
  std::uint64_t element_index = 0;                            // the middle element's sequence index
  std::size_t event_source_bi_index = 0;                      // where the next segment starts
  std::size_t event_raw_index = 0;
  std::int64_t event_time_ms = 0;
  double price = 0;
  ChanMoment confirmed_at;
  ChanEvidence evidence;
};

enum class ChanReplacementReason : std::uint8_t {
  MoreExtremeDevelopingEndpoint,
  MoreExtremeCompletedEndpoint,
  MoreExtremeStructurallyCompleteTail,
};
// "moreExtremeDevelopingEndpoint", "moreExtremeCompletedEndpoint", "moreExtremeStructurallyCompleteTail"
std::string_view replacement_reason_text(ChanReplacementReason r);

// One step in which a second-generation candidate took another's place.
struct ChanReplacementLineageEntry {
  std::string replaced_candidate_id;
  ChanStructureState replaced_state = ChanStructureState::Developing;
  std::size_t replaced_end_bi_index = 0;
  std::string replaced_end_bi_id;
  std::string replaced_endpoint_feature_fractal_id;
  std::size_t replaced_endpoint_raw_index = 0;
  std::int64_t replaced_endpoint_time_ms = 0;
  double replaced_endpoint_price = 0;
  std::string replacement_candidate_id;
  ChanStructureState replacement_state = ChanStructureState::Developing;
  std::size_t replacement_end_bi_index = 0;
  std::string replacement_end_bi_id;
  std::string replacement_endpoint_feature_fractal_id;
  std::size_t replacement_endpoint_raw_index = 0;
  std::int64_t replacement_endpoint_time_ms = 0;
  double replacement_endpoint_price = 0;
  std::size_t replaced_at_raw_index = 0;
  std::int64_t replaced_at_time_ms = 0;
  ChanReplacementReason reason = ChanReplacementReason::MoreExtremeDevelopingEndpoint;
};

struct ChanSegment {
  std::string id;  // "chan-segment-" + tag + "-" + direction + "-" + start stroke id + "-" + end stroke id, lower-cased
  ChanDirection direction = ChanDirection::Unknown;           // the start stroke's, never unknown
  ChanStructureState state = ChanStructureState::Developing;  // developing, structurallyComplete or confirmed
  ChanDestructionKind destruction_kind = ChanDestructionKind::First;
  std::size_t start_bi_index = 0;
  std::size_t end_bi_index = 0;  // the segment's last stroke
  std::string start_bi_id;
  std::string end_bi_id;
  std::vector<std::string> bi_ids;  // strokes start..end
  std::size_t start_raw_index = 0;  // the start stroke's start
  std::size_t end_raw_index = 0;    // the endpoint's event
  std::int64_t start_time_ms = 0;
  std::int64_t end_time_ms = 0;
  double start_price = 0;
  double end_price = 0;
  double high = 0;  // over the strokes' own highs and lows
  double low = 0;
  std::vector<ChanFeatureElement> feature_elements;  // the sequence up to the confirming element
  ChanFeatureFractal endpoint_feature_fractal;
  ChanMoment structurally_completed_at;
  ChanMoment confirmed_at;  // by the successor
  std::uint32_t revision = 0;
  ChanEvidence evidence;
  std::vector<ChanReplacementLineageEntry> replacement_lineage;  // oldest first
};

// A segment and the stroke at which the next one starts.
struct ChanSegmentCandidate {
  ChanSegment segment;
  std::size_t next_start_bi_index = 0;
};

namespace segment {

// The feature elements of a segment starting at stroke `start`; empty when
// the stroke does not exist, has no direction or no stroke runs against it.
std::vector<ChanFeatureElement> build_feature_sequence(std::span<const Stroke> strokes, std::size_t start,
                                                       ChanGeneration generation);

// One element from a group; the last element of a sequence is developing.
ChanFeatureElement build_feature_element(std::span<const Stroke> strokes, const ChanFeatureGroup& group,
                                         ChanDirection segment_direction, std::uint64_t sequence_index,
                                         bool is_last, ChanGeneration generation);

struct FeatureExtremes {
  double high = 0;
  double low = 0;
  std::size_t high_bi_index = 0;
  std::size_t low_bi_index = 0;
};
// The group's high and low by its merge direction; ties keep the earlier
// stroke. The group must hold at least one stroke.
FeatureExtremes group_extremes(std::span<const Stroke> strokes, const ChanFeatureGroup& group);

// The segment that starts at `start` over its feature elements: v1 the first
// endpoint found, v2 the one chosen among all endpoints. None when no
// endpoint qualifies.
std::optional<ChanSegmentCandidate> build_segments(std::span<const Stroke> strokes, std::size_t start,
                                                   std::span<const ChanFeatureElement> elements,
                                                   ChanGeneration generation);

// The first element from `first` on that retraces into the gap of a
// second-kind destruction (between the fractal's first and middle elements).
std::optional<std::size_t> find_second_kind_confirmation(ChanDirection segment_direction, double first_high,
                                                         double first_low, double middle_high, double middle_low,
                                                         std::span<const ChanFeatureElement> elements,
                                                         std::size_t first);

// The first generation's chain from stroke 0, confirmed; none with fewer
// than 5 strokes. Builds each feature sequence only as far as its search
// reads it, so the chain costs about the strokes it covers.
std::vector<ChanSegment> chain_segments_v1(std::span<const Stroke> strokes);

// Second-generation choice bookkeeping: `replacing` takes `replaced`'s place
// and records it in its lineage; or a candidate with the same endpoint takes
// over the held one's lineage.
void record_replacement(std::span<const Stroke> strokes, ChanSegment& replacing, const ChanSegment& replaced);
void merge_same_endpoint(ChanSegment& candidate, const ChanSegment& held);

// The latest moment among the strokes from the segment's start up to the last
// stroke its feature elements read; none when they read none.
std::optional<std::pair<std::size_t, std::int64_t>> latest_evidence_point(std::span<const Stroke> strokes,
                                                                          const ChanSegment& segment);

// Fixes a second-generation segment's structural completion when its
// successor is promoted at (raw_index, time_ms), and confirms its endpoint.
void complete_structure_v2(ChanSegment& segment, std::size_t raw_index, std::int64_t time_ms);

// Confirms a structurally complete segment by its successor when that is not
// developing, at the later of both moments in the second generation; false
// when nothing changed.
bool confirm_by_successor(ChanSegment& segment, const ChanSegment& successor, ChanGeneration generation);

// Confirms each structurally complete segment whose successor is not
// developing; the last segment is never confirmed here.
void confirm_segments(std::vector<ChanSegment>& segments, ChanGeneration generation);

}  // namespace segment
}  // namespace vd::chan_core
