/*
 * Builds health reports from files written to a temporary directory and checks their counts,
 * issues, notes and score. A lone tick file is written and read back in full, while the package
 * tests start from a freshly made tick package and damage a part of it before asking for the
 * report. Damaged or missing chunk files show up as issues inside a successful report; a tick file
 * that cannot be opened or an unacceptable path in the manifest makes the call itself fail.
 */
#include "local_data/health/local_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "local_data/local_index/tests/package_fixture.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace vd::health {
namespace {

namespace stdfs = std::filesystem;

// Small inputs are sampled whole, so 100 ticks give the indices 0 to 99. At ten million the set
// stays within 832 entries but still holds the first tick, the last one and an index 128 before
// the middle.
TEST(PackageSample, IndicesAtZeroOneAndOneHundredTicks) {
  EXPECT_TRUE(package_sample_indices(0).empty());
  EXPECT_EQ(package_sample_indices(1), (std::set<std::uint64_t>{0}));
  const auto hundred = package_sample_indices(100);
  EXPECT_EQ(hundred.size(), 100u);
  EXPECT_EQ(*hundred.rbegin(), 99u);
  const auto big = package_sample_indices(10'000'000);
  EXPECT_LE(big.size(), 832u);
  EXPECT_TRUE(big.contains(0) && big.contains(9'999'999) && big.contains(5'000'000 - 128));
}

TEST(LocalReport, ATickFileIsScannedInFull) {
  testing::TempDir dir;
  const stdfs::path file = dir.path() / "EURUSD.tickbin";
  const std::int64_t wed = 1704240000LL * 1'000'000'000;
  {
    // The inner block destroys the writer before the report opens the file, and finish() takes the
    // writer as an rvalue, so w is spent after it.
    auto w = tickbin::TickbinWriter::create(file, "EURUSD", 5);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append({wed, 1.1, 1.1001}));
    ASSERT_TRUE(w->append({wed + 5 * 60'000'000'000LL, 1.1, 1.1001}));
    ASSERT_TRUE(std::move(*w).finish());
  }
  auto r = build_local_data_health_report(file.string(), "1m");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source_label, file.string());
  EXPECT_EQ(r->tick_count, 2u);
  EXPECT_EQ(r->tick_gap_count, 1u);
  // The ticks fall in minutes 0 and 5 of a Wednesday: one tick gap, and minutes 1 to 4 have no
  // bar.
  EXPECT_EQ(r->bar_gap_count, 4u);

  auto bad = build_local_data_health_report((dir.path() / "none.tickbin").string(), "1m");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("open tickbin " + (dir.path() / "none.tickbin").string() + ": ")) << bad.error();
}

class PackageReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before each test on a new fixture, so damage done by one test cannot reach the next.
    pkg_ = local_index::test::make_package(dir_.path(), "EURUSD_v4_local.tickpack",
                                           local_index::test::tick_csv(2024, 1, 30, 100, 97));
  }
  testing::TempDir dir_;
  stdfs::path pkg_;
};

TEST_F(PackageReport, AHealthyPackage) {
  // The manifest's path, in upper case, names the package.
  auto r = build_local_data_health_report((pkg_ / "MANIFEST.JSON").string(), "1m");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source_label, pkg_.string());
  EXPECT_EQ(r->tick_count, 100u);
  EXPECT_EQ(r->bar_count, 100u);
  EXPECT_EQ(r->quality.notes, (std::vector<std::string>{"TickPack 清单、分片文件和 K线缓存轻量检查通过。",
                                                        "抽样检查 100 个 tick，未发现负点差、无效报价或明显异常点差。"}));
  EXPECT_EQ(r->quality.score, 100);
}

TEST_F(PackageReport, AMissingBarChunk) {
  stdfs::remove(pkg_ / "bars/M1/full/EURUSD_M1_full.qxbars");
  auto r = build_local_data_health_report(pkg_.string(), "1m");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->bar_gap_count, 1u);
  // The bar count falls to zero with its cache file gone, although the ticks can still be sampled.
  EXPECT_EQ(r->bar_count, 0u);
  EXPECT_EQ(r->issues.at(0).kind, "missingChunk");
  EXPECT_EQ(r->issues.at(0).message, "分片文件缺失: bars/M1/full/EURUSD_M1_full.qxbars");
  EXPECT_EQ(r->quality.notes, (std::vector<std::string>{"发现 1 个 manifest 引用分片缺失。",
                                                        "抽样检查 100 个 tick，未发现负点差、无效报价或明显异常点差。"}));
  // One missing chunk costs 10 points, and 90 is still within the healthy label.
  EXPECT_EQ(r->quality.score, 90);
  EXPECT_EQ(r->quality.label, "健康");
}

TEST_F(PackageReport, AMissingTickChunkBreaksTheReader) {
  stdfs::remove(pkg_ / "ticks/month/2024/EURUSD_2024-02_0000.qxchunk");
  auto r = build_local_data_health_report(pkg_.string(), "1m");
  ASSERT_TRUE(r) << r.error();
  // A lost tick chunk is reported twice: once by the file check and once when the reader fails to
  // open the package.
  ASSERT_EQ(r->issues.size(), 2u);
  EXPECT_EQ(r->issues[0].kind, "missingChunk");
  EXPECT_EQ(r->issues[1].kind, "tickpackOpenFailed");
  EXPECT_TRUE(r->issues[1].message.starts_with("TickPack Reader 打开失败: ")) << r->issues[1].message;
  // No sample note; 100 - 10 - 30.
  EXPECT_EQ(r->quality.notes, (std::vector<std::string>{"发现 1 个 manifest 引用分片缺失。", r->issues[1].message}));
  EXPECT_EQ(r->quality.score, 60);
  EXPECT_EQ(r->quality.label, "异常");
}

TEST_F(PackageReport, ADamagedBarCacheAndAWrongSize) {
  { std::ofstream(pkg_ / "bars/M1/full/EURUSD_M1_full.qxbars", std::ios::trunc) << "not a bar cache"; }
  { std::ofstream(pkg_ / "ticks/month/2024/EURUSD_2024-01_0000.qxchunk", std::ios::app) << "x"; }
  auto r = build_local_data_health_report(pkg_.string(), "1m");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> kinds;
  for (const auto& i : r->issues) kinds.push_back(i.kind);
  EXPECT_EQ(kinds[0], "chunkSizeMismatch");
  // Searched for rather than indexed, since just the first issue's place is fixed here.
  EXPECT_TRUE(std::find(kinds.begin(), kinds.end(), "barCacheOpenFailed") != kinds.end());
  EXPECT_EQ(r->bar_gap_count, 2u);
  EXPECT_EQ(r->quality.notes[0], "发现 1 个分片大小与 manifest 不一致。");
  EXPECT_EQ(r->quality.notes[1], "发现 1 个 K线缓存无法打开。");
}

TEST_F(PackageReport, ManifestErrorsFailTheReport) {
  // The chunk path climbs out of the package directory, which rejects the whole manifest instead
  // of adding an issue.
  local_index::test::write_text(pkg_ / "manifest.json", R"({"symbol":"EURUSD","chunks":[{"id":"a","file":"../a"}]})");
  auto r = build_local_data_health_report((pkg_ / "manifest.json").string(), "1m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TickPack 分片 a 本地路径不安全");
}

}  // namespace
}  // namespace vd::health
