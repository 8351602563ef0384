/*
 * Checks how local assets get their ids and how the status of background bar building is written
 * to the catalog. The fixture writes a small package manifest into a temporary repository, runs
 * the status function on it and reads the resulting rows back through a separate connection. The
 * manifest's import task id gives the asset id that the row query filters on, so the two must be
 * changed together.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_data/catalog/bar_status.hpp"
#include "local_data/catalog/schema.hpp"
#include "catalog_fixture.hpp"

namespace vd::catalog {
namespace {

using test::Repo;
using test::write_text;

TEST(LocalAssetId, ImportTaskIdOrPathDigest) {
  // The task id is trimmed before use, including the ideographic space U+3000, and takes
  // precedence over the path.
  EXPECT_EQ(local_asset_id_for("/repo/XAU.tickpack/manifest.json", " task-1\u3000"), "import:task-1");
  const std::string by_path = local_asset_id_for("/repo/XAU.tickpack/manifest.json", std::nullopt);
  EXPECT_EQ(by_path, "path:103202659d9a103d9193029ed813053ea3596e4de2eed7e936075f17bf16c579");
  // A blank task id counts as none, so the path decides. Backslashes are turned into slashes
  // before hashing while letter case is kept, so "xau" and "XAU" give different ids.
  EXPECT_EQ(local_asset_id_for("/repo/XAU.tickpack/manifest.json", "  "), by_path);
  EXPECT_EQ(local_asset_id_for("\\repo\\XAU.tickpack\\manifest.json", std::nullopt), by_path);
  EXPECT_NE(local_asset_id_for("/repo/xau.tickpack/manifest.json", std::nullopt), by_path);
}

class BackgroundBarStatus : public ::testing::Test {
 protected:
  void write_manifest(const std::string& tickpack_version, const char* chunk_format = nullptr) {
    nlohmann::ordered_json m = {{"version", "tickpack-v1"},
                                {"tickpackVersion", tickpack_version},
                                {"importTaskId", "task-7"},
                                {"symbol", "XAUUSD"},
                                {"digits", 2},
                                {"priceScale", 100},
                                {"chunks", {{{"id", "a"}, {"file", "a.qxchunk"}, {"startNs", 0}, {"endNs", 1}, {"tickCount", 1}}}}};
    // Left out when null, so the tickpack version alone has to identify the format.
    if (chunk_format) m["chunkFormat"] = chunk_format;
    write_text(package() / "manifest.json", m.dump());
  }
  stdfs::path package() const { return repo_.dir() / "imports" / "XAU.tickpack"; }
  std::string rows() {
    auto db = open_catalog(repo_.catalog());
    // Rowid order makes the joined text predictable, so a test can compare the whole list at once.
    auto stmt = db->prepare("SELECT timeframe, cache_id, status FROM bar_caches WHERE asset_id = 'import:task-7' ORDER BY rowid");
    std::string out;
    while (stmt->step().value_or(false)) out += stmt->column_text(0) + "|" + stmt->column_text(1) + "|" + stmt->column_text(2) + ";";
    return out;
  }

  Repo repo_;
};

TEST_F(BackgroundBarStatus, WritesOneRowPerMissingTimeframe) {
  write_manifest("V4-Local");
  {
    // The inner scope closes this connection before the status function opens the catalog itself.
    // The schema must exist before the insert.
    ASSERT_TRUE(prepare_catalog(repo_.catalog()));
    auto db = open_catalog(repo_.catalog());
    ASSERT_TRUE(init_local_data_catalog_schema(*db));
    // The lower-case "m1" row must be recognised as M1: it is already completed, so no background
    // row may be added or replace it.
    ASSERT_TRUE(db->exec("INSERT INTO bar_caches VALUES ('import:task-7', 'm1', 'EURUSD_M1_full', 'bars/M1', '/p', 5, 1, 1, 'completed', 1)"));
  }
  auto written = set_v4_background_bar_status(repo_.catalog(), package(), "building");
  ASSERT_TRUE(written) << written.error();
  // Nine timeframes from M1 to MN1, less the completed M1, leave eight rows to write.
  EXPECT_EQ(*written, 8u);
  EXPECT_EQ(rows(),
            "m1|EURUSD_M1_full|completed;M5|background:M5|building;M15|background:M15|building;"
            "M30|background:M30|building;H1|background:H1|building;H4|background:H4|building;"
            "D1|background:D1|building;W1|background:W1|building;MN1|background:MN1|building;");
  // A failed build replaces the rows; given the manifest path, the same package.
  auto failed = set_v4_background_bar_status(repo_.catalog(), package() / "manifest.json", "failed");
  ASSERT_TRUE(failed);
  // Again eight: the building rows are replaced, and the completed M1 row still is not counted.
  EXPECT_EQ(*failed, 8u);
  EXPECT_NE(rows().find("MN1|background:MN1|failed;"), std::string::npos);
}

TEST_F(BackgroundBarStatus, Refusals) {
  auto odd = set_v4_background_bar_status(repo_.catalog(), package(), "completed");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "unsupported v4-local background bar status: completed");
  EXPECT_FALSE(stdfs::exists(repo_.catalog()));  // refused before the catalog is touched

  const std::string manifest = (package() / "manifest.json").string();
  auto missing = set_v4_background_bar_status(repo_.catalog(), package(), "building");
  ASSERT_FALSE(missing);
  // rfind with position 0 tests for a prefix, which leaves the system's own error text after "io:
  // " open.
  EXPECT_EQ(missing.error().rfind("inspect v4-local tickpack " + manifest + ": io: ", 0), 0u) << missing.error();

  // This manifest can be read, so the refusal comes from its format and not from a missing file.
  write_manifest("v3", "v3_row");
  auto row = set_v4_background_bar_status(repo_.catalog(), package(), "building");
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error(), "TickPack " + manifest + " is not a v4-local CSV import asset");
}

}  // namespace
}  // namespace vd::catalog
