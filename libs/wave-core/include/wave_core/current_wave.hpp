// Which wave the market is in at the cursor. Every ranked candidate,
// combination candidate, c-wave extension and developing prefix of a frame
// becomes a hypothesis with an identity computed from the count alone, so the
// same count found by several sources is merged into one. Hypotheses carry a
// state, evidence reasons, an optional c-wave stage and the recursive
// validation of their tree; they are ranked, capped at 256 and at most one is
// selected. Between cursor positions the incremental step links a fresh
// result to the previous one: counts keep their progress, breached or
// superseded counts are retired with a recorded transition, and a count the
// fresh analysis lost but whose end is still near the right edge stays alive.
// Pure functions; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/combination.hpp"
#include "wave_core/input.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/projection/records.hpp"
#include "wave_core/ranked_candidate.hpp"
#include "wave_core/recursive/integration.hpp"
#include "wave_core/search/priority.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::current_wave {

using recursive::RecursiveStructure;
using recursive::RecursiveTreeState;
using recursive::RecursiveUnresolvedReason;

inline constexpr std::string_view kCurrentWaveProfile = "elliott-current-wave-v1";
inline constexpr std::size_t kMaxHypotheses = 256;
inline constexpr std::size_t kMaxRetiredHypotheses = 64;
// How many bars a count's end may lie before the last bar and still be current.
inline constexpr std::uint64_t kCurrentEndpointBars = 8;

// ---- Inputs produced by the search -------------------------------------

// A developing prefix of the search: its points so far, its priority key (whose
// stable path id is its id text), and the points the completed pattern will have.
struct DevelopingState {
  std::vector<WavePivot> points;
  PriorityKey priority_key;
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Impulse;
  std::uint64_t target_point_count = 0;
};

// A candidate count extending into a c-wave window.
struct CWindowExtension {
  std::vector<WavePivot> points;
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Impulse;
};

// The window after the start of a wave C: keyed by the pivot where wave C
// starts and the count's direction; its developing states are lower-degree
// prefixes in the search's developing-state order.
struct CWaveWindow {
  PivotId start;
  WaveDirection direction = WaveDirection::Up;
  std::vector<DevelopingState> developing_states;
  std::vector<CWindowExtension> extensions;
};

// ---- Records --------------------------------------------------------------

enum class HypothesisState : std::uint8_t {
  Candidate = 0,
  Developing = 1,
  Partial = 2,
  StructurallyComplete = 3,
  EndpointConfirmed = 4,
  Confirmed = 5,
  Invalidated = 6,
  Replaced = 7,
};
std::string_view hypothesis_state_text(HypothesisState s);  // "candidate", ...

enum class HypothesisSourceKind : std::uint8_t {
  DevelopingPrefix = 0,
  ClassicCandidate = 1,
  CombinationCandidate = 2,
  CWindowExtension = 3,
};
std::string_view source_kind_text(HypothesisSourceKind k);  // "developingPrefix", ...

enum class CWaveStage : std::uint8_t { C1 = 0, C2 = 1, C3 = 2, C4 = 3, C5 = 4, Confirmed = 5 };
std::string_view c_wave_stage_text(CWaveStage s);  // "c1" .. "c5", "confirmed"

enum class HypothesisTransitionKind : std::uint8_t { Advanced = 0, Invalidated = 1, Replaced = 2 };
std::string_view transition_kind_text(HypothesisTransitionKind k);  // "advanced", ...

enum class HypothesisReason : std::uint8_t {
  PrefixHardRulesNotViolated = 0,
  TopLevelGeometryValidated = 1,
  TerminalPivotDeveloping = 2,
  TerminalPivotConfirmed = 3,
  RecursiveGrammarObserved = 4,
  RecursiveGrammarValidated = 5,
  RecursiveGrammarIncomplete = 6,
  RecursiveTreeTruncated = 7,
  CompleteFiveThreeFive = 8,
  AllRecursiveTerminalsConfirmed = 9,
  PriorStatePreserved = 10,
  HardInvalidationBreached = 11,
  SupersedingStructureObserved = 12,
  CWaveChildStructureObserved = 13,
};
std::string_view hypothesis_reason_text(HypothesisReason r);  // "prefixHardRulesNotViolated", ...

struct HypothesisTransition {
  HypothesisTransitionKind kind = HypothesisTransitionKind::Advanced;
  HypothesisState from_state = HypothesisState::Candidate;
  HypothesisState to_state = HypothesisState::Candidate;
  std::int64_t at_ms = 0;
  std::optional<std::string> previous_hypothesis_id;
  std::optional<std::string> related_hypothesis_id;
  std::vector<std::string> invalidation_ids;
  bool operator==(const HypothesisTransition&) const = default;
};

struct CurrentWaveHypothesis {
  std::string id;          // "elliott-current:" + 64 hex digits
  std::string lineage_id;  // "elliott-lineage:..."
  std::string scope_id;    // "elliott-scope:..."
  std::string source_id;
  HypothesisSourceKind source_kind = HypothesisSourceKind::DevelopingPrefix;
  std::optional<std::uint64_t> source_rank;
  WavePattern pattern_type = WavePattern::Impulse;
  WaveDirection direction = WaveDirection::Up;
  std::vector<PivotId> pivot_ids;
  std::uint64_t endpoint_bar_index = 0;
  std::int64_t endpoint_time_ms = 0;
  PivotState terminal_pivot_state = PivotState::Confirmed;
  std::uint64_t target_point_count = 0;
  HypothesisState state = HypothesisState::Candidate;
  std::optional<CWaveStage> c_wave_stage;
  std::optional<std::string> recursive_tree_id;
  std::uint64_t recursive_requested_depth = 0;
  std::uint64_t recursive_validated_depth = 0;
  std::optional<RecursiveTreeState> recursive_state;
  std::vector<RecursiveUnresolvedReason> recursive_unresolved_reasons;
  bool complete_five_three_five = false;
  bool all_recursive_terminals_confirmed = false;
  std::vector<HypothesisReason> evidence;  // ascending, no repeats
  std::vector<projection::HardInvalidationLevel> invalidation;
  std::optional<std::string> projection_id;
  bool is_current = false;
  std::optional<HypothesisTransition> transition;
  bool operator==(const CurrentWaveHypothesis&) const = default;
};

struct CurrentWave {
  std::string profile{kCurrentWaveProfile};
  std::int64_t cursor_time_ms = 0;
  std::vector<CurrentWaveHypothesis> hypotheses;          // ranking order, at most 256
  std::vector<CurrentWaveHypothesis> retired_hypotheses;  // latest first, at most 64
  std::optional<std::string> selected_hypothesis_id;
  bool operator==(const CurrentWave&) const = default;
};

// ---- Identities -------------------------------------------------------------

inline constexpr std::string_view kCurrentPrefix = "elliott-current";
inline constexpr std::string_view kLineagePrefix = "elliott-lineage";
inline constexpr std::string_view kScopePrefix = "elliott-scope";

struct CurrentWaveIds {
  std::string id;
  std::string lineage_id;
  std::string scope_id;
  bool operator==(const CurrentWaveIds&) const = default;
};

// prefix + ":" + SHA-256 over the prefix, one zero byte and every part as its
// 64-bit little-endian byte length followed by its bytes.
std::string hypothesis_digest_id(std::string_view prefix, std::span<const std::string> parts);

// The three identities of a count; reads the scale, time and kind of each
// point. points must not be empty.
CurrentWaveIds current_wave_ids(const RuleSet& rule_set, WavePattern pattern, WaveDirection direction,
                                std::span<const WavePivot> points);

// ---- Selection ------------------------------------------------------------

struct CWaveStageResult {
  std::optional<CWaveStage> stage;
  bool current = false;  // the chosen state ends on the latest developing pivot
};

// The stage of wave C read from a window, with the C end's id and the frame's
// latest developing pivot.
CWaveStageResult c_wave_stage_from_window(const CWaveWindow& window, const PivotId& c_end,
                                          const std::optional<PivotId>& latest_developing);

// One hypothesis from a ranked or combination candidate (its id, points,
// direction, pattern, rank and projection), its recursive structure if any,
// and the stage a c-wave window gave. points must not be empty.
struct CandidateSource {
  std::string_view id;
  std::span<const WavePivot> points;
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Impulse;
  std::uint64_t rank = 0;
  const projection::CompletionProjection* projection = nullptr;  // borrowed; may be null
};
CurrentWaveHypothesis hypothesis_from_candidate(const RuleSet& rule_set, const CandidateSource& source,
                                                HypothesisSourceKind kind, const RecursiveStructure* tree,
                                                std::optional<CWaveStage> window_stage);

// Sorts (current first, later end, developing end, higher state, smaller
// rank, smaller id), keeps 256 and selects the first current hypothesis.
void rank_and_select(CurrentWave& wave);

CurrentWave select_current_wave(const RuleSet& rule_set, std::int64_t cursor_time_ms, std::uint64_t bar_count,
                                std::span<const WavePivot> pivots, std::span<const RankedCandidate> ranked,
                                std::span<const RankedCandidate> second_ranked,
                                std::span<const DevelopingState> developing_states,
                                std::span<const CWaveWindow> windows,
                                std::span<const RecursiveStructure> structures,
                                const combination::CombinationSearchOutcome* combinations,
                                const CancelFlag* cancel = nullptr);
// The same over the ranked candidates read in place, as sources that borrow
// their ids, points and projections.
CurrentWave select_current_wave(const RuleSet& rule_set, std::int64_t cursor_time_ms, std::uint64_t bar_count,
                                std::span<const WavePivot> pivots, std::span<const CandidateSource> ranked,
                                std::span<const CandidateSource> second_ranked,
                                std::span<const DevelopingState> developing_states,
                                std::span<const CWaveWindow> windows,
                                std::span<const RecursiveStructure> structures,
                                const combination::CombinationSearchOutcome* combinations,
                                const CancelFlag* cancel = nullptr);

// ---- Carry-over between cursor positions ---------------------------------

struct BreachedHypothesis {
  std::string hypothesis_id;
  std::vector<std::string> level_ids;  // ascending, no repeats
  bool operator==(const BreachedHypothesis&) const = default;
};

// The levels of each previous current hypothesis crossed by a pivot (at its
// confirmation time, else its own) or a bar inside (after_ms, up_to_ms];
// ordered by hypothesis id.
std::vector<BreachedHypothesis> breached_invalidations(std::span<const CurrentWaveHypothesis> previous_current,
                                                       std::span<const WavePivot> pivots,
                                                       std::span<const WaveBar> bars, std::int64_t after_ms,
                                                       std::int64_t up_to_ms);

// Whether the fresh hypothesis continues the previous one: same pattern and
// direction, and the same id, the same lineage, or the previous count's
// settled pivots leading the fresh one.
bool continues_hypothesis(const CurrentWaveHypothesis& fresh, const CurrentWaveHypothesis& previous);

// The result to publish at the new cursor. Never fails.
CurrentWave current_wave_incremental(const CurrentWave& previous, CurrentWave fresh,
                                     std::span<const WavePivot> pivots, std::span<const WaveBar> bars);

}  // namespace vd::wave_core::current_wave
