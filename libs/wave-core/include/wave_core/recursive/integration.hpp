// Recursive child-wave integration: for each ranked candidate of a frame,
// which lower-degree candidates of the search's second pass (the seed pool)
// prove how its legs subdivide, down to the requested depth. Every proven
// subdivision is published as a validated child-wave grammar with its
// identities, a stable tree id, one proof per grammar node and a state that
// says how far the proof went. At most 32 structures per call; limits never
// fail, they show as states, unresolved reasons and the truncation pair.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "wave_core/recursive/tree.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::recursive {

inline constexpr std::uint64_t kMaxRecursiveDepth = 3;
inline constexpr std::size_t kMaxRecursiveStructures = 32;
inline constexpr std::string_view kRecursiveProfile = "classic-recursive-children-v2";
// Domain tag of the tree id, without its terminating zero byte.
inline constexpr std::string_view kTreeSelectionTag = "vomar-wave-tree-selection-v1";

// Why a seed pool (or the integration itself) stopped early.
enum class SeedPoolTruncationReason : std::uint8_t {
  ExpansionBudget = 0,
  EvaluationBudget = 1,
  CompletionBudget = 2,
  SeedBudget = 3,
  SpanBudget = 4,
  TreeBudget = 5,  // only the integration raises it
};
std::string_view seed_pool_truncation_text(SeedPoolTruncationReason r);  // "expansionBudget", ...

// The search's second pass: lower-degree candidates found inside the legs of
// the ranked candidates, with the pass's own counters.
struct SeedPool {
  std::vector<SearchCandidate> seeds;
  std::uint64_t requested_span_count = 0;
  std::uint64_t searched_span_count = 0;
  std::uint64_t targeted_pattern_count = 0;
  std::uint64_t expansion_count = 0;
  std::uint64_t evaluation_count = 0;
  std::uint64_t valid_complete_count = 0;
  bool truncated = false;
  std::optional<SeedPoolTruncationReason> truncation_reason;
};

enum class RecursiveTreeState : std::uint8_t {
  StructurallyComplete = 0,
  PartiallyValidated = 1,
  RecursivelyValidated = 2,
  Truncated = 3,
};
std::string_view recursive_tree_state_text(RecursiveTreeState s);  // "structurallyComplete", ...

enum class RecursiveUnresolvedReason : std::uint8_t {
  MissingSubdivision = 0,
  RequestedDepthLimit = 1,
  SeedPoolTruncated = 2,
  TreeBudget = 3,
};
std::string_view recursive_unresolved_reason_text(RecursiveUnresolvedReason r);  // "missingSubdivision", ...

struct RecursiveStructure {
  std::string profile{kRecursiveProfile};
  std::string source_candidate_id;  // published also as parentCandidateId
  WavePattern parent_pattern_type = WavePattern::Impulse;
  std::string child_structure;  // of the root, "5-3-5-3-5"
  child_grammar::ChildWaveGrammar grammar;
  std::string canonical_grammar_id;
  std::string lineage_grammar_id;
  std::vector<WaveRole> expected_child_roles;
  std::vector<std::string> child_source_ids;  // the root's children, in leg order
  std::vector<WavePattern> child_pattern_types;
  std::string tree_id;  // "wave-tree:" + parent id + ":" + 64 hex digits
  std::vector<RecursiveProof> proofs;
  std::vector<RecursiveUnresolvedReason> unresolved_reasons;  // ascending, no repeats
  std::uint64_t requested_depth = 0;
  std::uint64_t validated_depth = 0;
  RecursiveTreeState state = RecursiveTreeState::StructurallyComplete;
  std::optional<std::string> wave_c_child_source_id;
  bool wave_c_child_structure_observed = false;
  bool all_terminals_confirmed = false;
  bool operator==(const RecursiveStructure&) const = default;
};

struct RecursiveIntegration {
  // By parent id, validated depth descending, lineage grammar id, tree id.
  std::vector<RecursiveStructure> structures;
  std::uint64_t parent_candidate_count = 0;
  std::uint64_t requested_span_count = 0;
  std::uint64_t searched_span_count = 0;
  std::uint64_t targeted_pattern_count = 0;
  std::uint64_t expansion_count = 0;
  std::uint64_t evaluation_count = 0;
  std::uint64_t valid_complete_count = 0;
  std::uint64_t eligible_seed_count = 0;
  std::uint64_t proven_parent_count = 0;
  std::uint64_t unresolved_parent_count = 0;
  std::uint64_t tree_candidate_count = 0;
  std::uint64_t max_validated_depth = 0;
  bool truncated = false;
  std::optional<SeedPoolTruncationReason> truncation_reason;
};

// The seeds that can stand for a leg, indexed by exact span and each list in
// the search's candidate order. Seeds with developing or unordered pivots, a
// first leg against their direction or a flat span are left out. The map
// points into the pool, which must outlive it.
struct SeedIndex {
  SeedMap map;
  std::uint64_t eligible_seed_count = 0;
};
SeedIndex index_seeds(const SeedPool& pool);

// "wave-tree:" + parent id + ":" + SHA-256 over the tag, one zero byte and
// the root's canonical tree text.
std::string wave_tree_id(std::string_view parent_id, std::string_view canonical_text);

using IntegrationResult = Result<RecursiveIntegration, RecursiveIntegrationError>;

// Proves the subdivisions of every parent down to the requested depth (1..=3).
// Fails, returning nothing partial, on a depth out of range, a malformed seed
// or parent, or a grammar that does not validate.
// A raised cancel flag stops the integration between parents; what it
// returns then is incomplete and the caller discards it.
IntegrationResult integrate_child_waves(std::span<const SearchCandidate> parents, const SeedPool& seed_pool,
                                        std::uint64_t requested_depth, const CancelFlag* cancel = nullptr);

}  // namespace vd::wave_core::recursive
