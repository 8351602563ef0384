// Wave requests: the key a request registers under, the token that carries its
// running / superseded / cancelled state, and the constraint revision a
// constrained request brings along.
//
// The key carries the kind of work: an automatic and a constrained analysis of
// one scope and timeframe share a key, while a manual count or a teaching
// attempt (both validations) never supersedes an analysis. A teaching attempt
// registers under "teaching." and its scope, so it shares its key with a
// manual count of that full scope; the global-structure chunk is an analysis
// under a fixed scope. Any scope the command checks accept is a user's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "wave/session/command_error.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_session {

enum class WaveRequestKind : std::uint8_t { Analysis = 0, Validation = 1 };

inline constexpr std::string_view kGlobalStructureScope = "__global_structure__";
inline constexpr std::string_view kTeachingScopePrefix = "teaching.";

struct WaveRequestKey {
  std::string scope;
  std::uint64_t project_id = 0;
  WaveRequestKind kind = WaveRequestKind::Analysis;
  std::uint8_t granularity = 0;  // Granularity code of the primary timeframe

  friend bool operator==(const WaveRequestKey&, const WaveRequestKey&) = default;
};

struct WaveRequestKeyHash {
  std::size_t operator()(const WaveRequestKey& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.scope);
    const auto mix = [&h](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(k.project_id);
    mix((static_cast<std::uint64_t>(k.kind) << 8) | k.granularity);
    return h;
  }
};

// The keys of the callers.
WaveRequestKey analysis_key(std::string_view scope, std::uint64_t project_id, std::uint8_t granularity);
WaveRequestKey validation_key(std::string_view scope, std::uint64_t project_id, std::uint8_t granularity);
WaveRequestKey teaching_key(std::string_view scope, std::uint64_t project_id, std::uint8_t granularity);
WaveRequestKey global_structure_key(std::uint64_t project_id);

// The request state byte, shared by the registry, the command task, its
// worker and the engine (which polls it as its cancel flag). It only moves out
// of running, by compare-and-swap, so superseded and cancelled are final.
using WaveRequestToken = std::shared_ptr<wave_core::CancelFlag>;

enum class WaveRequestState : std::uint8_t {
  Running = wave_core::kCancelRunning,
  Superseded = wave_core::kCancelSuperseded,
  Cancelled = wave_core::kCancelCancelled,
};

WaveRequestToken new_request_token(WaveRequestState state = WaveRequestState::Running);
WaveRequestState request_state(const WaveRequestToken& token);
// Moves a running token to `to`; false when it had left running already.
bool leave_running(const WaveRequestToken& token, WaveRequestState to);

// What the holder of a request keeps: its token and its generation.
struct WaveRequestTicket {
  WaveRequestToken token;
  std::uint64_t generation = 0;
};

// The revision of a constrained request's constraint set (an argument).
struct WaveConstraintRevision {
  std::uint64_t revision = 0;
  std::string fingerprint;
};

// The last accepted revision of a key.
struct WaveConstraintScope {
  std::uint64_t revision = 0;
  std::string fingerprint;
  friend bool operator==(const WaveConstraintScope&, const WaveConstraintScope&) = default;
};

// For the blocking workers between their stages: one atomic read, no lock. A
// superseded token reads as cancelled here; the command task tells the two
// apart with WaveSessionManager::ensure_request_current.
WaveCommandStatus check_request_cancelled(const WaveRequestToken& token);

}  // namespace vd::wave_session
