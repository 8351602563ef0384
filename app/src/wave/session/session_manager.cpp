/*
 * Admits wave requests, ends them, and lets a result into the cache only while its request is
 * still the current one. begin_request hands out a ticket holding a token and a generation;
 * ensure_request_current and store_result test both, the token for an ended state and the
 * generation against the key's entry in active_. Ending a request takes two steps: its token is
 * flipped under the registry lock, then its waiters are woken once that lock is dropped. The
 * registry mutex guards active_ and scopes_, and the cache has a mutex of its own.
 */
#include "wave/session/session_manager.hpp"

#include <vector>

namespace vd::wave_session {

WaveSessionManager::WaveSessionManager(WaveCacheLimits limits, Clock clock)
    : semaphore_(AnalysisSemaphore::create(kAnalysisPermits)),
      pool_(std::make_unique<WaveBlockingPool>()),
      cache_(limits),
      clock_(std::move(clock)) {}

// Runs again after an explicit shutdown, so each step of shutdown must bear being repeated.
WaveSessionManager::~WaveSessionManager() { shutdown(); }

void WaveSessionManager::wake_abandoned() {
  semaphore_->wake_abandoned();
  pool_->wake_abandoned();
}

WaveCommandResult<WaveRequestTicket> WaveSessionManager::begin_request(
    WaveRequestKey key, const std::optional<WaveConstraintRevision>& revision) {
  // A closed manager still registers the request and hands out a ticket, but the token is
  // cancelled from the start, so the first ensure_request_current on it fails.
  WaveRequestToken token = new_request_token(closed_.load(std::memory_order_acquire) ? WaveRequestState::Cancelled
                                                                                     : WaveRequestState::Running);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(registry_mutex_);
    if (revision) {
      auto scope = scopes_.find(key);
      if (scope != scopes_.end()) {
        // With revision 5 and fingerprint A accepted last, 6 passes with any fingerprint and 5
        // with A passes again, while 5 with B and 4 are refused. The refusal returns before a
        // generation is drawn, so the request already active under the key stays current.
        const bool newer = revision->revision > scope->second.revision;
        const bool same = revision->revision == scope->second.revision &&
                          revision->fingerprint == scope->second.fingerprint;
        if (!newer && !same) {
          return vd::unexpected(WaveCommandError::make(WaveErrorCode::StaleConstraintRevision,
                                                       WaveErrorHandling::Discard, kStaleRevisionText));
        }
        scope->second = WaveConstraintScope{revision->revision, revision->fingerprint};
      } else {
        scopes_.emplace(key, WaveConstraintScope{revision->revision, revision->fingerprint});
      }
    }
    // Drawn under the registry lock, so generations rise in the order of registration, which
    // eviction_victim relies on. The first one is 1.
    generation = next_generation_.fetch_add(1, std::memory_order_relaxed) + 1;
    // try_emplace leaves an existing entry as it is, so the older token can still be flipped
    // before the entry is overwritten.
    auto [it, inserted] = active_.try_emplace(key, ActiveRequest{token, generation});
    if (!inserted) {
      leave_running(it->second.token, WaveRequestState::Superseded);
      it->second = ActiveRequest{token, generation};
    }
    // The request just added has the largest generation and is never the victim: a 33rd key pushes
    // out the oldest of the other 32. The victim's scope goes too, so its key later accepts any
    // revision as if new.
    while (active_.size() > kMaxActiveRequests) {
      auto victim = eviction_victim();
      leave_running(victim->second.token, WaveRequestState::Superseded);
      scopes_.erase(victim->first);
      active_.erase(victim);
    }
  }
  // Outside the registry lock: an answered waiter may come back into it.
  wake_abandoned();
  {
    std::lock_guard lock(cache_mutex_);
    cache_.expire_idle_frames(now());
  }
  return WaveRequestTicket{std::move(token), generation};
}

WaveCommandResult<WaveRequestTicket> WaveSessionManager::begin_unconstrained_request(WaveRequestKey key) {
  return begin_request(std::move(key), std::nullopt);
}

std::unordered_map<WaveRequestKey, WaveSessionManager::ActiveRequest, WaveRequestKeyHash>::iterator
WaveSessionManager::eviction_victim() {
  // For an empty map this returns end(), which the caller must not dereference; it asks only while
  // the map is above its limit.
  auto oldest = active_.begin();
  for (auto it = active_.begin(); it != active_.end(); ++it) {
    if (it->second.generation < oldest->second.generation) oldest = it;
  }
  return oldest;
}

WaveCommandStatus WaveSessionManager::check_current_locked(const WaveRequestKey& key,
                                                           const WaveRequestTicket& ticket) const {
  // A missing entry means the key was evicted or its project released, another generation that a
  // newer request took the key. Both answer as superseded.
  auto it = active_.find(key);
  if (it == active_.end() || it->second.generation != ticket.generation) {
    return vd::unexpected(WaveCommandError::superseded());
  }
  return {};
}

WaveCommandStatus WaveSessionManager::ensure_request_current(const WaveRequestKey& key,
                                                             const WaveRequestTicket& ticket) const {
  // The token is asked first because it tells cancelled from superseded. release_project erases
  // the entry, so the registry alone would report a cancelled request as superseded.
  switch (request_state(ticket.token)) {
    case WaveRequestState::Cancelled: return vd::unexpected(WaveCommandError::cancelled());
    case WaveRequestState::Superseded: return vd::unexpected(WaveCommandError::superseded());
    case WaveRequestState::Running: break;
  }
  std::lock_guard lock(registry_mutex_);
  return check_current_locked(key, ticket);
}

WaveCommandStatus WaveSessionManager::store_result(const WaveRequestKey& request_key, const WaveRequestTicket& ticket,
                                                   WaveResultKey result_key, WaveCachedResult result,
                                                   std::optional<WaveFrameCacheEntry> frames) {
  // Spares an ended request both locks. The check under the registry lock still decides, since the
  // request can be replaced right after this one.
  switch (request_state(ticket.token)) {
    case WaveRequestState::Cancelled: return vd::unexpected(WaveCommandError::cancelled());
    case WaveRequestState::Superseded: return vd::unexpected(WaveCommandError::superseded());
    case WaveRequestState::Running: break;
  }
  WaveRetiredEntries retired;
  {
    std::lock_guard registry(registry_mutex_);
    VD_TRY(check_current_locked(request_key, ticket));
    std::lock_guard cache(cache_mutex_);
    // The clock is read with both locks held, so an injected clock must not call back into the
    // manager.
    retired = cache_.store(std::move(result_key), std::move(result), request_key, std::move(frames), now());
  }
  // Freeing the replaced answers and runs is no part of answering this request.
  if (!retired.empty()) release_later(std::move(retired));
  return {};
}

void WaveSessionManager::release_project(std::uint64_t project_id) {
  {
    std::lock_guard lock(registry_mutex_);
    std::erase_if(active_, [&](const auto& entry) {
      if (entry.first.project_id != project_id) return false;
      leave_running(entry.second.token, WaveRequestState::Cancelled);
      return true;
    });
    std::erase_if(scopes_, [&](const auto& entry) { return entry.first.project_id == project_id; });
  }
  wake_abandoned();
  // The purge can follow after the registry lock is dropped: a store that came earlier is removed
  // here, and a later one by a cancelled request finds no entry and is refused.
  std::lock_guard lock(cache_mutex_);
  cache_.release_project(project_id);
}

void WaveSessionManager::cancel_all() {
  closed_.store(true, std::memory_order_release);
  {
    std::lock_guard lock(registry_mutex_);
    // The entries stay in active_, unlike in release_project; the flipped tokens are enough to
    // fail later checks.
    for (auto& [key, entry] : active_) leave_running(entry.token, WaveRequestState::Cancelled);
  }
  wake_abandoned();
}

void WaveSessionManager::shutdown() {
  // Closed before the cancellation: a job that ends because of it must not
  // free its thread to start one that was still queued.
  pool_->close();
  cancel_all();
  pool_->shutdown();
  releases_.shutdown();
}

std::size_t WaveSessionManager::active_request_count() const {
  std::lock_guard lock(registry_mutex_);
  return active_.size();
}

std::optional<WaveConstraintScope> WaveSessionManager::constraint_scope(const WaveRequestKey& key) const {
  std::lock_guard lock(registry_mutex_);
  auto it = scopes_.find(key);
  if (it == scopes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vd::wave_session
