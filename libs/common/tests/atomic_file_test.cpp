#include "common/atomic_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"

namespace vd {
namespace {

namespace stdfs = std::filesystem;

std::string read_all(const stdfs::path& p) {
  auto r = fs::read_file(p, 1 << 20);
  return r ? *r : std::string("<missing>");
}

std::size_t count_entries(const stdfs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicTempPath, NamesSiblingWithPidTimeAndSuffix) {
  const stdfs::path p = atomic_temp_path("/data/projects/a.tarvik-project.json", "tmp");
  EXPECT_EQ(p.parent_path(), "/data/projects");
  const std::string name = p.filename().string();
  const std::string prefix = "a.tarvik-project.json." + std::to_string(::getpid()) + ".";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_TRUE(name.ends_with(".tmp"));
  const std::string ms = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  EXPECT_FALSE(ms.empty());
  EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos);

  const stdfs::path no_name = atomic_temp_path("/data/..", "bak");
  EXPECT_EQ(no_name.parent_path(), "/data/..");
  EXPECT_EQ(no_name.filename().string().rfind("tarvik-state.", 0), 0u);
}

TEST(AtomicWrite, CreatesFoldersAndReplacesWithoutLeftovers) {
  testing::TempDir dir;
  const stdfs::path target = dir / "a/b/record.json";
  ASSERT_TRUE(atomic_write(target, "one"));
  ASSERT_TRUE(atomic_write(target, "two"));
  EXPECT_EQ(read_all(target), "two");
  EXPECT_EQ(count_entries(target.parent_path()), 1u);
  ASSERT_TRUE(atomic_write(dir / "empty", ""));
  EXPECT_EQ(read_all(dir / "empty"), "");
}

TEST(AtomicWrite, FailuresNameTheStepAndKeepTheOldContent) {
  struct Case {
    fs::FileOp op;
    const char* prefix;
    bool temp_left;
  };
  const Case cases[] = {
      {fs::FileOp::CreateDir, "create_dir_all: ", false},
      {fs::FileOp::Create, "create ", false},
      {fs::FileOp::Write, "write ", true},
      {fs::FileOp::Sync, "sync ", true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const stdfs::path target = dir / "sub/state.json";
    ASSERT_TRUE(atomic_write(target, "old"));
    Status s;
    {
      fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path&) { return op == c.op ? EIO : 0; });
      s = atomic_write(target, "new");
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().rfind(c.prefix, 0), 0u) << s.error();
    EXPECT_NE(s.error().find("(os error 5)"), std::string::npos) << s.error();
    EXPECT_EQ(read_all(target), "old");
    EXPECT_EQ(count_entries(target.parent_path()), c.temp_left ? 2u : 1u) << c.prefix;
  }
}

TEST(AtomicReplace, BackupRouteWhenThePlainRenameIsRefused) {
  testing::TempDir dir;
  const stdfs::path target = dir / "t.json";
  ASSERT_TRUE(atomic_write(target, "old"));
  // Refuse only the first rename onto the target: the backup route must win.
  int renames_onto_target = 0;
  Status s;
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      if (op == fs::FileOp::Rename && p == target && renames_onto_target++ == 0) return EBUSY;
      return 0;
    });
    s = atomic_write(target, "new");
  }
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(count_entries(dir.path()), 1u);
}

TEST(AtomicReplace, BothRoutesRefusedKeepsTargetAndTemporary) {
  testing::TempDir dir;
  const stdfs::path target = dir / "t.json";
  ASSERT_TRUE(atomic_write(target, "old"));
  Status s;
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path&) { return op == fs::FileOp::Rename ? EBUSY : 0; });
    s = atomic_write(target, "new");
  }
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("replace " + target.string() + ": ", 0), 0u) << s.error();
  EXPECT_NE(s.error().find("; backup failed: "), std::string::npos);
  EXPECT_EQ(read_all(target), "old");
  EXPECT_EQ(count_entries(dir.path()), 2u);  // target + the complete temporary file
}

TEST(AtomicReplace, MissingTargetAndRefusedRenameRemovesTemporary) {
  testing::TempDir dir;
  const stdfs::path target = dir / "t.json";
  Status s;
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path&) { return op == fs::FileOp::Rename ? EXDEV : 0; });
    s = atomic_write(target, "new");
  }
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("rename " + target.string() + ": ", 0), 0u) << s.error();
  EXPECT_EQ(count_entries(dir.path()), 0u);
}

}  // namespace
}  // namespace vd
