/*
 * Checks that a wave candidate is well formed, gives it a text key, and evaluates its pattern's
 * hard rules. The public functions that need valid points go through checked_definition first, so
 * key building and rule evaluation can rely on them. A malformed candidate yields an error, while
 * a broken hard rule is an ordinary result with hard_valid false.
 */
#include "wave_core/candidate.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "wave_core/rules/hard_rules.hpp"

namespace vd::wave_core {

using E = WaveAnalysisError;

std::string_view rule_status_text(RuleStatus status) { return status == RuleStatus::Passed ? "passed" : "failed"; }

// Half a tick, with a floor of 1e-12 so the tolerance stays above zero for tiny ticks. A tick of
// 0.01 gives 0.005.
double tick_epsilon(double tick_size) { return std::max(0.5 * tick_size, 1e-12); }

namespace candidate {

namespace {

WaveResult<const PatternDefinition*> find_definition(const WaveCandidate& candidate) {
  if (!candidate.rule_set.known()) return unexpected(E::UnsupportedRuleSet{std::string(candidate.rule_set.id_text())});
  const PatternDefinition* definition = find_pattern_definition(candidate.rule_set, candidate.pattern);
  if (definition == nullptr) {
    return unexpected(
        E::UnsupportedPatternForRuleSet{std::string(candidate.rule_set.id_text()), candidate.pattern});
  }
  return definition;
}

}  // namespace

// Returns a copy of the definition, so the caller does not hold the pointer used internally.
WaveResult<PatternDefinition> lookup_pattern_definition(const WaveCandidate& candidate) {
  const auto definition = find_definition(candidate);
  if (!definition) return unexpected(definition.error());
  return **definition;
}

namespace {

// The point checks, giving the definition they looked up.
WaveResult<const PatternDefinition*> checked_definition(const WaveCandidate& candidate) {
  const auto found = find_definition(candidate);
  if (!found) return found;
  const PatternDefinition* definition = *found;
  if (!(std::isfinite(candidate.tick_size) && candidate.tick_size > 0)) {
    return unexpected(E::InvalidSetting{"candidate tick_size must be positive"});
  }
  const auto& points = candidate.points;
  if (points.size() != definition->point_count) {
    return unexpected(E::CandidatePointCount{candidate.pattern, definition->point_count, points.size()});
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const WavePivot& p = points[i];
    if (p.scale != points.front().scale) return unexpected(E::MixedPivotScale{i, points.front().scale, p.scale});
    // The id repeats the pivot's scale, time and kind. Duplicate detection below compares ids
    // alone, so an id that disagreed with its pivot would make that test meaningless.
    if (p.id.scale != p.scale || p.id.time_ms != p.time_ms || p.id.kind != p.kind) {
      return unexpected(E::InconsistentPivotId{i});
    }
    if (!std::isfinite(p.price)) return unexpected(E::NonFinitePivotPrice{i});
    // Only the last point may be unconfirmed: with six points, indices 0 to 4 must be Confirmed
    // and index 5 is free.
    if (i + 1 < points.size() && p.state != PivotState::Confirmed) return unexpected(E::DevelopingPivotNotLast{i});
    const auto earlier = points.begin() + static_cast<std::ptrdiff_t>(i);
    // Compares with earlier points only, so the range is empty for the first point and each pair
    // is tested once.
    if (std::any_of(points.begin(), earlier, [&](const WavePivot& q) { return q.id == p.id; })) {
      return unexpected(E::DuplicatePivotId{p.id});
    }
  }
  return found;
}

// The key of a candidate that passed the point checks.
std::string key_of(const WaveCandidate& candidate) {
  // Points are joined as time, dash, kind letter, with '>' between them, so times 1000 and 2000
  // give "1000-" plus a letter, then ">2000-" plus a letter. Price, state and tick size are left
  // out, so candidates differing only in those share a key.
  std::string key(candidate.rule_set.id_text());
  key += ':';
  key += pattern_name(candidate.pattern);
  key += ':';
  key += direction_text(candidate.direction);
  key += ':';
  key += scale_text(candidate.points.front().scale);
  key += ':';
  for (std::size_t i = 0; i < candidate.points.size(); ++i) {
    const WavePivot& p = candidate.points[i];
    if (i > 0) key += '>';
    key += std::to_string(p.time_ms);
    key += '-';
    key += kind_letter(p.kind);
  }
  return key;
}

}  // namespace

WaveStatus check_candidate_points(const WaveCandidate& candidate) {
  VD_TRY(checked_definition(candidate));
  return {};
}

WaveResult<std::string> candidate_key(const WaveCandidate& candidate) {
  VD_TRY(checked_definition(candidate));
  return key_of(candidate);
}

// With stop_at_first_failure, findings end at the first failed rule: if the second of five fails,
// two are returned instead of five. hard_valid is the same either way.
WaveResult<CandidateEvaluation> evaluate_candidate(const WaveCandidate& candidate, bool stop_at_first_failure) {
  const auto checked = checked_definition(candidate);
  if (!checked) return unexpected(checked.error());
  const PatternDefinition* definition = *checked;
  const double epsilon = tick_epsilon(candidate.tick_size);

  CandidateEvaluation out;
  out.findings.reserve(definition->hard_rules.size());
  bool valid = true;
  for (const HardRuleId rule : definition->hard_rules) {
    out.findings.push_back(rules::evaluate_hard_rules(rule, candidate, candidate.tick_size, epsilon));
    if (out.findings.back().failed()) {
      valid = false;
      if (stop_at_first_failure) break;
    }
  }
  // Calls key_of directly because the points were already checked above; candidate_key would
  // repeat that work.
  out.candidate_key = key_of(candidate);
  out.rule_set = candidate.rule_set;
  out.direction = candidate.direction;
  out.hard_valid = valid;
  out.pattern = candidate.pattern;
  return out;
}

}  // namespace candidate
}  // namespace vd::wave_core
