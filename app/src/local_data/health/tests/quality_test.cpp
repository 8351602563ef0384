/*
 * Feeds small hand-made tick lists to the quality scan and checks counts, messages, indices, notes
 * and score. The cases cover time order and gaps, spreads and quotes, bars at several timeframes,
 * and the limits on notes and lines. Where a test is about ticks alone it passes a label that is
 * not a timeframe, so that no bar issue mixes with the ones it looks at. The last test calls the
 * summary function directly with raw scores.
 */
#include "local_data/health/quality.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_days.hpp"

namespace vd::health {
namespace {

using tickbin::Tick;

constexpr std::int64_t kMin = 60LL * 1'000'000'000;
constexpr std::int64_t kHour = 60 * kMin;
constexpr std::int64_t kDay = 24 * kHour;

// The default quote has a spread of 10 points at five digits, below the lowest possible threshold
// of 20, so tests about time get no spread issue.
Tick tick(std::int64_t t, double bid = 1.1, double ask = 1.1001) { return {t, bid, ask}; }

TEST(QualityScan, EmptyDataIsHealthy) {
  const auto r = scan_tick_bar_quality({}, "1m", 5, "x");
  EXPECT_EQ(r.tick_count, 0u);
  EXPECT_EQ(r.bar_count, 0u);
  EXPECT_FALSE(r.first_ms);
  EXPECT_FALSE(r.last_ms);
  EXPECT_TRUE(r.issues.empty());
  // The note comes from the scan; quality_summary, given no notes, falls back to a different text.
  EXPECT_EQ(r.quality, (QualitySummary{100, "健康", {"未发现明显的时间、点差或报价异常。"}}));
}

TEST(QualityScan, TimeFindings) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> times;
    std::uint64_t gaps, duplicates, backwards;
    std::string first_message;
  };
  const std::int64_t fri = kWed + 2 * kDay;
  // Gap lengths are printed in minutes to one decimal, so 61 s reads 1.0. The weekend excuse has a
  // limit: Friday 21:00 to Tuesday 21:00 is accepted, two weeks are not.
  const std::vector<Case> cases = {
      {"a minute gap midweek", {kWed + 10 * kHour, kWed + 10 * kHour + 61'000'000'000LL}, 1, 0, 0,
       "tick 间隔 1.0 分钟，超过断档阈值。"},
      {"Friday 21:00 to Monday 00:00 is a weekend", {fri + 21 * kHour, fri + 3 * kDay}, 0, 0, 0, ""},
      {"13 hours Tuesday to Wednesday", {kWed - 4 * kHour, kWed + 9 * kHour}, 1, 0, 0, "tick 间隔 780.0 分钟，超过断档阈值。"},
      {"a hole of two weeks spans weekends but is reported", {kWed, kWed + 14 * kDay}, 1, 0, 0,
       "tick 间隔 20160.0 分钟，超过断档阈值。"},
      {"a long weekend with a Monday holiday is not", {fri + 21 * kHour, fri + 4 * kDay + 21 * kHour}, 0, 0, 0, ""},
      {"same nanosecond", {kWed, kWed}, 0, 1, 0, "tick 时间与上一条重复。"},
      {"5 ms back, then compared with the early one", {kWed + 10'000'000, kWed + 5'000'000, kWed + 6'000'000}, 0, 0, 1,
       "tick 时间倒序，当前时间比上一条早 0.005 秒。"},
  };
  for (const auto& c : cases) {
    std::vector<Tick> ticks;
    for (auto t : c.times) ticks.push_back(tick(t));
    // The unknown label yields no bars, so issues[0] is the tick finding, and its index 1 is the
    // later tick of the pair.
    const auto r = scan_tick_bar_quality(ticks, "bogus", 5, "x");
    EXPECT_EQ(r.tick_gap_count, c.gaps) << c.name;
    EXPECT_EQ(r.tick_duplicate_count, c.duplicates) << c.name;
    EXPECT_EQ(r.tick_out_of_order_count, c.backwards) << c.name;
    if (!c.first_message.empty()) {
      ASSERT_FALSE(r.issues.empty()) << c.name;
      EXPECT_EQ(r.issues[0].message, c.first_message) << c.name;
      EXPECT_EQ(r.issues[0].idx, 1u) << c.name;
    }
  }
  const auto dup = scan_tick_bar_quality(std::vector<Tick>{tick(kWed), tick(kWed)}, "1m", 5, "x");
  EXPECT_EQ(dup.issues[0].delta_ms, 0.0);
  // One duplicate costs 4 points.
  EXPECT_EQ(dup.quality.score, 96);
}

TEST(QualityScan, SpreadsAndQuotes) {
  // Samples of 2, 4, 10 and 100 points: median 7, threshold 35.
  std::vector<Tick> ticks;
  const double spreads[] = {2, 4, 10, 100};
  // The ticks are 1000 ns apart, enough to count as later rather than duplicate, so no time issue
  // joins the list.
  for (int i = 0; i < 4; ++i) ticks.push_back(tick(kWed + i * 1000, 1.1, 1.1 + spreads[i] * 0.00001));
  auto r = scan_tick_bar_quality(ticks, "x", 5, "x");
  ASSERT_EQ(r.large_spread_count, 1u);
  EXPECT_EQ(r.issues.back().message, "点差 100.0 points，高于当前样本阈值 35.0。");
  EXPECT_EQ(r.issues.back().idx, 3u);

  // One sample of 3 points: threshold 20.
  r = scan_tick_bar_quality(std::vector<Tick>{tick(kWed, 1.1, 1.10003)}, "x", 5, "x");
  // Five times the median would be 15, so the floor of 20 applies.
  EXPECT_EQ(r.large_spread_count, 0u);

  // Bid above ask within the tolerance: neither a negative spread nor a sample.
  r = scan_tick_bar_quality(std::vector<Tick>{tick(kWed, 1.1000005, 1.1), tick(kWed + 1000, 1.1, 1.1)}, "x", 5, "x");
  EXPECT_EQ(r.negative_spread_count, 0u);

  // A real negative spread, and invalid quotes (the bid that is not finite is absent).
  r = scan_tick_bar_quality(std::vector<Tick>{tick(kWed, 1.2, 1.1), tick(kWed + 1000, std::nan(""), 1.1), tick(kWed + 2000, 0, 1.1)},
                            "x", 5, "x");
  EXPECT_EQ(r.negative_spread_count, 1u);
  EXPECT_EQ(r.invalid_quote_count, 2u);
  EXPECT_EQ(r.issues[1].kind, "invalidQuote");
  // The NaN is stored as absent. A NaN kept in the issue would make it unequal even to itself, and
  // reports are compared as a whole.
  EXPECT_FALSE(r.issues[1].bid);
  EXPECT_EQ(r.issues[1].ask, 1.1);
  // The negative spread takes 15 points and the two invalid quotes 20 together, leaving 65.
  EXPECT_EQ(r.quality.score, 100 - 15 - 20);

  // 13 digits or more: the point is 1, so a spread of 0.5 is half a point.
  r = scan_tick_bar_quality(std::vector<Tick>{tick(kWed, 1, 1.5)}, "x", 13, "x");
  EXPECT_EQ(r.large_spread_count, 0u);
}

TEST(QualityScan, Bars) {
  const std::int64_t tue = kWed - kDay;
  // Daily bars Tuesday and Thursday: one missing day.
  auto r = scan_tick_bar_quality(std::vector<Tick>{tick(tue + kHour), tick(tue + 2 * kDay + kHour)}, "1d", 5, "x");
  EXPECT_EQ(r.bar_count, 2u);
  // The starts are two widths apart, above the limit of 1.5, and two less one gives the missing
  // Wednesday.
  EXPECT_EQ(r.bar_gap_count, 1u);
  EXPECT_EQ(r.issues.back().message, "K 线疑似缺口，间隔约缺少 1 根。");
  // The issue carries Thursday 00:00, the start of the bucket, not the tick's own 01:00.
  EXPECT_EQ(r.issues.back().bucket_start_ms, static_cast<double>((tue + 2 * kDay) / 1'000'000));

  // Weekly bars week after week: no gap; a week missing in between: reported.
  std::vector<Tick> weekly;
  for (int w = 0; w < 4; ++w) weekly.push_back(tick(kWed + w * 7 * kDay));
  EXPECT_EQ(scan_tick_bar_quality(weekly, "1w", 5, "x").bar_gap_count, 0u);
  // Week 4 is left out, so the last two starts are 14 days apart. That hole contains weekends but
  // is still reported.
  weekly.push_back(tick(kWed + 5 * 7 * kDay));
  r = scan_tick_bar_quality(weekly, "1w", 5, "x");
  EXPECT_EQ(r.bar_gap_count, 1u);

  // A tick back in an earlier bucket starts another bar.
  r = scan_tick_bar_quality(std::vector<Tick>{tick(kWed + 2 * kMin), tick(kWed), tick(kWed + 30'000'000'000LL)}, "1m", 5, "x");
  // The third tick, 30 seconds after the second, shares its minute and opens no bar.
  EXPECT_EQ(r.bar_count, 2u);
  EXPECT_EQ(r.bar_out_of_order_count, 1u);

  // Labels are matched exactly, so "1H" is as unknown as "2h". The scan does not fail: it builds
  // no bars and reports the label as given.
  for (const char* label : {"2h", "1H"}) {
    r = scan_tick_bar_quality(std::vector<Tick>{tick(kWed), tick(kWed + 5 * kDay)}, label, 5, "x");
    EXPECT_EQ(r.bar_count, 0u) << label;
    EXPECT_EQ(r.granularity, label);
  }
}

TEST(QualityScan, AtMostSixNotesAndFortyEightLines) {
  // Every kind of finding at least once.
  std::vector<Tick> ticks = {tick(kWed + 10 * kMin), tick(kWed + 5 * kMin), tick(kWed + 5 * kMin),
                             tick(kWed + 3 * kHour),  tick(kWed + 3 * kHour + 1000, 0, 1),
                             tick(kWed + 3 * kHour + 2000, 1.2, 1.1), tick(kWed + 3 * kHour + 3000, 1.1, 1.2)};
  // Ticks three minutes apart: each step is a tick gap and skips two bars, so the findings far
  // outnumber the lines.
  for (int i = 0; i < 60; ++i) ticks.push_back(tick(kWed + 4 * kHour + i * kMin * 3));
  const auto r = scan_tick_bar_quality(ticks, "1m", 5, "x");
  EXPECT_EQ(r.issues.size(), 48u);
  // The counters go on after the lines are full; only the list of issues is cut.
  EXPECT_GT(r.tick_gap_count + r.bar_gap_count, 48u);
  EXPECT_EQ(r.quality.notes.size(), 6u);
  EXPECT_EQ(r.quality.notes.front(), "发现 1 处 tick 时间倒序。");
  EXPECT_EQ(r.quality.score, 0);
  EXPECT_EQ(r.quality.label, "异常");
}

TEST(QualitySummary, Labels) {
  struct Case {
    std::int64_t raw;
    int score;
    const char* label;
  };
  // Raw scores are clamped to 0 to 100 before the label is chosen, so 250 is healthy and -40 reads
  // 0.
  for (const Case& c : {Case{95, 95, "健康"}, Case{89, 89, "需关注"}, Case{70, 70, "需关注"}, Case{69, 69, "异常"},
                        Case{-40, 0, "异常"}, Case{250, 100, "健康"}}) {
    const auto q = quality_summary(c.raw, {});
    EXPECT_EQ(q.score, c.score) << c.raw;
    EXPECT_EQ(q.label, c.label) << c.raw;
    EXPECT_EQ(q.notes, std::vector<std::string>{"未发现明显异常。"});
  }
  EXPECT_EQ(quality_summary(100, {"1", "2", "3", "4", "5", "6", "7"}).notes.size(), 6u);
}

}  // namespace
}  // namespace vd::health
