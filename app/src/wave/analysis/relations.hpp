// The relations between the wave counts of neighbouring frames: whether a
// candidate lies inside one leg of a candidate of the next larger frame,
// whether its end points are that leg's very pivots (endpoint lineage),
// whether its pattern may be that leg, and whether it runs with or against
// the leg. On these rest the strict scans behind the alignment of the three
// frames' selections, the multi-timeframe part of every primary candidate's
// confirmation and the evidence that explains the synthesis.
//
// Everything here reads public frame results only. Lookups take the first
// match in list order; a frame's pivots, candidates and legs are indexed once
// per call so that scanning every candidate against every candidate of the
// next frame stays close to linear in the records it emits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wave/analysis/response.hpp"
#include "wave/session/frame.hpp"

namespace vd::wave_session {

// Whether `child_pattern` may form leg `leg_index` (0-based) of
// `parent_pattern` (wire texts: "impulse", "zigzag", ...). A diagonal also
// accepts its three-wave-legs reading (zigzags throughout). Unknown texts and
// legs beyond the parent's fit nothing.
bool child_fits_parent_leg(std::string_view parent_pattern, std::size_t leg_index, std::string_view child_pattern);

// The label of the last pivot of a candidate with `pivot_count` pivot ids,
// or none when it cannot be pinned (no such label for the pattern, no pivot,
// more than six).
std::optional<WaveAnchorLabel> terminal_label(std::string_view pattern, std::size_t pivot_count);

// The start in ms of the bar of `g` that holds `time_ms`; the time itself
// when it does not fit nanoseconds.
std::int64_t bar_of(tickbin::Granularity g, std::int64_t time_ms);

struct WaveCandidateLeg {
  std::uint64_t index = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string label;  // the anchor's label, or the leg's number from 1
};

// Proof that a pivot of the finer frame is the same turning point as a pivot
// of the coarser one: same coarse bar, same kind, same price (1e-10 relative).
struct WaveEndpointLineage {
  std::string lineage_id;
  std::string parent_pivot_id;
  std::string source_pivot_id;
  std::string kind;
  std::string parent_source_fingerprint;
  std::string source_fingerprint;
  std::int64_t parent_pivot_time_ms = 0;
  std::int64_t source_pivot_time_ms = 0;
  double price = 0;
  tickbin::Granularity parent_granularity = tickbin::Granularity::M1;
  tickbin::Granularity source_granularity = tickbin::Granularity::M1;
  friend bool operator==(const WaveEndpointLineage&, const WaveEndpointLineage&) = default;
};

inline constexpr std::string_view kChildOf = "childOf";
inline constexpr std::string_view kNormalCountertrend = "normalCountertrend";
inline constexpr std::string_view kViolatesParent = "violatesParent";

enum class RelationKind : std::uint8_t { Parent = 1, Child = 2 };

// One candidate against one leg of a candidate of the neighbouring frame;
// "auxiliary" is the candidate of the other frame.
struct WaveLegRelation {
  std::string auxiliary_candidate_id;
  std::optional<std::string> leg_label;
  std::optional<WaveEndpointLineage> start_lineage;
  std::optional<WaveEndpointLineage> end_lineage;
  std::string_view relation;     // "childOf", "normalCountertrend", "violatesParent"
  std::string_view containment;  // "nestedWithinParentLeg", "matchesParentLegBoundary", ...
  std::uint64_t auxiliary_rank = 0;
  bool canonical_auxiliary = false;
  bool boundary_aligned = false;
  bool pattern_compatible = false;
  bool auxiliary_forming = false;
  RelationKind kind = RelationKind::Parent;
  friend bool operator==(const WaveLegRelation&, const WaveLegRelation&) = default;
};

// The lookups of one frame: first pivot by id and by time, first candidate by
// id, and every candidate's legs. `indexed = false` scans the lists instead
// (the reference the benchmark compares against); the answers are the same.
class FrameLookup {
 public:
  explicit FrameLookup(const wave_types::PublicWaveFrame& frame, bool indexed = true);

  const wave_types::PublicWaveFrame& frame() const { return *frame_; }
  const wave_types::PublicPivot* pivot_by_id(std::string_view id) const;
  const wave_types::PublicPivot* pivot_at(std::int64_t time_ms) const;
  const wave_types::PublicCandidate* candidate(std::string_view id) const;
  // The legs of the frame's candidate at `candidate_index`.
  const std::vector<WaveCandidateLeg>& legs(std::size_t candidate_index) const { return legs_[candidate_index]; }

 private:
  const wave_types::PublicWaveFrame* frame_;
  bool indexed_;
  std::unordered_map<std::string_view, std::size_t> pivot_ids_;
  std::unordered_map<std::int64_t, std::size_t> pivot_times_;
  std::unordered_map<std::string_view, std::size_t> candidate_ids_;
  std::vector<std::vector<WaveCandidateLeg>> legs_;
};

// A frame with its lookup. It holds the frame, so while it lives no other
// frame can take the address the lookup points at.
struct IndexedFrame {
  std::shared_ptr<const wave_types::PublicWaveFrame> frame;
  std::unique_ptr<const FrameLookup> lookup;
  static IndexedFrame of(std::shared_ptr<const wave_types::PublicWaveFrame> frame);
};

// The lookups of the frames of one request, each made once per frame object
// (shared frames are copied before they change, never changed in place). A
// frame's own thread may build its entry as soon as its result is made; the
// set itself is for one thread.
class FrameLookupSet {
 public:
  void add(IndexedFrame entry);
  // The lookup of `frame`, built and kept here when there is none; none for null.
  const FrameLookup* of(const std::shared_ptr<const wave_types::PublicWaveFrame>& frame);

 private:
  std::vector<IndexedFrame> entries_;
};

std::vector<WaveCandidateLeg> candidate_legs(const wave_types::PublicWaveFrame& frame,
                                             const wave_types::PublicCandidate& candidate);

std::optional<WaveEndpointLineage> endpoint_lineage(const wave_types::PublicWaveFrame& parent,
                                                    std::int64_t parent_time_ms,
                                                    const wave_types::PublicWaveFrame& child,
                                                    std::int64_t child_time_ms);

// "childOf" with the leg's direction; against it "normalCountertrend" for a
// corrective child and "violatesParent" for a motive or unknown one.
std::string_view direction_relation(std::string_view leg_direction, std::string_view child_direction,
                                    std::string_view child_pattern);

// childOf 0, normalCountertrend 1, ambiguous 2, violatesParent 3, other 4.
int relation_rank(std::string_view relation);
// Canonical auxiliary, boundary aligned, pattern compatible first; then the
// smaller relation rank, auxiliary rank, auxiliary id and leg label.
bool leg_relation_order(const WaveLegRelation& a, const WaveLegRelation& b);

// The best relation of a child-frame candidate to the legs of the parent
// frame's candidates (only `parent_candidate_id` when given).
std::optional<WaveLegRelation> classify_parent_leg_relation(const FrameLookup& child,
                                                            const wave_types::PublicCandidate& child_candidate,
                                                            const FrameLookup& parent,
                                                            const std::optional<std::string_view>& parent_candidate_id);
// The best relation of a parent candidate's legs to the child frame's
// candidates (only `child_candidate_id` when given).
std::optional<WaveLegRelation> classify_child_leg_relation(const FrameLookup& parent,
                                                           const wave_types::PublicCandidate& parent_candidate,
                                                           const FrameLookup& child,
                                                           const std::optional<std::string_view>& child_candidate_id);

using AcceptedChild = std::pair<const wave_types::PublicCandidate*, WaveLegRelation>;
// Current primary candidates that sit cleanly (canonical, boundary-aligned,
// compatible "childOf", confirmed parent bar) under the higher candidate
// `parent_id`, in the primary frame's order.
std::vector<AcceptedChild> scan_primary_under_parent(const FrameLookup& primary, const FrameLookup& higher,
                                                     std::string_view parent_id);
// Current lower candidates that sit cleanly under the primary candidate
// `primary_id`, in the lower frame's order.
std::vector<AcceptedChild> scan_lower_under_primary(const FrameLookup& primary, std::string_view primary_id,
                                                    const FrameLookup& lower);

// What the multi-timeframe annotation writes into one primary candidate.
struct CandidateMarks {
  wave_types::PublicConfirmation confirmation;
  std::string semantic_status;
  std::string classification_scope;
};

// The annotation of a primary frame, worked out without writing it: the marks
// of every candidate (in the frame's order) and the parent and then the child
// record of the selected candidate (0 to 2).
struct MtfAnnotation {
  std::vector<CandidateMarks> marks;
  std::vector<WaveLegRelation> relations;
  // Whether writing it would change `primary` (the frame it was worked out on).
  bool changes(const wave_types::PublicWaveFrame& primary) const;
  void apply(wave_types::PublicWaveFrame& primary) const;
};

// The multi-timeframe part of every primary candidate's confirmation and its
// status texts. The scans never read what the annotation writes, so the
// order of annotation does not matter. `indexed = false`: the benchmark's reference.
MtfAnnotation plan_mtf_confirmation(const wave_types::PublicWaveFrame& primary,
                                    const wave_types::PublicWaveFrame* higher,
                                    const wave_types::PublicWaveFrame* lower, bool indexed = true);
// The same over lookups made beforehand; `higher` and `lower` may be null.
MtfAnnotation plan_mtf_confirmation(const FrameLookup& primary, const FrameLookup* higher, const FrameLookup* lower);
// The annotation worked out and written; returns its relation records.
std::vector<WaveLegRelation> annotate_mtf_confirmation(wave_types::PublicWaveFrame& primary,
                                                       const wave_types::PublicWaveFrame* higher,
                                                       const wave_types::PublicWaveFrame* lower, bool indexed = true);

// A JSON array of the texts, for the fixed lists the evidence items carry.
wave_types::JsonValue text_array(std::initializer_list<std::string_view> texts);

wave_types::JsonValue endpoint_lineage_value(const WaveEndpointLineage& lineage);

// One "mtf-parent-child" item per relation record, appended to the synthesis
// evidence; nothing without a selected primary candidate.
void append_parent_child_evidence(WaveSynthesis& synthesis, const wave_types::PublicWaveFrame& primary,
                                  const std::vector<WaveLegRelation>& relations,
                                  const wave_types::PublicWaveFrame* higher,
                                  const wave_types::PublicWaveFrame* lower, std::string_view synthesis_profile);

}  // namespace vd::wave_session
