// Wave trees: how a candidate count subdivides into lower-degree candidate
// counts (seeds) that cover exactly its legs, in one of the child structures
// its pattern allows ("5-3-5-3-5" for an impulse, "3-3-5" for a flat, ...).
// The alternatives are enumerated under fixed fan-out limits, ordered by how
// deep they are proven and by a canonical text, and one chosen tree is
// written down as a child-wave grammar with one proof per grammar node.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "wave_core/child_grammar.hpp"
#include "wave_core/search/search_candidate.hpp"

namespace vd::wave_core::recursive {

using child_grammar::WaveRole;

// The recursive integration's error; the search wraps its text in
// RecursiveChildWaveIntegration.
class RecursiveIntegrationError {
 public:
  struct Grammar { ChildGrammarError error; bool operator==(const Grammar&) const = default; };
  struct CandidateGrammar {
    std::string candidate;
    ChildGrammarError error;
    bool operator==(const CandidateGrammar&) const = default;
  };
  struct MalformedSeed { std::string id; bool operator==(const MalformedSeed&) const = default; };
  struct MalformedParent { std::string id; bool operator==(const MalformedParent&) const = default; };
  struct DepthOutOfRange {
    std::uint64_t depth = 0;
    std::uint64_t max = 0;
    bool operator==(const DepthOutOfRange&) const = default;
  };
  using Variant = std::variant<Grammar, CandidateGrammar, MalformedSeed, MalformedParent, DepthOutOfRange>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&> && (!std::is_same_v<std::decay_t<V>, RecursiveIntegrationError>)
  RecursiveIntegrationError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT

  const Variant& variant() const { return v_; }
  std::string message() const;
  bool operator==(const RecursiveIntegrationError&) const = default;

 private:
  Variant v_;
};

// The id a node-id overflow is reported under, as a malformed parent.
inline constexpr std::string_view kNodeIdOverflow = "wave-tree-node-id-overflow";

// Which child patterns a leg admits.
enum class ChildFamily : std::uint8_t {
  Motive = 0,         // impulse, diagonal
  Impulse = 1,        // impulse
  Zigzag = 2,         // zigzag
  ThreeLeg = 3,       // zigzag and the flats
  Corrective = 4,     // anything but impulse and diagonal
  Connector = 5,      // zigzag, the flats, the triangles
  CombinationLeg = 6  // zigzag and the flats
};
bool family_admits(ChildFamily family, WavePattern pattern);

struct ChildStructure {
  std::string_view text;              // "5-3-5-3-5"
  std::vector<ChildFamily> families;  // one per leg
  bool operator==(const ChildStructure&) const = default;
};
// The structures of a parent pattern, in the order they are tried.
std::vector<ChildStructure> child_structures(WavePattern pattern);
// The roles of the pattern's legs: One..Five, A, B, C, A..E, W, X, Y or W, X, Y, X, Z.
std::vector<WaveRole> child_roles(WavePattern pattern);

// At most one triangle, standing last or at the last X of the role sequence.
bool triangle_placement_valid(const std::vector<WavePattern>& patterns, const std::vector<WaveRole>& roles);

// Where a move starts and ends, and which way it goes.
struct SpanKey {
  PivotId start;
  PivotId end;
  WaveDirection direction = WaveDirection::Up;
  auto operator<=>(const SpanKey&) const = default;
  bool operator==(const SpanKey&) const = default;
};
// Seeds by span, each list in the search's candidate order. The seeds are
// owned by the caller's pool and must outlive every tree built from the map.
using SeedMap = std::map<SpanKey, std::vector<const SearchCandidate*>>;

enum class WaveTreeNodeStatus : std::uint8_t { Subdivided = 0, MissingSubdivision = 1, DepthLimitBoundary = 2 };
std::string_view tree_status_text(WaveTreeNodeStatus s);  // "Subdivided", ...

struct WaveTreeNode {
  std::vector<WaveTreeNode> children;  // one per leg, in leg order; empty for a leaf
  const SearchCandidate* candidate = nullptr;
  std::optional<ChildStructure> structure;  // absent for a leaf
  WaveTreeNodeStatus status = WaveTreeNodeStatus::DepthLimitBoundary;
  WaveRole role = WaveRole::Root;
};

inline constexpr std::size_t kMaxTreeAlternatives = 8;
inline constexpr std::size_t kMaxSeedsPerLeg = 3;

struct WaveTreeAlternatives {
  std::vector<WaveTreeNode> alternatives;  // at most 8, best first
  bool truncated = false;
};

// The alternative trees of one candidate down to the remaining depth. Never
// fails: missing seeds give MissingSubdivision leaves, limits the flag.
WaveTreeAlternatives build_wave_tree(const SearchCandidate& parent, WaveRole role, std::uint64_t remaining_depth,
                                     const SeedMap& seeds);

// build_wave_tree for many parents over one seed map: the alternatives of
// every seed at every depth are built once and reused wherever the seed
// covers a leg, with their canonical texts and depths alongside. The map and
// its seeds must outlive the builder and every tree it returns.
class WaveTreeBuilder {
 public:
  explicit WaveTreeBuilder(const SeedMap& seeds) : seeds_(seeds) {}
  WaveTreeAlternatives alternatives(const SearchCandidate& parent, WaveRole role, std::uint64_t remaining_depth);

 private:
  struct Built {
    std::vector<WaveTreeNode> nodes;  // roles are set by the user of each copy
    std::vector<std::string> texts;   // canonical text of each node
    std::vector<std::uint64_t> depths;  // min leaf depth of each node
    bool truncated = false;
  };
  const Built& build(const SearchCandidate& candidate, std::uint64_t remaining_depth);

  const SeedMap& seeds_;
  std::map<std::pair<const SearchCandidate*, std::uint64_t>, Built> memo_;
};

// 0 for a leaf, else 1 + the smallest value among the children.
std::uint64_t min_leaf_depth(const WaveTreeNode& node);
// "P:5-3-5:Subdivided:[A:leaf:DepthLimitBoundary:[],...]"
std::string canonical_tree_string(const WaveTreeNode& node);
// Deeper proven trees first, then canonical text ascending.
bool compare_tree_nodes(const WaveTreeNode& a, const WaveTreeNode& b);

enum class ProofStatus : std::uint8_t {
  GeometryTerminal = 0,
  DepthLimitBoundary = 1,
  StructurallyComplete = 2,
  RecursivelyValidated = 3,
};
std::string_view proof_status_text(ProofStatus s);  // "geometryTerminal", ...

struct RecursiveProof {
  ChildWaveNodeId node;
  std::int8_t degree = 0;
  WaveRole role = WaveRole::Root;
  WaveDirection direction = WaveDirection::Up;
  PivotId start;
  PivotId end;
  double start_price = 0;
  double end_price = 0;
  PivotState end_state = PivotState::Confirmed;
  ProofStatus status = ProofStatus::GeometryTerminal;
  std::optional<WavePattern> pattern;  // absent for the legs of a candidate
  // Candidate nodes only:
  std::vector<ChildWaveNodeId> child_nodes;
  std::optional<std::string> candidate_id;
  std::vector<HardRuleId> passed_rules;
  std::optional<ProjectionSummary> projection;
  std::optional<std::uint64_t> validated_depth;
  bool operator==(const RecursiveProof&) const = default;
};

struct TreeConversion {
  std::vector<child_grammar::ChildWaveNode> nodes;  // children before parents, the root last
  std::vector<RecursiveProof> proofs;               // one per node, in node order
  std::uint32_t next_id = 0;
  std::uint64_t derivation_state_count = 0;
};

// Writes a chosen tree down as grammar nodes: ids handed out in pre-order from
// 0, nodes listed in post-order, the root at degree 0 and every child one
// lower. Fails on a malformed candidate, more than 4096 derivation states or
// an id overflow.
Result<TreeConversion, RecursiveIntegrationError> assign_node_ids(const WaveTreeNode& tree);

}  // namespace vd::wave_core::recursive
