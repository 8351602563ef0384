#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "common/testing/temp_dir.hpp"
#include "platform/process.hpp"

namespace vd::platform {
namespace {

TEST(Process, SpawnPassesArgumentsVerbatimAndReportsExitCodes) {
  testing::TempDir tmp;
  const auto out = tmp.path() / "out.txt";
  // An argument full of shell syntax arrives as one plain argument.
  auto pid = spawn_process("/bin/sh", {"sh", "-c", "printf '%s' \"$1\" > \"$2\"; exit 7", "sh", "$(rm -rf x); `id`", out});
  ASSERT_TRUE(pid) << pid.error().text;
  EXPECT_EQ(wait_child(*pid).value(), 7);
  EXPECT_EQ(fs::read_file(out, 1024).value(), "$(rm -rf x); `id`");

  auto missing = spawn_process(tmp.path() / "nope", {"nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);

  auto killed = spawn_process("/bin/sh", {"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(wait_child(*killed).value(), 128 + SIGTERM);
}

TEST(Process, WatchSeesExitAndTimesOut) {
  auto pid = spawn_process("/bin/sleep", {"sleep", "5"});
  ASSERT_TRUE(pid);
  auto watch = ProcessWatch::open(static_cast<std::uint32_t>(*pid));
  ASSERT_TRUE(watch) << watch.error().text;
  EXPECT_EQ(watch->wait_for(20), ProcessWatch::Outcome::TimedOut);
  ::kill(*pid, SIGKILL);
  EXPECT_EQ(watch->wait_for(5000), ProcessWatch::Outcome::Exited);
  (void)wait_child(*pid);

  // A pid that no longer exists cannot be watched.
  EXPECT_FALSE(ProcessWatch::open(static_cast<std::uint32_t>(*pid)));
  EXPECT_FALSE(ProcessWatch::open(0));
}

TEST(Process, CanonicalizeResolvesLinks) {
  testing::TempDir tmp;
  std::ofstream(tmp.path() / "real").put('x');
  std::filesystem::create_symlink(tmp.path() / "real", tmp.path() / "link");
  auto canon = canonicalize(tmp.path() / "." / "link");
  ASSERT_TRUE(canon);
  EXPECT_EQ(canon->filename(), "real");
  EXPECT_FALSE(canonicalize(tmp.path() / "missing"));
  EXPECT_TRUE(current_exe().has_value());
}

}  // namespace
}  // namespace vd::platform
