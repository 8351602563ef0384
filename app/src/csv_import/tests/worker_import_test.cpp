/*
 * Runs whole CSV imports in a temporary folder and checks the summary, the tick file, the progress
 * reports and the error messages. The fixture writes the CSV text and builds a request; a test
 * adjusts its layout, leniency or limits, runs it, then reads the output back as raw structs.
 * Further checks look for stray files after success and failure alike. How rows are counted
 * depends on which reading path the file takes, so the same blank line or header can give
 * different numbers in different tests. Two tests need no files and check the time zone offset and
 * the column layout alone.
 */
#include "csv_import/worker_import.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/time.hpp"
#include "tick_bin/tick_file.hpp"

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;
using tickbin::Tick;

// Nanoseconds in one second, the unit of tick times.
constexpr std::int64_t kS = 1'000'000'000;

// Gives a UTC time on 2 January 2024 in nanoseconds since the epoch. For example at(3, 4, 5) is
// 1704164645 seconds times kS, the same moment as the epoch cells in the CSV texts below.
std::int64_t at(unsigned h, unsigned m, unsigned s, unsigned ms = 0) {
  return (days_from_civil(2024, 1, 2) * 86400 + h * 3600 + m * 60 + s) * kS + ms * 1'000'000LL;
}

struct TickFile {
  tickbin::Header header;
  std::vector<Tick> ticks;
};

// Reads the header and then ticks straight into memory, so it relies on the file having the same
// layout as the structs. The loop ends at the first incomplete tick, and a file that cannot be
// opened gives no ticks.
TickFile read_ticks(const stdfs::path& p) {
  TickFile f;
  std::ifstream in(p, std::ios::binary);
  in.read(reinterpret_cast<char*>(&f.header), sizeof f.header);
  Tick t;
  while (in.read(reinterpret_cast<char*>(&t), sizeof t)) f.ticks.push_back(t);
  return f;
}

class WorkerImport : public ::testing::Test {
 protected:
  // Overwrites the same in.csv on each call, and the temporary stream closes at the end of its
  // statement, so the text is complete before run. The layout stays unset, which leaves the
  // columns to be detected from the header. The output path is also shared, so a second import in
  // one test meets the first one's output.
  CsvImportWorkerRequest request(const std::string& csv_text) {
    std::ofstream(dir_ / "in.csv", std::ios::binary) << csv_text;
    CsvImportWorkerRequest r;
    r.import_id = "t";
    r.csv_path = (dir_ / "in.csv").string();
    r.out_path = (dir_ / "out.tickbin").string();
    r.symbol = "EURUSD";
    r.digits = 5;
    r.has_headers = true;
    r.prefer_qdm_turbo = true;
    return r;
  }
  // Clears the earlier reports first, so that progress_.back() belongs to this run.
  csv_importer::ImportResult<CsvImportWorkerSummary> run(const CsvImportWorkerRequest& r) {
    progress_.clear();
    return run_import(r, [this](const WorkerProgress& p) { progress_.push_back(p); });
  }
  // Lists whatever is in the folder besides the source and the output, such as a temporary file or
  // a transcoded copy that was not removed.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir_.path())) {
      const std::string n = e.path().filename().string();
      if (n != "in.csv" && n != "out.tickbin") out.push_back(n);
    }
    return out;
  }
  testing::TempDir dir_;
  std::vector<WorkerProgress> progress_;
};

// Leaves the date column unset, so the time column must hold the date as well.
CsvImportWorkerLayout tick_layout(std::uint64_t time, std::uint64_t bid, std::uint64_t ask) {
  CsvImportWorkerLayout l;
  l.kind = "tick";
  l.time = time;
  l.bid = bid;
  l.ask = ask;
  return l;
}

TEST(TimezoneOffset, WithinADayAndNoOverflow) {
  // The limit excludes a full day, so 1439 passes and 1440 does not. Two messages exist because
  // the seconds must fit 32 bits: 35,791,394 minutes are 2,147,483,640 seconds, which fit and fail
  // only the day limit, while one minute more gives 2,147,483,700, beyond the maximum of
  // 2,147,483,647.
  const std::pair<std::int32_t, const char*> cases[] = {
      {1439, nullptr},     {-1439, nullptr}, {0, nullptr},
      {1440, "时区偏移必须在 ±24 小时内"}, {-1440, "时区偏移必须在 ±24 小时内"},
      {35'791'394, "时区偏移必须在 ±24 小时内"}, {35'791'395, "timezone offset is too large"},
      {-40'000'000, "timezone offset is too large"},
  };
  for (const auto& [minutes, error] : cases) {
    auto r = timezone_offset_seconds(minutes);
    if (error == nullptr) {
      EXPECT_EQ(r.value(), minutes * 60);
    } else {
      ASSERT_FALSE(r) << minutes;
      EXPECT_EQ(r.error(), error);
    }
  }
}

TEST(ConvertLayout, RequiredColumnsByKind) {
  CsvImportWorkerLayout ohlc;
  ohlc.kind = "ohlc";
  ohlc.open = 1;
  ohlc.spread_points = 0;
  // Low and Close are missing too; only the first gap is named.
  EXPECT_EQ(convert_layout(ohlc).error(), "请选择 High 列");
  ohlc.high = 2;
  ohlc.low = 3;
  EXPECT_EQ(convert_layout(ohlc).error(), "请选择 Close 列");
  ohlc.close = 4;
  // The second bar kind takes the same columns as the first.
  ohlc.kind = "ohlcBar";
  auto bar = convert_layout(ohlc);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->spread_points, std::nullopt);  // 0 means none
  CsvImportWorkerLayout tick = tick_layout(0, 1, 2);
  tick.ask.reset();
  EXPECT_EQ(convert_layout(tick).error(), "请选择 Ask 列");
  tick.bid.reset();
  // With both prices missing, Bid is reported before Ask.
  EXPECT_EQ(convert_layout(tick).error(), "请选择 Bid 列");
  tick.kind = "Tick";
  // The kind is matched with its case and judged before the columns, since the bid and ask are
  // still missing here.
  EXPECT_EQ(convert_layout(tick).error(), "unknown CSV layout kind: Tick");
  tick.kind = "";
  EXPECT_EQ(convert_layout(tick).error(), "unknown CSV layout kind: ");
}

TEST_F(WorkerImport, OhlcRowsBecomeFourTicksWithTheSpread) {
  auto r = request(
      "Date,Time,Open,High,Low,Close,Volume\n"
      "2024.01.02,03:04:05,1.1,1.3,1.0,1.2,10\n"
      "2024.01.02,03:05:00,1.2,1.1,1.0,1.15,10\n");  // high below close
  CsvImportWorkerLayout l;
  l.kind = "ohlc";
  l.date = 0;
  l.time = 1;
  l.open = 2, l.high = 3, l.low = 4, l.close = 5, l.volume = 6;
  // At 5 digits a point is 0.00001, so 20 points put the ask 0.0002 above the bid.
  l.spread_points = 20;
  r.layout = l;
  r.lenient = true;
  r.max_bad = 5;
  auto s = run(r);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->rows_read, 2u);  // the two bars; a header is no row
  // Written counts ticks while read and skipped count bars, so the numbers do not add up: of two
  // bars one is skipped, and the other gives four ticks.
  EXPECT_EQ(s->rows_written, 4u);
  EXPECT_EQ(s->rows_skipped, 1u);  // the bad bar
  EXPECT_EQ(s->invalid_quote_count, 1u);
  const auto f = read_ticks(r.out_path);
  ASSERT_EQ(f.ticks.size(), 4u);
  const double bids[] = {1.1, 1.3, 1.0, 1.2};
  for (int k = 0; k < 4; ++k) {
    // The four ticks of a bar follow open, high, low, close and are one nanosecond apart, which
    // keeps their times strictly rising.
    EXPECT_EQ(f.ticks[k].time_ns, at(3, 4, 5) + k);
    EXPECT_EQ(f.ticks[k].bid, bids[k]);
    EXPECT_EQ(f.ticks[k].ask, bids[k] + 0.0002);
  }
  EXPECT_EQ(f.header.tick_count, 4u);
  EXPECT_TRUE(leftovers().empty());
  // The last status of the import says finalizing with every byte read.
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back().phase, WorkerPhase::Finalizing);
  EXPECT_EQ(progress_.back().bytes_read, progress_.back().total_bytes);
}

TEST_F(WorkerImport, LenientTicksSkipEarlierRowsAndCountDuplicates) {
  // Semicolons and the layout time 0, bid 1, ask 2: the general path.
  auto r = request(
      "Time;Bid;Ask;Volume\n"
      "2024-01-02 03:04:10;1.1;1.2;1\n"
      "2024-01-02 03:04:20;1.1;1.2;1\n"
      "2024-01-02 03:04:15;1.1;1.2;1\n"
      "\n"
      "2024-01-02 03:04:20;1,2;1,1;1\n"
      "2024-01-02 03:04:30;1.1;1.2;1\n"
      "2024-01-02 03:04:30;x;1.2;1\n");
  r.layout = tick_layout(0, 1, 2);
  r.lenient = true;
  // Exactly as many as the text has bad rows: the time that goes back to 03:04:15, the bid above
  // its ask, and the bid x. The limit itself is still allowed.
  r.max_bad = 3;
  auto s = run(r);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->rows_read, 6u);  // the reader drops the blank line; a header is no row
  EXPECT_EQ(s->rows_written, 3u);
  EXPECT_EQ(s->rows_skipped, 3u);  // the three bad rows
  EXPECT_EQ(s->tick_out_of_order_count, 1u);
  EXPECT_EQ(s->negative_spread_count, 1u);
  EXPECT_EQ(s->invalid_quote_count, 0u);  // an unparsable bid counts nowhere
  // The row with the crossed prices repeats the time 03:04:20, but a refused row is not counted as
  // a duplicate.
  EXPECT_EQ(s->tick_duplicate_count, 0u);
  EXPECT_EQ(s->first_ns, at(3, 4, 10));
  EXPECT_EQ(s->last_ns, at(3, 4, 30));

  // One more bad row than allowed.
  r.max_bad = 2;
  auto over = run(r);
  ASSERT_FALSE(over);
  // The third bad row breaks the limit of 2, and the import fails as a whole instead of keeping
  // the good rows.
  EXPECT_EQ(over.error().display(), "too many bad rows: 3 > limit 2");
  EXPECT_TRUE(leftovers().empty());

  // Not lenient: the first bad row, counted with the header row.
  r.lenient = false;
  auto strict = run(r);
  ASSERT_FALSE(strict);
  // The header is row 1 and the ticks at 10 and 20 seconds are rows 2 and 3, so the step back to
  // 15 seconds is row 4.
  EXPECT_EQ(strict.error().display(), "row 4: timestamp " + std::to_string(at(3, 4, 15)) +
                                          " is earlier than previous " + std::to_string(at(3, 4, 20)));
}

TEST_F(WorkerImport, DuplicatesAreWrittenAndCounted) {
  auto r = request("Time\tBid\tAsk\n1704164645\t1.1\t1.2\n1704164645\t1.1\t1.2\n");
  auto s = run(r);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->rows_written, 2u);
  // Only an earlier time is out of order. An equal one is accepted, so both ticks are written and
  // the second is counted.
  EXPECT_EQ(s->tick_duplicate_count, 1u);
}

TEST_F(WorkerImport, OnlyAProvenFixedColumnFileTakesTheParallelPath) {
  // Each of these has the layout time 0, bid 1, ask 2 with the turbo flag,
  // and one bad row that lenient mode must skip: the general path.
  const std::pair<const char*, std::string> general[] = {
      {"semicolons", "20240102 03:04:05.000;1.1;1.2;1\nbad;1;1;1\n20240102 03:04:06.000;1.1;1.2;1\n"},
      {"tabs", "20240102 03:04:05.000\t1.1\t1.2\t1\nbad\t1\t1\t1\n20240102 03:04:06.000\t1.1\t1.2\t1\n"},
      {"three columns", "20240102 03:04:05.000,1.1,1.2\nbad,1,1\n20240102 03:04:06.000,1.1,1.2\n"},
      {"epoch times", "1704164645,1.1,1.2,1\nbad,1,1,1\n1704164646,1.1,1.2,1\n"},
      {"day first", "02.01.2024 03:04:05,1.1,1.2,1\nbad,1,1,1\n02.01.2024 03:04:06,1.1,1.2,1\n"},
  };
  for (const auto& [name, text] : general) {
    auto r = request(text);
    r.layout = tick_layout(0, 1, 2);
    // The first line is already data; taken as a header it would be lost, and only one tick would
    // remain.
    r.has_headers = false;
    r.lenient = true;
    r.max_bad = 1;
    auto s = run(r);
    ASSERT_TRUE(s) << name << ": " << s.error().display();
    EXPECT_EQ(s->rows_written, 2u) << name;
    EXPECT_EQ(s->rows_skipped, 1u) << name;
    // The last time shows that each time format was really understood, since all the files end at
    // the same second.
    EXPECT_EQ(read_ticks(r.out_path).ticks.back().time_ns, at(3, 4, 6)) << name;
  }
  // The fixed format: the segment parser reads the header line and skips it,
  // lenient or not.
  for (const bool lenient : {true, false}) {
    auto r = request("DateTime,Bid,Ask,Volume\n20240102 03:04:05.250,1.10014,1.10024,3\n");
    r.lenient = lenient;
    auto s = run(r);
    ASSERT_TRUE(s) << s.error().display();
    // On this path the header counts as a row that was read and skipped, whereas the other paths
    // leave it out of both numbers. It also needs no leniency, as the run with lenient false
    // shows.
    EXPECT_EQ(s->rows_read, 2u);
    EXPECT_EQ(s->rows_skipped, 1u);
  }
  auto r = request("DateTime,Bid,Ask,Volume\n20240102 03:04:05.250,1.10014,1.10024,3\n");
  auto s = run(r);
  ASSERT_TRUE(s) << s.error().display();
  // Compares whole ticks exactly, so the milliseconds and the last digit of each price must
  // survive.
  EXPECT_EQ(read_ticks(r.out_path).ticks, (std::vector<Tick>{{at(3, 4, 5, 250), 1.10014, 1.10024}}));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(WorkerImport, MessagesOfThePipeline) {
  auto r = request("");
  r.timezone_offset_minutes = 1440;
  // The source is empty as well, yet the offset is reported, so it is checked before the columns.
  EXPECT_EQ(run(r).error().display(), "worker spool: 时区偏移必须在 ±24 小时内");
  r.timezone_offset_minutes = 0;
  // An empty source: the layout check fails with a field count of 0, the
  // detection with no field after "header ".
  r.layout = tick_layout(0, 1, 3);
  r.layout->date = 2;
  // With no fields every column of the layout is out of range; the message names the date column,
  // not the time or a price.
  EXPECT_EQ(run(r).error().display(), "custom layout references column 2 but header has only 0");
  // Dropping the layout switches to detection, which has its own message for the same empty
  // source.
  r.layout.reset();
  EXPECT_EQ(run(r).error().display(), "could not auto-detect column layout from header ");
  r = request("Name,Value\na,1\n");
  EXPECT_EQ(run(r).error().display(), "could not auto-detect column layout from header Name,Value");
  r = request("Time,Bid,Ask\n20240102 03:04:05,1.1,1.2\n");
  // One byte over the limit of 31, with rows that would otherwise import.
  r.symbol = std::string(32, 'S');
  EXPECT_EQ(run(r).error().display(), "tickbin: symbol longer than 31 bytes");
  r = request("Time,Bid,Ask\n");
  r.source_encoding = csv_importer::CsvEncoding::Utf16Le;
  // The encoding is given, but the source is still probed, so a missing file fails at this step.
  r.csv_path += "-missing";
  EXPECT_EQ(run(r).error().display().rfind("csv encoding: 读取 CSV 编码探针失败: ", 0), 0u);
  // One check at the end covers all the failed runs above, because they share the folder.
  EXPECT_TRUE(leftovers().empty());
}

// A vendor's own tick export maps its columns by name: the ask column it names
// first is read as the ask, not as the bid of a fixed column order.
TEST_F(WorkerImport, VendorTickExportsReadBidAndAskByTheirNames) {
  // Both files hold the same prices in opposite column order, so one set of expectations serves
  // both, and swapped columns would show 1.0852 as the bid.
  const std::pair<const char*, const char*> files[] = {
      {"ask first", "Gmt time,Ask,Bid,AskVolume,BidVolume\n02.01.2024 03:04:05.250,1.0852,1.085,1.5,2.25\n"
                    "02.01.2024 03:04:06.000,1.0853,1.0851,1,1\n"},
      {"bid first", "Time (UTC),Bid,Ask\n2024.01.02 03:04:05.250,1.085,1.0852\n2024.01.02 03:04:06,1.0851,1.0853\n"},
  };
  for (const auto& [name, text] : files) {
    auto s = run(request(text));
    ASSERT_TRUE(s) << name << ": " << s.error().display();
    const auto f = read_ticks(dir_ / "out.tickbin");
    ASSERT_EQ(f.ticks.size(), 2u) << name;
    EXPECT_EQ(f.ticks[0].time_ns, at(3, 4, 5, 250)) << name;
    EXPECT_DOUBLE_EQ(f.ticks[0].bid, 1.085) << name;
    EXPECT_DOUBLE_EQ(f.ticks[0].ask, 1.0852) << name;
    EXPECT_DOUBLE_EQ(f.ticks[1].bid, 1.0851) << name;
    EXPECT_DOUBLE_EQ(f.ticks[1].ask, 1.0853) << name;
  }
  // An unknown time cell beside named prices is not guessed at.
  stdfs::remove(dir_ / "out.tickbin");
  auto r = request("Zeit,Ask,Bid,AskVolume,BidVolume\n02.01.2024 03:04:05.250,1.0852,1.085,1.5,2.25\n");
  EXPECT_EQ(run(r).error().display(), "could not auto-detect column layout from header Zeit,Ask,Bid,AskVolume,BidVolume");
  EXPECT_FALSE(stdfs::exists(r.out_path));
}

// An import that writes no tick fails and leaves no output: the message says
// no row could be read and, when rows were refused, shows the first refusal.
TEST_F(WorkerImport, ImportsWithoutATickFailWithTheFirstRowError) {
  // The common start of the messages. A case adds a full stop when no row was refused, or the
  // first refusal otherwise.
  const std::string none = "worker spool: CSV 中没有任何一行能读取为 tick，未生成数据";
  struct Case {
    const char* name;
    std::string text;
    bool headers;
    bool lenient;
    std::optional<CsvImportWorkerLayout> layout;
    std::string expected;
  };
  // Row numbers count a header as row 1, so the first bad row is 2 in the files with one and 1 in
  // the file without. That file also shows a wrong layout: its column 1 holds the clock time
  // 00:00, which cannot be read as a bid. In the last case only x is reported, not the later bid
  // of 0.
  const Case cases[] = {
      {"header only", "Time,Bid,Ask\n", true, false, std::nullopt, none + "。"},
      // The simple comma path reads a blank line as a row without a time.
      {"header and blank lines, lenient", "Time,Bid,Ask\n\n \n", true, true, std::nullopt,
       none + "；第一行的错误: row 2: could not parse timestamp \"\""},
      {"MT4 history export, lenient", "2024.01.02,00:00,1.10,1.11,1.09,1.10,100\n2024.01.02,00:01,1.10,1.11,1.09,1.10,100\n",
       false, true, tick_layout(0, 1, 2), none + "；第一行的错误: row 1: could not parse number \"00:00\" for column bid"},
      {"only bad rows after a header, lenient",
       "Time;Bid;Ask\nx;1.1;1.2\n2024-01-02 03:04:05;0;1.2\n", true, true, tick_layout(0, 1, 2),
       none + "；第一行的错误: row 2: could not parse timestamp \"x\""},
  };
  for (const auto& c : cases) {
    auto r = request(c.text);
    r.has_headers = c.headers;
    r.lenient = c.lenient;
    // Far above the number of rows, so the import fails for want of ticks and not for too many bad
    // rows.
    r.max_bad = 1000;
    r.layout = c.layout;
    auto s = run(r);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().display(), c.expected) << c.name;
    // The path is shared by the cases, so an output left by one would also be noticed in the next.
    EXPECT_FALSE(stdfs::exists(r.out_path)) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
}

TEST_F(WorkerImport, GbkSourceIsTranscodedAndItsCopyRemoved) {
  // "时间,买价,卖价" in GBK, then one row.
  auto r = request("\xCA\xB1\xBC\xE4,\xC2\xF2\xBC\xDB,\xC2\xF4\xBC\xDB\n20240102 03:04:05,1.1,1.2\n");
  // No layout is set, so the header must be decoded correctly for its Chinese names to be matched
  // to the time, bid and ask.
  r.source_encoding = csv_importer::CsvEncoding::Gbk;
  auto s = run(r);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->rows_written, 1u);
  // The converted copy of the source would be listed here if it outlived the import.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(WorkerImport, SimpleCommaPathTreatsABlankLineAsABadRow) {
  auto r = request("Time,Bid,Ask,Volume\n20240102 03:04:05,1.1,1.2,1\n\n20240102 03:04:06,1.1,1.2,1\n");
  // Turns the fixed-column path off, so this file is read line by line.
  r.prefer_qdm_turbo = false;
  auto strict = run(r);
  ASSERT_FALSE(strict);
  // The header is row 1 and the good tick row 2, so the empty line is row 3, and its time cell is
  // the empty text in the message.
  EXPECT_EQ(strict.error().display(), "row 3: could not parse timestamp \"\"");
  r.lenient = true;
  r.max_bad = 1;
  auto s = run(r);
  ASSERT_TRUE(s) << s.error().display();
  // The semicolon file above loses its blank line before counting; here the blank line is read,
  // skipped and charged against max_bad.
  EXPECT_EQ(s->rows_read, 3u);  // the lines after the header, the blank one included
  EXPECT_EQ(s->rows_written, 2u);
  EXPECT_EQ(s->rows_skipped, 1u);  // the blank line as a bad row
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace vd::csv_import
