#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "trade_history/import.hpp"

namespace vd::trade_history {
namespace {

namespace stdfs = std::filesystem;

class TradeImport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("vd_th_import_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  static TradeHistoryImport run(const std::string& path, std::int32_t seconds = 0) {
    auto r = import_trade_history_file(path, seconds, seconds / 60, 1);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : TradeHistoryImport{};
  }
  stdfs::path dir_;
};

const char* const kMt4Csv = "Ticket,Open Time,Type,Size,Item,Price,S / L,T / P,Close Time,Price,Commission,Swap,Profit\n";

TEST_F(TradeImport, EmptyFileIsCsvWithTheNoRowsVerdict) {
  const auto r = run(write("empty.txt", ""));
  EXPECT_EQ(r.source_format, "csv");
  EXPECT_EQ(r.platform, "MT");
  ASSERT_EQ(r.issues.size(), 1u);
  EXPECT_EQ(r.issues[0], (TradeHistoryIssue{0, "没有识别到可导入的 MT4/MT5 交易记录。"}));
  EXPECT_EQ(r.summary.quality.score, 69);
  EXPECT_EQ(r.summary.quality.notes, (std::vector<std::string>{"共有 1 条导入提示。", "没有识别到可统计的交易。"}));
  const auto j = nlohmann::json::parse(write_trade_history_import(r));
  EXPECT_EQ(j["rows"], nlohmann::json::array());
  EXPECT_EQ(j["summary"]["symbols"], nlohmann::json::array());
  EXPECT_TRUE(j["summary"]["firstMs"].is_null());
}

TEST_F(TradeImport, Mt4CsvTakesBothPriceColumnsAndStatsOverAllRows) {
  const auto r = run(write("mt4.csv", std::string("\xEF\xBB\xBF") + kMt4Csv +
                                          "1,2024.01.02 10:00:00,buy,1,eurusd,1.10123,0,0,2024.01.02 11:00:00,"
                                          "1.10456,-7,0,33.3\n"));
  EXPECT_EQ(r.platform, "MT4");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].row, 2u);
  EXPECT_EQ(r.rows[0].row_kind, "order");
  EXPECT_DOUBLE_EQ(*r.rows[0].open_price, 1.10123);
  EXPECT_DOUBLE_EQ(*r.rows[0].close_price, 1.10456);
  EXPECT_EQ(r.summary.trade_count, 1u);
  EXPECT_EQ(r.summary.quality.notes, (std::vector<std::string>{"导入结构较完整。"}));
  EXPECT_EQ(r.summary.quality.score, 100);
}

TEST_F(TradeImport, Mt5SemicolonCsvPairsDealsByPosition) {
  std::string csv = "Time;Deal;Symbol;Type;Direction;Volume;Price;Order;Position;Commission;Swap;Profit;Comment\n";
  csv += "2024.03.01 09:00:00;1;EURUSD;buy;in;1,00;1,1;5;77;-3;0;0;\n";
  csv += "2024.03.01 10:00:00;2;EURUSD;sell;out;0,40;1,2;6;77;0;0;40;\"a;b\"\n";
  csv += "2024.03.01 11:00:00;3;EURUSD;sell;out;0,60;1,2;7;77;0;0;60;\n";
  const auto r = run(write("mt5.csv", csv));
  EXPECT_EQ(r.platform, "MT5");
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.rows[1].row_kind, "deal");
  EXPECT_EQ(r.rows[1].comment, "a;b");
  EXPECT_EQ(r.summary.trade_count, 2u);  // from the position block
  EXPECT_NEAR(r.summary.net_profit, 97, 1e-9);
  EXPECT_EQ(r.summary.quality.notes.back(), "MT5 交易结构完整，适合按 position_id 聚合。");
}

TEST_F(TradeImport, ManyFailingRowsAreCappedWithTheOmissionNote) {
  std::string csv = kMt4Csv;
  csv += "1,2024.01.02 10:00:00,buy,1,EURUSD,1,0,0,2024.01.02 11:00:00,1,0,0,5\n";
  for (int i = 0; i < 250; ++i) csv += "2,2024.01.02 10:00:00,buy,0\n";
  const auto r = run(write("bad.csv", csv));
  ASSERT_EQ(r.issues.size(), 200u);
  EXPECT_EQ(r.issues[0], (TradeHistoryIssue{3, "交易手数为空或不是正数。"}));
  EXPECT_EQ(r.issues.back(), (TradeHistoryIssue{0, "另有 51 条导入问题未展开显示。"}));
  EXPECT_EQ(r.issues_omitted, 51u);
  EXPECT_EQ(r.summary.quality.notes[0], "共有 250 条导入提示。");
  EXPECT_EQ(r.summary.quality.score, 58);
}

TEST_F(TradeImport, InvalidUtf8OnOneLineBecomesANoteAndTheImportGoesOn) {
  std::string csv = kMt4Csv;
  for (int i = 0; i < 5; ++i) csv += "1,2024.01.02 10:00:00,buy,1,EURUSD,1,0,0,,1,0,0,5\n";
  csv += "7,2024.01.02 10:00:00,buy,1,EUR\xFFUSD,1,0,0,,1,0,0,5\n";
  csv += "8,2024.01.02 10:00:00,sell,1,EURUSD,1,0,0,,1,0,0,5\n";
  const auto r = run(write("utf8.csv", csv));
  EXPECT_EQ(r.rows.size(), 6u);
  ASSERT_EQ(r.issues.size(), 1u);
  EXPECT_EQ(r.issues[0].line, 7u);
  EXPECT_EQ(r.issues[0].message.rfind("CSV 行解析失败: ", 0), 0u);
}

TEST_F(TradeImport, RowsBeyondTenThousandAreCountedNotReturned) {
  std::string csv = kMt4Csv;
  for (int i = 0; i < 10'001; ++i) csv += "1,2024.01.02 10:00:00,buy,1,EURUSD,1,0,0,,1,0,0,5\n";
  const auto r = run(write("big.csv", csv));
  EXPECT_EQ(r.rows.size(), 10'000u);
  EXPECT_EQ(r.summary.total_rows, 10'001u);
  EXPECT_EQ(r.summary.imported_rows, 10'001u);
  EXPECT_EQ(r.issues.at(0).message, "交易历史超过 10000 行，本次只返回前 10000 行；统计已按完整文件计算。");
}

TEST_F(TradeImport, ChoosesTheFormatByExtensionThenByContent) {
  const std::pair<std::string, std::string> html_files[] = {
      {"Report.HTM", "Ticket,Open Time\n"}, {"report.txt", "\n  <TABLE>\n"}, {"r.txt", "<tr>"}};
  for (const auto& [name, text] : html_files) EXPECT_EQ(*choose_source_format(write(name, text)), "html") << name;
  const std::pair<std::string, std::string> csv_files[] = {
      {"a.txt", "Ticket,Open Time,...\n<table>"}, {"b.txt", std::string(8, '\n') + "<table>"}, {"c", ""}};
  for (const auto& [name, text] : csv_files) EXPECT_EQ(*choose_source_format(write(name, text)), "csv") << name;
  EXPECT_EQ(choose_source_format(write("u16.txt", "\xFF\xFET\0i\0")).error().rfind("read trade history: ", 0), 0u);
}

TEST_F(TradeImport, FileSizeAndLineLimits) {
  EXPECT_EQ(import_trade_history_file((dir_ / "none.csv").string(), 0, 0, 0).error(),
            "trade history file does not exist");
  const auto big = write("big.csv", "");
  stdfs::resize_file(big, kMaxReportBytes + 1);
  EXPECT_EQ(import_trade_history_file(big, 0, 0, 0).error(),
            "交易历史文件过大：536870913 bytes，最大允许 536870912 bytes。");
  stdfs::resize_file(big, kMaxReportBytes);
  // Exactly the limit passes the size check (the zero bytes then fail the line scan).
  EXPECT_EQ(import_trade_history_file(big, 0, 0, 0).error(), "交易历史单行超过上限 4194304 bytes。");
  EXPECT_TRUE(import_trade_history_file(write("ok.csv", std::string(4'194'304, 'x') + "\n"), 0, 0, 0));
  EXPECT_EQ(import_trade_history_file(write("long.csv", "a\n" + std::string(4'194'305, 'x')), 0, 0, 0).error(),
            "交易历史单行超过上限 4194304 bytes。");
}

TEST_F(TradeImport, ReplyKeysAndOrder) {
  const auto r = run(write("one.csv", std::string(kMt4Csv) + "1,2024.01.02 10:00:00,buy,1,EURUSD,1,0,0,,,0,0,5\n"));
  const auto text = write_trade_history_import(r);
  const auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, _] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "fileName", "importedAtMs", "timezoneOffsetMinutes", "platform",
                                            "sourceFormat", "rows", "summary", "issues", "issuesOmitted"}));
  EXPECT_EQ(j["fileName"], "one.csv");
  EXPECT_TRUE(j["rows"][0]["stopLoss"].is_null());
  EXPECT_EQ(j["rows"][0]["closePrice"], 1);  // falls back to the open price
  EXPECT_EQ(j["summary"]["quality"]["label"], "健康");
  EXPECT_EQ(j["summary"]["symbols"][0]["symbol"], "EURUSD");
  EXPECT_EQ(text.find(' '), std::string::npos);
}

}  // namespace
}  // namespace vd::trade_history

namespace vd::trade_history {
namespace {

TEST_F(TradeImport, QuotedRecordsSpanningLinesAreBoundedAndTheRestIsRead) {
  std::string csv = kMt4Csv;
  csv += "1,2024.01.02 10:00:00,buy,1,EURUSD,1,0,0,,1,0,0,5,\"";
  for (int i = 0; i < 5; ++i) csv += std::string(1'000'000, 'q') + "\n";
  csv += "\"\n2,2024.01.02 10:00:00,sell,1,EURUSD,1,0,0,,1,0,0,5\n";
  const auto r = run(write("quoted.csv", csv));
  ASSERT_FALSE(r.issues.empty());
  EXPECT_EQ(r.issues[0].line, 2u);
  EXPECT_NE(r.issues[0].message.find("longer than"), std::string::npos) << r.issues[0].message;
}

TEST_F(TradeImport, BoundedFuzzOfCsvReportsNeverCrashes) {
  const std::string pieces[] = {",", ";", "\t", "\"", "\n", "\r\n", "buy", "sell", "in", "out", "Deal", "Time",
                                "Ticket", "Profit", "1,5", "2024.01.02 10:00:00", "\xFF", "(", "-", "1e308", " "};
  std::mt19937 rng(3535);
  for (int i = 0; i < 300; ++i) {
    std::string doc;
    const int n = static_cast<int>(rng() % 300);
    for (int k = 0; k < n; ++k) doc += pieces[rng() % std::size(pieces)];
    auto r = import_trade_history_file(write("fuzz.csv", doc), 0, 0, 0);
    if (r) {
      EXPECT_LE(r->issues.size(), kKeptIssues);
      EXPECT_FALSE(write_trade_history_import(*r).empty());
    }
  }
}

}  // namespace
}  // namespace vd::trade_history
