/*
 * Checks the multi-timeframe analysis from two sides. Hand-made bars and nodes go straight to
 * `frame_bars` and `link_nodes`, where exact times, prices, parents and evidence can be written
 * down. Random walks go through `analyze_mtf`, and its parent links are compared with
 * `parent_by_search`, a slow but plain restatement of the linking rules. The helpers `error_of`,
 * `node` and `links` turn inputs and results into short strings, so that a failed comparison reads
 * as a sentence. The tests share no mutable state and may run in any order.
 */
#include "chan_core/mtf.hpp"
#include "chan_core/testing/walk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <string>
#include <unordered_map>
#include <vector>

namespace vd::chan_core {
namespace {

// Durations are in milliseconds, the unit of `time_ms`, so they can be added to bar times
// directly.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;

std::vector<ChanRawBar> walk(std::size_t n) { return testing::random_walk(n); }

// Reduces the whole result to one string, "ok" or the error text, so that a table row can state
// success and failure alike. The default span of 5 is accepted, which leaves the timeframes as the
// cause of an error unless a caller passes another span.
std::string error_of(std::span<const ChanRawBar> bars, const TimeframeSpec& base, std::vector<TimeframeSpec> higher,
                     std::uint64_t span = 5) {
  const auto r = mtf::analyze_mtf(bars, base, higher, span, ChanGeneration::V2);
  return r ? "ok" : r.error().text;
}

TEST(MultiTimeframe, TimeframeChecksInOrder) {
  const auto bars = walk(50);
  std::vector<TimeframeSpec> seventeen;
  // Ids "2m" to "18m": 17 distinct multiples of the one-minute base, so the list is valid until a
  // case adds something to it.
  for (int i = 2; i <= 18; ++i) seventeen.push_back({std::to_string(i) + "m", i * kMinute});
  struct Case {
    const char* name;
    TimeframeSpec base;
    std::vector<TimeframeSpec> higher;
    std::string error;
  };
  // Where a row breaks two rules, the expected text fixes which check comes first. "60s" at 60000
  // repeats the base duration and is also not greater than the base; the duplicate message must
  // win. The message names whatever repeats: the id if that is equal, otherwise the duration.
  const Case cases[] = {
      {"no higher timeframes", {"1m", kMinute}, {}, "ok"},
      {"a blank base id", {" \t", kMinute}, {}, "timeframe id must not be empty"},
      {"an id of Unicode blanks", {"1m", kMinute}, {{"\u3000\u00a0", kHour}}, "timeframe id must not be empty"},
      {"a zero duration", {"1m", 0}, {}, "timeframe duration must be positive: 0"},
      {"a repeated id", {"1m", kMinute}, {{"1h", kHour}, {"1h", 2 * kHour}}, "duplicate timeframe id or duration: 1h"},
      {"a repeated duration", {"1m", kMinute}, {{"60s", kMinute}}, "duplicate timeframe id or duration: 60000"},
      {"not a multiple", {"1m", kMinute}, {{"90s", 90'000}},
       "higher timeframe 90000 must be greater than and divisible by base 60000"},
      {"shorter than the base", {"1h", kHour}, {{"1m", kMinute}},
       "higher timeframe 60000 must be greater than and divisible by base 3600000"},
      {"ids differing in white space are distinct", {"1h", kMinute}, {{" 1h", kHour}}, "ok"},
      {"any number of higher timeframes", {"1m", kMinute}, seventeen, "ok"},
      {"a repeat found among many", {"1m", kMinute}, [&] {
         auto v = seventeen;
         // The duration of 99 minutes is new and divisible by the base, so the repeated id "9m" is
         // the sole fault in the list.
         v.push_back({"9m", 99 * kMinute});
         return v;
       }(), "duplicate timeframe id or duration: 9m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(bars, c.base, c.higher), c.error);
  }
  // The bars are checked ahead of the span; without bars the span is refused.
  std::vector<ChanRawBar> bad = bars;
  // A high below the low breaks the bar at index 3. The next call also passes the bad span 2, so
  // its message shows which of two present errors is reported.
  bad[3].high = bad[3].low - 1;
  EXPECT_EQ(error_of(bad, {"1m", kMinute}, {}, 2), "raw bar 3 has an invalid OHLC envelope");
  EXPECT_EQ(error_of({}, {"1m", kMinute}, {}, 2), "minimum BI combined-bar span must be at least 3");
}

TEST(MultiTimeframe, HigherFrameBarsByBucket) {
  const std::int64_t ten = 10 * kHour;
  // The values after the time are open, high, low and close. The bars stand at 10:05, 10:30 and
  // 11:10, two in one hour and one in the next.
  const std::vector<ChanRawBar> raw = {{ten + 5 * kMinute, 10, 12, 9, 11},
                                       {ten + 30 * kMinute, 11, 15, 10, 14},
                                       {ten + kHour + 10 * kMinute, 14, 14, 8, 9}};
  // The first two bars fall into the bucket from 10:00. Merged, they keep the first open 10, the
  // highest high max(12, 15) = 15, the lowest low min(9, 10) = 9 and the last close 14. The bar
  // time is the start of the bucket, while the source time range starts at the first real bar,
  // 10:05.
  const auto hours = mtf::frame_bars(raw, kMinute, kHour);
  ASSERT_EQ(hours.size(), 2u);  // the empty hour after has no bar
  EXPECT_EQ(hours[0].bar.time_ms, ten);
  EXPECT_EQ(hours[0].bar.open, 10);
  EXPECT_EQ(hours[0].bar.high, 15);
  EXPECT_EQ(hours[0].bar.low, 9);
  EXPECT_EQ(hours[0].bar.close, 14);
  EXPECT_EQ(hours[0].source_range.start_raw_index, 0u);
  EXPECT_EQ(hours[0].source_range.end_raw_index, 1u);
  EXPECT_EQ(hours[0].source_time_range.start_time_ms, ten + 5 * kMinute);
  // The exclusive end is the time of the next raw bar, 11:10, not the end of the bucket at 11:00.
  // Source ranges of neighbouring frame bars therefore leave no hole between them.
  EXPECT_EQ(hours[0].source_time_range.end_time_ms_exclusive, ten + kHour + 10 * kMinute);
  EXPECT_EQ(hours[1].bar.time_ms, ten + kHour);
  // No raw bar follows the last one, so its end is its own time plus the base duration: 11:10 plus
  // one minute.
  EXPECT_EQ(hours[1].source_time_range.end_time_ms_exclusive, ten + kHour + 11 * kMinute);

  // Without a higher duration the bars are not put into buckets: three raw bars give three frame
  // bars, each with its own time and index.
  const auto base = mtf::frame_bars(raw, kMinute, std::nullopt);
  ASSERT_EQ(base.size(), 3u);
  EXPECT_EQ(base[1].bar.time_ms, ten + 30 * kMinute);
  EXPECT_EQ(base[1].source_range.start_raw_index, 1u);
  EXPECT_EQ(base[1].source_time_range.end_time_ms_exclusive, ten + kHour + 10 * kMinute);

  // Bucket starts round down, also below zero: time -1 belongs to the five-minute bucket that
  // starts at -300000. Plain integer division truncates toward zero and would put it into bucket
  // 0.
  const std::vector<ChanRawBar> before_zero = {{-1, 1, 1, 1, 1}};
  EXPECT_EQ(mtf::frame_bars(before_zero, kMinute, kMinute * 5)[0].bar.time_ms, -5 * kMinute);
  // Adding 60000 to a time 10 below the maximum would overflow a signed integer, so the end must
  // stop at the maximum.
  const std::vector<ChanRawBar> at_limit = {{std::numeric_limits<std::int64_t>::max() - 10, 1, 1, 1, 1}};
  EXPECT_EQ(mtf::frame_bars(at_limit, kMinute, std::nullopt)[0].source_time_range.end_time_ms_exclusive,
            std::numeric_limits<std::int64_t>::max());
}

// Sets the fields the linking tests rely on: identity, duration, kind, state and raw range. Both
// range ends are inclusive, as in the frame bars above, where two bars give 0 and 1. The parent
// fields are left for `link_nodes` to fill.
ChanMtfNode node(std::string id, std::int64_t duration, ChanStructureKind kind, std::size_t start, std::size_t end,
                 ChanStructureState state = ChanStructureState::Confirmed) {
  ChanMtfNode n;
  n.id = std::move(id);
  n.timeframe_duration_ms = duration;
  n.kind = kind;
  n.state = state;
  n.source_range = {start, end};
  return n;
}

// "child>parent(link state)" for every linked node, in node order.
std::vector<std::string> links(std::vector<ChanMtfNode> nodes, ChanGeneration g) {
  // The links are written into the nodes in place. The vector is a copy, so one caller's list can
  // be linked under both generations without the first run showing in the second.
  mtf::link_nodes(nodes, g);
  std::vector<std::string> out;
  for (const auto& n : nodes) {
    if (n.parent_id) out.push_back(n.id + ">" + *n.parent_id + "(" + std::string(parent_link_state_text(n.parent_link_state)) + ")");
  }
  return out;
}

TEST(MultiTimeframe, LinkageRules) {
  using K = ChanStructureKind;
  constexpr auto kV1 = ChanGeneration::V1;
  constexpr auto kV2 = ChanGeneration::V2;
  const std::int64_t m5 = 5 * kMinute;
  const std::int64_t m15 = 15 * kMinute;
  // A stroke and a segment of equal range: the stroke; a longer segment only: the segment.
  EXPECT_EQ(links({node("c", kMinute, K::Bi, 10, 20), node("seg", m5, K::Segment, 5, 25),
                   node("bi", m5, K::Bi, 5, 25)},
                  kV1),
            (std::vector<std::string>{"c>bi(active)"}));
  // The stroke 12..25 starts after the child's start at 10 and so does not cover it, although it
  // is shorter. That leaves the segment 0..40.
  EXPECT_EQ(links({node("c", kMinute, K::Bi, 10, 20), node("seg", m5, K::Segment, 0, 40), node("bi", m5, K::Bi, 12, 25)},
                  kV1),
            (std::vector<std::string>{"c>seg(active)"}));
  // The nearest higher duration that has a cover wins over a tighter one further up.
  EXPECT_EQ(links({node("c", kMinute, K::Bi, 10, 20), node("wide", m5, K::Segment, 0, 90),
                   node("tight", m15, K::Bi, 10, 20)},
                  kV1),
            (std::vector<std::string>{"c>wide(active)"}));
  // Trends are parents in v2 only, buy and sell points in v1 only; never divergences or fractals.
  const std::vector<ChanMtfNode> kinds = {node("c", kMinute, K::Bi, 10, 20), node("t", m5, K::Trend, 0, 30),
                                          node("p", m5, K::BuySellPoint, 0, 31), node("d", m5, K::Divergence, 0, 21),
                                          node("f", m5, K::Fractal, 10, 20)};
  // The lengths are chosen so that a forbidden kind would win if it were let in. The divergence
  // (21) and the fractal (10) cover the child and are shorter than both real parents, and in v1
  // the trend (30) would beat the point (31).
  EXPECT_EQ(links(kinds, kV1), (std::vector<std::string>{"c>p(active)"}));
  EXPECT_EQ(links(kinds, kV2), (std::vector<std::string>{"c>t(active)"}));
  // An invalidated parent; equal length and kind: the smaller id.
  EXPECT_EQ(links({node("c", kMinute, K::Bi, 10, 20), node("z", m5, K::Bi, 0, 30, ChanStructureState::Invalidated),
                   node("y", m5, K::Bi, 5, 35, ChanStructureState::Invalidated)},
                  kV1),
            (std::vector<std::string>{"c>y(parentInvalidated)"}));
  // Nodes of one duration never link to each other.
  EXPECT_TRUE(links({node("a", m5, K::Bi, 10, 20), node("b", m5, K::Segment, 0, 30)}, kV1).empty());

  // The children are listed out of order on purpose: the late one first, and "early-b" before
  // "early-a" with the same range. The expected list can come out only by sorting on the range and
  // then on the id.
  std::vector<ChanMtfNode> family = {node("parent", m5, K::Segment, 0, 50), node("late", kMinute, K::Bi, 30, 40),
                                     node("early-b", kMinute, K::Bi, 10, 20), node("early-a", kMinute, K::Bi, 10, 20)};
  mtf::link_nodes(family, kV2);
  EXPECT_EQ(family[0].children_ids, (std::vector<std::string>{"early-a", "early-b", "late"}));
  std::vector<std::string_view> rules;
  for (const auto& e : family[1].evidence) rules.push_back(e.rule_id);
  EXPECT_EQ(rules, (std::vector<std::string_view>{"MTF-H-002", "MTF-H-003", "MTF-V2-H-002", "MTF-V2-H-003"}));
}

// The parent the rules name, found by looking at every node.
std::optional<std::size_t> parent_by_search(const std::vector<ChanMtfNode>& nodes, std::size_t c, bool v2) {
  const ChanMtfNode& child = nodes[c];
  // The set keeps the durations ascending and without repeats, so the loop below starts at the
  // nearest higher timeframe.
  std::set<std::int64_t> durations;
  for (const auto& n : nodes) {
    if (n.timeframe_duration_ms > child.timeframe_duration_ms) durations.insert(n.timeframe_duration_ms);
  }
  // Rank decides between covers of equal length, the lower one winning, so a stroke beats a
  // segment over the same bars. Divergences and fractals have a rank but are filtered out before
  // it is asked for.
  auto rank = [](ChanStructureKind k) {
    static const std::unordered_map<ChanStructureKind, int> r = {
        {ChanStructureKind::Bi, 0},    {ChanStructureKind::Segment, 1},    {ChanStructureKind::Zhongshu, 2},
        {ChanStructureKind::BuySellPoint, 3}, {ChanStructureKind::Trend, 4}, {ChanStructureKind::Divergence, 5},
        {ChanStructureKind::Fractal, 6}};
    return r.at(k);
  };
  for (std::int64_t d : durations) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const ChanMtfNode& p = nodes[i];
      // Strokes, segments and `Zhongshu` nodes may be parents in both generations; the fourth kind
      // depends on the generation.
      const bool allowed = p.kind == ChanStructureKind::Bi || p.kind == ChanStructureKind::Segment ||
                           p.kind == ChanStructureKind::Zhongshu ||
                           p.kind == (v2 ? ChanStructureKind::Trend : ChanStructureKind::BuySellPoint);
      if (p.timeframe_duration_ms != d || !allowed) continue;
      // Equal ends count as covered, so a parent may span exactly the same raw bars as its child.
      if (p.source_range.start_raw_index > child.source_range.start_raw_index ||
          child.source_range.end_raw_index > p.source_range.end_raw_index) {
        continue;
      }
      if (!best) {
        best = i;
        continue;
      }
      const ChanMtfNode& b = nodes[*best];
      const auto lp = p.source_range.end_raw_index - p.source_range.start_raw_index;
      const auto lb = b.source_range.end_raw_index - b.source_range.start_raw_index;
      // Tuples compare from left to right: length, then rank, then id. For two strokes of length
      // 30, (30, 0, "y") is less than (30, 0, "z"), so "y" is kept. The result does not depend on
      // the order of the nodes.
      if (std::make_tuple(lp, rank(p.kind), p.id) < std::make_tuple(lb, rank(b.kind), b.id)) best = i;
    }
    // Returning at the first duration with a cover makes the nearest timeframe win; a shorter
    // cover at a longer duration is not looked at.
    if (best) return best;
  }
  return std::nullopt;
}

// What bounds a request is memory: the bars of all frames together. Sparse
// base bars (a day apart on a one-minute base) give every frame up to a day
// nearly all of them.
TEST(MultiTimeframe, FramesAreBoundedByTheirBarsNotByTheirCount) {
  auto bars = walk(40);
  // A day between bars is longer than the longest frame of 30 minutes, so no two bars share a
  // bucket and no frame gets smaller than the base.
  for (std::size_t i = 0; i < bars.size(); ++i) bars[i].time_ms = static_cast<std::int64_t>(i) * 24 * kHour;
  std::vector<TimeframeSpec> higher;
  // These are 29 higher frames; the base is the thirtieth and counts toward the limit too.
  for (int i = 2; i <= 30; ++i) higher.push_back({std::to_string(i) + "m", i * kMinute});
  // 30 frames of 40 bars each.
  EXPECT_TRUE(mtf::analyze_mtf(bars, {"1m", kMinute}, higher, 5, ChanGeneration::V1, 1200));
  // The limit is inclusive: 1200 bars pass at 1200 and are refused at 1199.
  const auto over = mtf::analyze_mtf(bars, {"1m", kMinute}, higher, 5, ChanGeneration::V1, 1199);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ChanError::Kind::FramesTooLarge);
  EXPECT_EQ(over.error().text, "multi-timeframe analysis too large for memory: the frames hold more than 1199 bars in all");
}

// The sweep must give the parent that looking at every candidate gives.
TEST(MultiTimeframe, LinksMatchTheSearchOverAllNodes) {
  const auto bars = walk(12'000);
  const std::vector<TimeframeSpec> higher = {{"15m", 15 * kMinute}, {"5m", 5 * kMinute}};
  for (const auto g : {ChanGeneration::V1, ChanGeneration::V2}) {
    const auto r = mtf::analyze_mtf(bars, {"1m", kMinute}, higher, 5, g);
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_EQ(r->frames.size(), 3u);
    EXPECT_EQ(r->frames[1].timeframe.id, "5m");  // by duration, whatever the order given
    const auto& nodes = r->nodes;
    std::unordered_map<std::string, std::size_t> index;
    // `emplace` leaves an existing key alone, so a repeated id would make the map smaller than the
    // node list. The lookups further down rely on ids being unique.
    for (std::size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i].id, i);
    ASSERT_EQ(index.size(), nodes.size()) << "node ids repeat";
    std::size_t linked = 0;
    for (std::size_t c = 0; c < nodes.size(); ++c) {
      const auto want = parent_by_search(nodes, c, g == ChanGeneration::V2);
      ASSERT_EQ(nodes[c].parent_id.has_value(), want.has_value()) << nodes[c].id;
      if (!want) {
        EXPECT_EQ(nodes[c].parent_link_state, ParentLinkState::None);
        continue;
      }
      ++linked;
      EXPECT_EQ(*nodes[c].parent_id, nodes[*want].id) << nodes[c].id;
      EXPECT_EQ(nodes[c].evidence.size(), g == ChanGeneration::V2 ? 7u : 4u);
      const auto& siblings = nodes[*want].children_ids;
      // The link must hold in both directions: the child names its parent, and the parent lists
      // the child.
      EXPECT_NE(std::find(siblings.begin(), siblings.end(), nodes[c].id), siblings.end());
    }
    // Guards against an empty success: with few or no links the comparisons above would prove
    // little.
    EXPECT_GT(linked, 100u);
    EXPECT_TRUE(std::is_sorted(r->root_node_ids.begin(), r->root_node_ids.end()));
    // A node is either linked or a root, so the two counts must add up to the number of nodes.
    EXPECT_EQ(r->root_node_ids.size(), nodes.size() - linked);
    for (const auto& n : nodes) {
      // The lists hold ids, so each one is looked up to compare what defines the order: start,
      // end, then id. The comparison is strict, as `is_sorted` requires.
      EXPECT_TRUE(std::is_sorted(n.children_ids.begin(), n.children_ids.end(), [&](const auto& a, const auto& b) {
        const auto& x = nodes[index.at(a)];
        const auto& y = nodes[index.at(b)];
        return std::tie(x.source_range.start_raw_index, x.source_range.end_raw_index, x.id) <
               std::tie(y.source_range.start_raw_index, y.source_range.end_raw_index, y.id);
      }));
    }
  }
}

TEST(MultiTimeframe, NodeIdsOfOneFrameAloneAreRoots) {
  const auto bars = walk(3000);
  const auto r = mtf::analyze_mtf(bars, {"1H", kHour}, {}, 5, ChanGeneration::V2).value();
  ASSERT_EQ(r.frames.size(), 1u);
  // The base frame keeps one bar per raw bar; its duration does not group them.
  ASSERT_EQ(r.frames[0].bars.size(), bars.size());
  ASSERT_FALSE(r.nodes.empty());
  EXPECT_EQ(r.root_node_ids.size(), r.nodes.size());
  const ChanMtfNode& first = r.nodes.front();
  EXPECT_EQ(first.kind, ChanStructureKind::Fractal);
  // The id carries the timeframe in lower case, "1h", while the node's own `timeframe` field keeps
  // the spelling "1H".
  EXPECT_EQ(first.id, "chan-mtf-v2-1h-fractal-" + r.frames[0].analysis.fractals.front().id);
  EXPECT_EQ(first.timeframe, "1H");
}

// Lower-casing would give "1m" (minute) and "1M" (month) the same node ids.
TEST(MultiTimeframe, TimeframesDifferingInCaseKeepDistinctNodeIds) {
  const auto bars = walk(6000);
  // The id is only a label; the duration given here is 30 minutes, a valid multiple of the base.
  const std::vector<TimeframeSpec> month = {{"1M", 30 * kMinute}};
  const auto r = mtf::analyze_mtf(bars, {"1m", kMinute}, month, 5, ChanGeneration::V1).value();
  std::set<std::string> ids;
  for (const auto& n : r.nodes) ids.insert(n.id);
  EXPECT_EQ(ids.size(), r.nodes.size());
  // `rfind` with position 0 can match only at the start, so this tests a prefix. As "1m" and "1M"
  // would fold to the same text, the duration is appended: 60000 for the base, whose nodes come
  // first, and 1800000 for the higher frame, whose nodes come last.
  EXPECT_EQ(r.nodes.front().id.rfind("chan-mtf-v1-1m@60000-fractal-", 0), 0u) << r.nodes.front().id;
  EXPECT_EQ(r.nodes.back().id.rfind("chan-mtf-v1-1m@1800000-", 0), 0u) << r.nodes.back().id;
}

}  // namespace
}  // namespace vd::chan_core
