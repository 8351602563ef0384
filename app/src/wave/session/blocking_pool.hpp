// WaveBlockingPool: the threads that do the wave layer's blocking work (bar
// and tick reads of the frames, the engine workers, reply compression), so a
// command thread only waits and file or CPU work never runs on it.
//
// At most `max_threads` threads ("tarvik-wave-N"), started as work arrives
// and kept until shutdown; jobs are taken first come, first served.
//
// A job may carry its request's token. A job whose request was superseded or
// cancelled before a thread took it is never run: its waiter is answered at
// once (STALE_REQUEST or REQUEST_CANCELLED) when whoever flips the token calls
// wake_abandoned, or when a thread reaches it. A job that has started runs to
// its end; the engine inside it polls the same token.
//
// close() refuses new jobs and answers the queued ones REQUEST_CANCELLED;
// shutdown() closes and joins the threads once their running jobs end, so
// close, cancel the requests, then shut down (WaveSessionManager::shutdown does
// this): closing first means a thread freed by the cancellation finds nothing
// queued to start. A job must not wait for another
// job of the same pool: with every thread waiting nothing would run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "dispatch/runtime.hpp"
#include "wave/session/command_error.hpp"
#include "wave/session/request.hpp"
#include "wave/session/worker_guard.hpp"

namespace vd::wave_session {

inline constexpr std::size_t kWaveBlockingThreads = 4;
inline constexpr std::string_view kWaveBlockingThreadPrefix = "tarvik-wave-";

class WaveBlockingPool {
 public:
  explicit WaveBlockingPool(std::size_t max_threads = kWaveBlockingThreads);
  ~WaveBlockingPool();  // shutdown()
  WaveBlockingPool(const WaveBlockingPool&) = delete;
  WaveBlockingPool& operator=(const WaveBlockingPool&) = delete;

  // Runs `body` (returning a WaveCommandResult) on a pool thread and waits
  // for its result. An exception escaping `body` is answered WORKER_FAILED.
  // An empty token never abandons the job; only shutdown does. What `body`
  // owns (a permit moved into it) is released on the pool thread before the
  // waiter wakes.
  template <class F>
  auto run(WaveRequestToken token, F body) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> out;
    const auto answer = [&](R r) {
      std::lock_guard lock(m);  // notified under the lock: the waiter's frame outlives the call
      out.emplace(std::move(r));
      cv.notify_one();
    };
    submit(
        std::move(token),
        [&answer, fn = std::optional<F>(std::move(body))]() mutable {
          R r = run_guarded(*fn);
          fn.reset();
          answer(std::move(r));
        },
        [&answer](WaveCommandError why) { answer(R(vd::unexpected(std::move(why)))); });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return out.has_value(); });
    return std::move(*out);
  }

  // The asynchronous form: exactly one of `job` (on a pool thread) and
  // `abandoned` (on the thread that decided, with the reason) is called.
  void submit(WaveRequestToken token, dispatch::Task job, std::function<void(WaveCommandError)> abandoned);

  // Answers the queued jobs whose request left running. Cheap when none waits.
  void wake_abandoned();
  // Both idempotent; never call them from a job.
  void close();
  void shutdown();

  std::size_t thread_count() const;
  std::size_t queued() const;

 private:
  struct Job {
    WaveRequestToken token;
    dispatch::Task run;
    std::function<void(WaveCommandError)> abandoned;
  };

  static std::optional<WaveCommandError> abandon_reason(const WaveRequestToken& token);
  static void answer(Job job, WaveCommandError why);
  void thread_main();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace vd::wave_session
