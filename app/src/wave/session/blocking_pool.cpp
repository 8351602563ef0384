/*
 * Runs queued jobs on a bounded set of threads that are started on demand. One mutex guards the
 * queue, the thread list, the idle count and the stop flag; jobs and their answers run outside it.
 * A job's token is examined when it is submitted, when a thread takes it and on wake_abandoned,
 * and an ended request gets an error instead of a run. Closing empties the queue before shutdown
 * joins the threads.
 */
#include "wave/session/blocking_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>

namespace vd::wave_session {

// At least one thread is allowed; with a limit of 0 submit could never start one and jobs would
// stay queued.
WaveBlockingPool::WaveBlockingPool(std::size_t max_threads) : max_threads_(std::max<std::size_t>(1, max_threads)) {}

WaveBlockingPool::~WaveBlockingPool() { shutdown(); }

std::optional<WaveCommandError> WaveBlockingPool::abandon_reason(const WaveRequestToken& token) {
  if (!token) return std::nullopt;
  switch (request_state(token)) {
    case WaveRequestState::Running: return std::nullopt;
    case WaveRequestState::Superseded: return WaveCommandError::superseded();
    case WaveRequestState::Cancelled: break;
  }
  return WaveCommandError::cancelled();
}

void WaveBlockingPool::answer(Job job, WaveCommandError why) {
  // What the job owns (a permit) goes back before its waiter hears the answer.
  job.run = {};
  job.abandoned(std::move(why));
}

void WaveBlockingPool::submit(WaveRequestToken token, dispatch::Task job,
                              std::function<void(WaveCommandError)> abandoned) {
  Job entry{std::move(token), std::move(job), std::move(abandoned)};
  std::optional<WaveCommandError> refused;
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock: a token flipped after this point is seen by the
    // wake_abandoned call that follows the flip.
    if (stopping_) {
      refused = WaveCommandError::cancelled();
    } else if (auto why = abandon_reason(entry.token)) {
      refused = std::move(why);
    } else {
      queue_.push_back(std::move(entry));
      // A notified thread counts as idle until it regains the mutex, so idle threads are compared
      // with queued jobs, not with zero. One idle thread and one job need only a notify; a second
      // job submitted before that thread wakes makes 1 < 2 and starts another thread.
      if (idle_ < queue_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back([this, n = threads_.size() + 1] {
          const std::string name = std::string(kWaveBlockingThreadPrefix) + std::to_string(n);
          // The prefix takes 12 of the 15 characters, which leaves room for three digits.
          pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());  // Linux thread-name limit
          thread_main();
        });
      } else {
        wake_.notify_one();
      }
      return;
    }
  }
  answer(std::move(entry), std::move(*refused));
}

void WaveBlockingPool::thread_main() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Checked again because the token may have changed while the job was queued.
    if (auto why = abandon_reason(job.token)) {
      answer(std::move(job), std::move(*why));
    } else {
      job.run();
    }
    job = {};  // before the lock: whatever the job owned is released outside it
    lock.lock();
  }
}

void WaveBlockingPool::wake_abandoned() {
  std::vector<std::pair<Job, WaveCommandError>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (auto why = abandon_reason(it->token)) {
        ended.emplace_back(std::move(*it), std::move(*why));
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [job, why] : ended) answer(std::move(job), std::move(why));
}

void WaveBlockingPool::close() {
  std::deque<Job> left;
  {
    std::lock_guard lock(mutex_);
    // Setting the flag and taking the queue under one lock leaves no gap in which submit could add
    // a job that nobody answers.
    stopping_ = true;
    left.swap(queue_);
  }
  wake_.notify_all();
  for (auto& job : left) answer(std::move(job), WaveCommandError::cancelled());
}

void WaveBlockingPool::shutdown() {
  close();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined outside the mutex, because each worker needs it to see the stop flag
    // and leave. Afterwards the list is empty, so a repeated call, as from the destructor, joins
    // nothing.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

std::size_t WaveBlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t WaveBlockingPool::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace vd::wave_session
