/*
 * Drives the result cache, mostly through a `WaveSessionManager`, and checks what is kept,
 * replaced or evicted as sizes, counts, idle time and revisions change. `CacheDesk` supplies the
 * manager, a clock that moves when a test changes `t`, and keys that differ just where a test
 * needs it. A typical test stores through a request's ticket, then looks at the cache inside
 * `cache`. Results and frame entries have separate keys and byte counts, so one store can keep one
 * and drop the other. Byte sizes are stated numbers, which lets the budget tests reach many MiB
 * without allocating them.
 */
#include "wave/session/result_cache.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "wave/analysis/frame_run.hpp"
#include "wave/analysis/response.hpp"
#include "wave/session/session_manager.hpp"

namespace vd::wave_session {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t kMiB = 1ULL << 20;

// A manager whose clock the test moves by hand.
struct CacheDesk {
  // Declared before `manager`, so it is initialised before the clock can read it. The clock lambda
  // holds this desk's address, so a desk has to stay where it was built.
  WaveClock::time_point t{std::chrono::hours(1)};
  WaveSessionManager manager{WaveCacheLimits{}, [this] { return t; }};

  WaveRequestKey request(const std::string& scope, std::uint64_t project = 1) {
    return analysis_key(scope, project, 0);
  }
  // Keys with the same arguments are equal, fingerprints included. Tests that need a variant of
  // the same analysis change one fingerprint afterwards.
  static WaveResultKey result_key(std::uint64_t cursor, std::uint64_t project = 1, std::string revision = "rev-a") {
    WaveResultKey k;
    k.project_id = project;
    k.symbol = "EURUSD";
    k.data_revision = std::move(revision);
    k.cursor_index = cursor;
    k.frame_fingerprints = {"primary:p", "higher:unavailable", "lower:unavailable"};
    return k;
  }
  // The entry is stamped with the desk's present time and carries no runs. `bytes` is simply what
  // it claims to weigh.
  WaveFrameCacheEntry frames(std::uint64_t bytes, std::string revision = "rev-a") const {
    return WaveFrameCacheEntry{std::move(revision), "cfg", nullptr, t, 0, bytes};
  }
  // Registers a request under `scope` and stores through it.
  WaveCommandStatus store(const std::string& scope, std::uint64_t cursor, std::uint64_t result_bytes,
                          std::optional<std::uint64_t> frame_bytes = std::nullopt) {
    // Each call begins a new request, so its ticket is current when the result is stored. Storing
    // again under the same scope supersedes the earlier request but does not by itself remove its
    // result.
    const auto key = request(scope);
    const auto ticket = manager.begin_unconstrained_request(key).value();
    std::optional<WaveFrameCacheEntry> f;
    if (frame_bytes) f = frames(*frame_bytes);
    return manager.store_result(key, ticket, result_key(cursor), WaveCachedResult{{}, result_bytes}, std::move(f));
  }
  template <class F>
  decltype(auto) cache(F&& f) {
    return manager.with_cache([&](WaveResultCache& c) {
      // The check comes before `f`, so it judges the state left by earlier steps. What `f` changes
      // is checked by the next call, or by `f` itself.
      EXPECT_EQ(c.check_consistency(), "");
      return f(c);
    });
  }
};

TEST(WaveResultCache, ResultBudgetIsInclusiveAndTheFrameEntryIsStoredAnyway) {
  struct Row {
    std::uint64_t result_bytes;
    bool stored;
  };
  // A result of 67,108,864 bytes is kept and one byte more is dropped. The store succeeds in both
  // rows, so a success status doesn't prove that the result was cached.
  for (const Row row : {Row{64 * kMiB, true}, Row{64 * kMiB + 1, false}}) {
    CacheDesk d;
    ASSERT_TRUE(d.store("main", 1, row.result_bytes, 1000));
    d.cache([&](WaveResultCache& c) {
      EXPECT_EQ(c.holds_result(CacheDesk::result_key(1)), row.stored) << row.result_bytes;
      EXPECT_EQ(c.result_bytes(), row.stored ? row.result_bytes : 0);
      EXPECT_TRUE(c.holds_frames(d.request("main")));
      EXPECT_EQ(c.frame_bytes(), 1000u);
    });
  }
}

TEST(WaveResultCache, IdleFrameEntryExpiresAtExactlyTheIdleLimit) {
  struct Row {
    std::chrono::milliseconds idle;
    bool kept;
  };
  // The limit is 1,800,000 ms, or 30 minutes, and reaching it exactly counts as expired: one
  // millisecond less keeps the entry.
  for (const Row row : {Row{1'799'999ms, true}, Row{1'800'000ms, false}}) {
    CacheDesk d;
    ASSERT_TRUE(d.store("old", 1, 10, 100));
    d.t += row.idle;
    // Moving `t` only changes what the clock reports. The expiry shows after this store, which
    // also begins a request.
    ASSERT_TRUE(d.store("new", 2, 10, 100));
    d.cache([&](WaveResultCache& c) {
      EXPECT_EQ(c.holds_frames(d.request("old")), row.kept) << row.idle.count();
      EXPECT_TRUE(c.holds_frames(d.request("new")));
    });
  }
}

TEST(WaveResultCache, LookupRefreshesAFrameEntrysIdleTime) {
  CacheDesk d;
  ASSERT_TRUE(d.store("old", 1, 10, 100));
  // Measured from the store, the lookup comes at 1,000,000 ms and the first check at 2,000,000 ms.
  // The entry is then older than the limit but has been idle for only 1,000,000 ms, so it stays.
  d.t += 1'000'000ms;
  d.cache([&](WaveResultCache& c) { EXPECT_TRUE(c.lookup_frames(d.request("old"), d.t)); });
  d.t += 1'000'000ms;
  // Admission expires idle entries too; this one was used 1,000,000 ms ago.
  (void)d.manager.begin_unconstrained_request(d.request("other"));
  d.cache([&](WaveResultCache& c) { EXPECT_TRUE(c.holds_frames(d.request("old"))); });
  // Now 2,800,000 ms after the store and exactly 1,800,000 ms after the lookup, so the entry goes.
  // The `holds_frames` check in between did not count as a use.
  d.t += 800'000ms;
  (void)d.manager.begin_unconstrained_request(d.request("other"));
  d.cache([&](WaveResultCache& c) { EXPECT_FALSE(c.holds_frames(d.request("old"))); });
}

TEST(WaveResultCache, FrameEntryPushesOutOldestResultsToTheTotalBudget) {
  CacheDesk d;
  // 60 MiB of results and 30 MiB of frame entries: 90 MiB in all.
  for (std::uint64_t i = 0; i < 6; ++i) ASSERT_TRUE(d.store("r" + std::to_string(i), i, 10 * kMiB, 5 * kMiB));
  // The result is over its budget and dropped; the 10 MiB frame entry is kept.
  ASSERT_TRUE(d.store("frames", 100, 64 * kMiB + 1, 10 * kMiB));
  // Keeping the new frame entry would make 60 + 40 = 100 MiB, which is over the total budget.
  // Dropping the oldest result, 10 MiB, leaves 50 + 40 = 90 MiB. The frame entry stored with that
  // result stays, since the two are evicted separately.
  d.cache([&](WaveResultCache& c) {
    EXPECT_EQ(c.result_bytes(), 50 * kMiB);
    EXPECT_EQ(c.frame_bytes(), 40 * kMiB);
    EXPECT_FALSE(c.holds_result(CacheDesk::result_key(0)));
    EXPECT_TRUE(c.holds_result(CacheDesk::result_key(1)));
    EXPECT_TRUE(c.holds_frames(d.request("r0")));
    EXPECT_TRUE(c.holds_frames(d.request("frames")));
  });
}

TEST(WaveResultCache, ThirtyThirdResultEvictsTheLeastRecentlyUsed) {
  CacheDesk d;
  // One scope is enough for 32 results, because they are told apart by their cursor and not by the
  // request that stored them.
  for (std::uint64_t i = 0; i < 32; ++i) ASSERT_TRUE(d.store("s", i, 1));
  // The lookup makes result 0 the most recently used, which leaves result 1 as the oldest when the
  // 33rd arrives. Without it, result 0 would be evicted.
  d.cache([&](WaveResultCache& c) { EXPECT_TRUE(c.lookup_result(CacheDesk::result_key(0))); });
  ASSERT_TRUE(d.store("s", 32, 1));
  d.cache([&](WaveResultCache& c) {
    EXPECT_EQ(c.result_count(), 32u);
    EXPECT_TRUE(c.holds_result(CacheDesk::result_key(0)));
    EXPECT_FALSE(c.holds_result(CacheDesk::result_key(1)));
  });
}

TEST(WaveResultCache, OneResultPerLookupFormAndNinthFrameEntryEvictsTheOldest) {
  CacheDesk d;
  ASSERT_TRUE(d.store("s", 1, 100));
  const auto key = d.request("s");
  const auto ticket = d.manager.begin_unconstrained_request(key).value();
  WaveResultKey refreshed = CacheDesk::result_key(1);
  // Only the higher frame's fingerprint differs, so this is the same analysis with a changed
  // frame. The store must replace the 100-byte result, leaving 40 bytes and not 140.
  refreshed.frame_fingerprints[1] = "higher:h";
  ASSERT_TRUE(d.manager.store_result(key, ticket, refreshed, WaveCachedResult{{}, 40}, std::nullopt));
  d.cache([&](WaveResultCache& c) {
    EXPECT_EQ(c.result_count(), 1u);
    EXPECT_EQ(c.result_bytes(), 40u);
    WaveResultKey lookup = CacheDesk::result_key(1);
    // `find_result` finds the entry without fingerprints, while `lookup_result` with the old
    // fingerprints misses it. A caller that uses the first form can't assume that the frames are
    // the ones it had before.
    lookup.frame_fingerprints.clear();
    EXPECT_TRUE(c.find_result(lookup));
    EXPECT_FALSE(c.lookup_result(CacheDesk::result_key(1)));
  });

  // The nine stores share one result key, so their results replace each other, but their nine
  // scopes give nine frame entries. The earlier stores under "s" brought none, so `f0` is the
  // oldest and makes room for `f8`.
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(d.store("f" + std::to_string(i), 1, 1, 10));
  d.cache([&](WaveResultCache& c) {
    EXPECT_EQ(c.frame_count(), 8u);
    EXPECT_FALSE(c.holds_frames(d.request("f0")));
    EXPECT_TRUE(c.holds_frames(d.request("f8")));
  });
}

TEST(WaveResultCache, StoreOfAStaleOrCancelledRequestChangesNothing) {
  CacheDesk d;
  ASSERT_TRUE(d.store("s", 1, 100, 100));
  const auto key = d.request("s");
  const auto old_ticket = d.manager.begin_unconstrained_request(key).value();
  // The second request under the key turns `old_ticket` stale, so the next store is refused even
  // though its result key is new.
  const auto new_ticket = d.manager.begin_unconstrained_request(key).value();
  const auto stale = d.manager.store_result(key, old_ticket, CacheDesk::result_key(2), WaveCachedResult{{}, 7},
                                            d.frames(7));
  EXPECT_EQ(stale.error(), WaveCommandError::superseded());

  // The registry says current, the token says cancelled: the token wins.
  leave_running(new_ticket.token, WaveRequestState::Cancelled);
  const auto cancelled = d.manager.store_result(key, new_ticket, CacheDesk::result_key(3), WaveCachedResult{{}, 7},
                                                d.frames(7));
  EXPECT_EQ(cancelled.error(), WaveCommandError::cancelled());
  d.cache([&](WaveResultCache& c) {
    // Both refused stores offered a new cursor and 7 bytes of each kind, so a partial write would
    // show up as a second result or as 107 bytes.
    EXPECT_EQ(c.result_count(), 1u);
    EXPECT_EQ(c.result_bytes(), 100u);
    EXPECT_EQ(c.frame_bytes(), 100u);
  });
}

// A store step hands back what it dropped (a replaced result, the request
// key's earlier runs, an evicted entry, a refused result), so the manager
// lets them go off the cache's lock; the manager's store releases them.
TEST(WaveResultCache, AStoreHandsBackWhatItDroppedAndTheManagerReleasesIt) {
  CacheDesk d;
  const auto response = [] { return std::make_shared<const WaveAnalysisResponse>(); };
  const auto runs = [] { return std::make_shared<const std::vector<WaveFrameRun>>(); };
  const auto entry = [&](std::shared_ptr<const std::vector<WaveFrameRun>> r, std::uint64_t bytes) {
    auto e = d.frames(bytes);
    e.frame_runs = std::move(r);
    return e;
  };
  // Compares addresses, not contents, because the default-built responses and run lists could not
  // be told apart otherwise.
  const auto held = [](const WaveRetiredEntries& r, const void* p) {
    for (const auto& x : r.responses) {
      if (std::get<0>(x).get() == p) return true;
    }
    for (const auto& x : r.frame_runs) {
      if (x.get() == p) return true;
    }
    return false;
  };
  d.cache([&](WaveResultCache& c) {
    const auto first = response();
    const auto first_runs = runs();
    // These stores go straight to the cache, with no ticket involved. The first finds nothing to
    // replace, so it hands nothing back.
    EXPECT_TRUE(c.store(CacheDesk::result_key(1), WaveCachedResult{first, 10}, d.request("s"), entry(first_runs, 10), d.t)
                    .empty());
    WaveResultKey refreshed = CacheDesk::result_key(1);
    refreshed.frame_fingerprints[1] = "higher:h";
    const auto second = response();
    // One store replaces two things here: the result, through its matching lookup form, and the
    // runs, through the same request key "s". Both must come back to the caller, and the new
    // response must not be among them.
    const auto retired = c.store(refreshed, WaveCachedResult{second, 10}, d.request("s"), entry(runs(), 10), d.t);
    EXPECT_TRUE(held(retired, first.get()));
    EXPECT_TRUE(held(retired, first_runs.get()));
    EXPECT_FALSE(held(retired, second.get()));
    EXPECT_EQ(c.result_count(), 1u);

    const auto too_big = response();
    const auto refused =
        c.store(CacheDesk::result_key(2), WaveCachedResult{too_big, c.limits().max_result_bytes + 1}, d.request("t"),
                std::nullopt, d.t);
    // A result over the limit is handed back as well, not destroyed inside the store, so the
    // caller decides where it is freed.
    EXPECT_TRUE(held(refused, too_big.get()));
    EXPECT_FALSE(c.holds_result(CacheDesk::result_key(2)));
  });

  // Through the manager: the replaced response is let go (on a pool thread).
  const auto key = d.request("m");
  // A weak pointer watches the response without keeping it alive. The local owner is moved into
  // the store below, so expiry shows that the last strong reference has gone.
  std::weak_ptr<const WaveAnalysisResponse> replaced;
  {
    const auto ticket = d.manager.begin_unconstrained_request(key).value();
    auto r = response();
    replaced = r;
    ASSERT_TRUE(d.manager.store_result(key, ticket, CacheDesk::result_key(5), WaveCachedResult{std::move(r), 10},
                                       std::nullopt));
  }
  WaveResultKey again = CacheDesk::result_key(5);
  again.frame_fingerprints[2] = "lower:l";
  const auto ticket = d.manager.begin_unconstrained_request(key).value();
  ASSERT_TRUE(d.manager.store_result(key, ticket, again, WaveCachedResult{response(), 10}, std::nullopt));
  // The release happens on another thread and may finish after `store_result` returns, so the test
  // polls for up to 30 seconds instead of checking once.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!replaced.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(replaced.expired());
}

TEST(WaveResultCache, RevisionEvictionsKeepOtherRevisionsAndProjects) {
  CacheDesk d;
  d.cache([&](WaveResultCache& c) {
    // Sizes 1, 2 and 4 make each sum of bytes point to one set of entries: a total of 4 can only
    // be project 8's.
    c.store(CacheDesk::result_key(1, 7, "A"), WaveCachedResult{{}, 1}, d.request("a", 7), d.frames(1, "A"), d.t);
    c.store(CacheDesk::result_key(2, 7, "B"), WaveCachedResult{{}, 2}, d.request("b", 7), d.frames(2, "B"), d.t);
    c.store(CacheDesk::result_key(3, 8, "A"), WaveCachedResult{{}, 4}, d.request("a", 8), d.frames(4, "A"), d.t);
    // Here the named revision is the one that survives: project 7 loses "A" and keeps "B".
    // `evict_revision` below does the reverse and removes the revision it names. Neither touches
    // project 8, although it also has an "A".
    c.evict_stale_revisions(7, "B");
    EXPECT_FALSE(c.holds_result(CacheDesk::result_key(1, 7, "A")));
    EXPECT_FALSE(c.holds_frames(d.request("a", 7)));
    EXPECT_TRUE(c.holds_result(CacheDesk::result_key(2, 7, "B")));
    EXPECT_TRUE(c.holds_result(CacheDesk::result_key(3, 8, "A")));
    EXPECT_TRUE(c.holds_frames(d.request("a", 8)));
    c.evict_revision(7, "B");
    EXPECT_EQ(c.result_bytes(), 4u);
    EXPECT_EQ(c.frame_bytes(), 4u);
    // Misses change nothing.
    EXPECT_FALSE(c.lookup_frames(d.request("absent"), d.t));
    EXPECT_FALSE(c.lookup_result(CacheDesk::result_key(99)));
    // Repeated here because the check in `cache` ran before these evictions and misses.
    EXPECT_EQ(c.check_consistency(), "");
  });
}

}  // namespace
}  // namespace vd::wave_session
