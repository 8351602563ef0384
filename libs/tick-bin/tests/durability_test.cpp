// A writer killed with SIGKILL at chosen points must leave the previous final
// file byte for byte as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/fs.hpp"
#include "common/testing/kill_child.hpp"
#include "common/testing/temp_dir.hpp"
#include "tick_bin/bar_cache.hpp"
#include "tick_bin/tick_file.hpp"
#include "tick_bin/tickbin_writer.hpp"
#include "tick_fixtures.hpp"

namespace vd::tickbin {
namespace {

using testing::make_ticks;
using testing::read_bytes;
using vd::testing::kill_child_at_point;
using vd::testing::TempDir;

// A fault hook that stops the child at the `nth` operation of kind `op`.
fs::FaultHook stop_at(fs::FileOp op, int nth, const std::function<void()>& reached) {
  // The counter sits behind a shared_ptr because std::function may copy the lambda, and every copy
  // has to add to the same count. It also lets the non-mutable lambda change the value.
  auto seen = std::make_shared<int>(0);
  return [=](fs::FileOp o, const std::filesystem::path&) {
    // The kind is tested first, so operations of other kinds do not advance the count. Equality
    // with nth makes reached() fire on one operation only, not on later ones of the same kind.
    if (o == op && ++*seen == nth) reached();
    return 0;
  };
}

enum class TickKillPoint { MidAppend, BeforeDataSync, AfterHeaderWrite, BeforeRename };

class TickFileKill : public ::testing::TestWithParam<TickKillPoint> {};

// The parent completes a file at the path, then a child rewrites the same path and is killed at
// the chosen point. The second run uses a different tick count and start time, so a replaced or
// partly written file could not pass for the old one.
TEST_P(TickFileKill, PreviousFileStaysIntact) {
  TempDir dir;
  const auto path = dir / "EURUSD.tickbin";
  const auto old_ticks = make_ticks(1'000);
  {
    auto w = TickbinWriter::create(path, "EURUSD", 5);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append_ticks(old_ticks));
    ASSERT_TRUE(std::move(*w).finish());
  }
  // Taken after finish() and after the first writer's scope has ended, so it holds the completed
  // file.
  const std::string before = read_bytes(path);

  const TickKillPoint point = GetParam();
  ASSERT_TRUE(kill_child_at_point([&](const std::function<void()>& reached) {
    auto w = TickbinWriter::create(path, "EURUSD", 5);
    // Failures in this callback return without calling reached(), so the chosen point is then
    // never signalled.
    if (!w) return;
    // Well past the 1 MiB buffer, so records have reached the temporary file.
    const auto ticks = make_ticks(200'000, 2'000'000'000'000'000'000);
    if (!w->append_ticks(ticks)) return;
    // MidAppend stops after all 200,000 ticks are appended but before finish() is entered.
    if (point == TickKillPoint::MidAppend) reached();
    // Installed only after the appends, so the counts in the switch start at finish(). The
    // optional lives to the end of the lambda, which keeps the hook active throughout that call.
    std::optional<fs::ScopedFaultHook> hook;
    switch (point) {
      // These numbers depend on the order of syncs inside finish(): a new sync ahead of them would
      // move both sync points without failing to compile.
      case TickKillPoint::BeforeDataSync: hook.emplace(stop_at(fs::FileOp::Sync, 1, reached)); break;
      case TickKillPoint::AfterHeaderWrite: hook.emplace(stop_at(fs::FileOp::Sync, 2, reached)); break;
      case TickKillPoint::BeforeRename: hook.emplace(stop_at(fs::FileOp::Rename, 1, reached)); break;
      case TickKillPoint::MidAppend: break;
    }
    (void)std::move(*w).finish();
  }));

  EXPECT_EQ(read_bytes(path), before);
  // Besides the byte comparison, the old file must still open and report its 1,000 ticks.
  auto file = TickFile::open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->tick_count(), old_ticks.size());
}

INSTANTIATE_TEST_SUITE_P(Points, TickFileKill,
                         ::testing::Values(TickKillPoint::MidAppend, TickKillPoint::BeforeDataSync,
                                           TickKillPoint::AfterHeaderWrite, TickKillPoint::BeforeRename));

// A plain TEST can share this name because the parameterized suite is registered as
// Points/TickFileKill.
TEST(TickFileKill, KilledFirstImportLeavesNoFinalFile) {
  TempDir dir;
  const auto path = dir / "fresh.tickbin";
  ASSERT_TRUE(kill_child_at_point([&](const std::function<void()>& reached) {
    auto w = TickbinWriter::create(path, "X", 5);
    if (!w || !w->append_ticks(make_ticks(100'000))) return;
    reached();
  }));
  // The child stops before finish(), so nothing may exist under the final name yet. Temporary
  // files left behind are not checked.
  EXPECT_FALSE(std::filesystem::exists(path));
}

enum class BarKillPoint { MidPush, AtCommitSync, AtCommitRename, BetweenCommits };

class BarCacheKill : public ::testing::TestWithParam<BarKillPoint> {};

TEST_P(BarCacheKill, PreviousCacheStaysIntact) {
  TempDir dir;
  const auto tick_file = dir / "XAUUSD.tickbin";
  // The order matters: the checks at the end pair index 0 of this list with the first commit
  // target and expect one-minute bars there.
  const std::vector<Granularity> wanted = {Granularity::M1, Granularity::H1};
  auto build = [&](const std::vector<Tick>& ticks, const std::function<void(int)>& before_commit) -> bool {
    auto b = BarCacheBuilder::create(tick_file, wanted);
    if (!b) return false;
    // Copied before finish(), which consumes the builder, because the commit loop still needs the
    // paths.
    const auto targets = b->targets();
    for (const Tick& t : ticks) {
      if (!b->push_tick(t.time_ns, t.bid)) return false;
    }
    if (!std::move(*b).finish()) return false;
    for (int i = 0; i < static_cast<int>(targets.size()); ++i) {
      // Runs ahead of each commit, so at index i exactly i caches have already been committed.
      before_commit(i);
      if (!commit_bar_cache(targets[static_cast<std::size_t>(i)].temporary_path,
                            targets[static_cast<std::size_t>(i)].final_path)) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(build(make_ticks(5'000, 0, 1'000'000'000), [](int) {}));
  std::vector<std::string> before;
  for (Granularity g : wanted) before.push_back(read_bytes(bar_cache_path(tick_file, g)));

  const BarKillPoint point = GetParam();
  ASSERT_TRUE(kill_child_at_point([&](const std::function<void()>& reached) {
    // 30,000 minutes: the one-minute writer has flushed its 1 MiB buffer.
    const auto ticks = make_ticks(60'000, 1'000'000'020'000'000'000, 30'000'000'000);
    if (point == BarKillPoint::MidPush) {
      auto b = BarCacheBuilder::create(tick_file, wanted);
      if (!b) return;
      for (const Tick& t : ticks) {
        if (!b->push_tick(t.time_ns, t.bid)) return;
      }
      reached();
    }
    // The hook is in place before build() creates its builder, so the counts cover pushing and
    // finishing as well as the commits.
    std::optional<fs::ScopedFaultHook> hook;
    if (point == BarKillPoint::AtCommitSync) hook.emplace(stop_at(fs::FileOp::Sync, 1, reached));
    if (point == BarKillPoint::AtCommitRename) hook.emplace(stop_at(fs::FileOp::Rename, 1, reached));
    (void)build(ticks, [&](int i) {
      // At i == 1 the first cache is committed and the second commit has not begun.
      if (point == BarKillPoint::BetweenCommits && i == 1) reached();
    });
  }));

  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const auto path = bar_cache_path(tick_file, wanted[i]);
    // Caches are replaced one by one, not as a set: here the one-minute cache is new while the
    // hourly one must still have its old bytes.
    if (point == BarKillPoint::BetweenCommits && i == 0) {
      // Committed before the kill: the complete new cache.
      auto file = BarCacheFile::open(path, wanted[i]);
      ASSERT_TRUE(file);
      // The child's 60,000 ticks are 30 seconds apart and start on a whole minute, giving two per
      // bar. A start 40 seconds into a minute would give 30,001 bars.
      EXPECT_EQ(file->bar_count(), 30'000u);
      continue;
    }
    EXPECT_EQ(read_bytes(path), before[i]) << granularity_label(wanted[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Points, BarCacheKill,
                         ::testing::Values(BarKillPoint::MidPush, BarKillPoint::AtCommitSync,
                                           BarKillPoint::AtCommitRename, BarKillPoint::BetweenCommits));

}  // namespace
}  // namespace vd::tickbin
