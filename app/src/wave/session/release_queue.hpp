// WaveReleaseQueue: frees what finished requests let go of (the engine trees,
// public frames and bars of the analysis before, tens of megabytes in many
// small blocks) on one thread of the lowest priority ("tarvik-wave-free",
// nice 19 and, on Linux, the idle scheduling policy), so the freeing takes
// processor time that no request is asking for instead of sharing the cores
// with the next request's engine runs and compression.
//
// The backlog is bounded: while `max_pending` values wait, a further one is
// handed back to the caller, which frees it the ordinary way. Nothing ever
// waits for a value to be freed but shutdown, which frees what is left on the
// calling thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>
#include <string_view>
#include <utility>

#include "dispatch/runtime.hpp"

namespace vd::wave_session {

// A request hands over two values (what its store replaced, and its job): the
// backlog holds the garbage of about two requests.
inline constexpr std::size_t kMaxPendingReleases = 4;
inline constexpr std::string_view kWaveReleaseThreadName = "tarvik-wave-free";

class WaveReleaseQueue {
 public:
  explicit WaveReleaseQueue(std::size_t max_pending = kMaxPendingReleases);
  ~WaveReleaseQueue();  // shutdown()
  WaveReleaseQueue(const WaveReleaseQueue&) = delete;
  WaveReleaseQueue& operator=(const WaveReleaseQueue&) = delete;

  // Takes `value` to be destroyed on the release thread and returns true at
  // once; with the backlog full or the queue shut down, leaves `value` as it
  // is and returns false.
  template <class T>
    requires(!std::is_lvalue_reference_v<T>)
  bool release(T&& value) {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= max_pending_) return false;
    // A task that is never run: destroying it destroys the value.
    queue_.emplace_back([kept = std::move(value)] {});
    start_locked();
    return true;
  }

  // Frees what waits on the calling thread and joins the release thread;
  // later values are handed back. Idempotent.
  void shutdown();

  std::size_t pending() const;

 private:
  void start_locked();
  void thread_main();

  const std::size_t max_pending_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<dispatch::Task> queue_;
  std::thread thread_;
  bool stopping_ = false;
};

}  // namespace vd::wave_session
