/*
 * Checks how a list of wave candidates is ordered, renumbered and cut, and which candidates count
 * as current. Small builders fill in just the members the tests depend on. order_candidates and
 * mark_current_candidates both change the list in place, so the tests read ids, ranks and flags
 * back from it afterwards. One test runs the two in that order on a list that shares its
 * candidates with an earlier one, which has to keep its values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "wave/model/ordering.hpp"

namespace vd::wave_types {
namespace {

// The ranking score is 50 unless a test gives one, so candidates tie on it by default and ranks or
// later tie-breakers decide.
PublicCandidate candidate(std::string id, std::uint64_t rank, double ranking = 50, std::string kind = "simple",
                          std::string pattern = "impulse") {
  PublicCandidate c;
  c.id = std::move(id);
  c.rank = rank;
  c.scores.ranking = ranking;
  c.kind = std::move(kind);
  c.pattern_type = std::move(pattern);
  return c;
}

std::vector<std::string> ids(const std::vector<PublicCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.id);
  return out;
}

std::vector<std::uint64_t> ranks(const std::vector<PublicCandidate>& list) {
  std::vector<std::uint64_t> out;
  for (const auto& c : list) out.push_back(c.rank);
  return out;
}

// Incoming ranks count only when they are all set and all different; one 0 or one repeat sends the
// whole list to score order. With scores 90, 10 and 50, ranks 3, 1, 2 give b, c, a, but with b at
// rank 0 the scores give a, c, b.
TEST(CandidateOrder, DistinctRanksKeepRankOrderElseScoresDecide) {
  const struct {
    const char* name;
    std::vector<PublicCandidate> in;
    std::vector<std::string> out;
  } cases[] = {
      {"distinct ranks", {candidate("a", 3, 90), candidate("b", 1, 10), candidate("c", 2, 50)}, {"b", "c", "a"}},
      {"a rank of 0", {candidate("a", 3, 90), candidate("b", 0, 10), candidate("c", 2, 50)}, {"a", "c", "b"}},
      {"a repeated rank", {candidate("a", 2, 10), candidate("b", 2, 90), candidate("c", 1, 50)}, {"b", "c", "a"}},
      // NaN sorts as the greatest in the total order, so it comes first when descending.
      {"NaN ranking", {candidate("a", 0, 10), candidate("b", 0, std::nan("")), candidate("c", 0, 50)},
       {"b", "c", "a"}},
  };
  for (const auto& c : cases) {
    auto list = c.in;
    order_candidates(list, 10, {});
    EXPECT_EQ(ids(list), c.out) << c.name;
    // The ranks are rewritten as 1, 2, 3 by final position, so a 0 or a repeat does not survive
    // the call.
    EXPECT_EQ(ranks(list), (std::vector<std::uint64_t>{1, 2, 3})) << c.name;
  }
}

// b leads on stability 20 and c follows on fit 20. a and d differ in nothing but their id, so they
// end in id order although d was put in first.
TEST(CandidateOrder, EqualRankingFallsBackToStabilityFitRankAndId) {
  auto a = candidate("a", 0, 50);
  auto b = candidate("b", 0, 50);
  auto c = candidate("c", 0, 50);
  auto d = candidate("d", 0, 50);
  b.scores.stability = 20;
  c.scores.fit = 20;
  d.rank = 0;
  a.rank = 0;
  std::vector<PublicCandidate> list{d, c, b, a};
  order_candidates(list, 10, {});
  EXPECT_EQ(ids(list), (std::vector<std::string>{"b", "c", "a", "d"}));
}

TEST(CandidateOrder, ElevenCandidatesGiveAWindowOfFiveAndACutToTheLimit) {
  std::vector<PublicCandidate> list;
  for (int i = 0; i < 8; ++i) list.push_back(candidate("s" + std::to_string(i), i + 1));
  list.push_back(candidate("c0", 9, 0, "combination", "wxy"));
  list.push_back(candidate("c1", 10, 0, "combination", "doubleZigzag"));
  list.push_back(candidate("c2", 11, 0, "combination", "wxyxz"));
  // The window places go to c0, c1, c2, s0 and s1, and are then put in rank order, which shows s0
  // and s1 first. The three places left take s2, s3 and s4; s5 to s7 fall past the limit.
  order_candidates(list, 8, {});
  // Three combination patterns lead, then the best two others fill the window of 5.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"s0", "s1", "c0", "c1", "c2", "s2", "s3", "s4"}));
  EXPECT_EQ(ranks(list), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(CandidateOrder, SpreadPicksOneCandidatePerCombinationPattern) {
  std::vector<PublicCandidate> list{
      candidate("A1", 1, 0, "combination", "A"), candidate("A2", 2, 0, "combination", "A"),
      candidate("B", 3, 0, "combination", "B"),  candidate("C", 4, 0, "combination", "C"),
      candidate("D", 5, 0, "combination", "D"),  candidate("E", 6, 0, "combination", "E"),
  };
  // Five patterns compete, but the spread takes four: A1, B, C and D. The fifth place goes to A2,
  // the best one left, so in rank order the window reads A1, A2, B, C, D with E behind it, the
  // same as the input.
  order_candidates(list, 6, {});
  EXPECT_EQ(ids(list), (std::vector<std::string>{"A1", "A2", "B", "C", "D", "E"}));

  // With simple candidates in front, the four patterns are picked and the
  // fifth place goes to the best remaining candidate.
  std::vector<PublicCandidate> mixed{candidate("s1", 1), candidate("s2", 2)};
  // The call above left ranks 1 to 6, so adding 2 gives 3 to 8. Without the shift they would
  // repeat the ranks of s1 and s2, and the sort would switch to scores.
  for (auto& c : list) {
    c.rank += 2;
    mixed.push_back(c);
  }
  order_candidates(mixed, 8, {});
  EXPECT_EQ(ids(mixed), (std::vector<std::string>{"s1", "A1", "B", "C", "D", "s2", "A2", "E"}));
}

TEST(CandidateOrder, WithoutCombinationsTheOrderStays) {
  std::vector<PublicCandidate> list{candidate("a", 2), candidate("b", 1), candidate("c", 3)};
  order_candidates(list, 3, {});
  EXPECT_EQ(ids(list), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(CandidateOrder, ARecursiveCandidateIsMovedIntoTheWindow) {
  // One classic and one combination candidate: limit 1, window 1, no spread.
  std::vector<PublicCandidate> list{candidate("simple", 1), candidate("combo", 2, 0, "combination", "wxy")};
  order_candidates(list, 1, RecursiveCandidateIds{"combo"});
  EXPECT_EQ(ids(list), (std::vector<std::string>{"combo"}));
  EXPECT_EQ(list[0].rank, 1u);

  // Already in view: nothing moves.
  std::vector<PublicCandidate> kept{candidate("a", 1), candidate("b", 2), candidate("c", 3)};
  order_candidates(kept, 3, RecursiveCandidateIds{"a", "c"});
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"a", "b", "c"}));

  // Window 5 of 7: the first recursive one behind it takes place 5.
  std::vector<PublicCandidate> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back(candidate("k" + std::to_string(i), i));
  // One candidate moves: k6 takes place 5, k5 slips to 6 and k7 stays last. The ids are given k7
  // first, so it is the list order that picks k6.
  order_candidates(seven, 7, RecursiveCandidateIds{"k7", "k6"});
  EXPECT_EQ(ids(seven), (std::vector<std::string>{"k1", "k2", "k3", "k4", "k6", "k5", "k7"}));
}

PublicPivot pivot(std::string id, std::string state = "confirmed") {
  PublicPivot p;
  p.id = std::move(id);
  p.state = std::move(state);
  return p;
}

PublicCandidate ending(std::string id, std::string last_pivot, std::optional<std::uint64_t> endpoint,
                       std::uint64_t rank = 1) {
  PublicCandidate c = candidate(std::move(id), rank);
  c.pivot_ids = {"p0", std::move(last_pivot)};
  c.endpoint_bar_index = endpoint;
  return c;
}

// The end has to lie at most 8 bars before the last bar, here 100, so 92 passes and 91 does not.
// p1 fails even at bar 99 because p2 and p3 follow it.
TEST(CurrentCandidate, EndsNearTheRightEdgeOnTheLastTwoPivots) {
  const std::vector<PublicPivot> pivots{pivot("p0"), pivot("p1"), pivot("p2"), pivot("p3")};
  const struct {
    const char* name;
    std::string last_pivot;
    std::optional<std::uint64_t> endpoint;
    bool current;
  } cases[] = {
      {"last pivot, 8 bars before", "p3", 92, true},
      {"second to last, 8 bars before", "p2", 92, true},
      {"9 bars before", "p3", 91, false},
      {"third to last", "p1", 99, false},
      {"after the last bar", "p3", 101, false},
      {"no endpoint", "p3", std::nullopt, false},
      {"unknown pivot", "zz", 100, false},
  };
  for (const auto& c : cases) {
    std::vector<PublicCandidate> list{ending("x", c.last_pivot, c.endpoint)};
    const auto chosen = mark_current_candidates(list, pivots, 100);
    EXPECT_EQ(list[0].is_current, c.current) << c.name;
    EXPECT_EQ(chosen.has_value(), c.current) << c.name;
  }
}

TEST(CurrentCandidate, ADevelopingEndBeatsAConfirmedOneAndNothingWithoutBarsOrPivots) {
  const std::vector<PublicPivot> pivots{pivot("p0"), pivot("p1"), pivot("p2"), pivot("p3", "developing")};
  // Equal pivots after the end: a candidate whose terminal is developing
  // wins over a confirmed one with a better rank.
  std::vector<PublicCandidate> list{ending("confirmed", "p3", 99, 1), ending("developing", "p3", 99, 2)};
  list[0].confirmation.terminal_pivot = "confirmed";
  list[1].confirmation.terminal_pivot = "developing";
  EXPECT_EQ(mark_current_candidates(list, pivots, 100), std::optional<std::string>("developing"));
  // The loser is flagged too: the flag marks a candidate that qualifies, while the returned id
  // names just the best one.
  EXPECT_TRUE(list[0].is_current);

  // Same pivots after, same state: nearer the last bar, then rank, then id.
  std::vector<PublicCandidate> ties{ending("b", "p3", 95, 2), ending("a", "p3", 95, 2), ending("c", "p3", 97, 1)};
  EXPECT_EQ(mark_current_candidates(ties, pivots, 100), std::optional<std::string>("c"));
  // With c moved to bar 95 all three are equally near, so its rank 1 decides. Giving it rank 2
  // next leaves the ids, and a comes first.
  ties[2].endpoint_bar_index = 95;
  EXPECT_EQ(mark_current_candidates(ties, pivots, 100), std::optional<std::string>("c"));
  ties[2].rank = 2;
  EXPECT_EQ(mark_current_candidates(ties, pivots, 100), std::optional<std::string>("a"));

  // This one ends on the last bar and the last pivot, so just the empty pivot list or the absent
  // last bar can rule it out.
  std::vector<PublicCandidate> one{ending("x", "p3", 100)};
  EXPECT_FALSE(mark_current_candidates(one, {}, 100).has_value());
  EXPECT_FALSE(mark_current_candidates(one, pivots, std::nullopt).has_value());
  EXPECT_FALSE(one[0].is_current);
}

// Ordering and marking write a candidate only when its number or its flag
// changes: a list that shares candidates with an earlier one keeps sharing
// the rest, and the earlier list stays as it was.
TEST(CandidateOrder, OnlyACandidateWhoseNumberOrFlagChangesIsCopied) {
  const std::vector<PublicPivot> pivots{pivot("p0"), pivot("p1"), pivot("p2"), pivot("p3")};
  CandidateList earlier(std::vector<PublicCandidate>{ending("a", "p3", 92, 1), ending("b", "p1", 50, 2),
                                                     ending("c", "p3", 99, 3)});
  // Marking here settles the flags first: a (8 bars back) and c (1 bar back) are current, b is
  // not. Otherwise the case where nothing changes would still have flags to write.
  ASSERT_EQ(mark_current_candidates(earlier, pivots, 100), std::optional<std::string>("c"));
  const std::vector<PublicCandidate> before = earlier.values();
  struct Case {
    const char* name;
    std::vector<std::uint64_t> order_ranks;
    std::uint64_t last_bar;
    std::vector<std::string> ids;
    std::vector<bool> shared;  // by position in the new list
  };
  // Either reason causes a copy: ranks 1, 3, 2 renumber b and c, and a last bar of 101 puts a 9
  // bars back, which clears its flag.
  const Case cases[] = {
      {"nothing changes", {1, 2, 3}, 100, {"a", "b", "c"}, {true, true, true}},
      {"b and c swap places", {1, 3, 2}, 100, {"a", "c", "b"}, {true, false, false}},
      {"a is no longer current", {1, 2, 3}, 101, {"a", "b", "c"}, {false, true, true}},
  };
  for (const auto& c : cases) {
    CandidateList later = earlier;
    order_candidates(later, c.order_ranks, 10, {});
    mark_current_candidates(later, pivots, c.last_bar);
    std::vector<std::string> got;
    for (const auto& x : later) got.push_back(x.id);
    EXPECT_EQ(got, c.ids) << c.name;
    EXPECT_EQ(ranks(later.values()), (std::vector<std::uint64_t>{1, 2, 3})) << c.name;
    for (std::size_t i = 0; i < later.size(); ++i) {
      bool same = false;
      // Equal addresses prove sharing, which equal values would not.
      for (const auto& e : earlier) same = same || &e == &later[i];
      EXPECT_EQ(same, c.shared[i]) << c.name << " " << i;
    }
    EXPECT_EQ(earlier.values(), before) << c.name;
  }
}

TEST(DropExcludedCandidates, KeepsTheFirstLimitOthersInListOrder) {
  std::vector<PublicCandidate> five;
  for (int i = 1; i <= 5; ++i) five.push_back(candidate("c" + std::to_string(i), i));
  EXPECT_EQ(ids(wave_session::drop_excluded_candidates(five, std::nullopt, 3)),
            (std::vector<std::string>{"c1", "c2", "c3"}));
  // The exclusion comes before the cut, so c4 moves up and the result still holds three.
  EXPECT_EQ(ids(wave_session::drop_excluded_candidates(five, "c2", 3)), (std::vector<std::string>{"c1", "c3", "c4"}));
  EXPECT_EQ(ids(wave_session::drop_excluded_candidates({five[0], five[1]}, "zz", 3)),
            (std::vector<std::string>{"c1", "c2"}));
  EXPECT_TRUE(wave_session::drop_excluded_candidates(five, std::nullopt, 0).empty());
}

}  // namespace
}  // namespace vd::wave_types
