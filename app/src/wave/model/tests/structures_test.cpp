/*
 * Checks how wave structures and hypotheses turn into public values, with small hand-built inputs.
 * One table of edits drives the choice between two trees. The other tests run the same engine data
 * through the public converters and compare the ids that come out, across roles and across kinds
 * of object. Those ids have to agree because the public objects refer to one another by id alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_fixture.hpp"
#include "wave/model/frame_json.hpp"

namespace vd::wave_types {
namespace {

using namespace testing;
namespace rc = wave_core::recursive;

TEST(RecursiveIndex, ThePreferredTreeOfACandidate) {
  // The base sits mid-range in each compared field, so an edit can go either way: depth 1 or 3
  // around 2, "a" or "z" around "m".
  rc::RecursiveStructure held;
  held.validated_depth = 2;
  held.state = rc::RecursiveTreeState::PartiallyValidated;
  held.canonical_grammar_id = "m";
  held.tree_id = "m";
  const struct {
    const char* name;
    // The lambdas capture nothing, so each converts to this plain function pointer.
    void (*edit)(rc::RecursiveStructure&);
    bool preferred;
  } cases[] = {
      {"deeper", [](auto& t) { t.validated_depth = 3; }, true},
      {"shallower", [](auto& t) { t.validated_depth = 1; }, false},
      {"truncated against not truncated", [](auto& t) { t.state = rc::RecursiveTreeState::Truncated; }, false},
      {"smaller fingerprint", [](auto& t) { t.canonical_grammar_id = "a"; }, true},
      {"greater fingerprint", [](auto& t) { t.canonical_grammar_id = "z"; }, false},
      {"smaller tree key", [](auto& t) { t.tree_id = "a"; }, true},
      {"equal in everything", [](auto&) {}, false},
  };
  for (const auto& c : cases) {
    // A fresh copy per row keeps the edits apart: each row differs from `held` in at most one
    // field. The unedited row expects false, so on a full tie the held tree stays.
    auto challenger = held;
    c.edit(challenger);
    EXPECT_EQ(tree_preferred(challenger, held), c.preferred) << c.name;
  }
  // Not truncated beats truncated at equal depth.
  auto truncated = held;
  truncated.state = rc::RecursiveTreeState::Truncated;
  EXPECT_TRUE(tree_preferred(held, truncated));
}

TEST(RecursiveStructures, TheRoleEntersEveryId) {
  const auto tree = tree_for("k2", pivots(2, 4));
  const std::vector<rc::RecursiveStructure> trees{tree};
  const auto primary = recursive_structures_to_public(WaveFrameRole::Primary, trees);
  const auto lower = recursive_structures_to_public(WaveFrameRole::Lower, trees);
  EXPECT_NE(primary[0].candidate_id, lower[0].candidate_id);
  EXPECT_NE(primary[0].id, lower[0].id);
  EXPECT_NE(primary[0].nodes[1].id, lower[0].nodes[1].id);
  EXPECT_EQ(primary[0].root_node_id, primary[0].nodes[0].id);
  // Child links carry the public, role-bound id, so they resolve within the same structure.
  EXPECT_EQ(primary[0].nodes[0].child_ids[0], primary[0].nodes[1].id);
  const std::string text = write_json_text([&](auto& w) { write_recursive_structure(w, primary[0]); });
  EXPECT_NE(text.find(R"("degreeOffset":-1)"), std::string::npos);
}

TEST(Hypotheses, APrefixSourceIsTheIdOfItsDevelopingState) {
  const auto all = pivots(0, 10, true);
  const auto snapshot = prefix(slice(all, 7, 3), wave_core::WavePattern::Zigzag, 4);
  auto h = hypothesis("h", slice(all, 7, 3));
  h.source_kind = wave_core::current_wave::HypothesisSourceKind::DevelopingPrefix;
  h.source_id = snapshot.priority.stable_path_id;
  const auto state = developing_prefixes_to_public(WaveFrameRole::Primary, std::vector{snapshot}, std::nullopt, 97);
  EXPECT_EQ(current_wave_hypothesis_to_public(WaveFrameRole::Primary, h).source_id, state[0].id);

  // The same hypothesis is reused: its source kind decides which family of ids `source_id` is
  // mapped into.
  h.source_kind = wave_core::current_wave::HypothesisSourceKind::ClassicCandidate;
  h.source_id = "k0";
  h.recursive_tree_id = "wave-tree:k0";
  const auto classic = current_wave_hypothesis_to_public(WaveFrameRole::Primary, h);
  EXPECT_EQ(classic.source_id, scoped_id("candidate", WaveFrameRole::Primary, "k0"));
  // The tree id matches the structure built for the same candidate and tree key.
  rc::RecursiveStructure tree;
  // Just these two fields are set, the rest keep their defaults.
  tree.source_candidate_id = "k0";
  tree.tree_id = "wave-tree:k0";
  EXPECT_EQ(classic.recursive_tree_id, recursive_structures_to_public(WaveFrameRole::Primary, std::vector{tree})[0].id);
}

}  // namespace
}  // namespace vd::wave_types
