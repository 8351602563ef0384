#include "common/atomic_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
  };
  // A write or sync refused (a full disk) removes the temporary it made.
  const Case cases[] = {
      {fs::FileOp::CreateDir, "create_dir_all: "},
      {fs::FileOp::Create, "create "},
      {fs::FileOp::Write, "write "},
      {fs::FileOp::Sync, "sync "},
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
    EXPECT_EQ(count_entries(target.parent_path()), 1u) << c.prefix;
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

TEST(AtomicReplace, BothRoutesRefusedKeepsTheTargetAndRemovesTheTemporary) {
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
  EXPECT_EQ(count_entries(dir.path()), 1u);  // the target alone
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

TEST(AtomicReplace, SecondRenameRefusedRestoresTheBackup) {
  // Restore succeeds: the old target is back and nothing else is left.
  // Restore refused too: the target is missing and the backup keeps the old content.
  for (bool restore_fails : {false, true}) {
    testing::TempDir dir;
    const stdfs::path target = dir / "t.json";
    ASSERT_TRUE(atomic_write(target, "old"));
    int onto_target = 0;
    Status s;
    {
      fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
        if (op != fs::FileOp::Rename || p != target) return 0;
        ++onto_target;  // 1: plain rename, 2: temporary after the move-aside, 3: restore
        return onto_target == 3 && !restore_fails ? 0 : EBUSY;
      });
      s = atomic_write(target, "new");
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "rename " + target.string() + ": Device or resource busy (os error 16)");
    if (!restore_fails) {
      EXPECT_EQ(read_all(target), "old");
      EXPECT_EQ(count_entries(dir.path()), 1u);
    } else {
      EXPECT_FALSE(fs::exists(target));
      ASSERT_EQ(count_entries(dir.path()), 1u);
      const auto backup = stdfs::directory_iterator(dir.path())->path();
      EXPECT_TRUE(backup.filename().string().ends_with(".bak"));
      EXPECT_EQ(read_all(backup), "old");
    }
  }
}

TEST(AtomicReplace, BackupLeftOnlyWhenItsRemovalFails) {
  testing::TempDir dir;
  const stdfs::path target = dir / "t.json";
  ASSERT_TRUE(atomic_write(target, "old"));
  int onto_target = 0;
  {
    fs::ScopedFaultHook hook([&](fs::FileOp op, const stdfs::path& p) {
      if (op == fs::FileOp::Rename && p == target && onto_target++ == 0) return EBUSY;
      return op == fs::FileOp::Remove ? EIO : 0;
    });
    ASSERT_TRUE(atomic_write(target, "new"));
  }
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(count_entries(dir.path()), 2u);
}

TEST(AtomicTempPath, SiblingNamesNeverRepeatInOneProcess) {
  std::set<stdfs::path> seen;
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(seen.insert(atomic_temp_path("/d/a.json", "tmp")).second);
  EXPECT_EQ(atomic_temp_path("/d/sub/", "tmp").parent_path(), "/d");
  EXPECT_EQ(atomic_temp_path("/d/sub/", "tmp").filename().string().rfind("sub.", 0), 0u);
  EXPECT_EQ(atomic_temp_path("/d/\xff.json", "tmp").filename().string().rfind("tarvik-state.", 0), 0u);
}

TEST(AtomicWrite, WritersOfOneTargetNeverInterleave) {
  testing::TempDir dir;
  const stdfs::path target = dir / "t.json";
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        if (!atomic_write(target, (t + i) % 2 ? a : b)) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string now = read_all(target);
  EXPECT_TRUE(now == a || now == b);
  EXPECT_EQ(count_entries(dir.path()), 1u);
}

}  // namespace
}  // namespace vd
