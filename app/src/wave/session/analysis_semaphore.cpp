/*
 * Hands out a fixed number of permits through callbacks, with a mutex guarding the free count and
 * a first-come queue. A request either takes a free permit at once or is queued, and a returning
 * permit goes to the next live waiter before the count can rise. Blocking calls are built on the
 * callback form with a local condition variable. Callbacks are collected under the mutex but run
 * after it is released, since they may re-enter the semaphore.
 */
#include "wave/session/analysis_semaphore.hpp"

#include <condition_variable>
#include <vector>

namespace vd::wave_session {

// Moving the owner out first leaves this permit empty, so a second release or the destructor gives
// nothing back twice. The local pointer also keeps the semaphore alive until give_back returns.
void AnalysisSemaphore::Permit::release() {
  if (auto owner = std::move(owner_)) owner->give_back();
}

std::shared_ptr<AnalysisSemaphore> AnalysisSemaphore::create(std::size_t permits) {
  return std::make_shared<AnalysisSemaphore>(permits);
}

void AnalysisSemaphore::acquire(std::function<void(Permit)> on_permit) {
  enqueue_or_grant(Waiter{{}, std::move(on_permit), {}});
}

void AnalysisSemaphore::acquire(WaveRequestToken token, std::function<void(Permit)> on_permit,
                                std::function<void()> on_abandoned) {
  enqueue_or_grant(Waiter{std::move(token), std::move(on_permit), std::move(on_abandoned)});
}

void AnalysisSemaphore::enqueue_or_grant(Waiter waiter) {
  bool abandoned = false;
  {
    std::lock_guard lock(mutex_);
    // Checked under the lock: a token flipped after this point is seen by
    // the wake_abandoned call that follows the flip.
    if (waiter.abandoned()) {
      abandoned = true;
    } else if (available_ == 0 || !waiters_.empty()) {
      waiters_.push_back(std::move(waiter));
      return;
    } else {
      --available_;
    }
  }
  // The mutex is free here because a callback may drop its permit immediately, and that calls
  // give_back, which locks the same non-recursive mutex.
  if (abandoned) {
    waiter.on_abandoned();
  } else {
    waiter.on_permit(Permit(shared_from_this()));
  }
}

AnalysisSemaphore::Permit AnalysisSemaphore::acquire_blocking() {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Permit> got;
  acquire([&](Permit p) {
    std::lock_guard lock(m);
    got.emplace(std::move(p));
    cv.notify_one();
  });
  // Locked only after acquire returns: a free permit runs the callback on this very thread, and
  // that callback locks m itself. The predicate then holds already and the wait ends at once.
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return got.has_value(); });
  return std::move(*got);
}

WaveCommandResult<AnalysisSemaphore::Permit> AnalysisSemaphore::acquire_blocking(const WaveRequestToken& token) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Permit> got;
  bool ended = false;
  acquire(
      token,
      [&](Permit p) {
        std::lock_guard lock(m);
        got.emplace(std::move(p));
        cv.notify_one();
      },
      [&] {
        std::lock_guard lock(m);
        ended = true;
        cv.notify_one();
      });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return got.has_value() || ended; });
  // Exactly one callback has run, so without a permit the token must have left Running, and its
  // state now selects the error.
  if (got) return std::move(*got);
  if (request_state(token) == WaveRequestState::Superseded) return vd::unexpected(WaveCommandError::superseded());
  return vd::unexpected(WaveCommandError::cancelled());
}

void AnalysisSemaphore::wake_abandoned() {
  std::vector<std::function<void()>> answers;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiters_.begin(); it != waiters_.end();) {
      if (it->abandoned()) {
        answers.push_back(std::move(it->on_abandoned));
        it = waiters_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& answer : answers) answer();
}

std::optional<AnalysisSemaphore::Permit> AnalysisSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (available_ == 0 || !waiters_.empty()) return std::nullopt;
  --available_;
  return Permit(shared_from_this());
}

std::size_t AnalysisSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t AnalysisSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

// One returned permit serves at most one waiter. With an ended A ahead of a live B, A is answered,
// B gets the permit and the count stays unchanged.
void AnalysisSemaphore::give_back() {
  std::vector<std::function<void()>> answers;
  std::function<void(Permit)> next;
  {
    std::lock_guard lock(mutex_);
    // Waiters whose request ended meanwhile are answered, not served.
    while (!waiters_.empty() && waiters_.front().abandoned()) {
      answers.push_back(std::move(waiters_.front().on_abandoned));
      waiters_.pop_front();
    }
    if (waiters_.empty()) {
      // The count rises only when the queue is empty, so free permits and queued waiters never
      // exist together.
      ++available_;
    } else {
      next = std::move(waiters_.front().on_permit);
      waiters_.pop_front();
    }
  }
  for (auto& answer : answers) answer();
  // The permit passes to the oldest waiter without ever being free.
  if (next) next(Permit(shared_from_this()));
}

}  // namespace vd::wave_session
