// WaveSessionManager: the one application-wide object of the wave layer. It
// admits requests (a newer request under the same key supersedes the older),
// keeps per key the last accepted constraint revision, bounds wave
// computations to two at a time, and owns the result cache.
//
// Requests are cooperative: nothing is interrupted from outside; the command
// tasks ask ensure_request_current at their checkpoints and the workers
// check_request_cancelled between stages.
//
// Lock order: registry before cache; nothing takes the registry while holding
// the cache, and neither is held together with the replay engine's lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "wave/session/analysis_semaphore.hpp"
#include "wave/session/blocking_pool.hpp"
#include "wave/session/command_error.hpp"
#include "wave/session/release_queue.hpp"
#include "wave/session/request.hpp"
#include "wave/session/result_cache.hpp"

namespace vd::wave_session {

inline constexpr std::size_t kMaxActiveRequests = 32;
inline constexpr std::size_t kAnalysisPermits = 2;
inline constexpr std::string_view kStaleRevisionText = "wave constraint revision is stale";

class WaveSessionManager {
 public:
  using Clock = std::function<WaveClock::time_point()>;

  // `clock` (the steady clock when empty) is read for frame idle times.
  explicit WaveSessionManager(WaveCacheLimits limits = {}, Clock clock = {});
  ~WaveSessionManager();
  WaveSessionManager(const WaveSessionManager&) = delete;
  WaveSessionManager& operator=(const WaveSessionManager&) = delete;

  // Registers a request under `key`. With a revision, a revision older than
  // the key's last accepted one, or equal with another fingerprint, is
  // refused with STALE_CONSTRAINT_REVISION and changes nothing. Without a
  // revision it always succeeds.
  WaveCommandResult<WaveRequestTicket> begin_request(WaveRequestKey key,
                                                     const std::optional<WaveConstraintRevision>& revision);
  WaveCommandResult<WaveRequestTicket> begin_unconstrained_request(WaveRequestKey key);

  // REQUEST_CANCELLED for a cancelled token, STALE_REQUEST for a superseded
  // one or when the key's entry holds another generation (or none).
  WaveCommandStatus ensure_request_current(const WaveRequestKey& key, const WaveRequestTicket& ticket) const;

  // Stores a result and the request key's frame entry while the request is
  // current (checked under the registry lock, in the same hold as the store).
  WaveCommandStatus store_result(const WaveRequestKey& request_key, const WaveRequestTicket& ticket,
                                 WaveResultKey result_key, WaveCachedResult result,
                                 std::optional<WaveFrameCacheEntry> frames);

  // Cancels the project's requests and forgets its scopes, results and frame
  // entries. Harmless to repeat.
  void release_project(std::uint64_t project_id);
  // At shutdown, before the blocking pool is joined: every running request is
  // cancelled and requests begun afterwards start cancelled, so exit never
  // waits for a whole analysis.
  void cancel_all();
  // At exit: cancel_all, then the blocking pool answers its queued jobs and
  // joins its threads once the running ones have stopped at their next check;
  // last, what still waits to be released is freed on the calling thread.
  void shutdown();

  // Lets go of `value` off every request's path: on the release thread, or
  // on a pool thread while that one's backlog is full.
  template <class T>
    requires(!std::is_lvalue_reference_v<T>)
  void release_later(T&& value) {
    if (releases_.release(std::move(value))) return;
    pool_->submit(WaveRequestToken{}, [kept = std::move(value)] {}, [](WaveCommandError) {});
  }

  AnalysisSemaphore& analysis_semaphore() { return *semaphore_; }
  WaveBlockingPool& blocking_pool() { return *pool_; }
  std::shared_ptr<AnalysisSemaphore> shared_analysis_semaphore() const { return semaphore_; }

  // Runs `f` on the cache under the cache lock.
  template <class F>
  decltype(auto) with_cache(F&& f) {
    std::lock_guard lock(cache_mutex_);
    return std::forward<F>(f)(cache_);
  }
  WaveClock::time_point now() const { return clock_ ? clock_() : WaveClock::now(); }

  std::size_t active_request_count() const;
  std::optional<WaveConstraintScope> constraint_scope(const WaveRequestKey& key) const;

 private:
  struct ActiveRequest {
    WaveRequestToken token;
    std::uint64_t generation = 0;
  };

  // With the registry held: the entry to make room for a new key, the one with
  // the smallest generation, whether its request still runs or not.
  std::unordered_map<WaveRequestKey, ActiveRequest, WaveRequestKeyHash>::iterator eviction_victim();
  WaveCommandStatus check_current_locked(const WaveRequestKey& key, const WaveRequestTicket& ticket) const;
  // After tokens were flipped: answers the permit waiters and queued jobs of
  // the requests that left running.
  void wake_abandoned();

  std::shared_ptr<AnalysisSemaphore> semaphore_;
  std::unique_ptr<WaveBlockingPool> pool_;
  WaveReleaseQueue releases_;
  std::atomic<std::uint64_t> next_generation_{0};
  std::atomic<bool> closed_{false};

  mutable std::mutex registry_mutex_;
  std::unordered_map<WaveRequestKey, ActiveRequest, WaveRequestKeyHash> active_;
  std::unordered_map<WaveRequestKey, WaveConstraintScope, WaveRequestKeyHash> scopes_;

  std::mutex cache_mutex_;
  WaveResultCache cache_;
  Clock clock_;
};

}  // namespace vd::wave_session
