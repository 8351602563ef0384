// The typed child-wave grammar: a rooted tree in which every node is one wave
// with a relative degree, a role inside its parent, a direction, and either a
// terminal pivot-to-pivot span or an ordered list of child waves of a named
// pattern. Grammars are validated before use (the first violation in a fixed
// order is reported) and published with two SHA-256 identities: a canonical
// one that covers prices and end states, and a lineage one that covers only
// the structure and the bounding pivots, so it survives a developing end pivot
// moving or becoming confirmed. Node ids never enter an identity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "wave_core/error.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core::child_grammar {

// The label a node carries inside its parent.
enum class WaveRole : std::uint8_t {
  Root = 0, One, Two, Three, Four, Five, A, B, C, D, E, W, X, Y, Z,
};
std::string_view role_text(WaveRole r);  // "root", "one" .. "z"

inline constexpr std::uint32_t kSchemaVersion = 1;
inline constexpr std::uint64_t kMaxNodes = 256;
inline constexpr std::uint64_t kMaxDerivationStates = 4096;
inline constexpr std::uint64_t kMaxEstimatedMemory = 262'144;
inline constexpr std::uint64_t kMaxChildren = 5;
inline constexpr std::uint64_t kMaxDepth = 4;
inline constexpr std::int8_t kMinDegree = -8;
inline constexpr std::int8_t kMaxDegree = 8;

// One pivot-to-pivot move.
struct ChildWaveSpan {
  double start_price = 0;
  double end_price = 0;
  PivotId start;
  PivotId end;
  PivotState end_state = PivotState::Confirmed;
  bool operator==(const ChildWaveSpan&) const = default;
};

struct ChildWaveRef {
  ChildWaveNodeId child;
  DegreeRelation relation = DegreeRelation::Same;
  bool operator==(const ChildWaveRef&) const = default;
};

struct Terminal {
  ChildWaveSpan span;
  bool operator==(const Terminal&) const = default;
};
struct Composite {
  WavePattern pattern = WavePattern::Impulse;
  std::vector<ChildWaveRef> children;
  bool operator==(const Composite&) const = default;
};
using ChildWaveNodeKind = std::variant<Terminal, Composite>;

struct ChildWaveNode {
  ChildWaveNodeId id;
  std::int8_t degree = 0;  // relative to the root (0)
  WaveRole role = WaveRole::Root;
  WaveDirection direction = WaveDirection::Up;
  ChildWaveNodeKind kind;
  bool operator==(const ChildWaveNode&) const = default;
};

struct ChildWaveGrammar {
  std::uint32_t schema_version = kSchemaVersion;
  ChildWaveNodeId root;
  std::vector<ChildWaveNode> nodes;  // builder's order: decides which error is reported first
  std::uint64_t derivation_state_count = 0;
  bool operator==(const ChildWaveGrammar&) const = default;
};

struct ChildGrammarSummary {
  std::uint64_t node_count = 0;
  std::uint64_t terminal_count = 0;
  std::uint64_t composite_count = 0;
  std::uint64_t child_reference_count = 0;
  std::uint64_t max_depth = 0;
  std::uint64_t derivation_state_count = 0;
  std::uint64_t estimated_memory_bytes = 0;
  bool operator==(const ChildGrammarSummary&) const = default;
};

template <class T>
using GrammarResult = Result<T, ChildGrammarError>;

// Checks the grammar in a fixed order (sizes, ids, roles and degrees, child
// references, reachability and depth, then spans children before parents) and
// reports the first violation. Refuses oversized input before allocating
// anything that grows with it.
GrammarResult<ChildGrammarSummary> validate_grammar(const ChildWaveGrammar& grammar);

// Identity tags, each with its terminating zero byte.
inline constexpr std::string_view kCanonicalTag{"wave-child-grammar-canonical-v1\0", 32};
inline constexpr std::string_view kLineageTag{"wave-child-grammar-lineage-v1\0", 30};

// The identity of a validated grammar: 64 lower-case hexadecimal digits of a
// SHA-256 over the tag and the tree written in pre-order. With include_prices
// the terminals' prices and end states are written too. A validation error is
// returned unchanged.
GrammarResult<std::string> derive_grammar(const ChildWaveGrammar& grammar, bool include_prices, std::string_view tag);

struct GrammarIdentities {
  std::string canonical;
  std::string lineage;
};
// Both identities: (prices, canonical tag) first, then (no prices, lineage tag).
GrammarResult<GrammarIdentities> grammar_identities(const ChildWaveGrammar& grammar);

}  // namespace vd::wave_core::child_grammar
