// The tick statistics of a columnar import: order, duplicate times, gaps of
// more than one hour and the largest spread, kept over accepted ticks in
// file order. The single-reader path keeps one for the whole file; the
// segment paths keep one per segment and join them in segment order, which
// gives the same figures as one pass over the file.
#pragma once

#include <cstdint>
#include <optional>

#include "csv_importer/import_error.hpp"
#include "csv_importer/v4_options.hpp"

namespace vd::csv_importer::v4_import {

inline constexpr std::int64_t kGapNs = 3'600'000'000'000LL;  // one hour; exactly one hour is no gap

struct TickStats {
  std::uint64_t ticks = 0;
  std::int64_t first_ns = 0;
  std::int64_t last_ns = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t gaps = 0;
  std::int64_t max_gap_ns = 0;
  std::optional<std::int64_t> max_gap_start_ns;
  std::optional<std::int64_t> max_gap_end_ns;
  std::uint64_t max_spread_raw = 0;
  std::optional<std::int64_t> max_spread_time_ns;
  std::optional<std::int64_t> max_spread_bid;
  std::optional<std::int64_t> max_spread_ask;

  // Order, duplicate, gap and spread of the next tick; the tick is not yet
  // counted (see count). Error: TimestampOutOfOrder (previous, next).
  ImportResult<void> check(std::int64_t time_ns, std::int64_t bid, std::int64_t ask);
  // Counts an accepted tick: first and last time, tick count.
  void count(std::int64_t time_ns);
  // Appends the statistics of the ticks that follow these in the file: the
  // step across the boundary counts like a step inside, the later run's
  // maxima replace these only when strictly larger.
  ImportResult<void> append(const TickStats& later);
  // Copies the figures into the summary's statistic fields.
  void fill(QdmV4ImportSummary& summary) const;
};

}  // namespace vd::csv_importer::v4_import
