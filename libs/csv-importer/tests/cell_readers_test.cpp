/*
 * Checks how the text of one CSV cell or line becomes a timestamp, a price or a tick, mostly
 * through tables that pair an input with its exact result or exact error message. Expected times
 * are built by one small helper in UTC nanoseconds, the unit the parsers return. The later tests
 * build on the earlier ones: a tick line joins a time cell and two price cells, and a bar row
 * spreads its prices over consecutive nanoseconds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "csv_importer/importer.hpp"

namespace vd::csv_importer {
namespace {

// Nanoseconds in one second.
constexpr std::int64_t kS = 1'000'000'000;

// Builds an expected time without checking its fields, so callers must pass a real date. For
// example utc(2024, 1, 5) is day 19727 times 86400, or 1704412800 seconds, times kS.
std::int64_t utc(std::int64_t y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                 std::int64_t ns = 0) {
  return (days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * kS + ns;
}

// One time cell, the user's offset from UTC in seconds, and the UTC nanoseconds it must give;
// nullopt means the cell must be refused.
struct TimeCase {
  const char* text;
  std::int32_t offset;
  std::optional<std::int64_t> expected;
};

// Ten digits are read as seconds, 13 as milliseconds, 16 as microseconds and 19 as nanoseconds; 11
// or 20 digits are refused. Eight digits are tried as a date first, and fall back to epoch seconds
// when the month cannot exist.
TEST(ParseTimestamp, EpochNumbersRfc3339AndLocalLayouts) {
  // The offset is subtracted from local layouts only: 20240105 with 3600 gives 23:00 UTC on 4
  // January, while the +08:00 case ignores its 3600. In layouts with the year last, the day comes
  // before the month. A fraction is kept on epoch seconds but dropped on epoch milliseconds, and a
  // tenth fraction digit is dropped too.
  const TimeCase cases[] = {
      // epoch numbers: the digit count decides the unit
      {"1700000000", 0, 1'700'000'000 * kS},
      {"1700000000", 3600, 1'700'000'000 * kS},  // no offset on epoch numbers
      {"1700000000.5", 0, 1'700'000'000 * kS + 500'000'000},
      {"1700000000123", 0, 1'700'000'000'123'000'000},
      {"1700000000123.7", 0, 1'700'000'000'123'000'000},
      {"1700000000123456", 0, 1'700'000'000'123'456'000},
      {"1700000000123456789", 0, 1'700'000'000'123'456'789},
      {"17000000001", 0, std::nullopt},
      {"99999999999999999999", 0, std::nullopt},
      {"-1.25", 0, -1'250'000'000},
      {"-1700000000.5", 0, -1'700'000'000'500'000'000},
      {".5", 0, std::nullopt},
      {"9999999999999999999", 0, std::nullopt},  // 19 digits beyond the signed range
      // a date-only cell is a date, not epoch seconds
      {"20240105", 0, utc(2024, 1, 5)},
      {"20240105", 3600, utc(2024, 1, 4, 23)},
      {"20241305", 0, 20'241'305 * kS},  // no such month: epoch seconds
      {"2024-01-05", 0, utc(2024, 1, 5)},
      {"05.01.2024", 0, utc(2024, 1, 5)},
      // RFC 3339 carries its own offset
      {"2024-01-02T03:04:05+08:00", 3600, utc(2024, 1, 1, 19, 4, 5)},
      {"2024-01-02T03:04:05.5Z", -7200, utc(2024, 1, 2, 3, 4, 5, 500'000'000)},
      {"2024-01-02T03:04:05", 0, std::nullopt},
      // local layouts minus the user's offset
      {"2024.01.02 03:04:05.123", 28800, utc(2024, 1, 1, 19, 4, 5, 123'000'000)},
      {"02/01/2024 03:04:05", 0, utc(2024, 1, 2, 3, 4, 5)},
      {"02-01-2024 03:04:05", -3600, utc(2024, 1, 2, 4, 4, 5)},
      {"20240102 03:04:05.1234567891", 0, utc(2024, 1, 2, 3, 4, 5, 123'456'789)},
      {"2024/01/02 03:04:05", 0, utc(2024, 1, 2, 3, 4, 5)},
      {"2024.1.2 3:04:05", 0, utc(2024, 1, 2, 3, 4, 5)},
      {"2.1.2024 03:04:05.5", 0, utc(2024, 1, 2, 3, 4, 5, 500'000'000)},
      {"2024.01.01 00:00:00", 3600, utc(2023, 12, 31, 23)},
      {"  2024-01-02 03:04:05  ", 0, utc(2024, 1, 2, 3, 4, 5)},
      // impossible dates and times
      {"2024-02-30 00:00:00", 0, std::nullopt},
      {"2023-02-29 00:00:00", 0, std::nullopt},
      {"2024-02-29 00:00:00", 0, utc(2024, 2, 29)},
      {"2024-01-02 24:00:00", 0, std::nullopt},
      {"2024-01-02 23:60:00", 0, std::nullopt},
      {"31.04.2024 00:00:00", 0, std::nullopt},
      {"2024-01-02 03:04:05.", 0, std::nullopt},
      {"", 0, std::nullopt},
      {"abc", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes in the failure text make leading and trailing blanks visible.
    EXPECT_EQ(parse_timestamp_ns(c.text, c.offset), c.expected) << '"' << c.text << "\" offset " << c.offset;
  }
}

TEST(ParseDecimalCell, GroupingMarksAndDecimalComma) {
  // With several marks the last one is the decimal point and the earlier ones group digits, so
  // 1.234.567 gives 1234.567; a single comma is a decimal comma, so 1,234 gives 1.234. Literals
  // are split after an escape such as \x99 because a hex escape would otherwise swallow the digits
  // that follow.
  const std::pair<const char*, double> good[] = {
      {" 1,234.50 ", 1234.5}, {"1.234,50", 1234.5},   {"1 234,5", 1234.5}, {"1.234.567", 1234.567},
      {"1,234", 1.234},       {"1'234.5", 1234.5},    {"1\xE2\x80\x99" "234.5", 1234.5},
      {"1.10014", 1.10014},   {"+.5", 0.5},           {"1e3", 1000},       {"1\xE3\x80\x80" "234,5", 1234.5},
  };
  for (const auto& [text, want] : good) {
    auto v = parse_decimal_cell(text, "bid");
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, want) << text;  // exact: the nearest double, no ulp drift
  }
  // Infinities and NaN parse as values here, so success alone does not mean the number is finite.
  EXPECT_TRUE(std::isinf(parse_decimal_cell("-Infinity", "ask").value()));
  EXPECT_TRUE(std::isnan(parse_decimal_cell("NaN", "ask").value()));
  // The message quotes the cell after trimming, and the column name is used as passed in.
  const std::pair<const char*, const char*> bad[] = {
      {"abc", "could not parse number \"abc\" for column open"},
      {"", "could not parse number \"\" for column open"},
      {"1 234", "could not parse number \"1 234\" for column open"},  // a space alone groups nothing
      {" 1.2.x ", "could not parse number \"1.2.x\" for column open"},
  };
  for (const auto& [text, message] : bad) {
    auto v = parse_decimal_cell(text, "open");
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().display(), message);
  }
}

TEST(ParsePlainDecimal, CorrectlyRounded) {
  // Integer plus fraction over 10^k in binary64 lands one ulp off here.
  EXPECT_EQ(parse_plain_decimal("1.10014"), 1.10014);
  // Digits may be absent on one side of the point, but not on both.
  EXPECT_EQ(parse_plain_decimal("5."), 5.0);
  EXPECT_EQ(parse_plain_decimal(".5"), 0.5);
  EXPECT_EQ(parse_plain_decimal("."), std::nullopt);
  // Unlike parse_decimal_cell, this parser takes no comma.
  EXPECT_EQ(parse_plain_decimal("1,5"), std::nullopt);
  EXPECT_EQ(parse_plain_decimal("1234567890123456789"), std::nullopt);  // 19 integer digits
}

TEST(ParseSimpleTickLine, CompactTimeBidAsk) {
  // The fourth field and the line ending are ignored.
  auto t = parse_simple_tick_line("20240102 03:04:05.250,1.1000,1.1002,7\r\n", 0);
  ASSERT_TRUE(t);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*t, (tickbin::Tick{utc(2024, 1, 2, 3, 4, 5, 250'000'000), 1.1, 1.1002}));
  t = parse_simple_tick_line("20240102T03:04:05,1.1,1.2", 3600);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->time_ns, utc(2024, 1, 2, 2, 4, 5));
  // Only the compact date form is read, so the dotted date fails here although parse_timestamp_ns
  // accepts it. A blank line is trimmed to nothing and reported as a bad timestamp, not as a
  // missing column.
  const std::pair<const char*, const char*> bad[] = {
      {"2024.01.02 03:04:05,1.1,1.2", "could not parse timestamp \"2024.01.02 03:04:05\""},
      {"20240102 03:04:05,1.2,1.1", "ask 1.1 < bid 1.2 (negative spread)"},
      {"20240102 03:04:05,0,1.1", "non-positive price (bid=0, ask=1.1)"},
      {"20240102 03:04:05", "missing column bid"},
      {"20240102 03:04:05,1.1", "missing column ask"},
      {"20240102 03:04:05,1.1,x", "could not parse number \"x\" for column ask"},
      {"20240230 03:04:05,1.1,1.2", "could not parse timestamp \"20240230 03:04:05\""},
      {"   \r\n", "could not parse timestamp \"\""},
  };
  for (const auto& [line, message] : bad) {
    auto r = parse_simple_tick_line(line, 0);
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().display(), message);
  }
}

// The four prices of one row get times t, t+1, t+2 and t+3, in the order given, which keeps their
// times distinct.
TEST(RowTicks, OnePointPerNanosecondWithTheSpread) {
  const std::int64_t t = utc(2024, 1, 2);
  const double points[] = {1.1, 1.2, 1.0, 1.15};
  auto ticks = row_ticks(t, "x", 0.0002, points);
  ASSERT_TRUE(ticks);
  ASSERT_EQ(ticks->size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ((*ticks)[k].time_ns, t + static_cast<std::int64_t>(k));
    EXPECT_EQ((*ticks)[k].bid, points[k]);
    // Exact equality holds because the expected ask is the same single double addition of bid and
    // spread.
    EXPECT_EQ((*ticks)[k].ask, points[k] + 0.0002);
  }
  // One zero price refuses the whole row, even though the price before it is good.
  const double with_zero[] = {1.1, 0.0, 1.0, 1.15};
  auto bad = row_ticks(t, "x", 0, with_zero);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), RowError::Kind::NonPositivePrice);
  // The first two points still fit, at INT64_MAX - 1 and INT64_MAX, but the third would overflow.
  // The error quotes the time text passed in, not the number.
  auto overflow = row_ticks(INT64_MAX - 1, "late", 0, points);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().display(), "could not parse timestamp \"late\"");
}

}  // namespace
}  // namespace vd::csv_importer
