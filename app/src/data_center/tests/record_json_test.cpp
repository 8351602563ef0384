#include "data_center/record_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vd::data_center {
namespace {

// Reads `text` in both forms; the argument form from the parsed value.
struct Both {
  Result<DataCenterProduct, std::string> file;
  Result<DataCenterProduct, std::string> arg;
};
Both read_both(const std::string& text) {
  return {product_from_text(text), product_from_value(nlohmann::json::parse(text))};
}

TEST(ProductRecord, OnlySymbolTakesTheDefaults) {
  for (const char* text : {R"({"symbol":"EURUSD"})", R"(["EURUSD"])", R"({"symbol":"EURUSD","Other":{"a":[1]}})"}) {
    auto r = read_both(text);
    ASSERT_TRUE(r.file) << text << r.file.error();
    ASSERT_TRUE(r.arg) << text;
    DataCenterProduct expected;
    expected.symbol = "EURUSD";
    EXPECT_EQ(*r.file, expected) << text;
    EXPECT_EQ(*r.arg, expected) << text;
  }
  DataCenterProduct p;
  p.symbol = "EURUSD";
  EXPECT_EQ(*product_text(p),
            R"({"symbol":"EURUSD","displayName":"","group":"","enabled":false,"source":"manual","digits":null,)"
            R"("tickCount":null,"firstMs":null,"lastMs":null,"downloadUrl":null,"fileSize":null,"sha256":null,)"
            R"("manifestVersion":null,"signature":null,"tickbinSha256":null,"packageName":null,"dataRange":null,)"
            R"("format":null,"updatedAtMs":0})");
}

TEST(ProductRecord, RefusedValuesNameWhatWasExpected) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `symbol`"},
      {R"({"Symbol":"X"})", "missing field `symbol`"},
      {R"([])", "invalid length 0, expected struct DataCenterProduct with 22 elements"},
      {R"(["X",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22])", "invalid length 23, expected 22 elements in sequence"},
      {R"(5)", "invalid type: integer `5`, expected struct DataCenterProduct"},
      {R"({"symbol":"X","displayName":null})", "invalid type: null, expected a string"},
      {R"({"symbol":"X","enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"symbol":"X","enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"symbol":"X","enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"symbol":"X","source":null})", "invalid type: null, expected a string"},
      {R"({"symbol":"X","updatedAtMs":null})", "invalid type: null, expected u64"},
      {R"({"symbol":"X","updatedAtMs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"symbol":"X","yearPackages":null})", "invalid type: null, expected a sequence"},
      {R"({"symbol":"X","digits":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"symbol":"X","digits":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"symbol":"X","digits":5.0})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"symbol":"X","fileSize":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"symbol":"X","fileSize":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"symbol":"X","firstMs":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"symbol":"X","fullPackage":5})", "invalid type: integer `5`, expected struct DataCenterFullPackage"},
      {R"({"symbol":"X","yearPackages":[{}]})", "missing field `year`"},
      {R"({"symbol":"X","yearPackages":[{"year":null}]})", "invalid type: null, expected i32"},
      {R"({"symbol":"X","yearPackages":[{"year":"2024"}]})", "invalid type: string \"2024\", expected i32"},
      {R"({"symbol":"X","yearPackages":[{"year":2024.5}]})", "invalid type: floating point `2024.5`, expected i32"},
      {R"({"symbol":"X","yearPackages":[{"year":2147483648}]})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"symbol":"X","yearPackages":[[]]})", "invalid length 0, expected struct DataCenterYearPackage with 11 elements"},
      {R"({"symbol":"X","yearPackages":[[2024,null,null,null,null,null,null,null,null,[],[],1]]})", "invalid length 12, expected 11 elements in sequence"},
      {R"({"symbol":"X","yearPackages":[null]})", "invalid type: null, expected struct DataCenterYearPackage"},
      {R"({"symbol":"X","yearPackages":[{"year":1,"tickChunkIds":null}]})", "invalid type: null, expected a sequence"},
      {R"({"symbol":"X","yearPackages":[{"year":1,"tickChunkIds":[1]}]})", "invalid type: integer `1`, expected a string"},
      {R"({"symbol":"X","coverage":{"presentMonthCount":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_both(text);
    ASSERT_FALSE(r.arg) << text;
    EXPECT_EQ(r.arg.error(), message) << text;
    ASSERT_FALSE(r.file) << text;
    EXPECT_EQ(r.file.error().rfind(std::string(message) + " at line 1 column ", 0), 0u) << r.file.error();
  }
  // The file form refuses a repeated key; the argument form never sees one.
  auto dup = product_from_text(R"({"symbol":"A",
  "symbol":"B"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `symbol` at line 2 column 10");
  // The file form points at the refused value.
  auto at = product_from_text("{\"symbol\":\"X\",\n \"enabled\": 1}");
  EXPECT_EQ(at.error(), "invalid type: integer `1`, expected a boolean at line 2 column 13");
}

TEST(ProductRecord, NullOptionalsAndWriteBackRoundTrip) {
  const std::string text =
      R"({"coverage":{"lastMonth":"2024-02","firstMonth":"2020-01","missingRanges":["2021-03"]},)"
      R"("symbol":"EURUSD","digits":null,"firstMs":1700000000000,"lastMs":1.5,"fullPackage":null,)"
      R"("yearPackages":[{"year":-5},[2024,"2024/a.qxpack"]],"fileSize":18446744073709551615,"updatedAtMs":9})";
  auto r = read_both(text);
  ASSERT_TRUE(r.file) << r.file.error();
  ASSERT_TRUE(r.arg);
  EXPECT_EQ(*r.file, *r.arg);
  EXPECT_FALSE(r.file->digits);
  EXPECT_FALSE(r.file->full_package);
  const std::string written = *product_text(*r.file);
  EXPECT_NE(written.find(R"("firstMs":1700000000000.0,"lastMs":1.5,)"), std::string::npos) << written;
  EXPECT_NE(written.find(R"("fileSize":18446744073709551615,)"), std::string::npos);
  EXPECT_NE(written.find(R"("yearPackages":[{"year":-5,"file":null,"downloadUrl":null,"packageName":null,"objectKey":null,)"
                         R"("cosKey":null,"fileSize":null,"sha256":null,"manifestSha256":null,"tickChunkIds":[],"barChunkIds":[]},)"
                         R"({"year":2024,"file":"2024/a.qxpack",)"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find(R"("coverage":{"missingRanges":["2021-03"],"firstMonth":"2020-01","lastMonth":"2024-02"},"updatedAtMs":9})"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("fullPackage"), std::string::npos);
  auto again = product_from_text(written);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *r.file);
}

TEST(SaveRequest, ReadsObjectOrArrayAndRefusesWrongTypes) {
  auto ok = save_request_from_value(nlohmann::json::parse(R"({"endpoint":" x ","products":[{"symbol":"a"}],"more":1})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->endpoint, " x ");
  EXPECT_EQ(ok->products.size(), 1u);
  EXPECT_TRUE(save_request_from_value(nlohmann::json::parse(R"(["e"])")));
  const std::pair<const char*, const char*> bad[] = {
      {R"({"products":null})", "invalid type: null, expected a sequence"},
      {R"({"endpoint":null})", "invalid type: null, expected a string"},
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["e",[],3])", "invalid length 3, expected 2 elements in sequence"},
      {R"("x")", "invalid type: string \"x\", expected struct DataCenterSaveRequest"},
  };
  for (const auto& [text, message] : bad) {
    auto r = save_request_from_value(nlohmann::json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

}  // namespace
}  // namespace vd::data_center
