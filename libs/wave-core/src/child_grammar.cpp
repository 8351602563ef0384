#include "wave_core/child_grammar.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "common/sha256.hpp"

namespace vd::wave_core::child_grammar {

namespace {

using G = ChildGrammarError;

constexpr std::array<std::string_view, 15> kRoleTexts = {"root", "one", "two", "three", "four", "five", "a", "b",
                                                         "c",    "d",   "e",   "w",     "x",    "y",    "z"};

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                      : a * b;
}

// 40 bytes of grammar, 64 per node and 4 per child reference. Counted from
// the lists' sizes, not their spare capacity, so that equal grammars always
// get equal estimates.
std::uint64_t estimated_memory(const ChildWaveGrammar& grammar) {
  std::uint64_t total = saturating_add(40, saturating_mul(64, grammar.nodes.size()));
  for (const ChildWaveNode& node : grammar.nodes) {
    if (const auto* composite = std::get_if<Composite>(&node.kind)) {
      total = saturating_add(total, saturating_mul(4, composite->children.size()));
    }
  }
  return total;
}

bool relation_holds(DegreeRelation relation, std::int8_t parent, std::int8_t child) {
  const int p = parent;
  const int c = child;
  switch (relation) {
    case DegreeRelation::Same: return c == p;
    case DegreeRelation::OneLower: return c == p - 1;
    case DegreeRelation::OneHigher: return c == p + 1;
  }
  return false;
}

WaveDirection direction_of(double start_price, double end_price) {
  return end_price > start_price ? WaveDirection::Up : WaveDirection::Down;
}

// Where a node's wave starts and ends: the terminals (by position) whose
// span starts it and whose span ends it. A terminal is its own first and
// last; the end terminal's state says whether the wave is still developing.
struct SpanSummary {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
};

// A list of at most N positions kept where it is declared. Checked sizes bound
// every walk below to kMaxNodes nodes, so the validation's working lists live
// on the stack and cost no allocation; a push beyond N (a broken bound) is
// dropped rather than written past the end.
template <class T, std::size_t N>
class BoundedList {
 public:
  void push_back(T value) {
    if (size_ < N) items_[size_++] = value;
  }
  void pop_back() { --size_; }
  T back() const { return items_[size_ - 1]; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const T* data() const { return items_.data(); }
  const T* begin() const { return items_.data(); }
  const T* end() const { return items_.data() + size_; }
  T operator[](std::size_t i) const { return items_[i]; }

 private:
  std::array<T, N> items_;
  std::size_t size_ = 0;
};

// Node positions by id. Checked sizes bound the grammar to kMaxNodes nodes, so
// an open-addressed table of twice that many slots, on the stack, answers in
// a probe or two, and the per-node state of the walks below lives in plain
// arrays by position.
class NodeIndex {
 public:
  static constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();

  // The first node (in list order) whose id an earlier node already holds.
  std::optional<ChildWaveNodeId> build(const std::vector<ChildWaveNode>& nodes) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      Slot& slot = slots_[slot_of(nodes[i].id.value)];
      if (slot.used()) return nodes[i].id;
      slot = {nodes[i].id.value, static_cast<std::uint16_t>(i + 1)};
    }
    return std::nullopt;
  }

  std::size_t find(ChildWaveNodeId id) const {
    const Slot& slot = slots_[slot_of(id.value)];
    return slot.used() ? std::size_t{slot.position_plus_one} - 1 : kAbsent;
  }

 private:
  static constexpr std::size_t kSlots = 2 * kMaxNodes;  // a power of two, at most half full
  // Four bytes: the position is stored plus one, so zero marks a free slot.
  struct Slot {
    std::uint16_t id = 0;
    std::uint16_t position_plus_one = 0;
    bool used() const { return position_plus_one != 0; }
  };

  // The slot holding `id`, or the empty slot where it would go.
  std::size_t slot_of(std::uint16_t id) const {
    std::size_t at = (std::uint32_t{id} * 0x9E3779B1u) >> 23;  // the top 9 bits: 0..511
    while (slots_[at].used() && slots_[at].id != id) at = (at + 1) & (kSlots - 1);
    return at;
  }

  std::array<Slot, kSlots> slots_{};
};
static_assert(2 * kMaxNodes == 512, "the index's hash keeps 9 bits");

std::optional<G> check_sizes(const ChildWaveGrammar& grammar, std::uint64_t& memory) {
  if (grammar.schema_version != kSchemaVersion) return G::UnsupportedSchemaVersion{grammar.schema_version, kSchemaVersion};
  if (grammar.nodes.empty()) return G::Empty{};
  if (grammar.nodes.size() > kMaxNodes) return G::NodeLimitExceeded{grammar.nodes.size(), kMaxNodes};
  if (grammar.derivation_state_count == 0) return G::StateCountZero{};
  if (grammar.derivation_state_count > kMaxDerivationStates) {
    return G::StateLimitExceeded{grammar.derivation_state_count, kMaxDerivationStates};
  }
  memory = estimated_memory(grammar);
  if (memory > kMaxEstimatedMemory) return G::MemoryLimitExceeded{memory, kMaxEstimatedMemory};
  return std::nullopt;
}

std::optional<G> check_roles_and_degrees(const ChildWaveGrammar& grammar) {
  for (const ChildWaveNode& node : grammar.nodes) {
    if (node.degree < kMinDegree || node.degree > kMaxDegree) {
      return G::InvalidDegree{node.id, node.degree, kMinDegree, kMaxDegree};
    }
    if (node.id == grammar.root) {
      if (node.role != WaveRole::Root) return G::RootRoleMismatch{node.id};
      if (node.degree != 0) return G::RootDegreeMismatch{node.id, node.degree};
      if (std::holds_alternative<Terminal>(node.kind)) return G::RootMustBeComposite{node.id};
    } else if (node.role == WaveRole::Root) {
      return G::NonRootRootRole{node.id};
    }
  }
  return std::nullopt;
}

constexpr std::uint16_t kNoParent = std::numeric_limits<std::uint16_t>::max();  // never a position
using Positions = BoundedList<std::uint16_t, kMaxNodes>;

// Every reference resolves, once, to a node that is not the root; `children`
// receives each reference's position, in the nodes' order.
std::optional<G> check_references(const ChildWaveGrammar& grammar, const NodeIndex& index,
                                  std::uint64_t& reference_count, Positions& children_at) {
  std::array<std::uint16_t, kMaxNodes> parent_of;
  parent_of.fill(kNoParent);
  for (std::size_t n = 0; n < grammar.nodes.size(); ++n) {
    const ChildWaveNode& node = grammar.nodes[n];
    const auto* composite = std::get_if<Composite>(&node.kind);
    if (composite == nullptr) continue;
    const auto& children = composite->children;
    if (children.empty()) return G::CompositeWithoutChildren{node.id};
    if (children.size() > kMaxChildren) return G::ChildLimitExceeded{node.id, children.size(), kMaxChildren};
    reference_count = saturating_add(reference_count, children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      const ChildWaveNodeId child = children[i].child;
      if (child == node.id) return G::CycleDetected{child};
      for (std::size_t j = 0; j < i; ++j) {
        if (children[j].child == child) return G::DuplicateChildReference{node.id, child};
      }
      const std::size_t found = index.find(child);
      if (found == NodeIndex::kAbsent) return G::MissingChildNode{node.id, child};
      if (child == grammar.root) return G::RootHasParent{grammar.root};
      if (grammar.nodes[found].role == WaveRole::Root) return G::NonRootRootRole{child};
      if (parent_of[found] != kNoParent) return G::MultipleParents{child, grammar.nodes[parent_of[found]].id, node.id};
      parent_of[found] = static_cast<std::uint16_t>(n);
      children_at.push_back(static_cast<std::uint16_t>(found));
    }
  }
  return std::nullopt;
}

enum class Colour : std::uint8_t { White, Grey, Black };

// The positions a validation leaves behind for the identities and the span
// checks: the children of every composite resolved, and both walk orders.
// Every node has at most one parent, so children_at holds at most one entry
// per node.
struct Walked {
  Positions children_at;                             // composites' children, in the nodes' order
  std::array<std::uint16_t, kMaxNodes> first_child;  // per position: where its children start in children_at
  Positions pre_order;                               // from the root, children in declared order
  Positions post_order;                              // children before parents
};

// Depth-first from the root with an explicit stack (bounded by the node
// limit); children are visited in declared order. A stack entry is one
// position, its top bit marking the second visit that finishes the node; the
// depth of a position is set when it is pushed (each node has one parent).
std::optional<G> walk_tree(const ChildWaveGrammar& grammar, std::size_t root, Walked& walked,
                           std::uint64_t& max_depth) {
  constexpr std::uint16_t kExpanded = 0x8000;
  static_assert(kMaxNodes <= kExpanded, "positions leave the top bit free");
  const std::size_t n = grammar.nodes.size();
  std::array<Colour, kMaxNodes> colour;
  std::fill_n(colour.begin(), n, Colour::White);
  std::array<std::uint8_t, kMaxNodes> depth;
  // Each node is pushed once unvisited and once to finish it.
  BoundedList<std::uint16_t, 2 * kMaxNodes + 1> stack;
  depth[root] = 0;
  stack.push_back(static_cast<std::uint16_t>(root));
  while (!stack.empty()) {
    const std::uint16_t entry = stack.back();
    stack.pop_back();
    const std::uint16_t position = entry & static_cast<std::uint16_t>(~kExpanded);
    const std::uint8_t at_depth = depth[position];
    const ChildWaveNode& node = grammar.nodes[position];
    if (at_depth > kMaxDepth) return G::DepthLimitExceeded{node.id, at_depth, kMaxDepth};
    max_depth = std::max<std::uint64_t>(max_depth, at_depth);
    if ((entry & kExpanded) != 0) {
      colour[position] = Colour::Black;
      walked.post_order.push_back(position);
      continue;
    }
    if (colour[position] == Colour::Grey) return G::CycleDetected{node.id};
    if (colour[position] == Colour::Black) continue;
    colour[position] = Colour::Grey;
    walked.pre_order.push_back(position);
    stack.push_back(static_cast<std::uint16_t>(position | kExpanded));
    if (const auto* composite = std::get_if<Composite>(&node.kind)) {
      const std::uint16_t* first = walked.children_at.data() + walked.first_child[position];
      const auto child_depth = static_cast<std::uint8_t>(at_depth + 1);
      for (std::size_t i = composite->children.size(); i-- > 0;) {
        depth[first[i]] = child_depth;
        stack.push_back(first[i]);
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (colour[i] == Colour::White) return G::UnreachableNode{grammar.nodes[i].id};
  }
  return std::nullopt;
}

std::optional<G> terminal_summary(const ChildWaveNode& node, const ChildWaveSpan& span) {
  if (span.start.scale != span.end.scale) return G::SpanScaleMismatch{node.id};
  if (span.start.time_ms >= span.end.time_ms) return G::SpanTimeOrder{node.id};
  if (span.start.kind == span.end.kind) return G::SpanKindMismatch{node.id};
  if (!std::isfinite(span.start_price) || !std::isfinite(span.end_price)) return G::NonFinitePrice{node.id};
  if (span.start_price == span.end_price) return G::FlatSpan{node.id};
  const WaveDirection computed = direction_of(span.start_price, span.end_price);
  if (node.direction != computed) return G::DirectionMismatch{node.id, node.direction, computed};
  return std::nullopt;
}

const ChildWaveSpan& span_at(const ChildWaveGrammar& grammar, std::uint16_t terminal) {
  return std::get<Terminal>(grammar.nodes[terminal].kind).span;
}

std::optional<G> composite_summary(const ChildWaveNode& node, const Composite& composite, const ChildWaveGrammar& grammar,
                                   const std::uint16_t* children_at, const SpanSummary* summaries,
                                   const bool* summarised, SpanSummary& out) {
  const std::size_t count = composite.children.size();  // at most kMaxChildren, checked with the references
  for (std::size_t i = 0; i < count; ++i) {
    const ChildWaveRef& ref = composite.children[i];
    const ChildWaveNode& child = grammar.nodes[children_at[i]];
    if (!relation_holds(ref.relation, node.degree, child.degree)) {
      return G::DegreeRelationshipMismatch{node.degree, child.degree, ref.relation, node.id, child.id};
    }
    // The walk finishes children before their parent, so a missing summary
    // means the child was never reached from here: report it, never trust it.
    if (!summarised[children_at[i]]) return G::MissingChildNode{node.id, ref.child};
  }
  for (std::size_t i = 1; i < count; ++i) {
    const ChildWaveSpan& left = span_at(grammar, summaries[children_at[i - 1]].last);
    const ChildWaveSpan& right = span_at(grammar, summaries[children_at[i]].first);
    // Adjacent waves meet at the same pivot and the very same price bits.
    if (right.start != left.end ||
        std::bit_cast<std::uint64_t>(right.start_price) != std::bit_cast<std::uint64_t>(left.end_price)) {
      return G::ChildBoundaryMismatch{node.id, composite.children[i - 1].child, composite.children[i].child};
    }
  }
  if (count >= 2) {
    for (std::size_t i = 0; i + 1 < count; ++i) {
      const std::uint16_t end = summaries[children_at[i]].last;
      if (span_at(grammar, end).end_state == PivotState::Developing) {
        return G::DevelopingNodeNotLast{grammar.nodes[end].id};
      }
    }
  }
  out = SpanSummary{summaries[children_at[0]].first, summaries[children_at[count - 1]].last};
  const double start_price = span_at(grammar, out.first).start_price;
  const double end_price = span_at(grammar, out.last).end_price;
  if (start_price == end_price) return G::FlatSpan{node.id};
  const WaveDirection computed = direction_of(start_price, end_price);
  if (node.direction != computed) return G::DirectionMismatch{node.id, node.direction, computed};
  return std::nullopt;
}

// The whole validation; on success `walked` holds the orders the identities
// are written in.
std::optional<G> validate_into(const ChildWaveGrammar& grammar, ChildGrammarSummary& summary, Walked& walked) {
  if (auto e = check_sizes(grammar, summary.estimated_memory_bytes)) return e;
  summary.node_count = grammar.nodes.size();
  summary.derivation_state_count = grammar.derivation_state_count;

  NodeIndex index;
  if (auto duplicate = index.build(grammar.nodes)) return G::DuplicateNodeId{*duplicate};
  const std::size_t root = index.find(grammar.root);
  if (root == NodeIndex::kAbsent) return G::MissingRoot{grammar.root};
  if (auto e = check_roles_and_degrees(grammar)) return e;

  const std::size_t n = grammar.nodes.size();
  if (auto e = check_references(grammar, index, summary.child_reference_count, walked.children_at)) return e;
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    walked.first_child[i] = static_cast<std::uint16_t>(next);
    if (const auto* composite = std::get_if<Composite>(&grammar.nodes[i].kind)) next += composite->children.size();
  }

  if (auto e = walk_tree(grammar, root, walked, summary.max_depth)) return e;

  std::array<SpanSummary, kMaxNodes> summaries;
  std::array<bool, kMaxNodes> summarised{};
  for (const std::uint16_t position : walked.post_order) {
    const ChildWaveNode& node = grammar.nodes[position];
    // Each check's result is returned as it is: an error is a large value,
    // and the all-clear must not pay for copying one.
    if (const auto* terminal = std::get_if<Terminal>(&node.kind)) {
      ++summary.terminal_count;
      if (auto e = terminal_summary(node, terminal->span)) return e;
      summaries[position] = SpanSummary{position, position};
    } else {
      ++summary.composite_count;
      if (auto e = composite_summary(node, std::get<Composite>(node.kind), grammar,
                                     walked.children_at.data() + walked.first_child[position], summaries.data(),
                                     summarised.data(), summaries[position])) {
        return e;
      }
    }
    summarised[position] = true;
  }
  return std::nullopt;
}

}  // namespace

std::string_view role_text(WaveRole r) {
  const auto i = static_cast<std::size_t>(r);
  return i < kRoleTexts.size() ? kRoleTexts[i] : std::string_view{};
}

GrammarResult<ChildGrammarSummary> validate_grammar(const ChildWaveGrammar& grammar) {
  ChildGrammarSummary summary;
  Walked walked;
  if (auto e = validate_into(grammar, summary, walked)) return unexpected(std::move(*e));
  return summary;
}

namespace {

// Little-endian fields, like the digest's own writer. Each writer takes the
// cursor and answers it advanced: a cursor held in a local stays in a
// register, where one kept in an object would be reloaded after every byte
// (a byte store may alias anything).
char* put_byte(char* at, std::uint8_t b) {
  *at = static_cast<char>(b);
  return at + 1;
}
char* put_le(char* at, std::uint64_t value, int count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, static_cast<std::size_t>(count));
    return at + count;
  } else {
    for (int i = 0; i < count; ++i) at = put_byte(at, static_cast<std::uint8_t>(value >> (8 * i)));
    return at;
  }
}
char* put_text(char* at, std::string_view t) {
  std::memcpy(at, t.data(), t.size());
  return at + t.size();
}
char* put_pivot(char* at, const PivotId& pivot) {
  at = put_byte(at, static_cast<std::uint8_t>(pivot.scale));
  at = put_byte(at, static_cast<std::uint8_t>(pivot.kind));
  return put_le(at, static_cast<std::uint64_t>(pivot.time_ms), 8);
}

// One node of the identity stream; `at` has room for node_reserve(name) bytes.
char* put_node(char* at, const ChildWaveNode& node, const Composite* composite, std::string_view name,
               bool include_prices) {
  at = put_byte(at, static_cast<std::uint8_t>(node.role));
  at = put_byte(at, static_cast<std::uint8_t>(node.direction));
  at = put_byte(at, static_cast<std::uint8_t>(node.degree));
  if (composite != nullptr) {
    at = put_byte(at, 1);
    at = put_text(at, name);
    at = put_byte(at, 0);
    at = put_le(at, composite->children.size(), 2);
    for (const ChildWaveRef& ref : composite->children) at = put_byte(at, static_cast<std::uint8_t>(ref.relation));
    return at;
  }
  const ChildWaveSpan& span = std::get<Terminal>(node.kind).span;
  at = put_byte(at, 0);
  at = put_pivot(at, span.start);
  at = put_pivot(at, span.end);
  if (include_prices) {
    at = put_le(at, std::bit_cast<std::uint64_t>(span.start_price), 8);
    at = put_le(at, std::bit_cast<std::uint64_t>(span.end_price), 8);
    at = put_byte(at, static_cast<std::uint8_t>(span.end_state));
  }
  return at;
}

// The most one node writes: a terminal with prices (3 + 1 + 2 * 10 + 17
// bytes), or a composite (3 + 1 + its pattern name + 1 + 2 + one relation per
// child, at most kMaxChildren after validation).
constexpr std::size_t node_reserve(std::string_view name) { return 64 + name.size(); }

// The identity stream of a validated grammar, hashed: the tag, the schema
// version, then the tree in pre-order from the root, children in declared
// order. With `include_prices` the terminals' prices and end states are
// written too. Node ids are never written, so renumbering or relisting the
// nodes keeps the identity. The stream goes through a buffer on the stack,
// handed to the digest whenever the next node might not fit: no allocation,
// and the digest sees a few large pieces.
std::string identity_of(const ChildWaveGrammar& grammar, const Walked& walked, bool include_prices,
                        std::string_view tag) {
  Sha256 digest;
  digest.update(tag);
  std::array<char, 4096> buffer;
  char* const begin = buffer.data();
  char* const end = begin + buffer.size();
  char* at = put_le(begin, grammar.schema_version, 4);
  for (const std::uint16_t position : walked.pre_order) {
    const ChildWaveNode& node = grammar.nodes[position];
    const auto* composite = std::get_if<Composite>(&node.kind);
    const std::string_view name = composite != nullptr ? pattern_name(composite->pattern) : std::string_view{};
    if (static_cast<std::size_t>(end - at) < node_reserve(name)) {
      digest.update(begin, static_cast<std::size_t>(at - begin));
      at = begin;
    }
    at = put_node(at, node, composite, name, include_prices);
  }
  digest.update(begin, static_cast<std::size_t>(at - begin));
  return digest.finish_hex();
}

}  // namespace

GrammarResult<std::string> derive_grammar(const ChildWaveGrammar& grammar, bool include_prices, std::string_view tag) {
  ChildGrammarSummary summary;
  Walked walked;
  if (auto e = validate_into(grammar, summary, walked)) return unexpected(std::move(*e));
  return identity_of(grammar, walked, include_prices, tag);
}

// One validation serves both identities.
GrammarResult<GrammarIdentities> grammar_identities(const ChildWaveGrammar& grammar) {
  ChildGrammarSummary summary;
  Walked walked;
  if (auto e = validate_into(grammar, summary, walked)) return unexpected(std::move(*e));
  return GrammarIdentities{identity_of(grammar, walked, true, kCanonicalTag),
                           identity_of(grammar, walked, false, kLineageTag)};
}

}  // namespace vd::wave_core::child_grammar
