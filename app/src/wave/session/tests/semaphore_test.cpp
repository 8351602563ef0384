#include "wave/session/analysis_semaphore.hpp"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace vd::wave_session
