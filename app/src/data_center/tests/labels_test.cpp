/*
 * Pins the exact text produced for year-month labels, month ranges and nanosecond timestamps, with
 * rows chosen at the edges of padding and of the signed 64-bit range.
 */
#include "data_center/labels.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vd::data_center {
namespace {

TEST(Labels, MonthsAndRanges) {
  EXPECT_EQ(format_year_month(2024, 3), "2024-03");
  EXPECT_EQ(format_year_month(999, 12), "0999-12");
  EXPECT_EQ(format_year_month(12345, 1), "12345-01");
  // The sign counts towards the four-character year, so -5 becomes -005; months are padded to two
  // digits but not range-checked.
  EXPECT_EQ(format_year_month(-5, 1), "-005-01");
  EXPECT_EQ(format_year_month(2024, 0), "2024-00");
  EXPECT_EQ(format_year_month(2024, 123), "2024-123");
  EXPECT_EQ(format_month_range(2024, 3, 2024, 3), "2024-03");
  EXPECT_EQ(format_month_range(2023, 11, 2024, 2), "2023-11 to 2024-02");
  EXPECT_EQ(format_month_range(2024, 2, 2023, 11), "2024-02 to 2023-11");
  EXPECT_EQ(format_month_range(2023, 3, 2024, 3), "2023-03 to 2024-03");
}

TEST(Labels, InstantsUseFloorDivision) {
  // Rounding goes towards the past: -1 ns lands in 1969 at .999, and the minimum's fraction of
  // -.854775808 s becomes .145 of the second before.
  const std::tuple<std::int64_t, const char*, const char*> cases[] = {
      {0, "1970.01.01", "1970-01-01T00:00:00.000Z"},
      {-1, "1969.12.31", "1969-12-31T23:59:59.999Z"},
      {999999999, "1970.01.01", "1970-01-01T00:00:00.999Z"},
      {1709294096789000000, "2024.03.01", "2024-03-01T11:54:56.789Z"},
      {std::numeric_limits<std::int64_t>::max(), "2262.04.11", "2262-04-11T23:47:16.854Z"},
      {std::numeric_limits<std::int64_t>::min(), "1677.09.21", "1677-09-21T00:12:43.145Z"},
  };
  for (const auto& [ns, dots, iso] : cases) {
    EXPECT_EQ(format_date_dots(ns), dots) << ns;
    EXPECT_EQ(format_datetime_iso(ns), iso) << ns;
  }
}

}  // namespace
}  // namespace vd::data_center
