// WaveResultCache: finished analysis results, so that a repeated request for
// the same project, data, cursor and configuration is answered without the
// engine, and per request key the frame runs of the last analysis, the seed of
// the next incremental run. Both are bounded by entry counts and byte budgets
// and evicted least recently used first; frame entries also expire when idle.
//
// The cache holds the response records and frame runs as shared immutable
// values and never looks inside them; sizes are the caller's estimates taken
// once, when the entry is built. It has no lock of its own: the session
// manager guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "wave/session/request.hpp"

namespace vd::wave_session {

// Defined where they are built (the analysis response, the constrained
// response, the run of one frame).
struct WaveAnalysisResponse;
struct WaveConstrainedResponse;
struct WaveFrameRun;

using WaveCachedResponse =
    std::variant<std::shared_ptr<const WaveAnalysisResponse>, std::shared_ptr<const WaveConstrainedResponse>>;

struct WaveCachedResult {
  WaveCachedResponse response;
  std::uint64_t size_bytes = 0;
};

inline constexpr std::uint32_t kWaveResultKeyVersion = 1;

struct WaveResultKey {
  std::uint64_t project_id = 0;
  std::string symbol;
  std::string data_revision;
  std::uint64_t cursor_index = 0;
  std::int64_t visible_end_ms = 0;
  std::uint8_t granularity = 0;
  std::string mapping_digest;
  std::string config_digest;
  std::optional<std::string> constraint_fingerprint;
  std::optional<std::uint64_t> constraint_revision;
  // "primary:<fp>", "higher:<fp>|unavailable", "lower:<fp>|unavailable"; empty
  // in the lookup form, which the early probe has before any frame is loaded.
  std::vector<std::string> frame_fingerprints;
  std::uint32_t key_version = kWaveResultKeyVersion;

  // Equal in every field but the frame fingerprints.
  bool same_lookup_form(const WaveResultKey& o) const;
  friend bool operator==(const WaveResultKey&, const WaveResultKey&) = default;
};

struct WaveResultKeyHash {
  std::size_t operator()(const WaveResultKey& k) const noexcept;
};

using WaveClock = std::chrono::steady_clock;

struct WaveFrameCacheEntry {
  std::string data_revision;
  std::string config_digest;
  std::shared_ptr<const std::vector<WaveFrameRun>> frame_runs;  // shared, never copied
  WaveClock::time_point last_used{};
  std::uint64_t cursor_index = 0;
  std::uint64_t size_bytes = 0;
};

// What a store step dropped: the replaced and evicted results and frame
// runs, handed back so the caller can let them go after the cache's lock
// (they may hold tens of megabytes).
struct WaveRetiredEntries {
  std::vector<WaveCachedResponse> responses;
  std::vector<std::shared_ptr<const std::vector<WaveFrameRun>>> frame_runs;
  bool empty() const { return responses.empty() && frame_runs.empty(); }
};

struct WaveCacheLimits {
  std::uint64_t max_results = 32;
  std::uint64_t max_result_bytes = 64ULL << 20;  // 67,108,864
  std::uint64_t max_frames = 8;
  std::uint64_t max_total_bytes = 96ULL << 20;  // 100,663,296
  std::chrono::milliseconds frame_idle_limit{1'800'000};
};

class WaveResultCache {
 public:
  explicit WaveResultCache(WaveCacheLimits limits = {}) : limits_(limits) {}

  // Hash probe by the full key; a hit becomes the most recently used.
  std::optional<WaveCachedResponse> lookup_result(const WaveResultKey& key);
  // The one result whose key has this lookup form (frame fingerprints ignored).
  std::optional<WaveCachedResponse> find_result(const WaveResultKey& lookup_form);
  // A copy of the entry (frame runs shared); refreshes its last use to `now`.
  std::optional<WaveFrameCacheEntry> lookup_frames(const WaveRequestKey& key, WaveClock::time_point now);

  // The project's results and frame entries of every other data revision.
  void evict_stale_revisions(std::uint64_t project_id, std::string_view data_revision);
  // The project's results and frame entries of this data revision.
  void evict_revision(std::uint64_t project_id, std::string_view data_revision);
  void release_project(std::uint64_t project_id);

  bool evict_oldest_result();
  bool evict_oldest_frame();
  // Drops frame entries last used at least the idle limit before `now`.
  void expire_idle_frames(WaveClock::time_point now);

  // The store step of a current request: the result first (dropped when over
  // its budget), then the frame entry under the request key (dropped when over
  // the total budget), each followed by its evictions. A new result never
  // pushes out the frame entry stored in the same call.
  // Returns what the step dropped, the refused result or entry included.
  WaveRetiredEntries store(WaveResultKey key, WaveCachedResult result, const WaveRequestKey& request_key,
                           std::optional<WaveFrameCacheEntry> frames, WaveClock::time_point now);

  std::uint64_t result_bytes() const { return result_bytes_; }
  std::uint64_t frame_bytes() const { return frame_bytes_; }
  std::size_t result_count() const { return results_.size(); }
  std::size_t frame_count() const { return frames_.size(); }
  bool holds_result(const WaveResultKey& key) const { return results_.contains(key); }
  bool holds_frames(const WaveRequestKey& key) const { return frames_.contains(key); }
  const WaveCacheLimits& limits() const { return limits_; }

  // Empty when the maps, the order queues and the byte counters agree; else
  // what disagrees. For tests and stress checks.
  std::string check_consistency() const;

 private:
  void remove_result(const WaveResultKey& key);
  void remove_frames(const WaveRequestKey& key);
  template <class Pred>
  void remove_results_if(Pred pred);
  template <class Pred>
  void remove_frames_if(Pred pred);
  void evict_for_total();
  std::uint64_t total_bytes() const;

  WaveCacheLimits limits_;
  // Least recently used at the front; each key of a map stands exactly once in
  // its queue (the entry limits keep the linear moves short).
  std::deque<WaveResultKey> result_order_;
  std::deque<WaveRequestKey> frame_order_;
  std::unordered_map<WaveResultKey, WaveCachedResult, WaveResultKeyHash> results_;
  std::unordered_map<WaveRequestKey, WaveFrameCacheEntry, WaveRequestKeyHash> frames_;
  std::uint64_t result_bytes_ = 0;
  std::uint64_t frame_bytes_ = 0;
  // Set during a store step: where the removals put what they drop.
  WaveRetiredEntries* retiring_ = nullptr;
};

}  // namespace vd::wave_session
