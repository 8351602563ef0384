#include "wave/session/release_queue.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "wave/session/session_manager.hpp"

namespace vd::wave_session {
namespace {

std::string own_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

int own_thread_nice() {
#if defined(__linux__)
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
#else
  return 19;
#endif
}

// The scheduling policy of the calling thread (-1 where the platform has none
// to tell).
int own_thread_policy() {
#if defined(__linux__)
  return sched_getscheduler(0);
#else
  return -1;
#endif
}

// Where freed values report: the name and priority of the thread that freed
// each, and its scheduling policy.
struct ReleaseSink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, int>> freed;
  std::vector<int> policies;

  void wait_for(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return freed.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(m);
    return freed.size();
  }
};

// A value that reports its destruction; with `hold`, it first says it started
// and waits until the hold opens, keeping the freeing thread busy.
struct ReleasedValue {
  ReleaseSink* sink = nullptr;
  std::latch* started = nullptr;
  std::latch* hold = nullptr;

  explicit ReleasedValue(ReleaseSink& s, std::latch* st = nullptr, std::latch* h = nullptr) : sink(&s), started(st), hold(h) {}
  ReleasedValue(ReleasedValue&& o) noexcept
      : sink(std::exchange(o.sink, nullptr)), started(std::exchange(o.started, nullptr)), hold(std::exchange(o.hold, nullptr)) {}
  ReleasedValue& operator=(ReleasedValue&&) = delete;
  ~ReleasedValue() {
    if (sink == nullptr) return;
    if (started != nullptr) started->count_down();
    if (hold != nullptr) hold->wait();
    std::lock_guard lock(sink->m);
    sink->freed.emplace_back(own_thread_name(), own_thread_nice());
    sink->policies.push_back(own_thread_policy());
    sink->cv.notify_all();
  }
};

TEST(WaveReleaseQueue, AValueIsFreedOnTheLowPriorityReleaseThreadNotTheCaller) {
  ReleaseSink sink;
  WaveReleaseQueue queue;
  EXPECT_TRUE(queue.release(ReleasedValue(sink)));
  sink.wait_for(1);
  std::lock_guard lock(sink.m);
  EXPECT_EQ(sink.freed[0].first, std::string(kWaveReleaseThreadName).substr(0, 15));
  EXPECT_NE(sink.freed[0].first, own_thread_name());
  EXPECT_EQ(sink.freed[0].second, 19);
#if defined(__linux__)
  // Nice 19 alone leaves the freeing core busy for the scheduler: a request's
  // helper woken then may wait behind its own requester. Under the idle
  // policy that core counts as free.
  EXPECT_EQ(sink.policies[0], SCHED_IDLE);
  EXPECT_NE(own_thread_policy(), SCHED_IDLE) << "the caller keeps its own policy";
#endif
}

TEST(WaveReleaseQueue, AFullBacklogHandsTheValueBackUntouched) {
  ReleaseSink sink;
  constexpr std::size_t kPending = 3;
  WaveReleaseQueue queue(kPending);
  std::latch started(1), hold(1);
  ASSERT_TRUE(queue.release(ReleasedValue(sink, &started, &hold)));
  started.wait();  // the release thread is busy with the first value
  for (std::size_t i = 0; i < kPending; ++i) EXPECT_TRUE(queue.release(ReleasedValue(sink)));
  EXPECT_EQ(queue.pending(), kPending);
  ReleasedValue refused(sink);
  EXPECT_FALSE(queue.release(std::move(refused)));
  EXPECT_EQ(refused.sink, &sink);  // not moved from
  hold.count_down();
  sink.wait_for(1 + kPending);
  EXPECT_EQ(sink.count(), 1 + kPending);
}

TEST(WaveReleaseQueue, ShutdownFreesEverythingBeforeItReturnsAndRefusesLaterValues) {
  ReleaseSink sink;
  WaveReleaseQueue queue;
  std::latch started(1), hold(1);
  ASSERT_TRUE(queue.release(ReleasedValue(sink, &started, &hold)));
  started.wait();
  ASSERT_TRUE(queue.release(ReleasedValue(sink)));
  ASSERT_TRUE(queue.release(ReleasedValue(sink)));
  std::thread opener([&] { hold.count_down(); });
  queue.shutdown();
  opener.join();
  EXPECT_EQ(sink.count(), 3U);
  ReleasedValue late(sink);
  EXPECT_FALSE(queue.release(std::move(late)));
  EXPECT_EQ(late.sink, &sink);
}

TEST(WaveSessionManager, ReleaseLaterFreesOffTheCallingThreadAlsoWhenTheBacklogIsFull) {
  ReleaseSink sink;
  WaveSessionManager manager;
  std::latch started(1), hold(1);
  manager.release_later(ReleasedValue(sink, &started, &hold));
  started.wait();
  // The backlog fills; the values after it go to the blocking pool.
  constexpr std::size_t kMore = kMaxPendingReleases + 2;
  for (std::size_t i = 0; i < kMore; ++i) manager.release_later(ReleasedValue(sink));
  sink.wait_for(2);  // the pool freed the two that overflowed while the release thread is held
  hold.count_down();
  sink.wait_for(1 + kMore);
  std::lock_guard lock(sink.m);
  const std::string release_thread = std::string(kWaveReleaseThreadName).substr(0, 15);
  std::size_t on_release_thread = 0, on_pool = 0;
  for (const auto& [name, nice] : sink.freed) {
    if (name == release_thread) {
      ++on_release_thread;
    } else if (name.starts_with(kWaveBlockingThreadPrefix)) {
      ++on_pool;
    }
  }
  EXPECT_EQ(on_release_thread, 1 + kMaxPendingReleases);
  EXPECT_EQ(on_pool, 2U);
}

}  // namespace
}  // namespace vd::wave_session
