// Timeframes and the bucketing of tick times into bars, all in UTC.
//
// Codes 0..6 are fixed widths counted from 1970-01-01 00:00 UTC (division
// rounds toward negative infinity); "1w" buckets start on Monday 00:00 UTC and
// "1mn" buckets on the 1st of the month. Results outside the signed 64-bit
// range are clamped to it. All functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tick_bin/types.hpp"

namespace vd::tickbin {

inline constexpr std::array<Granularity, kGranularityCount> kAllGranularities = {
    Granularity::M1, Granularity::M5, Granularity::M15, Granularity::M30, Granularity::H1,
    Granularity::H4, Granularity::D1, Granularity::W1,  Granularity::MN1};

// Exact, case-sensitive: "1m" "5m" "15m" "30m" "1h" "4h" "1d" "1w" "1mn".
std::optional<Granularity> parse_granularity(std::string_view label);
std::optional<Granularity> granularity_from_code(std::uint8_t code);
std::string_view granularity_label(Granularity g);
constexpr std::uint8_t granularity_code(Granularity g) { return static_cast<std::uint8_t>(g); }
// "M1" "M5" "M15" "M30" "H1" "H4" "D1" "W1" "MN1": the spelling of tick
// package manifests, bar folders and log lines.
std::string_view granularity_short_name(Granularity g);
// Bucket width in minutes; "1mn" is a nominal 43,200 (30 days).
std::uint32_t granularity_minutes(Granularity g);
// The same width in ns (a month counts as 30 days here).
std::int64_t fixed_width_ns(Granularity g);

// Start of the bucket that holds `time_ns`.
std::int64_t bucket_start(Granularity g, std::int64_t time_ns);
// Exclusive end of that bucket: the start plus the width (clamped) for codes
// 0..7, the 1st of the next month for "1mn" (the largest value when that is
// beyond the range).
std::int64_t bucket_end(Granularity g, std::int64_t time_ns);

// One bar per run of ticks that share a bucket, in input order, from the bid.
// Unordered input is not rejected: a tick that falls back into an earlier
// bucket opens another bar.
std::vector<Bar> aggregate_ticks_to_bars(std::span<const Tick> ticks, Granularity g);

// Incremental form of the same rule, shared by the aggregation and the bar
// cache builder: it keeps the open bar and the bounds of its bucket so that a
// tick inside the bucket costs two comparisons instead of a division.
class BarAccumulator {
 public:
  explicit BarAccumulator(Granularity g) : g_(g) {}

  // Adds a tick or a whole bar (`count` ticks, `high`/`low` extremes) at
  // `time_ns`. Returns the bar this one closed, if any.
  std::optional<Bar> add(std::int64_t time_ns, double open, double high, double low, double close,
                         std::uint32_t count) {
    if (has_open_ && time_ns >= lo_ && time_ns < hi_) {
      merge(high, low, close, count);
      return std::nullopt;
    }
    return add_slow(time_ns, open, high, low, close, count);
  }
  std::optional<Bar> add_tick(std::int64_t time_ns, double bid) { return add(time_ns, bid, bid, bid, bid, 1); }
  // add_tick for every tick in turn, the closed bars appended to `closed`.
  void add_ticks(std::span<const Tick> ticks, std::vector<Bar>& closed);
  // The bar still being accumulated, if any; afterwards none is open.
  std::optional<Bar> take_open();

 private:
  std::optional<Bar> add_slow(std::int64_t time_ns, double open, double high, double low, double close,
                              std::uint32_t count);
  void merge(double high, double low, double close, std::uint32_t count) {
    if (high > open_.high) open_.high = high;
    if (low < open_.low) open_.low = low;
    open_.close = close;
    const std::uint32_t sum = open_.tick_count + count;
    open_.tick_count = sum < open_.tick_count ? UINT32_MAX : sum;
  }

  Granularity g_;
  bool has_open_ = false;
  Bar open_;
  // [lo_, hi_) holds exactly the times whose bucket start is open_.start_ns;
  // empty when the bucket touches a clamped end of the range.
  std::int64_t lo_ = 0;
  std::int64_t hi_ = 0;
};

}  // namespace vd::tickbin
