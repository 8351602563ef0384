/*
 * These tests check that the search's orderings of prefixes and anchors are total, so that results
 * do not depend on input order. Random items with few distinct values per field are shuffled and
 * sorted by several algorithms, which must all agree. Unique ids are kept while generating, since
 * two items that tie completely could not have a fixed order. Direct comparisons then pin single
 * rules such as caps and NaN handling.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "search_fixtures.hpp"
#include "wave_core/search/prefix.hpp"
#include "wave_core/search/priority.hpp"
#include "wave_core/search/run.hpp"

namespace vd::wave_core {
namespace {

// Sorts with three algorithms of different tie behaviour after each of ten
// shuffles; a total order gives one sequence every time.
template <class T, class Before>
void expect_one_sequence(std::vector<T> items, Before before) {
  // The fixed seed repeats the same shuffles on each run with a given standard library.
  std::mt19937_64 rng(7);
  // The reference comes from the unshuffled input. If two different items tied, the unstable sort,
  // the stable sort and the heap sort could place them differently, and one of the comparisons
  // below would fail.
  std::vector<T> reference = items;
  std::sort(reference.begin(), reference.end(), before);
  for (int round = 0; round < 10; ++round) {
    std::shuffle(items.begin(), items.end(), rng);
    std::vector<T> a = items, b = items, c = items;
    std::sort(a.begin(), a.end(), before);
    std::stable_sort(b.begin(), b.end(), before);
    std::make_heap(c.begin(), c.end(), before);
    std::sort_heap(c.begin(), c.end(), before);
    ASSERT_EQ(a, reference) << "round " << round;
    ASSERT_EQ(b, reference) << "round " << round;
    ASSERT_EQ(c, reference) << "round " << round;
  }
}

// Compares prefixes by the full comparator and by precomputed keys, over 5000 random prefixes.
TEST(SearchOrders, BeamOrderIsTotalOverRandomPrefixes) {
  std::mt19937_64 rng(1);
  std::map<PivotId, Pivot> lookup;
  std::vector<PivotId> ends;
  // Eight alternating pivots serve as path ends; each path must use only these, because the
  // comparator looks them up.
  for (std::uint64_t bar = 1; bar <= 8; ++bar) {
    const Pivot p = testing::search_pivot(bar, bar % 2 ? PivotKind::Low : PivotKind::High, 100.0 + bar);
    lookup.emplace(p.id, p);
    ends.push_back(p.id);
  }
  const WavePattern patterns[] = {WavePattern::Impulse, WavePattern::Zigzag, WavePattern::Flat,
                                  WavePattern::RunningFlat, WavePattern::ExpandingTriangle};
  // Few values per field, so that every field gets to decide somewhere.
  std::vector<SearchPrefix> prefixes;
  // Keeps path ids unique. The other fields repeat often, so the id is what finally separates
  // prefixes that agree elsewhere.
  std::set<std::string> ids;
  while (prefixes.size() < 5000) {
    SearchPrefix p;
    p.rule_set = RuleSet::classic(static_cast<std::uint8_t>(2 + rng() % 3));
    p.pattern = patterns[rng() % std::size(patterns)];
    // All paths start at the same pivot, and the end may be that pivot again, so paths differ only
    // in their last point.
    p.path = {ends[0], ends[rng() % ends.size()]};
    p.confirmed_point_count = rng() % 3;
    // Gives -1, 0 or 1, so negative minimum strengths are ordered too.
    p.minimum_strength_milli = static_cast<std::int64_t>(rng() % 3) - 1;
    p.total_strength_milli = static_cast<std::int64_t>(rng() % 3);
    p.skipped_internal_pivot_count = rng() % 2;
    p.stable_path_id = "path:" + std::to_string(rng() % 100000);
    if (ids.insert(p.stable_path_id).second) prefixes.push_back(p);
  }
  expect_one_sequence(prefixes, [&](const SearchPrefix& a, const SearchPrefix& b) {
    return search::priority::compare_priority(a, b, lookup);
  });
  // The cached keys sort the same way as the recomputing comparator.
  std::vector<PriorityKey> keys;
  for (const auto& p : prefixes) keys.push_back(search::priority::priority_key(p, lookup).value());
  expect_one_sequence(keys, search::priority::key_before);
  // No key may come before itself, which the standard sorts require of a comparator.
  for (const PriorityKey& k : keys) EXPECT_FALSE(search::priority::key_before(k, k));
  // Texts stay texts: "999" sorts after "1000".
  PriorityKey a = keys[0], b = keys[0];
  // The two keys are equal except for the id. Characters decide, and '1' is less than '9',
  // whatever the numbers mean.
  a.stable_path_id = "path:999";
  b.stable_path_id = "path:1000";
  EXPECT_TRUE(search::priority::key_before(b, a));
}

// Includes NaN, negative and very large strengths, which raw floating-point comparison would not
// order consistently.
TEST(SearchOrders, AnchorOrderIsTotalOverRandomPivots) {
  std::mt19937_64 rng(2);
  const double strengths[] = {0.0, 1.0, 1.0004, 1.0006, 2.5, std::nan(""), -3.0, 2e6, 1e6};
  std::vector<Pivot> anchors;
  std::set<PivotId> seen;
  while (anchors.size() < 500) {
    Pivot p = testing::search_pivot(rng() % 400, rng() % 2 ? PivotKind::Low : PivotKind::High,
                                    100.0, strengths[rng() % std::size(strengths)],
                                    rng() % 5 ? PivotState::Confirmed : PivotState::Developing);
    // The scale is changed after the helper built the id, so the id has to be updated too, before
    // it is used to detect repeats.
    p.scale = static_cast<PivotScale>(rng() % 3);
    p.id.scale = p.scale;
    if (seen.insert(p.id).second) anchors.push_back(p);
  }
  // NaN never equals itself: compare the pivots by id instead.
  std::vector<PivotId> ids;
  std::map<PivotId, Pivot> by_id;
  for (const Pivot& p : anchors) {
    ids.push_back(p.id);
    by_id.emplace(p.id, p);
  }
  // Sorts ids but compares the pivots behind them, so the sequences can be checked for equality
  // even where a strength is NaN.
  expect_one_sequence(ids, [&](const PivotId& a, const PivotId& b) {
    return search::priority::compare_anchors(by_id.at(a), by_id.at(b));
  });

  using search::priority::compare_anchors;
  // Varies bar, strength and state only, so each check below isolates one rule. In the checks for
  // the cap and for NaN, the first pivot has the earlier bar: once the strengths tie, the later
  // bar wins and the result is false.
  const auto at = [](std::uint64_t bar, double strength, PivotState state = PivotState::Confirmed) {
    return testing::search_pivot(bar, PivotKind::Low, 100, strength, state);
  };
  EXPECT_TRUE(compare_anchors(at(1, 2.0), at(9, 1.0)));                                // stronger first
  EXPECT_TRUE(compare_anchors(at(1, 1.0), at(9, 1.0, PivotState::Developing)));       // confirmed first
  EXPECT_TRUE(compare_anchors(at(9, 1.0), at(1, 1.0)));                                // later first
  EXPECT_FALSE(compare_anchors(at(1, 2e6), at(9, 1e6)));                               // capped alike
  EXPECT_FALSE(compare_anchors(at(1, std::nan("")), at(9, 0.0)));                      // NaN as 0
  EXPECT_TRUE(compare_anchors(at(9, 1.0004), at(1, 1.0)));                             // same thousandth
}

}  // namespace
}  // namespace vd::wave_core
