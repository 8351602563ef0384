// Fixed texts for months, month ranges and instants that tick-package
// manifests and data lists store and compare as they are. All in UTC on the
// proleptic Gregorian calendar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vd::data_center {

// "2024-03": the year zero-padded to at least four characters (a minus sign
// counts), the month to at least two digits; neither is ever cut.
std::string format_year_month(std::int32_t year, std::uint32_t month);
// One month label when both ends are the same month, else "<start> to <end>".
std::string format_month_range(std::int32_t start_year, std::uint32_t start_month, std::int32_t end_year,
                               std::uint32_t end_month);
// "2024.03.01" of an instant in nanoseconds since 1970 (floor division).
std::optional<std::string> format_date_dots(std::int64_t instant_ns);
// "2024-03-01T12:34:56.789Z"; the milliseconds are truncated, never rounded up.
std::optional<std::string> format_datetime_iso(std::int64_t instant_ns);

}  // namespace vd::data_center
