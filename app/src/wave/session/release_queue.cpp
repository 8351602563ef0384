#include "wave/session/release_queue.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vd::wave_session {

namespace {

// The lowest priority of the platform for the calling thread: it then runs
// when a core has nothing else to do, and only a sliver of a core when not.
// On Linux the idle policy, not only the nice value: a core that runs a
// thread of nice 19 still counts as busy when a request's helper wakes, and
// the helper then waits on the requester's core while the freeing goes on
// beside it; a core that runs only idle-policy threads is taken as free.
void lower_own_priority() {
#if defined(__linux__)
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  const sched_param param{};
  (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
#endif
}

}  // namespace

WaveReleaseQueue::WaveReleaseQueue(std::size_t max_pending) : max_pending_(std::max<std::size_t>(1, max_pending)) {}

WaveReleaseQueue::~WaveReleaseQueue() { shutdown(); }

void WaveReleaseQueue::start_locked() {
  if (thread_.joinable()) {
    wake_.notify_one();
    return;
  }
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), std::string(kWaveReleaseThreadName).substr(0, 15).c_str());
    lower_own_priority();
    thread_main();
  });
}

void WaveReleaseQueue::thread_main() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    dispatch::Task doomed = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    doomed = {};
    lock.lock();
  }
}

void WaveReleaseQueue::shutdown() {
  std::deque<dispatch::Task> left;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    left.swap(queue_);
    thread.swap(thread_);
  }
  wake_.notify_all();
  left.clear();
  if (thread.joinable()) thread.join();
}

std::size_t WaveReleaseQueue::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace vd::wave_session
