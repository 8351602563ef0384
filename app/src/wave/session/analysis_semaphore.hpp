// AnalysisSemaphore: bounds the wave computations that run at once (analysis,
// manual count, teaching, global chunk). Waiters are served strictly first
// come, first served; a permit given back goes straight to the oldest waiter,
// so a steady stream of newcomers cannot overtake it.
//
// A permit is an owned value: moved into a worker's closure, it returns when
// the closure ends, even when the command that asked for it stopped waiting.
//
// A waiter may carry its request's token. Once that request is superseded or
// cancelled it leaves the queue and is answered at once (whoever flips the
// token calls wake_abandoned), rather than sitting behind two long analyses
// only to find out afterwards that its answer is no longer wanted.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "wave/session/command_error.hpp"
#include "wave/session/request.hpp"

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
  // As above for a request: `on_abandoned` runs instead of `on_permit` when
  // the token leaves running before a permit comes (at once when it already
  // has). Exactly one of the two runs, on the thread that decided it.
  void acquire(WaveRequestToken token, std::function<void(Permit)> on_permit, std::function<void()> on_abandoned);
  // Waits on the calling thread, in the same first-come order.
  Permit acquire_blocking();
  // Waits for a permit or for the request to end: REQUEST_CANCELLED for a
  // cancelled token, STALE_REQUEST for a superseded one.
  WaveCommandResult<Permit> acquire_blocking(const WaveRequestToken& token);
  // Drops the waiters whose request left running and answers them. Called by
  // whoever supersedes or cancels requests; cheap when nobody waits.
  void wake_abandoned();
  // A permit when one is free and nobody is waiting.
  std::optional<Permit> try_acquire();

  std::size_t available() const;
  std::size_t waiting() const;

  explicit AnalysisSemaphore(std::size_t permits) : available_(permits) {}

 private:
  struct Waiter {
    WaveRequestToken token;  // empty for a waiter that cannot be abandoned
    std::function<void(Permit)> on_permit;
    std::function<void()> on_abandoned;
    bool abandoned() const { return token && request_state(token) != WaveRequestState::Running; }
  };

  void enqueue_or_grant(Waiter waiter);
  void give_back();

  mutable std::mutex mutex_;
  std::size_t available_;
  std::deque<Waiter> waiters_;
};

}  // namespace vd::wave_session
