/*
 * Checks how a CSV header becomes a column layout and how the steps around it behave: cell names,
 * delimiter choice, column bounds, made-up headers and record splitting. Two helpers build
 * complete expected layouts, so each comparison covers every field, including those that must stay
 * unset. The import variant of detection is tested against the plain one, which it may extend but
 * not change.
 */
#include "csv_importer/layout.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.hpp"
#include "csv_importer/csv_reader.hpp"

namespace vd::csv_importer {
namespace {

using Kind = ResolvedCsvLayout::Kind;

// Arguments are always bid and then ask, whatever their order in the file, so a header with ask
// first passes the larger index first.
ResolvedCsvLayout tick(Kind k, std::optional<std::size_t> date, std::size_t time, std::size_t bid, std::size_t ask) {
  ResolvedCsvLayout l;
  l.kind = k;
  l.date = date;
  l.time = time;
  l.bid = bid;
  l.ask = ask;
  return l;
}

// Assumes that open, high, low and close are adjacent and in that order; a table with another
// order needs its fields set by hand.
ResolvedCsvLayout bar(std::optional<std::size_t> date, std::size_t time, std::size_t open, std::optional<std::size_t> volume) {
  ResolvedCsvLayout l;
  l.kind = Kind::OhlcBar;
  l.date = date;
  l.time = time;
  l.open = open;
  l.high = open + 1;
  l.low = open + 2;
  l.close = open + 3;
  l.volume = volume;
  return l;
}

// One header and the layout it must give; nullopt means that nothing may be detected.
struct LayoutDetectCase {
  const char* name;
  HeaderRecord header;
  std::optional<ResolvedCsvLayout> expected;
};

// The order of the price columns picks the tick kind: bid left of ask gives MtTick, ask left of
// bid gives DukascopyTick.
TEST(DetectColumns, HeaderFormsMapToTheirLayouts) {
  // Of two bid columns the first counts, and <TICKVOL> is taken before <VOL>. A date without a
  // time column fills the time index and leaves date unset. A bid without an ask gives no layout,
  // even beside open and high.
  const LayoutDetectCase cases[] = {
      {"date time bid ask", {"Date", "Time", "Bid", "Ask"}, tick(Kind::MtTick, 0, 1, 2, 3)},
      {"timestamp ask bid", {"Timestamp", "Ask", "Bid"}, tick(Kind::DukascopyTick, std::nullopt, 0, 2, 1)},
      {"bracketed tick export", {"<DATE>", "<TIME>", "<BID>", "<ASK>", "<LAST>", "<VOLUME>", "<FLAGS>"},
       tick(Kind::MtTick, 0, 1, 2, 3)},
      {"bracketed bar export",
       {"<DATE>", "<TIME>", "<OPEN>", "<HIGH>", "<LOW>", "<CLOSE>", "<TICKVOL>", "<VOL>", "<SPREAD>"},
       bar(0, 1, 2, 6)},
      {"dukascopy export", {"Gmt time", "Local time", "Ask", "Bid", "AskVolume", "BidVolume"}, std::nullopt},
      {"dukascopy utc", {"Time (UTC)", "Ask", "Bid"}, std::nullopt},
      {"time_utc", {"Time_UTC", "Ask", "Bid"}, tick(Kind::DukascopyTick, std::nullopt, 0, 2, 1)},
      {"time-utc", {"Time-UTC", "Bid", "Ask"}, tick(Kind::MtTick, std::nullopt, 0, 1, 2)},
      {"tradingview", {"time", "open", "high", "low", "close", "Volume"}, bar(std::nullopt, 0, 1, 5)},
      {"fixed-column", {"DateTime", "Bid", "Ask", "Volume"}, tick(Kind::MtTick, std::nullopt, 0, 1, 2)},
      {"chinese tick", {"日期", "时间", "买价", "卖价"}, tick(Kind::MtTick, 0, 1, 2, 3)},
      {"chinese bar", {"时间戳", "开盘价", "最高价", "最低价", "收盘价", "成交量"}, bar(std::nullopt, 0, 1, 5)},
      {"bom before a cell", {"\xEF\xBB\xBF" "Date", "Time", "Bid", "Ask"}, tick(Kind::MtTick, 0, 1, 2, 3)},
      {"date only with bars", {"Date", "Open", "High", "Low", "Close"}, bar(std::nullopt, 0, 1, std::nullopt)},
      {"bid without ask", {"Time", "Bid", "Open", "High"}, std::nullopt},
      {"two bid columns", {"Time", "Bid", "Ask", "Bid"}, tick(Kind::MtTick, std::nullopt, 0, 1, 2)},
      {"bid and ask win over bars", {"Time", "Open", "High", "Low", "Close", "Ask", "Bid"},
       tick(Kind::DukascopyTick, std::nullopt, 0, 6, 5)},
      {"no time column", {"Bid", "Ask"}, std::nullopt},
      {"empty header", {}, std::nullopt},
      {"upper case with no-break space", {"DATE\xC2\xA0TIME", "BID PRICE", "ASK.PRICE"},
       tick(Kind::MtTick, std::nullopt, 0, 1, 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_columns(c.header), c.expected) << c.name;
  }
}

// An import also reads the time cell of a vendor's own tick export, and only
// where the plain detection finds nothing: then bid and ask map by their names
// whatever their order.
TEST(DetectImportColumns, VendorTimeCellsOnlyWhereNothingElseIsFound) {
  // With both Gmt time and Time present, plain detection already succeeds through Time at index 1,
  // so the vendor name is not used. Local time alone is refused, and a vendor time cell without
  // prices is not enough.
  const LayoutDetectCase cases[] = {
      {"gmt time, ask first", {"Gmt time", "Ask", "Bid", "AskVolume", "BidVolume"},
       tick(Kind::DukascopyTick, std::nullopt, 0, 2, 1)},
      {"gmt time beside local time", {"Gmt time", "Local time", "Ask", "Bid", "AskVolume", "BidVolume"},
       tick(Kind::DukascopyTick, std::nullopt, 0, 3, 2)},
      {"time (utc), bid first", {"Time (UTC)", "Bid", "Ask"}, tick(Kind::MtTick, std::nullopt, 0, 1, 2)},
      {"time (utc) with a byte-order mark", {"\xEF\xBB\xBF" "Time (UTC)", "Ask", "Bid"},
       tick(Kind::DukascopyTick, std::nullopt, 0, 2, 1)},
      {"an ordinary time column wins", {"Gmt time", "Time", "Bid", "Ask"}, tick(Kind::MtTick, std::nullopt, 1, 2, 3)},
      {"vendor time without prices", {"Gmt time", "Volume"}, std::nullopt},
      {"unknown time cell", {"Zeit", "Ask", "Bid", "AskVolume", "BidVolume"}, std::nullopt},
      {"local time alone", {"Local time", "Ask", "Bid"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_import_columns(c.header), c.expected) << c.name;
  }
  // Headers the plain detection reads keep their layout.
  const HeaderRecord kept[] = {
      {"Date", "Time", "Bid", "Ask"}, {"Timestamp", "Ask", "Bid"}, {"time", "open", "high", "low", "close", "Volume"},
      {"Time", "Bid", "Open", "High"}, {"Bid", "Ask"}, {},
  };
  // The list includes headers that plain detection refuses, so the fallback must not turn those
  // into layouts either.
  for (const auto& h : kept) EXPECT_EQ(detect_import_columns(h), detect_columns(h));
}

TEST(DetectColumns, NormalisesHeaderCells) {
  // Brackets are stripped only at the ends, so Time (UTC) keeps its inner parenthesis and differs
  // from Time_UTC; that is why plain detection accepts only the second. Inner spaces and
  // underscores vanish, an inner tab stays, and repeated byte-order marks all go.
  const std::pair<const char*, const char*> cases[] = {
      {" <DATE> ", "date"},   {"Time (UTC)", "time(utc"}, {"Time_UTC", "timeutc"},
      {"Gmt time", "gmttime"}, {"[[Ask]]", "ask"},        {"\xEF\xBB\xBF\xEF\xBB\xBF" "Bid", "bid"},
      {"A\tB", "a\tb"},        {"ÄSK", "äsk"},
  };
  for (const auto& [cell, want] : cases) EXPECT_EQ(normalized_header_name(cell), want) << cell;
}

TEST(DetectDelimiter, MostFrequentWithTabSemicolonBarCommaOnTies) {
  // In a;b,c;d the semicolon wins by two to one. In a,b;c both marks occur once, and the semicolon
  // wins the tie. Text with none of the marks falls back to the comma.
  const std::pair<const char*, char> cases[] = {
      {"a;b,c;d", ';'}, {"a,b;c", ';'}, {"a|b,c", '|'}, {"a\tb,c", '\t'}, {"abc", ','},
      {"", ','},        {"a,b,c|d", ','}, {"<DATE>\t<TIME>\t<BID>", '\t'},
  };
  for (const auto& [sample, want] : cases) EXPECT_EQ(detect_delimiter(sample), want) << sample;
}

TEST(CheckLayoutColumns, ReportsTheFirstColumnBeyondTheHeader) {
  // Column indexes start at 0, so a header with three fields allows 0 to 2 and index 3 is the
  // first one refused.
  auto r = check_layout_columns(tick(Kind::MtTick, std::nullopt, 0, 1, 3), 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "custom layout references column 3 but header has only 3");
  // Dukascopy order: ask before bid.
  r = check_layout_columns(tick(Kind::DukascopyTick, std::nullopt, 0, 5, 4), 3);
  ASSERT_FALSE(r);
  // Both 4 and 5 are out of range; ask is checked first for this kind, so 4 is reported.
  EXPECT_EQ(r.error().first_number(), 4u);
  // With eight fields the date at 7 and the prices at 1 to 4 fit, which leaves the volume at 9 as
  // the first failure.
  r = check_layout_columns(bar(7, 0, 1, 9), 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().first_number(), 9u);  // the volume column
  EXPECT_TRUE(check_layout_columns(bar(0, 1, 2, 6), 9));
  r = check_layout_columns(bar(7, 0, 1, 9), 7);
  ASSERT_FALSE(r);
  // With seven fields both the date at 7 and the volume at 9 are out of range, and the date is
  // reported first.
  EXPECT_EQ(r.error().first_number(), 7u);
  // An empty header fails every layout with field count 0.
  r = check_layout_columns(tick(Kind::MtTick, std::nullopt, 0, 1, 2), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().second_number(), 0u);
}

TEST(SynthesizeHeaderRecord, NamesTheColumnsOfTheFirstNonBlankRecord) {
  testing::TempDir dir;
  // The records made only of delimiters or blanks are skipped, so the four fields of the third
  // line set the column count.
  auto h = synthesize_header_record(dir.write("a.csv", ",,\n \n1,2,3,4\n"), ',');
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, (HeaderRecord{"Column 1", "Column 2", "Column 3", "Column 4"}));
  h = synthesize_header_record(dir.write("b.csv", "\n\n , \n"), ',');
  ASSERT_TRUE(h);
  // A file of blank records is no error here. It gives an empty header, which check_layout_columns
  // then refuses for any layout.
  EXPECT_TRUE(h->empty());
  h = synthesize_header_record(dir / "missing.csv", ',');
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind(), ImportError::Kind::Io);
  h = synthesize_header_record(dir.write("c.csv", "1;\"open\n"), ';');
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().display(), "csv parse: unterminated quoted field starting at line 1");
}

// Reads until the end or the first error and keeps the records read before it. The error text is
// written only on failure, so the caller must pass in an empty string to recognise success.
std::vector<std::vector<std::string>> read_records(const std::filesystem::path& p, char delim, std::uint64_t limit,
                                                   std::string* error) {
  CsvRecordReader reader(fs::File::open_read(p).value(), delim, limit);
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> fields;
  for (;;) {
    auto r = reader.next(fields);
    if (!r) {
      *error = r.error().display();
      return out;
    }
    // False means the end of input; true means that fields holds the next record.
    if (!*r) return out;
    out.push_back(fields);
  }
}

TEST(CsvRecordReader, QuotedFieldsLineBreaksAndTheRecordCap) {
  testing::TempDir dir;
  std::string error;
  auto recs = read_records(dir.write("a.csv", "a,\"b,\"\"c\"\"\"\r\n\"x\ny\",z\n\nlast"), ',', 1024, &error);
  EXPECT_EQ(error, "");
  // A doubled quote inside quotes becomes one quote, and a line break inside quotes stays in the
  // field. An empty line is a record with one empty field, and the last record needs no line
  // break.
  EXPECT_EQ(recs, (std::vector<std::vector<std::string>>{{"a", "b,\"c\""}, {"x\ny", "z"}, {""}, {"last"}}));
  // An unclosed quote cannot grow one record past the cap.
  recs = read_records(dir.write("b.csv", "1,2\n\"" + std::string(5000, 'x') + "\n"), ',', 1000, &error);
  // The good first record is still delivered; the cap applies to each record and not to the file.
  EXPECT_EQ(recs.size(), 1u);
  EXPECT_EQ(error, "csv parse: record starting at line 2 is longer than 1000 bytes");
}

}  // namespace
}  // namespace vd::csv_importer
