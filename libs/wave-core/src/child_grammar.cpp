#include "wave_core/child_grammar.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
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

// Where a node's wave starts and ends, and the developing terminal at its end.
struct SpanSummary {
  PivotId start;
  PivotId end;
  double start_price = 0;
  double end_price = 0;
  bool developing = false;
  ChildWaveNodeId terminal;
};

using NodeIndex = std::map<ChildWaveNodeId, std::size_t>;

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

std::optional<G> check_references(const ChildWaveGrammar& grammar, const NodeIndex& index,
                                  std::uint64_t& reference_count) {
  std::map<ChildWaveNodeId, ChildWaveNodeId> parent_of;
  for (const ChildWaveNode& node : grammar.nodes) {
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
      const auto found = index.find(child);
      if (found == index.end()) return G::MissingChildNode{node.id, child};
      if (child == grammar.root) return G::RootHasParent{grammar.root};
      if (grammar.nodes[found->second].role == WaveRole::Root) return G::NonRootRootRole{child};
      const auto [recorded, inserted] = parent_of.emplace(child, node.id);
      if (!inserted) return G::MultipleParents{child, recorded->second, node.id};
    }
  }
  if (parent_of.contains(grammar.root)) return G::RootHasParent{grammar.root};
  return std::nullopt;
}

enum class Colour : std::uint8_t { Grey, Black };

// Depth-first from the root; children are visited in declared order and the
// finished nodes are listed children before parents.
std::optional<G> walk_tree(const ChildWaveGrammar& grammar, const NodeIndex& index,
                           std::vector<ChildWaveNodeId>& post_order, std::uint64_t& max_depth) {
  struct Entry {
    std::uint64_t depth;
    ChildWaveNodeId id;
    bool expanded;
  };
  std::map<ChildWaveNodeId, Colour> colour;
  std::vector<Entry> stack;
  stack.reserve(1 + kMaxChildren * grammar.nodes.size());
  stack.push_back({0, grammar.root, false});
  while (!stack.empty()) {
    const Entry entry = stack.back();
    stack.pop_back();
    if (entry.depth > kMaxDepth) return G::DepthLimitExceeded{entry.id, entry.depth, kMaxDepth};
    max_depth = std::max(max_depth, entry.depth);
    if (entry.expanded) {
      colour[entry.id] = Colour::Black;
      post_order.push_back(entry.id);
      continue;
    }
    const auto seen = colour.find(entry.id);
    if (seen != colour.end()) {
      if (seen->second == Colour::Grey) return G::CycleDetected{entry.id};
      continue;
    }
    colour.emplace(entry.id, Colour::Grey);
    stack.push_back({entry.depth, entry.id, true});
    const auto position = index.find(entry.id);
    if (position == index.end()) return G::MissingRoot{entry.id};  // only the root is not a checked child
    const ChildWaveNode& node = grammar.nodes[position->second];
    if (const auto* composite = std::get_if<Composite>(&node.kind)) {
      for (auto it = composite->children.rbegin(); it != composite->children.rend(); ++it) {
        stack.push_back({entry.depth + 1, it->child, false});
      }
    }
  }
  for (const ChildWaveNode& node : grammar.nodes) {
    if (!colour.contains(node.id)) return G::UnreachableNode{node.id};
  }
  return std::nullopt;
}

std::optional<G> terminal_summary(const ChildWaveNode& node, const ChildWaveSpan& span, SpanSummary& out) {
  if (span.start.scale != span.end.scale) return G::SpanScaleMismatch{node.id};
  if (span.start.time_ms >= span.end.time_ms) return G::SpanTimeOrder{node.id};
  if (span.start.kind == span.end.kind) return G::SpanKindMismatch{node.id};
  if (!std::isfinite(span.start_price) || !std::isfinite(span.end_price)) return G::NonFinitePrice{node.id};
  if (span.start_price == span.end_price) return G::FlatSpan{node.id};
  const WaveDirection computed = direction_of(span.start_price, span.end_price);
  if (node.direction != computed) return G::DirectionMismatch{node.id, node.direction, computed};
  out = SpanSummary{span.start, span.end, span.start_price, span.end_price, span.end_state == PivotState::Developing,
                    node.id};
  return std::nullopt;
}

std::optional<G> composite_summary(const ChildWaveNode& node, const Composite& composite, const NodeIndex& index,
                                   const ChildWaveGrammar& grammar,
                                   const std::map<ChildWaveNodeId, SpanSummary>& summaries, SpanSummary& out) {
  std::vector<const SpanSummary*> spans;
  spans.reserve(composite.children.size());
  for (const ChildWaveRef& ref : composite.children) {
    const auto position = index.find(ref.child);
    if (position == index.end()) return G::MissingChildNode{node.id, ref.child};
    const ChildWaveNode& child = grammar.nodes[position->second];
    if (!relation_holds(ref.relation, node.degree, child.degree)) {
      return G::DegreeRelationshipMismatch{node.degree, child.degree, ref.relation, node.id, child.id};
    }
    // The walk finishes children before their parent, so a missing summary
    // means the child was never reached from here: report it, never trust it.
    const auto found = summaries.find(ref.child);
    if (found == summaries.end()) return G::MissingChildNode{node.id, ref.child};
    spans.push_back(&found->second);
  }
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const SpanSummary& left = *spans[i - 1];
    const SpanSummary& right = *spans[i];
    // Adjacent waves meet at the same pivot and the very same price bits.
    if (right.start != left.end ||
        std::bit_cast<std::uint64_t>(right.start_price) != std::bit_cast<std::uint64_t>(left.end_price)) {
      return G::ChildBoundaryMismatch{node.id, composite.children[i - 1].child, composite.children[i].child};
    }
  }
  if (spans.size() >= 2) {
    for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
      if (spans[i]->developing) return G::DevelopingNodeNotLast{spans[i]->terminal};
    }
  }
  const SpanSummary& first = *spans.front();
  const SpanSummary& last = *spans.back();
  out = SpanSummary{first.start, last.end, first.start_price, last.end_price, last.developing, last.terminal};
  if (out.start_price == out.end_price) return G::FlatSpan{node.id};
  const WaveDirection computed = direction_of(out.start_price, out.end_price);
  if (node.direction != computed) return G::DirectionMismatch{node.id, node.direction, computed};
  return std::nullopt;
}

GrammarResult<NodeIndex> index_nodes(const ChildWaveGrammar& grammar) {
  NodeIndex index;
  for (std::size_t i = 0; i < grammar.nodes.size(); ++i) {
    if (!index.emplace(grammar.nodes[i].id, i).second) return unexpected(G::DuplicateNodeId{grammar.nodes[i].id});
  }
  return index;
}

}  // namespace

std::string_view role_text(WaveRole r) {
  const auto i = static_cast<std::size_t>(r);
  return i < kRoleTexts.size() ? kRoleTexts[i] : std::string_view{};
}

GrammarResult<ChildGrammarSummary> validate_grammar(const ChildWaveGrammar& grammar) {
  ChildGrammarSummary summary;
  if (auto e = check_sizes(grammar, summary.estimated_memory_bytes)) return unexpected(std::move(*e));
  summary.node_count = grammar.nodes.size();
  summary.derivation_state_count = grammar.derivation_state_count;

  auto index = index_nodes(grammar);
  if (!index) return unexpected(std::move(index).error());
  if (!index->contains(grammar.root)) return unexpected(G::MissingRoot{grammar.root});
  if (auto e = check_roles_and_degrees(grammar)) return unexpected(std::move(*e));
  if (auto e = check_references(grammar, *index, summary.child_reference_count)) return unexpected(std::move(*e));

  std::vector<ChildWaveNodeId> post_order;
  post_order.reserve(grammar.nodes.size());
  if (auto e = walk_tree(grammar, *index, post_order, summary.max_depth)) return unexpected(std::move(*e));

  std::map<ChildWaveNodeId, SpanSummary> summaries;
  for (const ChildWaveNodeId id : post_order) {
    const ChildWaveNode& node = grammar.nodes[index->find(id)->second];  // post-order holds only indexed ids
    SpanSummary span;
    std::optional<G> error;
    if (const auto* terminal = std::get_if<Terminal>(&node.kind)) {
      error = terminal_summary(node, terminal->span, span);
      ++summary.terminal_count;
    } else {
      error = composite_summary(node, std::get<Composite>(node.kind), *index, grammar, summaries, span);
      ++summary.composite_count;
    }
    if (error) return unexpected(std::move(*error));
    summaries.emplace(id, span);
  }
  return summary;
}

namespace {

// The identity's byte stream, little-endian like the digest's own writer.
struct ByteStream {
  std::string bytes;
  void update(std::string_view text) { bytes.append(text); }
  void update_byte(std::uint8_t b) { bytes.push_back(static_cast<char>(b)); }
  void update_le(std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
  }
};

void write_pivot(ByteStream& sha, const PivotId& pivot) {
  sha.update_byte(static_cast<std::uint8_t>(pivot.scale));
  sha.update_byte(static_cast<std::uint8_t>(pivot.kind));
  sha.update_le(static_cast<std::uint64_t>(pivot.time_ms), 8);
}

}  // namespace

namespace {

// The byte stream of an already validated grammar, hashed.
GrammarResult<std::string> derive_indexed(const ChildWaveGrammar& grammar, const NodeIndex& index, bool include_prices,
                                          std::string_view tag) {
  // Written into one buffer and hashed once: per-field hash updates cost more
  // than the compression itself.
  ByteStream sha;
  sha.bytes.reserve(tag.size() + 4 + 48 * grammar.nodes.size());
  sha.update(tag);
  sha.update_le(grammar.schema_version, 4);
  // Pre-order from the root, children in declared order; node ids are never
  // written, so renumbering or relisting the nodes keeps the identity.
  std::vector<ChildWaveNodeId> stack{grammar.root};
  while (!stack.empty()) {
    const auto position = index.find(stack.back());
    if (position == index.end()) return unexpected(G::MissingChildNode{grammar.root, stack.back()});
    const ChildWaveNode& node = grammar.nodes[position->second];
    stack.pop_back();
    sha.update_byte(static_cast<std::uint8_t>(node.role));
    sha.update_byte(static_cast<std::uint8_t>(node.direction));
    sha.update_byte(static_cast<std::uint8_t>(node.degree));
    if (const auto* composite = std::get_if<Composite>(&node.kind)) {
      sha.update_byte(1);
      sha.update(pattern_name(composite->pattern));
      sha.update_byte(0);
      sha.update_le(composite->children.size(), 2);
      for (const ChildWaveRef& ref : composite->children) sha.update_byte(static_cast<std::uint8_t>(ref.relation));
      for (auto it = composite->children.rbegin(); it != composite->children.rend(); ++it) stack.push_back(it->child);
    } else {
      const ChildWaveSpan& span = std::get<Terminal>(node.kind).span;
      sha.update_byte(0);
      write_pivot(sha, span.start);
      write_pivot(sha, span.end);
      if (include_prices) {
        sha.update_le(std::bit_cast<std::uint64_t>(span.start_price), 8);
        sha.update_le(std::bit_cast<std::uint64_t>(span.end_price), 8);
        sha.update_byte(static_cast<std::uint8_t>(span.end_state));
      }
    }
  }
  Sha256 digest;
  digest.update(sha.bytes);
  return digest.finish_hex();
}

// Validation already indexed these nodes; a failure here is still returned,
// never assumed away.
GrammarResult<NodeIndex> validated_index(const ChildWaveGrammar& grammar) {
  VD_TRY(validate_grammar(grammar));
  return index_nodes(grammar);
}

}  // namespace

GrammarResult<std::string> derive_grammar(const ChildWaveGrammar& grammar, bool include_prices, std::string_view tag) {
  auto index = validated_index(grammar);
  if (!index) return unexpected(std::move(index).error());
  return derive_indexed(grammar, *index, include_prices, tag);
}

// One validation serves both identities.
GrammarResult<GrammarIdentities> grammar_identities(const ChildWaveGrammar& grammar) {
  auto index = validated_index(grammar);
  if (!index) return unexpected(std::move(index).error());
  auto canonical = derive_indexed(grammar, *index, true, kCanonicalTag);
  if (!canonical) return unexpected(std::move(canonical).error());
  auto lineage = derive_indexed(grammar, *index, false, kLineageTag);
  if (!lineage) return unexpected(std::move(lineage).error());
  return GrammarIdentities{std::move(*canonical), std::move(*lineage)};
}

}  // namespace vd::wave_core::child_grammar
