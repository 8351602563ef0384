/*
 * Builds wave trees from small hand-made inputs and compares their alternatives, statuses, limits
 * and numbered form with expected values. The build tests take pivots from impulse_pivots, file
 * seeds for the legs in a Forest, and pass its map with a parent candidate and a depth to
 * build_wave_tree. The resulting nodes are read directly, as canonical text, or through
 * assign_node_ids, whose nodes then go to validate_grammar. Nodes point at candidates instead of
 * holding copies, so the Forest and the parent have to outlive any use of a node's candidate.
 */
#include "wave_core/recursive/tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "tree_fixtures.hpp"

namespace vd::wave_core::recursive {
namespace {

using P = WavePattern;
using R = WaveRole;
using S = WaveTreeNodeStatus;

using testing::standard_pivot;

using testing::impulse_pivots;

// Seeds and parents of one test; the map points into the deque, which never
// moves its elements.
class Forest {
 public:
  // A candidate from pivot `from` to pivot `to` with alternating turns between.
  const SearchCandidate& candidate(std::string id, P pattern, const WavePivot& from, const WavePivot& to,
                                   std::size_t points = 0) {
    store_.push_back(testing::spanning_candidate(std::move(id), pattern, from, to, points));
    return store_.back();
  }
  // Registers a seed under its span.
  const SearchCandidate& seed(std::string id, P pattern, const WavePivot& from, const WavePivot& to) {
    // Has to bind by reference: the map stores this address, and that of a local copy would dangle
    // once the call returns.
    const SearchCandidate& c = candidate(std::move(id), pattern, from, to);
    // The direction uses the same price test as spanning_candidate, so key and candidate agree,
    // and equal prices count as Down. Seeds on one span pile up in call order, with no sorting
    // here.
    seeds[SpanKey{from.id, to.id, to.price > from.price ? WaveDirection::Up : WaveDirection::Down}].push_back(&c);
    return c;
  }

  SeedMap seeds;

 private:
  std::deque<SearchCandidate> store_;
};

// Sets neither direction nor findings; the projection is filled so that the conversion test can
// see it carried over. The id P is what opens the canonical texts below.
SearchCandidate parent_of(P pattern, std::vector<WavePivot> pivots) {
  SearchCandidate c;
  c.id = "P";
  c.pattern = pattern;
  c.pivots = std::move(pivots);
  c.projection = ProjectionSummary{"proj-1", {"zone-1"}};
  return c;
}

TEST(WaveTree, ImpulseWithOneSeedPerLeg) {
  Forest f;
  const auto pv = impulse_pivots();
  const P patterns[] = {P::Impulse, P::Zigzag, P::Impulse, P::Flat, P::Impulse};
  for (int i = 0; i < 5; ++i) f.seed("s" + std::to_string(i + 1), patterns[i], pv[i], pv[i + 1]);
  const SearchCandidate parent = parent_of(P::Impulse, pv);

  const auto tree = build_wave_tree(parent, R::Root, 1, f.seeds);
  EXPECT_FALSE(tree.truncated);
  ASSERT_EQ(tree.alternatives.size(), 1u);
  const WaveTreeNode& root = tree.alternatives[0];
  EXPECT_EQ(root.status, S::Subdivided);
  EXPECT_EQ(min_leaf_depth(root), 1u);
  // The text gives id, leg families, status and children in leg order. A leaf has the word leaf in
  // place of the families, and a child's pattern and role do not appear in it.
  EXPECT_EQ(canonical_tree_string(root),
            "P:5-3-5-3-5:Subdivided:[s1:leaf:DepthLimitBoundary:[],s2:leaf:DepthLimitBoundary:[],"
            "s3:leaf:DepthLimitBoundary:[],s4:leaf:DepthLimitBoundary:[],s5:leaf:DepthLimitBoundary:[]]");
  ASSERT_EQ(root.children.size(), 5u);
  EXPECT_EQ(root.children[3].role, R::Four);

  // Depth 0 is a boundary leaf of the parent itself.
  const auto none = build_wave_tree(parent, R::Root, 0, f.seeds);
  ASSERT_EQ(none.alternatives.size(), 1u);
  EXPECT_EQ(canonical_tree_string(none.alternatives[0]), "P:leaf:DepthLimitBoundary:[]");
}

TEST(WaveTree, FamiliesDecideWhichSeedsCoverALeg) {
  const auto pv = impulse_pivots();
  const SearchCandidate parent = parent_of(P::Impulse, pv);
  struct Case {
    const char* name;
    std::vector<P> patterns;  // one seed per leg; an empty leg when absent
    S status;
  };
  // Diagonals fit waves one and five but not three; triangles are accepted for wave four but not
  // two. One misfit is enough to lose the subdivision, even with the other four legs covered.
  const Case cases[] = {
      {"no seed for wave three", {P::Impulse, P::Zigzag, P::Flat /* not a five */, P::Flat, P::Impulse},
       S::MissingSubdivision},
      {"wave three a diagonal", {P::Impulse, P::Zigzag, P::Diagonal, P::Flat, P::Impulse}, S::MissingSubdivision},
      {"waves one and five diagonals", {P::Diagonal, P::Zigzag, P::Impulse, P::Flat, P::Diagonal}, S::Subdivided},
      {"wave two a triangle", {P::Impulse, P::ContractingTriangle, P::Impulse, P::Flat, P::Impulse},
       S::MissingSubdivision},
      {"wave four a triangle", {P::Impulse, P::Zigzag, P::Impulse, P::BarrierTriangle, P::Impulse}, S::Subdivided},
  };
  for (const auto& c : cases) {
    Forest f;
    for (std::size_t i = 0; i < 5; ++i) f.seed("s" + std::to_string(i), c.patterns[i], pv[i], pv[i + 1]);
    const auto tree = build_wave_tree(parent, R::Root, 1, f.seeds);
    ASSERT_EQ(tree.alternatives.size(), 1u) << c.name;
    EXPECT_EQ(tree.alternatives[0].status, c.status) << c.name;
    // A leg without a usable seed makes the root itself the shallowest leaf, hence depth 0. The
    // result is still one alternative, marked by its status, and not an empty list.
    EXPECT_EQ(min_leaf_depth(tree.alternatives[0]), c.status == S::Subdivided ? 1u : 0u) << c.name;
    EXPECT_FALSE(tree.truncated) << c.name;
  }
}

TEST(WaveTree, FanOutLimitsAndRepeatedTexts) {
  const auto pv = impulse_pivots();
  const std::vector<WavePivot> zz(pv.begin(), pv.begin() + 4);
  const SearchCandidate parent = parent_of(P::Zigzag, zz);

  // Four admitted fives for wave A: the first three in candidate order serve.
  Forest four;
  for (const char* id : {"a4", "a2", "a1", "a3"}) four.seed(id, P::Impulse, zz[0], zz[1]);
  for (auto& [key, list] : four.seeds) {
    // The seeds went in as a4, a2, a1, a3; after sorting, a4 is the fourth and gets cut. The
    // lambda dereferences because comparing the bare pointers would order by address.
    std::sort(list.begin(), list.end(), [](auto* x, auto* y) { return search_candidate_before(*x, *y); });
  }
  four.seed("b", P::Zigzag, zz[1], zz[2]);
  four.seed("c", P::Impulse, zz[2], zz[3]);
  const auto tree = build_wave_tree(parent, R::Root, 1, four.seeds);
  // Three options for A times one each for B and C give three trees, below the limit of eight; the
  // flag comes from dropping a4.
  EXPECT_TRUE(tree.truncated);
  ASSERT_EQ(tree.alternatives.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tree.alternatives[i].children[0].candidate->id, "a" + std::to_string(i + 1));
  }

  // Three options on each leg: 27 assignments, eight kept, flagged.
  Forest wide;
  for (const char* id : {"a1", "a2", "a3"}) wide.seed(id, P::Impulse, zz[0], zz[1]);
  for (const char* id : {"b1", "b2", "b3"}) wide.seed(id, P::Flat, zz[1], zz[2]);
  for (const char* id : {"c1", "c2", "c3"}) wide.seed(id, P::Diagonal, zz[2], zz[3]);
  // With the last leg changing fastest, tree i, from 0, takes options i / 9, i / 3 % 3 and i % 3
  // of the three lists, also from 0. Tree 7 takes 0, 2 and 1, and no kept tree reaches a2.
  const auto many = build_wave_tree(parent, R::Root, 1, wide.seeds);
  EXPECT_TRUE(many.truncated);
  ASSERT_EQ(many.alternatives.size(), 8u);
  EXPECT_EQ(canonical_tree_string(many.alternatives[0]),
            "P:5-3-5:Subdivided:[a1:leaf:DepthLimitBoundary:[],b1:leaf:DepthLimitBoundary:[],"
            "c1:leaf:DepthLimitBoundary:[]]");
  EXPECT_EQ(many.alternatives[7].children[1].candidate->id, "b3");  // a1 b3 c2: the last kept, c fastest

  // Two seeds with one id give one canonical text: only the first stays.
  Forest twins;
  twins.seed("a", P::Impulse, zz[0], zz[1]);
  twins.seed("a", P::Impulse, zz[0], zz[1]);
  twins.seed("b", P::Zigzag, zz[1], zz[2]);
  twins.seed("c", P::Impulse, zz[2], zz[3]);
  const auto one = build_wave_tree(parent, R::Root, 1, twins.seeds);
  // Merging equal texts does not count as truncation, so the flag stays clear although one seed
  // went unused.
  EXPECT_FALSE(one.truncated);
  ASSERT_EQ(one.alternatives.size(), 1u);
  // Compares addresses because both ids are "a". begin() is the wave A span, as its start pivot is
  // the earliest, and front() is the seed filed first.
  EXPECT_EQ(one.alternatives[0].children[0].candidate, twins.seeds.begin()->second.front());
}

TEST(WaveTree, CombinationChildren) {
  const auto pv = impulse_pivots();
  const std::vector<WavePivot> three(pv.begin(), pv.begin() + 4);
  const std::vector<WavePivot> five = pv;
  struct Case {
    const char* name;
    P parent;
    std::vector<P> children;
    S status;
  };
  // A flat fails as W or Z of the zigzag combinations but serves as W of a wxy. A wxy takes one
  // triangle, at X or Y, and not two; a wxyxz takes it at the last X but not at the first.
  const Case cases[] = {
      {"double zigzag", P::DoubleZigzag, {P::Zigzag, P::Flat, P::Zigzag}, S::Subdivided},
      {"double zigzag with a flat W", P::DoubleZigzag, {P::Flat, P::Flat, P::Zigzag}, S::MissingSubdivision},
      {"wxy ending in a triangle", P::Wxy, {P::Flat, P::Zigzag, P::ContractingTriangle}, S::Subdivided},
      {"wxy with a triangle X", P::Wxy, {P::Flat, P::ContractingTriangle, P::Zigzag}, S::Subdivided},
      {"wxy with two triangles", P::Wxy, {P::Flat, P::ExpandingTriangle, P::ContractingTriangle},
       S::MissingSubdivision},
      {"wxyxz with a triangle at the first X", P::Wxyxz, {P::Flat, P::ContractingTriangle, P::Zigzag, P::Flat, P::Zigzag},
       S::MissingSubdivision},
      {"wxyxz with a triangle at the last X", P::Wxyxz, {P::Flat, P::Zigzag, P::Flat, P::ContractingTriangle, P::Zigzag},
       S::Subdivided},
      {"triple zigzag with a flat Z", P::TripleZigzag, {P::Zigzag, P::Flat, P::Zigzag, P::Flat, P::Flat},
       S::MissingSubdivision},
  };
  for (const auto& c : cases) {
    const auto& pivots = c.children.size() == 3 ? three : five;
    Forest f;
    for (std::size_t i = 0; i < c.children.size(); ++i) {
      f.seed("k" + std::to_string(i), c.children[i], pivots[i], pivots[i + 1]);
    }
    // The parent is a temporary that ends with this statement, so the checks below may read the
    // status but must not follow the root's candidate pointer.
    const auto tree = build_wave_tree(parent_of(c.parent, pivots), R::Root, 1, f.seeds);
    ASSERT_EQ(tree.alternatives.size(), 1u) << c.name;
    EXPECT_EQ(tree.alternatives[0].status, c.status) << c.name;
  }
}

// Refused assignments must not use up the eight slots of a structure: a wxy
// whose first six assignments put a triangle in both X and Y still keeps its
// three valid ones after them, and nothing was cut.
TEST(WaveTree, CombinationFilterRunsBeforeTheAssignmentCap) {
  const auto pv = impulse_pivots();
  const std::vector<WavePivot> three(pv.begin(), pv.begin() + 4);
  Forest f;
  f.seed("w", P::Flat, three[0], three[1]);
  f.seed("x1", P::ContractingTriangle, three[1], three[2]);
  f.seed("x2", P::BarrierTriangle, three[1], three[2]);
  f.seed("x3", P::Zigzag, three[1], three[2]);
  // Y varies fastest, so x1 and x2 with y1 to y3 come first: 2 * 3 = 6 refused pairs, then the 3
  // valid ones with x3. Counting all nine against the limit of eight would lose x3 with y3 and
  // raise the flag.
  for (const char* y : {"y1", "y2", "y3"}) f.seed(y, P::ContractingTriangle, three[2], three[3]);

  const SearchCandidate parent = parent_of(P::Wxy, three);
  const auto tree = build_wave_tree(parent, R::Root, 1, f.seeds);
  EXPECT_FALSE(tree.truncated);
  ASSERT_EQ(tree.alternatives.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const WaveTreeNode& node = tree.alternatives[i];
    EXPECT_EQ(node.status, S::Subdivided);
    EXPECT_EQ(node.children[1].candidate->id, "x3");
    EXPECT_EQ(node.children[2].candidate->id, "y" + std::to_string(i + 1));
  }
}

TEST(WaveTree, CanonicalTextOfAZigzagOverThreeBoundaries) {
  const auto pv = impulse_pivots();
  const std::vector<WavePivot> zz(pv.begin(), pv.begin() + 4);
  Forest f;
  f.seed("A", P::Impulse, zz[0], zz[1]);
  f.seed("B", P::Zigzag, zz[1], zz[2]);
  f.seed("C", P::Diagonal, zz[2], zz[3]);
  const SearchCandidate parent = parent_of(P::Zigzag, zz);
  const auto tree = build_wave_tree(parent, R::Root, 1, f.seeds);
  ASSERT_EQ(tree.alternatives.size(), 1u);
  EXPECT_EQ(canonical_tree_string(tree.alternatives[0]),
            "P:5-3-5:Subdivided:[A:leaf:DepthLimitBoundary:[],B:leaf:DepthLimitBoundary:[],"
            "C:leaf:DepthLimitBoundary:[]]");
}

TEST(WaveTree, TrianglePlacement) {
  const std::vector<R> wxy = {R::W, R::X, R::Y};
  const std::vector<R> wxyxz = {R::W, R::X, R::Y, R::X, R::Z};
  EXPECT_TRUE(triangle_placement_valid({P::Zigzag, P::Flat, P::ContractingTriangle}, wxy));
  EXPECT_FALSE(triangle_placement_valid({P::Zigzag, P::ContractingTriangle, P::ContractingTriangle}, wxy));
  EXPECT_TRUE(triangle_placement_valid({P::Zigzag, P::Flat, P::Zigzag, P::ContractingTriangle, P::Zigzag}, wxyxz));
  EXPECT_FALSE(triangle_placement_valid({P::Zigzag, P::ContractingTriangle, P::Zigzag, P::Flat, P::Zigzag}, wxyxz));
  // n is the role sequence's length, not the number of patterns given.
  EXPECT_FALSE(triangle_placement_valid({P::Zigzag, P::Flat, P::BarrierTriangle}, wxyxz));
  EXPECT_TRUE(triangle_placement_valid({P::Zigzag, P::Flat}, wxy));
}

TEST(WaveTreeConversion, SubdividedRootOverThreeBoundaries) {
  const auto pv = impulse_pivots();
  const std::vector<WavePivot> zz(pv.begin(), pv.begin() + 4);
  Forest f;
  f.seed("a", P::Impulse, zz[0], zz[1]);
  f.seed("b", P::Zigzag, zz[1], zz[2]);
  f.seed("c", P::Impulse, zz[2], zz[3]);
  const SearchCandidate parent = parent_of(P::Zigzag, zz);
  const auto tree = build_wave_tree(parent, R::Root, 1, f.seeds);
  ASSERT_EQ(tree.alternatives.size(), 1u);

  auto converted = assign_node_ids(tree.alternatives[0]);
  ASSERT_TRUE(converted) << converted.error().message();
  std::vector<std::uint16_t> ids;
  std::vector<int> degrees;
  for (const auto& node : converted->nodes) {
    ids.push_back(node.id.value);
    degrees.push_back(node.degree);
  }
  // Ids are given root first, then legs in order, but nodes are stored children before parent, so
  // the root has id 0 and sits last. Position and id therefore differ: find a node by its id, not
  // by index.
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{1, 2, 3, 0}));
  EXPECT_EQ(degrees, (std::vector<int>{-1, -1, -1, 0}));
  EXPECT_EQ(converted->derivation_state_count, 4u);
  // Ids run from 0 to 3, so next_id is the first unused one and equals the node count.
  EXPECT_EQ(converted->next_id, 4u);

  const auto& root = converted->proofs.back();
  EXPECT_EQ(root.status, ProofStatus::RecursivelyValidated);
  EXPECT_EQ(root.child_nodes, (std::vector<ChildWaveNodeId>{{1}, {2}, {3}}));
  EXPECT_EQ(root.candidate_id, "P");
  EXPECT_EQ(root.projection, parent.projection);
  EXPECT_EQ(root.validated_depth, 1u);
  const auto& b = converted->proofs[1];
  EXPECT_EQ(b.status, ProofStatus::DepthLimitBoundary);
  EXPECT_EQ(b.role, R::B);
  EXPECT_EQ(b.direction, WaveDirection::Down);
  // The fixture marks rules 0 and 3 as passed and 1 as failed; the failed finding is left out
  // here.
  EXPECT_EQ(b.passed_rules, (std::vector<HardRuleId>{0, 3}));
  EXPECT_EQ(b.pattern, P::Zigzag);

  child_grammar::ChildWaveGrammar grammar{1, ChildWaveNodeId{0}, converted->nodes, converted->derivation_state_count};
  const auto summary = child_grammar::validate_grammar(grammar);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->terminal_count, 3u);
}

TEST(WaveTreeConversion, MissingSubdivisionBecomesLegTerminals) {
  const auto pv = impulse_pivots();
  const std::vector<WavePivot> zz(pv.begin(), pv.begin() + 4);
  Forest f;
  f.seed("a", P::Impulse, zz[0], zz[1]);
  f.seed("b", P::Zigzag, zz[1], zz[2]);
  f.seed("c", P::Diagonal, zz[2], zz[3]);
  const SearchCandidate parent = parent_of(P::Zigzag, zz);
  const auto tree = build_wave_tree(parent, R::Root, 2, f.seeds);  // the seeds' own legs have no seeds
  ASSERT_EQ(tree.alternatives.size(), 1u);
  const WaveTreeNode& root = tree.alternatives[0];
  ASSERT_EQ(root.children.size(), 3u);
  // With depth left but nothing filed for its legs, b ends as missing and not as a boundary leaf,
  // which would mean that the depth ran out.
  EXPECT_EQ(root.children[1].status, S::MissingSubdivision);
  EXPECT_EQ(min_leaf_depth(root), 1u);

  auto converted = assign_node_ids(root);
  ASSERT_TRUE(converted) << converted.error().message();
  // Pre-order ids: root 0, a 1 (legs 2-6), b 7 (legs 8-10), c 11 (legs 12-16).
  EXPECT_EQ(converted->next_id, 17u);
  EXPECT_EQ(converted->derivation_state_count, 17u);
  std::vector<R> b_leg_roles;
  for (std::size_t i = 0; i < converted->nodes.size(); ++i) {
    const auto& node = converted->nodes[i];
    // These ids are b's three legs. The nodes are not in id order, hence the scan, and i also
    // picks the matching proof.
    if (node.id.value >= 8 && node.id.value <= 10) {
      b_leg_roles.push_back(node.role);
      EXPECT_EQ(node.degree, -2);
      EXPECT_EQ(converted->proofs[i].status, ProofStatus::GeometryTerminal);
      EXPECT_FALSE(converted->proofs[i].pattern.has_value());
      EXPECT_FALSE(converted->proofs[i].candidate_id.has_value());
    }
    if (node.id.value == 7) {
      EXPECT_EQ(node.degree, -1);
      // b has a child for each leg, but those are bare terminals, so it does not reach the
      // RecursivelyValidated of a root whose legs have seeds.
      EXPECT_EQ(converted->proofs[i].status, ProofStatus::StructurallyComplete);
      EXPECT_EQ(converted->proofs[i].child_nodes, (std::vector<ChildWaveNodeId>{{8}, {9}, {10}}));
    }
  }
  EXPECT_EQ(b_leg_roles, (std::vector<R>{R::A, R::B, R::C}));
  EXPECT_EQ(converted->nodes.back().id.value, 0);

  child_grammar::ChildWaveGrammar grammar{1, ChildWaveNodeId{0}, converted->nodes, converted->derivation_state_count};
  const auto summary = child_grammar::validate_grammar(grammar);
  ASSERT_TRUE(summary) << summary.error().message();
  // One more than min_leaf_depth above: the leg terminals exist in the grammar but not as nodes of
  // the tree.
  EXPECT_EQ(summary->max_depth, 2u);
}

TEST(WaveTreeConversion, MalformedCandidatesAndErrorTexts) {
  SearchCandidate empty;
  empty.id = "seed-7";
  empty.pattern = P::Zigzag;
  // The node holds an address, so the candidate has to stay a named local. With no pivots there
  // are no ends from which to take a span.
  const WaveTreeNode boundary{{}, &empty, std::nullopt, S::DepthLimitBoundary, R::Root};
  ASSERT_FALSE(assign_node_ids(boundary));
  EXPECT_EQ(assign_node_ids(boundary).error().message(), "recursive child-wave seed seed-7 has malformed geometry");

  SearchCandidate flat = empty;
  // Four alternating pivots are the right count for a zigzag, but going from 5.0 to 5.0 gives the
  // wave no direction.
  flat.pivots = {standard_pivot(1, 5.0, PivotKind::Low), standard_pivot(2, 6.0, PivotKind::High),
                 standard_pivot(3, 5.5, PivotKind::Low), standard_pivot(4, 5.0, PivotKind::High)};
  const WaveTreeNode flat_boundary{{}, &flat, std::nullopt, S::DepthLimitBoundary, R::Root};
  EXPECT_FALSE(assign_node_ids(flat_boundary));  // first and last price equal
  SearchCandidate short_count = flat;
  // Leaves three pivots where three legs need four. The ends are now 5.0 and 5.5, so the count is
  // the cause and not a flat span.
  short_count.pivots.pop_back();
  const WaveTreeNode missing{{}, &short_count, std::nullopt, S::MissingSubdivision, R::Root};
  EXPECT_EQ(assign_node_ids(missing).error(), RecursiveIntegrationError{RecursiveIntegrationError::MalformedSeed{"seed-7"}});

  using E = RecursiveIntegrationError;
  // CandidateGrammar gives the same kind of text as Grammar and appends the candidate's id in
  // brackets. In the overflow case, kNodeIdOverflow stands where MalformedParent otherwise names a
  // parent.
  const std::pair<E, std::string> texts[] = {
      {E::Grammar{ChildGrammarError::Empty{}},
       "recursive child-wave grammar failed validation: child-wave grammar must contain at least one node"},
      {E::CandidateGrammar{"c-1", ChildGrammarError::FlatSpan{ChildWaveNodeId{4}}},
       "recursive child-wave grammar failed validation: node ChildWaveNodeId(4) has a flat terminal span (candidate c-1)"},
      {E::MalformedSeed{"s"}, "recursive child-wave seed s has malformed geometry"},
      {E::MalformedParent{std::string(kNodeIdOverflow)},
       "recursive child-wave parent wave-tree-node-id-overflow has malformed geometry"},
      {E::DepthOutOfRange{4, 3}, "recursive validation depth 4 is outside 1..=3"},
  };
  for (const auto& [error, text] : texts) EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace vd::wave_core::recursive
