// The ordinary patterns of each rule set: leg labels, hard rules in the order
// they are evaluated, and point count, in a fixed order per rule set. The
// position of a pattern in its list is part of the definition (the search's
// priority key reads it). Combination patterns have no definition here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "wave_core/types.hpp"

namespace vd::wave_core {

// A hard rule of the rules engine, 0 to 25.
using HardRuleId = std::uint8_t;
inline constexpr HardRuleId kHardRuleCount = 26;

// "IMP-H-001" .. "XTR-H-002"; empty for a code above 25.
std::string_view hard_rule_short_code(HardRuleId code);
// "wave.classic.impulse.orderAndDirection" ..; empty for a code above 25.
std::string_view hard_rule_id_text(HardRuleId code);

struct PatternDefinition {
  std::vector<WaveLabel> labels;       // labels of points 1 .. n-1 (the origin has none)
  std::vector<HardRuleId> hard_rules;  // in evaluation order
  RuleSet rule_set;
  std::uint64_t point_count = 0;  // legs + 1
  WavePattern pattern = WavePattern::Impulse;
  bool operator==(const PatternDefinition&) const = default;
};

// impulse, zigzag, flat, expandedFlat, contractingTriangle.
std::vector<PatternDefinition> classic_v1_definitions();
// The classic-v1 list restamped to classic-v2, then diagonal.
std::vector<PatternDefinition> classic_v2_definitions();
// The classic-v2 list restamped to classic-v3, then runningFlat,
// barrierTriangle, expandingTriangle.
std::vector<PatternDefinition> classic_v3_definitions();
// The list of any rule set: classic-v4 and classic-v5 restamp the classic-v3
// list; a rule set with another id text has none (an empty list).
std::vector<PatternDefinition> pattern_definitions(const RuleSet& rule_set);

// The first definition of the pattern in the rule set's list, or none.
std::optional<PatternDefinition> pattern_definition(const RuleSet& rule_set, WavePattern pattern);
// The same definition without a copy: it lives as long as the program.
const PatternDefinition* find_pattern_definition(const RuleSet& rule_set, WavePattern pattern);

// A whole rule set: its ordinary patterns in their fixed order and the
// combination patterns it allows (classic-v4 and classic-v5 only), which have
// no ordinary definition and are counted by the combination search.
struct RuleSetDefinition {
  std::vector<PatternDefinition> patterns;
  std::vector<WavePattern> combination_patterns;
  RuleSet rule_set;
  bool operator==(const RuleSetDefinition&) const = default;
};

// None for a rule set with an unrecognised id; callers turn that into
// UnsupportedRuleSet.
std::optional<RuleSetDefinition> rule_set_definition(const RuleSet& rule_set);

// The id text written into keys and ids: "classic-v1".."classic-v5", or the
// unrecognised id's own text.
inline std::string_view rule_set_id(const RuleSet& rule_set) { return rule_set.id_text(); }

namespace constraints {
// Whether the rule set lists the pattern among its ordinary or its
// combination patterns; false for an unrecognised rule set.
bool rule_set_supports_pattern(const RuleSet& rule_set, WavePattern pattern);
}  // namespace constraints

}  // namespace vd::wave_core
