// Cell readers of the CSV imports: timestamps (epoch numbers, RFC 3339, day
// and time layouts), decimals with grouping marks, the simplest tick line,
// and the ticks of one row with their checks. Times are ns since 1970-01-01
// UTC (proleptic Gregorian calendar, negative years included); prices are
// binary64 in price units. None of them throws or overflows on any input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/time.hpp"
#include "csv_importer/import_error.hpp"
#include "tick_bin/types.hpp"

namespace vd::csv_importer {

using vd::days_from_civil;

constexpr bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return month >= 1 && month <= 12 ? kDays[month - 1] : 0;
}

// Month 1..12 and a day that exists in it. `min_year` is the smallest year
// accepted: the general CSV readers want years above 0, the fixed-column
// reader has no lower bound.
constexpr bool is_valid_date(std::int64_t year, unsigned month, unsigned day,
                             std::int64_t min_year = 1) {
  return year >= min_year && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

// An optional sign, up to 18 digits, optionally "." and up to 18 digits, at
// least one digit in all ("5." and ".5" pass, "." does not). The value is
// the correctly rounded binary64 nearest to the decimal ("1.10014" reads as
// the same double as the literal 1.10014).
std::optional<double> parse_plain_decimal(std::string_view text);

// A timestamp cell; `offset_seconds` (east of UTC) applies to local date
// and time texts, not to epoch numbers nor to RFC 3339 texts with their own
// offset. Epoch numbers are seconds (1-10 digits, with a fraction),
// milliseconds (13), microseconds (16) or nanoseconds (19). An eight-digit
// cell that is a valid yyyymmdd date is that date, not an epoch number.
// Local layouts: yyyy.mm.dd, yyyy-mm-dd, yyyy/mm/dd, yyyymmdd, dd.mm.yyyy (and
// dd-mm-yyyy, dd/mm/yyyy with two-digit fields) each followed by a space and
// HH:MM:SS with an optional fraction, or alone as a date at midnight.
std::optional<std::int64_t> parse_timestamp_ns(std::string_view text, std::int32_t offset_seconds);

// A price or volume cell: the plain decimal, else with white space,
// apostrophes and grouping marks dropped and the later of "," and "." taken
// as the decimal mark ("1 234,5" is 1234.5, "1,234" is 1.234).
// BadNumber(trimmed cell, column) when nothing reads.
Result<double, RowError> parse_decimal_cell(std::string_view text, std::string_view column);

// A whole float text: optional sign, digits with an optional fraction and
// exponent, or inf, infinity, nan in any letter case; nothing around it.
std::optional<double> parse_float_text(std::string_view text);
// The text without Unicode white space, apostrophes and U+2019.
std::string clean_number_text(std::string_view text);
// Position of the decimal mark: the last "," or "." (npos when none).
std::size_t decimal_mark(std::string_view cleaned);
// The cleaned text with its mark made "." and every other "," and "." gone.
std::string with_point_mark(std::string_view cleaned);

// NonFinitePrice, NonPositivePrice or NegativeSpread for a quote that a tick
// file cannot hold.
std::optional<RowError> check_quote(double bid, double ask);

// "yyyymmdd HH:MM:SS[.f],bid,ask[,...]" (a "T" may stand for the space).
Result<tickbin::Tick, RowError> parse_simple_tick_line(std::string_view line, std::int32_t offset_seconds);

// The k-th price point p becomes the tick (base + k ns, p, p + spread); the
// first point that fails check_quote fails the whole row.
Result<std::vector<tickbin::Tick>, RowError> row_ticks(std::int64_t base_ns, std::string_view timestamp_text,
                                                       double spread, std::span<const double> points);

}  // namespace vd::csv_importer
