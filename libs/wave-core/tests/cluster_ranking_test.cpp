/*
 * Checks how wave candidates are grouped into clusters, scored, ranked and put into output lists.
 * The early tests use hand-made candidates that carry just the fields those functions need, which
 * keeps point differences easy to count. Later ones run a real search over a rising chain of
 * pivots and rank its completed counts. Several compare two routes to one answer: counting in
 * place against grouping a copy, ranking with kept records against ranking afresh, and a linear
 * opponent search against a quadratic one. The node index has to outlive the ranking, because the
 * context holds only a pointer to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "search_fixtures.hpp"
#include "wave_core/search/cluster.hpp"
#include "wave_core/search/ranking.hpp"
#include "wave_core/projection/registry.hpp"
#include "wave_core/search/anchor.hpp"
#include "wave_core/search/run.hpp"

namespace vd::wave_core {
namespace {

using P = WavePattern;
using testing::search_pivot;

// A candidate on pivots named by bar numbers (kinds alternate from a Low);
// its key ranks candidates made earlier first.
search::WaveCandidate made(std::vector<std::uint64_t> bars, P pattern = P::Impulse, WaveDirection dir = WaveDirection::Up,
                   RuleSet rs = RuleSet::classic(2)) {
  // The counter is static and runs on from one test to the next. The first call gets a confirmed
  // point count of 99 and the second 98. Candidates in a braced list are built from left to right,
  // so the earlier entry of a pair gets the higher priority unless a test overrides it.
  static std::int64_t order = 0;
  search::WaveCandidate c;
  // An Up candidate starts at a Low and a Down candidate at a High, so the same bars in the other
  // direction give pivots of the opposite kinds.
  bool low = dir == WaveDirection::Up;
  std::string key;
  for (std::uint64_t b : bars) {
    // Prices simply grow with the bar, 101 and 103 for bars 1 and 3, whether the pivot is a Low or
    // a High.
    c.pivots.push_back(search_pivot(b, low ? PivotKind::Low : PivotKind::High, 100.0 + static_cast<double>(b)));
    // The key is built from the bars alone, as in "1>3>5>7>". Two candidates on the same bars thus
    // share a key even if their pattern or direction differs.
    key += std::to_string(b) + ">";
    low = !low;
  }
  c.evaluation.rule_set = rs;
  c.evaluation.pattern = pattern;
  c.evaluation.direction = dir;
  c.evaluation.candidate_key = key;
  c.priority.confirmed_point_count = 100 - static_cast<std::uint64_t>(++order % 100);
  c.priority.stable_path_id = key;
  return c;
}

// Keeps only the member indices of each cluster. They refer to positions in the input list, and
// both the order of clusters and the order inside each one are part of what the tests compare.
std::vector<std::vector<std::size_t>> members(const std::vector<search::WaveCandidate>& cs, std::size_t limit) {
  std::vector<std::vector<std::size_t>> out;
  for (const auto& cl : search::cluster::assign_clusters(cs, limit)) out.push_back(cl.member_indices);
  return out;
}

using Groups = std::vector<std::vector<std::size_t>>;

// Two candidates can join in either of two ways: no more positions differ than the limit allows,
// or both endpoints agree and at least three quarters of the points are shared. Five of six shared
// gives 5 * 4 = 20 against 6 * 3 = 18 and joins even at limit 0. Four of six gives 16 and does
// not, so that pair needs a limit of 2.
TEST(CanonicalClusters, PositionAndEndpointRules) {
  const std::vector<std::uint64_t> six{1, 3, 5, 7, 9, 11};
  struct Case {
    const char* name;
    std::vector<std::uint64_t> other;
    std::size_t limit;
    Groups groups;
  };
  const Case cases[] = {
      {"one inner pivot, limit 0: endpoints and 5 of 6 shared", {1, 3, 25, 7, 9, 11}, 0, {{0, 1}}},
      {"only the last pivot differs, limit 0", {1, 3, 5, 7, 9, 31}, 0, {{0}, {1}}},
      {"only the last pivot differs, limit 1", {1, 3, 5, 7, 9, 31}, 1, {{0, 1}}},
      {"only the first pivot differs, limit 0", {21, 3, 5, 7, 9, 11}, 0, {{0}, {1}}},
      {"two inner pivots, limit 1: 4 of 6 shared", {1, 23, 25, 7, 9, 11}, 1, {{0}, {1}}},
      {"two inner pivots, limit 2", {1, 23, 25, 7, 9, 11}, 2, {{0, 1}}},
      {"two inner pivots, limit 3", {1, 23, 25, 7, 9, 11}, 3, {{0, 1}}},
      {"three positions with the first, limit 3", {21, 23, 25, 7, 9, 11}, 3, {{0, 1}}},
      {"four positions, limit 3", {21, 23, 25, 27, 9, 11}, 3, {{0}, {1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(members({made(six), made(c.other)}, c.limit), c.groups) << c.name;
  }
  // Four points: three of four shared with both endpoints (12 >= 12).
  EXPECT_EQ(members({made({1, 3, 5, 7}, P::Zigzag), made({1, 13, 5, 7}, P::Zigzag)}, 0), (Groups{{0, 1}}));
}

TEST(CanonicalClusters, DifferentCountsNeverShareAndTiesJoinTheOlderCluster) {
  const std::vector<std::uint64_t> four{1, 3, 5, 7};
  // Each entry differs from the first in one respect: pattern, direction, rule set or number of
  // points.
  const std::vector<search::WaveCandidate> kinds{
      made(four, P::Zigzag), made(four, P::Flat), made(four, P::Zigzag, WaveDirection::Down),
      made(four, P::Zigzag, WaveDirection::Up, RuleSet::classic(3)), made({1, 3, 5, 7, 9, 11}, P::Zigzag)};
  // Limit 3 is generous enough to join four-point counts that share a single point, so it must be
  // the kind of the count that keeps these five apart.
  EXPECT_EQ(members(kinds, 3).size(), kinds.size());

  // The third candidate is within one position of both earlier clusters.
  const std::vector<search::WaveCandidate> tie{made({1, 3, 5, 7}, P::Zigzag), made({1, 3, 15, 17}, P::Zigzag),
                                       made({1, 3, 5, 17}, P::Zigzag)};
  // The first two differ in two positions and stay apart at limit 1. The third differs from the
  // first only in its last point and from the second only in its third point, so both would take
  // it, and the cluster founded earlier gets it.
  EXPECT_EQ(members(tie, 1), (Groups{{0, 2}, {1}}));

  const auto one = search::cluster::assign_clusters(std::vector<search::WaveCandidate>{made(four, P::Zigzag)}, 0);
  ASSERT_EQ(one.size(), 1u);
  // The id joins rule set, pattern, direction, pivot scale and the canonical member's key. The
  // argument of classic() is one below the version in the name, so classic(2) reads classic-v3.
  EXPECT_EQ(one[0].id, "cluster:classic-v3:zigzag:up:standard:1>3>5>7>");
  EXPECT_TRUE(search::cluster::assign_clusters(std::vector<search::WaveCandidate>{}, 0).empty());

  // Member order, not list order, picks the canonical member.
  std::vector<search::WaveCandidate> late_best{made(four, P::Zigzag), made({1, 13, 5, 7}, P::Zigzag)};
  // A count of 1000 lifts the second candidate above the first. It then founds the cluster,
  // becomes its canonical member and is listed first, while the indices still refer to the
  // unsorted input.
  late_best[1].priority.confirmed_point_count = 1000;
  const auto cl = search::cluster::assign_clusters(late_best, 0);
  ASSERT_EQ(cl.size(), 1u);
  EXPECT_EQ(cl[0].canonical_index, 1u);
  EXPECT_EQ(cl[0].member_indices, (std::vector<std::size_t>{1, 0}));
}

// Counting the clusters of some of the candidates where they stand gives
// what grouping those candidates alone gives: the members the count leaves
// out found no cluster, and the priority order, not the list order, decides
// which member founds one.
TEST(CanonicalClusters, CountOfSomeCandidatesIsThatOfThoseAlone) {
  std::vector<search::WaveCandidate> cs{made({1, 3, 5, 7}, P::Zigzag),   made({1, 3, 15, 17}, P::Zigzag),
                                        made({1, 3, 5, 17}, P::Zigzag),  made({1, 13, 5, 7}, P::Zigzag),
                                        made({2, 4, 6, 8}, P::Flat),     made({1, 3, 5, 7, 9, 11}),
                                        made({1, 3, 25, 7, 9, 11})};
  // The bridging count ranks first: alone with the two it bridges, it founds
  // the only cluster; after them in list order it would join the older one.
  cs[2].priority.confirmed_point_count = 1000;
  // The members are positions in the shared list above, not candidates of their own.
  struct Case {
    const char* name;
    std::vector<std::size_t> members;
    std::size_t limit;
  };
  const Case cases[] = {
      {"every candidate", {0, 1, 2, 3, 4, 5, 6}, 1},
      {"none", {}, 1},
      {"the bridge and the two it joins", {0, 1, 2}, 1},
      {"the two it joins without it", {0, 1}, 1},
      {"a canonical member left out", {1, 2, 3}, 1},
      {"different kinds", {3, 4, 5}, 0},
      {"near duplicates by shared endpoints", {5, 6}, 0},
  };
  for (const Case& c : cases) {
    std::vector<search::WaveCandidate> alone;
    // The copies keep the priorities they have in the full list, so both routes see the same
    // founding order.
    for (const std::size_t i : c.members) alone.push_back(cs[i]);
    EXPECT_EQ(search::cluster::count_clusters(cs, c.members, c.limit),
              search::cluster::assign_clusters(alone, c.limit).size())
        << c.name;
  }
  // Adding a candidate can lower the number of clusters. The bridge is founder here and takes in
  // both others, each one position away; without it those two differ in two positions and stand
  // alone. The count therefore cannot be built up by adding candidates one at a time.
  EXPECT_EQ(search::cluster::count_clusters(cs, std::vector<std::size_t>{0, 1, 2}, 1), 1u);
  EXPECT_EQ(search::cluster::count_clusters(cs, std::vector<std::size_t>{0, 1}, 1), 2u);
}

TEST(CandidateRanking, SeparationRankingAndBonusFigures) {
  // A lead of zero or less earns nothing, and from 1200 on the input stays at 10000. A lead of 1
  // gives 13, in line with 2000 / 150 = 13.3 with the fraction dropped.
  const std::pair<std::int64_t, scoring::Score> leads[] = {{-40, 0}, {0, 0}, {1, 13}, {150, 2000},
                                                           {550, 6000}, {1200, 10000}, {5000, 10000}};
  for (const auto& [lead, input] : leads) EXPECT_EQ(search::separation_input(lead).value(), input) << lead;

  struct Rank {
    scoring::Score fit, stability, ranking;
  };
  // A single point of fit survives the rounding and a single point of stability does not: (1, 0)
  // gives 1 and (0, 1) gives 0. Fit therefore weighs more than stability in the ranking score.
  for (const Rank& r : {Rank{10000, 10000, 10000}, Rank{1, 0, 1}, Rank{0, 1, 0}, Rank{9999, 10000, 9999}}) {
    EXPECT_EQ(search::ranking_score(r.fit, r.stability).value(), r.ranking) << r.fit << "/" << r.stability;
  }
  // A fit above 10000 is reported as a broken invariant. It is not clamped to the range.
  EXPECT_EQ(search::ranking_score(10001, 10000).error(),
            WaveAnalysisError(WaveAnalysisError::ScoringInvariant{"ranking-score", "ranking score out of range"}));

  // The figures are 500 divided by the number of items with the remainder dropped: 500 / 3 is 166,
  // 500 / 12 is 41 and 500 / 600 is 0. No items at all gives 0, so that case must be handled apart
  // from the division.
  const std::pair<std::size_t, std::uint16_t> bonuses[] = {{0, 0}, {1, 500}, {3, 166}, {12, 41}, {600, 0}};
  for (const auto& [items, bonus] : bonuses) EXPECT_EQ(search::soft_item_bonus(items), bonus) << items;
}

// On one shape a running flat displaces an expanded flat, and either displaces the plain flat; a
// zigzag on the same points is left alone. The list is edited in place with the survivors in their
// old order, and the statistics count what was removed.
TEST(CandidateRanking, SpecificFlatsSuppressTheirGeneralForms) {
  const std::vector<std::uint64_t> shape{1, 3, 5, 7};
  struct Case {
    const char* name;
    std::vector<P> patterns;
    std::vector<P> kept;
  };
  const Case cases[] = {
      {"flat and expanded flat", {P::Flat, P::ExpandedFlat}, {P::ExpandedFlat}},
      {"flat and running flat", {P::Flat, P::RunningFlat}, {P::RunningFlat}},
      {"expanded and running flat", {P::ExpandedFlat, P::RunningFlat}, {P::RunningFlat}},
      {"all three and a zigzag", {P::Zigzag, P::Flat, P::ExpandedFlat, P::RunningFlat}, {P::Zigzag, P::RunningFlat}},
  };
  for (const Case& c : cases) {
    std::vector<search::WaveCandidate> cs;
    for (P p : c.patterns) cs.push_back(made(shape, p));
    SearchStatistics stats;
    search::prefer_specific_flats(cs, stats);
    std::vector<P> kept;
    for (const auto& x : cs) kept.push_back(x.evaluation.pattern);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(stats.suppressed_flats, c.patterns.size() - c.kept.size()) << c.name;
  }
  // Another edge through the same points is another shape.
  std::vector<search::WaveCandidate> cs{made(shape, P::Flat), made(shape, P::ExpandedFlat)};
  // Candidates from the builder have no edge ids, which is why they counted as one shape above.
  // Setting an edge on one of them is enough to separate the two, although all four points agree.
  cs[1].edge_ids = {"other"};
  SearchStatistics stats;
  search::prefer_specific_flats(cs, stats);
  EXPECT_EQ(cs.size(), 2u);
}

// This overload takes whole candidates and drops the general flats before it groups, unlike the
// one in the cluster namespace, which takes a list of indices. A flat and its expanded form give 1
// here, whereas a zigzag and a flat on the same points give 2.
TEST(CandidateClusters, CountClustersCountsAfterTheSpecificFlatsAndLeavesTheListAlone) {
  struct Case {
    const char* name;
    std::vector<search::WaveCandidate> candidates;
    std::size_t limit;
    std::size_t clusters;
  };
  const Case cases[] = {
      {"none", {}, 0, 0},
      {"one", {made({1, 3, 5, 7, 9, 11})}, 0, 1},
      // One inner pivot apart: the endpoint rule joins them at limit 0.
      {"inner pivot", {made({1, 3, 5, 7, 9, 11}), made({1, 3, 6, 7, 9, 11})}, 0, 1},
      // Only the last pivot differs: apart at 0, together at 1.
      {"last pivot, limit 0", {made({1, 3, 5, 7, 9, 11}), made({1, 3, 5, 7, 9, 12})}, 0, 2},
      {"last pivot, limit 1", {made({1, 3, 5, 7, 9, 11}), made({1, 3, 5, 7, 9, 12})}, 1, 1},
      // Two inner pivots: four of six shared is too few for the endpoint rule.
      {"two inner, limit 1", {made({1, 3, 5, 7, 9, 11}), made({1, 4, 6, 7, 9, 11})}, 1, 2},
      {"two inner, limit 2", {made({1, 3, 5, 7, 9, 11}), made({1, 4, 6, 7, 9, 11})}, 2, 1},
      // The same points as a zigzag and a flat: two counts.
      {"zigzag and flat", {made({1, 3, 5, 7}, P::Zigzag), made({1, 3, 5, 7}, P::Flat)}, 3, 2},
      // A flat whose expanded form is also complete counts once: the general
      // form is set aside before the grouping.
      {"flat and expanded flat", {made({1, 3, 5, 7}, P::Flat), made({1, 3, 5, 7}, P::ExpandedFlat)}, 0, 1},
      {"three flats and a zigzag",
       {made({1, 3, 5, 7}, P::Flat), made({1, 3, 5, 7}, P::ExpandedFlat), made({1, 3, 5, 7}, P::RunningFlat),
        made({1, 3, 5, 7}, P::Zigzag)},
       0, 2},
  };
  for (const Case& c : cases) {
    // The copy is made first, so that the comparison below would show a flat removed from the
    // caller's own list and not just from a working copy.
    const auto before = c.candidates;
    EXPECT_EQ(search::count_clusters(c.candidates, c.limit), c.clusters) << c.name;
    ASSERT_EQ(c.candidates.size(), before.size()) << c.name;
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(c.candidates[i].evaluation.pattern, before[i].evaluation.pattern) << c.name;
    }
  }
}

// A pinned count: each anchor a labelled point at a pivot's time and price.
constraints::PinnedCandidate pinned_on(const search::WaveCandidate& c, std::vector<std::pair<std::uint8_t, std::size_t>> at,
                                       std::string rule_set = "classic-v3") {
  // Each pair gives a label code and the index of the pivot whose time and price the anchor takes.
  // Nothing checks that the two belong together, which lets a test put the label of wave three on
  // the pivot of wave two. The default rule set name is the one the builder's classic(2) has.
  constraints::PinnedCandidate pin;
  pin.id = "pin";
  pin.rule_set = std::move(rule_set);
  pin.pattern = c.evaluation.pattern;
  pin.direction = c.evaluation.direction;
  pin.lineage_id = "lineage";
  for (const auto& [label, index] : at) {
    const Pivot& p = c.pivots[index];
    pin.anchors.push_back({"a" + std::to_string(label), constraints::ConstraintStrength::Hard,
                           constraints::PointTarget{static_cast<PointLabel>(label), p.time_ms, p.price}});
  }
  return pin;
}

TEST(PinnedCandidates, MatchByRuleSetPatternDirectionAndEveryLabelledPoint) {
  // Labels by code: 0 origin, 1-5 one-five, 6-8 a-c, 9-10 d-e, 11-13 w-y, 14 z.
  const auto impulse = made({1, 3, 5, 7, 9, 11});
  const auto zigzag = made({1, 3, 5, 7}, P::Zigzag);
  const auto triangle = made({1, 3, 5, 7, 9, 11}, P::ContractingTriangle);
  const auto wxy = made({1, 3, 5, 7}, P::DoubleZigzag);
  const auto wxyxz = made({1, 3, 5, 7, 9, 11}, P::Wxyxz);
  const double tick = 0.01;
  // Shifts only the last anchor and works on its own copy of the pin. The target must be a point,
  // because std::get throws for another kind.
  const auto moved = [](constraints::PinnedCandidate pin, double by, std::int64_t later = 0) {
    auto& point = std::get<constraints::PointTarget>(pin.anchors.back().target);
    point.price += by;
    point.time_ms += later;
    return pin;
  };
  struct Case {
    const char* name;
    const search::WaveCandidate* candidate;
    constraints::PinnedCandidate pinned;
    bool matches;
  };
  auto other_direction = pinned_on(impulse, {{0, 0}});
  other_direction.direction = WaveDirection::Down;
  auto other_pattern = pinned_on(impulse, {{0, 0}});
  other_pattern.pattern = P::Diagonal;
  auto not_a_point = pinned_on(impulse, {{0, 0}});
  // The first anchor still matches, so it is the added pattern target that must make the whole pin
  // fail.
  not_a_point.anchors.push_back({"p", constraints::ConstraintStrength::Hard, constraints::PatternTarget{P::Impulse}});
  auto unlabelled = pinned_on(impulse, {{0, 0}});
  std::get<constraints::PointTarget>(unlabelled.anchors[0].target).label.reset();
  // Every anchor has to match, and with none given, rule set, pattern and direction decide alone.
  // The price may be off by half a tick, bound included: on the last pivot at 111, a shift of
  // 0.005 matches and 1e-9 more does not. Time has no such margin, so one millisecond is too much.
  // A label has to name a point of the pattern; wave one has no place on a zigzag.
  const Case cases[] = {
      {"every wave of the impulse", &impulse, pinned_on(impulse, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}), true},
      {"no anchors", &impulse, pinned_on(impulse, {}), true},
      {"another rule set", &impulse, pinned_on(impulse, {{0, 0}}, "classic-v2"), false},
      {"another direction", &impulse, other_direction, false},
      {"another pattern", &impulse, other_pattern, false},
      {"wave three on wave two's pivot", &impulse, pinned_on(impulse, {{3, 2}}), false},
      {"half a tick off", &impulse, moved(pinned_on(impulse, {{5, 5}}), tick * 0.5), true},
      {"beyond half a tick", &impulse, moved(pinned_on(impulse, {{5, 5}}), tick * 0.5 + 1e-9), false},
      {"another time", &impulse, moved(pinned_on(impulse, {{5, 5}}), 0, 1), false},
      {"a target that is no point", &impulse, not_a_point, false},
      {"a point without a label", &impulse, unlabelled, false},
      {"a, b, c of a zigzag", &zigzag, pinned_on(zigzag, {{6, 1}, {7, 2}, {8, 3}}), true},
      {"wave one on a zigzag", &zigzag, pinned_on(zigzag, {{1, 1}}), false},
      {"d, e of a triangle", &triangle, pinned_on(triangle, {{9, 4}, {10, 5}}), true},
      {"w, x, y of a double zigzag", &wxy, pinned_on(wxy, {{11, 1}, {12, 2}, {13, 3}}), true},
      {"z of a w-x-y-x-z", &wxyxz, pinned_on(wxyxz, {{14, 5}}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(search::matches_pinned_candidate(*c.candidate, c.pinned, tick), c.matches) << c.name;
  }
  // A d on a zigzag or a z on a double zigzag names no point of the count,
  // whatever its time and price: never a match.
  auto d_on_zigzag = pinned_on(zigzag, {{6, 1}});
  // Time and price are those of a real pivot of the zigzag, so the label is the only thing that
  // can refuse the match.
  d_on_zigzag.anchors.push_back({"d", constraints::ConstraintStrength::Hard,
                                 constraints::PointTarget{static_cast<PointLabel>(9), zigzag.pivots[3].time_ms,
                                                          zigzag.pivots[3].price}});
  EXPECT_FALSE(search::matches_pinned_candidate(zigzag, d_on_zigzag, tick));
  auto z_on_wxy = pinned_on(wxy, {{13, 3}});
  std::get<constraints::PointTarget>(z_on_wxy.anchors[0].target).label = static_cast<PointLabel>(14);
  EXPECT_FALSE(search::matches_pinned_candidate(wxy, z_on_wxy, tick));
  // A label past the count's points (wave five of a four-point impulse).
  const auto short_impulse = made({1, 3, 5, 7});
  // Pattern, direction and rule set agree, so the check does reach the label. Wave five would be
  // the pivot at index 5, and the short count has only indices 0 to 3; the answer must be no
  // match, without reading past the end of the list.
  auto five = pinned_on(impulse, {{5, 5}});
  EXPECT_FALSE(search::matches_pinned_candidate(short_impulse, five, tick));
}

TEST(ConstraintOutcome, HardConstraintIdsAreTheHardOnesSortedAndOnce) {
  constraints::AppliedConstraints applied;
  const PivotId pivot{PivotScale::Standard, 1000, PivotKind::Low};
  applied.anchors = {{"p-soft", pivot, constraints::ConstraintStrength::Soft, std::nullopt},
                     {"p2", pivot, constraints::ConstraintStrength::Hard, std::nullopt},
                     {"p10", pivot, constraints::ConstraintStrength::Hard, std::nullopt},
                     {"same", pivot, constraints::ConstraintStrength::Hard, std::nullopt}};
  // The order is that of plain string comparison, so "p10" comes before "p2". The soft anchor is
  // left out.
  EXPECT_EQ(search::hard_constraint_ids(applied), (std::vector<std::string>{"p10", "p2", "same"}));
  applied.pattern_constraint_id = "pattern";
  // The capital letter puts this id ahead of the lower-case ones in the sorted result. Pattern and
  // direction constraints are listed along with the hard anchors.
  applied.direction_constraint_id = "Direction";
  applied.pinned_candidate = constraints::PinnedCandidate{};
  // The pin uses the id that an anchor already has, and the result must show it once.
  applied.pinned_candidate->id = "same";
  EXPECT_EQ(search::hard_constraint_ids(applied),
            (std::vector<std::string>{"Direction", "p10", "p2", "pattern", "same"}));
  EXPECT_EQ(search::hard_constraint_ids(constraints::AppliedConstraints{}), std::vector<std::string>{});
}

TEST(RuleFindings, ViolatedRuleCodesAreTheFailedOnesInFindingOrder) {
  const auto finding = [](HardRuleId id, RuleStatus status) {
    RuleFinding f;
    f.rule_id = id;
    f.status = status;
    return f;
  };
  const std::vector<RuleFinding> findings = {finding(4, RuleStatus::Failed), finding(1, RuleStatus::Passed),
                                             finding(2, RuleStatus::Failed), finding(4, RuleStatus::Failed),
                                             finding(0, RuleStatus::Passed)};
  // Rule 4 failed twice and appears twice, and it stays ahead of rule 2. The result is neither
  // sorted nor stripped of repeats, unlike the constraint ids above.
  EXPECT_EQ(search::collect_failed_rule_ids(findings), (std::vector<HardRuleId>{4, 2, 4}));
  // The subspan holds just the second finding, which passed, so there is nothing to collect.
  EXPECT_EQ(search::collect_failed_rule_ids(std::span(findings).subspan(1, 1)), std::vector<HardRuleId>{});
}

// Up impulses from the lows at 100, 104 and 112 of a rising chain.
ScaleGraph three_impulses() { return testing::chain_graph({100, 110, 104, 120, 112, 130, 122, 140, 132, 150}); }

// Searches the fixed chain for impulses alone, so that the tests can count on exactly three ranked
// candidates under the default settings. A seed pool limit of 0 is used where the pool plays no
// part.
WaveResult<search::SearchOutcome> impulses(std::uint64_t seed_pool_limit, SearchSettings s = testing::roomy_settings()) {
  return search::run_beam_search(three_impulses(), testing::only_pattern(RuleSet::classic(0), P::Impulse), 0.01, s,
                                 nullptr, 0, seed_pool_limit, nullptr);
}

TEST(CandidateRanking, ProjectedRecordsCarryTheProjectionCopiesAndScores) {
  const auto outcome = impulses(0);
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->candidates.empty());
  const search::RankedCandidate& first = outcome->candidates.front();
  // The ranking is put together from the scores and records of the finished candidate, so
  // projecting it again has to give back what the search gave.
  search::CandidateRanking ranking{first.fit_evidence,    first.stability_evidence, first.fit_score,
                                   first.stability_score, first.ranking_score,      first.rule_set};
  // The same inputs make the same record, under any rank and cluster id given.
  const auto again = search::project_ranked_candidate(RuleSet::classic(0), 7, "cluster:x", first.candidate, ranking, 0.01);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->rank, 7u);
  EXPECT_EQ(again->cluster_id, "cluster:x");
  // The rank and cluster id passed in differ from the original ones, yet the projection is equal,
  // so neither may enter it.
  EXPECT_EQ(again->projection, first.projection);
  EXPECT_EQ(again->projection.projection_id,
            std::string(projection::registry::projection_version(RuleSet::classic(0))) + ":" + first.candidate.evaluation.candidate_key);
  EXPECT_EQ(again->candidate.evaluation.candidate_key, first.candidate.evaluation.candidate_key);
  EXPECT_EQ(again->candidate.priority, first.candidate.priority);
  EXPECT_EQ(again->fit_evidence, first.fit_evidence);
  EXPECT_EQ(again->stability_evidence, first.stability_evidence);
  EXPECT_EQ(again->fit_score, first.fit_score);
  EXPECT_EQ(again->stability_score, first.stability_score);
  EXPECT_EQ(again->ranking_score, first.ranking_score);
  EXPECT_EQ(again->rule_set, first.rule_set);

  // The projection's refusal is the record's: a count that is not hard-valid,
  // or one judged under another rule set.
  search::WaveCandidate broken = first.candidate;
  broken.evaluation.hard_valid = false;
  const auto invalid = search::project_ranked_candidate(RuleSet::classic(0), 1, "c", broken, ranking, 0.01);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().is<WaveAnalysisError::ProjectionInvariant>());
  // The candidate was judged under classic(0). Projecting it with classic(1) must fail even though
  // the count itself is valid.
  const auto other = search::project_ranked_candidate(RuleSet::classic(1), 1, "c", first.candidate, ranking, 0.01);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is<WaveAnalysisError::ProjectionInvariant>());
}

TEST(CandidateRanking, SeedPoolKeepsTheSmallestIdsAndSaysWhenItCut) {
  // The pool is cut by id, not by rank, and comes out in rising id order. A limit of 3 for three
  // candidates cuts nothing and leaves the flag unset, and the smaller pool is then the beginning
  // of the larger one.
  const auto two = impulses(2);
  ASSERT_TRUE(two) << two.error().message();
  ASSERT_EQ(two->statistics.ranked_candidates, 3u);
  ASSERT_EQ(two->seed_pool.size(), 2u);
  EXPECT_TRUE(two->seed_pool_truncated);
  EXPECT_LT(two->seed_pool[0].candidate_id, two->seed_pool[1].candidate_id);
  const auto all = impulses(3);
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->seed_pool_truncated);
  ASSERT_EQ(all->seed_pool.size(), 3u);
  EXPECT_EQ(all->seed_pool[0], two->seed_pool[0]);
  EXPECT_EQ(all->seed_pool[1], two->seed_pool[1]);
  EXPECT_GT(all->seed_pool[2].candidate_id, two->seed_pool[1].candidate_id);
}

// Looks only in the last stability record, which is the one about the competition, so the list
// must not be empty. A key that is absent gives null, and the callers dereference the result at
// once, so they may ask only for keys that the record holds.
const EvidenceValue* detail(const std::vector<scoring::ScoreEvidence>& stability, std::string_view key) {
  for (const auto& v : stability.back().measurements) {
    if (v.key == key) return &v;
  }
  return nullptr;
}

TEST(CandidateRanking, CompetitionEvidenceNamesTheStrongestOtherCluster) {
  const auto out = impulses(0);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->candidates.size(), 3u);
  EXPECT_FALSE(out->truncated);
  EXPECT_EQ(out->statistics.truncated_competitions, 0u);
  // The pointers refer to entries of the outcome's list, which has to stay unchanged while they
  // are in use.
  std::vector<const search::RankedCandidate*> all;
  for (const auto& r : out->candidates) all.push_back(&r);
  for (const auto* r : all) {
    ASSERT_EQ(r->stability_evidence.size(), 5u);
    const auto& item = r->stability_evidence.back();
    EXPECT_EQ(item.guideline, scoring::GuidelineCode::StbG005);
    EXPECT_EQ(std::get<bool>(detail(r->stability_evidence, "opponentPresent")->value), true);
    // The opponent is the best fit among the other two.
    const search::RankedCandidate* best = nullptr;
    // On equal fits the first one found is kept. That does not matter for the check, since the
    // margin depends only on the fit.
    for (const auto* o : all) {
      if (o != r && (best == nullptr || o->fit_score > best->fit_score)) best = o;
    }
    // The subtraction is done in a signed type because the margin is negative for a candidate
    // whose best opponent fits better. Such a margin is recorded as it is, while the score made
    // from it is 0.
    const std::int64_t margin = static_cast<std::int64_t>(r->fit_score) - best->fit_score;
    EXPECT_EQ(std::get<std::int64_t>(detail(r->stability_evidence, "signedMarginBasisPoints")->value), margin);
    EXPECT_EQ(item.raw_score, search::separation_input(margin).value());
    EXPECT_EQ(r->ranking_score, search::ranking_score(r->fit_score, r->stability_score).value());
  }
  // Ranks follow the representative order.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->rank, i + 1);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1]->ranking_score, all[i]->ranking_score);
}

TEST(CandidateRanking, TruncationMakesEveryCompetitionUnavailable) {
  SearchSettings s = testing::roomy_settings();
  s.beam_width = 1;  // beam pruning is only a note: the result is not truncated
  // Two evaluations are too few to complete the search of this chain, so the evaluation budget is
  // the reason that the records have to name.
  s.max_evaluations = 2;
  s.max_completed = 2;
  s.top_k = 2;
  const auto out = impulses(0, s);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->truncated);
  // After a cut nobody can tell whether a stronger opponent was missed. Every competition is
  // therefore marked unavailable and scores 0, in contrast to the full score of a candidate that
  // has no opponent after a complete search.
  EXPECT_EQ(out->statistics.truncated_competitions, out->statistics.ranked_candidates);
  for (const auto& r : out->candidates) {
    EXPECT_EQ(std::get<std::string>(detail(r.stability_evidence, "truncationReason")->value), "evaluationBudget");
    EXPECT_EQ(std::get<std::string>(detail(r.stability_evidence, "opponentCandidateId")->value), "unavailable");
    EXPECT_EQ(r.stability_evidence.back().raw_score, 0);
  }
}

TEST(CandidateRanking, ASingleCandidateHasNoOpponent) {
  SearchSettings s = testing::roomy_settings();
  s.primary_anchor_limit = 9;
  s.fallback_anchor_limit = 9;
  const auto out = search::run_beam_search(testing::chain_graph({100, 110, 104, 120, 112, 130}),
                                           testing::only_pattern(RuleSet::classic(0), P::Impulse), 0.01, s, nullptr,
                                           0, 0, nullptr);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->candidates.size(), 1u);
  const auto& ev = out->candidates[0].stability_evidence;
  EXPECT_EQ(std::get<bool>(detail(ev, "opponentPresent")->value), false);
  EXPECT_EQ(std::get<std::string>(detail(ev, "opponentCandidateId")->value), "none");
  EXPECT_EQ(std::get<std::string>(detail(ev, "truncationReason")->value), "none");
  // An unopposed candidate gets the full 10000. The reason "none" and the opponent "none" tell
  // this case from a truncated one, where the opponent reads "unavailable".
  EXPECT_EQ(ev.back().raw_score, 10000);
  // It ends at the last node: the output list keeps it, the current list drops it.
  EXPECT_TRUE(out->current_candidates.empty());
  EXPECT_TRUE(out->settled_candidates.empty());
}

// Twenty counts ending at the last node, each its own cluster, and a second
// member of the first: the current list stops at sixteen, one per cluster.
TEST(CandidateRanking, CurrentCandidatesHoldAtMostSixteenClusters) {
  std::vector<search::WaveCandidate> cs;
  // For k = 0 the bars are 1, 2, 3, 100 and for k = 1 they are 4, 5, 6, 100. Any two of these
  // counts share only the last point, so they differ in three of four positions and stay apart at
  // limit 1.
  for (std::uint64_t k = 0; k < 20; ++k) cs.push_back(made({3 * k + 1, 3 * k + 2, 3 * k + 3, 100}, P::Zigzag));
  cs.push_back(made({1, 2, 5, 100}, P::Zigzag));  // one position from the first
  for (auto& c : cs) {
    c.edge_ids = {"a", "b", "c"};  // three clean legs
    c.evaluation.hard_valid = true;
  }
  std::vector<PivotId> nodes;
  for (const auto& c : cs) {
    for (const auto& p : c.pivots) nodes.push_back(p.id);
  }
  // std::unique removes only neighbouring repeats, so the sort has to come first. The pivot at bar
  // 100 occurs in each candidate and would otherwise be indexed many times.
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  const NodeIndex index = search::build_node_index(nodes);
  search::RankingContext rc;
  // The context stores only the address, so the index has to live at least until the ranking is
  // done.
  rc.node_index_map = &index;
  rc.last_node_index = nodes.size() - 1;
  rc.tick_size = 0.01;
  // An output size of 0 leaves the main list out of play, yet the current list must still fill up
  // to its own limit.
  const auto out = search::rank_candidates(cs, {}, 0, 1, rc, search::OpponentSearch::Linear);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->statistics.clusters, 20u);
  ASSERT_EQ(out->current_candidates.size(), search::kMaxCurrentCandidates);
  std::set<std::string> clusters;
  for (const auto& r : out->current_candidates) clusters.insert(r.cluster_id);
  // As many different cluster ids as entries means that no cluster appears twice, so the added
  // second member of the first cluster has not taken a place.
  EXPECT_EQ(clusters.size(), search::kMaxCurrentCandidates);
  EXPECT_TRUE(out->settled_candidates.empty());
}

// The completed counts of a rising seven-wave chain and the ranking context
// over its nodes: enough clusters for several output lists.
struct ChainCounts {
  std::vector<search::WaveCandidate> completed;
  NodeIndex index;
  search::RankingContext context;
  // Set to false if any anchor search reports that it did not finish. The tests assert it before
  // they compare rankings, since a partly searched chain would give fewer counts than they rely
  // on.
  bool every_anchor_searched = true;
};

ChainCounts chain_counts() {
  const ScaleGraph g = testing::chain_graph({100, 110, 104, 120, 112, 130, 122, 140, 132, 150, 141, 160, 150, 171});
  const SearchGraph sg = search::build_search_graph(g, 0.01).value();
  search::SearchContext ctx;
  ctx.definition = rule_set_definition(RuleSet::classic(2)).value();
  ctx.graph = &sg;
  ctx.tick_size = 0.01;
  ctx.settings = testing::roomy_settings();
  bool searched = true;
  // The short circuit stops searching after the first anchor that reports false. The completed
  // counts of all anchors gather in the one search context.
  for (const PivotId& id : sg.nodes) searched = searched && search::search_anchor(ctx, id, false).value();
  // The address of the index is not stored in the context here, because it would be that of a
  // local object. Each test sets it to the index in its own copy.
  ChainCounts out{std::move(ctx.completed), search::build_node_index(sg.nodes), {}, searched};
  out.context.last_node_index = sg.nodes.size() - 1;
  out.context.tick_size = 0.01;
  return out;
}

// Only output candidates carry evidence: whichever list a candidate is output
// in, and however few are output, its records are the same, complete, and
// add up to its scores; the statistics still count every candidate's records.
TEST(CandidateRanking, EvidenceOfAnOutputCandidateDoesNotDependOnWhatElseIsOutput) {
  ChainCounts chain = chain_counts();
  ASSERT_TRUE(chain.every_anchor_searched);
  chain.context.node_index_map = &chain.index;
  // One ranking shows up to 64 candidates and the other a single one; input and context are the
  // same, so differences in a candidate's records could only come from the output size.
  const auto wide = search::rank_candidates(chain.completed, {}, 64, 1, chain.context);
  const auto narrow = search::rank_candidates(chain.completed, {}, 1, 1, chain.context);
  ASSERT_TRUE(wide) << wide.error().message();
  ASSERT_TRUE(narrow) << narrow.error().message();
  ASSERT_GT(wide->candidates.size(), 2u);
  // Evidence is counted for candidates that are not output as well, so this total must not shrink
  // with the list.
  EXPECT_EQ(narrow->statistics.score_evidence_items, wide->statistics.score_evidence_items);

  std::map<std::string, const search::RankedCandidate*> by_key;
  for (const auto& r : wide->candidates) by_key[r.candidate.evaluation.candidate_key] = &r;
  std::size_t compared = 0;
  for (const auto* list : {&narrow->candidates, &narrow->current_candidates, &narrow->settled_candidates}) {
    for (const auto& r : *list) {
      ASSERT_FALSE(r.fit_evidence.empty());
      ASSERT_FALSE(r.stability_evidence.empty());
      std::uint32_t sum = 0;
      // The contributions of the records have to add up exactly to the score. A remainder lost in
      // rounding would show up here.
      for (const auto& e : r.stability_evidence) sum += e.contribution;
      EXPECT_EQ(sum, r.stability_score) << r.candidate.evaluation.candidate_key;
      const auto found = by_key.find(r.candidate.evaluation.candidate_key);
      // A candidate that is missing from the wide main list has no partner to compare with, so it
      // is passed over and not counted.
      if (found == by_key.end()) continue;
      ++compared;
      EXPECT_EQ(r.fit_evidence, found->second->fit_evidence);
      EXPECT_EQ(r.stability_evidence, found->second->stability_evidence);
      EXPECT_EQ(r.ranking_score, found->second->ranking_score);
    }
  }
  EXPECT_GT(compared, 1u);  // the current or settled lists hold more than the one top candidate
}

// A candidate shown in more than one list (settled and output, current and
// settled) is projected once: each list's entry still carries the whole
// record, as projecting that candidate alone gives it, under its own rank.
TEST(CandidateRanking, ACandidateInSeveralListsCarriesItsWholeRecordInEach) {
  ChainCounts chain = chain_counts();
  ASSERT_TRUE(chain.every_anchor_searched);
  chain.context.node_index_map = &chain.index;
  for (const std::size_t top_k : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    const auto out = search::rank_candidates(chain.completed, {}, top_k, 1, chain.context);
    ASSERT_TRUE(out) << out.error().message();
    std::map<std::string, std::size_t> lists_of;
    for (const auto* list : {&out->candidates, &out->current_candidates, &out->settled_candidates}) {
      std::uint64_t last_rank = 0;
      for (const search::RankedCandidate& r : *list) {
        const std::string& key = r.candidate.evaluation.candidate_key;
        ++lists_of[key];
        // Ranks must rise inside each list, but they may have gaps in the current and settled
        // lists. Only the main list has to run 1, 2, 3 without a break.
        EXPECT_GT(r.rank, last_rank) << key;
        last_rank = r.rank;
        search::CandidateRanking ranking{r.fit_evidence,    r.stability_evidence, r.fit_score,
                                         r.stability_score, r.ranking_score,      r.rule_set};
        // The entry's own rank and cluster id are passed on, so the record made alone differs from
        // the listed one only if something was lost when the projection was shared.
        const auto alone = search::project_ranked_candidate(RuleSet::classic(2), r.rank, r.cluster_id, r.candidate,
                                                            ranking, 0.01);
        ASSERT_TRUE(alone) << key;
        EXPECT_EQ(r.projection, alone->projection) << key;
        EXPECT_FALSE(r.projection.evidence.empty()) << key;
        EXPECT_FALSE(r.fit_evidence.empty()) << key;
        EXPECT_FALSE(r.stability_evidence.empty()) << key;
      }
    }
    for (std::size_t k = 0; k < out->candidates.size(); ++k) EXPECT_EQ(out->candidates[k].rank, k + 1);
    // Without a candidate in two lists the test would pass without touching the case it is meant
    // for, so the overlap itself is asserted for each output size.
    EXPECT_TRUE(std::any_of(lists_of.begin(), lists_of.end(), [](const auto& e) { return e.second > 1; }))
        << "top " << top_k << ": no candidate is shown in two lists";
  }
}

// A ranking that files its records, and later ones that take them, of the
// same counts with one dropped or renamed: an output count whose competition
// is unchanged (its opponent was not that count) shares the weighted records
// it was output with, and one whose opponent went or took another id is
// weighed again, even when its stability score stays (a lead beyond the
// curve's last knot saturates; a renamed opponent keeps its fit). Every
// entry's records are those of a ranking that keeps nothing.
TEST(CandidateRanking, KeptRecordsLendTheirWeightedRecordsOnlyWhileTheCompetitionStays) {
  ChainCounts chain = chain_counts();
  ASSERT_TRUE(chain.every_anchor_searched);
  chain.context.node_index_map = &chain.index;
  search::AnchorReuse first;
  // The context is copied so that the plain one never gets a store. Ranking with the plain context
  // then gives a result that takes nothing from an earlier run.
  search::RankingContext keeping = chain.context;
  keeping.reuse = &first;
  const auto before = search::rank_candidates(chain.completed, {}, 64, 1, keeping);
  ASSERT_TRUE(before) << before.error().message();
  ASSERT_GT(before->candidates.size(), 2u);
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed" : "dropped");
    std::size_t shared = 0, weighed = 0, weighed_at_the_same_score = 0;
    for (const search::RankedCandidate& changed : before->candidates) {
      const std::string& key_changed = changed.candidate.evaluation.candidate_key;
      SCOPED_TRACE(key_changed);
      std::vector<search::WaveCandidate> rest;
      // The other candidates keep their places and priorities. A dropped one is left out, while a
      // renamed one stays in place under a longer key, so its fit and its points do not change.
      for (const search::WaveCandidate& c : chain.completed) {
        if (c.evaluation.candidate_key != key_changed) {
          rest.push_back(c);
        } else if (renamed) {
          rest.push_back(c);
          rest.back().evaluation.candidate_key += "~";
        }
      }
      // Each changed candidate gets a new store with the first ranking's records as the earlier
      // ones, so every pass starts from the same records and not from those of the pass before.
      search::AnchorReuse second;
      second.earlier = first.made;
      second.made->origin = first.made->origin;
      keeping.reuse = &second;
      const auto after = search::rank_candidates(rest, {}, 64, 1, keeping);
      const auto fresh = search::rank_candidates(rest, {}, 64, 1, chain.context);
      ASSERT_TRUE(after) << after.error().message();
      ASSERT_TRUE(fresh) << fresh.error().message();
      using List = std::vector<search::RankedCandidate>;
      const std::pair<const List*, const List*> lists[] = {{&after->candidates, &fresh->candidates},
                                                          {&after->current_candidates, &fresh->current_candidates},
                                                          {&after->settled_candidates, &fresh->settled_candidates}};
      for (const auto& [taken, made] : lists) {
        ASSERT_EQ(taken->size(), made->size());
        for (std::size_t k = 0; k < taken->size(); ++k) {
          const search::RankedCandidate& t = (*taken)[k];
          const std::string& key = t.candidate.evaluation.candidate_key;
          EXPECT_EQ(key, (*made)[k].candidate.evaluation.candidate_key);
          EXPECT_EQ(t.stability_evidence, (*made)[k].stability_evidence) << key;
          EXPECT_EQ(t.fit_evidence, (*made)[k].fit_evidence) << key;
          EXPECT_EQ(t.stability_score, (*made)[k].stability_score) << key;
          // The renamed candidate has no record under its new key and is passed over here; its
          // evidence has already been compared with the fresh ranking above.
          const auto record = first.made->ranked.find(key);
          if (record == first.made->ranked.end()) continue;
          // This asks whether both lists are one shared object, not whether they are equal. Equal
          // content was checked above and would also hold for records weighed again.
          if (t.stability_evidence.shares_with(record->second->weighted_stability)) {
            ++shared;
          } else {
            ++weighed;
            weighed_at_the_same_score += t.stability_score == record->second->weighted_score ? 1 : 0;
          }
        }
      }
    }
    // Each of the three outcomes has to occur at least once, for dropped and for renamed
    // candidates alike. Otherwise a ranking that always shared its records, or one that never did,
    // could pass unnoticed.
    EXPECT_GT(shared, 0u);
    EXPECT_GT(weighed, 0u);
    EXPECT_GT(weighed_at_the_same_score, 0u);
  }
}

TEST(CandidateRanking, LinearOpponentSearchAgreesWithTheQuadraticWalk) {
  ChainCounts chain = chain_counts();
  ASSERT_TRUE(chain.every_anchor_searched);
  chain.context.node_index_map = &chain.index;
  ASSERT_GE(chain.completed.size(), 4u);
  const auto linear =
      search::rank_candidates(chain.completed, {}, 64, 1, chain.context, search::OpponentSearch::Linear);
  const auto quadratic =
      search::rank_candidates(chain.completed, {}, 64, 1, chain.context, search::OpponentSearch::Quadratic);
  ASSERT_TRUE(linear);
  ASSERT_TRUE(quadratic);
  ASSERT_EQ(linear->candidates.size(), quadratic->candidates.size());
  for (std::size_t i = 0; i < linear->candidates.size(); ++i) {
    // The opponent and the margin are part of the stability evidence, so equal evidence means that
    // both searches came to the same competition for each candidate. The quadratic walk serves as
    // the reference for the faster one.
    EXPECT_EQ(linear->candidates[i].stability_evidence, quadratic->candidates[i].stability_evidence);
  }
}

}  // namespace
}  // namespace vd::wave_core
