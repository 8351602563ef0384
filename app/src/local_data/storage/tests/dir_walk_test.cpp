/*
 * Tests walk_dir_bounded on real temporary trees: sizes, links, both limits at their exact edge,
 * missing paths, and a folder that changes during the scan.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/testing/temp_dir.hpp"
#include "local_data/storage/dir_walk.hpp"

namespace vd::storage {
namespace {

void write_bytes(const stdfs::path& path, std::size_t n) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(n, 'x');
}

TEST(DirWalk, SizesOfFilesTreesAndLinks) {
  testing::TempDir tmp;
  // Expected total is 10 + 20 + 30 = 60. The 1000-byte file lies outside root, so following either
  // link would show in the sum.
  const auto root = tmp.path() / "root";
  stdfs::create_directories(root / "a" / "b");
  write_bytes(root / "one", 10);
  write_bytes(root / "a" / "two", 20);
  write_bytes(root / "a" / "b" / "three", 30);
  write_bytes(tmp.path() / "outside", 1000);
  // Links add nothing and are not entered.
  stdfs::create_symlink(tmp.path() / "outside", root / "file-link");
  // Points to an ancestor of root, so a walk that entered it would go round until a limit stopped
  // it.
  stdfs::create_directory_symlink(tmp.path(), root / "a" / "loop");

  EXPECT_EQ(walk_dir_bounded(root).value(), 60u);
  EXPECT_EQ(walk_dir_bounded(root / "a" / "two").value(), 20u);
  EXPECT_EQ(walk_dir_bounded(root / "missing").value(), 0u);
  EXPECT_EQ(walk_dir_bounded(root / "file-link").value(), 0u);
  stdfs::create_directory_symlink(root, tmp.path() / "root-link");
  EXPECT_EQ(walk_dir_bounded(tmp.path() / "root-link").value(), 0u);
}

TEST(DirWalk, DepthLimitAllowsTheLimitAndRefusesOneMore) {
  testing::TempDir tmp;
  stdfs::path deepest = tmp.path();
  // The start has depth 0, so 128 nested folders put the last one exactly at the limit, and its
  // 7-byte file must still be counted.
  for (std::uint32_t i = 0; i < kWalkDepthLimit; ++i) deepest /= "d";
  stdfs::create_directories(deepest);
  write_bytes(deepest / "f", 7);
  EXPECT_EQ(walk_dir_bounded(tmp.path()).value(), 7u);

  // Depth 129: the folder is empty, yet its mere presence makes the scan fail.
  stdfs::create_directory(deepest / "d");
  auto r = walk_dir_bounded(tmp.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "directory scan depth limit exceeded (128) at " + (deepest / "d").string());
}

TEST(DirWalk, EntryLimitCountsEveryEntry) {
  testing::TempDir tmp;
  stdfs::create_directories(tmp.path() / "sub");
  write_bytes(tmp.path() / "sub" / "f1", 1);
  write_bytes(tmp.path() / "sub" / "f2", 1);
  // A dangling link uses up one entry but adds no bytes, hence 2 bytes from four entries.
  stdfs::create_symlink("/nowhere", tmp.path() / "link");
  // Four entries: sub, link, f1, f2.
  EXPECT_EQ(walk_dir_bounded(tmp.path(), {.entries = 4, .depth = kWalkDepthLimit}).value(), 2u);
  // sub and link are read first, then one file; the second file is the fourth entry and fails.
  // Listing order is unspecified, so the expected text stops at "/f".
  auto r = walk_dir_bounded(tmp.path(), {.entries = 3, .depth = kWalkDepthLimit});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("directory scan entry limit exceeded (3) at " + (tmp.path() / "sub").string() + "/f", 0), 0u)
      << r.error();
  EXPECT_EQ(kWalkEntryLimit, 1'000'000u);
}

TEST(DirWalk, MissingPathIsZero) {
  testing::TempDir tmp;
  stdfs::create_directories(tmp.path() / "x");
  // The parent is missing as well; lstat reports ENOENT for that too.
  auto r = walk_dir_bounded(tmp.path() / "x" / "missing" / "deeper");
  EXPECT_EQ(r.value(), 0u);
  EXPECT_EQ(read_dir_error("/a b", "boom"), "read_dir /a b: boom");
}

TEST(DirWalk, EntriesRemovedDuringTheScanAreSkipped) {
  testing::TempDir tmp;
  const auto churn = tmp.path() / "churn";
  stdfs::create_directories(churn);
  std::atomic<bool> stop{false};
  // Files vanish between readdir and fstatat, and "sub" can vanish between being listed and being
  // opened, which aims at both skip paths of the walk.
  std::thread writer([&] {
    for (int round = 0; !stop.load(); ++round) {
      for (int i = 0; i < 50; ++i) write_bytes(churn / std::to_string(i), 1);
      for (int i = 0; i < 50; ++i) {
        std::error_code ec;
        stdfs::remove(churn / std::to_string(i), ec);
      }
      std::error_code ec;
      stdfs::create_directory(churn / "sub", ec);
      stdfs::remove(churn / "sub", ec);
    }
  });
  for (int i = 0; i < 300; ++i) {
    auto r = walk_dir_bounded(tmp.path());
    // Only success is checked, since the total depends on which files exist at that moment.
    ASSERT_TRUE(r) << r.error();
  }
  // Must come before join, because the writer loops until it sees the flag.
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace vd::storage
