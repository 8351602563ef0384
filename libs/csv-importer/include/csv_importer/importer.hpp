// Cell readers shared by the CSV readers: the calendar check of dates and the
// strict plain decimal. Times are ns since 1970-01-01 UTC (proleptic
// Gregorian calendar, negative years included).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/time.hpp"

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

}  // namespace vd::csv_importer
