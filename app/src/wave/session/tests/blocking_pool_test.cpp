/*
 * Checks that the pool answers each waiter, whether its job ran, threw, lost its request while
 * queued or met a shutdown. pool.run blocks until the job is answered, so tests that need several
 * jobs at once call it from std::async threads. Latches and the Gate pin the pool's threads first,
 * which makes it certain that a later job is queued and not running.
 */
#include "wave/session/blocking_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "request_endings.hpp"
#include "wave/session/session_manager.hpp"

namespace vd::wave_session {
namespace {

using IntResult = WaveCommandResult<int>;

std::string current_thread_name() {
  // Linux thread names take at most 16 bytes with the terminator, so the buffer holds any of them;
  // if the call fails, the zeroed buffer gives an empty name.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Spins without a deadline: a condition that never comes true hangs the test instead of failing
// it.
void wait_until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::yield();
}

// Holds every thread of a pool busy until released, so later jobs queue.
struct Gate {
  std::latch started;
  std::latch open{1};
  // Declared after the latches and so destroyed before them. The destructor of a std::async future
  // waits for its task, and these tasks still use both latches.
  std::vector<std::future<IntResult>> holders;

  // Returns once all the holders run at the same time, so `threads` must not exceed the pool's
  // thread count, or the wait for `started` never ends.
  Gate(WaveBlockingPool& pool, int threads) : started(threads) {
    for (int i = 0; i < threads; ++i) {
      holders.push_back(std::async(std::launch::async, [&pool, this] {
        return pool.run({}, [this]() -> IntResult {
          started.count_down();
          open.wait();
          return 0;
        });
      }));
    }
    started.wait();
  }
  void release() {
    // Set before the count down so that the destructor does not count `open` down a second time;
    // taking a latch below zero is undefined.
    released = true;
    open.count_down();
    for (auto& h : holders) EXPECT_TRUE(h.get());
  }
  ~Gate() {
    if (!released) open.count_down();  // a failed check must not leave the holders waiting
  }
  bool released = false;
};

TEST(WaveBlockingPool, WorkRunsOnNamedPoolThreadsNeverOnTheCaller) {
  WaveBlockingPool pool(2);
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  std::string name;
  // The job writes the locals by reference without a lock, which works because run returns only
  // after the job has ended.
  auto got = pool.run(new_request_token(), [&]() -> IntResult {
    ran_on = std::this_thread::get_id();
    name = current_thread_name();
    return 42;
  });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 42);
  EXPECT_NE(ran_on, caller);
  EXPECT_EQ(name, "tarvik-wave-1");

  // More concurrent jobs than threads: all finish, on at most two threads.
  std::mutex m;
  std::set<std::thread::id> seen;
  std::vector<std::future<IntResult>> waiting;
  for (int i = 0; i < 8; ++i) {
    // Each job returns its own index, captured by value, so an answer handed to the wrong waiter
    // would show in the loop below.
    waiting.push_back(std::async(std::launch::async, [&, i] {
      return pool.run({}, [&, i]() -> IntResult {
        std::lock_guard lock(m);
        seen.insert(std::this_thread::get_id());
        return i;
      });
    }));
  }
  for (int i = 0; i < 8; ++i) {
    auto r = waiting[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, i);
  }
  EXPECT_LE(seen.size(), 2u);
  EXPECT_EQ(seen.count(caller), 0u);
  EXPECT_LE(pool.thread_count(), 2u);
}

TEST(WaveBlockingPool, AJobThatThrowsIsAnsweredWorkerFailedAndThePoolGoesOn) {
  // With a single thread, the second job can succeed only if the throw neither ended that thread
  // for good nor left it stuck.
  WaveBlockingPool pool(1);
  auto failed = pool.run({}, []() -> IntResult { throw std::logic_error("broken invariant"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, WaveErrorCode::WorkerFailed);
  auto next = pool.run({}, []() -> IntResult { return 7; });
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 7);
}

TEST(WaveBlockingPool, WhatAJobOwnsIsReleasedBeforeItsWaiterWakes) {
  WaveSessionManager manager;
  auto permit = manager.analysis_semaphore().acquire_blocking();
  EXPECT_EQ(manager.analysis_semaphore().available(), 1u);
  // The job's closure owns the permit. One of two is free while it lives; finding two free right
  // after run returns, without any waiting, shows that the closure was destroyed before the
  // answer.
  auto got = manager.blocking_pool().run({}, [held = std::move(permit)]() -> IntResult { return held.held() ? 1 : 0; });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 1);
  EXPECT_EQ(manager.analysis_semaphore().available(), 2u);
}

// Every pool thread is held by a job that cannot finish yet, so a queued job
// that answers did so because its request ended, and its body never ran.
TEST(WaveBlockingPool, AQueuedJobOfAnEndedRequestIsAnsweredAtOnceAndNeverRuns) {
  for (const auto& c : testing::request_endings()) {
    SCOPED_TRACE(c.name);
    WaveSessionManager manager;
    auto& pool = manager.blocking_pool();
    // Declared after the manager, so the gate is destroyed first and opens before the manager's
    // destructor joins the pool's threads.
    Gate gate(pool, static_cast<int>(kWaveBlockingThreads));
    const auto key = analysis_key("main", 7, 3);
    auto ticket = manager.begin_unconstrained_request(key);
    ASSERT_TRUE(ticket);
    std::atomic<bool> ran{false};
    auto answer = std::async(std::launch::async, [&] {
      return pool.run(ticket->token, [&]() -> IntResult {
        ran = true;
        return 1;
      });
    });
    // Without this wait the request could end before the job is queued, and the test would take
    // the path of the last block below instead.
    wait_until([&] { return pool.queued() == 1; });

    c.end_request(manager, key);
    auto got = answer.get();  // answered while every thread is still held
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.expected);
    EXPECT_EQ(pool.queued(), 0u);
    // `ran` is read only after the threads are let go, since no queued job could have started
    // before that.
    gate.release();
    EXPECT_FALSE(ran);
  }

  // A request that ended before its job was handed over is never queued.
  WaveBlockingPool pool(1);
  auto token = new_request_token(WaveRequestState::Superseded);
  bool ran = false;
  auto got = pool.run(token, [&]() -> IntResult {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, WaveErrorCode::StaleRequest);
  EXPECT_FALSE(ran);
}

// The running job polls its token as the engine does; shutdown cancels it,
// answers the queued jobs without running them and joins.
TEST(WaveBlockingPool, ShutdownWithWorkQueuedAnswersEveryWaiterAndJoins) {
  WaveSessionManager manager;
  auto& pool = manager.blocking_pool();
  auto& sem = manager.analysis_semaphore();
  std::vector<std::future<IntResult>> running;
  std::latch started(static_cast<std::ptrdiff_t>(kWaveBlockingThreads));
  for (std::size_t i = 0; i < kWaveBlockingThreads; ++i) {
    // A symbol per request keeps the keys apart; under one key each new request would supersede
    // the one before and end its job too early.
    auto ticket = manager.begin_unconstrained_request(analysis_key("s" + std::to_string(i), 1, 3));
    ASSERT_TRUE(ticket);
    running.push_back(std::async(std::launch::async, [&, token = ticket->token] {
      // At most kAnalysisPermits of these jobs can win a permit. The count at the end of the test
      // shows that those permits came back with the jobs.
      return pool.run(token, [&, token, permit = sem.try_acquire()]() -> IntResult {
        started.count_down();
        while (check_request_cancelled(token)) std::this_thread::yield();
        return vd::unexpected(WaveCommandError::cancelled());
      });
    }));
  }
  started.wait();
  std::atomic<int> queued_ran{0};
  std::vector<std::future<IntResult>> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(std::async(std::launch::async, [&] {
      // These jobs carry no request's token, so cancelling the requests cannot answer them; the
      // pool's own shutdown has to.
      return pool.run({}, [&]() -> IntResult {
        ++queued_ran;
        return 0;
      });
    }));
  }
  wait_until([&] { return pool.queued() == 3; });

  manager.shutdown();
  EXPECT_EQ(pool.thread_count(), 0u);
  for (auto& f : running) {
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, WaveErrorCode::RequestCancelled);
  }
  for (auto& f : queued) {
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, WaveErrorCode::RequestCancelled);
  }
  EXPECT_EQ(queued_ran.load(), 0);
  EXPECT_EQ(sem.available(), kAnalysisPermits);

  // After shutdown nothing runs; the caller is answered at once.
  auto late = pool.run({}, []() -> IntResult { return 1; });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, WaveErrorCode::RequestCancelled);
}

}  // namespace
}  // namespace vd::wave_session
