// Combination corrections (double and triple zigzag, W-X-Y, W-X-Y-X-Z) are
// not searched pivot by pivot: they are assembled from ordinary corrections
// the caller has already found and scored, chained end to end by pivot id.
// The search re-judges every component, grows chains breadth first under one
// budget of derivation states, judges each complete chain against the
// combination rules, writes it down as a child-wave grammar for its
// identities, and delegates the completion projection to the final component.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "wave_core/candidate.hpp"
#include "wave_core/child_grammar.hpp"
#include "wave_core/error.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/projection/records.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::combination {

using child_grammar::ChildWaveGrammar;
using child_grammar::WaveRole;

inline constexpr std::uint64_t kMaxTopK = 32;
inline constexpr std::uint64_t kMaxComponentCandidates = 1024;
inline constexpr std::uint64_t kMaxDerivationStates = 4096;
inline constexpr std::uint64_t kMaxSourceIdBytes = 256;
inline constexpr std::uint16_t kMaxScoreBasisPoints = 10000;

struct CombinationSettings {
  std::uint64_t top_k = 32;                      // 1..=32
  std::uint64_t max_component_candidates = 1024;  // 1..=1024
  std::uint64_t max_derivation_states = 4096;     // 1..=4096, shared by both passes
};

// One ordinary correction offered as a building block.
struct CombinationComponent {
  std::string source_id;  // 1..=256 bytes, unique in the pool
  std::vector<WavePivot> pivots;
  std::uint16_t score_basis_points = 0;  // 0..=10000
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Zigzag;
};

enum class CombinationTruncationReason : std::uint8_t { DerivationStateBudget = 0 };
std::string_view truncation_reason_text(CombinationTruncationReason r);  // "derivationStateBudget"

struct CombinationSearchStats {
  std::uint64_t input_component_count = 0;
  std::uint64_t valid_component_count = 0;
  std::uint64_t invalid_component_count = 0;
  std::uint64_t derivation_state_count = 0;
  std::uint64_t completed_chain_count = 0;
  std::uint64_t evaluated_combination_count = 0;
  std::uint64_t invalid_combination_count = 0;
  std::uint64_t duplicate_lineage_count = 0;
  std::uint64_t broad_alias_suppressed_count = 0;
  bool operator==(const CombinationSearchStats&) const = default;
};

enum class CombinationRuleId : std::uint8_t {
  RoleSequence = 0,
  BoundaryContinuity = 1,
  ComponentValidity = 2,
  Direction = 3,
  TrianglePlacement = 4,
  ChildGrammar = 5,
  DoubleZigzagActionaryZigzags = 6,
  TripleZigzagActionaryZigzags = 7,
};
std::string_view rule_short_code(CombinationRuleId id);  // "CMB-H-001" ..
std::string_view rule_id_text(CombinationRuleId id);     // "wave.classic.combination.roleSequence" ..

struct CombinationFinding {
  CombinationRuleId rule_id = CombinationRuleId::RoleSequence;
  RuleStatus status = RuleStatus::Passed;
  std::vector<EvidenceValue> actual;  // Text values only
  std::vector<EvidenceValue> expected;
  std::vector<PivotId> involved_pivots;
  std::string message_key;
  bool failed() const { return status == RuleStatus::Failed; }
};

struct CombinationComponentEvaluation {
  std::string source_id;
  WaveRole role = WaveRole::W;
  WavePattern pattern_type = WavePattern::Zigzag;
  std::optional<CandidateEvaluation> evaluation;  // absent for a pattern no component may have
  WaveDirection direction = WaveDirection::Up;
};

struct CombinationEvaluation {
  std::uint32_t schema_version = 1;
  std::string profile;  // "classic-v4-combination-v1" / "classic-v5-combination-v1"
  std::string candidate_id;
  std::optional<std::string> canonical_id;
  std::optional<std::string> lineage_id;
  WavePattern pattern_type = WavePattern::Wxy;
  WaveDirection direction = WaveDirection::Up;
  bool valid = false;
  std::vector<CombinationFinding> evidence;
  std::vector<CombinationComponentEvaluation> components;
  std::optional<ChildWaveGrammar> child_wave_grammar;
};

struct CombinationAnchor {
  WaveRole role = WaveRole::Root;
  WavePivot pivot;
};
struct CombinationGeometry {
  std::vector<WavePivot> pivots;  // the path: the joints appear once
  std::vector<CombinationAnchor> anchors;
};
struct CombinationScore {
  std::uint16_t weakest_component_basis_points = 0;
  std::uint16_t mean_component_basis_points = 0;
  std::uint64_t confirmed_component_count = 0;
  bool operator==(const CombinationScore&) const = default;
};

enum class ProjectionEvidenceStatus : std::uint8_t { Available = 0, Unavailable = 1 };
struct CombinationProjectionEvidence {
  std::string id;  // "DZZ-P-UNVERIFIED"
  ProjectionEvidenceStatus status = ProjectionEvidenceStatus::Unavailable;
  std::string message_key;
  bool operator==(const CombinationProjectionEvidence&) const = default;
};

struct CombinationProjection {
  std::string profile;
  WavePattern combination_pattern_type = WavePattern::Wxy;
  WaveRole final_role = WaveRole::Y;
  WavePattern delegated_pattern_type = WavePattern::Zigzag;
  projection::CompletionProjection delegated_projection;
  std::array<CombinationProjectionEvidence, 3> evidence;
};

struct CombinationCandidate {
  std::uint64_t rank = 0;  // 1-based once the search numbers its results
  std::vector<std::string> component_source_ids;
  std::vector<WavePattern> component_pattern_types;
  CombinationGeometry geometry;
  CombinationScore score;
  CombinationEvaluation evaluation;
  CombinationProjection completion_projection;
};

struct CombinationSearchOutcome {
  std::vector<CombinationCandidate> combinations;  // in rank order
  CombinationSearchStats stats;
  bool truncated = false;
  std::optional<CombinationTruncationReason> truncation_reason;
};

template <class T>
using CombinationResult = Result<T, CombinationError>;
using CombinationStatus = Result<void, CombinationError>;

// What the derivation and the evaluation read; owned by the search.
struct SearchContext {
  RuleSet rule_set;
  std::vector<CombinationComponent> prepared;                 // checked components, sorted
  std::map<PivotId, std::vector<std::size_t>> start_index;  // first pivot id -> prepared indexes, ascending
  double tick_size = 0;
  std::uint64_t max_derivation_states = kMaxDerivationStates;
  const CancelFlag* cancel = nullptr;  // a raised flag stops the derivation as a spent budget would
};

// The role sequence of a combination pattern; empty for any other pattern.
std::span<const WaveRole> role_sequence(WavePattern pattern);
// "DZZ", "TZZ", "WXY", "WXYXZ"; empty for any other pattern.
std::string_view code_prefix(WavePattern pattern);

// A raised cancel flag ends the derivation early; the caller, which owns the
// flag, reports the cancellation.
CombinationResult<CombinationSearchOutcome> search_combinations(const RuleSet& rule_set,
                                                                std::span<const CombinationComponent> components,
                                                                double tick_size, const CombinationSettings& settings,
                                                                const CancelFlag* cancel = nullptr);

// One breadth-first pass over one role sequence. Returns true when the pass
// ran out of chains, false when it stopped on the shared budget.
CombinationResult<bool> derive_chains(std::span<const WaveRole> roles, WavePattern plain, WavePattern zigzag_only,
                                      const SearchContext& context, std::uint64_t& state_counter,
                                      CombinationSearchStats& stats, std::vector<CombinationCandidate>& out);

// At most one triangle, standing at the final position (n - 1) or at the last
// X of the role sequence.
bool triangle_placement_valid(std::span<const WavePattern> patterns, std::span<const WaveRole> roles, std::size_t n);

struct SpanComponent {
  std::string_view source_id;
  std::span<const WavePivot> pivots;
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Zigzag;
  WaveRole role = WaveRole::W;
};
// The chain as a validated grammar: the combination at the root, each
// component one degree lower, each of its legs two degrees lower.
CombinationResult<ChildWaveGrammar> check_component_spans(WavePattern pattern,
                                                         std::span<const SpanComponent> components);

// Judges one complete chain as one pattern and direction; a valid one is
// appended to out, an invalid one only counted.
CombinationStatus evaluate_combination(WavePattern pattern, WaveDirection direction, std::span<const WaveRole> roles,
                                       std::span<const std::size_t> chain, const SearchContext& context,
                                       CombinationSearchStats& stats, std::vector<CombinationCandidate>& out);

// The combination's own targets, always reported unavailable.
std::array<CombinationProjectionEvidence, 3> combination_projection(std::string_view prefix);

}  // namespace vd::wave_core::combination

namespace vd::wave_core::projection::registry {
// The projection registry answers for combinations too.
using combination::combination_projection;
}  // namespace vd::wave_core::projection::registry
