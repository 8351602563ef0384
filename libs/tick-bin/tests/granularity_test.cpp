/*
 * Checks how granularity labels are parsed, how a nanosecond time maps to its bucket, and how
 * ticks fold into bars. Bucket boundaries are pinned first by a table of fixed values and then by
 * random times. The aggregation tests build on them: they compare aggregate_ticks_to_bars with
 * hand-written bars, with a simple per-tick loop and with BarAccumulator. That loop calls
 * bucket_start itself, so a wrong boundary could pass there and has to be caught by the bucket
 * tests. Random inputs use fixed seed values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tick_bin/granularity.hpp"
#include "tick_fixtures.hpp"

namespace vd::tickbin {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinuteNs = 60'000'000'000;
constexpr std::int64_t kDay = 86'400'000'000'000;

using G = Granularity;

// Matching is exact in case, spacing and length: "1mn" is a month, while "1M" and "1mn " are
// rejected. The three-character string with a trailing NUL catches a parser that stops at the NUL
// and sees "1m".
TEST(Granularity, LabelsParseExactly) {
  const std::vector<std::pair<std::string, std::optional<G>>> cases = {
      {"1m", G::M1},   {"5m", G::M5}, {"15m", G::M15}, {"30m", G::M30}, {"1h", G::H1},
      {"4h", G::H4},   {"1d", G::D1}, {"1w", G::W1},   {"1mn", G::MN1}, {"1M", std::nullopt},
      {" 1m", std::nullopt}, {"1mn ", std::nullopt}, {"M1", std::nullopt}, {"60m", std::nullopt},
      {"1mo", std::nullopt}, {"", std::nullopt}, {std::string("1m\0", 3), std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_granularity(text), want) << '"' << text << '"';
  // Labels must survive a round trip for every granularity, so a new one needs both its label and
  // its parser entry.
  for (G g : kAllGranularities) EXPECT_EQ(parse_granularity(granularity_label(g)), g);
  EXPECT_EQ(granularity_from_code(8), G::MN1);
  EXPECT_EQ(granularity_from_code(9), std::nullopt);
}

// One expected bucket, from start inclusive to end exclusive; what is printed when a check fails.
struct BucketCase {
  const char* what;
  G g;
  std::int64_t time;
  std::int64_t start;
  std::int64_t end;
};

// Times before 1970 must round down, not toward zero: -1 ns belongs to the minute starting at -60
// s. Weeks start on Monday, and since 1970-01-01 was a Thursday its week runs from day -3 to day
// 4. Boundaries that do not fit in 64 bits are clamped: the last 4h bucket starts at 9223358400 s
// and would end at 9223372800 s, beyond the largest time of about 9223372036.85 s, so its end is
// kMax.
TEST(Granularity, BucketTable) {
  const std::vector<BucketCase> cases = {
      {"1 ns before 1970", G::M1, -1, -kMinuteNs, 0},
      {"last ns of the first minute", G::M1, 59'999'999'999, 0, kMinuteNs},
      {"second minute", G::M1, kMinuteNs, kMinuteNs, 2 * kMinuteNs},
      {"15m before 1970", G::M15, -15 * kMinuteNs - 1, -30 * kMinuteNs, -15 * kMinuteNs},
      {"1d before 1970", G::D1, -1, -kDay, 0},
      {"1d late in the day", G::D1, 1709218800000000000, 1709164800000000000, 1709251200000000000},
      {"4h at the top of the range", G::H4, kMax, 9223358400000000000, kMax},
      {"1w on Thursday 1970-01-01 12:00", G::W1, kDay / 2, -3 * kDay, 4 * kDay},
      {"1w on Monday 1970-01-05 00:00", G::W1, 4 * kDay, 4 * kDay, 11 * kDay},
      {"1w on Sunday 1970-01-11 23:59:59.999999999", G::W1, 11 * kDay - 1, 4 * kDay, 11 * kDay},
      {"1w on 1969-12-31", G::W1, -1, -3 * kDay, 4 * kDay},
      {"1mn on 2024-02-29 15:00 (leap year)", G::MN1, 1709218800000000000, 1706745600000000000, 1709251200000000000},
      {"1mn on 2023-02-28 23:00", G::MN1, 1677625200000000000, 1675209600000000000, 1677628800000000000},
      {"1mn on 2000-02-29 (leap century)", G::MN1, 951782400000000000, 951782400000000000 - 28 * kDay,
       951868800000000000},
      {"1mn on 1900-02-28 (no leap day)", G::MN1, -2203934400000000000, -2206310400000000000, -2203891200000000000},
      {"1mn in December", G::MN1, 1735689540000000000, 1735689600000000000 - 31 * kDay, 1735689600000000000},
      {"1mn on 1969-12-31", G::MN1, -1, -31 * kDay, 0},
      {"1mn in April 2262", G::MN1, 9222422400000000000, 9222422400000000000, kMax},
      {"1mn at the largest time", G::MN1, kMax, 9222422400000000000, kMax},
      {"1m at the smallest time", G::M1, kMin, kMin, kMin + kMinuteNs},
      {"1d at the smallest time", G::D1, kMin, kMin, kMin + kDay},
      {"1w at the smallest time", G::W1, kMin, kMin, kMin + 7 * kDay},
      {"1mn at the smallest time", G::MN1, kMin, kMin, -9222508800000000000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bucket_start(c.g, c.time), c.start) << c.what;
    // For the rows at kMax the end equals the time itself, so a caller cannot rely on time < end
    // there.
    EXPECT_EQ(bucket_end(c.g, c.time), c.end) << c.what;
  }
}

TEST(Granularity, BucketsContainTheirTimesAndTileTheLine) {
  std::mt19937_64 rng(7);
  // Half the range keeps the buckets away from the clamped ends, where kMin and kMax are not real
  // boundaries and the checks below would not hold.
  std::uniform_int_distribution<std::int64_t> any(kMin / 2, kMax / 2);
  for (int i = 0; i < 20'000; ++i) {
    const std::int64_t t = any(rng);
    for (G g : kAllGranularities) {
      const std::int64_t s = bucket_start(g, t);
      const std::int64_t e = bucket_end(g, t);
      ASSERT_LE(s, t);
      ASSERT_LT(t, e);
      // The end must itself start the next bucket, and the nanosecond before it must still belong
      // to this one. Together these rule out gaps and overlaps between neighbours.
      ASSERT_EQ(bucket_start(g, e), e) << granularity_label(g) << " " << t;
      ASSERT_EQ(bucket_start(g, e - 1), s) << granularity_label(g) << " " << t;
      ASSERT_EQ(s % kMinuteNs, 0);
    }
  }
}

std::vector<Tick> ticks_at(std::initializer_list<std::pair<std::int64_t, double>> points) {
  std::vector<Tick> out;
  // The third field is always bid + 1, so a bar built from it instead of the bid would show wrong
  // prices.
  for (auto [t, bid] : points) out.push_back(Tick{t, bid, bid + 1});
  return out;
}

TEST(Aggregate, TicksOfTwoMinutes) {
  // The tick at 59,999,999,999 ns is still in the first minute and sets both its low and its close
  // to 0.9; the one at 60,000,000,000 ns opens the second bar.
  const auto bars = aggregate_ticks_to_bars(
      ticks_at({{0, 1.0}, {30'000'000'000, 1.2}, {59'999'999'999, 0.9}, {60'000'000'000, 1.1}}), G::M1);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0], (Bar{0, 1.0, 1.2, 0.9, 0.9, 3, 0}));
  EXPECT_EQ(bars[1], (Bar{60'000'000'000, 1.1, 1.1, 1.1, 1.1, 1, 0}));

  EXPECT_TRUE(aggregate_ticks_to_bars({}, G::M1).empty());
  EXPECT_EQ(aggregate_ticks_to_bars(ticks_at({{-5, 2.5}}), G::W1),
            (std::vector<Bar>{{-3 * kDay, 2.5, 2.5, 2.5, 2.5, 1, 0}}));
}

// A tick that goes back in time closes the open bar, and closed bars are not reopened. The bucket
// starts seen are minute 1, minute 1, minute 0, minute 1, so minute 1 appears in two separate
// bars.
TEST(Aggregate, UnorderedInputOpensAnotherBar) {
  const auto bars = aggregate_ticks_to_bars(
      ticks_at({{kMinuteNs, 1.0}, {kMinuteNs + 5, 2.0}, {10, 3.0}, {kMinuteNs + 1, 4.0}}), G::M1);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0].start_ns, kMinuteNs);
  EXPECT_EQ(bars[0].tick_count, 2u);
  EXPECT_EQ(bars[1].start_ns, 0);
  EXPECT_EQ(bars[2].start_ns, kMinuteNs);
  EXPECT_EQ(bars[2].close, 4.0);
}

// The rule as stated, one bucket computation per tick: the aggregation's
// shortcut for ticks inside the open bucket must not change any bar.
std::vector<Bar> reference_bars(const std::vector<Tick>& ticks, G g) {
  std::vector<Bar> out;
  for (const Tick& t : ticks) {
    const std::int64_t s = bucket_start(g, t.time_ns);
    // Only the last bar is compared, not all earlier ones, which is what makes a tick going back
    // open another bar.
    if (!out.empty() && out.back().start_ns == s) {
      Bar& b = out.back();
      b.high = std::max(b.high, t.bid);
      b.low = std::min(b.low, t.bid);
      b.close = t.bid;
      b.tick_count += 1;
    } else {
      out.push_back(Bar{s, t.bid, t.bid, t.bid, t.bid, 1, 0});
    }
  }
  return out;
}

TEST(Aggregate, MatchesThePerTickRuleOnRandomStreams) {
  std::mt19937_64 rng(11);
  // The starts include the epoch, the last nanosecond before a Monday, midnight on 2024-01-01, the
  // smallest time, and 90 days before the largest, so streams begin on or near boundaries and
  // clamped buckets.
  const std::vector<std::int64_t> starts = {0, -3 * kDay - 1, 1'704'067'200'000'000'000, kMin, kMax - 90 * kDay};
  for (std::int64_t start : starts) {
    auto ticks = testing::random_monotone_ticks(rng, 20'000, start);
    // Swap a few times so that some ticks go back.
    for (int i = 0; i < 30; ++i) {
      // Only the times are exchanged and the bids stay in place, so a stream can jump ahead and
      // then back, leaving and re-entering buckets.
      std::swap(ticks[rng() % ticks.size()].time_ns, ticks[rng() % ticks.size()].time_ns);
    }
    for (G g : kAllGranularities) {
      ASSERT_EQ(aggregate_ticks_to_bars(ticks, g), reference_bars(ticks, g)) << granularity_label(g) << " " << start;
    }
  }
}

// The aggregation as it was: one add_tick per tick. Bids that are not
// finite must take part in the extremes exactly as they did there.
TEST(Aggregate, SameBarsAsAddingOneTickAtATime) {
  std::mt19937_64 rng(12);
  // NaN compares false with everything and -0.0 equals 0.0, so the resulting extremes depend on
  // the order and direction of the comparisons.
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), -0.0, 0.0};
  for (std::int64_t start : {std::int64_t{1'704'067'200'000'000'000}, kMin, kMax - 40 * kDay}) {
    auto ticks = testing::random_monotone_ticks(rng, 30'000, start);
    for (int i = 0; i < 200; ++i) ticks[rng() % ticks.size()].bid = odd[rng() % std::size(odd)];
    for (G g : kAllGranularities) {
      std::vector<Bar> one_by_one;
      BarAccumulator acc(g);
      for (const Tick& t : ticks) {
        // add_tick hands back a bar only when the new tick closes one. The final bar is never
        // closed that way and has to be fetched with take_open() after the loop.
        if (auto closed = acc.add_tick(t.time_ns, t.bid)) one_by_one.push_back(*closed);
      }
      if (auto last = acc.take_open()) one_by_one.push_back(*last);
      const auto bars = aggregate_ticks_to_bars(ticks, g);
      // The sizes must match before memcmp, which reads bars.size() elements from both arrays.
      // Unlike ==, it also tells -0.0 from 0.0.
      ASSERT_EQ(bars.size(), one_by_one.size()) << granularity_label(g);
      // Compared by bits: NaN extremes must sit in the same bars.
      ASSERT_EQ(std::memcmp(bars.data(), one_by_one.data(), bars.size() * sizeof(Bar)), 0) << granularity_label(g);
    }
  }
}

// Extremes that tie between -0.0 and +0.0 keep the one that came first, as
// one tick at a time would, wherever in a long run of one bucket the two fall.
TEST(Aggregate, SignedZeroExtremesKeepTheFirstOfATie) {
  // Tries every ordered pair of different positions among the first 12 ticks; the 13th is always
  // the other value. Times of 0 to 12 ns keep them all in one minute bar.
  for (std::size_t neg = 0; neg < 12; ++neg) {
    for (std::size_t pos = 0; pos < 12; ++pos) {
      if (neg == pos) continue;
      // With 1.0 around them the two zeros compete for the low, with -1.0 for the high.
      for (const double other : {1.0, -1.0}) {
        std::vector<Tick> ticks;
        for (std::size_t i = 0; i < 13; ++i) {
          const double bid = i == neg ? -0.0 : i == pos ? 0.0 : other;
          ticks.push_back(Tick{static_cast<std::int64_t>(i), bid, bid});
        }
        BarAccumulator acc(G::M1);
        for (const Tick& t : ticks) (void)acc.add_tick(t.time_ns, t.bid);
        const Bar want = *acc.take_open();
        const auto bars = aggregate_ticks_to_bars(ticks, G::M1);
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_EQ(std::memcmp(&bars[0], &want, sizeof(Bar)), 0) << neg << " " << pos << " " << other;
        // Checks the rule directly, not just agreement with the accumulator. With neg = 2, pos = 7
        // and other = 1.0, the low becomes -0.0 at tick 2 and the equal 0.0 at tick 7 must not
        // replace it, so the sign bit stays set.
        EXPECT_EQ(std::signbit(other > 0 ? bars[0].low : bars[0].high), neg < pos) << neg << " " << pos;
      }
    }
  }
}

}  // namespace
}  // namespace vd::tickbin
