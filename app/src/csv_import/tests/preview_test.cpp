/*
 * Checks what a CSV preview reports: encoding, delimiter, headers, column layout, sample rows and
 * issues. Bytes are written to a real file and read back through preview_csv, so decoding and row
 * parsing are tested together. A failure that leaves nothing to show comes back as an error
 * string, while bad rows or an unknown layout come back inside a successful preview. The last test
 * also turns a preview into its JSON reply.
 */
#include "csv_import/preview.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "csv_importer/encoding.hpp"

namespace vd::csv_import {
namespace {

namespace stdfs = std::filesystem;
using csv_importer::CsvEncoding;
using nlohmann::json;

// GoogleTest builds a new fixture, and so a new folder, for each test. Within one test, calls
// under the same name overwrite the file, so a later step that reads it from disk sees the last
// bytes written.
class Preview : public ::testing::Test {
 protected:
  // An unset headers value leaves the header row to detection. The default name matters too: the
  // reply test expects the symbol EURUSD to be suggested for it.
  Result<CsvPreview, std::string> preview(const std::string& bytes, std::optional<bool> headers = std::nullopt,
                                          std::int32_t minutes = 0, CsvEncoding choice = CsvEncoding::Auto,
                                          const std::string& name = "EURUSD_ticks.csv") {
    const stdfs::path p = dir_ / name;
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the preview opens the file. Binary mode keeps line ends as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return preview_csv(p, minutes, headers, choice);
  }
  testing::TempDir dir_;
};

TEST(PriceCells, ValuesAndDecimals) {
  // The last dot or comma is the decimal point and earlier ones are dropped, as are inner spaces:
  // "1.2.3" is 12.3 and "1 5,25" is 15.25. A lone comma is not taken as a thousands mark, so
  // "1,234" is 1.234.
  const std::pair<const char*, double> values[] = {
      {"1.25", 1.25}, {"1,5", 1.5}, {"1 5,25", 15.25}, {"1,2.5", 12.5}, {"1.2,5", 12.5}, {"1.2.3", 12.3}, {"1,234", 1.234},
      {" 2e3 ", 2000},
  };
  for (const auto& [cell, want] : values) EXPECT_EQ(parse_price_cell(cell, "Bid").value(), want) << cell;
  EXPECT_EQ(parse_price_cell(" abc ", "Ask").error(), "无法解析 Ask abc");
  EXPECT_EQ(parse_price_cell("''", "Ask").error(), "无法解析 Ask ''");
  // Decimals are counted in the text, so the trailing zero of "1.23450" counts. The exponent is
  // not applied, "1.2e-5" gives 2, and twelve decimals are cut to 10.
  const std::pair<const char*, std::uint32_t> decimals[] = {
      {"1.23450", 5}, {"1,5", 1}, {"1.2e-5", 2}, {"100", 0}, {"0.123456789012", 10},
  };
  for (const auto& [cell, want] : decimals) EXPECT_EQ(price_text_decimals(cell), want) << cell;
}

TEST_F(Preview, FailuresThatEndTheCommand) {
  const std::pair<std::string, const char*> no_rows[] = {{"", ""}, {"\n\n  \n", ""}, {" , ,\n,,\n", ""}};
  for (const auto& [text, _] : no_rows) {
    // Even with an offset out of range, the missing rows come first.
    EXPECT_EQ(preview(text, std::nullopt, 5000).error(), "CSV 文件没有可读取的数据行。");
  }
  const std::string ok = "Time,Bid,Ask\n20240102 03:04:05,1.1,1.2\n";
  // The limit is exclusive: 1440 minutes are exactly 24 hours and are refused, while 1439 pass.
  EXPECT_TRUE(preview(ok, std::nullopt, 1439));
  EXPECT_TRUE(preview(ok, std::nullopt, -1439));
  EXPECT_EQ(preview(ok, std::nullopt, 1440).error(), "时区偏移必须在 ±24 小时内");
  EXPECT_EQ(preview(ok, std::nullopt, -1440).error(), "时区偏移必须在 ±24 小时内");
  // This many minutes make 2,400,000,000 seconds, more than a signed 32-bit integer holds, and the
  // message differs from the 24-hour one.
  EXPECT_EQ(preview(ok, std::nullopt, 40'000'000).error(), "timezone offset is too large");
  EXPECT_EQ(preview("\xFF\xFF\xFF").error(),
            "CSV 编码处理失败: CSV 编码无法可靠识别；请手动选择 UTF-8、UTF-16、GBK 或 GB18030");
  // rfind with position 0 tests only how the message starts; what follows the prefix is left open.
  EXPECT_EQ(preview_csv(dir_ / "missing.csv", 0, std::nullopt, CsvEncoding::Auto).error().rfind(
                "CSV 编码处理失败: 读取 CSV 编码探针失败: ", 0),
            0u);
}

// The preview gives the import's answer: a UTF-16 file that ends in half a
// character is refused by both, whatever the rows before it look like.
TEST_F(Preview, Utf16FileEndingInAnOddByteIsRefusedAsTheImportRefusesIt) {
  const std::string text = "Time,Bid,Ask\n20240102 03:04:05,1.1,1.2\n20240102 03:04:06,1.1,1.2\n";
  std::string le = "\xFF\xFE";
  // For ASCII text, UTF-16LE is each character followed by a zero byte. The braces build a
  // two-character string, zero included.
  for (const char c : text) le += std::string{c, '\0'};
  const std::string refused = "CSV 编码处理失败: UTF-16LE CSV 包含无法解码的字节，未继续导入";
  ASSERT_TRUE(preview(le)) << "the whole characters preview fine";
  for (const CsvEncoding choice : {CsvEncoding::Auto, CsvEncoding::Utf16Le}) {
    EXPECT_EQ(preview(le + "x", std::nullopt, 0, choice).error(), refused);
    // Reads the file the preview just wrote, odd byte included. The error must match the preview's
    // without its "CSV 编码处理失败: " prefix.
    auto copy = csv_importer::transcode_to_utf8(dir_ / "EURUSD_ticks.csv", choice, dir_.path(), nullptr, "");
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().text, "UTF-16LE CSV 包含无法解码的字节，未继续导入");
  }
}

TEST_F(Preview, HeaderLayoutAndSampleCases) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<bool> headers;
    bool has_headers;
    const char* label;  // nullptr: no layout
    // Unset where the bid column is not checked, as for bars.
    std::optional<std::size_t> bid;
    std::uint64_t valid;
    std::uint64_t bad;
    // The largest number of decimals among the prices of valid rows: 1.123 with 1.12345 gives 5.
    // With no valid row it is 5 as well.
    std::uint32_t digits;
    std::vector<PreviewIssue> issues;
  };
  const Case cases[] = {
      {"named tick columns", "time,bid,ask\n20240102 03:04:05,1.123,1.12345\n", std::nullopt, true,
       "MT4/MT5 Tick (date/time, bid, ask)", 1, 1, 0, 5, {}},
      {"ask before bid", "Timestamp,Ask,Bid\n1704164645,1.2,1.1\n", std::nullopt, true,
       "Dukascopy Tick (date/time, ask, bid)", 2, 1, 0, 1, {}},
      {"vendor export, ask first", "Gmt time,Ask,Bid,AskVolume,BidVolume\n02.01.2024 03:04:05.123,1.0852,1.085,1.5,2.25\n",
       std::nullopt, true, "Dukascopy Tick (date/time, ask, bid)", 2, 1, 0, 4, {}},
      {"vendor export, utc time", "Time (UTC),Bid,Ask\n2024.01.02 03:04:05,1.085,1.0852\n", std::nullopt, true,
       "MT4/MT5 Tick (date/time, bid, ask)", 1, 1, 0, 4, {}},
      {"headerless ticks", "20240102 03:04:05,1.1,1.2\n", std::nullopt, false, "Custom Tick", 1, 1, 0, 1, {}},
      {"headerless, larger first price", "20240102 03:04:05,1.3,1.2\n", std::nullopt, false, "Custom Tick", 2, 1, 0,
       1, {}},
      {"headerless, equal prices", "20240102 03:04:05,1.2,1.2\n", std::nullopt, false, "Custom Tick", 1, 1, 0, 1, {}},
      {"unknown names", "a,b,c\n1,2,3\n", std::nullopt, true, nullptr, std::nullopt, 0, 0, 5,
       {{1, "无法自动识别列布局，请手动选择时间、Bid/Ask 或 Close 列。"}}},
      {"header row declared absent", "time,bid,ask\n20240102 03:04:05,1.1,1.2\n", false, false, nullptr,
       std::nullopt, 0, 0, 5, {{1, "无法自动识别列布局，请手动选择时间、Bid/Ask 或 Close 列。"}}},
      {"bad rows and their lines",
       "time,bid,ask\n20240102 03:04:05,0,1.2\n20240102 03:04:05,inf,1.2\nx,1,2\n20240102 03:04:05,1.2,1.1\n"
       "20240102 03:04:05,1.2\n20240102 03:04:05,1.123456789012,1.2\n",
       std::nullopt, true, "MT4/MT5 Tick (date/time, bid, ask)", 1, 1, 5, 10,
       {{2, "价格必须大于 0 bid=0, ask=1.2"},
        {3, "价格不是有限数 bid=inf, ask=1.2"},
        {4, "无法解析时间 x"},
        {5, "Ask 小于 Bid bid=1.2, ask=1.1"},
        {6, "缺少 Ask 列"}}},
      {"bars with volume",
       "Date,Time,Open,High,Low,Close,Volume\n2024.01.02,03:04,1.1,1.3,1.0,1.2,-0\n"
       "2024.01.02,03:04:05,1.1,1.3,1.0,1.2,-1\n2024.01.02,03:04:05,1.1,1.1,1.0,1.2,1\n2024.01.02,03:04:05,1.1,1.3,1.0\n",
       std::nullopt, true, "OHLC Bar (date/time, open, high, low, close, volume?)", std::nullopt, 0, 4, 5,
       {{2, "无法解析时间 2024.01.02 03:04"},
        {3, "Volume 必须是有限且非负数，当前为 -1"},
        {4, "OHLC 几何不合法 open=1.1, high=1.1, low=1, close=1.2"},
        {5, "缺少 Close 列"}}},
  };
  for (const auto& c : cases) {
    auto p = preview(c.text, c.headers);
    // Ends the test on a failed preview, since the checks below read through p.
    ASSERT_TRUE(p) << c.name << ": " << p.error();
    EXPECT_EQ(p->has_headers, c.has_headers) << c.name;
    if (c.label == nullptr) {
      EXPECT_FALSE(p->layout) << c.name;
    } else {
      ASSERT_TRUE(p->layout) << c.name;
      EXPECT_EQ(layout_label(*p->layout), c.label) << c.name;
      if (c.bid) {
        EXPECT_EQ(p->layout->bid, *c.bid) << c.name;
      }
    }
    EXPECT_EQ(p->valid_sample_rows, c.valid) << c.name;
    EXPECT_EQ(p->bad_sample_rows, c.bad) << c.name;
    EXPECT_EQ(p->suggested_digits, c.digits) << c.name;
    EXPECT_EQ(p->issues, c.issues) << c.name;
  }
}

TEST_F(Preview, DelimitersMarksRowCapAndTheReply) {
  // A volume of -0 is valid.
  auto bars = preview("Time,Open,High,Low,Close,Volume\n20240102 03:04:05,1.1,1.3,1.0,1.2,-0\n");
  ASSERT_TRUE(bars);
  EXPECT_EQ(bars->valid_sample_rows, 1u);
  // '|' is read with '|' and shown as ",".
  auto bar = preview("time|bid|ask\n20240102 03:04:05|1.1|1.2\n");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->delimiter, ",");
  EXPECT_EQ(bar->rows, (std::vector<std::vector<std::string>>{{"20240102 03:04:05", "1.1", "1.2"}}));
  // A header line alone is enough for a preview, unlike a file with only blank lines.
  EXPECT_EQ(preview("time\tbid\task\n")->delimiter, "Tab");
  EXPECT_EQ(preview("time;bid;ask\n")->delimiter, ";");
  // A UTF-8 mark is not part of the first header name.
  auto bom = preview("\xEF\xBB\xBFtime,bid,ask\n20240102 03:04:05,1.1,1.2\n");
  ASSERT_TRUE(bom);
  EXPECT_TRUE(bom->encoding_bom);
  EXPECT_EQ(bom->headers.front(), "time");
  // GBK text named by a forced choice with spaces around it.
  auto gbk = preview("\xCA\xB1\xBC\xE4,\xC2\xF2\xBC\xDB,\xC2\xF4\xBC\xDB\n20240102 03:04:05,1.1,1.2\n", std::nullopt, 0,
                     csv_importer::parse_encoding_choice(" GBK "));
  ASSERT_TRUE(gbk);
  EXPECT_EQ(gbk->headers, (std::vector<std::string>{"时间", "买价", "卖价"}));
  EXPECT_EQ(gbk->encoding, "gbk");
  EXPECT_FALSE(gbk->encoding_ambiguous);
  // More than 20 data rows: exactly 20 attempts.
  std::string many = "time,bid,ask\n";
  for (int i = 0; i < 30; ++i) many += "20240102 03:04:05,1.1,1.2\n";
  auto capped = preview(many);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->sample_rows, 20u);
  EXPECT_EQ(capped->rows.size(), 20u);
  // Headerless rows get generated names.
  auto plain = preview("20240102 03:04:05,1.1,1.2\n");
  EXPECT_EQ(plain->headers, (std::vector<std::string>{"列 1", "列 2", "列 3"}));

  const json reply = json::parse(write_preview(*bar));
  // The parsed form sorts keys; the reply's own order is checked on the text.
  const std::string text = write_preview(*bar);
  EXPECT_EQ(text.rfind("{\"path\":", 0), 0u);
  EXPECT_LT(text.find("\"fileName\""), text.find("\"delimiter\""));
  EXPECT_LT(text.find("\"detectedLayout\""), text.find("\"suggestedSymbol\""));
  EXPECT_EQ(reply["fileName"], "EURUSD_ticks.csv");
  EXPECT_EQ(reply["suggestedSymbol"], "EURUSD");
  EXPECT_EQ(reply["detectedLayout"]["kind"], "tick");
  EXPECT_EQ(reply["detectedLayout"]["open"], nullptr);
  // The previewed file is plain ASCII, which reads the same in all three encodings, so each stays
  // a candidate.
  EXPECT_EQ(reply["encodingCandidates"], (json{"utf-8", "gb18030", "gbk"}));
  EXPECT_EQ(reply["issues"], json::array());
}

}  // namespace
}  // namespace vd::csv_import
