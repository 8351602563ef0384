#include "wave_core/recursive/tree.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vd::wave_core::recursive {

namespace {

using P = WavePattern;
using F = ChildFamily;
using R = WaveRole;
using child_grammar::ChildWaveNode;
using child_grammar::ChildWaveRef;
using child_grammar::ChildWaveSpan;
using child_grammar::Composite;
using child_grammar::Terminal;

bool is_triangle(P p) { return p == P::ContractingTriangle || p == P::BarrierTriangle || p == P::ExpandingTriangle; }
bool is_flat_or_zigzag(P p) { return p == P::Zigzag || p == P::Flat || p == P::ExpandedFlat || p == P::RunningFlat; }

WaveDirection move_direction(double start_price, double end_price) {
  return end_price > start_price ? WaveDirection::Up : WaveDirection::Down;
}

// One lower-degree seed per leg, in leg order.
using Assignment = std::vector<const SearchCandidate*>;

bool assignment_before(const Assignment& a, const Assignment& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (search_candidate_before(*a[i], *b[i])) return true;
    if (search_candidate_before(*b[i], *a[i])) return false;
  }
  return a.size() < b.size();
}

// A combination's children: its own length, only threes and triangles, the
// triangle in its place, and zigzags where the pattern names them.
bool combination_assignment_fits(P pattern, const Assignment& assignment, const std::vector<R>& roles) {
  if (assignment.size() != roles.size()) return false;
  std::vector<P> patterns;
  for (const SearchCandidate* seed : assignment) {
    if (!is_flat_or_zigzag(seed->pattern) && !is_triangle(seed->pattern)) return false;
    patterns.push_back(seed->pattern);
  }
  if (!triangle_placement_valid(patterns, roles)) return false;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    const bool zigzag_role = (pattern == P::DoubleZigzag && (roles[i] == R::W || roles[i] == R::Y)) ||
                             (pattern == P::TripleZigzag && (roles[i] == R::W || roles[i] == R::Y || roles[i] == R::Z));
    if (zigzag_role && patterns[i] != P::Zigzag) return false;
  }
  return true;
}

// Depth-first cartesian product of per-position options (the last position
// varying fastest); stops after `limit` accepted combinations and reports
// whether another one would have followed.
template <class T, class Accept, class Emit>
bool enumerate_product(const std::vector<std::vector<T>>& options, Accept accept, Emit emit) {
  std::size_t accepted = 0;
  if (options.empty() || std::any_of(options.begin(), options.end(), [](const auto& o) { return o.empty(); })) {
    return false;
  }
  std::vector<std::size_t> at(options.size(), 0);
  while (true) {
    std::vector<const T*> pick;
    pick.reserve(options.size());
    for (std::size_t i = 0; i < options.size(); ++i) pick.push_back(&options[i][at[i]]);
    if (accept(pick)) {
      if (accepted == kMaxTreeAlternatives) return true;
      ++accepted;
      emit(pick);
    }
    std::size_t i = options.size();
    while (i > 0) {
      --i;
      if (++at[i] < options[i].size()) break;
      at[i] = 0;
      if (i == 0) return false;
    }
  }
}

struct Item {
  const ChildStructure* structure;
  Assignment assignment;
};

// The items of one candidate: every structure whose legs all have admitted
// seeds, with its surviving seed assignments, best first.
std::vector<Item> subdivision_items(const SearchCandidate& parent, const std::vector<ChildStructure>& structures,
                                    const SeedMap& seeds, bool& truncated) {
  const std::vector<R> roles = child_roles(parent.pattern);
  std::vector<Item> items;
  for (const ChildStructure& structure : structures) {
    const std::size_t legs = structure.families.size();
    if (legs != roles.size() || parent.pivots.size() != legs + 1) continue;
    std::vector<std::vector<const SearchCandidate*>> options;
    for (std::size_t i = 0; i < legs; ++i) {
      const WavePivot& from = parent.pivots[i];
      const WavePivot& to = parent.pivots[i + 1];
      if (from.price == to.price) break;
      const auto found = seeds.find(SpanKey{from.id, to.id, move_direction(from.price, to.price)});
      std::vector<const SearchCandidate*> admitted;
      if (found != seeds.end()) {
        for (const SearchCandidate* seed : found->second) {
          if (family_admits(structure.families[i], seed->pattern)) admitted.push_back(seed);
        }
      }
      if (admitted.empty()) break;
      if (admitted.size() > kMaxSeedsPerLeg) {
        truncated = true;
        admitted.resize(kMaxSeedsPerLeg);
      }
      options.push_back(std::move(admitted));
    }
    if (options.size() != legs) continue;  // a flat or uncovered leg rejects the structure

    std::vector<Assignment> kept;
    const bool combination = is_combination_pattern(parent.pattern);
    truncated |= enumerate_product(
        options,
        [&](const std::vector<const SearchCandidate* const*>& pick) {
          if (!combination) return true;
          Assignment a;
          for (const auto* p : pick) a.push_back(*p);
          return combination_assignment_fits(parent.pattern, a, roles);
        },
        [&](const std::vector<const SearchCandidate* const*>& pick) {
          Assignment a;
          for (const auto* p : pick) a.push_back(*p);
          kept.push_back(std::move(a));
        });
    std::stable_sort(kept.begin(), kept.end(), assignment_before);
    for (auto& a : kept) items.push_back(Item{&structure, std::move(a)});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (assignment_before(a.assignment, b.assignment)) return true;
    if (assignment_before(b.assignment, a.assignment)) return false;
    return a.structure->text < b.structure->text;
  });
  if (items.size() > kMaxTreeAlternatives) {
    truncated = true;
    items.resize(kMaxTreeAlternatives);
  }
  return items;
}

}  // namespace

std::string RecursiveIntegrationError::message() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Grammar>) {
          return "recursive child-wave grammar failed validation: " + v.error.message();
        } else if constexpr (std::is_same_v<V, CandidateGrammar>) {
          return "recursive child-wave grammar failed validation: " + v.error.message() + " (candidate " +
                 v.candidate + ")";
        } else if constexpr (std::is_same_v<V, MalformedSeed>) {
          return "recursive child-wave seed " + v.id + " has malformed geometry";
        } else if constexpr (std::is_same_v<V, MalformedParent>) {
          return "recursive child-wave parent " + v.id + " has malformed geometry";
        } else {
          return "recursive validation depth " + std::to_string(v.depth) + " is outside 1..=" + std::to_string(v.max);
        }
      },
      v_);
}

bool family_admits(ChildFamily family, WavePattern pattern) {
  switch (family) {
    case F::Motive: return pattern == P::Impulse || pattern == P::Diagonal;
    case F::Impulse: return pattern == P::Impulse;
    case F::Zigzag: return pattern == P::Zigzag;
    case F::ThreeLeg:
    case F::CombinationLeg: return is_flat_or_zigzag(pattern);
    case F::Corrective: return pattern != P::Impulse && pattern != P::Diagonal;
    case F::Connector: return is_flat_or_zigzag(pattern) || is_triangle(pattern);
  }
  return false;
}

std::vector<ChildStructure> child_structures(WavePattern pattern) {
  switch (pattern) {
    case P::Impulse: return {{"5-3-5-3-5", {F::Motive, F::ThreeLeg, F::Impulse, F::Corrective, F::Motive}}};
    case P::Diagonal:
      return {{"5-3-5-3-5", {F::Impulse, F::Zigzag, F::Impulse, F::Zigzag, F::Impulse}},
              {"3-3-3-3-3", {F::Zigzag, F::Zigzag, F::Zigzag, F::Zigzag, F::Zigzag}}};
    case P::Zigzag: return {{"5-3-5", {F::Motive, F::Corrective, F::Motive}}};
    case P::DoubleZigzag: return {{"W-X-Y", {F::Zigzag, F::Connector, F::Zigzag}}};
    case P::TripleZigzag:
      return {{"W-X-Y-X-Z", {F::Zigzag, F::CombinationLeg, F::Zigzag, F::Connector, F::Zigzag}}};
    case P::Wxy: return {{"W-X-Y", {F::CombinationLeg, F::Connector, F::Connector}}};
    case P::Wxyxz:
      return {{"W-X-Y-X-Z",
               {F::CombinationLeg, F::CombinationLeg, F::CombinationLeg, F::Connector, F::Connector}}};
    case P::Flat:
    case P::ExpandedFlat:
    case P::RunningFlat: return {{"3-3-5", {F::ThreeLeg, F::ThreeLeg, F::Motive}}};
    case P::ContractingTriangle:
    case P::BarrierTriangle:
    case P::ExpandingTriangle:
      return {{"3-3-3-3-3", {F::ThreeLeg, F::ThreeLeg, F::ThreeLeg, F::ThreeLeg, F::ThreeLeg}}};
  }
  return {};
}

std::vector<WaveRole> child_roles(WavePattern pattern) {
  switch (pattern) {
    case P::Impulse:
    case P::Diagonal: return {R::One, R::Two, R::Three, R::Four, R::Five};
    case P::Zigzag:
    case P::Flat:
    case P::ExpandedFlat:
    case P::RunningFlat: return {R::A, R::B, R::C};
    case P::DoubleZigzag:
    case P::Wxy: return {R::W, R::X, R::Y};
    case P::TripleZigzag:
    case P::Wxyxz: return {R::W, R::X, R::Y, R::X, R::Z};
    case P::ContractingTriangle:
    case P::BarrierTriangle:
    case P::ExpandingTriangle: return {R::A, R::B, R::C, R::D, R::E};
  }
  return {};
}

bool triangle_placement_valid(const std::vector<WavePattern>& patterns, const std::vector<WaveRole>& roles) {
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (!is_triangle(patterns[i])) continue;
    if (at) return false;  // two triangles
    at = i;
  }
  if (!at) return true;
  const std::size_t n = roles.size();
  if (n > 0 && *at == n - 1) return true;
  std::optional<std::size_t> last_x;
  for (std::size_t i = 0; i < n; ++i) {
    if (roles[i] == R::X) last_x = i;
  }
  return last_x == at;
}

std::string_view tree_status_text(WaveTreeNodeStatus s) {
  switch (s) {
    case WaveTreeNodeStatus::Subdivided: return "Subdivided";
    case WaveTreeNodeStatus::MissingSubdivision: return "MissingSubdivision";
    case WaveTreeNodeStatus::DepthLimitBoundary: return "DepthLimitBoundary";
  }
  return "";
}

std::string_view proof_status_text(ProofStatus s) {
  static constexpr std::array<std::string_view, 4> kTexts = {"geometryTerminal", "depthLimitBoundary",
                                                             "structurallyComplete", "recursivelyValidated"};
  return kTexts.at(static_cast<std::size_t>(s));
}

const WaveTreeBuilder::Built& WaveTreeBuilder::build(const SearchCandidate& candidate, std::uint64_t remaining_depth) {
  const auto key = std::make_pair(&candidate, remaining_depth);
  if (const auto found = memo_.find(key); found != memo_.end()) return found->second;
  Built out;
  const auto add_leaf = [&](WaveTreeNodeStatus status) {
    out.nodes.push_back(WaveTreeNode{{}, &candidate, std::nullopt, status, R::Root});
    out.texts.push_back(candidate.id + ":leaf:" + std::string(tree_status_text(status)) + ":[]");
    out.depths.push_back(0);
  };
  if (remaining_depth == 0) {
    add_leaf(WaveTreeNodeStatus::DepthLimitBoundary);
    return memo_.emplace(key, std::move(out)).first->second;
  }
  const std::vector<ChildStructure> structures = child_structures(candidate.pattern);
  const std::vector<Item> items = subdivision_items(candidate, structures, seeds_, out.truncated);
  if (items.empty()) {
    add_leaf(WaveTreeNodeStatus::MissingSubdivision);
    return memo_.emplace(key, std::move(out)).first->second;
  }
  const std::vector<R> roles = child_roles(candidate.pattern);
  Built all;
  for (const Item& item : items) {
    // Each leg's alternatives, built once per seed and depth.
    std::vector<const Built*> per_leg;
    std::vector<std::vector<std::size_t>> options;
    for (std::size_t i = 0; i < item.assignment.size(); ++i) {
      const Built& child = build(*item.assignment[i], remaining_depth - 1);
      out.truncated |= child.truncated;
      per_leg.push_back(&child);
      std::vector<std::size_t> indexes(child.nodes.size());
      for (std::size_t k = 0; k < indexes.size(); ++k) indexes[k] = k;
      options.push_back(std::move(indexes));
    }
    out.truncated |= enumerate_product(
        options, [](const std::vector<const std::size_t*>&) { return true; },
        [&](const std::vector<const std::size_t*>& pick) {
          WaveTreeNode node{{}, &candidate, *item.structure, WaveTreeNodeStatus::Subdivided, R::Root};
          std::string text = candidate.id + ":" + std::string(item.structure->text) + ":Subdivided:[";
          std::uint64_t least = UINT64_MAX;
          for (std::size_t leg = 0; leg < pick.size(); ++leg) {
            const Built& child = *per_leg[leg];
            node.children.push_back(child.nodes[*pick[leg]]);
            node.children.back().role = roles[leg];
            if (leg > 0) text += ',';
            text += child.texts[*pick[leg]];
            least = std::min(least, child.depths[*pick[leg]]);
          }
          text += ']';
          all.nodes.push_back(std::move(node));
          all.texts.push_back(std::move(text));
          all.depths.push_back(1 + least);
        });
  }
  // Deeper first, then by canonical text; a repeat of the previous text goes.
  std::vector<std::size_t> order(all.nodes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (all.depths[a] != all.depths[b]) return all.depths[a] > all.depths[b];
    return all.texts[a] < all.texts[b];
  });
  for (const std::size_t i : order) {
    if (!out.texts.empty() && out.texts.back() == all.texts[i]) continue;
    if (out.nodes.size() == kMaxTreeAlternatives) {
      out.truncated = true;
      break;
    }
    out.nodes.push_back(std::move(all.nodes[i]));
    out.texts.push_back(std::move(all.texts[i]));
    out.depths.push_back(all.depths[i]);
  }
  return memo_.emplace(key, std::move(out)).first->second;
}

WaveTreeAlternatives WaveTreeBuilder::alternatives(const SearchCandidate& parent, WaveRole role,
                                                   std::uint64_t remaining_depth) {
  const Built& built = build(parent, remaining_depth);
  WaveTreeAlternatives out{built.nodes, built.truncated};
  for (WaveTreeNode& node : out.alternatives) node.role = role;
  return out;
}

WaveTreeAlternatives build_wave_tree(const SearchCandidate& parent, WaveRole role, std::uint64_t remaining_depth,
                                     const SeedMap& seeds) {
  WaveTreeBuilder builder(seeds);
  return builder.alternatives(parent, role, remaining_depth);
}

std::uint64_t min_leaf_depth(const WaveTreeNode& node) {
  if (node.children.empty()) return 0;
  std::uint64_t least = min_leaf_depth(node.children.front());
  for (const WaveTreeNode& child : node.children) least = std::min(least, min_leaf_depth(child));
  return 1 + least;
}

std::string canonical_tree_string(const WaveTreeNode& node) {
  std::string out = node.candidate != nullptr ? node.candidate->id : std::string();
  out += ':';
  out += node.structure ? node.structure->text : std::string_view("leaf");
  out += ':';
  out += tree_status_text(node.status);
  out += ":[";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i > 0) out += ',';
    out += canonical_tree_string(node.children[i]);
  }
  out += ']';
  return out;
}

bool compare_tree_nodes(const WaveTreeNode& a, const WaveTreeNode& b) {
  const std::uint64_t da = min_leaf_depth(a);
  const std::uint64_t db = min_leaf_depth(b);
  if (da != db) return da > db;
  return canonical_tree_string(a) < canonical_tree_string(b);
}

namespace {

using Error = RecursiveIntegrationError;
constexpr std::uint16_t kLastNodeId = 65535;

// Writes one tree down, ids in pre-order and nodes in post-order.
class TreeWriter {
 public:
  Result<ChildWaveNodeId, Error> write(const WaveTreeNode& node, std::int8_t degree) {
    auto id = take_node();
    if (!id) return id;
    const SearchCandidate& candidate = *node.candidate;
    if (candidate.pivots.empty()) return unexpected(Error::MalformedSeed{candidate.id});
    const WavePivot& first = candidate.pivots.front();
    const WavePivot& last = candidate.pivots.back();
    RecursiveProof proof = candidate_proof(candidate, *id, degree, node.role, first, last);
    proof.validated_depth = min_leaf_depth(node);

    if (node.status == WaveTreeNodeStatus::DepthLimitBoundary) {
      if (first.price == last.price) return unexpected(Error::MalformedSeed{candidate.id});
      proof.status = ProofStatus::DepthLimitBoundary;
      push(ChildWaveNode{*id, degree, node.role, proof.direction, Terminal{span(first, last)}}, std::move(proof));
      return *id;
    }

    std::vector<ChildWaveRef> children;
    const auto child_degree = static_cast<std::int8_t>(degree - 1);
    if (node.status == WaveTreeNodeStatus::Subdivided) {
      for (const WaveTreeNode& child : node.children) {
        auto child_id = write(child, child_degree);
        if (!child_id) return child_id;
        children.push_back({*child_id, DegreeRelation::OneLower});
      }
    } else {
      const std::vector<R> roles = child_roles(candidate.pattern);
      if (candidate.pivots.size() != roles.size() + 1 || degree - 1 < child_grammar::kMinDegree) {
        return unexpected(Error::MalformedSeed{candidate.id});
      }
      for (std::size_t j = 0; j < roles.size(); ++j) {
        const WavePivot& from = candidate.pivots[j];
        const WavePivot& to = candidate.pivots[j + 1];
        auto leg_id = take_node();
        if (!leg_id) return leg_id;
        if (from.price == to.price) return unexpected(Error::MalformedSeed{candidate.id});
        RecursiveProof leg{*leg_id, child_degree, roles[j], move_direction(from.price, to.price), from.id, to.id,
                           from.price, to.price, to.state, ProofStatus::GeometryTerminal};
        push(ChildWaveNode{*leg_id, child_degree, roles[j], leg.direction, Terminal{span(from, to)}}, std::move(leg));
        children.push_back({*leg_id, DegreeRelation::OneLower});
      }
    }
    proof.status = *proof.validated_depth == 0 ? ProofStatus::StructurallyComplete : ProofStatus::RecursivelyValidated;
    proof.pattern = candidate.pattern;
    for (const ChildWaveRef& ref : children) proof.child_nodes.push_back(ref.child);
    push(ChildWaveNode{*id, degree, node.role, proof.direction, Composite{candidate.pattern, std::move(children)}},
         std::move(proof));
    return *id;
  }

  TreeConversion finish() && { return std::move(out_); }

 private:
  // One derivation state and the next id for every node written.
  Result<ChildWaveNodeId, Error> take_node() {
    ++out_.derivation_state_count;
    if (out_.derivation_state_count > child_grammar::kMaxDerivationStates) {
      return unexpected(Error::Grammar{
          ChildGrammarError::StateLimitExceeded{out_.derivation_state_count, child_grammar::kMaxDerivationStates}});
    }
    if (out_.next_id >= kLastNodeId) return unexpected(Error::MalformedParent{std::string(kNodeIdOverflow)});
    return ChildWaveNodeId{static_cast<std::uint16_t>(out_.next_id++)};
  }

  static ChildWaveSpan span(const WavePivot& from, const WavePivot& to) {
    return ChildWaveSpan{from.price, to.price, from.id, to.id, to.state};
  }

  static RecursiveProof candidate_proof(const SearchCandidate& candidate, ChildWaveNodeId id, std::int8_t degree,
                                        R role, const WavePivot& first, const WavePivot& last) {
    RecursiveProof proof{id, degree, role, move_direction(first.price, last.price), first.id, last.id, first.price,
                         last.price, last.state};
    proof.pattern = candidate.pattern;
    proof.candidate_id = candidate.id;
    for (const RuleFinding& finding : candidate.findings) {
      if (finding.status == RuleStatus::Passed) proof.passed_rules.push_back(finding.rule_id);
    }
    proof.projection = candidate.projection;
    return proof;
  }

  void push(ChildWaveNode node, RecursiveProof proof) {
    out_.nodes.push_back(std::move(node));
    out_.proofs.push_back(std::move(proof));
  }

  TreeConversion out_;
};

}  // namespace

Result<TreeConversion, RecursiveIntegrationError> assign_node_ids(const WaveTreeNode& tree) {
  TreeWriter writer;
  auto root = writer.write(tree, 0);
  if (!root) return unexpected(std::move(root).error());
  return std::move(writer).finish();
}

}  // namespace vd::wave_core::recursive
