/*
 * Plants files, links and catalog rows in a temporary data folder, runs the download sweep alone
 * or the whole warehouse cleanup on it, and checks both the returned counts and what is left on
 * disk. The sweep reports through an error list and two counters, the cleanup through one result
 * that also becomes the JSON reply. Deletion journals come before the sweep: one that cannot be
 * resolved ends the cleanup with no file removed.
 */
#include "local_data/maintenance/warehouse_cleanup.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_data/maintenance/tests/maintenance_fixture.hpp"

namespace vd::maintenance {
namespace {

using test::DataFolder;
using test::write_text;

// Names match in any letter case, so ".DownLoads" and "x.PART" go. "y.partial" and a bare ".part"
// stay; std::filesystem sees the latter as a name without an extension.
TEST(DownloadSweep, RemovesDownloadFoldersAndPartFilesOnly) {
  DataFolder f;
  testing::TempDir outside;
  const auto repo = f.repository();
  const auto pkg = repo / "a" / "b" / "EURUSD.tickpack";
  write_text(pkg / ".DownLoads" / "c1.bin", "x");
  write_text(pkg / "ticks" / "m1.bin", "x");
  write_text(repo / ".downloads", "a file, not a folder");
  write_text(repo / "x.PART", "x");
  write_text(repo / "y.partial", "x");
  write_text(repo / ".part", "x");
  write_text(repo / ".deletions" / "q.part", "x");
  write_text(outside.path() / "keep.part", "x");
  // Following this link would delete keep.part outside the repository and raise the part count to
  // 3.
  stdfs::create_directory_symlink(outside.path(), repo / "sub-link");
  stdfs::create_directories(repo / "linked");
  stdfs::create_directory_symlink(outside.path(), repo / "linked" / ".downloads");

  std::vector<std::string> errors;
  std::uint64_t parts = 0, dirs = 0;
  remove_stale_download_files(repo, errors, parts, dirs);
  EXPECT_TRUE(errors.empty());
  // x.PART and .deletions/q.part; the deletions folder is swept too.
  EXPECT_EQ(parts, 2u);
  EXPECT_EQ(dirs, 1u);
  EXPECT_FALSE(stdfs::exists(pkg / ".DownLoads"));
  EXPECT_TRUE(stdfs::exists(pkg / "ticks" / "m1.bin"));
  EXPECT_FALSE(stdfs::exists(repo / "x.PART"));
  EXPECT_FALSE(stdfs::exists(repo / ".deletions" / "q.part"));
  for (const auto& kept : {repo / ".downloads", repo / "y.partial", repo / ".part", outside.path() / "keep.part"}) {
    EXPECT_TRUE(stdfs::exists(kept)) << kept;
  }
  // is_symlink looks at the link itself, while exists would follow it to the target.
  EXPECT_TRUE(stdfs::is_symlink(repo / "linked" / ".downloads"));

  remove_stale_download_files(repo / "missing", errors, parts, dirs);
  EXPECT_EQ(errors, std::vector<std::string>{"无法读取目录 " + (repo / "missing").string()});
}

// Only GBPUSD has data on disk. EURUSD names a package that was never created and USDJPY a path of
// blanks, so two rows go, and with them the two chunk states of EURUSD.
TEST(WarehouseCleanup, RemovesRowsOfVanishedAssetsAndLeftovers) {
  DataFolder f;
  const auto present = f.repository() / "GBPUSD.tickbin";
  test::write_ticks(present);
  f.exec("INSERT INTO assets (symbol, data_format, local_path, package_name, installed_at_ms, updated_at_ms) VALUES "
         "('GBPUSD', 'tickbin', '" + present.string() + "', '', 1, 1), "
         "('EURUSD', 'tickpack', '" + (f.repository() / "EURUSD.tickpack").string() + "', 'EURUSD.tickpack', 1, 1), "
         "('USDJPY', 'tickpack', '   ', 'USDJPY.tickpack', 1, 1);"
         "INSERT INTO tickpack_chunks (symbol, package_name, chunk_kind, chunk_id, install_rel, state, updated_at_ms) "
         "VALUES ('EURUSD', 'EURUSD.tickpack', 'tick', 'c1', 'a', 'completed', 1), "
         "('EURUSD', 'EURUSD.tickpack', 'tick', 'c2', 'a', 'completed', 1);");
  write_text(f.repository() / "z.part", "x");
  auto r = cleanup_local_data_warehouse(f.places());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->deleted_catalog_assets, 2u);
  EXPECT_EQ(r->deleted_chunk_states, 2u);
  EXPECT_EQ(r->deleted_part_files, 1u);
  EXPECT_EQ(f.rows("SELECT symbol FROM assets"), "GBPUSD;");
  const auto reply = nlohmann::json::parse(cleanup_reply_json(*r));
  // nlohmann::json keeps object keys sorted, so begin() is the alphabetically first key, whatever
  // the order in the reply text.
  EXPECT_EQ(reply.begin().key(), "checkedAtMs");
  EXPECT_EQ(reply["repositoryDir"], f.repository().string());

  // Everything in line: no transaction, zero counts.
  auto again = cleanup_local_data_warehouse(f.places());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->deleted_catalog_assets + again->deleted_chunk_states + again->deleted_part_files, 0u);
}

// No row is inserted here, so there is no catalog file, and the cleanup must not create one by
// opening it.
TEST(WarehouseCleanup, WithoutCatalogTheSweepStillRuns) {
  DataFolder f;
  write_text(f.repository() / "z.part", "x");
  auto r = cleanup_local_data_warehouse(f.places());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->deleted_catalog_assets, 0u);
  EXPECT_EQ(r->deleted_part_files, 1u);
  EXPECT_FALSE(stdfs::exists(f.catalog_path()));
}

TEST(WarehouseCleanup, AJournalThatCannotBeResolvedStopsEverything) {
  DataFolder f;
  write_text(f.repository() / "z.part", "x");
  // Valid JSON, but without the content of a journal. It must survive the failed run, as must
  // z.part.
  write_text(f.deletions() / "bad.json", "{}");
  auto r = cleanup_local_data_warehouse(f.places());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("DATA.DELETE.RECOVERY_REQUIRED: 解析 ")) << r.error();
  EXPECT_TRUE(stdfs::exists(f.repository() / "z.part"));
  EXPECT_TRUE(stdfs::exists(f.deletions() / "bad.json"));
}

}  // namespace
}  // namespace vd::maintenance
