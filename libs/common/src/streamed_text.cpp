/*
 * Passes on numbered text pieces, put in any order, by ascending index. A piece waits until all
 * lower ones have arrived, then becomes ready. A taker that finds nothing leaves a callback, run
 * once when pieces, the end or a failure can be taken.
 */
#include "common/streamed_text.hpp"

#include <utility>

namespace vd {

std::function<void()> StreamedText::advance_locked() {
  for (auto it = waiting_.find(next_); it != waiting_.end(); it = waiting_.find(next_)) {
    ready_.push_back(std::move(it->second));
    waiting_.erase(it);
    ++next_;
  }
  const bool something = !ready_.empty() || failure_ || (count_ && next_ >= *count_);
  if (!something || !wake_) return nullptr;
  return std::exchange(wake_, nullptr);
}

void StreamedText::put(std::size_t index, std::string piece) {
  std::function<void()> wake;
  {
    const std::lock_guard lock(mutex_);
    // Indexes below next_ have already moved on; a repeat of one still waiting replaces it.
    if (failure_ || index < next_) return;
    waiting_.insert_or_assign(index, std::move(piece));
    wake = advance_locked();
  }
  // Called after unlocking, because the callback may call take_or_wait(), which locks the same
  // mutex.
  if (wake) wake();
}

void StreamedText::finish(std::size_t count) {
  std::function<void()> wake;
  {
    const std::lock_guard lock(mutex_);
    count_ = count;
    wake = advance_locked();
  }
  if (wake) wake();
}

void StreamedText::fail(std::string what) {
  std::function<void()> wake;
  {
    const std::lock_guard lock(mutex_);
    if (failure_) return;
    failure_ = std::move(what);
    waiting_.clear();
    wake = advance_locked();
  }
  if (wake) wake();
}

std::optional<StreamedText::Taken> StreamedText::take_or_wait(std::function<void()> wake) {
  const std::lock_guard lock(mutex_);
  Taken taken;
  if (failure_) {
    if (failure_taken_) return taken;  // told once; nothing more comes
    failure_taken_ = true;
    taken.failure = failure_;
    ready_.clear();
    return taken;
  }
  taken.pieces = std::move(ready_);
  ready_.clear();
  // With a count of 3, done holds once pieces 0 to 2 have moved and next_ is 3.
  taken.done = count_ && next_ >= *count_;
  if (taken.pieces.empty() && !taken.done) {
    wake_ = std::move(wake);
    return std::nullopt;
  }
  return taken;
}

}  // namespace vd
