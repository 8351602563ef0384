#include "local_data/health/quality.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "common/time.hpp"
#include "tick_bin/granularity.hpp"

namespace vd::health {
namespace {

constexpr double kEqualTimeMs = 0.000001;
constexpr double kTickGapMs = 60'000;
constexpr double kWeekendMinGapMs = 43'200'000;
constexpr std::size_t kMaxSpreadSamples = 20'000;

struct Counter {
  std::uint64_t ProjectHealthReport::*field;
  int weight;
  const char* note;  // with one "{}" for the count
};

constexpr Counter kCounters[] = {
    {&ProjectHealthReport::tick_out_of_order_count, 20, "发现 {} 处 tick 时间倒序。"},
    {&ProjectHealthReport::tick_duplicate_count, 4, "发现 {} 处 tick 时间重复。"},
    {&ProjectHealthReport::tick_gap_count, 3, "发现 {} 处疑似 tick 断档。"},
    {&ProjectHealthReport::invalid_quote_count, 10, "发现 {} 条无效报价。"},
    {&ProjectHealthReport::negative_spread_count, 15, "发现 {} 条负点差记录。"},
    {&ProjectHealthReport::large_spread_count, 4, "发现 {} 条超大点差记录。"},
    {&ProjectHealthReport::bar_out_of_order_count, 18, "发现 {} 处 K 线时间倒序。"},
    {&ProjectHealthReport::bar_duplicate_count, 4, "发现 {} 处 K 线时间重复。"},
    {&ProjectHealthReport::bar_gap_count, 5, "发现 {} 处 K 线疑似缺口。"},
};

std::string with_count(std::string_view pattern, std::uint64_t n) {
  const auto at = pattern.find("{}");
  return std::string(pattern.substr(0, at)) + std::to_string(n) + std::string(pattern.substr(at + 2));
}

double bar_width_ms(tickbin::Granularity g) {
  switch (g) {
    case tickbin::Granularity::M1: return 60'000.0;
    case tickbin::Granularity::M5: return 300'000.0;
    case tickbin::Granularity::M15: return 900'000.0;
    case tickbin::Granularity::M30: return 1'800'000.0;
    case tickbin::Granularity::H1: return 3'600'000.0;
    case tickbin::Granularity::H4: return 14'400'000.0;
    case tickbin::Granularity::D1: return 86'400'000.0;
    case tickbin::Granularity::W1: return 604'800'000.0;
    case tickbin::Granularity::MN1: return 2'592'000'000.0;
  }
  return 60'000.0;
}

// Evaluated whole (no short-circuit): a single branch on the result.
bool valid_quote(const tickbin::Tick& t) {
  return static_cast<bool>(static_cast<int>(std::isfinite(t.bid)) & static_cast<int>(std::isfinite(t.ask)) &
                           static_cast<int>(t.bid > 0) & static_cast<int>(t.ask > 0));
}

std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// Issue lines are formatted only while there is room for them: a large file
// may hold millions of findings, and only the first 48 lines are kept.
bool room(const std::vector<HealthIssue>& issues) { return issues.size() < kMaxIssueLines; }

// Cuts the ticks into bars of the timeframe as they come and checks bar
// order and gaps; runs inside the first pass so the ticks are read twice,
// not three times. Its issue lines are kept apart and appended after the
// tick lines.
struct BarPass {
  explicit BarPass(std::optional<tickbin::Granularity> granularity)
      : g(granularity), width(granularity ? bar_width_ms(*granularity) : 0) {}

  void feed(ProjectHealthReport& r, std::size_t i, std::int64_t t) {
    if (!g) return;
    // Most ticks fall into the bucket of the tick before them.
    if (i > 0 && t >= bucket && t < bucket_end) return;
    const std::int64_t b = tickbin::bucket_start(*g, t);
    bucket_end = tickbin::bucket_end(*g, t);
    if (i > 0 && b == bucket) return;
    bucket = b;
    const std::uint64_t idx = r.bar_count++;
    const double start = time_ms(b);
    if (idx > 0) {
      const double d = start - previous_start;
      if (d < -kEqualTimeMs) {
        bump(r.bar_out_of_order_count);
        if (room(issues)) issues.push_back({"barOutOfOrder", start, idx, d, {}, {}, {}, start,
                                            "K 线时间倒序，当前 bar 比上一根早 " + fixed(std::fabs(d) / 1000.0, 3) + " 秒。"});
      } else if (std::fabs(d) <= kEqualTimeMs) {
        bump(r.bar_duplicate_count);
        if (room(issues)) issues.push_back({"barDuplicate", start, idx, d, {}, {}, {}, start, "K 线起始时间与上一根重复。"});
      } else if (d > 1.5 * width && !gap_spans_weekend(previous_start, start)) {
        const double k = std::floor(d / width);
        const std::uint64_t whole = k >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(k);
        const std::uint64_t missing = std::max<std::uint64_t>(1, whole - 1);
        bump(r.bar_gap_count, missing);
        if (room(issues)) issues.push_back({"barGap", start, idx, d, {}, {}, {}, start,
                                            "K 线疑似缺口，间隔约缺少 " + std::to_string(missing) + " 根。"});
      }
    }
    previous_start = start;
  }

  std::optional<tickbin::Granularity> g;
  double width;
  std::int64_t bucket = 0;
  std::int64_t bucket_end = 0;
  double previous_start = 0;
  std::vector<HealthIssue> issues;
};


// The per-tick checks. Most ticks of a sound file are plain: the time moved on
// by between 10 µs and 59 s or not at all, the quote is valid and the spread
// neither negative nor near the large-spread threshold. For those, the
// millisecond and point arithmetic cannot change any count, so a block of
// ticks is first tested on integers and plain compares in a branch-free loop,
// and only a block holding something else (or a duplicate time while issue
// lines are still being kept) is checked tick by tick with the exact
// arithmetic. Both forms feed the bars the same way.
class TickChecks {
 public:
  TickChecks(ProjectHealthReport& r, BarPass& bars, std::vector<HealthIssue>& large, double point, double threshold)
      : r_(r), bars_(bars), large_(large), point_(point), threshold_(threshold),
        // A spread below this divides by the point to at most the threshold,
        // whatever the rounding; below the largest double, an infinite ask is
        // never plain.
        plain_spread_below_(std::min(threshold * point * (1 - 1e-6), std::numeric_limits<double>::max())) {}

  void run(std::span<const tickbin::Tick> ticks) {
    for (std::size_t from = 0; from < ticks.size(); from += kBlock) {
      const std::size_t to = std::min(ticks.size(), from + kBlock);
      const auto [plain, duplicates] = survey(ticks, from, to);
      if (plain && (duplicates == 0 || !room(r_.issues))) {
        r_.tick_duplicate_count += duplicates;
        feed_bars_in_order(ticks, from, to);
        continue;
      }
      // A block with a finding: the plain ticks around it still skip the
      // arithmetic.
      for (std::size_t i = from; i < to; ++i) {
        if (i > 0 && plain_tick(ticks[i - 1].time_ns, ticks[i]) && (ticks[i].time_ns != ticks[i - 1].time_ns || !room(r_.issues))) {
          r_.tick_duplicate_count += ticks[i].time_ns == ticks[i - 1].time_ns;
          bars_.feed(r_, i, ticks[i].time_ns);
        } else {
          exact(ticks, i);
        }
      }
    }
  }

 private:
  static constexpr std::size_t kBlock = 64;
  // Times within +-2^62 ns (the years 1823 to 2116) subtract without overflow.
  static constexpr std::uint64_t kTimeBias = std::uint64_t{1} << 62;
  static constexpr std::uint64_t kMinPlainStepNs = 10'000;
  static constexpr std::uint64_t kMaxPlainStepNs = 59'000'000'000;

  static bool in_range(std::int64_t t) { return static_cast<std::uint64_t>(t) + kTimeBias < 2 * kTimeBias; }

  // Whether a tick after one at `previous` is plain, leaving out the range of
  // its time: its time equal to the one before or from 10 µs to 59 s after
  // it, its quote valid (both prices above zero; an infinite or undefined
  // price fails the spread test) and its spread from -1e-6 to below the
  // large-spread threshold. Evaluated whole, without branches.
  bool plain_step(std::int64_t previous, const tickbin::Tick& t) const {
    const std::uint64_t step = static_cast<std::uint64_t>(t.time_ns) - static_cast<std::uint64_t>(previous);
    const bool moved_on = (step == 0) | (step - kMinPlainStepNs <= kMaxPlainStepNs - kMinPlainStepNs);
    const double s = t.ask - t.bid;
    return moved_on & (std::min(t.bid, t.ask) > 0) & (s >= -kEqualTimeMs) & (s < plain_spread_below_);
  }
  bool plain_tick(std::int64_t previous, const tickbin::Tick& t) const {
    return in_range(t.time_ns) & plain_step(previous, t);
  }

  // Whether every tick of [from, to) is plain, and how many repeat the time
  // before them. Branch-free. Plain steps never go back, so the times lie
  // within range when the first and the last do (a block is far too short to
  // wrap around).
  std::pair<bool, std::uint64_t> survey(std::span<const tickbin::Tick> ticks, std::size_t from, std::size_t to) const {
    const tickbin::Tick* t = ticks.data();
    bool plain = in_range(t[from].time_ns) & in_range(t[to - 1].time_ns);
    std::uint64_t duplicates = 0;
    if (from == 0) {
      // The first tick of all has no time before it.
      plain &= plain_step(t[0].time_ns, t[0]);
      from = 1;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    if (kHasAvx2 && to - from >= 4) {
      const std::size_t whole = from + (to - from) / 4 * 4;
      const auto [p, d] = survey_by_fours(t, from, whole, plain_spread_below_);
      plain &= p;
      duplicates += d;
      from = whole;
    }
#endif
    for (std::size_t i = from; i < to; ++i) {
      plain &= plain_step(t[i - 1].time_ns, t[i]);
      duplicates += static_cast<std::uint64_t>(t[i].time_ns == t[i - 1].time_ns);
    }
    return {plain, duplicates};
  }

#if defined(__x86_64__) && defined(__GNUC__)
  static inline const bool kHasAvx2 = __builtin_cpu_supports("avx2");

  // The same test four ticks at a time, for [from, to) with a length that is
  // a multiple of four and from > 0.
  __attribute__((target("avx2"))) static std::pair<bool, std::uint64_t> survey_by_fours(
      const tickbin::Tick* t, std::size_t from, std::size_t to, double spread_below) {
    using U4 = std::uint64_t __attribute__((vector_size(32)));
    using I4 = std::int64_t __attribute__((vector_size(32)));
    using D4 = double __attribute__((vector_size(32)));
    I4 plain = {-1, -1, -1, -1};
    I4 duplicates = {0, 0, 0, 0};
    const U4 min_step = {kMinPlainStepNs, kMinPlainStepNs, kMinPlainStepNs, kMinPlainStepNs};
    // Unsigned compares through signed ones: flip the top bit of both sides.
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    const U4 top = {kTop, kTop, kTop, kTop};
    const U4 max_step = {kMaxPlainStepNs, kMaxPlainStepNs, kMaxPlainStepNs, kMaxPlainStepNs};
    const I4 max_span = (I4)((max_step - min_step) ^ top);
    const D4 zero = {0, 0, 0, 0};
    const D4 least = {-kEqualTimeMs, -kEqualTimeMs, -kEqualTimeMs, -kEqualTimeMs};
    const D4 below = {spread_below, spread_below, spread_below, spread_below};
    for (std::size_t i = from; i < to; i += 4) {
      const U4 now = {static_cast<std::uint64_t>(t[i].time_ns), static_cast<std::uint64_t>(t[i + 1].time_ns),
                      static_cast<std::uint64_t>(t[i + 2].time_ns), static_cast<std::uint64_t>(t[i + 3].time_ns)};
      const U4 before = {static_cast<std::uint64_t>(t[i - 1].time_ns), static_cast<std::uint64_t>(t[i].time_ns),
                         static_cast<std::uint64_t>(t[i + 1].time_ns), static_cast<std::uint64_t>(t[i + 2].time_ns)};
      const D4 bid = {t[i].bid, t[i + 1].bid, t[i + 2].bid, t[i + 3].bid};
      const D4 ask = {t[i].ask, t[i + 1].ask, t[i + 2].ask, t[i + 3].ask};
      const U4 step = now - before;
      const I4 same = step == 0;
      const I4 moved_on = same | ((I4)((step - min_step) ^ top) <= max_span);
      const D4 s = ask - bid;
      plain &= moved_on & (bid > zero) & (ask > zero) & (s >= least) & (s < below);
      duplicates -= same;
    }
    return {(plain[0] & plain[1] & plain[2] & plain[3]) != 0,
            static_cast<std::uint64_t>(duplicates[0] + duplicates[1] + duplicates[2] + duplicates[3])};
  }
#endif

  // Bars of a plain block, whose times never go back: only the ticks that
  // leave the current bucket can start a bar.
  void feed_bars_in_order(std::span<const tickbin::Tick> ticks, std::size_t from, std::size_t to) {
    std::size_t i = from;
    if (i == 0) bars_.feed(r_, i++, ticks[0].time_ns);
    while (i < to) {
      if (bars_.g) {
        while (i < to && ticks[i].time_ns < bars_.bucket_end) ++i;
        if (i == to) break;
      }
      bars_.feed(r_, i, ticks[i].time_ns);
      ++i;
    }
  }

  void exact(std::span<const tickbin::Tick> ticks, std::size_t i) {
    const tickbin::Tick& tick = ticks[i];
    const double t = time_ms(tick.time_ns);
    if (i > 0) {
      const double previous = time_ms(ticks[i - 1].time_ns);
      const double d = t - previous;
      const bool back = d < -kEqualTimeMs;
      const bool same = !back && std::fabs(d) <= kEqualTimeMs;
      r_.tick_out_of_order_count += back;
      r_.tick_duplicate_count += same;
      if (room(r_.issues) && back) {
        r_.issues.push_back({"tickOutOfOrder", t, i, d, {}, {}, {}, {},
                             "tick 时间倒序，当前时间比上一条早 " + fixed(std::fabs(d) / 1000.0, 3) + " 秒。"});
      } else if (room(r_.issues) && same) {
        r_.issues.push_back({"tickDuplicate", t, i, d, {}, {}, {}, {}, "tick 时间与上一条重复。"});
      } else if (d > kTickGapMs && !gap_spans_weekend(previous, t)) {
        ++r_.tick_gap_count;
        if (room(r_.issues)) {
          r_.issues.push_back({"tickGap", t, i, d, {}, {}, {}, {}, "tick 间隔 " + fixed(d / 60'000.0, 1) + " 分钟，超过断档阈值。"});
        }
      }
    }
    bars_.feed(r_, i, tick.time_ns);
    if (!valid_quote(tick)) {
      bump(r_.invalid_quote_count);
      if (room(r_.issues)) r_.issues.push_back({"invalidQuote", t, i, {}, {}, finite(tick.bid), finite(tick.ask), {},
                                                "报价无效，bid/ask 非有限数或小于等于 0。"});
      return;
    }
    const double s = tick.ask - tick.bid;
    const double p = s / point_;
    if (s < -kEqualTimeMs) {
      bump(r_.negative_spread_count);
      if (room(r_.issues)) r_.issues.push_back({"negativeSpread", t, i, {}, finite(p), tick.bid, tick.ask, {}, "bid 高于 ask，出现负点差。"});
    } else if (p > threshold_ && std::isfinite(p)) {
      // p > threshold is false for NaN and implies p >= 0; an infinite p is not a spread.
      bump(r_.large_spread_count);
      if (room(large_)) large_.push_back({"largeSpread", t, i, {}, p, tick.bid, tick.ask, {},
                                          "点差 " + fixed(p, 1) + " points，高于当前样本阈值 " + fixed(threshold_, 1) + "。"});
    }
  }

  ProjectHealthReport& r_;
  BarPass& bars_;
  std::vector<HealthIssue>& large_;
  double point_;
  double threshold_;
  double plain_spread_below_;
};

}  // namespace

std::string fixed(double value, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

void push_issue(std::vector<HealthIssue>& issues, HealthIssue issue) {
  if (issues.size() < kMaxIssueLines) issues.push_back(std::move(issue));
}

bool gap_spans_weekend(double previous_ms, double current_ms) {
  if (!std::isfinite(previous_ms) || !std::isfinite(current_ms) || current_ms <= previous_ms) return false;
  const double gap = current_ms - previous_ms;
  if (gap < kWeekendMinGapMs || gap > kMaxWeekendGapMs) return false;
  const auto day_of = [](double ms) -> std::optional<std::int64_t> {
    const double days = std::floor(std::floor(ms / 1000.0) / 86'400.0);
    if (days < -1e8 || days > 1e8) return std::nullopt;
    return static_cast<std::int64_t>(days);
  };
  const auto first = day_of(previous_ms);
  const auto last = day_of(current_ms);
  if (!first || !last) return false;
  for (std::int64_t d = *first; d <= *last && d < *first + 14; ++d) {
    // 1970-01-01 was a Thursday: day 2 is a Saturday, day 3 a Sunday.
    const std::int64_t weekday = ((d % 7) + 7) % 7;
    if (weekday == 2 || weekday == 3) return true;
  }
  return false;
}

QualitySummary quality_summary(std::int64_t raw_score, std::vector<std::string> notes) {
  QualitySummary q;
  q.score = static_cast<std::uint8_t>(std::clamp<std::int64_t>(raw_score, 0, 100));
  q.label = raw_score >= 90 ? "健康" : (q.score >= 70 && q.score <= 89) ? "需关注" : "异常";
  if (notes.empty()) notes.emplace_back("未发现明显异常。");
  if (notes.size() > kMaxNoteLines) notes.resize(kMaxNoteLines);
  q.notes = std::move(notes);
  return q;
}

ProjectHealthReport scan_tick_bar_quality(std::span<const tickbin::Tick> ticks, std::string_view granularity,
                                          std::uint32_t digits, std::string_view source_label) {
  ProjectHealthReport r;
  r.source_label = std::string(source_label);
  r.granularity = std::string(granularity);
  r.tick_count = ticks.size();
  const double point = digits < 13 ? std::pow(10.0, -static_cast<double>(digits)) : 1.0;

  // The spread sample (every stride-th tick) is read first, so the large-spread
  // threshold is known before the one pass over all ticks.
  const std::size_t stride = std::max<std::size_t>(1, ticks.size() / kMaxSpreadSamples);
  std::vector<double> samples;
  samples.reserve(std::min(ticks.size(), kMaxSpreadSamples));
  for (std::size_t i = 0; i < ticks.size() && samples.size() < kMaxSpreadSamples; i += stride) {
    const tickbin::Tick& tick = ticks[i];
    if (!valid_quote(tick)) continue;
    const double s = tick.ask - tick.bid;
    const double p = s / point;
    if (s >= -kEqualTimeMs && std::isfinite(p) && p >= 0) samples.push_back(p);
  }
  double threshold = 20;
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    const double median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    threshold = std::max({20.0, median, 5 * median});
  }

  // One pass: time order, quotes, negative and large spreads, and bars. The
  // large-spread lines come after every other tick line, as they did when
  // they had a pass of their own.
  BarPass bars(tickbin::parse_granularity(granularity));
  std::vector<HealthIssue> large;
  TickChecks checks(r, bars, large, point, threshold);
  checks.run(ticks);
  for (auto& issue : large) {
    if (room(r.issues)) r.issues.push_back(std::move(issue));
  }

  // The bar lines follow every tick line, as if the bars had their own pass.
  for (auto& issue : bars.issues) {
    if (room(r.issues)) r.issues.push_back(std::move(issue));
  }

  if (!ticks.empty()) {
    r.first_ms = time_ms(ticks.front().time_ns);
    r.last_ms = time_ms(ticks.back().time_ns);
  }
  std::int64_t raw = 100;
  std::vector<std::string> notes;
  for (const auto& c : kCounters) {
    const std::uint64_t n = r.*c.field;
    if (n == 0) continue;
    notes.push_back(with_count(c.note, n));
    // Saturates long before signed overflow: a score below -100 reads as 0 anyway.
    const std::int64_t capped = n > 1'000'000'000'000ull ? 1'000'000'000'000LL : static_cast<std::int64_t>(n);
    raw -= c.weight * capped;
  }
  if (notes.empty()) notes.emplace_back("未发现明显的时间、点差或报价异常。");
  r.quality = quality_summary(raw, std::move(notes));
  return r;
}

}  // namespace vd::health
