// The one-pass quality scan against the straightforward form it replaced: a
// first pass that does the millisecond and point arithmetic on every tick and
// a second pass for the large spreads. Over streams of sound ticks with
// findings of every kind sprinkled in, at several timeframes and point
// sizes, the two must find the same counts, bar count, times and lines (the
// score and notes follow from the counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "local_data/health/quality.hpp"
#include "common/time.hpp"
#include "tick_bin/granularity.hpp"
#include "test_days.hpp"

namespace vd::health {
namespace {

using tickbin::Tick;

// Used both for time differences in milliseconds and for spreads in price units, so a change here
// moves two kinds of check.
constexpr double kEqualTimeMs = 0.000001;

bool valid(const Tick& t) { return std::isfinite(t.bid) && std::isfinite(t.ask) && t.bid > 0 && t.ask > 0; }
std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// Fills in everything except the quality summary, which stays at its default. Time and bar checks
// come first for each tick, then the quote checks; large spreads need a second pass because their
// threshold depends on samples from the whole stream.
ProjectHealthReport reference_scan(std::span<const Tick> ticks, std::string_view granularity, std::uint32_t digits) {
  ProjectHealthReport r;
  r.source_label = "x";
  r.granularity = std::string(granularity);
  r.tick_count = ticks.size();
  // Five digits give a point of 0.00001; from 13 digits on, the point is 1.
  const double point = digits < 13 ? std::pow(10.0, -static_cast<double>(digits)) : 1.0;
  // Spreads the samples over long input: 90,000 ticks give a stride of 4. That offers up to 22,500
  // candidates, so the cap of 20,000 below is still needed.
  const std::size_t stride = std::max<std::size_t>(1, ticks.size() / 20'000);
  std::vector<double> samples;
  const auto g = tickbin::parse_granularity(granularity);
  // Nominal bar widths in milliseconds, with a month taken as 30 days. The 0 for an unknown label
  // is never divided by, because bars are built only when g is set.
  const double width = !g ? 0
                       : *g == tickbin::Granularity::M1  ? 60'000.0
                       : *g == tickbin::Granularity::M5  ? 300'000.0
                       : *g == tickbin::Granularity::M15 ? 900'000.0
                       : *g == tickbin::Granularity::M30 ? 1'800'000.0
                       : *g == tickbin::Granularity::H1  ? 3'600'000.0
                       : *g == tickbin::Granularity::H4  ? 14'400'000.0
                       : *g == tickbin::Granularity::D1  ? 86'400'000.0
                       : *g == tickbin::Granularity::W1  ? 604'800'000.0
                                                         : 2'592'000'000.0;
  // Bar issues wait here and are appended after the spread issues. The number of issue lines is
  // limited, so this order decides which findings keep a line.
  std::vector<HealthIssue> bar_issues;
  std::optional<std::int64_t> bucket;
  double previous_start = 0;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const Tick& tick = ticks[i];
    const double t = time_ms(tick.time_ns);
    if (i > 0) {
      // Each tick is compared with its direct neighbour, not with the latest time seen. After a
      // step back, the next tick is therefore measured from the earlier time.
      const double previous = time_ms(ticks[i - 1].time_ns);
      const double d = t - previous;
      const bool back = d < -kEqualTimeMs;
      const bool same = !back && std::fabs(d) <= kEqualTimeMs;
      r.tick_out_of_order_count += back;
      r.tick_duplicate_count += same;
      if (back) {
        // The braces fill the issue by position: kind, time, index, time difference, spread in
        // points, bid, ask, bucket start, message. An empty pair leaves that value absent.
        push_issue(r.issues, {"tickOutOfOrder", t, i, d, {}, {}, {}, {},
                              "tick 时间倒序，当前时间比上一条早 " + fixed(std::fabs(d) / 1000.0, 3) + " 秒。"});
      } else if (same) {
        push_issue(r.issues, {"tickDuplicate", t, i, d, {}, {}, {}, {}, "tick 时间与上一条重复。"});
      } else if (d > 60'000 && !gap_spans_weekend(previous, t)) {
        ++r.tick_gap_count;
        push_issue(r.issues, {"tickGap", t, i, d, {}, {}, {}, {}, "tick 间隔 " + fixed(d / 60'000.0, 1) + " 分钟，超过断档阈值。"});
      }
    }
    // A bar starts whenever the bucket differs from the previous tick's, in either direction, so a
    // tick that returns to an earlier bucket opens another bar.
    if (g && (!bucket || tickbin::bucket_start(*g, tick.time_ns) != *bucket)) {
      const bool first = !bucket;
      bucket = tickbin::bucket_start(*g, tick.time_ns);
      const std::uint64_t idx = r.bar_count++;
      const double start = time_ms(*bucket);
      const double d = start - previous_start;
      // The first bar has no predecessor; previous_start is still 0 and must not be compared.
      if (first) {
      } else if (d < -kEqualTimeMs) {
        bump(r.bar_out_of_order_count);
        push_issue(bar_issues, {"barOutOfOrder", start, idx, d, {}, {}, {}, start,
                                "K 线时间倒序，当前 bar 比上一根早 " + fixed(std::fabs(d) / 1000.0, 3) + " 秒。"});
      } else if (std::fabs(d) <= kEqualTimeMs) {
        bump(r.bar_duplicate_count);
        push_issue(bar_issues, {"barDuplicate", start, idx, d, {}, {}, {}, start, "K 线起始时间与上一根重复。"});
      } else if (d > 1.5 * width && !gap_spans_weekend(previous_start, start)) {
        const double k = std::floor(d / width);
        // Whole widths between the starts, less one: starts two widths apart miss 1 bar. At 1.6
        // widths the floor gives 1 and the subtraction 0, which the maximum lifts to 1.
        const std::uint64_t missing = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(k) - 1);
        bump(r.bar_gap_count, missing);
        push_issue(bar_issues, {"barGap", start, idx, d, {}, {}, {}, start,
                                "K 线疑似缺口，间隔约缺少 " + std::to_string(missing) + " 根。"});
      }
      previous_start = start;
    }
    if (!valid(tick)) {
      bump(r.invalid_quote_count);
      push_issue(r.issues, {"invalidQuote", t, i, {}, {}, finite(tick.bid), finite(tick.ask), {},
                            "报价无效，bid/ask 非有限数或小于等于 0。"});
      // An invalid quote has already taken part in the time and bar checks; it is kept out of the
      // spread checks and the samples.
      continue;
    }
    const double s = tick.ask - tick.bid;
    const double p = s / point;
    if (s < -kEqualTimeMs) {
      bump(r.negative_spread_count);
      // Spreads just below zero but within the tolerance pass this branch, and p >= 0 then keeps
      // them out of the samples.
      push_issue(r.issues, {"negativeSpread", t, i, {}, finite(p), tick.bid, tick.ask, {}, "bid 高于 ask，出现负点差。"});
    } else if (i % stride == 0 && std::isfinite(p) && p >= 0 && samples.size() < 20'000) {
      samples.push_back(p);
    }
  }
  double threshold = 20;
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    // Never below 20 points. Spreads of 12 to 16.8 points with a median near 14.4 give a threshold
    // near 72.
    threshold = std::max({20.0, median, 5 * median});
  }
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const Tick& tick = ticks[i];
    if (!valid(tick)) continue;
    const double s = tick.ask - tick.bid;
    const double p = s / point;
    if (p > threshold && s >= -kEqualTimeMs && std::isfinite(p)) {
      bump(r.large_spread_count);
      push_issue(r.issues, {"largeSpread", time_ms(tick.time_ns), i, {}, p, tick.bid, tick.ask, {},
                            "点差 " + fixed(p, 1) + " points，高于当前样本阈值 " + fixed(threshold, 1) + "。"});
    }
  }
  // Moved in last, behind the tick and spread lines, as the scan under test must also order them.
  for (auto& issue : bar_issues) push_issue(r.issues, std::move(issue));
  if (!ticks.empty()) {
    r.first_ms = time_ms(ticks.front().time_ns);
    r.last_ms = time_ms(ticks.back().time_ns);
  }
  return r;
}

// The reference leaves the summary at its default, so it is cleared in the scan's result before
// whole reports are compared.
ProjectHealthReport without_summary(ProjectHealthReport r) {
  r.quality = {};
  return r;
}

enum class Finding { None, SubStep, SameTime, Back, Gap, WeekendGap, Invalid, Negative, Wide, FarFuture };

// A stream of ticks some 250 ms apart with the given findings sprinkled in at
// random places; `rarity` ticks per finding on average.
std::vector<Tick> stream(std::size_t n, std::uint64_t seed, std::vector<Finding> findings, std::size_t rarity,
                         double base_spread) {
  // The engine's output is fixed by the standard and is reduced with % rather than a library
  // distribution, so a seed yields the same draws everywhere.
  std::mt19937_64 rng(seed);
  std::vector<Tick> ticks;
  std::int64_t t = kWed;
  double bid = 1.1;
  for (std::size_t i = 0; i < n; ++i) {
    // Steps of 0 to 499 ms; a step of 0 repeats the time even without a SameTime finding.
    t += static_cast<std::int64_t>(rng() % 500) * 1'000'000;  // whole milliseconds, often equal
    bid += (static_cast<double>(rng() % 21) - 10) * 0.00001;
    Tick tick{t, bid, bid + base_spread * (1 + static_cast<double>(rng() % 5) / 10)};
    // With no findings given, the test stops at empty() and draws no random number, so rarity is
    // not used.
    const Finding f = findings.empty() || rng() % rarity != 0 ? Finding::None : findings[rng() % findings.size()];
    switch (f) {
      case Finding::None: break;
      // Steps of less than 20 µs fall on both sides of 10 µs. Here t moves along, so later ticks
      // continue from the new time.
      case Finding::SubStep: tick.time_ns = t = t + static_cast<std::int64_t>(rng() % 20'000); break;
      case Finding::SameTime: tick.time_ns = t = ticks.empty() ? t : ticks.back().time_ns; break;
      // Only this tick moves back, by less than 3 s; t keeps its value and the following tick
      // continues from there.
      case Finding::Back: tick.time_ns = t - static_cast<std::int64_t>(rng() % 3'000'000'000); break;
      // Adds 59 to just under 63 seconds, so steps land on both sides of the 60-second gap limit.
      case Finding::Gap: tick.time_ns = t = t + 59'000'000'000 + static_cast<std::int64_t>(rng() % 4'000'000'000); break;
      case Finding::WeekendGap: tick.time_ns = t = t + 2 * 86'400'000'000'000; break;
      // Spoils one side of the quote, bid or ask, with NaN, zero or infinity.
      case Finding::Invalid: (rng() % 2 ? tick.bid : tick.ask) = rng() % 3 == 0 ? std::nan("") : rng() % 2 ? 0.0 : INFINITY; break;
      // At least 0.0001 below the bid, well outside the tolerance for negative spreads.
      case Finding::Negative: tick.ask = tick.bid - 0.0001 * static_cast<double>(1 + rng() % 3); break;
      // Three to 12.75 times the base spread. With a base of 0.00004 that is 12 to 51 points
      // around a threshold near 24, so some are reported and some are not.
      case Finding::Wide: tick.ask = tick.bid + base_spread * (3 + static_cast<double>(rng() % 40) / 4); break;
      case Finding::FarFuture: tick.time_ns = std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(rng() % 1000); break;
    }
    ticks.push_back(tick);
  }
  return ticks;
}

TEST(QualitySinglePass, MatchesTheTwoPassScan) {
  using enum Finding;
  const std::vector<Finding> all = {SubStep, SameTime, Back, Gap, WeekendGap, Invalid, Negative, Wide, FarFuture};
  struct Case {
    const char* name;
    std::vector<Tick> ticks;
    const char* granularity;
    std::uint32_t digits;
  };
  // The sizes matter: 90,000 ticks make the sampling stride exceed 1, frequent findings overfill
  // the issue lines, 13 digits select the point of one, and the label "bogus" switches bars off
  // while the tick checks go on.
  const std::vector<Case> cases = {
      {"sound ticks", stream(30'000, 1, {}, 1, 0.00012), "1m", 5},
      {"rare findings of every kind", stream(60'000, 2, all, 4'000, 0.00012), "1m", 5},
      {"frequent findings", stream(20'000, 3, all, 40, 0.00012), "1h", 5},
      {"steps below 10 µs and equal times", stream(20'000, 4, {SubStep, SameTime}, 30, 0.00012), "5m", 5},
      {"wide spreads only, sampled with a stride", stream(90'000, 5, {Wide}, 2'000, 0.00012), "1m", 5},
      {"spreads at the threshold's edge", stream(30'000, 6, {Wide}, 50, 0.00004), "1w", 5},
      {"two digits", stream(20'000, 7, {Wide, Negative}, 500, 0.3), "1d", 2},
      {"point of one", stream(20'000, 8, {Wide, Invalid}, 500, 0.5), "1mn", 13},
      {"no bars", stream(20'000, 9, all, 1'000, 0.00012), "bogus", 5},
      {"gaps and weekends", stream(20'000, 10, {Gap, WeekendGap, Back}, 300, 0.00012), "15m", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = reference_scan(c.ticks, c.granularity, c.digits);
    const auto actual = scan_tick_bar_quality(c.ticks, c.granularity, c.digits, "x");
    // The lines are compared on their own first, so a mismatch shows there before the whole
    // reports are compared.
    EXPECT_EQ(actual.issues, expected.issues);
    EXPECT_EQ(without_summary(actual), expected);
  }
}

// Times that repeat or move by less than the plain step once the issue lines
// are full, and the first duplicate of a block while they are not: the block
// survey must hand each of these to the exact checks at the right moment.
TEST(QualitySinglePass, DuplicatesBeforeAndAfterTheIssueLinesFill) {
  std::vector<Tick> ticks;
  std::int64_t t = kWed;
  for (std::size_t i = 0; i < 5'000; ++i) {
    // Every 97th tick repeats the time before it. Index 0 has no predecessor, which leaves 51
    // duplicates from 97 to 4947, more than there are issue lines.
    if (i % 97 != 0) t += 1'000'000;
    ticks.push_back({t, 1.1, 1.1001});
  }
  const auto actual = scan_tick_bar_quality(ticks, "1m", 5, "x");
  EXPECT_EQ(without_summary(actual), reference_scan(ticks, "1m", 5));
  EXPECT_EQ(actual.issues.size(), kMaxIssueLines);
  EXPECT_GT(actual.tick_duplicate_count, kMaxIssueLines);
}

}  // namespace
}  // namespace vd::health
