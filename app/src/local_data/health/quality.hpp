// Data quality of a tick sequence: the findings of a scan (time order,
// duplicates, gaps, quotes, spreads and, at a timeframe, bar order and bar
// gaps), their counters, at most 48 issue lines, note lines and a score, and
// the verdict built from a raw score and notes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "local_data/health/quality_summary.hpp"
#include "tick_bin/types.hpp"

namespace vd::health {

inline constexpr std::size_t kMaxIssueLines = 48;
// A gap longer than this is a hole in the data even when a weekend lies in
// it: a market closes for a weekend and a holiday, not for a week.
inline constexpr double kMaxWeekendGapMs = 4.0 * 86'400'000.0;

struct HealthIssue {
  std::string kind;
  std::optional<double> time_ms;
  std::optional<std::uint64_t> idx;
  std::optional<double> delta_ms;
  std::optional<double> spread_points;
  std::optional<double> bid;
  std::optional<double> ask;
  std::optional<double> bucket_start_ms;
  std::string message;
  friend bool operator==(const HealthIssue&, const HealthIssue&) = default;
};

struct ProjectHealthReport {
  std::string source_label;
  std::string granularity;
  QualitySummary quality;
  std::uint64_t tick_count = 0;
  std::uint64_t bar_count = 0;
  std::optional<double> first_ms;
  std::optional<double> last_ms;
  std::uint64_t tick_out_of_order_count = 0;
  std::uint64_t tick_duplicate_count = 0;
  std::uint64_t tick_gap_count = 0;
  std::uint64_t invalid_quote_count = 0;
  std::uint64_t negative_spread_count = 0;
  std::uint64_t large_spread_count = 0;
  std::uint64_t bar_out_of_order_count = 0;
  std::uint64_t bar_duplicate_count = 0;
  std::uint64_t bar_gap_count = 0;
  std::vector<HealthIssue> issues;
  friend bool operator==(const ProjectHealthReport&, const ProjectHealthReport&) = default;
};

// Scans every tick; never fails. An unknown timeframe label leaves out the
// bar checks. The label and source are copied into the report.
ProjectHealthReport scan_tick_bar_quality(std::span<const tickbin::Tick> ticks, std::string_view granularity,
                                          std::uint32_t digits, std::string_view source_label);

// Whether a gap of at least 12 hours and at most kMaxWeekendGapMs touches a
// Saturday or Sunday (UTC) within 14 days from its start.
bool gap_spans_weekend(double previous_ms, double current_ms);

// Appends an issue line while fewer than 48 are held.
void push_issue(std::vector<HealthIssue>& issues, HealthIssue issue);

// Adds one to a counter without wrapping.
inline void bump(std::uint64_t& counter, std::uint64_t by = 1) {
  counter = by > UINT64_MAX - counter ? UINT64_MAX : counter + by;
}

// printf-style number text ("%.1f" and friends) for the messages.
std::string fixed(double value, int digits);

}  // namespace vd::health
