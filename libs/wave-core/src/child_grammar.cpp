#include "wave_core/child_grammar.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "wave_core/sha256.hpp"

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
      if (slot.used) return nodes[i].id;
      slot = {nodes[i].id.value, static_cast<std::uint16_t>(i), true};
    }
    return std::nullopt;
  }

  std::size_t find(ChildWaveNodeId id) const {
    const Slot& slot = slots_[slot_of(id.value)];
    return slot.used ? slot.position : kAbsent;
  }

 private:
  static constexpr std::size_t kSlots = 2 * kMaxNodes;  // a power of two, at most half full
  struct Slot {
    std::uint16_t id = 0;
    std::uint16_t position = 0;
    bool used = false;
  };

  // The slot holding `id`, or the empty slot where it would go.
  std::size_t slot_of(std::uint16_t id) const {
    std::size_t at = (std::uint32_t{id} * 0x9E3779B1u) >> 23;  // the top 9 bits: 0..511
    while (slots_[at].used && slots_[at].id != id) at = (at + 1) & (kSlots - 1);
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

constexpr std::size_t kNoParent = NodeIndex::kAbsent;

// Every reference resolves, once, to a node that is not the root; `children`
// receives each reference's position, in the nodes' order.
std::optional<G> check_references(const ChildWaveGrammar& grammar, const NodeIndex& index,
                                  std::uint64_t& reference_count, std::vector<std::uint16_t>& children_at) {
  std::vector<std::size_t> parent_of(grammar.nodes.size(), kNoParent);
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
      parent_of[found] = n;
      children_at.push_back(static_cast<std::uint16_t>(found));
    }
  }
  return std::nullopt;
}

enum class Colour : std::uint8_t { White, Grey, Black };

// The positions a validation leaves behind for the identities and the span
// checks: the children of every composite resolved, and both walk orders.
struct Walked {
  std::vector<std::uint16_t> children_at;  // composites' children, in the nodes' order
  std::vector<std::uint16_t> first_child;  // per position: where its children start in children_at
  std::vector<std::uint16_t> pre_order;    // from the root, children in declared order
  std::vector<std::uint16_t> post_order;   // children before parents
};

// Depth-first from the root with an explicit stack (bounded by the node
// limit); children are visited in declared order.
std::optional<G> walk_tree(const ChildWaveGrammar& grammar, std::size_t root, Walked& walked,
                           std::uint64_t& max_depth) {
  // Four bytes: depths past kMaxDepth + 1 are never pushed.
  struct Entry {
    std::uint16_t position;
    std::uint8_t depth;
    bool expanded;
  };
  std::vector<Colour> colour(grammar.nodes.size(), Colour::White);
  std::vector<Entry> stack;
  stack.reserve(1 + kMaxChildren * grammar.nodes.size());
  stack.push_back({static_cast<std::uint16_t>(root), 0, false});
  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    const ChildWaveNode& node = grammar.nodes[entry.position];
    if (entry.depth > kMaxDepth) return G::DepthLimitExceeded{node.id, entry.depth, kMaxDepth};
    max_depth = std::max<std::uint64_t>(max_depth, entry.depth);
    if (entry.expanded) {
      colour[entry.position] = Colour::Black;
      walked.post_order.push_back(entry.position);
      continue;
    }
    if (colour[entry.position] == Colour::Grey) return G::CycleDetected{node.id};
    if (colour[entry.position] == Colour::Black) continue;
    colour[entry.position] = Colour::Grey;
    walked.pre_order.push_back(entry.position);
    stack.push_back({entry.position, entry.depth, true});
    if (const auto* composite = std::get_if<Composite>(&node.kind)) {
      const std::uint16_t* first = walked.children_at.data() + walked.first_child[entry.position];
      const auto child_depth = static_cast<std::uint8_t>(entry.depth + 1);
      for (std::size_t i = composite->children.size(); i-- > 0;) stack.push_back({first[i], child_depth, false});
    }
  }
  for (std::size_t i = 0; i < grammar.nodes.size(); ++i) {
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
                                   const std::uint16_t* children_at, const std::vector<SpanSummary>& summaries,
                                   const std::vector<bool>& summarised, SpanSummary& out) {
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
  walked.children_at.reserve(kMaxChildren * n);
  if (auto e = check_references(grammar, index, summary.child_reference_count, walked.children_at)) return e;
  walked.first_child.resize(n);
  std::size_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    walked.first_child[i] = static_cast<std::uint16_t>(next);
    if (const auto* composite = std::get_if<Composite>(&grammar.nodes[i].kind)) next += composite->children.size();
  }

  walked.pre_order.reserve(n);
  walked.post_order.reserve(n);
  if (auto e = walk_tree(grammar, root, walked, summary.max_depth)) return e;

  std::vector<SpanSummary> summaries(n);
  std::vector<bool> summarised(n, false);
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
                                     walked.children_at.data() + walked.first_child[position], summaries, summarised,
                                     summaries[position])) {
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

// Writes little-endian fields, like the digest's own writer, through a cursor
// into a buffer already sized for the whole stream.
class StreamWriter {
 public:
  explicit StreamWriter(char* at) : at_(at) {}
  void byte(std::uint8_t b) { *at_++ = static_cast<char>(b); }
  void le(std::uint64_t value, int count) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at_, &value, static_cast<std::size_t>(count));
      at_ += count;
    } else {
      for (int i = 0; i < count; ++i) byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }
  void text(std::string_view t) {
    std::memcpy(at_, t.data(), t.size());
    at_ += t.size();
  }
  void pivot(const PivotId& pivot) {
    byte(static_cast<std::uint8_t>(pivot.scale));
    byte(static_cast<std::uint8_t>(pivot.kind));
    le(static_cast<std::uint64_t>(pivot.time_ms), 8);
  }
  char* at() const { return at_; }

 private:
  char* at_;
};

// The identity stream of a validated grammar, hashed: the tag, the schema
// version, then the tree in pre-order from the root, children in declared
// order. With `include_prices` the terminals' prices and end states are
// written too. Node ids are never written, so renumbering or relisting the
// nodes keeps the identity.
std::string identity_of(const ChildWaveGrammar& grammar, const Walked& walked, bool include_prices,
                        std::string_view tag) {
  // The most each node can write, so the stream is one allocation.
  std::size_t most = tag.size() + 4;
  for (const ChildWaveNode& node : grammar.nodes) {
    const auto* composite = std::get_if<Composite>(&node.kind);
    most += composite != nullptr ? 4 + pattern_name(composite->pattern).size() + 3 + composite->children.size()
                                 : 4 + 20 + 17;
  }
  std::string bytes(most, '\0');
  StreamWriter out(bytes.data());
  out.text(tag);
  out.le(grammar.schema_version, 4);
  for (const std::uint16_t position : walked.pre_order) {
    const ChildWaveNode& node = grammar.nodes[position];
    out.byte(static_cast<std::uint8_t>(node.role));
    out.byte(static_cast<std::uint8_t>(node.direction));
    out.byte(static_cast<std::uint8_t>(node.degree));
    if (const auto* composite = std::get_if<Composite>(&node.kind)) {
      out.byte(1);
      out.text(pattern_name(composite->pattern));
      out.byte(0);
      out.le(composite->children.size(), 2);
      for (const ChildWaveRef& ref : composite->children) out.byte(static_cast<std::uint8_t>(ref.relation));
    } else {
      const ChildWaveSpan& span = std::get<Terminal>(node.kind).span;
      out.byte(0);
      out.pivot(span.start);
      out.pivot(span.end);
      if (include_prices) {
        out.le(std::bit_cast<std::uint64_t>(span.start_price), 8);
        out.le(std::bit_cast<std::uint64_t>(span.end_price), 8);
        out.byte(static_cast<std::uint8_t>(span.end_state));
      }
    }
  }
  Sha256 digest;
  digest.update(bytes.data(), static_cast<std::size_t>(out.at() - bytes.data()));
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
