/*
 * Checks that repair brings a package's manifest and the catalog back in line with the chunk files
 * really on disk. The tests build a small package, damage files or rows, run one of the repair
 * levels (manifest, one package with its catalog state, whole repository, single path) and compare
 * the manifest, the rows and the report. Several tests then repeat the repair or compare bytes,
 * because a repair with nothing to do must write nothing. The last test covers the limits: tick
 * files need no repair, and packages outside the repository are refused.
 */
#include "local_data/maintenance/repair.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local_data/maintenance/tests/maintenance_fixture.hpp"

namespace vd::maintenance {
namespace {

using json = nlohmann::json;
using test::DataFolder;
using test::read_text;
using test::write_text;

constexpr std::int64_t kJan10 = 1704844800LL * 1'000'000'000;  // 2024-01-10 00:00 UTC
constexpr std::int64_t kDay = 86'400LL * 1'000'000'000;

// A package with tick chunks for January, February and April 2024 and one
// bar chunk; every chunk file is 4 bytes.
stdfs::path make_package(const stdfs::path& parent, const json& extra = json::object()) {
  const auto pkg = parent / "EURUSD.tickpack";
  json m = {{"symbol", "EURUSD"}, {"version", "tickpack-v1"}, {"digits", 5}, {"zeta", {{"keep", true}}}};
  m["chunks"] = json::array();
  // 31 days after January 10 is February 10, and 91 days after it is April 10 (31 + 29 + 31 in a
  // leap year). March has no chunk, which the coverage test relies on.
  const std::pair<const char*, std::int64_t> months[] = {{"2024-01", kJan10}, {"2024-02", kJan10 + 31 * kDay},
                                                         {"2024-04", kJan10 + 91 * kDay}};
  for (const auto& [id, first] : months) {
    // rawSize matches the four bytes "abcd" written below; a file of another size counts as
    // missing. lastNs is one day after firstNs, so the January chunk ends on the 11th.
    m["chunks"].push_back({{"id", id}, {"installFile", std::string("ticks/") + id + ".bin"}, {"rawSize", 4},
                           {"firstNs", first}, {"lastNs", first + kDay}, {"tickCount", 100}});
    write_text(pkg / "ticks" / (std::string(id) + ".bin"), "abcd");
  }
  m["bars"] = {{"chunks", json::array({{{"id", "M5"}, {"installFile", "bars/M5.qxbars"}, {"timeframe", "M5"}}})}};
  write_text(pkg / "bars" / "M5.qxbars", "abcd");
  // Replaces whole top-level members, so a test can add an install record without changing the
  // chunk lists.
  m.update(extra);
  write_text(pkg / "manifest.json", m.dump(2));
  return pkg;
}

// Reads the summary from disk on each call, so a second repair sees what the first one wrote.
// Either the package folder or its manifest file can be passed.
Result<RepairedManifest, std::string> repair(const stdfs::path& pkg) {
  auto s = local_index::read_tickpack_manifest_summary(pkg);
  if (!s) return unexpected(s.error());
  return repair_tickpack_manifest(pkg, *s);
}

TEST(ManifestRepair, AWholePackageWithoutInstallRecordIsLeftAlone) {
  testing::TempDir dir;
  const auto pkg = make_package(dir.path());
  const std::string before = read_text(pkg / "manifest.json");
  auto r = repair(pkg);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->manifest_trimmed);
  // Compares the bytes, so even reformatting or reordering the manifest would fail.
  EXPECT_EQ(read_text(pkg / "manifest.json"), before);
}

TEST(ManifestRepair, MissingChunksAreDroppedAndTheRangeRecomputedThenItSettles) {
  testing::TempDir dir;
  const auto pkg = make_package(dir.path());
  stdfs::remove(pkg / "ticks" / "2024-02.bin");
  stdfs::remove(pkg / "bars" / "M5.qxbars");
  write_text(pkg / "ticks" / "2024-04.bin", "too long");  // the wrong size counts as missing
  auto r = repair(pkg / "manifest.json");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->manifest_trimmed);
  const std::string text = read_text(pkg / "manifest.json");
  const json m = json::parse(text);
  ASSERT_EQ(m["chunks"].size(), 1u);
  EXPECT_EQ(m["chunks"][0]["id"], "2024-01");
  EXPECT_EQ(m["bars"]["chunks"].size(), 0u);
  // The list of timeframes is rebuilt from the remaining bar chunks and becomes an empty array,
  // not a missing member.
  EXPECT_EQ(m["bars"]["timeframes"], json::array());
  EXPECT_EQ(m["tickCount"], 100);
  EXPECT_EQ(m["firstNs"], kJan10);
  EXPECT_EQ(m["first"], "2024-01-10T00:00:00.000Z");
  EXPECT_EQ(m["dataRange"], "2024.01.10 至 2024.01.11");
  // February and April are gone too, but nothing is reported missing: the range runs from the
  // first to the last remaining chunk, here January alone.
  EXPECT_EQ(m["coverage"], json::parse(R"({"calendarMonthCount":1,"firstMonth":"2024-01","lastMonth":"2024-01",
      "missingMonthCount":0,"missingRanges":[],"presentMonthCount":1})"));
  EXPECT_EQ(m["localInstall"]["partial"], true);
  EXPECT_EQ(m["localInstall"]["availableChunks"], 1);
  // Keeps the count from before the trim, three tick chunks and one bar chunk, so it stays known
  // that the package was once larger than the one chunk now available.
  EXPECT_EQ(m["localInstall"]["totalChunks"], 4);
  // A member that the repair does not know must survive the rewrite.
  EXPECT_EQ(m["zeta"], json({{"keep", true}}));
  // Members in byte order at every level, two-space indentation.
  EXPECT_LT(text.find("\"bars\""), text.find("\"chunks\""));
  EXPECT_EQ(text.rfind("\n  \"zeta\"", std::string::npos) != std::string::npos, true);

  // A second repair finds nothing to change and writes nothing.
  auto again = repair(pkg);
  ASSERT_TRUE(again) << again.error();
  // The install record written by the first repair must not by itself cause another rewrite, or
  // the repair would never settle.
  EXPECT_FALSE(again->manifest_trimmed);
  EXPECT_EQ(read_text(pkg / "manifest.json"), text);
}

TEST(ManifestRepair, ChunksOnlyInJanuaryAndAprilLeaveOneMissingRun) {
  testing::TempDir dir;
  const auto pkg = make_package(dir.path());
  stdfs::remove(pkg / "ticks" / "2024-02.bin");
  ASSERT_TRUE(repair(pkg));
  const json m = json::parse(read_text(pkg / "manifest.json"));
  EXPECT_EQ(m["dataRange"], "2024.01.10 至 2024.04.11");
  // January to April spans four calendar months with two present. The missing count is 1 because
  // February and March form one unbroken run, listed as a single range.
  EXPECT_EQ(m["coverage"], json::parse(R"({"calendarMonthCount":4,"firstMonth":"2024-01","lastMonth":"2024-04",
      "missingMonthCount":1,"missingRanges":["2024-02 to 2024-03"],"presentMonthCount":2})"));
  EXPECT_EQ(m["bars"]["timeframes"], json::array({"M5"}));
}

TEST(ManifestRepair, Cases) {
  struct Case {
    std::string name;
    std::function<void(const stdfs::path&)> damage;
    json extra;
    bool trimmed;
  };
  // With no chunk file left, the manifest is not trimmed to an empty package. The other two cases
  // have nothing missing, but their install record lacks the "partial" mark, so the manifest is
  // rewritten; trimmed therefore means rewritten, not that chunks were dropped.
  const std::vector<Case> cases = {
      {"no tick file at all", [](const stdfs::path& p) { stdfs::remove_all(p / "ticks"); stdfs::remove_all(p / "bars"); },
       json::object(), false},
      {"install record, all present", [](const stdfs::path&) {}, json{{"localInstall", {{"note", "x"}}}}, true},
      {"install total above the entries", [](const stdfs::path&) {}, json{{"localInstall", {{"totalChunks", 9}}}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto pkg = make_package(dir.path(), c.extra);
    c.damage(pkg);
    auto r = repair(pkg);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->manifest_trimmed, c.trimmed);
    if (c.trimmed) {
      const json m = json::parse(read_text(pkg / "manifest.json"));
      EXPECT_EQ(m["localInstall"]["partial"], true);
      EXPECT_EQ(m["chunks"].size(), 3u);
      if (c.extra["localInstall"].contains("note")) {
        EXPECT_EQ(m["localInstall"]["note"], "x");
      }
      // A total already in the install record is kept: 9 stays 9 although the manifest lists 4
      // chunks. Without one, the listed chunks are counted.
      EXPECT_EQ(m["localInstall"]["totalChunks"], c.extra["localInstall"].value("totalChunks", 4));
    }
  }
}

TEST(PackageRepair, StatesAndAssetRowFollowTheDiskAndASecondRepairChangesNothing) {
  DataFolder f;
  const auto pkg = make_package(f.repository());
  stdfs::remove(pkg / "ticks" / "2024-04.bin");
  write_text(pkg / ".downloads" / "x.part", "x");
  write_text(pkg / "ticks" / "y.part", "x");
  // A failed state of a chunk that is there again, a stale completed one and an obsolete one.
  f.exec("INSERT INTO tickpack_chunks (symbol, package_name, manifest_sha256, chunk_kind, chunk_id, install_rel, state, "
         "local_size, updated_at_ms) VALUES "
         "('EURUSD', 'EURUSD.tickpack', 'old', 'tick', '2024-01', 'ticks/2024-01.bin', 'failed', NULL, 1), "
         "('EURUSD', 'EURUSD.tickpack', 'old', 'tick', '2024-02', 'ticks/2024-02.bin', 'completed', 99, 1), "
         "('EURUSD', 'EURUSD.tickpack', 'old', 'tick', 'gone', 'ticks/gone.bin', 'completed', NULL, 1)");
  auto r = repair_tickpack_catalog_state(f.catalog_path(), pkg, 16);
  ASSERT_TRUE(r) << r.error();
  // Of four chunks, January, February and M5 are on disk and April is pending. The repaired
  // failure is January. The two stale states are February, whose size 99 does not fit the 4 bytes
  // on disk, and "gone", which the manifest does not list.
  EXPECT_EQ(tickpack_repair_json(*r),
            R"({"tickbinPath":")" + pkg.string() +
                R"(","symbol":"EURUSD","dataFormat":"tickpack","catalogAssetRefreshed":true,"totalChunks":4,)"
                R"("completedChunks":3,"pendingChunks":1,"failedChunks":null,"repairedFailedChunks":1,)"
                R"("staleChunkStatesRemoved":2,"manifestTrimmed":true,"manifestVersion":"tickpack-v1","catalogVersion":null})");
  // February is back with its real size, M5 got a row it never had, and the pending April chunk
  // has none.
  EXPECT_EQ(f.rows("SELECT chunk_id, state, local_size FROM tickpack_chunks ORDER BY chunk_id"),
            "2024-01|completed|4;2024-02|completed|4;M5|completed|4;");
  EXPECT_EQ(f.rows("SELECT symbol, data_format, local_path, package_name, total_chunks, reused_chunks FROM assets"),
            "EURUSD|tickpack|" + pkg.string() + "|EURUSD.tickpack|4|3;");

  const std::string manifest = read_text(pkg / "manifest.json");
  // Selects whole rows, so a second repair that merely touched the update times would show up as
  // well.
  const std::string before = f.rows("SELECT * FROM tickpack_chunks ORDER BY rowid") + f.rows("SELECT * FROM assets");
  auto again = repair_tickpack_catalog_state(f.catalog_path(), pkg, 16);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->manifest_trimmed);
  EXPECT_EQ(again->stale_chunk_states_removed, 0u);
  EXPECT_EQ(read_text(pkg / "manifest.json"), manifest);
  EXPECT_EQ(f.rows("SELECT * FROM tickpack_chunks ORDER BY rowid") + f.rows("SELECT * FROM assets"), before);
}

TEST(PackageRepair, AnotherCopyKeepsTheAssetRow) {
  DataFolder f;
  testing::TempDir other;
  const auto pkg = make_package(f.repository());
  const auto elsewhere = make_package(other.path());
  // The catalog already points at another copy of the same symbol, which must not be redirected to
  // the package being repaired.
  f.exec("INSERT INTO assets (symbol, data_format, local_path, installed_at_ms, updated_at_ms) VALUES ('EURUSD', "
         "'tickpack', '" + elsewhere.string() + "', 1, 1)");
  stdfs::remove(pkg / "ticks" / "2024-02.bin");
  auto r = repair_tickpack_catalog_state(f.catalog_path(), pkg, 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->catalog_asset_refreshed);
  EXPECT_EQ(r->completed_chunks, 3u);  // the trimmed manifest lists only what is there
  EXPECT_EQ(r->failed_chunks, std::nullopt);
  // Comes from the total kept in the install record, since the trimmed manifest lists three
  // chunks.
  EXPECT_EQ(r->total_chunks, 4u);
  EXPECT_EQ(f.rows("SELECT local_path FROM assets"), elsewhere.string() + ";");
  EXPECT_EQ(f.rows("SELECT COUNT(*) FROM tickpack_chunks"), "0;");
}

TEST(RepositoryRepair, ScansEveryPackageOnceAndReportsTheBroken) {
  DataFolder f;
  const auto pkg = make_package(f.repository() / "a");
  // One package without a manifest and one with a manifest that does not parse. Both are reported
  // and skipped, and the scan goes on to give results for the good one.
  stdfs::create_directories(f.repository() / "b" / "GBPUSD.tickpack");
  write_text(f.repository() / "c" / "BAD.tickpack" / "manifest.json", "{");
  auto r = repair_local_data_repository(f.repository());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->scanned_tickpacks, 3u);
  EXPECT_EQ(r->repaired_assets, 1u);
  // The three tick chunks and the bar chunk of the whole package.
  EXPECT_EQ(r->repaired_chunk_states, 4u);
  EXPECT_EQ(r->skipped_tickpacks, 2u);
  ASSERT_EQ(r->errors.size(), 2u);
  EXPECT_EQ(r->errors[0], (f.repository() / "b" / "GBPUSD.tickpack").string() + " 缺少 manifest.json，无法在不联网的情况下重建");
  EXPECT_TRUE(r->errors[1].starts_with((f.repository() / "c" / "BAD.tickpack").string() + ": parse manifest: "));
  const auto j = json::parse(repair_report_json(*r));
  // The parsed object is sorted by name, so this shows that the member exists, not where it stands
  // in the text.
  EXPECT_EQ(j.begin().key(), "checkedAtMs");

  testing::TempDir empty;
  auto none = repair_local_data_repository(empty.path());
  ASSERT_TRUE(none);
  // Cuts off what comes before this member, as the check time differs from run to run.
  EXPECT_EQ(repair_report_json(*none).substr(repair_report_json(*none).find("\"scannedTickpacks\"")),
            R"("scannedTickpacks":0,"repairedAssets":0,"repairedChunkStates":0,"staleChunkStatesRemoved":0,)"
            R"("trimmedManifests":0,"skippedTickpacks":0,"errors":[]})");
  (void)pkg;
}

TEST(SinglePathRepair, TickFilesChangeNothingAndPackagesOutsideAreRefused) {
  DataFolder f;
  testing::TempDir outside;
  const auto file = outside.path() / "EURUSD.tickbin";
  test::write_ticks(file);
  auto t = repair_local_data_path(f.repository(), file);
  ASSERT_TRUE(t) << t.error();
  // The chunk counts are null and not 0, because a single tick file has no chunks to count.
  EXPECT_EQ(tickpack_repair_json(*t), R"({"tickbinPath":")" + file.string() +
                                          R"(","symbol":"EURUSD","dataFormat":"tickbin","catalogAssetRefreshed":false,)"
                                          R"("totalChunks":null,"completedChunks":null,"pendingChunks":null,"failedChunks":null,)"
                                          R"("repairedFailedChunks":0,"staleChunkStatesRemoved":0,"manifestTrimmed":false,)"
                                          R"("manifestVersion":null,"catalogVersion":null})");
  // Holds because the repair opened no catalog; asking through f.rows() would create the file and
  // spoil the check.
  EXPECT_FALSE(stdfs::exists(f.catalog_path()));

  // The install record makes this a package that a repair would rewrite, so an unchanged manifest
  // proves the refusal and not just a lack of work.
  const auto pkg = make_package(outside.path(), json{{"localInstall", {{"note", "x"}}}});
  const std::string before = read_text(pkg / "manifest.json");
  for (const auto& p : {pkg, pkg / "manifest.json"}) {
    auto r = repair_local_data_path(f.repository(), p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "DATA.REPAIR.OUTSIDE_REPOSITORY: 只能修复数据仓库内的本地行情：" + p.string());
  }
  // Nor through a link inside the repository.
  stdfs::create_directory_symlink(pkg, f.repository() / "LINK.tickpack");
  // The path lies inside the repository as text, but the link leads out of it. The check has to
  // follow links before it compares folders.
  EXPECT_FALSE(repair_local_data_path(f.repository(), f.repository() / "LINK.tickpack" / "manifest.json"));
  EXPECT_EQ(read_text(pkg / "manifest.json"), before);
}

}  // namespace
}  // namespace vd::maintenance
