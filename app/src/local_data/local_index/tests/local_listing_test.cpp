/*
 * Each test writes rows into a catalog by SQL, lists them with list_local_data_quick and inspects
 * the JSON made from the result. Rows come from two tables, local_assets for indexed packages and
 * assets for data-center packages, and the listing merges those that mean the same folder. The
 * paths in the rows need not exist on disk.
 */
#include "local_data/local_index/local_listing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "local_data/local_index/asset_index.hpp"

namespace vd::local_index {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture for each test, so every test starts with an empty directory and
// no catalog. The first exec creates the catalog with its tables.
class QuickListing : public ::testing::Test {
 protected:
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with the
  // rows missing.
  void exec(const std::string& sql) {
    auto db = open_local_catalog(dir_.path() / "catalog.sqlite");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec(sql));
  }
  void add_local(const std::string& id, const std::string& root, int updated) {
    exec("INSERT INTO local_assets (asset_id, symbol, data_format, root_path, manifest_path, created_at_ms, updated_at_ms,"
         " checked_at_ms) VALUES ('" + id + "', 'EURUSD', 'tickpack', '" + root + "', '" + root + "/manifest.json', 1, " +
         std::to_string(updated) + ", 1)");
  }
  void add_asset(const std::string& symbol, const std::string& path, int updated) {
    exec("INSERT INTO assets (symbol, data_format, local_path, package_name, total_chunks, installed_at_ms, updated_at_ms)"
         " VALUES ('" + symbol + "', 'tickpack', '" + path + "', 'pkg', 4, 1, " + std::to_string(updated) + ")");
  }
  // The failure branch returns a null value, which differs from an empty array, so a failed
  // listing cannot pass for an empty one.
  json listed() {
    auto files = list_local_data_quick(EntryContext{dir_.path(), 10000.0, 5}, dir_.path());
    EXPECT_TRUE(files) << files.error();
    return files ? json::parse(local_data_file_json(*files)) : json();
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& e : listed()) out.push_back(e["tickbinPath"].get<std::string>());
    return out;
  }

  testing::TempDir dir_;
};

TEST_F(QuickListing, NoCatalogGivesAnEmptyList) { EXPECT_EQ(listed(), json::array()); }

TEST_F(QuickListing, OneEntryPerDataNewestFirstAndEqualTimesByPath) {
  // The path ending in b goes in before the one ending in a, both at time 30, so insertion order
  // cannot explain the expected result.
  add_asset("GBPUSD", "/r/b.tickpack", 30);
  add_asset("USDJPY", "/r/a.tickpack", 30);
  add_asset("XAUUSD", "/r/x.tickpack", 10);
  // The indexed row of the same folder stands for it over the data-center row.
  add_local("L1", "/r/x.tickpack", 20);
  // Two indexed rows of one folder written with other slashes: the freshest stays.
  add_local("old", "/r/c.tickpack", 40);
  // Slashes are levelled only for the comparison: the winning row's path is listed exactly as
  // stored, with its backslashes.
  add_local("new", "\\r\\c.tickpack", 50);
  // Six rows shrink to four entries, with times 50, 30, 30 and 20.
  const auto list = listed();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(paths(), (std::vector<std::string>{"\\r\\c.tickpack", "/r/a.tickpack", "/r/b.tickpack", "/r/x.tickpack"}));
  EXPECT_EQ(list[0]["localAssetId"], "new");
  EXPECT_EQ(list[1]["localAssetId"], nullptr);
  EXPECT_EQ(list[1]["packageName"], "pkg");
  EXPECT_EQ(list[1]["totalChunks"], 4);
  EXPECT_EQ(list[1]["dataOnly"], true);
  EXPECT_EQ(list[3]["localAssetId"], "L1");
}

TEST_F(QuickListing, AnOlderAssetsLayoutStillListsTheIndexedPackages) {
  add_local("L1", "/r/x.tickpack", 20);
  // The replacement table lacks columns such as package_name and updated_at_ms. Its row is left
  // out, but the listing still succeeds and keeps the indexed package.
  exec("DROP TABLE assets; CREATE TABLE assets (symbol TEXT PRIMARY KEY, local_path TEXT NOT NULL, note TEXT);"
       "INSERT INTO assets VALUES ('GBPUSD', '/r/g.tickpack', '')");
  EXPECT_EQ(paths(), std::vector<std::string>{"/r/x.tickpack"});
}

}  // namespace
}  // namespace vd::local_index
