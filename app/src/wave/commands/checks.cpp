/*
 * Turns a raw wave request into either a refusal or permission to go on, using only the request's
 * own fields and fixed limits. The checks run in sequence and stop at the first failure, so a
 * request with several faults reports just the earliest one. The two analysis checks return a bare
 * status. The manual and teaching checks also parse their strings into a CheckedCount and add the
 * request key last, once nothing can fail any more. The two teaching limit getters do no checking
 * and count on check_teaching_request having passed.
 */
#include "wave/commands/checks.hpp"

#include <algorithm>
#include <cmath>

#include "project/wave_settings/wave_settings_check.hpp"
#include "wave/session/frame.hpp"

namespace vd::wave_commands {
namespace {

using wave_session::WaveErrorCode;

WaveCommandStatus refuse(WaveErrorCode code, std::string_view message) {
  return unexpected(WaveCommandError::user_action(code, message));
}

// An absent value passes, since the override was not given; a given zero is refused. With max 128,
// 1 and 128 pass while 0 and 129 fail.
bool within(const std::optional<std::uint64_t>& value, std::uint64_t max) {
  return !value || (*value >= 1 && *value <= max);
}

// Plain range comparisons keep this independent of the locale, and bytes of non-ASCII text match
// none of them, whether char is signed or not.
bool scope_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

WaveCommandStatus check_teaching_answer(const WaveTeachingAttemptRequest& r) {
  const auto& ids = r.considered_candidate_ids;
  // The list size is tested first, so an oversized list is refused without looking at its ids. An
  // empty list passes.
  const bool ids_ok = ids.size() <= kMaxConsideredCandidateIds &&
                      std::all_of(ids.begin(), ids.end(), [](const std::string& id) {
                        // The byte limit applies to the id as sent, surrounding white space
                        // included; an id of white space alone is refused.
                        return id.size() <= kMaxConsideredCandidateIdBytes && !project::trim_white_space(id).empty();
                      });
  // The bound holds on both sides: -16 and 16 pass, -17 and 17 do not.
  const bool degree_ok = !r.relative_degree_answer || std::abs(int{*r.relative_degree_answer}) <= kMaxRelativeDegree;
  // Absent prices pass; NaN and the infinities are refused.
  const bool prices_ok = (!r.invalidation_price_answer || std::isfinite(*r.invalidation_price_answer)) &&
                         (!r.target_price_answer || std::isfinite(*r.target_price_answer));
  if (ids_ok && degree_ok && prices_ok) return {};
  return refuse(WaveErrorCode::InvalidRequest, kTeachingAnswerText);
}

// Rule set, pattern type and direction, in this order.
WaveCommandResult<CheckedCount> check_count(std::string_view rule_set, std::string_view pattern_type,
                                            std::string_view direction) {
  auto rules = wave_session::parse_rule_set(rule_set);
  if (!rules) return unexpected(std::move(rules).error());
  auto pattern = wave_session::parse_manual_pattern_type(pattern_type);
  if (!pattern) return unexpected(std::move(pattern).error());
  // The match is exact and case-sensitive, so "Up" is refused. After it, a false `down` can only
  // mean "up".
  if (direction != "up" && direction != "down") {
    return unexpected(WaveCommandError::user_action(WaveErrorCode::InvalidManualAnchor, kManualDirectionText));
  }
  CheckedCount out;
  out.rule_set = *rules;
  out.pattern = *pattern;
  out.down = direction == "down";
  return out;
}

}  // namespace

WaveCommandStatus validate_analysis_scope(std::string_view scope) {
  // The empty test is needed because all_of is true for an empty range.
  if (!scope.empty() && scope.size() <= kMaxScopeBytes && std::all_of(scope.begin(), scope.end(), scope_byte)) {
    return {};
  }
  return refuse(WaveErrorCode::InvalidAnalysisScope, kInvalidScopeText);
}

WaveCommandStatus validate_override_limits(const std::optional<WaveAnalyzeOverrides>& overrides) {
  if (!overrides) return {};
  if (within(overrides->max_primary_bars, kMaxPrimaryBars) &&
      within(overrides->max_candidates_per_frame, kMaxCandidatesPerFrame) &&
      within(overrides->recursive_validation_depth, kMaxRecursiveValidationDepth)) {
    return {};
  }
  return refuse(WaveErrorCode::InvalidWaveConfig, kOverrideLimitText);
}

WaveCommandStatus check_analyze_request(const WaveAnalyzeRequest& request) {
  if (auto s = validate_analysis_scope(request.analysis_scope); !s) return s;
  return validate_override_limits(request.overrides);
}

WaveCommandStatus check_constrained_request(const WaveConstrainedAnalyzeRequest& request) {
  if (auto s = validate_analysis_scope(request.analysis_scope); !s) return s;
  return validate_override_limits(request.overrides);
}

WaveCommandResult<CheckedCount> check_manual_request(const WaveManualValidationRequest& request) {
  if (auto s = validate_analysis_scope(request.analysis_scope); !s) return unexpected(std::move(s).error());
  if (auto s = validate_override_limits(request.overrides); !s) return unexpected(std::move(s).error());
  auto count = check_count(request.rule_set, request.pattern_type, request.direction);
  if (!count) return count;
  // check_count leaves the key at its default, so it is filled in here.
  count->key = wave_session::validation_key(request.analysis_scope, request.project_id,
                                            static_cast<std::uint8_t>(request.primary_granularity));
  return count;
}

WaveCommandResult<CheckedCount> check_teaching_request(const WaveTeachingAttemptRequest& request) {
  if (auto s = validate_analysis_scope(request.analysis_scope); !s) return unexpected(std::move(s).error());
  // Teaching overrides have their own candidate field and ceiling, 64 instead of 128, hence no
  // call to validate_override_limits.
  if (request.overrides && !(within(request.overrides->max_primary_bars, kMaxPrimaryBars) &&
                             within(request.overrides->max_candidates, kMaxTeachingCandidates))) {
    return unexpected(WaveCommandError::user_action(WaveErrorCode::InvalidWaveConfig, kTeachingOverrideText));
  }
  // Runs before the strings are parsed, so a bad answer is reported ahead of an unknown rule set.
  if (auto s = check_teaching_answer(request); !s) return unexpected(std::move(s).error());
  auto count = check_count(request.rule_set, request.pattern_type, request.direction);
  if (!count) return count;
  count->key = wave_session::teaching_key(request.analysis_scope, request.project_id,
                                          static_cast<std::uint8_t>(request.primary_granularity));
  return count;
}

// The override is returned as it stands, without clamping: 500 gives 500.
std::uint64_t teaching_max_primary_bars(const WaveTeachingAttemptRequest& request) {
  return request.overrides && request.overrides->max_primary_bars ? *request.overrides->max_primary_bars
                                                                  : kMaxPrimaryBars;
}

std::uint64_t teaching_max_candidates(const WaveTeachingAttemptRequest& request) {
  // 32 is the default, not the ceiling: an override of 50 gives 50, and the request check admits
  // up to 64.
  return request.overrides && request.overrides->max_candidates ? *request.overrides->max_candidates : 32;
}

}  // namespace vd::wave_commands
