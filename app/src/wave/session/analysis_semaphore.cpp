#include "wave/session/analysis_semaphore.hpp"

#include <condition_variable>

namespace vd::wave_session {

void AnalysisSemaphore::Permit::release() {
  if (auto owner = std::move(owner_)) owner->give_back();
}

std::shared_ptr<AnalysisSemaphore> AnalysisSemaphore::create(std::size_t permits) {
  return std::make_shared<AnalysisSemaphore>(permits);
}

void AnalysisSemaphore::acquire(std::function<void(Permit)> on_permit) {
  {
    std::lock_guard lock(mutex_);
    if (available_ == 0 || !waiters_.empty()) {
      waiters_.push_back(std::move(on_permit));
      return;
    }
    --available_;
  }
  on_permit(Permit(shared_from_this()));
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
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return got.has_value(); });
  return std::move(*got);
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

void AnalysisSemaphore::give_back() {
  std::function<void(Permit)> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The permit passes to the oldest waiter without ever being free.
  next(Permit(shared_from_this()));
}

}  // namespace vd::wave_session
