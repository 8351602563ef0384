/*
 * Checks how wave counts get their ids, how counts from several sources are merged, ordered and
 * marked current, and how one result is carried over into the next. The selection tests draw most
 * of their pivots from a ten-bar frame and pass them through select_current_wave. The carry-over
 * tests build hypotheses by hand and feed a previous and a fresh CurrentWave to
 * current_wave_incremental, so they do not depend on the selection. A pivot's bar index, time and
 * kind are tied together by pivot_at, and the bar distances and window edges in the cases rely on
 * that.
 */
#include "wave_core/current_wave.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pivot_fixtures.hpp"
#include "common/sha256.hpp"

namespace vd::wave_core::current_wave {
namespace {

using P = WavePattern;
using D = WaveDirection;
using S = HypothesisState;
using child_grammar::WaveRole;
using testing::standard_pivot;

// The bytes of one identity written out by hand: prefix, a zero byte, and
// every part behind its 8-byte little-endian length.
std::string by_hand(const std::string& prefix, const std::vector<std::string>& parts) {
  // The encoding is written out again here, without calling the code under test, so that any
  // change to the byte layout makes the id tests fail.
  std::string bytes = prefix;
  // The zero byte is pushed as a character because appending the literal "\0" as a C string would
  // add nothing.
  bytes.push_back('\0');
  for (const std::string& part : parts) {
    std::uint64_t n = part.size();
    // The lowest byte goes first: a part of two characters gives a byte of 2 followed by seven
    // zero bytes, then the text.
    for (int i = 0; i < 8; ++i, n >>= 8) bytes.push_back(static_cast<char>(n & 0xff));
    bytes += part;
  }
  Sha256 hash;
  hash.update(bytes);
  return prefix + ":" + hash.finish_hex();
}

// A frame pivot at bar `bar`, alternating from a high.
WavePivot pivot_at(std::uint64_t bar, double price, PivotState state = PivotState::Confirmed) {
  // Bar 3 gives a low at time 180000 and bar 4 a high at 240000. The kind follows from the bar's
  // parity, so neighbouring bars always alternate.
  WavePivot p = standard_pivot(60000 * static_cast<std::int64_t>(bar), price,
                               bar % 2 == 0 ? PivotKind::High : PivotKind::Low);
  p.bar_index = bar;
  p.state = state;
  // A confirmed pivot is confirmed one millisecond after its own time. A developing one keeps
  // whatever standard_pivot has set.
  if (state == PivotState::Confirmed) p.confirmed_at_ms = p.time_ms + 1;
  return p;
}

// Builds a hard-valid down count, a zigzag unless told otherwise. The rank is taken as given, so a
// test can set it against state, depth or source id.
RankedCandidate ranked(std::string id, std::vector<WavePivot> points, std::uint64_t rank, P pattern = P::Zigzag) {
  RankedCandidate c;
  c.id = std::move(id);
  c.points = std::move(points);
  c.rank = rank;
  c.evaluation.pattern = pattern;
  c.evaluation.direction = D::Down;
  c.evaluation.hard_valid = true;
  // Reads c.id and not the parameter, which was moved from above. The prefix lets a test see whose
  // projection ended up in the merged hypothesis.
  c.projection.projection_id = "proj:" + c.id;
  return c;
}

TEST(CurrentWaveIds, LengthPrefixedDigestsOfTheCount) {
  const std::vector<WavePivot> points = {standard_pivot(60000, 10, PivotKind::High),
                                         standard_pivot(120000, 5, PivotKind::Low),
                                         standard_pivot(180000, 8, PivotKind::High),
                                         standard_pivot(240000, 2, PivotKind::Low)};
  // The three ids hash the same leading parts, namely rule set, pattern and direction, and differ
  // in how many pivots follow.
  const CurrentWaveIds ids = current_wave_ids(RuleSet::classic(2), P::Zigzag, D::Down, points);
  const std::vector<std::string> head = {"classic-v3", "zigzag", "down"};
  const std::vector<std::string> texts = {"standard:60000:high", "standard:120000:low", "standard:180000:high",
                                          "standard:240000:low"};
  std::vector<std::string> all = head;
  all.insert(all.end(), texts.begin(), texts.end());
  std::vector<std::string> lineage = head;
  // The lineage leaves out the last point, so a count keeps its lineage while its end is still
  // moving.
  lineage.insert(lineage.end(), texts.begin(), texts.end() - 1);
  std::vector<std::string> scope = head;
  // The scope takes just the first point, so counts of one pattern and direction from the same
  // origin share it.
  scope.push_back(texts[0]);
  EXPECT_EQ(ids.id, by_hand("elliott-current", all));
  EXPECT_EQ(ids.lineage_id, by_hand("elliott-lineage", lineage));
  EXPECT_EQ(ids.scope_id, by_hand("elliott-scope", scope));

  // A different last point keeps lineage and scope; a negative time prints its sign.
  std::vector<WavePivot> moved = points;
  moved.back() = standard_pivot(-5, 1, PivotKind::Low);
  const CurrentWaveIds other = current_wave_ids(RuleSet::classic(2), P::Zigzag, D::Down, moved);
  EXPECT_NE(other.id, ids.id);
  EXPECT_EQ(other.lineage_id, ids.lineage_id);
  EXPECT_EQ(other.scope_id, ids.scope_id);
  all.back() = "standard:-5:low";
  EXPECT_EQ(other.id, by_hand("elliott-current", all));

  // One point: the lineage hashes only rule set, pattern and direction; an
  // unknown rule set id is hashed as given.
  const CurrentWaveIds one = current_wave_ids(RuleSet::from_id("house"), P::Impulse, D::Up, {points.data(), 1});
  // Dropping the last of one point leaves no pivots, so just the three leading parts are hashed.
  EXPECT_EQ(one.lineage_id, by_hand("elliott-lineage", {"house", "impulse", "up"}));

  const std::vector<std::string> ab_c = {"ab", "c"};
  const std::vector<std::string> a_bc = {"a", "bc"};
  // Joined without lengths, both lists would read "abc" and collide. The length in front of each
  // part keeps them apart.
  EXPECT_NE(hypothesis_digest_id("elliott-current", ab_c), hypothesis_digest_id("elliott-current", a_bc));
  EXPECT_EQ(hypothesis_digest_id("elliott-current", ab_c), by_hand("elliott-current", ab_c));
}

// Frame pivots at bars 0..9; the last one developing.
std::vector<WavePivot> frame() {
  // Highs run 20, 18, 16, 14, 12 on the even bars and lows 9, 7, 5, 3, 1 on the odd ones. The
  // frame falls throughout, which suits the down counts taken from it.
  std::vector<WavePivot> out;
  for (std::uint64_t bar = 0; bar < 10; ++bar) {
    out.push_back(pivot_at(bar, bar % 2 == 0 ? 20.0 - static_cast<double>(bar) : 10.0 - static_cast<double>(bar),
                           bar == 9 ? PivotState::Developing : PivotState::Confirmed));
  }
  return out;
}

CurrentWave select(const std::vector<WavePivot>& pivots, std::uint64_t bar_count,
                   const std::vector<RankedCandidate>& first, const std::vector<RankedCandidate>& second = {},
                   const std::vector<DevelopingState>& developing = {}, const std::vector<CWaveWindow>& windows = {},
                   const std::vector<RecursiveStructure>& trees = {}) {
  // Fixes the cursor at 777 and passes no combinations and no cancel flag. Tests that need either
  // one call select_current_wave themselves.
  return select_current_wave(RuleSet::classic(2), 777, bar_count, pivots, first, second, developing, windows, trees,
                             nullptr);
}

TEST(CurrentWaveSelection, CurrentByEndpointDistanceAndPlaceInTheFrame) {
  const auto pv = frame();
  // Ends on the next-to-last frame pivot (bar 8).
  const RankedCandidate c = ranked("c", {pv[5], pv[6], pv[7], pv[8]}, 1);
  struct Case {
    std::uint64_t bar_count;
    bool current;
  };
  // The latest bar is bar_count - 1, and the count ends on bar 8. With 17 bars the distance is 16
  // - 8 = 8 and still current; with 18 it is 9 and too old. With no bars there is no latest bar to
  // measure from, so nothing is current.
  for (const Case k : {Case{9, true}, Case{17, true}, Case{18, false}, Case{0, false}}) {
    const CurrentWave w = select(pv, k.bar_count, {c});
    ASSERT_EQ(w.hypotheses.size(), 1u);
    EXPECT_EQ(w.hypotheses[0].is_current, k.current) << k.bar_count;
    // A hypothesis that is listed but not current must not be selected.
    EXPECT_EQ(w.selected_hypothesis_id.has_value(), k.current);
  }
  // Third from the end of the frame's list: not current even at distance 1.
  const RankedCandidate early = ranked("e", {pv[4], pv[5], pv[6], pv[7]}, 1);
  // With 9 bars the latest is bar 8, one past this end on bar 7. Distance is therefore no
  // obstacle, and the place in the pivot list decides.
  EXPECT_FALSE(select(pv, 9, {early}).hypotheses[0].is_current);

  // Without any source the result still carries its profile and cursor, and the selection stays
  // empty.
  const CurrentWave empty = select(pv, 10, {});
  EXPECT_EQ(empty.profile, "elliott-current-wave-v1");
  EXPECT_EQ(empty.cursor_time_ms, 777);
  EXPECT_TRUE(empty.hypotheses.empty());
  EXPECT_FALSE(empty.selected_hypothesis_id);
}

// The frame analysis hands its cancel flag in: a lowered flag changes
// nothing, a raised one stops the selection before any hypothesis is kept.
TEST(CurrentWaveSelection, RaisedCancelFlagStopsTheSelection) {
  const auto pv = frame();
  const std::vector<RankedCandidate> first = {ranked("c", {pv[5], pv[6], pv[7], pv[8]}, 1)};
  CancelFlag lowered{0};
  CancelFlag raised{2};
  // Both the flag and its absence go through the same call with 9 bars, so the results differ by
  // the flag alone.
  const auto with = [&](const CancelFlag* flag) {
    return select_current_wave(RuleSet::classic(2), 777, 9, pv, first, {}, {}, {}, {}, nullptr, flag);
  };
  // Compares the complete results, so a lowered flag may not disturb ids, order or selection
  // either.
  EXPECT_EQ(with(&lowered), with(nullptr));
  EXPECT_EQ(with(nullptr).hypotheses.size(), 1u);
  EXPECT_TRUE(with(&raised).hypotheses.empty());
}

TEST(CurrentWaveSelection, ThreeHundredHypothesesKeepTwoHundredFiftySix) {
  const auto pv = frame();
  std::vector<RankedCandidate> many;
  for (int i = 0; i < 300; ++i) {
    // Distinct counts: each its own origin time (never in the frame's list).
    WavePivot origin = pivot_at(0, 30);
    // Time and id are changed together so that the pivot stays consistent. A separate origin gives
    // each count its own id; otherwise they would merge into one hypothesis.
    origin.time_ms = -1000 - i;
    origin.id.time_ms = origin.time_ms;
    // The last candidate has the worst rank, 301, but it alone ends on bar 8 and can be current.
    // The others end on bar 3, far from the end of the pivot list.
    many.push_back(ranked("m" + std::to_string(i), {origin, pv[1], pv[2], i == 299 ? pv[8] : pv[3]}, 2 + i));
  }
  const CurrentWave w = select(pv, 10, many);
  ASSERT_EQ(w.hypotheses.size(), 256u);
  // Current counts are placed before the list is cut to 256. Ordered by rank alone, m299 would be
  // in 300th place and lost.
  EXPECT_TRUE(w.hypotheses[0].is_current);
  EXPECT_EQ(w.hypotheses[0].source_id, "m299");
  EXPECT_EQ(w.selected_hypothesis_id, w.hypotheses[0].id);
  EXPECT_FALSE(w.hypotheses[1].is_current);
}

TEST(CurrentWaveSelection, MergeOfOneCountFromSeveralSources) {
  const auto pv = frame();
  // Equal points, pattern and direction give equal ids, which is what makes the selection merge
  // the candidates below.
  const std::vector<WavePivot> points = {pv[1], pv[2], pv[3], pv[4]};
  RecursiveStructure deep;
  // A tree belongs to the candidate whose id it names. Candidates "a" and "b" have no tree, so
  // they compete without any validated depth.
  deep.source_candidate_id = "deep";
  deep.requested_depth = 2;
  deep.validated_depth = 1;
  deep.state = RecursiveTreeState::PartiallyValidated;
  RecursiveStructure full = deep;
  full.source_candidate_id = "full";
  full.validated_depth = 2;
  full.state = RecursiveTreeState::RecursivelyValidated;
  full.all_terminals_confirmed = true;
  struct Case {
    const char* name;
    std::vector<RankedCandidate> first;
    std::vector<RankedCandidate> second;
    std::string winner;
  };
  // The rows follow the order of comparison: state, validated depth, rank, source id. In the first
  // two a candidate of rank 5 beats one of rank 1, so rank counts only when state and depth are
  // equal. The next two rows then fall back to the smaller rank and to "a" before "b".
  const std::vector<Case> cases = {
      {"higher state", {ranked("a", points, 1)}, {ranked("full", points, 5)}, "full"},
      {"greater validated depth", {ranked("a", points, 1)}, {ranked("deep", points, 5)}, "deep"},
      {"smaller rank", {ranked("b", points, 3)}, {ranked("a", points, 2)}, "a"},
      {"smaller source id", {ranked("b", points, 2)}, {ranked("a", points, 2)}, "a"},
      {"full tie keeps the first", {ranked("a", points, 2)}, {ranked("a", points, 2)}, "a"},
  };
  for (const Case& c : cases) {
    // Both trees are passed every time. They have no effect on a row that contains neither "deep"
    // nor "full".
    const CurrentWave w = select(pv, 10, c.first, c.second, {}, {}, {deep, full});
    ASSERT_EQ(w.hypotheses.size(), 1u) << c.name;
    EXPECT_EQ(w.hypotheses[0].source_id, c.winner) << c.name;
  }

  // A developing prefix never replaces the candidate of a higher state.
  DevelopingState prefix;
  // The prefix has the same points, pattern and direction as the candidate, so both arrive under
  // one id and have to be merged.
  prefix.points = points;
  prefix.pattern = P::Zigzag;
  prefix.direction = D::Down;
  prefix.priority_key.stable_path_id = "path:0";
  // The candidate gets the poor rank of 9 to show that its state is enough to win.
  const CurrentWave w = select(pv, 10, {ranked("z", points, 9)}, {}, {prefix});
  ASSERT_EQ(w.hypotheses.size(), 1u);
  EXPECT_EQ(w.hypotheses[0].source_kind, HypothesisSourceKind::ClassicCandidate);
  EXPECT_EQ(w.hypotheses[0].state, S::EndpointConfirmed);
  EXPECT_EQ(w.hypotheses[0].invalidation.size(), 0u);
  // The projection comes from the winning source, not from the prefix.
  EXPECT_EQ(w.hypotheses[0].projection_id, "proj:z");
}

TEST(CurrentWaveSelection, CWaveStages) {
  auto pv = frame();
  // A down zigzag over bars 2..5; wave C starts at bar 4 and ends at bar 5.
  const std::vector<WavePivot> zz = {pv[2], pv[3], pv[4], pv[5]};
  // A window belongs to a count through the pivot where wave C starts and through the direction.
  // Both must match the zigzag, or its developing states would say nothing about that wave C.
  const auto window_with = [&](std::vector<WavePivot> points) {
    CWaveWindow w;
    w.start = pv[4].id;
    w.direction = D::Down;
    DevelopingState d;
    d.points = std::move(points);
    w.developing_states.push_back(std::move(d));
    return w;
  };
  // Six confirmed points ending at the C end: c5, and the count is told as observed.
  std::vector<WavePivot> six;
  // These five pivots are fillers that bring the state to six points: a start and five finished
  // legs. What ties the state to the count is its last point, the end of wave C.
  for (int i = 0; i < 5; ++i) six.push_back(pivot_at(100 + i, 50));
  six.push_back(pv[5]);
  // With 30 bars the count ends 24 bars before the latest one and is not current. Its wave C stage
  // is worked out all the same.
  CurrentWave w = select(pv, 30, {ranked("z", zz, 1)}, {}, {}, {window_with(six)});
  ASSERT_EQ(w.hypotheses.size(), 1u);
  EXPECT_EQ(w.hypotheses[0].c_wave_stage, CWaveStage::C5);
  EXPECT_EQ(w.hypotheses[0].evidence,
            (std::vector<HypothesisReason>{HypothesisReason::TopLevelGeometryValidated,
                                           HypothesisReason::TerminalPivotConfirmed,
                                           HypothesisReason::CWaveChildStructureObserved}));
  // Two points, the last developing: does not qualify.
  pv[5].state = PivotState::Developing;
  // The zigzag holds copies made earlier, so its own end stays confirmed; the developing state set
  // above shows up only in this window.
  const std::vector<WavePivot> two = {pivot_at(100, 50), pv[5]};
  w = select(pv, 30, {ranked("z", zz, 1)}, {}, {}, {window_with(two)});
  EXPECT_FALSE(w.hypotheses[0].c_wave_stage);

  // From the tree: wave C's proven children One, Two and Four give c2.
  RecursiveStructure tree;
  // No window is passed with this tree, so the stage can come from its proofs alone.
  tree.source_candidate_id = "z";
  tree.parent_pattern_type = P::Zigzag;
  tree.requested_depth = 2;
  tree.validated_depth = 1;
  tree.state = RecursiveTreeState::PartiallyValidated;
  // A node with a candidate gets an id and counts as proven. One without gets no id and ends as a
  // geometry terminal, which proves nothing about its inner structure.
  const auto proof = [](std::uint16_t node, WaveRole role, std::vector<std::uint16_t> children, bool candidate) {
    recursive::RecursiveProof p;
    p.node = ChildWaveNodeId{node};
    p.role = role;
    for (const auto c : children) p.child_nodes.push_back(ChildWaveNodeId{c});
    if (candidate) p.candidate_id = "n" + std::to_string(node);
    p.status = candidate ? recursive::ProofStatus::DepthLimitBoundary : recursive::ProofStatus::GeometryTerminal;
    return p;
  };
  // Node 3 is wave C, and its children 4 to 8 are its five legs in order. One and Two are proven
  // and Three is not, so the unbroken run ends at two. Four has a proof but stands behind the gap
  // and does not raise the stage.
  tree.proofs = {proof(0, WaveRole::Root, {1, 2, 3}, true),      proof(1, WaveRole::A, {}, true),
                 proof(2, WaveRole::B, {}, true),                proof(3, WaveRole::C, {4, 5, 6, 7, 8}, true),
                 proof(4, WaveRole::One, {}, true),              proof(5, WaveRole::Two, {}, true),
                 proof(6, WaveRole::Three, {}, false),           proof(7, WaveRole::Four, {}, true),
                 proof(8, WaveRole::Five, {}, false)};
  w = select(pv, 30, {ranked("z", zz, 1)}, {}, {}, {}, {tree});
  EXPECT_EQ(w.hypotheses[0].c_wave_stage, CWaveStage::C2);
  EXPECT_EQ(w.hypotheses[0].recursive_state, RecursiveTreeState::PartiallyValidated);

  // Fully validated with the wave C flag: confirmed, and so is the state.
  tree.validated_depth = 2;
  tree.state = RecursiveTreeState::RecursivelyValidated;
  tree.all_terminals_confirmed = true;
  // The proofs are unchanged and Three still has none, so the confirmed stage below comes from the
  // validated tree and this flag, not from counting children.
  tree.wave_c_child_structure_observed = true;
  w = select(pv, 30, {ranked("z", zz, 1)}, {}, {}, {}, {tree});
  EXPECT_EQ(w.hypotheses[0].c_wave_stage, CWaveStage::Confirmed);
  EXPECT_EQ(w.hypotheses[0].state, S::Confirmed);
  // A zigzag whose tree is validated to the requested depth also reports its 5-3-5 structure as
  // complete.
  EXPECT_TRUE(w.hypotheses[0].complete_five_three_five);
}

TEST(CurrentWaveSelection, CombinationsExtensionsAndTheWindowCurrentFlag) {
  auto pv = frame();
  const std::vector<WavePivot> zz = {pv[2], pv[3], pv[4], pv[5]};
  // The window of wave C: its state ends on the frame's latest developing
  // pivot after passing the C end, so the count is current through it.
  CWaveWindow window;
  window.start = pv[4].id;
  window.direction = D::Down;
  DevelopingState running;
  // The state starts at the zigzag's end on bar 5 and runs to the developing pivot on bar 9. Of
  // its five points four are confirmed, which makes three finished legs and stage c3.
  running.points = {pv[5], pv[6], pv[7], pv[8], pv[9]};
  window.developing_states.push_back(running);
  // An extension repeating the zigzag is dropped whatever its state; a new one is kept.
  window.extensions.push_back({zz, D::Down, P::Zigzag});
  // This extension ends on bar 7 instead of bar 5, so it gets an id of its own and survives beside
  // the zigzag.
  window.extensions.push_back({{pv[2], pv[3], pv[4], pv[7]}, D::Down, P::Zigzag});

  combination::CombinationSearchOutcome combinations;
  combination::CombinationCandidate combo;
  combo.rank = 1;
  combo.evaluation.candidate_id = "combo";
  combo.evaluation.pattern_type = P::Wxy;
  combo.evaluation.direction = D::Down;
  // The combination starts at bar 0 and has a different pattern, so it cannot merge with the
  // zigzag.
  combo.geometry.pivots = {pv[0], pv[1], pv[2], pv[3]};
  combo.completion_projection.delegated_projection.projection_id = "delegated";
  combinations.combinations.push_back(combo);

  const std::vector<RankedCandidate> first = {ranked("z", zz, 1)};
  const std::vector<CWaveWindow> windows = {window};
  // With 40 bars the latest is bar 39, far more than 8 bars past the zigzag's end on bar 5.
  // Without the window the count would not be current.
  const CurrentWave w = select_current_wave(RuleSet::classic(2), 777, 40, pv, first, {}, {}, windows, {}, &combinations);
  // Four inputs leave three hypotheses: the zigzag, the new extension and the combination.
  ASSERT_EQ(w.hypotheses.size(), 3u);
  EXPECT_EQ(w.hypotheses[0].source_id, "z");  // current through its window, though 34 bars old
  EXPECT_TRUE(w.hypotheses[0].is_current);
  EXPECT_EQ(w.hypotheses[0].c_wave_stage, CWaveStage::C3);
  EXPECT_EQ(w.selected_hypothesis_id, w.hypotheses[0].id);
  EXPECT_EQ(w.hypotheses[1].source_kind, HypothesisSourceKind::CWindowExtension);
  // An extension has no candidate behind it, so its source id is built from its own hypothesis id
  // and its rank stays empty.
  EXPECT_EQ(w.hypotheses[1].source_id, "c-window-extension:" + w.hypotheses[1].id);
  EXPECT_FALSE(w.hypotheses[1].source_rank);
  EXPECT_EQ(w.hypotheses[2].source_kind, HypothesisSourceKind::CombinationCandidate);
  // For a combination the projection id is taken from the delegated projection inside its
  // completion projection.
  EXPECT_EQ(w.hypotheses[2].projection_id, "delegated");
}

TEST(CurrentWaveSelection, DevelopingPrefixStates) {
  auto pv = frame();
  // The state depends on how much of the six-point impulse is there: two points are a candidate,
  // three are developing, and five, one short of the target, are partial.
  for (const auto& [n, state] : std::vector<std::pair<std::size_t, S>>{{2, S::Candidate}, {3, S::Developing},
                                                                        {5, S::Partial}}) {
    DevelopingState d;
    // All prefixes start at bar 5, so they end on bars 6, 7 and 9. Just the longest one reaches
    // the developing pivot.
    d.points.assign(pv.begin() + 5, pv.begin() + 5 + static_cast<std::ptrdiff_t>(n));
    d.pattern = P::Impulse;
    d.target_point_count = 6;
    const CurrentWave w = select(pv, 10, {}, {}, {d});
    ASSERT_EQ(w.hypotheses.size(), 1u);
    EXPECT_EQ(w.hypotheses[0].state, state);
    EXPECT_EQ(w.hypotheses[0].source_rank, 1u);
    // The evidence is the same for all three lengths, even where the last point itself is
    // confirmed, because the prefix as a whole is unfinished.
    EXPECT_EQ(w.hypotheses[0].evidence, (std::vector<HypothesisReason>{HypothesisReason::PrefixHardRulesNotViolated,
                                                                       HypothesisReason::TerminalPivotDeveloping}));
    // Current only when it ends on the latest developing pivot (bar 9).
    EXPECT_EQ(w.hypotheses[0].is_current, n == 5);
  }
}

// ---- Carry-over -------------------------------------------------------------

CurrentWaveHypothesis hypothesis(std::string id, std::vector<PivotId> pivots, S state, std::uint64_t end_bar) {
  // The lineage is derived from the id, so two hypotheses with different ids are not taken for the
  // same line of counts. The scope is shared by all of them, which leaves the pivots and pattern
  // to decide how they relate.
  CurrentWaveHypothesis h;
  h.id = std::move(id);
  h.lineage_id = "lineage:" + h.id;
  h.scope_id = "scope";
  h.pattern_type = P::Zigzag;
  h.direction = D::Down;
  h.pivot_ids = std::move(pivots);
  h.state = state;
  h.endpoint_bar_index = end_bar;
  h.is_current = true;
  return h;
}

// Makes a bare id for tests that compare pivots without needing their prices. Different times give
// different ids.
PivotId pid(std::int64_t t) { return PivotId{PivotScale::Standard, t, PivotKind::Low}; }

CurrentWave wave_at(std::int64_t cursor, std::vector<CurrentWaveHypothesis> hypotheses) {
  CurrentWave w;
  w.cursor_time_ms = cursor;
  w.hypotheses = std::move(hypotheses);
  return w;
}

projection::HardInvalidationLevel level(std::string id, double boundary, rules::endpoint::InvalidRelation relation) {
  projection::HardInvalidationLevel l;
  l.id = std::move(id);
  l.boundary_price = boundary;
  l.invalid_relation = relation;
  return l;
}

// Sets just the time and the price range, the parts of a bar that these tests vary.
WaveBar bar(std::int64_t t, double low, double high) {
  WaveBar b;
  b.time_ms = t;
  b.low = low;
  b.high = high;
  return b;
}

TEST(CurrentWaveCarryOver, BreachesInsideTheWindow) {
  using Rel = rules::endpoint::InvalidRelation;
  CurrentWaveHypothesis h = hypothesis("h", {pid(1)}, S::EndpointConfirmed, 1);
  // The levels are listed with "b-below" before "a-at-or-below", while the expected lists begin
  // with "a". The breached ids must therefore come back sorted and not in input order.
  h.invalidation = {level("b-below", 10, Rel::Below), level("a-at-or-below", 10, Rel::AtOrBelow),
                    level("c-above", 20, Rel::Above), level("d-at-or-above", 20, Rel::AtOrAbove)};
  const std::vector<CurrentWaveHypothesis> prior = {h};
  struct Case {
    const char* name;
    std::vector<WaveBar> bars;
    std::vector<WavePivot> pivots;
    std::vector<std::string> breached;
  };
  WavePivot late_confirmed = pivot_at(1, 25);
  late_confirmed.time_ms = 50;  // before the window, confirmed inside it
  late_confirmed.confirmed_at_ms = 150;
  // The window runs from 100, excluded, to 200, included. The bar at 100 spans 1 to 30 and would
  // break all four levels, yet it is ignored. A low of exactly 10 breaks "at or below" but not
  // "below", and 9.5 breaks both. The pivot counts by its confirmation at 150, not by its time of
  // 50.
  const std::vector<Case> cases = {
      {"low and high on the boundaries", {bar(150, 10, 20)}, {}, {"a-at-or-below", "d-at-or-above"}},
      {"bar at the previous cursor", {bar(100, 1, 30)}, {}, {}},
      {"bar at the new cursor", {bar(200, 9.5, 15)}, {}, {"a-at-or-below", "b-below"}},
      {"pivot confirmed inside", {}, {late_confirmed}, {"c-above", "d-at-or-above"}},
  };
  for (const Case& c : cases) {
    const auto table = breached_invalidations(prior, c.pivots, c.bars, 100, 200);
    // A hypothesis without a breach gets no row at all, so the table is empty and not filled with
    // an empty list.
    if (c.breached.empty()) {
      EXPECT_TRUE(table.empty()) << c.name;
    } else {
      ASSERT_EQ(table.size(), 1u) << c.name;
      EXPECT_EQ(table[0].level_ids, c.breached) << c.name;
    }
  }
}

TEST(CurrentWaveCarryOver, AdvancePreserveAndInvalidate) {
  using Rel = rules::endpoint::InvalidRelation;
  const std::vector<WavePivot> pivots = {pivot_at(1, 20), pivot_at(2, 10), pivot_at(3, 15), pivot_at(4, 5)};
  // The six bars lie at time 0, outside the window from 100 to 200, so they cannot break a level.
  // They serve to place the latest bar at index 5.
  const std::vector<WaveBar> bars(6, bar(0, 6, 7));

  // structurallyComplete before, confirmed now: advanced.
  CurrentWaveHypothesis before = hypothesis("h", {pid(1), pid(2)}, S::StructurallyComplete, 4);
  // Keeping the id makes this the continuation of the earlier hypothesis.
  CurrentWaveHypothesis now = before;
  now.state = S::Confirmed;
  CurrentWave out = current_wave_incremental(wave_at(100, {before}), wave_at(200, {now}), pivots, bars);
  ASSERT_EQ(out.hypotheses.size(), 1u);
  ASSERT_TRUE(out.hypotheses[0].transition);
  EXPECT_EQ(out.hypotheses[0].transition->kind, HypothesisTransitionKind::Advanced);
  EXPECT_EQ(out.hypotheses[0].transition->from_state, S::StructurallyComplete);
  EXPECT_EQ(out.hypotheses[0].transition->to_state, S::Confirmed);
  // The transition is dated by the cursor of the fresh result.
  EXPECT_EQ(out.hypotheses[0].transition->at_ms, 200);
  EXPECT_TRUE(out.retired_hypotheses.empty());

  // The other way round the earlier progress is kept, without a transition.
  out = current_wave_incremental(wave_at(100, {now}), wave_at(200, {before}), pivots, bars);
  // A count does not fall back to a lower state just because the fresh analysis sees less.
  EXPECT_EQ(out.hypotheses[0].state, S::Confirmed);
  EXPECT_FALSE(out.hypotheses[0].transition);
  EXPECT_EQ(out.hypotheses[0].evidence, (std::vector<HypothesisReason>{HypothesisReason::PriorStatePreserved}));

  // A breached count is retired once and its continuation disappears.
  CurrentWaveHypothesis guarded = before;
  // Only the earlier hypothesis has this level, since the fresh one was copied before it was
  // added. The breach is thus judged by the levels known at the previous cursor.
  guarded.invalidation = {level("inv-1", 6.5, Rel::Below)};
  std::vector<WaveBar> crossing = bars;
  // The low of 6 is under the boundary of 6.5, and time 150 is inside the window.
  crossing.push_back(bar(150, 6, 7));
  out = current_wave_incremental(wave_at(100, {guarded}), wave_at(200, {now}), pivots, crossing);
  // The fresh result reports the same id again, but a count retired in this step may not come back
  // through it.
  EXPECT_TRUE(out.hypotheses.empty());
  ASSERT_EQ(out.retired_hypotheses.size(), 1u);
  EXPECT_EQ(out.retired_hypotheses[0].state, S::Invalidated);
  EXPECT_EQ(out.retired_hypotheses[0].transition->invalidation_ids, (std::vector<std::string>{"inv-1"}));
  EXPECT_EQ(out.retired_hypotheses[0].transition->previous_hypothesis_id, "h");
}

TEST(CurrentWaveCarryOver, ReplacedKeptAliveOrDropped) {
  const std::vector<WavePivot> pivots = {pivot_at(1, 20), pivot_at(2, 10), pivot_at(3, 15), pivot_at(4, 5)};
  CurrentWaveHypothesis old = hypothesis("old", {pid(60000), pid(120000), pid(180000)}, S::EndpointConfirmed, 3);
  old.pattern_type = P::Impulse;  // a fresh zigzag never continues it
  // Replaces the placeholder ids with those of real pivots, whose kinds alternate, so the endpoint
  // can be found in the pivot list.
  old.pivot_ids = {pivots[0].id, pivots[1].id, pivots[2].id};

  struct Case {
    const char* name;
    std::size_t shared;  // leading pivots in common with the fresh count
    bool replaced;
  };
  // Two leading pivots in common make the fresh count a replacement for the old one; a single
  // common origin does not.
  for (const Case c : {Case{"two shared", 2, true}, Case{"one shared", 1, false}}) {
    CurrentWaveHypothesis fresh = hypothesis("new", {}, S::EndpointConfirmed, 4);
    fresh.pivot_ids.assign(old.pivot_ids.begin(), old.pivot_ids.begin() + static_cast<std::ptrdiff_t>(c.shared));
    // The extra pivot occurs nowhere else, so the fresh count really differs from the old one
    // after the shared part.
    fresh.pivot_ids.push_back(pid(999));
    const std::vector<WaveBar> bars(20, bar(0, 6, 7));  // latest bar 19: old ends 16 bars back
    const CurrentWave out = current_wave_incremental(wave_at(100, {old}), wave_at(200, {fresh}), pivots, bars);
    // Without a replacement the old count is also too far back to be kept, and it then leaves
    // without an entry among the retired ones.
    ASSERT_EQ(out.retired_hypotheses.size(), c.replaced ? 1u : 0u) << c.name;
    if (c.replaced) {
      EXPECT_EQ(out.retired_hypotheses[0].state, S::Replaced);
      EXPECT_EQ(out.retired_hypotheses[0].transition->related_hypothesis_id, "new");
    }
  }

  // Not reported again: kept at 8 bars from the latest bar, dropped at 9.
  for (const std::size_t bar_count : {12u, 13u}) {
    // The old count ends on bar 3. Twelve bars put the latest at index 11, a distance of 8;
    // thirteen put it at 12, a distance of 9.
    const std::vector<WaveBar> bars(bar_count, bar(0, 6, 7));
    const CurrentWave out = current_wave_incremental(wave_at(100, {old}), wave_at(200, {}), pivots, bars);
    const bool kept = bar_count == 12;
    ASSERT_EQ(out.hypotheses.size(), kept ? 1u : 0u) << bar_count;
    if (kept) {
      EXPECT_TRUE(out.hypotheses[0].is_current);
      EXPECT_EQ(out.hypotheses[0].evidence, (std::vector<HypothesisReason>{HypothesisReason::PriorStatePreserved}));
      // The fresh result had nothing to select, so the selection must be worked out again after
      // the old count is brought in.
      EXPECT_EQ(out.selected_hypothesis_id, "old");
    }
  }
}

TEST(CurrentWaveCarryOver, RetiredListAndUnchangedCursor) {
  using Rel = rules::endpoint::InvalidRelation;
  CurrentWave previous = wave_at(100, {});
  // The ids run from r100 to r169 and their retirement times from 0 to 69, stored with the oldest
  // first. The fixed width keeps the numbers easy to match with the times.
  for (int i = 0; i < 70; ++i) {
    CurrentWaveHypothesis r = hypothesis("r" + std::to_string(100 + i), {pid(i)}, S::Invalidated, 0);
    r.is_current = false;
    r.transition = HypothesisTransition{HypothesisTransitionKind::Invalidated, S::Partial, S::Invalidated, i};
    previous.retired_hypotheses.push_back(std::move(r));
  }
  CurrentWaveHypothesis guarded = hypothesis("g", {pid(1)}, S::Partial, 0);
  // The bar below has a high of exactly 100, which is enough for an "at or above" level.
  guarded.invalidation = {level("x", 100, Rel::AtOrAbove)};
  previous.hypotheses.push_back(guarded);
  const std::vector<WaveBar> bars = {bar(150, 90, 100)};

  CurrentWave out = current_wave_incremental(previous, wave_at(200, {}), {}, bars);
  // The new retirement and the 70 earlier ones make 71, and the list holds 64. After "g" there is
  // room for 63, from r169 down to r107, so r100 to r106 are dropped.
  ASSERT_EQ(out.retired_hypotheses.size(), 64u);
  EXPECT_EQ(out.retired_hypotheses[0].id, "g");  // the newest retirement
  // The previous list was stored oldest first, so this order shows that the result is sorted by
  // retirement time, newest first.
  EXPECT_EQ(out.retired_hypotheses[1].id, "r169");
  EXPECT_EQ(out.retired_hypotheses[63].id, "r107");  // the seven oldest fell out

  // The cursor did not move: the fresh list as analysed, the previous retirements.
  CurrentWave fresh = wave_at(100, {hypothesis("f", {pid(5)}, S::Developing, 0)});
  out = current_wave_incremental(previous, fresh, {}, bars);
  // With both cursors at 100 there is no window, so the bar at 150 breaks nothing. The guarded
  // count is neither carried over nor retired.
  EXPECT_EQ(out.hypotheses, fresh.hypotheses);
  // The earlier list is handed on untouched, still with its 70 entries and in its old order; the
  // limit and the sorting are not applied here.
  EXPECT_EQ(out.retired_hypotheses, previous.retired_hypotheses);
}

}  // namespace
}  // namespace vd::wave_core::current_wave
