// One analysis request from admission to answer: admit the request (a newer
// one under the same key supersedes it), capture the replay cursor, resolve
// the configuration and its digests, answer from the result cache when it
// can, else load the frames, reuse the last analysis's frame runs when they
// still fit, run the worker under one of the two permits, check that neither
// the request nor the replay session changed meanwhile, and store the result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "replay/session_handle.hpp"
#include "wave/analysis/constrained.hpp"
#include "wave/analysis/frame_run.hpp"
#include "wave/analysis/response.hpp"
#include "wave/commands/requests.hpp"
#include "wave/commands/transport.hpp"
#include "wave/session/result_cache.hpp"
#include "wave/session/session_manager.hpp"

namespace vd::wave_session {

inline constexpr std::uint64_t kDefaultMaxPrimaryBars = 8'192;
inline constexpr std::uint64_t kDefaultMaxCandidates = 32;
inline constexpr std::uint64_t kDefaultRecursiveDepth = 3;
inline constexpr std::uint64_t kMaxTotalBars = 60'000;
inline constexpr std::string_view kCacheTag = "tarvik-wave-cache-v1";
inline constexpr std::string_view kInsufficientPrimaryText = "primary frame requires at least 16 visible bars";
inline constexpr std::string_view kTotalBarLimitText = "wave analysis exceeded the total bar limit";

struct AnalyzeOutcome {
  // One of the two, by the kind of request.
  std::shared_ptr<const WaveAnalysisResponse> response;
  std::shared_ptr<const WaveConstrainedResponse> constrained;
  // The worker's bytes after a fresh analysis; none for a cached answer,
  // whose generation differs from the stored document's.
  std::optional<std::string> bytes;
  // How the transport may cut and take pieces of `bytes`.
  wave_commands::TransportPlan transport;
};

// The configuration a request runs under, and its two digests.
struct AnalysisConfiguration {
  WaveRulesetInfo ruleset;
  WaveTimeframeMapping mapping;
  std::vector<std::string> defaulted_settings;
  double price_tick = 0;
  std::uint64_t max_primary_bars = kDefaultMaxPrimaryBars;
  std::uint64_t max_candidates = kDefaultMaxCandidates;
  std::uint64_t recursive_depth = kDefaultRecursiveDepth;
};
std::string mapping_digest(const WaveTimeframeMapping& mapping);
std::string configuration_digest(const AnalysisConfiguration& config);

// "primary:<fp>", "higher:<fp>|unavailable", "lower:<fp>|unavailable".
std::vector<std::string> frame_fingerprints(const LoadedWaveFrame& primary, const std::optional<LoadedWaveFrame>& higher,
                                            const std::optional<LoadedWaveFrame>& lower);

// The recorded size of a cached result: the key's texts and the document,
// with the bookkeeping the cache's accounting assumes; saturating.
std::uint64_t estimate_result_size(const WaveResultKey& key, std::uint64_t serialized_bytes, bool constrained);

// `engine` defaults to the wave engine's incremental analysis.
WaveCommandResult<AnalyzeOutcome> analyze_request(WaveSessionManager& manager, const replay::ReplayEngine& replay,
                                                  const wave_commands::WaveAnalyzeRequest& request,
                                                  const IncrementalEngine& engine = {});
// The same road under a validated constraint set: admitted with its revision
// (an older one than the scope's is STALE_CONSTRAINT_REVISION), never seeded
// from the frame runs of an earlier analysis, cached under the set's
// fingerprint and revision.
WaveCommandResult<AnalyzeOutcome> analyze_constrained_request(
    WaveSessionManager& manager, const replay::ReplayEngine& replay,
    const wave_commands::WaveConstrainedAnalyzeRequest& request,
    const wave_constraints::ValidatedWaveConstraints& constraints, const IncrementalEngine& engine = {});

// The reply bytes: the outcome's document (or the cached record written
// anew) in one gzip member.
WaveCommandResult<std::string> analysis_reply(const AnalyzeOutcome& outcome);
// The same bytes, the outcome's document given to the transport (the
// outcome is left without it).
WaveCommandResult<std::string> analysis_reply(AnalyzeOutcome&& outcome);

}  // namespace vd::wave_session

