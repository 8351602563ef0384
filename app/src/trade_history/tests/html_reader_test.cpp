#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "trade_history/html_reader.hpp"

namespace vd::trade_history {
namespace {

namespace stdfs = std::filesystem;

class HtmlReport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("vd_th_html_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    stdfs::create_directories(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  stdfs::path write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  stdfs::path dir_;
};

const char* const kMt4Header =
    "<tr align=center><td>Ticket</td><td nowrap>Open Time</td><td>Type</td><td>Size</td><td>Item</td>"
    "<td>Price</td><td>S / L</td><td>T / P</td><td nowrap>Close Time</td><td>Price</td><td>Commission</td>"
    "<td>Taxes</td><td>Swap</td><td>Profit</td></tr>\n";

std::string mt4_row(const std::string& ticket, const std::string& type, const std::string& profit) {
  return "<TR bgcolor=#E0E0E0 ALIGN=right><TD title=\"#1\">" + ticket +
         "</TD><td class=msdate>2024.01.02 10:00:00</td><td>" + type +
         "</td><td>1.00</td><td>eurusd</td><td>1.10123</td><td>0.00000</td><td>0.00000</td>"
         "<td>2024.01.02 11:30:00</td><td>1.10456</td><td>-7.00</td><td>0.00</td><td>-1.00</td><td><b>" +
         profit + "</b></td></TR>\n";
}

TEST_F(HtmlReport, Mt4StatementReadsClosedTradesOnlyWithSectionsAttributesAndEntities) {
  std::string html = "<html><body><table>\n<tr><td colspan=13><b>Closed Transactions:</b></td></tr>\n";
  html += kMt4Header;
  html += mt4_row("1001", "buy", "333.00");
  html += mt4_row("1002", "Sell", "(1,234.50)");
  html += "<tr><td>1003</td><td>2024.01.03 10:00:00</td><td>balance</td><td colspan=10>Deposit &amp; more</td>"
          "<td>5&nbsp;000.00</td></tr>\n";
  // Fewer than eight cells: a failing row is dropped without a note.
  html += "<tr><td>1004</td><td>2024.01.03</td><td>buy</td><td>0</td></tr>\n";
  // Eight cells or more with a side: the failure becomes a note.
  html += "<tr><td>1005</td><td>2024.01.04 10:00:00</td><td>buy</td><td>0</td><td>x</td><td>1</td><td>0</td>"
          "<td>0</td><td></td></tr>\n";
  html += "<tr><td colspan=10>Closed P/L:</td><td>-14.00</td><td>0</td><td>-2.00</td><td>-901.50</td></tr>\n";
  html += "<tr><td colspan=13><b>Open Trades:</b></td></tr>\n";
  html += kMt4Header;
  html += mt4_row("2001", "buy", "50.00");
  html += "<tr><td colspan=10>Floating P/L:</td><td>50.00</td></tr>\n";
  html += "<tr><td colspan=13><b>Working Orders:</b></td></tr>\n";
  html += mt4_row("3001", "buy limit", "0.00");
  html += "<tr><td colspan=13><b>Summary:</b></td></tr>\n<tr><td>Deposit/Withdrawal:</td><td>5000</td></tr>\n";
  html += "<tr></tr><tr><td>&amp;lt;b&amp;gt;</td><td>A &gt; B</td><td>&NBSP;</td></tr></table></body></html>";
  TradeHistoryAccumulator acc;
  ASSERT_TRUE(parse_report_rows(write("statement.htm", html), 0, acc));
  ASSERT_EQ(acc.rows.size(), 3u);
  const auto& a = acc.rows[0];
  EXPECT_EQ(a.row, 3u);
  EXPECT_EQ(a.ticket, "1001");
  EXPECT_EQ(a.order_id, "");  // the statement header has no order column
  EXPECT_EQ(a.platform, "MT4");
  EXPECT_EQ(a.row_kind, "order");
  EXPECT_EQ(a.symbol, "EURUSD");
  EXPECT_DOUBLE_EQ(*a.open_price, 1.10123);
  EXPECT_DOUBLE_EQ(*a.close_price, 1.10456);
  EXPECT_FALSE(a.stop_loss.has_value());
  EXPECT_DOUBLE_EQ(a.profit, 333);
  EXPECT_DOUBLE_EQ(*a.open_time_ms, 1704189600000.0);
  EXPECT_DOUBLE_EQ(acc.rows[1].profit, -1234.5);
  EXPECT_EQ(acc.rows[1].side, "sell");
  EXPECT_EQ(acc.rows[2].side, "balance");
  EXPECT_EQ(acc.rows[2].comment, "");
  EXPECT_EQ(acc.stats_all.trade_count, 2u);
  EXPECT_NEAR(acc.stats_all.net_profit, 333 - 8 - 1234.5 - 8, 1e-9);
  ASSERT_EQ(acc.issues.size(), 1u);
  EXPECT_EQ(acc.issues[0], (TradeHistoryIssue{7, "交易手数为空或不是正数。"}));
}

TEST(HtmlCells, CleaningAndEntities) {
  const std::pair<const char*, const char*> cases[] = {
      {"<b>1.5</b>", "1.5"},          {"&amp;lt;", "<"},       {"a > b", "a  b"},   {"&NBSP;x", "&NBSP;x"},
      {" &nbsp;7&#160;", "7"},        {"&lt;b&gt;", "<b>"},    {"&quot;q&#39;", "\"q'"}, {"<i>x", "x"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(clean_cell_text(raw), want) << raw;
  EXPECT_EQ(split_row_cells("<TD a=1>x</td><th>y</TH><td>open"), (std::vector<std::string>{"x", "y"}));
  // "<th" also opens a longer tag name, whose cell then never closes.
  EXPECT_TRUE(split_row_cells("<thead><td>z</td>").empty());
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST_F(HtmlReport, Mt5DealTableAndARowAcrossTheReadBoundary) {
  std::string html = "<table><tr><th>Time</th><th>Deal</th><th>Symbol</th><th>Type</th><th>Direction</th>"
                     "<th>Volume</th><th>Price</th><th>Order</th><th>Position</th><th>Commission</th><th>Swap</th>"
                     "<th>Profit</th></tr>\n";
  const auto deal = [](int id, const char* type, const char* dir, const char* profit) {
    return "<tr><td>2024.03.01 09:00:00</td><td>" + std::to_string(id) + "</td><td>XAUUSD</td><td>" + type +
           "</td><td>" + dir + "</td><td>0.10</td><td>2 050.5</td><td>9</td><td>77</td><td>-0.5</td><td>0</td><td>" +
           profit + "</td></tr>\n";
  };
  html += deal(1, "buy", "in", "0");
  // Pad so that the next "<tr" is cut by the 65,536-byte read.
  html += std::string(65'536 - html.size() - 2, ' ');
  html += deal(2, "sell", "out", "12.5");
  TradeHistoryAccumulator acc;
  ASSERT_TRUE(parse_report_rows(write("deals.txt", html), 3600, acc));
  ASSERT_EQ(acc.rows.size(), 2u);
  EXPECT_EQ(acc.rows[1].platform, "MT5");
  EXPECT_EQ(acc.rows[1].row_kind, "deal");
  EXPECT_EQ(acc.rows[1].deal_id, "2");
  EXPECT_EQ(acc.rows[1].position_id, "77");
  EXPECT_DOUBLE_EQ(*acc.rows[1].open_price, 2050.5);
  EXPECT_DOUBLE_EQ(*acc.rows[1].close_time_ms, 1709283600000.0 - 3'600'000);
  EXPECT_EQ(acc.stats_positions.trade_count, 1u);
  EXPECT_DOUBLE_EQ(acc.stats_positions.net_profit, 11.5);
}

TEST_F(HtmlReport, Utf16FileHasNoRows) {
  std::string utf16;
  for (const char c : std::string("<table><tr><td>1</td><td>buy</td></tr></table>")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  TradeHistoryAccumulator acc;
  ASSERT_TRUE(parse_report_rows(write("r.htm", "\xFF\xFE" + utf16), 0, acc));
  EXPECT_EQ(acc.rows_seen, 0u);
}

TEST_F(HtmlReport, LimitsAndOpenErrors) {
  const std::string limit = "HTML 交易记录单行超过上限 4194304 bytes。";
  TradeHistoryAccumulator acc;
  EXPECT_EQ(parse_report_rows(write("a.htm", "<tr><td>" + std::string(4'194'400, 'x')), 0, acc).error(), limit);
  // A start tag that never closes is bounded as well.
  EXPECT_EQ(parse_report_rows(write("b.htm", "<tr " + std::string(4'194'400, 'x')), 0, acc).error(), limit);
  // The same row closed in time is read.
  EXPECT_TRUE(parse_report_rows(write("c.htm", "<tr><td>" + std::string(4'000'000, 'x') + "</td></tr>"), 0, acc));
  EXPECT_TRUE(parse_report_rows(write("d.htm", "<tr><td>partial"), 0, acc));
  EXPECT_TRUE(parse_report_rows(write("e.htm", ""), 0, acc));
  const auto missing = parse_report_rows(dir_ / "none.htm", 0, acc);
  EXPECT_EQ(missing.error().rfind("open html report: ", 0), 0u) << missing.error();
}

TEST_F(HtmlReport, BoundedFuzzNeverCrashes) {
  const std::string pieces[] = {"<tr", "<TR>", "</tr>", "<td>", "</td>", "<th", "</th>", ">", "<", "buy", "sell",
                                "in", "out", "1.5", "2024.01.02 10:00:00", "&amp;", "Ticket", "Time", "Profit", "Deal",
                                "\xFF", "\xE4\xBB", "Closed P/L", "Open Trades", "(", ")", ",", ".", " ", "\n"};
  std::mt19937 rng(35);
  for (int i = 0; i < 300; ++i) {
    std::string doc;
    const int n = static_cast<int>(rng() % 400);
    for (int k = 0; k < n; ++k) doc += pieces[rng() % std::size(pieces)];
    TradeHistoryAccumulator acc;
    const auto r = parse_report_rows(write("fuzz.htm", doc), static_cast<std::int32_t>(rng() % 86400) - 43200, acc);
    ASSERT_TRUE(r) << r.error();
    EXPECT_LE(acc.rows.size(), acc.rows_seen);
  }
}

}  // namespace
}  // namespace vd::trade_history
