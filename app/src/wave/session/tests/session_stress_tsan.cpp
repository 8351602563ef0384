// Many command tasks at once: begin, ensure, a permit, store and release over
// a few projects. Run under the thread sanitizer; the counts keep it short.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "wave/session/session_manager.hpp"

namespace vd::wave_session {
namespace {

// Limits are checked in two ways: the permit limit while the threads run, through a recorded
// maximum, and the registry and cache limits once the threads have joined.
TEST(WaveSessionStress, ConcurrentRequestsKeepTheRegistryCacheAndPermitsConsistent) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 1500;
  constexpr std::uint64_t kProjects = 4;
  WaveSessionManager m(WaveCacheLimits{32, 4096, 8, 6144, std::chrono::milliseconds(1'800'000)});
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  std::atomic<std::uint64_t> stored{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Threads t and t + 4 use the same project in the same round: in round 0, threads 1 and 5
        // both work on project 1.
        const std::uint64_t project = static_cast<std::uint64_t>(t + i) % kProjects;
        const WaveRequestKey key =
            (i % 5 == 0) ? validation_key("s" + std::to_string(i % 11), project, static_cast<std::uint8_t>(i % 3))
                         : analysis_key("s" + std::to_string(i % 11), project, static_cast<std::uint8_t>(i % 3));
        std::optional<WaveConstraintRevision> revision;
        // i % 7 wraps from 6 back to 0, so a key can meet an older revision than the one it
        // remembers, and the refusal path gets exercised too.
        if (i % 3 == 0) revision = WaveConstraintRevision{static_cast<std::uint64_t>(i % 7), "f"};
        auto ticket = m.begin_request(key, revision);
        if (!ticket) continue;  // a stale revision
        (void)m.ensure_request_current(key, *ticket);
        {
          // The permit lives until the end of this block, so the store below runs without one.
          AnalysisSemaphore::Permit permit = m.analysis_semaphore().acquire_blocking();
          // fetch_add returns the old value; adding 1 counts this thread as well.
          const int now = running.fetch_add(1) + 1;
          int seen = most_running.load();
          // Raises the recorded maximum. A failed exchange reloads seen, so the loop ends once
          // another thread has stored a value at least as high.
          while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
          }
          (void)check_request_cancelled(ticket->token);
          // Has to come before the permit's destructor at the block's end; otherwise the next
          // holder could be counted alongside this one and the maximum could read 3.
          running.fetch_sub(1);
        }
        WaveResultKey rk;
        rk.project_id = project;
        rk.cursor_index = static_cast<std::uint64_t>(i % 40);
        rk.data_revision = (i % 13 == 0) ? "r2" : "r1";
        WaveFrameCacheEntry frames{rk.data_revision, "cfg", nullptr, m.now(), rk.cursor_index,
                                   static_cast<std::uint64_t>(50 + i % 300)};
        // Another thread may have superseded or cancelled the request since its begin, so a
        // refused store is normal here and only successes are counted.
        if (m.store_result(key, *ticket, rk, WaveCachedResult{{}, static_cast<std::uint64_t>(10 + (i * 7) % 500)},
                           frames)) {
          stored.fetch_add(1);
        }
        m.with_cache([&](WaveResultCache& c) {
          (void)c.find_result(rk);
          (void)c.lookup_frames(key, m.now());
          if (i % 17 == 0) c.evict_stale_revisions(project, rk.data_revision);
        });
        // Thread t releases in rounds t, t + 97, t + 194 and so on, so the threads do it in
        // different rounds, amid the others' stores.
        if (i % 97 == t) m.release_project(project);
      }
    });
  }
  for (auto& th : threads) th.join();

  // Guards against an empty pass: with no successful store the cache limits below would hold
  // trivially.
  EXPECT_GT(stored.load(), 0u);
  EXPECT_LE(most_running.load(), 2);
  EXPECT_LE(m.active_request_count(), kMaxActiveRequests);
  EXPECT_EQ(m.analysis_semaphore().available(), 2u);
  EXPECT_EQ(m.analysis_semaphore().waiting(), 0u);
  m.with_cache([](WaveResultCache& c) {
    EXPECT_EQ(c.check_consistency(), "");
    EXPECT_LE(c.result_count(), 32u);
    EXPECT_LE(c.frame_count(), 8u);
    EXPECT_LE(c.result_bytes() + c.frame_bytes(), 6144u);
  });
}

}  // namespace
}  // namespace vd::wave_session
