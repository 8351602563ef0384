/*
 * The tests build folder trees and a catalog inside a temporary directory, then check which
 * tickpack folders a search reports and what the catalog yields for indexed assets. Both search
 * functions write into a vector owned by the caller and add to what it already holds, so the tests
 * clear it wherever a fresh result matters. The catalog test indexes a fixture package first, then
 * adds rows by SQL that refer to it, and reads everything back through read_local_indexed_assets.
 */
#include "local_data/local_index/discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "local_data/local_index/asset_index.hpp"
#include "package_fixture.hpp"

namespace vd::local_index {
namespace {

// Relative names keep the random temporary path out of the expectations, and sorting removes the
// dependence on directory iteration order. The order is by byte, so "a/EURUSD.tickpack" comes
// before "a/b/GBP.TickPack".
std::vector<std::string> names_below(const stdfs::path& root, const std::vector<stdfs::path>& found) {
  std::vector<std::string> out;
  for (const auto& p : found) out.push_back(p.lexically_relative(root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Discovery, FindsOuterPackagesWithoutFollowingLinks) {
  testing::TempDir dir;
  const auto& r = dir.path();
  // The inner package must stay unreported because the search stops at the outer one. The suffix
  // matches in any mix of case and may be the whole name, but it has to end the name.
  for (const char* d : {"a/EURUSD.tickpack/inner.tickpack", "a/b/GBP.TickPack", "c/.tickpack", "c/file.tickpack.not",
                        "elsewhere/Hidden.tickpack"}) {
    stdfs::create_directories(r / d);
  }
  // The suffix alone is not enough: a regular file carrying it must not be reported.
  test::write_text(r / "c/plain.tickpack", "a file, not a package");
  // One link leads to a folder that holds a package, the other is itself named like a package.
  // "elsewhere" is never searched directly, so Hidden.tickpack could only turn up through a link.
  stdfs::create_directory_symlink(r / "elsewhere", r / "c/link");
  stdfs::create_directory_symlink(r / "elsewhere/Hidden.tickpack", r / "c/Linked.tickpack");
  std::vector<stdfs::path> found;
  ASSERT_TRUE(discover_tickpacks(r / "a", found, {}));
  ASSERT_TRUE(discover_tickpacks(r / "c", found, {}));
  EXPECT_EQ(names_below(r, found), (std::vector<std::string>{"a/EURUSD.tickpack", "a/b/GBP.TickPack", "c/.tickpack"}));

  // A root that is itself a package is the only result; a missing root or a
  // linked root finds nothing.
  found.clear();
  ASSERT_TRUE(discover_tickpacks(r / "a/EURUSD.tickpack", found, {}));
  EXPECT_EQ(names_below(r, found), (std::vector<std::string>{"a/EURUSD.tickpack"}));
  found.clear();
  ASSERT_TRUE(discover_tickpacks(r / "missing", found, {}));
  ASSERT_TRUE(discover_tickpacks(r / "c/link", found, {}));
  EXPECT_TRUE(found.empty());
}

TEST(Discovery, ReservedNamesAreNotEntered) {
  testing::TempDir dir;
  const auto& r = dir.path();
  // Two of the reserved names differ only in case, and one lies two levels down, so the match
  // ignores case and holds at depth. "chunks" is the counterexample that must still be entered.
  for (const char* d : {"Logs/A.tickpack", "x/y/logs/B.tickpack", "temp/C.tickpack", "chunks/D.tickpack"}) {
    stdfs::create_directories(r / d);
  }
  std::vector<stdfs::path> found;
  ASSERT_TRUE(discover_repository_tickpacks(r, found));
  EXPECT_EQ(names_below(r, found), (std::vector<std::string>{"chunks/D.tickpack"}));
  found.clear();
  // The plain search with an empty third argument skips none of these names, so all four packages
  // appear.
  ASSERT_TRUE(discover_tickpacks(r, found, {}));
  EXPECT_EQ(found.size(), 4u);
}

TEST(Discovery, DepthLimit) {
  for (int levels : {128, 129}) {
    testing::TempDir dir;
    stdfs::path p = dir.path();
    for (int i = 0; i < levels; ++i) p /= "d";
    stdfs::create_directories(p);
    std::vector<stdfs::path> found;
    auto r = discover_tickpacks(dir.path(), found, {});
    if (levels == 128) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      // The error names the folder that crossed the limit, here the 129th "d", which is the full
      // path p.
      EXPECT_EQ(r.error(), "tickpack discovery depth limit exceeded (128) at " + p.string());
    }
  }
}

TEST(Discovery, TimeframeLists) {
  // Entries are trimmed, put in upper case and stripped of blanks and duplicates: " m5" and "M5"
  // become one M5. The result runs from short to long timeframes, not alphabetically, and the
  // unknown X1 goes last although it came before H1.
  EXPECT_EQ(parse_timeframe_list(" m5,M1,,M5,x1,H1 "), (std::vector<std::string>{"M1", "M5", "H1", "X1"}));
  EXPECT_EQ(parse_timeframe_list("y,MN1,x,M1"), (std::vector<std::string>{"M1", "MN1", "Y", "X"}));
  EXPECT_TRUE(parse_timeframe_list("").empty());
}

TEST(Discovery, IndexedAssetsWithTheirCounts) {
  testing::TempDir dir;
  auto db = open_local_catalog(dir.path() / "catalog.sqlite");
  ASSERT_TRUE(db) << db.error();
  const auto pkg = test::make_package(dir.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 30, 50, 97));
  ASSERT_TRUE(index_local_tickpack(*db, pkg));
  // The cache rows reach the package only because their asset_id equals the id it was indexed
  // under. The timestamp 1 makes 'bare' the older asset, so it is read second.
  ASSERT_TRUE(db->exec(
      "INSERT INTO local_assets (asset_id, symbol, data_format, root_path, manifest_path, digits, created_at_ms, "
      "updated_at_ms, checked_at_ms) VALUES ('bare', 'X', 'tickpack', '/bare', '/bare/manifest.json', -3, 1, 1, 1);"
      "INSERT INTO bar_caches (asset_id, timeframe, cache_id, install_rel, local_path, status, updated_at_ms) VALUES "
      "('import:task-1', 'M5', 'background:M5', '', '', 'building', 1), ('import:task-1', 'h1', 'background:H1', '', "
      "'', 'failed', 1)"));
  auto assets = read_local_indexed_assets(*db);
  ASSERT_TRUE(assets) << assets.error();
  ASSERT_EQ(assets->size(), 2u);
  const auto& a = (*assets)[0];  // most recently updated first
  EXPECT_EQ(a.asset_id, "import:task-1");
  EXPECT_EQ(a.total_chunks, 3u);
  EXPECT_EQ(a.completed_chunks, 3u);
  EXPECT_EQ(a.tick_chunks, 2u);
  EXPECT_EQ(a.bar_chunks, 1u);
  EXPECT_EQ(a.failed_chunks_when_any, std::nullopt);
  EXPECT_EQ(a.digits, 5u);
  // The full list joins the other three: M1 is available, M5 is building and H1 failed. The stored
  // 'h1' comes back in upper case.
  EXPECT_EQ(a.bar_timeframes, (std::vector<std::string>{"M1", "M5", "H1"}));
  EXPECT_EQ(a.available_bar_timeframes, (std::vector<std::string>{"M1"}));
  EXPECT_EQ(a.building_bar_timeframes, (std::vector<std::string>{"M5"}));
  EXPECT_EQ(a.failed_bar_timeframes, (std::vector<std::string>{"H1"}));
  const auto& bare = (*assets)[1];
  EXPECT_EQ(bare.digits, 0u);  // negative digits read as 0
  EXPECT_EQ(bare.total_chunks, 0u);
  EXPECT_EQ(bare.completed_chunks, 0u);
  EXPECT_EQ(bare.failed_chunks, 0u);
  // A zero stays visible in failed_chunks, while this field is empty unless something failed.
  EXPECT_EQ(bare.failed_chunks_when_any, std::nullopt);
  EXPECT_EQ(find_indexed_asset_by_path(*assets, pkg.string() + "/manifest.json"), nullptr);
  // Lookup is by package folder, not by manifest path. The result points into the vector, so it is
  // valid only as long as the vector is left unchanged.
  EXPECT_EQ(find_indexed_asset_by_path(*assets, pkg.string()), &a);

  // A value that is no integer reads as absent.
  ASSERT_TRUE(db->exec("UPDATE local_assets SET digits = 'five' WHERE asset_id = 'bare'"));
  EXPECT_EQ(read_local_indexed_assets(*db)->at(1).digits, std::nullopt);
}

}  // namespace
}  // namespace vd::local_index
