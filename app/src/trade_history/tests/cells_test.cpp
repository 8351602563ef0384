/*
 * Pins down how report cells become numbers, words, column maps and rows. The number tests come
 * first, without and then with evidence from earlier cells; the later ones build on header keys
 * made by normalize_header_cell. The last test runs whole rows through convert_row with the
 * default column map and checks which are kept, failed or dropped.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "trade_history/cells.hpp"

namespace vd::trade_history {
namespace {

TEST(ParseNumber, ReadsGroupedAndLocalisedCells) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // With two kinds of separator the last one is the decimal mark. A lone comma before three digits
  // depends on what precedes it: "1,234" and "12,345" are decimals, "123,456" is grouped. The
  // literal with the no-break space is split in two because the hex escape would otherwise swallow
  // the digits that follow.
  const Case cases[] = {
      {"1,234.56", 1234.56}, {"1.234,56", 1234.56}, {"1 234,56", 1234.56}, {"(1,234.50)", -1234.5},
      {"+5", 5},             {"1,5", 1.5},          {"1,234", 1.234},      {"12,345", 12.345},
      {"123,456", 123456},   {"1.25", 1.25},        {"1.234", 1.234},      {"1,234,567", 1234567},
      {"1.234.56", 1234.56}, {"", std::nullopt},    {"-", std::nullopt},   {"()", std::nullopt},
      {"-0.5", -0.5},        {"1\xC2\xA0" "234,5", 1234.5}, {"abc", std::nullopt}, {"  7  ", 7},
      // A lone "." before three digits is a decimal point in a column that
      // has shown nothing else: prices with three decimals are common.
      {"110.123", 110.123},  {"12.345", 12.345},
  };
  for (const auto& c : cases) {
    const auto v = parse_number(c.text);
    // Stops the test on a mismatch; the value is compared only where one was parsed.
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
    }
  }
  // NaN and infinity are parsed as numbers, so callers have to reject them themselves, as the
  // "nan" volume case of ConvertRow shows.
  EXPECT_TRUE(std::isnan(*parse_number("nan")));
  EXPECT_TRUE(std::isinf(*parse_number("-Infinity")));
}

TEST(ParseNumber, AmbiguousSeparatorFollowsTheColumnsEvidence) {
  struct Case {
    std::vector<const char*> earlier;  // values the column showed before
    const char* text;
    double value;
  };
  const Case cases[] = {
      {{"1,5"}, "12.345", 12345},          // comma decimals: the dot groups
      {{"1.234,56"}, "110.123", 110123},
      {{"1.25"}, "110.123", 110.123},      // dot decimals
      {{"1.25"}, "123,456", 123456},
      {{"0,75"}, "123,456", 123.456},      // comma decimals: the comma is the point
      {{"1,234,567"}, "12.345", 12.345},   // grouped commas imply a dot decimal
      {{"110.123", "7"}, "110.125", 110.125},
  };
  for (const auto& c : cases) {
    // A fresh mark for each case, so no evidence leaks from one to the next.
    DecimalMark mark = DecimalMark::Unknown;
    // Called only for its effect on the mark. After "1,5" the cell "12.345" reads as 12345, while
    // without evidence it is 12.345.
    for (const auto* e : c.earlier) parse_number(e, &mark);
    EXPECT_DOUBLE_EQ(*parse_number(c.text, &mark), c.value) << c.text;
  }
}

TEST(CellWords, DirectionSideAndKind) {
  // "in" and "out" together win over "by", so "in out by" is inOut and not outBy.
  const std::pair<const char*, const char*> entries[] = {
      {"in/out", "inOut"}, {"Out By", "outBy"}, {"IN", "in"}, {" out ", "out"}, {"in out by", "inOut"},
      {"sideways", ""},    {"", ""},
  };
  for (const auto& [text, want] : entries) EXPECT_EQ(deal_entry(text), want) << text;
  // "buy sell" shows that buy is preferred when both words occur. Credit has no type, which
  // differs from the balance type of deposits and withdrawals.
  const std::pair<const char*, std::optional<std::string>> types[] = {
      {"Buy Limit", "buy"}, {"SELL", "sell"}, {"Withdrawal", "balance"}, {"Deposit", "balance"},
      {"Credit", std::nullopt}, {"buy sell", "buy"}, {"", std::nullopt},
  };
  for (const auto& [text, want] : types) EXPECT_EQ(deal_type(text), want) << text;
  EXPECT_EQ(row_kind("Balance", "", "deal"), "balance");
  // The second cell alone can make a row a balance row, even against a "buy" type and an "order"
  // table.
  EXPECT_EQ(row_kind("buy", "withdraw", "order"), "balance");
  EXPECT_EQ(row_kind("buy", "in", "deal"), "deal");
  // The table kind is compared case-sensitively: "Deal" is not "deal" and falls back to order.
  EXPECT_EQ(row_kind("buy", "in", "Deal"), "order");
}

// Uses the same normalizer as classify_csv_header, so the expected indexes below are those of the
// original header cells.
std::vector<std::string> keys_of(std::vector<std::string> cells) {
  for (auto& c : cells) c = normalize_header_cell(c);
  return cells;
}

TEST(ColumnMap, Mt5DealTableUsesItsSingleTimeAndPriceForBothEnds) {
  const auto m = column_map_from_keys(
      keys_of({"Deal", "Time", "Type", "Direction", "Volume", "Price", "Commission", "Swap", "Profit"}));
  EXPECT_EQ(m.platform, "MT5");
  EXPECT_EQ(m.kind, "deal");
  EXPECT_EQ(m[Field::OpenTime], 1u);
  EXPECT_EQ(m[Field::CloseTime], 1u);
  EXPECT_EQ(m[Field::OpenPrice], 5u);
  EXPECT_EQ(m[Field::ClosePrice], 5u);
  EXPECT_EQ(m[Field::Ticket], 0u);
  EXPECT_EQ(m[Field::DealId], 0u);
  EXPECT_FALSE(m[Field::OrderId].has_value());
}

TEST(ColumnMap, Mt4StatementTakesPricesByPosition) {
  const auto m = column_map_from_keys(keys_of({"Ticket", "Open Time", "Type", "Size", "Item", "Price", "S / L",
                                               "T / P", "Close Time", "Price", "Commission", "Taxes", "Swap",
                                               "Profit"}));
  EXPECT_EQ(m.platform, "MT4");
  EXPECT_EQ(m.kind, "order");
  // Both columns are called "Price"; the first, at 5, is the opening price and the second, at 9,
  // the closing one.
  EXPECT_EQ(m[Field::OpenPrice], 5u);
  EXPECT_EQ(m[Field::ClosePrice], 9u);
  EXPECT_EQ(m[Field::OpenTime], 1u);
  EXPECT_EQ(m[Field::CloseTime], 8u);
  EXPECT_EQ(m[Field::Volume], 3u);
  EXPECT_EQ(m[Field::Symbol], 4u);
  EXPECT_EQ(m[Field::Swap], 12u);
  EXPECT_EQ(m[Field::Profit], 13u);
  // The cell normalizes to "volumelots", which is not accepted as a volume key: keys need more
  // than a matching start.
  EXPECT_FALSE(column_map_from_keys(keys_of({"Volume (lots)"}))[Field::Volume].has_value());
}

TEST(ConvertRow, ChecksVolumeAndTimeButNotBalanceRows) {
  const auto map = default_column_map();
  ColumnMarks marks;
  // The marks are captured by reference, so all rows of this test share them.
  const auto outcome = [&](std::vector<std::string> cells) { return convert_row(cells, map, 0, marks); };
  auto ok = outcome({"1", "2024.01.02 10:00:00", "Buy", "-2", "eurusd", "1.1", "0", "0", "2024.01.02 11:00:00",
                     "1.2", "-1", "", "0.5", "10", "note"});
  ASSERT_TRUE(std::holds_alternative<TradeHistoryRow>(ok));
  const auto& r = std::get<TradeHistoryRow>(ok);
  EXPECT_EQ(r.symbol, "EURUSD");
  // The cell holds "-2": the sign is dropped.
  EXPECT_EQ(r.volume, 2);
  // 2024-01-02 10:00:00 taken as UTC, since the offset is 0.
  EXPECT_EQ(*r.open_time_ms, 1704189600000.0);
  // A stop loss of "0" means none was set.
  EXPECT_FALSE(r.stop_loss.has_value());
  EXPECT_EQ(r.platform, "MT4");
  EXPECT_EQ(std::get<RowFailed>(outcome({"1", "2024.01.02 10:00:00", "buy", "0"})).message, kNoVolume);
  EXPECT_EQ(std::get<RowFailed>(outcome({"1", "2024.01.02 10:00:00", "buy", "nan"})).message, kNoVolume);
  EXPECT_EQ(std::get<RowFailed>(outcome({"1", "yesterday", "buy", "1"})).message, kNoTime);
  // "x" is no valid time, yet the credit row is dropped rather than reported as failed.
  EXPECT_TRUE(std::holds_alternative<RowDropped>(outcome({"1", "x", "credit", "1"})));
  EXPECT_TRUE(std::holds_alternative<RowDropped>(outcome({" ", ""})));
  // An empty time and a zero volume would fail a trade but are accepted for a deposit.
  auto balance = outcome({"1", "", "Deposit", "0"});
  ASSERT_TRUE(std::holds_alternative<TradeHistoryRow>(balance));
  EXPECT_EQ(std::get<TradeHistoryRow>(balance).side, "balance");
}

}  // namespace
}  // namespace vd::trade_history
