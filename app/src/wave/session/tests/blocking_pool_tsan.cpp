// Command threads handing jobs to the blocking pool while newer requests
// supersede theirs and projects are released, ending with a shutdown while
// jobs still queue. Run under the thread sanitizer; the counts keep it short.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "wave/session/session_manager.hpp"

namespace vd::wave_session {
namespace {

TEST(WaveBlockingPoolStress, JobsOfSupersededRequestsAndAShutdownLeaveNoWaiterBehind) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  WaveSessionManager m;
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const WaveRequestKey key = analysis_key("s" + std::to_string(i % 3), static_cast<std::uint64_t>(t % 4), 1);
        auto ticket = m.begin_unconstrained_request(key);
        ASSERT_TRUE(ticket);
        if (i % 17 == 0) m.release_project(key.project_id);
        auto got = m.blocking_pool().run(ticket->token, [&, token = ticket->token,
                                                         permit = m.analysis_semaphore().try_acquire()]()
                                                            -> WaveCommandResult<int> {
          VD_TRY(check_request_cancelled(token));
          return i;
        });
        ++answered;
        if (got && *got != i) ++wrong;
      }
    });
  }
  // Shut down while the command threads are still submitting.
  std::thread closer([&] {
    while (answered.load() < kThreads * kRounds / 2) std::this_thread::yield();
    m.shutdown();
  });
  for (auto& th : threads) th.join();
  closer.join();

  EXPECT_EQ(answered.load(), kThreads * kRounds);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(m.blocking_pool().thread_count(), 0u);
  EXPECT_EQ(m.blocking_pool().queued(), 0u);
  EXPECT_EQ(m.analysis_semaphore().available(), kAnalysisPermits);
}

}  // namespace
}  // namespace vd::wave_session
