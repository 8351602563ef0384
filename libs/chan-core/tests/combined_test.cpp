/*
 * Checks build_combined_bars in three ways: input it must refuse with an exact message, small
 * hand-worked series whose merged groups are written out in full, and one very long run that must
 * collapse into a single group. Series are given as low/high pairs where only the range matters,
 * and as full bars where a field is meant to be wrong. The expected rows hold raw indices, from
 * which the checks derive ids, times and revisions, so a new case needs only indices, prices and a
 * direction.
 */
#include "chan_core/combined.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vd::chan_core {
namespace {

struct Range {
  double low;
  double high;
};

// Bars one minute apart whose body fills the range.
std::vector<ChanRawBar> bars_of(std::initializer_list<Range> ranges) {
  std::vector<ChanRawBar> out;
  std::int64_t t = 1'700'000'000'000;
  for (const Range& r : ranges) {
    // Opening at the low and closing at the high keeps the bar valid for finite pairs with low <=
    // high, so these series pass the input checks.
    out.push_back({t, r.low, r.high, r.low, r.high});
    t += 60'000;
  }
  return out;
}

TEST(CombinedBars, RefusesTheFirstBadBarInRawOrder) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<ChanRawBar> bars;
    std::string message;
  };
  // The five numbers of a bar are time, open, high, low, close. A message gives the position in
  // the input, not the time: times 5, 6, 4 are reported as index 2.
  const std::vector<Case> cases = {
      {"nan close", {{1, 1, 2, 1, 1}, {2, 1, 2, 1, nan}}, "raw bar 1 contains a non-finite field"},
      {"infinite high", {{1, inf, inf, 1, 1}}, "raw bar 0 contains a non-finite field"},
      {"low above the body", {{1, 1, 2, 1.5, 1.6}}, "raw bar 0 has an invalid OHLC envelope"},
      {"high below the body", {{1, 1, 2, 1, 1}, {2, 1.5, 1.4, 1, 1.2}}, "raw bar 1 has an invalid OHLC envelope"},
      {"high below low", {{1, 1, 1, 2, 1}}, "raw bar 0 has an invalid OHLC envelope"},
      {"repeated time", {{5, 1, 2, 1, 1}, {5, 1, 2, 1, 1}}, "raw bar times must be strictly increasing: index 1"},
      {"time going back", {{5, 1, 2, 1, 1}, {6, 1, 2, 1, 1}, {4, 1, 2, 1, 1}},
       "raw bar times must be strictly increasing: index 2"},
      // Bars are checked in raw order: the repeated time at 2 comes before the NaN at 3.
      {"order before later nan", {{1, 1, 2, 1, 1}, {2, 1, 2, 1, 1}, {2, 1, 2, 1, 1}, {3, 1, 2, 1, nan}},
       "raw bar times must be strictly increasing: index 2"},
      // Within one bar, finiteness comes first.
      {"nan and out of order", {{5, 1, 2, 1, 1}, {4, nan, 2, 1, 1}}, "raw bar 1 contains a non-finite field"},
  };
  for (const Case& c : cases) {
    const auto r = combined::build_combined_bars(c.bars);
    // ASSERT, not EXPECT, because error() may be read only once the result is known to be a
    // failure.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.message) << c.name;
  }
  // No bars at all is valid input and gives an empty list, not an error.
  EXPECT_TRUE(combined::build_combined_bars({}).value().empty());
}

// One expected group. first and last are inclusive raw indices. The two source fields name the raw
// bar that supplied each extreme, and they can differ from each other and from the group's first
// bar.
struct Expected {
  std::size_t first;
  std::size_t last;
  double high;
  std::size_t high_source;
  double low;
  std::size_t low_source;
  ChanDirection direction;
};

TEST(CombinedBars, MergesBarsInInclusion) {
  using D = ChanDirection;
  struct Case {
    const char* name;
    std::vector<ChanRawBar> bars;
    std::vector<Expected> expected;
  };
  // A later group has the direction of the move that opened it. The first group takes that of the
  // first move without inclusion, or stays Unknown. An up group keeps the higher of both highs and
  // lows, a down group the lower: {8, 15} then {9, 14} gives high 14 from one bar and low 8 from
  // the other.
  const std::vector<Case> cases = {
      {"one bar", bars_of({{10, 20}}), {{0, 0, 20, 0, 10, 0, D::Unknown}}},
      {"inside bar joins the undecided group", bars_of({{10, 20}, {12, 18}}), {{0, 1, 20, 0, 10, 0, D::Unknown}}},
      {"equal high with higher low is inside", bars_of({{10, 20}, {12, 20}}), {{0, 1, 20, 0, 10, 0, D::Unknown}}},
      {"outside bar joins too", bars_of({{10, 20}, {9, 21}}), {{0, 1, 21, 1, 9, 1, D::Unknown}}},
      // The move up decides the first group: its low becomes the highest low
      // (12), and then the bar contains the group and is merged into it.
      {"first group decided, then absorbs", bars_of({{10, 20}, {12, 18}, {12, 21}}),
       {{0, 2, 21, 2, 12, 1, D::Up}}},
      {"strictly up", bars_of({{1, 2}, {2, 3}, {3, 4}}),
       {{0, 0, 2, 0, 1, 0, D::Up}, {1, 1, 3, 1, 2, 1, D::Up}, {2, 2, 4, 2, 3, 2, D::Up}}},
      // Ties keep the earliest bar: the high 5 comes from bar 1.
      {"up group with tied highs", bars_of({{1, 2}, {3, 5}, {4, 5}}),
       {{0, 0, 2, 0, 1, 0, D::Up}, {1, 2, 5, 1, 4, 2, D::Up}}},
      {"down group takes lowest high and low", bars_of({{10, 20}, {8, 15}, {9, 14}}),
       {{0, 0, 20, 0, 10, 0, D::Down}, {1, 2, 14, 2, 8, 1, D::Down}}},
      {"gap up then gap down", bars_of({{10, 11}, {20, 21}, {5, 6}}),
       {{0, 0, 11, 0, 10, 0, D::Up}, {1, 1, 21, 1, 20, 1, D::Up}, {2, 2, 6, 2, 5, 2, D::Down}}},
      // An outside bar joins an up group too; the group keeps its highest low.
      {"up group keeps the highest low", bars_of({{1, 2}, {3, 6}, {4, 5}, {3.5, 7}}),
       {{0, 0, 2, 0, 1, 0, D::Up}, {1, 3, 7, 3, 4, 2, D::Up}}},
  };
  for (const Case& c : cases) {
    const auto r = combined::build_combined_bars(c.bars);
    ASSERT_TRUE(r) << c.name;
    ASSERT_EQ(r->size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const CombinedBar& b = (*r)[i];
      const Expected& e = c.expected[i];
      SCOPED_TRACE(std::string(c.name) + " bar " + std::to_string(i));
      // The id depends on the first raw bar alone, so it does not change when the group takes in
      // more bars.
      EXPECT_EQ(b.id, "chan-cb-v1-" + std::to_string(e.first));
      EXPECT_EQ(b.logical_index, i);
      EXPECT_EQ(b.start_raw_index, e.first);
      EXPECT_EQ(b.end_raw_index, e.last);
      EXPECT_EQ(b.start_time_ms, c.bars[e.first].time_ms);
      EXPECT_EQ(b.end_time_ms, c.bars[e.last].time_ms);
      EXPECT_EQ(b.high, e.high);
      EXPECT_EQ(b.high_source_index, e.high_source);
      EXPECT_EQ(b.high_source_time_ms, c.bars[e.high_source].time_ms);
      EXPECT_EQ(b.low, e.low);
      EXPECT_EQ(b.low_source_index, e.low_source);
      EXPECT_EQ(b.low_source_time_ms, c.bars[e.low_source].time_ms);
      // Each absorbed bar adds one: the group 1..3 has revision 2.
      EXPECT_EQ(b.revision, e.last - e.first);
      // The last group can still absorb the next raw bar, so it is the only one left unconfirmed.
      EXPECT_EQ(b.confirmed, i + 1 < c.expected.size());
      EXPECT_EQ(b.direction, e.direction);
    }
  }
}

TEST(CombinedBars, LongInsideRunStaysOneBar) {
  // Every later bar lies inside the first: one group, extremes from bar 0.
  std::vector<ChanRawBar> bars;
  // All ranges are the same 0..100, which counts as inclusion. No bar ever moves up or down, so
  // the direction is still undecided after 49,999 merges.
  for (std::int64_t i = 0; i < 50'000; ++i) bars.push_back({i, 50, 100, 0, 50});
  const auto r = combined::build_combined_bars(bars);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].revision, 49'999u);
  EXPECT_EQ((*r)[0].high_source_index, 0u);
  EXPECT_EQ((*r)[0].direction, ChanDirection::Unknown);
}

}  // namespace
}  // namespace vd::chan_core
