/*
 * Keeps finished responses and frame runs in two maps, each paired with a deque in order of use
 * (oldest at the front) and a running byte total. Lookups move their key to the back; store
 * inserts, then evicts from the front until the limits hold. Every removal goes through
 * remove_result or remove_frames, which keep map, deque and total in step. No method here takes a
 * lock, and even lookups modify the deques, so callers must not run them concurrently.
 */
#include "wave/session/result_cache.hpp"

#include <algorithm>
#include <string>

namespace vd::wave_session {
namespace {

// Tests against UINT64_MAX - b because a + b itself could wrap before being compared.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t floor_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The scan is linear in the number of entries. `key` must not refer to an element of `order`: the
// erase would invalidate it before the push.
template <class K>
void move_to_back(std::deque<K>& order, const K& key) {
  if (auto it = std::find(order.begin(), order.end(), key); it != order.end()) order.erase(it);
  order.push_back(key);
}

template <class K>
void drop_from(std::deque<K>& order, const K& key) {
  if (auto it = std::find(order.begin(), order.end(), key); it != order.end()) order.erase(it);
}

}  // namespace

// Compares everything except frame_fingerprints, which a caller does not need to know to find a
// result.
bool WaveResultKey::same_lookup_form(const WaveResultKey& o) const {
  return project_id == o.project_id && symbol == o.symbol && data_revision == o.data_revision &&
         cursor_index == o.cursor_index && visible_end_ms == o.visible_end_ms && granularity == o.granularity &&
         mapping_digest == o.mapping_digest && config_digest == o.config_digest &&
         constraint_fingerprint == o.constraint_fingerprint && constraint_revision == o.constraint_revision &&
         key_version == o.key_version;
}

// Includes frame_fingerprints, unlike same_lookup_form, so two keys of one lookup form usually
// hash differently. That is why find_result walks the map instead of probing it.
std::size_t WaveResultKeyHash::operator()(const WaveResultKey& k) const noexcept {
  std::size_t h = 0;
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  const std::hash<std::string_view> text;
  const std::hash<std::uint64_t> num;
  mix(num(k.project_id));
  mix(text(k.symbol));
  mix(text(k.data_revision));
  mix(num(k.cursor_index));
  mix(num(static_cast<std::uint64_t>(k.visible_end_ms)));
  mix(num(k.granularity));
  mix(text(k.mapping_digest));
  mix(text(k.config_digest));
  mix(k.constraint_fingerprint ? text(*k.constraint_fingerprint) : 1);
  mix(k.constraint_revision ? num(*k.constraint_revision) : 2);
  for (const std::string& f : k.frame_fingerprints) mix(text(f));
  mix(num(k.key_version));
  return h;
}

std::optional<WaveCachedResponse> WaveResultCache::lookup_result(const WaveResultKey& key) {
  auto it = results_.find(key);
  if (it == results_.end()) return std::nullopt;
  move_to_back(result_order_, key);
  return it->second.response;
}

// At most one entry can match, since store removes others of the same lookup form. The reordering
// touches only the deque, so the map iteration stays valid.
std::optional<WaveCachedResponse> WaveResultCache::find_result(const WaveResultKey& lookup_form) {
  for (auto& [key, result] : results_) {
    if (!key.same_lookup_form(lookup_form)) continue;
    move_to_back(result_order_, key);
    return result.response;
  }
  return std::nullopt;
}

std::optional<WaveFrameCacheEntry> WaveResultCache::lookup_frames(const WaveRequestKey& key,
                                                                  WaveClock::time_point now) {
  auto it = frames_.find(key);
  if (it == frames_.end()) return std::nullopt;
  // Restarts the idle period that expire_idle_frames measures.
  it->second.last_used = now;
  move_to_back(frame_order_, key);
  return it->second;
}

// `key` is used again after the map entry is erased, so it must not refer into the map or the
// deque; callers pass copies. An unknown key is ignored.
void WaveResultCache::remove_result(const WaveResultKey& key) {
  auto it = results_.find(key);
  if (it == results_.end()) return;
  result_bytes_ = floor_sub(result_bytes_, it->second.size_bytes);
  // retiring_ is set only while store runs. The response is then handed to store's caller; on
  // other paths the erase below drops it here.
  if (retiring_ != nullptr) retiring_->responses.push_back(std::move(it->second.response));
  results_.erase(it);
  drop_from(result_order_, key);
}

void WaveResultCache::remove_frames(const WaveRequestKey& key) {
  auto it = frames_.find(key);
  if (it == frames_.end()) return;
  frame_bytes_ = floor_sub(frame_bytes_, it->second.size_bytes);
  if (retiring_ != nullptr) retiring_->frame_runs.push_back(std::move(it->second.frame_runs));
  frames_.erase(it);
  drop_from(frame_order_, key);
}

// Copies the matching keys first, because remove_result erases from the map and would invalidate
// the iterator of a loop still running over it.
template <class Pred>
void WaveResultCache::remove_results_if(Pred pred) {
  std::vector<WaveResultKey> doomed;
  for (const auto& [key, result] : results_) {
    if (pred(key)) doomed.push_back(key);
  }
  for (const WaveResultKey& key : doomed) remove_result(key);
}

template <class Pred>
void WaveResultCache::remove_frames_if(Pred pred) {
  std::vector<WaveRequestKey> doomed;
  for (const auto& [key, entry] : frames_) {
    if (pred(key, entry)) doomed.push_back(key);
  }
  for (const WaveRequestKey& key : doomed) remove_frames(key);
}

// Keeps only the given revision of this project and leaves other projects alone; evict_revision is
// the reverse and drops just that revision.
void WaveResultCache::evict_stale_revisions(std::uint64_t project_id, std::string_view data_revision) {
  remove_results_if([&](const WaveResultKey& k) { return k.project_id == project_id && k.data_revision != data_revision; });
  remove_frames_if([&](const WaveRequestKey& k, const WaveFrameCacheEntry& e) {
    return k.project_id == project_id && e.data_revision != data_revision;
  });
}

void WaveResultCache::evict_revision(std::uint64_t project_id, std::string_view data_revision) {
  remove_results_if([&](const WaveResultKey& k) { return k.project_id == project_id && k.data_revision == data_revision; });
  remove_frames_if([&](const WaveRequestKey& k, const WaveFrameCacheEntry& e) {
    return k.project_id == project_id && e.data_revision == data_revision;
  });
}

void WaveResultCache::release_project(std::uint64_t project_id) {
  remove_results_if([&](const WaveResultKey& k) { return k.project_id == project_id; });
  remove_frames_if([&](const WaveRequestKey& k, const WaveFrameCacheEntry&) { return k.project_id == project_id; });
}

bool WaveResultCache::evict_oldest_result() {
  if (result_order_.empty()) return false;
  // The temporary copy keeps the key alive while remove_result erases the deque's front element.
  remove_result(WaveResultKey(result_order_.front()));
  return true;
}

bool WaveResultCache::evict_oldest_frame() {
  if (frame_order_.empty()) return false;
  remove_frames(WaveRequestKey(frame_order_.front()));
  return true;
}

void WaveResultCache::expire_idle_frames(WaveClock::time_point now) {
  if (frames_.empty()) return;
  remove_frames_if([&](const WaveRequestKey&, const WaveFrameCacheEntry& e) {
    // An entry last used after `now` (a clock read before a refresh) is kept.
    return e.last_used <= now && now - e.last_used >= limits_.frame_idle_limit;
  });
}

// Saturates so that an overflowing sum reads as huge; a wrapped, small one would end
// evict_for_total too early.
std::uint64_t WaveResultCache::total_bytes() const { return saturating_add(result_bytes_, frame_bytes_); }

// Results go first, and frames only once no result is left. With a limit of 100, results of 30 and
// 30 and frames of 60, the total of 120 falls to 90 after one result and the loop stops.
void WaveResultCache::evict_for_total() {
  while (total_bytes() > limits_.max_total_bytes) {
    if (!evict_oldest_result() && !evict_oldest_frame()) break;
  }
}

// Returns the responses and frame runs it displaced or refused, so the caller chooses where they
// are destroyed. Result and frames are accepted independently: one may be too large while the
// other is stored.
WaveRetiredEntries WaveResultCache::store(WaveResultKey key, WaveCachedResult result, const WaveRequestKey& request_key,
                                          std::optional<WaveFrameCacheEntry> frames, WaveClock::time_point now) {
  WaveRetiredEntries retired;
  retiring_ = &retired;
  // Clears retiring_ on every way out, exceptions included; it points at a local that dies with
  // this call.
  struct Done {
    WaveRetiredEntries*& at;
    ~Done() { at = nullptr; }
  } done{retiring_};
  // A result over the limit by itself could never fit, so it is handed back without evicting
  // cached results to make room.
  if (result.size_bytes > limits_.max_result_bytes) retired.responses.push_back(std::move(result.response));
  if (frames && frames->size_bytes > limits_.max_total_bytes) retired.frame_runs.push_back(std::move(frames->frame_runs));
  if (result.size_bytes <= limits_.max_result_bytes) {
    // One result per lookup form: a newer frame fingerprint replaces the old.
    remove_results_if([&](const WaveResultKey& k) { return k.same_lookup_form(key); });
    remove_result(key);
    // Added after the old entry was taken off, so a replacement is not counted twice: a total of
    // 100 with 40 replaced by 50 goes to 60, then 110.
    result_bytes_ = saturating_add(result_bytes_, result.size_bytes);
    // Must precede the insertion, which moves from `key`.
    move_to_back(result_order_, key);
    results_.insert_or_assign(std::move(key), std::move(result));
    // The new result is at the back, so older ones go first. With a limit of 100, holding 60 and
    // 30 and adding 40 gives 130; dropping the 60 leaves 70.
    while (results_.size() > limits_.max_results || result_bytes_ > limits_.max_result_bytes) {
      if (!evict_oldest_result()) break;
    }
    evict_for_total();
  }
  if (frames && frames->size_bytes <= limits_.max_total_bytes) {
    // Takes the old entry's bytes off the total and retires its frame runs; overwriting it in the
    // map would do neither.
    remove_frames(request_key);
    frame_bytes_ = saturating_add(frame_bytes_, frames->size_bytes);
    frames_.insert_or_assign(request_key, std::move(*frames));
    move_to_back(frame_order_, request_key);
    // Idle entries go before the count is checked, so they do not cost a recently used entry its
    // place.
    expire_idle_frames(now);
    while (frames_.size() > limits_.max_frames) {
      if (!evict_oldest_frame()) break;
    }
    evict_for_total();
  }
  return retired;
}

// Recomputes the totals from the entries and returns the first mismatch as text, or an empty
// string when all checks pass.
std::string WaveResultCache::check_consistency() const {
  // The loops below start from the deques, so a map entry missing from its deque shows up here:
  // two entries against one key.
  if (result_order_.size() != results_.size()) return "result order and results differ in size";
  if (frame_order_.size() != frames_.size()) return "frame order and frames differ in size";
  std::uint64_t rb = 0;
  for (const WaveResultKey& k : result_order_) {
    auto it = results_.find(k);
    if (it == results_.end()) return "a result key in the order is not cached";
    rb = saturating_add(rb, it->second.size_bytes);
  }
  std::uint64_t fb = 0;
  for (const WaveRequestKey& k : frame_order_) {
    auto it = frames_.find(k);
    if (it == frames_.end()) return "a frame key in the order is not cached";
    fb = saturating_add(fb, it->second.size_bytes);
  }
  if (rb != result_bytes_) return "result bytes " + std::to_string(result_bytes_) + " != " + std::to_string(rb);
  if (fb != frame_bytes_) return "frame bytes " + std::to_string(frame_bytes_) + " != " + std::to_string(fb);
  return {};
}

}  // namespace vd::wave_session
