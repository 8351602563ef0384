/*
 * Turns calendar months and nanosecond instants into fixed text labels. Both instant formatters go
 * through one split into civil date, second of the day and leftover nanoseconds, so they agree on
 * the day even before 1970. The calls share no state, and the results do not depend on the local
 * time zone.
 */
#include "data_center/labels.hpp"

#include <cstdio>

#include "common/time.hpp"

namespace vd::data_center {
namespace {

struct Split {
  CivilDate date;
  std::int64_t second_of_day;
  std::int64_t nanos;
};

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Floors toward the past, so second_of_day stays within 0..86399 and nanos within 0..999999999.
// For ns = -1 the remainder borrows one second: seconds is -1, nanos 999999999, days -1 and
// second_of_day 86399, the last second of 1969-12-31.
Split split(std::int64_t ns) {
  // Remainder first: seconds * 1e9 would overflow at the smallest instants.
  std::int64_t nanos = ns % 1000000000;
  const std::int64_t seconds = ns / 1000000000 - (nanos < 0 ? 1 : 0);
  if (nanos < 0) nanos += 1000000000;
  const std::int64_t days = floor_div(seconds, 86400);
  return {civil_from_days(days), seconds - days * 86400, nanos};
}

}  // namespace

std::string format_year_month(std::int32_t year, std::uint32_t month) {
  // Room for the longest case, 22 characters for the smallest year with the largest month value.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u", year, month);
  return buf;
}

std::string format_month_range(std::int32_t start_year, std::uint32_t start_month, std::int32_t end_year,
                               std::uint32_t end_month) {
  if (start_year == end_year && start_month == end_month) return format_year_month(start_year, start_month);
  return format_year_month(start_year, start_month) + " to " + format_year_month(end_year, end_month);
}

std::optional<std::string> format_date_dots(std::int64_t instant_ns) {
  const Split s = split(instant_ns);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld.%02u.%02u", static_cast<long long>(s.date.year), s.date.month, s.date.day);
  return std::string(buf);
}

std::optional<std::string> format_datetime_iso(std::int64_t instant_ns) {
  const Split s = split(instant_ns);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(s.date.year),
                s.date.month, s.date.day, static_cast<long long>(s.second_of_day / 3600),
                static_cast<long long>(s.second_of_day / 60 % 60), static_cast<long long>(s.second_of_day % 60),
                static_cast<long long>(s.nanos / 1000000));
  return std::string(buf);
}

}  // namespace vd::data_center
