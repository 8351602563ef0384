#include "tick_bin/granularity.hpp"

#include <algorithm>
#include <limits>

#include "common/checked.hpp"
#include "common/time.hpp"

namespace vd::tickbin {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNsPerDay = kNsPerSecond * kSecondsPerDay;
constexpr std::int64_t kNsPerMinute = 60 * kNsPerSecond;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct Info {
  std::string_view label;
  std::uint32_t minutes;
  std::string_view short_name;
};
constexpr std::array<Info, kGranularityCount> kInfo = {{
    {"1m", 1, "M1"},
    {"5m", 5, "M5"},
    {"15m", 15, "M15"},
    {"30m", 30, "M30"},
    {"1h", 60, "H1"},
    {"4h", 240, "H4"},
    {"1d", 1440, "D1"},
    {"1w", 10080, "W1"},
    {"1mn", 43200, "MN1"},
}};

const Info& info(Granularity g) { return kInfo[static_cast<std::size_t>(g)]; }

// Days since 1970 of the UTC date holding `time_ns` (time of day dropped).
std::int64_t day_of(std::int64_t time_ns) { return floor_div(floor_div(time_ns, kNsPerSecond), kSecondsPerDay); }

// Midnight of `day` in ns, clamped to the signed 64-bit range.
std::int64_t midnight_ns(std::int64_t day) {
  if (auto ns = checked_mul(day, kNsPerDay)) return *ns;
  return day < 0 ? kMin : kMax;
}


std::int64_t month_start_day(std::int64_t day) {
  const CivilDate d = civil_from_days(day);
  return days_from_civil(d.year, d.month, 1);
}

}  // namespace

std::optional<Granularity> parse_granularity(std::string_view label) {
  for (std::size_t i = 0; i < kInfo.size(); ++i) {
    if (kInfo[i].label == label) return static_cast<Granularity>(i);
  }
  return std::nullopt;
}

std::optional<Granularity> granularity_from_code(std::uint8_t code) {
  if (code >= kGranularityCount) return std::nullopt;
  return static_cast<Granularity>(code);
}

std::string_view granularity_label(Granularity g) { return info(g).label; }

std::string_view granularity_short_name(Granularity g) { return info(g).short_name; }

std::int64_t fixed_width_ns(Granularity g) { return static_cast<std::int64_t>(info(g).minutes) * kNsPerMinute; }

std::uint32_t granularity_minutes(Granularity g) { return info(g).minutes; }

std::int64_t bucket_start(Granularity g, std::int64_t time_ns) {
  switch (g) {
    case Granularity::W1: {
      const std::int64_t day = day_of(time_ns);
      // 1970-01-01 was a Thursday: three days after a Monday.
      return midnight_ns(day - floor_mod(day + 3, 7));
    }
    case Granularity::MN1:
      return midnight_ns(month_start_day(day_of(time_ns)));
    default: {
      const std::int64_t width = fixed_width_ns(g);
      const std::int64_t q = floor_div(time_ns, width);
      if (auto start = checked_mul(q, width)) return *start;
      return kMin;  // only the bucket of the earliest times starts below the range
    }
  }
}

std::int64_t bucket_end(Granularity g, std::int64_t time_ns) {
  const std::int64_t start = bucket_start(g, time_ns);
  if (g != Granularity::MN1) {
    const std::int64_t width = g == Granularity::W1 ? 7 * kNsPerDay : fixed_width_ns(g);
    return saturating_add(start, width);
  }
  const CivilDate d = civil_from_days(day_of(start));
  const std::int64_t next = d.month == 12 ? days_from_civil(d.year + 1, 1, 1) : days_from_civil(d.year, d.month + 1, 1);
  if (auto ns = checked_mul(next, kNsPerDay)) return *ns;
  return kMax;
}

std::optional<Bar> BarAccumulator::take_open() {
  if (!has_open_) return std::nullopt;
  has_open_ = false;
  return open_;
}

std::optional<Bar> BarAccumulator::add_slow(std::int64_t time_ns, double open, double high, double low,
                                            double close, std::uint32_t count) {
  const std::int64_t start = bucket_start(g_, time_ns);
  if (has_open_ && start == open_.start_ns) {
    merge(high, low, close, count);
    return std::nullopt;
  }
  std::optional<Bar> closed;
  if (has_open_) closed = open_;
  open_ = Bar{start, open, high, low, close, count, 0};
  has_open_ = true;
  // Remember the bucket's bounds unless it touches a clamped end, where the
  // bounds would not describe the bucket exactly.
  const std::int64_t end = bucket_end(g_, time_ns);
  if (start != kMin && end != kMax) {
    lo_ = start;
    hi_ = end;
  } else {
    lo_ = hi_ = 0;
  }
  return closed;
}

namespace {

// The end of the run of ticks from `i` whose times lie in [lo, lo + width)
// (one unsigned comparison per time, which also finds no run for the empty
// bounds of a clamped bucket), with their bids folded into `high`/`low` by the
// rule of merge(): a bid replaces an extreme only when strictly beyond it, so
// a NaN bid never does and a NaN extreme stays. Four lanes of max/min keep the
// ticks independent of each other (one lane would chain every tick to the one
// before). Lanes see the ticks out of order, which can only matter between
// equal values of different bits, -0.0 and +0.0: a zero result is redone in order.
std::size_t fold_run(const Tick* data, std::size_t i, std::size_t n, std::uint64_t lo, std::uint64_t width,
                     double& high, double& low) {
  const auto inside = [&](std::size_t at) { return static_cast<std::uint64_t>(data[at].time_ns) - lo < width; };
  const auto up = [](double bid, double& x) { x = bid > x ? bid : x; };
  const auto down = [](double bid, double& x) { x = bid < x ? bid : x; };
  double h0 = high, h1 = high, h2 = high, h3 = high;
  double l0 = low, l1 = low, l2 = low, l3 = low;
  const std::size_t first = i;
  for (; i + 4 <= n && (inside(i) & inside(i + 1) & inside(i + 2) & inside(i + 3)); i += 4) {
    up(data[i].bid, h0);
    down(data[i].bid, l0);
    up(data[i + 1].bid, h1);
    down(data[i + 1].bid, l1);
    up(data[i + 2].bid, h2);
    down(data[i + 2].bid, l2);
    up(data[i + 3].bid, h3);
    down(data[i + 3].bid, l3);
  }
  for (; i < n && inside(i); ++i) {
    up(data[i].bid, h0);
    down(data[i].bid, l0);
  }
  up(h1, h0);
  up(h2, h0);
  up(h3, h0);
  down(l1, l0);
  down(l2, l0);
  down(l3, l0);
  if (h0 == 0.0 || l0 == 0.0) {
    h0 = high;
    l0 = low;
    for (std::size_t k = first; k < i; ++k) {
      if (data[k].bid > h0) h0 = data[k].bid;
      if (data[k].bid < l0) l0 = data[k].bid;
    }
  }
  high = h0;
  low = l0;
  return i;
}

}  // namespace

void BarAccumulator::add_ticks(std::span<const Tick> ticks, std::vector<Bar>& closed) {
  const std::size_t n = ticks.size();
  const Tick* const data = ticks.data();
  std::size_t i = 0;
  while (i < n) {
    if (auto bar = add_tick(data[i].time_ns, data[i].bid)) closed.push_back(*bar);
    ++i;
    // The ticks that stay in the open bucket, in one go.
    const std::size_t first = i;
    const auto lo = static_cast<std::uint64_t>(lo_);
    i = fold_run(data, i, n, lo, static_cast<std::uint64_t>(hi_) - lo, open_.high, open_.low);
    if (i == first) continue;
    open_.close = data[i - 1].bid;
    const std::uint64_t count = std::uint64_t{open_.tick_count} + (i - first);
    open_.tick_count = count > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(count);
  }
}

namespace {

// At most one bar per tick, and no more than the buckets the times span
// (the shortest month has 28 days).
std::size_t bar_count_bound(std::span<const Tick> ticks, Granularity g) {
  const std::int64_t width = g == Granularity::W1    ? 7 * kNsPerDay
                             : g == Granularity::MN1 ? 28 * kNsPerDay
                                                     : fixed_width_ns(g);
  const std::uint64_t span =
      static_cast<std::uint64_t>(ticks.back().time_ns) - static_cast<std::uint64_t>(ticks.front().time_ns);
  const std::uint64_t buckets = span / static_cast<std::uint64_t>(width) + 2;
  return static_cast<std::size_t>(std::min<std::uint64_t>(buckets, ticks.size()));
}

}  // namespace

std::vector<Bar> aggregate_ticks_to_bars(std::span<const Tick> ticks, Granularity g) {
  std::vector<Bar> bars;
  if (ticks.empty()) return bars;
  bars.reserve(bar_count_bound(ticks, g));
  BarAccumulator acc(g);
  acc.add_ticks(ticks, bars);
  if (auto last = acc.take_open()) bars.push_back(*last);
  return bars;
}

}  // namespace vd::tickbin
