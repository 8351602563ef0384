/*
 * Runs the package indexer against real packages in a temporary folder and compares the catalog
 * rows it writes. Each fixture test starts from one freshly made package and an open catalog,
 * changes the manifest or the files on disk, indexes, and reads the tables back as text. The
 * manifest helpers work on the file itself, so an edit counts once set_manifest has written it and
 * the package is indexed again. The last test needs no package and checks how note text is stored.
 */
#include "local_data/local_index/asset_index.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_data/catalog/bar_status.hpp"
#include "local_data/local_index/local_index_commands.hpp"
#include "local_data/catalog/tests/catalog_fixture.hpp"
#include "package_fixture.hpp"

namespace vd::local_index {
namespace {

using nlohmann::json;
using test::read_text;
using test::write_text;

// Rows come back as one string: fields are joined by "|", each row ends with ";", and an SQL null
// reads "NULL".
std::string query(sqlite::Connection& db, const std::string& sql) { return catalog::test::rows_text(db, sql); }

class AssetIndex : public ::testing::Test {
 protected:
  // The ticks are 97 minutes apart. Counted from midnight, the thirtieth falls on minute 2813 of
  // the 2880 in the two January days, which leaves 30 ticks for January and 20 for February. No
  // two share a minute, so the M1 cache has 50 bars.
  void SetUp() override {
    // Ticks from Tuesday 30 January to Friday 2 February 2024: one chunk per month.
    pkg_ = test::make_package(dir_.path(), "EURUSD_v4_local.tickpack", test::tick_csv(2024, 1, 30, 50, 97));
    auto db = open_local_catalog(dir_.path() / "catalog.sqlite");
    ASSERT_TRUE(db) << db.error();
    db_ = std::move(*db);
  }
  json manifest() const { return json::parse(read_text(pkg_ / "manifest.json")); }
  void set_manifest(const json& m) const { write_text(pkg_ / "manifest.json", m.dump(2)); }

  // Members are destroyed in reverse order, so db_ goes before the folder object that holds its
  // catalog file.
  testing::TempDir dir_;
  stdfs::path pkg_;
  sqlite::Connection db_;
};

TEST_F(AssetIndex, MissingAndDamagedFilesAreRecordedRowByRow) {
  // The February chunk is gone, the January one has grown, and the manifest
  // names an M5 cache that was never written.
  stdfs::remove(pkg_ / "ticks/month/2024/EURUSD_2024-02_0000.qxchunk");
  { std::ofstream(pkg_ / "ticks/month/2024/EURUSD_2024-01_0000.qxchunk", std::ios::app) << "extra"; }
  json m = manifest();
  // The entry gives neither a count nor times, which is why its record count and bar count are
  // expected as NULL below.
  m["bars"]["chunks"].push_back({{"id", "EURUSD_M5_full"}, {"timeframe", "M5"}, {"file", "bars/m5/full/EURUSD_M5_full.qxbars"}});
  set_manifest(m);

  auto id = index_local_tickpack(db_, pkg_);
  // Missing and damaged chunks do not fail the call; they show up as row states.
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "import:task-1");
  const std::string root = pkg_.string();
  // The tick count is still 50 although the February file is gone, so it comes from the manifest.
  // With one chunk missing and one damaged, the asset as a whole reads "damaged".
  EXPECT_EQ(query(db_, "SELECT symbol, display_name, data_format, source_kind, source_type, target_format, "
                       "tickpack_version, chunk_format, import_task_id, root_path, manifest_path, data_range, digits, "
                       "price_scale, tick_count, status, note FROM local_assets"),
            "EURUSD|EURUSD CSV 导入数据|tickpack|user-import|csv_import|tickpack-v4-local|v4-local|qxchunk_v4_columnar|"
            "task-1|" + root + "|" + root + "/manifest.json|2024.01.30 至 2024.02.02|5|100000|50|damaged|;");
  // Bars sort before ticks; a bar entry without a first time comes first.
  EXPECT_EQ(query(db_, "SELECT chunk_kind, chunk_id, install_rel, record_count, local_size IS NULL, status "
                       "FROM local_chunks ORDER BY rowid"),
            "bar|EURUSD_M1_full|bars/M1/full/EURUSD_M1_full.qxbars|50|0|completed;"
            "bar|EURUSD_M5_full|bars/m5/full/EURUSD_M5_full.qxbars|NULL|1|missing;"
            "tick|EURUSD_2024-01_0000|ticks/month/2024/EURUSD_2024-01_0000.qxchunk|30|0|damaged;"
            "tick|EURUSD_2024-02_0000|ticks/month/2024/EURUSD_2024-02_0000.qxchunk|20|1|missing;");
  EXPECT_EQ(query(db_, "SELECT timeframe, cache_id, bar_count, status, local_path FROM bar_caches ORDER BY rowid"),
            "M1|EURUSD_M1_full|50|completed|" + root + "/bars/M1/full/EURUSD_M1_full.qxbars;"
            "M5|EURUSD_M5_full|NULL|missing|" + root + "/bars/m5/full/EURUSD_M5_full.qxbars;");
  // The manifest and the files present, each once.
  const auto size = stdfs::file_size(pkg_ / "manifest.json") +
                    stdfs::file_size(pkg_ / "ticks/month/2024/EURUSD_2024-01_0000.qxchunk") +
                    stdfs::file_size(pkg_ / "bars/M1/full/EURUSD_M1_full.qxbars");
  // The five bytes appended to the January chunk are part of this sum, because the sizes are those
  // on disk and not those the manifest states.
  EXPECT_EQ(query(db_, "SELECT file_size FROM local_assets"), std::to_string(size) + ";");
}

TEST_F(AssetIndex, ReindexKeepsTheNoteAndCreationTimeAndDropsRemovedRows) {
  ASSERT_TRUE(index_local_tickpack(db_, pkg_));
  EXPECT_EQ(query(db_, "SELECT status FROM local_assets"), "ready;");
  ASSERT_EQ(set_local_data_note(db_, pkg_.string(), "kept note").value(), true);
  // A value that no clock would give now, so finding 7 after the second run proves that the
  // creation time was carried over.
  ASSERT_TRUE(db_.exec("UPDATE local_assets SET created_at_ms = 7"));
  // A background status row and a manifest that lost its February chunk.
  ASSERT_TRUE(catalog::set_v4_background_bar_status(dir_.path() / "catalog.sqlite", pkg_, "building"));
  json m = manifest();
  // Index 1 is the February chunk, as the two chunks stand in month order. Its 20 ticks go with
  // it, so the count falls from 50 to 30.
  m["chunks"].erase(1);
  set_manifest(m);

  // The manifest file's path reaches the same package.
  auto id = index_local_tickpack(db_, pkg_ / "manifest.json");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(query(db_, "SELECT note, created_at_ms, tick_count, data_range FROM local_assets"),
            "kept note|7|30|2024.01.30 至 2024.01.31;");
  EXPECT_EQ(query(db_, "SELECT chunk_id FROM local_chunks ORDER BY rowid"), "EURUSD_M1_full;EURUSD_2024-01_0000;");
  // One row is left, so the rows that the background status call added for other timeframes are
  // gone too.
  EXPECT_EQ(query(db_, "SELECT timeframe, status FROM bar_caches"), "M1|completed;");
}

TEST_F(AssetIndex, OnlyLocalV4PackagesAreIndexed) {
  json m = manifest();
  m.erase("tickpackVersion");
  set_manifest(m);
  auto r = index_local_tickpack(db_, pkg_);
  ASSERT_FALSE(r);
  // The manifest check already refuses columnar chunks of another version.
  EXPECT_TRUE(r.error().starts_with("inspect v4-local tickpack " + (pkg_ / "manifest.json").string() + ": ")) << r.error();
  // A refused package leaves no partial row behind.
  EXPECT_EQ(query(db_, "SELECT COUNT(*) FROM local_assets"), "0;");

  auto none = index_local_tickpack(db_, dir_.path() / "nothing.tickpack");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("inspect v4-local tickpack " + (dir_.path() / "nothing.tickpack/manifest.json").string()));
}

TEST_F(AssetIndex, WithoutImportIdThePathNamesTheAsset) {
  json m = manifest();
  m.erase("importTaskId");
  set_manifest(m);
  auto id = index_local_tickpack(db_, pkg_);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, catalog::local_asset_id_for(pkg_ / "manifest.json", std::nullopt));
  EXPECT_TRUE(id->starts_with("path:"));
  // Five characters for "path:" and 64 for the rest of the id.
  EXPECT_EQ(id->size(), 5u + 64u);
}

TEST(LocalDataNote, StoredNoteIsTrimmedAndCut) {
  EXPECT_EQ(stored_note("  hello \n"), "hello");
  // The character takes three bytes in UTF-8, so the limit is shown to count characters: 160 of
  // them, or 480 bytes, stay out of 600.
  std::string long_note;
  for (int i = 0; i < 200; ++i) long_note += "字";
  std::string want;
  for (int i = 0; i < 160; ++i) want += "字";
  EXPECT_EQ(stored_note(long_note), want);
  EXPECT_EQ(stored_note("   "), "");
}

}  // namespace
}  // namespace vd::local_index
