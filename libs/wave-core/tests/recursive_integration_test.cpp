#include "wave_core/recursive/integration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree_fixtures.hpp"
#include "common/sha256.hpp"

namespace vd::wave_core::recursive {
namespace {

using P = WavePattern;
using testing::impulse_pivots;
using testing::spanning_candidate;

// A motive leg alternating with a corrective one fits both impulses and zigzags.
P leg_pattern(std::size_t leg) { return leg % 2 == 0 ? P::Impulse : P::Zigzag; }

// Adds one seed per leg of `parent` to the pool, `levels` deep.
void cover(std::vector<SearchCandidate>& pool, const SearchCandidate& parent, int levels, const std::string& tag = "") {
  if (levels == 0) return;
  for (std::size_t i = 0; i + 1 < parent.pivots.size(); ++i) {
    SearchCandidate seed = spanning_candidate(parent.id + "." + std::to_string(i) + tag, leg_pattern(i),
                                              parent.pivots[i], parent.pivots[i + 1]);
    cover(pool, seed, levels - 1);
    pool.push_back(std::move(seed));
  }
}

SearchCandidate zigzag_parent(std::string id = "P") {
  const auto pv = impulse_pivots();
  SearchCandidate parent;
  parent.id = std::move(id);
  parent.pattern = P::Zigzag;
  parent.pivots.assign(pv.begin(), pv.begin() + 4);
  return parent;
}

std::string expected_tree_id(const std::string& parent, const std::string& text) {
  Sha256 hash;
  hash.update("vomar-wave-tree-selection-v1");
  hash.update_byte(0);
  hash.update(text);
  return "wave-tree:" + parent + ":" + hash.finish_hex();
}

TEST(RecursiveIntegration, RequestedDepthOutsideOneToThree) {
  const std::vector<SearchCandidate> parents = {zigzag_parent()};
  for (const std::uint64_t depth : {0u, 4u}) {
    const auto result = integrate_child_waves(parents, SeedPool{}, depth);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "recursive validation depth " + std::to_string(depth) + " is outside 1..=3");
  }
}

TEST(RecursiveIntegration, SeedsThatCannotStandForALeg) {
  const SearchCandidate parent = zigzag_parent();
  const SearchCandidate good = spanning_candidate("good", P::Impulse, parent.pivots[0], parent.pivots[1]);
  struct Case {
    const char* name;
    void (*spoil)(SearchCandidate&);
  };
  const Case cases[] = {
      {"three pivots", [](SearchCandidate& s) { s.pivots.resize(3); }},
      {"a developing pivot inside", [](SearchCandidate& s) { s.pivots[2].state = PivotState::Developing; }},
      {"times not increasing", [](SearchCandidate& s) { s.pivots[2].time_ms = s.pivots[1].time_ms; }},
      {"first leg against its direction", [](SearchCandidate& s) { s.direction = WaveDirection::Down; }},
      {"flat first leg", [](SearchCandidate& s) { s.pivots[1].price = s.pivots[0].price; }},
      {"flat span", [](SearchCandidate& s) { s.pivots.back().price = s.pivots.front().price; }},
  };
  for (const Case& c : cases) {
    SeedPool pool;
    pool.seeds = {good, good};
    c.spoil(pool.seeds[1]);
    EXPECT_EQ(index_seeds(pool).eligible_seed_count, 1u) << c.name;
  }
  // Seeds of one span are listed in the search's candidate order.
  SeedPool pool;
  pool.seeds = {good, good};
  pool.seeds[0].id = "z";
  pool.seeds[1].id = "a";
  const SeedIndex index = index_seeds(pool);
  ASSERT_EQ(index.map.size(), 1u);
  EXPECT_EQ(index.map.begin()->second.front()->id, "a");
}

TEST(RecursiveIntegration, FullyCoveredZigzagAtDepthOne) {
  const SearchCandidate parent = zigzag_parent();
  SeedPool pool;
  cover(pool.seeds, parent, 1);
  pool.requested_span_count = 7;
  pool.valid_complete_count = 3;
  const std::vector<SearchCandidate> parents = {parent, zigzag_parent("Q")};
  // A seed ending on a developing pivot is never indexed.
  SearchCandidate developing = pool.seeds[0];
  developing.id = "late";
  developing.pivots.back().state = PivotState::Developing;
  pool.seeds.push_back(developing);

  auto result = integrate_child_waves({parents.data(), 1}, pool, 1);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->eligible_seed_count, 3u);
  EXPECT_EQ(result->requested_span_count, 7u);
  EXPECT_EQ(result->valid_complete_count, 3u);
  EXPECT_FALSE(result->truncated);
  ASSERT_EQ(result->structures.size(), 1u);
  const RecursiveStructure& s = result->structures[0];
  EXPECT_EQ(s.profile, "classic-recursive-children-v2");
  EXPECT_EQ(s.child_structure, "5-3-5");
  EXPECT_EQ(s.state, RecursiveTreeState::RecursivelyValidated);
  EXPECT_EQ(s.validated_depth, 1u);
  EXPECT_TRUE(s.unresolved_reasons.empty());
  EXPECT_EQ(s.child_source_ids, (std::vector<std::string>{"P.0", "P.1", "P.2"}));
  EXPECT_EQ(s.expected_child_roles, (std::vector<WaveRole>{WaveRole::A, WaveRole::B, WaveRole::C}));
  EXPECT_TRUE(s.wave_c_child_structure_observed);
  EXPECT_EQ(s.wave_c_child_source_id, "P.2");
  EXPECT_TRUE(s.all_terminals_confirmed);
  EXPECT_EQ(s.grammar.root, ChildWaveNodeId{0});
  EXPECT_EQ(s.proofs.size(), 4u);
  EXPECT_EQ(s.canonical_grammar_id.size(), 64u);
  EXPECT_NE(s.canonical_grammar_id, s.lineage_grammar_id);
  EXPECT_EQ(s.tree_id, expected_tree_id("P", "P:5-3-5:Subdivided:[P.0:leaf:DepthLimitBoundary:[],"
                                             "P.1:leaf:DepthLimitBoundary:[],P.2:leaf:DepthLimitBoundary:[]]"));

  // The same tree out of a cut seed pool is truncated and says why.
  pool.truncated = true;
  pool.truncation_reason = SeedPoolTruncationReason::SeedBudget;
  result = integrate_child_waves(parents, pool, 1);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->structures.size(), 2u);
  for (const RecursiveStructure& cut : result->structures) {
    EXPECT_EQ(cut.state, RecursiveTreeState::Truncated);
    EXPECT_EQ(cut.unresolved_reasons,
              (std::vector<RecursiveUnresolvedReason>{RecursiveUnresolvedReason::SeedPoolTruncated}));
  }
  EXPECT_TRUE(result->truncated);
  EXPECT_EQ(result->truncation_reason, SeedPoolTruncationReason::SeedBudget);
  // The second parent covers the same spans under its own id.
  EXPECT_EQ(result->parent_candidate_count, 2u);
  EXPECT_EQ(result->proven_parent_count, 2u);
}

TEST(RecursiveIntegration, DepthTwoWithoutGrandchildrenIsPartial) {
  const SearchCandidate parent = zigzag_parent();
  SeedPool pool;
  cover(pool.seeds, parent, 1);
  SearchCandidate lonely = parent;
  lonely.id = "A-lonely";
  lonely.pivots[1].price = 111;  // a span no seed covers
  lonely.pivots[1].time_ms += 1;
  lonely.pivots[1].id.time_ms += 1;
  const std::vector<SearchCandidate> with_unproven = {parent, lonely};

  const auto result = integrate_child_waves(with_unproven, pool, 2);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->structures.size(), 1u);
  const RecursiveStructure& s = result->structures[0];
  EXPECT_EQ(s.validated_depth, 1u);
  EXPECT_EQ(s.requested_depth, 2u);
  EXPECT_EQ(s.state, RecursiveTreeState::PartiallyValidated);
  EXPECT_EQ(s.unresolved_reasons,
            (std::vector<RecursiveUnresolvedReason>{RecursiveUnresolvedReason::MissingSubdivision}));
  // The leaves below the children are MissingSubdivision: their legs are terminals.
  EXPECT_EQ(s.proofs.size(), 1u + 3u + 5u + 3u + 5u);
  EXPECT_EQ(result->proven_parent_count, 1u);
  EXPECT_EQ(result->unresolved_parent_count, 1u);
  EXPECT_EQ(result->max_validated_depth, 1u);
}

TEST(RecursiveIntegration, DeeperTreesOfOneParentComeFirst) {
  const SearchCandidate parent = zigzag_parent();
  SeedPool pool;
  cover(pool.seeds, parent, 2);
  // A second wave A over the same span, without seeds of its own.
  SearchCandidate bare = spanning_candidate("P.0-bare", P::Impulse, parent.pivots[0], parent.pivots[1]);
  bare.pivots[1].price += 0.5;
  bare.pivots[1].time_ms += 1;
  bare.pivots[1].id.time_ms += 1;
  pool.seeds.push_back(std::move(bare));
  const std::vector<SearchCandidate> parents = {zigzag_parent("Z"), parent};

  const auto result = integrate_child_waves(parents, pool, 2);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(result->structures.size(), 4u);
  std::vector<std::pair<std::string, std::uint64_t>> order;
  for (const auto& s : result->structures) order.emplace_back(s.source_candidate_id, s.validated_depth);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::uint64_t>>{{"P", 2}, {"P", 1}, {"Z", 2}, {"Z", 1}}));
  EXPECT_EQ(result->structures[0].state, RecursiveTreeState::RecursivelyValidated);
  EXPECT_EQ(result->max_validated_depth, 2u);
  // The tree id names the parent and changes with the tree.
  EXPECT_NE(result->structures[0].tree_id, result->structures[1].tree_id);
  EXPECT_EQ(result->structures[2].tree_id.rfind("wave-tree:Z:", 0), 0u);
}

// A parent whose build was cut (four seeds on one leg) marks the whole
// integration as cut, yet the parents after it are still proven.
TEST(RecursiveIntegration, ACutBuildDoesNotStopLaterParents) {
  const SearchCandidate parent = zigzag_parent();
  SeedPool pool;
  cover(pool.seeds, parent, 1);
  for (const char* tag : {"b", "c", "d"}) {
    pool.seeds.push_back(spanning_candidate(std::string("P.0") + tag, P::Impulse, parent.pivots[0], parent.pivots[1]));
  }
  const std::vector<SearchCandidate> parents = {parent, zigzag_parent("Q")};
  const auto result = integrate_child_waves(parents, pool, 1);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->proven_parent_count, 2u);
  EXPECT_EQ(result->structures.size(), 6u);  // three waves A of four serve each parent
  EXPECT_TRUE(result->truncated);
  EXPECT_EQ(result->truncation_reason, SeedPoolTruncationReason::TreeBudget);
  EXPECT_EQ(result->structures[0].state, RecursiveTreeState::Truncated);
  EXPECT_EQ(result->structures[0].unresolved_reasons,
            (std::vector<RecursiveUnresolvedReason>{RecursiveUnresolvedReason::TreeBudget}));
}

TEST(RecursiveIntegration, ThirtyThreeAlternativesKeepThirtyTwo) {
  const SearchCandidate parent = zigzag_parent();
  SeedPool pool;
  cover(pool.seeds, parent, 1);
  cover(pool.seeds, parent, 1, "b");
  cover(pool.seeds, parent, 1, "c");
  // Three waves A, one B, one C: three alternatives per parent, eleven parents.
  std::erase_if(pool.seeds, [](const SearchCandidate& s) { return s.id != "P.0b" && s.id != "P.0c" && s.id.size() > 3; });
  std::vector<SearchCandidate> parents;
  for (int i = 0; i < 11; ++i) parents.push_back(zigzag_parent("P" + std::to_string(10 + i)));

  const auto result = integrate_child_waves(parents, pool, 1);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->structures.size(), 32u);
  EXPECT_EQ(result->tree_candidate_count, 32u);
  EXPECT_TRUE(result->truncated);
  EXPECT_EQ(result->truncation_reason, SeedPoolTruncationReason::TreeBudget);
  EXPECT_EQ(result->proven_parent_count, 11u);
  EXPECT_EQ(result->unresolved_parent_count, 0u);
}

// A raised cancel flag ends the integration before the next parent.
TEST(RecursiveIntegration, RaisedCancelFlagStopsBeforeTheNextParent) {
  const SearchCandidate parent = zigzag_parent();
  SeedPool pool;
  cover(pool.seeds, parent, 1);
  const std::vector<SearchCandidate> parents = {parent};
  CancelFlag lowered{0};
  CancelFlag raised{1};
  auto idle = integrate_child_waves(parents, pool, 1, &lowered);
  ASSERT_TRUE(idle) << idle.error().message();
  EXPECT_EQ(idle->structures.size(), 1u);
  auto stopped = integrate_child_waves(parents, pool, 1, &raised);
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_TRUE(stopped->structures.empty());
}

}  // namespace
}  // namespace vd::wave_core::recursive
