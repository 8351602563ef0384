// AnalysisSemaphore: bounds the wave computations that run at once (analysis,
// manual count, teaching, global chunk). Waiters are served strictly first
// come, first served; a permit given back goes straight to the oldest waiter,
// so a steady stream of newcomers cannot overtake it.
//
// A permit is an owned value: moved into a worker's closure, it returns when
// the closure ends, even when the command that asked for it stopped waiting.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vd::wave_session {

class AnalysisSemaphore : public std::enable_shared_from_this<AnalysisSemaphore> {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : owner_(std::move(o.owner_)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        owner_ = std::move(o.owner_);
      }
      return *this;
    }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

    bool held() const { return owner_ != nullptr; }
    void release();

   private:
    friend class AnalysisSemaphore;
    explicit Permit(std::shared_ptr<AnalysisSemaphore> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<AnalysisSemaphore> owner_;
  };

  // Build through this so that permits can keep the semaphore alive.
  static std::shared_ptr<AnalysisSemaphore> create(std::size_t permits);

  // Hands a permit to `on_permit`: on the calling thread when one is free and
  // nobody waits, otherwise later on the thread that gives one back. The
  // callback should only hand the permit on (post the work), not compute.
  void acquire(std::function<void(Permit)> on_permit);
  // Waits on the calling thread, in the same first-come order.
  Permit acquire_blocking();
  // A permit when one is free and nobody is waiting.
  std::optional<Permit> try_acquire();

  std::size_t available() const;
  std::size_t waiting() const;

  explicit AnalysisSemaphore(std::size_t permits) : available_(permits) {}

 private:
  void give_back();

  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<std::function<void(Permit)>> waiters_;
};

}  // namespace vd::wave_session
