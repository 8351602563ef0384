// Command threads handing values to the release queue and to the manager's
// release while the backlog overflows, ending with a shutdown while values
// still wait. Run under the thread sanitizer; the counts keep it short.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "wave/session/session_manager.hpp"

namespace vd::wave_session {
namespace {

// Counts its destruction once, whichever thread destroys it.
struct CountedRelease {
  std::atomic<int>* freed = nullptr;
  explicit CountedRelease(std::atomic<int>& f) : freed(&f) {}
  CountedRelease(CountedRelease&& o) noexcept : freed(std::exchange(o.freed, nullptr)) {}
  CountedRelease& operator=(CountedRelease&&) = delete;
  ~CountedRelease() {
    if (freed != nullptr) freed->fetch_add(1);
  }
};

TEST(WaveReleaseQueueStress, ValuesFromManyThreadsAreEachFreedOnceThroughAShutdown) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::atomic<int> freed{0};
  {
    WaveSessionManager manager;
    WaveReleaseQueue queue(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          if (t % 2 == 0) {
            manager.release_later(CountedRelease(freed));
          } else {
            CountedRelease value(freed);
            (void)queue.release(std::move(value));  // a refused value is freed here
          }
        }
      });
    }
    std::thread closer([&] { queue.shutdown(); });
    for (auto& th : threads) th.join();
    closer.join();
    manager.shutdown();
  }
  EXPECT_EQ(freed.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace vd::wave_session
