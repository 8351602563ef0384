#include "data_center/server_catalog.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vd::data_center {
namespace {

using nlohmann::json;

const net::Url kBase = *net::parse_url("https://data.example.com/catalog/manifest.json");

Result<std::vector<DataCenterProduct>, std::string> parse(const char* text) {
  return parse_server_catalog(json::parse(text), &kBase);
}

DataCenterProduct one(const std::string& entry) {
  auto r = parse_catalog_product(json::parse(entry), 7, &kBase);
  EXPECT_TRUE(r) << entry;
  return r.value_or(DataCenterProduct{});
}

TEST(ServerCatalog, DocumentShapes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"products":[{"symbol":"A1"}],"packages":[{"symbol":"B1"}]})", "B1"},
      {R"({"products":{"x":1},"items":["c1"]})", "C1"},
      {R"(["d1", 5, null])", "D1"},
      {R"({"data":{"products":["x"]}})", nullptr},
      {R"("eurusd")", nullptr},
      {R"({})", nullptr},
  };
  for (const auto& [text, symbol] : cases) {
    auto r = parse(text);
    if (symbol == nullptr) {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error(), kCatalogSchemaText);
    } else {
      ASSERT_TRUE(r) << text << r.error();
      ASSERT_EQ(r->size(), 1u);
      EXPECT_EQ(r->front().symbol, symbol);
    }
  }
  for (const char* empty : {"[]", "[1,2,3]", R"([{"symbol":"@@"}])"}) {
    auto r = parse(empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kCatalogEmptyText);
  }
  auto same_time = parse(R"(["a","b","c"])");
  for (const auto& p : *same_time) EXPECT_EQ(p.updated_at_ms, same_time->front().updated_at_ms);
}

TEST(ServerCatalog, EntriesFieldsAndAliases) {
  auto text = one(R"("eurusd")");
  EXPECT_EQ(text.symbol, "EURUSD");
  EXPECT_EQ(text.display_name, "EURUSD");
  EXPECT_EQ(text.group, "默认");
  EXPECT_EQ(text.source, "server");
  EXPECT_TRUE(text.enabled);

  auto code = one(R"({"code":"xauusd"})");
  EXPECT_EQ(code.symbol, "XAUUSD");
  EXPECT_EQ(code.display_name, "XAUUSD");
  EXPECT_EQ(code.group, "贵金属");
  EXPECT_EQ(one(R"({"symbol":5,"code":"EURUSD"})").symbol, "EURUSD");
  EXPECT_FALSE(parse_catalog_product(json::parse(R"({"symbol":"@@","code":"EURUSD"})"), 7, &kBase));
  auto named = one(R"({"name":" My Gold "})");
  EXPECT_EQ(named.symbol, "MYGOLD");
  EXPECT_EQ(named.display_name, "My Gold");

  EXPECT_TRUE(one(R"({"symbol":"A","enabled":0})").enabled);
  EXPECT_TRUE(one(R"({"symbol":"A","enabled":"false"})").enabled);
  EXPECT_FALSE(one(R"({"symbol":"A","enabled":false})").enabled);
  EXPECT_FALSE(one(R"({"symbol":"A","enabled":1,"selected":false})").enabled);
  EXPECT_EQ(one(R"({"symbol":"A","source":" FREE-M1 "})").source, "free-m1");
  EXPECT_EQ(one(R"({"symbol":"A","source":"manual"})").source, "server");
  EXPECT_EQ(one(R"({"symbol":"A","digits":5})").digits, 5u);
  EXPECT_EQ(one(R"({"symbol":"A","digits":"5","precision":5})").digits, 5u);
  EXPECT_EQ(one(R"({"symbol":"A","digits":-1,"precision":3})").digits, 3u);
  EXPECT_FALSE(one(R"({"symbol":"A","digits":4294967296,"precision":3})").digits);
  EXPECT_FALSE(one(R"({"symbol":"A","downloadUrl":"  ","url":"https://x/y"})").download_url);
  EXPECT_EQ(one(R"({"symbol":"A","file":"2024/EURUSD.tickbin"})").download_url,
            "https://data.example.com/catalog/2024/EURUSD.tickbin");
  EXPECT_EQ(one(R"({"symbol":"A","fileSize":"1024","size":2048})").file_size, 2048u);
  EXPECT_EQ(one(R"({"symbol":"A","fileSize":-1,"bytes":10})").file_size, 10u);
  EXPECT_EQ(one(R"({"symbol":"A","checksum":"ab-)" + std::string(62, 'c') + R"("})").sha256, "AB" + std::string(62, 'C'));
  EXPECT_EQ(one(R"({"symbol":"A","fromMs":5})").first_ms, 5.0);
  EXPECT_EQ(one(R"({"symbol":"A","updatedAtMs":99})").updated_at_ms, 7u);
}

TEST(ServerCatalog, GroupsFromTextAndSymbol) {
  const std::pair<const char*, const char*> texts[] = {
      {"Precious-Metals", "贵金属"}, {"Forex Majors", "外汇直盘"}, {"fx_cross", "外汇交叉盘"}, {"外汇交叉", "外汇交叉盘"},
      {"股指期货", "主要指数"},      {"Crypto", "Crypto"},         {"能源", "能源"},            {"crude-oil", "能源"},
  };
  for (const auto& [group, expected] : texts) {
    EXPECT_EQ(one((R"({"symbol":"EURGBP","group":")" + std::string(group) + "\"}").c_str()).group, expected) << group;
  }
  EXPECT_EQ(one(R"({"symbol":"XAGUSD","group":"  "})").group, "贵金属");
  const std::pair<const char*, const char*> symbols[] = {
      {"XAGUSD", "贵金属"},   {"USOIL", "能源"},      {"UKOIL", "能源"},        {"US30", "主要指数"},  {"GER40", "主要指数"},
      {"UK100", "主要指数"},  {"JP225", "主要指数"},  {"CHINA50", "主要指数"},  {"NAS100", "主要指数"}, {"HK50", "默认"},
      {"EURUSD", "外汇直盘"}, {"USDJPY", "外汇直盘"}, {"BTCUSD", "外汇直盘"},   {"EURGBP", "外汇交叉盘"}, {"EURUSD.M", "外汇交叉盘"},
      {"XINA50X", "主要指数"},
  };
  for (const auto& [symbol, expected] : symbols) {
    EXPECT_EQ(one((R"({"symbol":")" + std::string(symbol) + "\"}").c_str()).group, expected) << symbol;
  }
}

TEST(ServerCatalog, PackagesCoverageAndCatalogVersion) {
  auto p = one(R"({"symbol":"EURUSD","yearPackages":[7,{},
      {"year":" +2024 ","path":"2024/EURUSD.qxpack","file":3,"tickChunkIds":["c1",{"from":"a","to":"b"}],"barChunkIds":["b1"]},
      {"year":2023.5,"yyyy":2023,"file":"2023.qxpack","tickChunkIds":["x"]},
      {"year":"2024a","yyyy":"x","file":"bad.qxpack","tickChunkIds":["x"]},
      {"year":3000000000,"file":"big.qxpack","tickChunkIds":["x"]},
      {"year":2022,"file":"  ","path":"p.qxpack","url":"files/2022.qxpack","tickChunkIds":["y"]}],
    "fullPackage":{"downloadUrl":"/files/all.qxpack","size":10},
    "coverage":{"presentMonthCount":4294967296,"present_month_count":3,"missingRanges":"x",
      "missing_ranges":[{"from":"2023-01","to":"2023-03"},{"from":"2023-01","to":"2023-01"},{"month":"2023-05"},{"to":"2023-07"},{},12,")" +
                         std::string(40, 'r') + R"("]}})");
  ASSERT_EQ(p.year_packages.size(), 3u);
  EXPECT_EQ(p.year_packages[0].year, 2024);
  EXPECT_EQ(p.year_packages[0].file, "2024/EURUSD.qxpack");
  EXPECT_EQ(p.year_packages[0].tick_chunk_ids, std::vector<std::string>{"c1"});  // "a to b" fails the id rule
  EXPECT_EQ(p.year_packages[1].year, 2023);
  EXPECT_EQ(p.year_packages[2].year, 2022);
  EXPECT_FALSE(p.year_packages[2].file);  // the blank "file" decides
  EXPECT_EQ(p.year_packages[2].download_url, "https://data.example.com/catalog/files/2022.qxpack");
  ASSERT_TRUE(p.full_package);
  EXPECT_EQ(p.full_package->download_url, "https://data.example.com/files/all.qxpack");
  EXPECT_EQ(p.full_package->file_size, 10u);
  ASSERT_TRUE(p.coverage);
  EXPECT_FALSE(p.coverage->present_month_count);
  EXPECT_EQ(p.coverage->missing_ranges,
            (std::vector<std::string>{"2023-01 to 2023-03", "2023-01", "2023-05", "2023-07", std::string(32, 'r')}));
  EXPECT_TRUE(one(R"({"symbol":"A","yearPackages":{},"yearlyPackages":[{"year":2024,"file":"a.qxpack","tickChunkIds":["x"]}]})")
                  .year_packages.empty());
  EXPECT_EQ(resolve_catalog_url("https://Other.example.org:443/a/../b", &kBase), "https://other.example.org/b");
  EXPECT_EQ(resolve_catalog_url("http://[bad/x", &kBase), "http://[bad/x");

  auto versioned = parse(R"({"version":3,"catalogVersion":" v9 ","packages":[
      {"symbol":"F1","source":"free-m1"},{"symbol":"S1"},{"symbol":"F2","source":"free-m1","packageVersion":"own"}]})");
  ASSERT_TRUE(versioned);
  EXPECT_EQ((*versioned)[0].manifest_version, "v9");
  EXPECT_FALSE((*versioned)[1].manifest_version);
  EXPECT_EQ((*versioned)[2].manifest_version, "own");
}

}  // namespace
}  // namespace vd::data_center
