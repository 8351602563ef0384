#include "wave/session/analysis_semaphore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <latch>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "request_endings.hpp"
#include "wave/session/session_manager.hpp"

namespace vd::wave_session {
namespace {

TEST(AnalysisSemaphore, WaitersAreServedFirstComeAndNewcomersQueueBehindThem) {
  auto sem = AnalysisSemaphore::create(2);
  auto a = sem->try_acquire();
  auto b = sem->try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(sem->try_acquire());

  std::vector<int> order;
  std::vector<AnalysisSemaphore::Permit> got;
  for (int i = 0; i < 3; ++i) {
    sem->acquire([&, i](AnalysisSemaphore::Permit p) {
      order.push_back(i);
      got.push_back(std::move(p));
    });
  }
  EXPECT_EQ(sem->waiting(), 3u);
  a->release();
  EXPECT_EQ(order, (std::vector<int>{0}));
  // A free permit would be taken by the queue first, never by a newcomer.
  EXPECT_FALSE(sem->try_acquire());
  b.reset();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  // Waiter 0's permit passes on to waiter 2 without ever being free.
  AnalysisSemaphore::Permit first = std::move(got.front());
  first.release();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(sem->available(), 0u);
  std::vector<AnalysisSemaphore::Permit> done = std::move(got);
  done.clear();
  EXPECT_EQ(sem->available(), 2u);
}

TEST(AnalysisSemaphore, PermitMovedIntoAClosureReturnsWhenTheClosureEnds) {
  auto sem = AnalysisSemaphore::create(2);
  {
    auto job = [permit = sem->acquire_blocking()] { return permit.held(); };
    EXPECT_EQ(sem->available(), 1u);
    EXPECT_TRUE(job());
  }
  EXPECT_EQ(sem->available(), 2u);
}

// Both permits are held by workers that cannot finish (their latch is never
// opened before the check), so a waiter that answers did so because its
// request ended, not because a permit came free.
TEST(AnalysisSemaphore, AWaitingRequestAnswersAsSoonAsItIsSupersededOrCancelled) {
  for (const auto& c : testing::request_endings()) {
    SCOPED_TRACE(c.name);
    WaveSessionManager manager;
    auto& sem = manager.analysis_semaphore();
    std::latch finish(1);
    std::vector<std::jthread> workers;
    for (int i = 0; i < 2; ++i) {
      auto permit = sem.acquire_blocking();
      workers.emplace_back([&finish, p = std::move(permit)] { finish.wait(); });
    }
    const auto key = validation_key("main", 7, 3);
    auto ticket = manager.begin_unconstrained_request(key);
    ASSERT_TRUE(ticket);
    auto answer = std::async(std::launch::async, [&] { return sem.acquire_blocking(ticket->token); });
    while (sem.waiting() == 0) std::this_thread::yield();

    c.end_request(manager, key);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto got = answer.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.expected);
    EXPECT_EQ(sem.waiting(), 0u);
    EXPECT_EQ(sem.available(), 0u);  // both workers still run
    finish.count_down();
    workers.clear();
    EXPECT_EQ(sem.available(), 2u);  // the answered waiter took nothing
  }
}

TEST(AnalysisSemaphore, AReturnedPermitSkipsEndedWaitersAndServesTheNextLiveOne) {
  auto sem = AnalysisSemaphore::create(1);
  auto held = sem->try_acquire();
  ASSERT_TRUE(held);
  std::vector<std::string> events;
  std::vector<AnalysisSemaphore::Permit> got;
  auto ended = new_request_token();
  auto live = new_request_token();
  sem->acquire(ended, [&](AnalysisSemaphore::Permit) { events.push_back("ended served"); },
               [&] { events.push_back("ended answered"); });
  sem->acquire(live, [&](AnalysisSemaphore::Permit p) {
    events.push_back("live served");
    got.push_back(std::move(p));
  }, [&] { events.push_back("live answered"); });
  // Flipped without a wake call: the hand-over itself must notice.
  ASSERT_TRUE(leave_running(ended, WaveRequestState::Cancelled));
  held->release();
  EXPECT_EQ(events, (std::vector<std::string>{"ended answered", "live served"}));

  // A request that ended before it asked is answered at once, permit or not.
  got.clear();
  EXPECT_EQ(sem->available(), 1u);
  sem->acquire(ended, [&](AnalysisSemaphore::Permit) { events.push_back("late served"); },
               [&] { events.push_back("late answered"); });
  EXPECT_EQ(events.back(), "late answered");
  EXPECT_EQ(sem->available(), 1u);
}

}  // namespace
}  // namespace vd::wave_session
