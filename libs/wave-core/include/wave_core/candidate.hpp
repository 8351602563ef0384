// Judging one candidate count: a pattern, a direction and the pivots at its
// turning points, under a rule set. Evaluation checks the points, looks up
// the pattern's definition and runs its hard rules in their defined order,
// one finding per rule. A failing rule is a finding, never an error; errors
// are reserved for malformed candidates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wave_core/error.hpp"
#include "wave_core/evidence.hpp"
#include "wave_core/pattern.hpp"
#include "wave_core/pivot.hpp"
#include "wave_core/types.hpp"

namespace vd::wave_core {

struct WaveCandidate {
  std::vector<WavePivot> points;  // the origin first, then the end of each leg
  RuleSet rule_set;
  double tick_size = 0;  // price units per tick; finite and > 0
  WaveDirection direction = WaveDirection::Up;
  WavePattern pattern = WavePattern::Impulse;
};
// The name the search uses for the same record.
using CandidateInput = WaveCandidate;

enum class RuleStatus : std::uint8_t { Passed = 0, Failed = 1 };
std::string_view rule_status_text(RuleStatus status);  // "passed" / "failed"

// One verdict of one hard rule: what was measured, what the rule requires
// (relation, thresholds, the epsilon used) and the pivots it looked at.
struct RuleFinding {
  HardRuleId rule_id = 0;
  RuleStatus status = RuleStatus::Passed;
  std::vector<EvidenceValue> actual;
  std::vector<EvidenceValue> expected;
  std::vector<PivotId> involved_pivots;
  std::string message_key;  // the rule id text, e.g. "wave.classic.impulse.waveFourOverlap"

  bool failed() const { return status == RuleStatus::Failed; }
  bool operator==(const RuleFinding&) const = default;
};

struct CandidateEvaluation {
  std::string candidate_key;
  std::vector<RuleFinding> findings;  // in the pattern's rule order
  RuleSet rule_set;
  WaveDirection direction = WaveDirection::Up;
  bool hard_valid = false;
  WavePattern pattern = WavePattern::Impulse;
};

// The price tolerance of every rule comparison: half a tick, never below
// 1e-12. Prices within it of a boundary count as equal to the boundary.
double tick_epsilon(double tick_size);

// +1 for an up pattern, -1 for a down one.
inline double direction_sign(WaveDirection d) { return d == WaveDirection::Up ? 1.0 : -1.0; }

namespace candidate {

// The definition of the candidate's pattern under its rule set, or
// UnsupportedRuleSet / UnsupportedPatternForRuleSet. Combination patterns have
// no ordinary definition and are always rejected.
WaveResult<PatternDefinition> lookup_pattern_definition(const WaveCandidate& candidate);

// Structural checks without any rule, stopping at the first failure: the
// pattern definition, the tick size, the point count, then per point its
// scale, id, price, state and uniqueness.
WaveStatus check_candidate_points(const WaveCandidate& candidate);

// "classic-v3:zigzag:up:standard:1000-l>2000-h>3000-l>4000-h", or the error
// of the point checks.
WaveResult<std::string> candidate_key(const WaveCandidate& candidate);

// Runs the pattern's hard rules in order. With stop_at_first_failure the
// findings end at the first failed rule; both modes agree on hard_valid.
WaveResult<CandidateEvaluation> evaluate_candidate(const WaveCandidate& candidate, bool stop_at_first_failure);

}  // namespace candidate
}  // namespace vd::wave_core
