// The one helper for "now": Unix time from the precise system clock.
#pragma once

#include <cstdint>

namespace vd {

// Whole milliseconds since 1970-01-01 UTC; 0 when the clock reads before 1970.
std::uint64_t now_ms();

// Nanoseconds since 1970-01-01 UTC; 0 when the clock reads before 1970.
std::uint64_t now_ns();

// A time in nanoseconds as milliseconds, keeping the sub-millisecond part as a
// fraction: q + r × 0.000001 with q, r the truncated quotient and remainder by
// 1e6 (the form every reply and stored report shows).
constexpr double time_ms(std::int64_t ns) {
  return static_cast<double>(ns / 1'000'000) + static_cast<double>(ns % 1'000'000) * 0.000001;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

constexpr CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{y + (m <= 2), m, d};
}

}  // namespace vd
