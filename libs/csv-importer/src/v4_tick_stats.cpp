/*
 * Keeps running statistics over a time-ordered tick stream: first and last time, duplicates, gaps,
 * and the widest gap and spread with the place they occurred. check compares a tick with the last
 * one counted, and count then makes it the last, so they are called in that order, with count held
 * back until the tick is accepted. append joins the figures of a later stretch to an earlier one,
 * and fill copies them into the import summary.
 */
#include "csv_importer/v4_tick_stats.hpp"

#include "common/checked.hpp"

namespace vd::csv_importer::v4_import {

namespace {

// One step between consecutive ticks p and t (t >= p).
void step(TickStats& s, std::int64_t p, std::int64_t t) {
  if (t == p) s.duplicates = saturating_add<std::uint64_t>(s.duplicates, 1);
  const std::int64_t gap = saturating_sub(t, p);
  // Strictly greater, here and below: a gap of exactly kGapNs is not counted, and of two equally
  // long gaps the earlier one is kept.
  if (gap > kGapNs) {
    s.gaps = saturating_add<std::uint64_t>(s.gaps, 1);
    if (gap > s.max_gap_ns) {
      s.max_gap_ns = gap;
      s.max_gap_start_ns = p;
      s.max_gap_end_ns = t;
    }
  }
}

}  // namespace

ImportResult<void> TickStats::check(std::int64_t t, std::int64_t bid, std::int64_t ask) {
  if (ticks > 0) {
    // An equal time passes and becomes a duplicate in step; only an older one fails, and it leaves
    // the statistics unchanged.
    if (t < last_ns) return unexpected(ImportError::timestamp_out_of_order(last_ns, t));
    step(*this, last_ns, t);
  }
  const std::int64_t spread = saturating_sub(ask, bid);
  if (static_cast<std::uint64_t>(spread) > max_spread_raw) {
    max_spread_raw = static_cast<std::uint64_t>(spread);
    max_spread_time_ns = t;
    max_spread_bid = bid;
    max_spread_ask = ask;
  }
  return {};
}

void TickStats::count(std::int64_t t) {
  if (ticks == 0) first_ns = t;
  last_ns = t;
  ticks = saturating_add<std::uint64_t>(ticks, 1);
}

ImportResult<void> TickStats::append(const TickStats& later) {
  if (later.ticks == 0) return {};
  if (ticks == 0) {
    *this = later;
    return {};
  }
  if (later.first_ns < last_ns) return unexpected(ImportError::timestamp_out_of_order(last_ns, later.first_ns));
  // Neither part has seen the pair across the seam: one ending at 500 and a later one starting at
  // 700 add a step of 200 here.
  step(*this, last_ns, later.first_ns);
  duplicates = saturating_add(duplicates, later.duplicates);
  gaps = saturating_add(gaps, later.gaps);
  if (later.max_gap_ns > max_gap_ns) {
    max_gap_ns = later.max_gap_ns;
    max_gap_start_ns = later.max_gap_start_ns;
    max_gap_end_ns = later.max_gap_end_ns;
  }
  if (later.max_spread_raw > max_spread_raw) {
    max_spread_raw = later.max_spread_raw;
    max_spread_time_ns = later.max_spread_time_ns;
    max_spread_bid = later.max_spread_bid;
    max_spread_ask = later.max_spread_ask;
  }
  last_ns = later.last_ns;
  ticks = saturating_add(ticks, later.ticks);
  return {};
}

void TickStats::fill(QdmV4ImportSummary& s) const {
  s.first_ns = first_ns;
  s.last_ns = last_ns;
  s.tick_duplicate_count = duplicates;
  s.tick_gap_count = gaps;
  s.max_tick_gap_ns = max_gap_ns;
  s.max_tick_gap_start_ns = max_gap_start_ns;
  s.max_tick_gap_end_ns = max_gap_end_ns;
  s.max_spread_raw = max_spread_raw;
  s.max_spread_time_ns = max_spread_time_ns;
  s.max_spread_bid_raw = max_spread_bid;
  s.max_spread_ask_raw = max_spread_ask;
}

}  // namespace vd::csv_importer::v4_import
