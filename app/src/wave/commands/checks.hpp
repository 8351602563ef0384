// The checks a wave command makes of its own before it registers the request
// with the session manager, in the order it makes them: the analysis scope,
// the override limits, then what the command adds (for a manual count and a
// teaching attempt the answer, the rule set, the pattern type and the
// direction). Every failure here carries handling userAction (the rule set
// and pattern parsers give their own codes) and no correlation id or details.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "wave/commands/requests.hpp"
#include "wave/session/command_error.hpp"
#include "wave/session/request.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_commands {

using wave_session::WaveCommandError;
using wave_session::WaveCommandResult;
using wave_session::WaveCommandStatus;

inline constexpr std::string_view kInvalidScopeText =
    "analysis scope must be 1-64 ASCII letters, digits, dot, underscore, or hyphen";
inline constexpr std::string_view kOverrideLimitText = "wave override exceeds a hard resource limit";
inline constexpr std::string_view kTeachingOverrideText = "teaching override exceeds a hard resource limit";
inline constexpr std::string_view kTeachingAnswerText = "teaching answer or candidate reference is invalid";
inline constexpr std::string_view kManualDirectionText = "manual direction is unsupported";

// Hard limits of one request.
inline constexpr std::size_t kMaxScopeBytes = 64;
inline constexpr std::uint64_t kMaxPrimaryBars = 20'000;
inline constexpr std::uint64_t kMaxCandidatesPerFrame = 128;
inline constexpr std::uint64_t kMaxRecursiveValidationDepth = 3;
inline constexpr std::uint64_t kMaxTeachingCandidates = 64;
inline constexpr std::size_t kMaxConsideredCandidateIds = 64;
inline constexpr std::size_t kMaxConsideredCandidateIdBytes = 256;
inline constexpr int kMaxRelativeDegree = 16;

// 1 to 64 bytes, each an ASCII letter, digit, ".", "_" or "-".
WaveCommandStatus validate_analysis_scope(std::string_view scope);
// Only when overrides were given: maxPrimaryBars 1..20,000, then
// maxCandidatesPerFrame 1..128, then recursiveValidationDepth 1..3.
WaveCommandStatus validate_override_limits(const std::optional<WaveAnalyzeOverrides>& overrides);

// The two analysis commands: scope, then override limits. The constraint set
// of the constrained command is validated by the session layer after these.
WaveCommandStatus check_analyze_request(const WaveAnalyzeRequest& request);
WaveCommandStatus check_constrained_request(const WaveConstrainedAnalyzeRequest& request);

// What a manual count or a teaching attempt hands on once its checks passed.
struct CheckedCount {
  wave_core::RuleSet rule_set;
  wave_core::WavePattern pattern{};
  bool down = false;
  wave_session::WaveRequestKey key;
};

// Scope, override limits, rule set, pattern type, direction; the key of the
// request (its scope, project and primary granularity).
WaveCommandResult<CheckedCount> check_manual_request(const WaveManualValidationRequest& request);
// Scope, teaching override limits, the answer and candidate references, rule
// set, pattern type, direction; the key of the attempt.
WaveCommandResult<CheckedCount> check_teaching_request(const WaveTeachingAttemptRequest& request);

// The effective limits of a teaching attempt: 20,000 bars and 32 candidates
// unless the overrides say less.
std::uint64_t teaching_max_primary_bars(const WaveTeachingAttemptRequest& request);
std::uint64_t teaching_max_candidates(const WaveTeachingAttemptRequest& request);

}  // namespace vd::wave_commands
