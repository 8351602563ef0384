/*
 * Tests locks on named resources held inside one process. acquire takes a list of keys as a whole
 * or refuses it with a busy message, and the ResourceLockGuard it returns frees them on release or
 * destruction. Keys conflict by their normalised key_text, and the repository key conflicts with
 * every other key tried here. Since the held keys are shared across threads and tests, each test
 * has to let its guards go before it ends.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "local_data/catalog/resource_locks.hpp"
#include "common/testing/temp_dir.hpp"

namespace vd::resource_locks {
namespace {

namespace stdfs = std::filesystem;

// Starts with a space because it directly follows the list of names.
const std::string kBusyTail = " 正被另一项数据任务使用，请等待任务结束后再试。";

std::string busy(const std::string& names) { return "DATA.RESOURCE_BUSY: " + names + kBusyTail; }

TEST(ResourceKey, TextsAndDisplayNames) {
  struct Case {
    ResourceKey key;
    std::string text;
    std::string display;
  };
  // Symbols are trimmed, including the ideographic space U+3000, and upper-cased in both texts.
  // For a target only the key text turns backslashes into slashes; the display name keeps the path
  // as given, and letter case is kept in both.
  const Case cases[] = {
      {ResourceKey::repository(), "repository", "本地数据仓库"},
      {ResourceKey::asset(" eurusd\t"), "asset:EURUSD", "品种 EURUSD"},
      {ResourceKey::asset("\u3000xau.usd\u3000"), "asset:XAU.USD", "品种 XAU.USD"},
      {ResourceKey::asset(""), "asset:", "品种 "},
      {ResourceKey::target("/no/such/Dir\\Data.tickbin"), "target:/no/such/Dir/Data.tickbin",
       "目标 /no/such/Dir\\Data.tickbin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.key.key_text(), c.text);
    EXPECT_EQ(c.key.display_name(), c.display);
  }
}

TEST(ResourceKey, ExistingTargetIsKeyedByItsCanonicalPath) {
  testing::TempDir dir;
  stdfs::create_directories(dir / "data");
  const auto file = dir.path() / "data" / "EURUSD.tickbin";
  const auto detour = dir.path() / "data" / ".." / "data" / "EURUSD.tickbin";
  // Nothing exists at this path yet, so the ".." stays in the key and two spellings of one file
  // give different keys.
  const std::string before = ResourceKey::target(detour).key_text();
  EXPECT_NE(before, ResourceKey::target(file).key_text());  // missing: the given text
  std::ofstream(file) << "x";
  // Once the file exists both spellings resolve to its canonical path. The comparison also relies
  // on the temporary folder's own path being canonical.
  EXPECT_EQ(ResourceKey::target(detour).key_text(), "target:" + file.string());
  stdfs::create_symlink(file, dir / "link.tickbin");
  // A link shares the key of the file it points to, so the two cannot be locked separately.
  EXPECT_EQ(ResourceKey::target(dir / "link.tickbin").key_text(), "target:" + file.string());
}

TEST(ResourceLocks, ConflictTable) {
  const auto eurusd = ResourceKey::asset("EURUSD");
  const auto gbpusd = ResourceKey::asset("GBPUSD");
  const auto file_a = ResourceKey::target("/data/a.tickbin");
  struct Case {
    const char* name;
    std::vector<ResourceKey> held;
    std::vector<ResourceKey> wanted;
    bool granted;
  };
  // Apart from the repository rows, a request is refused as soon as one of its keys is held:
  // EURUSD alone blocks the request that also names the free b.tickbin. The prefix keeps "asset:A"
  // and "target:a" apart.
  const Case cases[] = {
      {"nothing held", {}, {ResourceKey::repository()}, true},
      {"repository blocks an asset", {ResourceKey::repository()}, {eurusd}, false},
      {"repository blocks a target", {ResourceKey::repository()}, {file_a}, false},
      {"repository blocks repository", {ResourceKey::repository()}, {ResourceKey::repository()}, false},
      {"an asset blocks repository", {eurusd}, {ResourceKey::repository()}, false},
      {"a target blocks repository", {file_a}, {ResourceKey::repository()}, false},
      {"same asset, other spelling", {eurusd}, {ResourceKey::asset("  eurusd ")}, false},
      {"other asset", {eurusd}, {gbpusd}, true},
      {"same target, other separators", {file_a}, {ResourceKey::target("\\data\\a.tickbin")}, false},
      {"letter case names other files", {file_a}, {ResourceKey::target("/DATA/A.tickbin")}, true},
      {"other file of the same symbol", {eurusd, file_a}, {eurusd, ResourceKey::target("/data/b.tickbin")}, false},
      {"an asset and a target are never equal", {ResourceKey::asset("a")}, {ResourceKey::target("a")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the if so that the held keys stay locked until the second acquire has been
    // judged.
    ResourceLockGuard held;
    if (!c.held.empty()) {
      auto g = acquire(c.held);
      ASSERT_TRUE(g);
      held = std::move(*g);
    }
    auto got = acquire(c.wanted);
    EXPECT_EQ(got.has_value(), c.granted);
  }
  // Every guard above was released on the way out.
  EXPECT_TRUE(acquire({ResourceKey::repository()}));
}

TEST(ResourceLocks, BusyMessageNamesEveryRequestedKeyInRequestOrder) {
  auto held = acquire({ResourceKey::target("/data/EURUSD.tickbin")});
  ASSERT_TRUE(held);
  // Only the target is taken, yet the message lists all three keys, with the repeated one shown
  // twice.
  auto refused = acquire({ResourceKey::asset("eurusd"), ResourceKey::target("/data/EURUSD.tickbin"),
                          ResourceKey::asset("eurusd")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), busy("品种 EURUSD、目标 /data/EURUSD.tickbin、品种 EURUSD"));

  auto repo = acquire({ResourceKey::repository()});
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error(), busy("本地数据仓库"));
}

TEST(ResourceLocks, AllOrNothingAndReleaseOnDrop) {
  {
    auto held = acquire({ResourceKey::asset("EURUSD")});
    ASSERT_TRUE(held);
    // The free target must not stay taken by the refused request.
    ASSERT_FALSE(acquire({ResourceKey::target("/data/x.tickbin"), ResourceKey::asset("EURUSD")}));
    // The guard is a temporary that dies at the end of this statement, so the target is free again
    // afterwards.
    EXPECT_TRUE(acquire({ResourceKey::target("/data/x.tickbin")}));
    // No re-entrancy.
    EXPECT_FALSE(acquire({ResourceKey::asset("EURUSD")}));
  }
  // Two spellings of one key in the same request do not conflict with each other; they collapse
  // into a single entry.
  auto again = acquire({ResourceKey::asset("EURUSD"), ResourceKey::asset("eurusd")});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->keys(), std::vector<std::string>{"asset:EURUSD"});

  // Releasing twice, or releasing a moved-from guard, changes nothing.
  ResourceLockGuard moved = std::move(*again);
  // The key now belongs to moved. Releasing the emptied guard must not free it, which the refused
  // acquire below confirms.
  release(std::move(*again));
  EXPECT_FALSE(acquire({ResourceKey::asset("EURUSD")}));
  moved.release();
  moved.release();
  auto other = acquire({ResourceKey::asset("EURUSD")});
  EXPECT_TRUE(other);
}

TEST(ResourceLocks, ReleasedOnAnotherThread) {
  auto guard = acquire({ResourceKey::repository()});
  ASSERT_TRUE(guard);
  // The guard moves into the thread, so it is not tied to the thread that acquired it. join makes
  // sure the release has happened before the next acquire.
  std::thread([g = std::move(*guard)]() mutable { g.release(); }).join();
  EXPECT_TRUE(acquire({ResourceKey::asset("EURUSD")}));
}

TEST(ResourceLocks, OneWinnerAmongRacingThreads) {
  constexpr int kThreads = 8;
  std::atomic<int> winners{0};
  // Sized in advance so each thread writes only its own slot, without a mutex. Keeping the
  // winner's guard here matters: if it died with its thread, a later thread could win too.
  std::vector<ResourceLockGuard> kept(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The targets differ by index, so XAUUSD is the only key the threads compete for.
      auto g = acquire({ResourceKey::asset("XAUUSD"), ResourceKey::target("/data/xau-" + std::to_string(i))});
      if (g) {
        winners.fetch_add(1);
        kept[static_cast<std::size_t>(i)] = std::move(*g);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

}  // namespace
}  // namespace vd::resource_locks
