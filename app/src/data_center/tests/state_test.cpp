#include "data_center/state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/testing/temp_dir.hpp"
#include "test_files.hpp"

namespace vd::data_center {
namespace {

using testing::digest;
using testing::read;
using testing::write;

namespace stdfs = std::filesystem;

DataCenterProduct symbol_product(std::string symbol) {
  DataCenterProduct p;
  p.symbol = std::move(symbol);
  p.updated_at_ms = 5;
  return p;
}

TEST(StateFile, MissingFileGivesTheDefaultAndCreatesNothing) {
  vd::testing::TempDir dir;
  const auto app = dir.path() / "app";
  auto s = load_state(app);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->version, 1u);
  EXPECT_EQ(s->endpoint, kDefaultEndpoint);
  EXPECT_TRUE(s->products.empty());
  EXPECT_EQ(s->updated_at_ms, 0u);
  EXPECT_FALSE(s->last_sync_at_ms || s->last_sync_error);
  EXPECT_FALSE(stdfs::exists(app));
}

TEST(StateFile, LoadCases) {
  vd::testing::TempDir dir;
  const auto file = dir.path() / std::string(kStateFileName);
  struct Case {
    std::string text;
    std::string error;  // prefix after "parse <path>: "; empty: loads
  };
  const Case cases[] = {
      {"{}", ""},
      {R"({"version":7,"endpoint":"  ","other":[1]})", ""},
      {R"({"lastSyncAtMs":null})", ""},
      {R"([1," e "])", ""},
      {R"({"lastSyncAtMs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"updatedAtMs":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"endpoint":null})", "invalid type: null, expected a string"},
      {R"({"products":[{"symbol":"A","symbol":"B"}]})", "duplicate field `symbol`"},
      {R"({"products":[{"symbol":"A"},{"enabled":true}]})", "missing field `symbol`"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"{} x", "syntax error"},
      {R"([1,"",[],0,null,null,7])", "invalid length 7, expected 6 elements in sequence"},
  };
  for (const auto& c : cases) {
    write(file, c.text);
    auto s = load_state(dir.path());
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.text << ": " << s.error();
      EXPECT_EQ(s->version, 1u);
      EXPECT_GT(s->updated_at_ms, 0u);
      EXPECT_FALSE(s->last_sync_at_ms);
    } else {
      ASSERT_FALSE(s) << c.text;
      const std::string prefix = "parse " + file.string() + ": ";
      EXPECT_EQ(s.error().rfind(prefix, 0), 0u) << s.error();
      EXPECT_NE(s.error().find(c.error), std::string::npos) << s.error();
    }
  }
  write(file, R"({"endpoint":" https://x.example/c.json "})");
  EXPECT_EQ(load_state(dir.path())->endpoint, "https://x.example/c.json");

  stdfs::remove(file);
  stdfs::create_directory(file);
  auto folder = load_state(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().rfind("read " + file.string() + ": ", 0), 0u) << folder.error();
}

TEST(StateFile, NormalisingKeepsOneProductPerSymbolInByteOrder) {
  DataCenterState s;
  auto with_url = symbol_product("eurusd");
  with_url.download_url = "https://x/e.tickbin";
  auto plain = symbol_product(" EURUSD ");
  plain.display_name = "later";
  s.products = {with_url, plain, symbol_product("GBPUSD"), symbol_product("AUDUSDM"), symbol_product("AUDUSD"), symbol_product("@@")};
  auto n = normalize_state(s);
  std::vector<std::string> symbols;
  for (const auto& p : n.products) symbols.push_back(p.symbol);
  EXPECT_EQ(symbols, (std::vector<std::string>{"AUDUSD", "AUDUSDM", "EURUSD", "GBPUSD"}));
  EXPECT_TRUE(n.products[2].download_url);  // the one with an address wins in either order
  s.products = {plain, with_url};
  EXPECT_TRUE(normalize_state(s).products[0].download_url);
  auto equal = symbol_product("EURUSD");
  equal.display_name = "second";
  s.products = {plain, equal};
  EXPECT_EQ(normalize_state(s).products[0].display_name, "second");  // a tie goes to the later one
  s.updated_at_ms = 42;
  EXPECT_EQ(normalize_state(s).updated_at_ms, 42u);
}

TEST(StateFile, SavedFileIsTheGoldenText) {
  vd::testing::TempDir dir;
  const auto app = dir.path() / "new" / "app";
  DataCenterState s;
  s.endpoint = "https://x.example/c.json";
  auto p = symbol_product("EURUSD");
  p.display_name = "欧元";
  p.enabled = true;
  p.first_ms = 5;
  s.products = {p};
  s.updated_at_ms = 10;
  ASSERT_TRUE(save_state(app, s));
  const std::string golden = R"({
  "version": 1,
  "endpoint": "https://x.example/c.json",
  "products": [
    {
      "symbol": "EURUSD",
      "displayName": "欧元",
      "group": "",
      "enabled": true,
      "source": "manual",
      "digits": null,
      "tickCount": null,
      "firstMs": 5.0,
      "lastMs": null,
      "downloadUrl": null,
      "fileSize": null,
      "sha256": null,
      "manifestVersion": null,
      "signature": null,
      "tickbinSha256": null,
      "packageName": null,
      "dataRange": null,
      "format": null,
      "updatedAtMs": 5
    }
  ],
  "updatedAtMs": 10,
  "lastSyncAtMs": null,
  "lastSyncError": null
})";
  EXPECT_EQ(read(app / std::string(kStateFileName)), golden);
  s.products.clear();
  ASSERT_TRUE(save_state(app, s));
  EXPECT_NE(read(app / std::string(kStateFileName)).find(R"("products": [],)"), std::string::npos);
  // Only the file itself remains: no temporary sibling.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(app), stdfs::directory_iterator()), 1);
}

TEST(StateFile, AnUpdateOverACorruptFileSetsItAside) {
  vd::testing::TempDir dir;
  const auto file = dir.path() / std::string(kStateFileName);
  write(file, "{broken");
  bool saw_error = false;
  auto r = update_state(dir.path(), [&](Result<DataCenterState, std::string> loaded) -> Result<DataCenterState, std::string> {
    saw_error = !loaded;
    return normalize_state(DataCenterState{});
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(saw_error);
  EXPECT_TRUE(load_state(dir.path()));
  int aside = 0;
  for (const auto& e : stdfs::directory_iterator(dir.path())) {
    if (e.path().filename().string().rfind("data-center.json.corrupt-", 0) == 0) {
      ++aside;
      EXPECT_EQ(read(e.path()), "{broken");
    }
  }
  EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace vd::data_center
