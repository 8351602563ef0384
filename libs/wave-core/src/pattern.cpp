#include "wave_core/pattern.hpp"

#include <algorithm>
#include <array>

namespace vd::wave_core {

namespace {

constexpr std::array<std::string_view, kHardRuleCount> kShortCodes = {
    "IMP-H-001", "IMP-H-002", "IMP-H-003", "IMP-H-004", "IMP-H-005", "DIA-H-001", "DIA-H-002",
    "DIA-H-003", "DIA-H-004", "DIA-H-005", "DIA-H-006", "DIA-H-007", "ZZ-H-001",  "ZZ-H-002",
    "FLT-H-001", "FLT-H-002", "EFL-H-001", "EFL-H-002", "RFL-H-001", "RFL-H-002", "TRI-H-001",
    "TRI-H-002", "BTR-H-001", "BTR-H-002", "XTR-H-001", "XTR-H-002"};

constexpr std::array<std::string_view, kHardRuleCount> kRuleIds = {
    "wave.classic.impulse.orderAndDirection",
    "wave.classic.impulse.waveTwoOrigin",
    "wave.classic.impulse.waveThreeExtension",
    "wave.classic.impulse.waveThreeNotShortest",
    "wave.classic.impulse.waveFourOverlap",
    "wave.classic.diagonal.orderAndDirection",
    "wave.classic.diagonal.waveTwoOrigin",
    "wave.classic.diagonal.waveThreeProgress",
    "wave.classic.diagonal.waveFourOrigin",
    "wave.classic.diagonal.waveThreeNotShortest",
    "wave.classic.diagonal.wedgeBoundaries",
    "wave.classic.diagonal.waveFourOverlap",
    "wave.classic.zigzag.orderAndDirection",
    "wave.classic.zigzag.waveBOrigin",
    "wave.classic.flat.orderAndDirection",
    "wave.classic.flat.waveBRetracement",
    "wave.classic.expandedFlat.waveBExpansion",
    "wave.classic.expandedFlat.waveCBeyondWaveAEnd",
    "wave.classic.runningFlat.waveBPassesOrigin",
    "wave.classic.runningFlat.waveCStopsBeforeWaveAEnd",
    "wave.classic.triangle.orderAndDirection",
    "wave.classic.triangle.contractingBoundaries",
    "wave.classic.barrierTriangle.horizontalBdBoundary",
    "wave.classic.barrierTriangle.aceBoundary",
    "wave.classic.expandingTriangle.expandingBdBoundary",
    "wave.classic.expandingTriangle.expandingAceBoundary"};

using L = WaveLabel;
using P = WavePattern;

const std::vector<WaveLabel> kMotiveLabels = {L::One, L::Two, L::Three, L::Four, L::Five};
const std::vector<WaveLabel> kThreeLegLabels = {L::A, L::B, L::C};
const std::vector<WaveLabel> kTriangleLabels = {L::A, L::B, L::C, L::D, L::E};

PatternDefinition def(P pattern, const std::vector<WaveLabel>& labels, std::vector<HardRuleId> rules,
                      const RuleSet& rule_set) {
  return PatternDefinition{labels, std::move(rules), rule_set, labels.size() + 1, pattern};
}

void restamp(std::vector<PatternDefinition>& list, const RuleSet& rule_set) {
  for (auto& d : list) d.rule_set = rule_set;
}

}  // namespace

std::string_view hard_rule_short_code(HardRuleId code) { return code < kHardRuleCount ? kShortCodes[code] : ""; }
std::string_view hard_rule_id_text(HardRuleId code) { return code < kHardRuleCount ? kRuleIds[code] : ""; }

std::vector<PatternDefinition> classic_v1_definitions() {
  const RuleSet rs = RuleSet::classic(0);
  return {
      def(P::Impulse, kMotiveLabels, {0, 1, 2, 3, 4}, rs),
      def(P::Zigzag, kThreeLegLabels, {12, 13}, rs),
      def(P::Flat, kThreeLegLabels, {14, 15}, rs),
      def(P::ExpandedFlat, kThreeLegLabels, {14, 15, 16, 17}, rs),
      def(P::ContractingTriangle, kTriangleLabels, {20, 21}, rs),
  };
}

std::vector<PatternDefinition> classic_v2_definitions() {
  const RuleSet rs = RuleSet::classic(1);
  auto list = classic_v1_definitions();
  restamp(list, rs);
  list.push_back(def(P::Diagonal, kMotiveLabels, {5, 6, 7, 8, 9, 10, 11}, rs));
  return list;
}

std::vector<PatternDefinition> classic_v3_definitions() {
  const RuleSet rs = RuleSet::classic(2);
  auto list = classic_v2_definitions();
  restamp(list, rs);
  list.push_back(def(P::RunningFlat, kThreeLegLabels, {14, 18, 19}, rs));
  list.push_back(def(P::BarrierTriangle, kTriangleLabels, {20, 22, 23}, rs));
  list.push_back(def(P::ExpandingTriangle, kTriangleLabels, {20, 24, 25}, rs));
  return list;
}

std::vector<PatternDefinition> pattern_definitions(const RuleSet& rule_set) {
  const auto number = rule_set.number();
  if (!number) return {};
  switch (*number) {
    case 0: return classic_v1_definitions();
    case 1: return classic_v2_definitions();
    case 2: return classic_v3_definitions();
    default: {
      auto list = classic_v3_definitions();
      restamp(list, rule_set);
      return list;
    }
  }
}

// The lists of the five known rule sets, built once: rules are judged for
// every prefix and completed path of the search, which must not rebuild them.
const PatternDefinition* find_pattern_definition(const RuleSet& rule_set, WavePattern pattern) {
  static const std::array<std::vector<PatternDefinition>, 5> kTables = [] {
    std::array<std::vector<PatternDefinition>, 5> tables;
    for (std::uint8_t n = 0; n < tables.size(); ++n) tables[n] = pattern_definitions(RuleSet::classic(n));
    return tables;
  }();
  const auto number = rule_set.number();
  if (!number || *number >= kTables.size()) return nullptr;
  for (const PatternDefinition& d : kTables[*number]) {
    if (d.pattern == pattern) return &d;
  }
  return nullptr;
}

std::optional<PatternDefinition> pattern_definition(const RuleSet& rule_set, WavePattern pattern) {
  const PatternDefinition* d = find_pattern_definition(rule_set, pattern);
  if (d == nullptr) return std::nullopt;
  return *d;
}

namespace {

RuleSetDefinition build_rule_set_definition(const RuleSet& rule_set, std::uint8_t number) {
  RuleSetDefinition out;
  out.patterns = pattern_definitions(rule_set);
  if (number >= 3) out.combination_patterns = {P::DoubleZigzag, P::TripleZigzag, P::Wxy, P::Wxyxz};
  out.rule_set = rule_set;
  return out;
}

}  // namespace

std::optional<RuleSetDefinition> rule_set_definition(const RuleSet& rule_set) {
  // The five known definitions, built once: every stage of a search asks.
  static const std::array<RuleSetDefinition, 5> kKnown = [] {
    std::array<RuleSetDefinition, 5> known;
    for (std::uint8_t n = 0; n < known.size(); ++n) known[n] = build_rule_set_definition(RuleSet::classic(n), n);
    return known;
  }();
  const auto number = rule_set.number();
  if (!number) return std::nullopt;
  if (*number < kKnown.size() && rule_set == RuleSet::classic(*number)) return kKnown[*number];
  return build_rule_set_definition(rule_set, *number);
}

namespace constraints {

bool rule_set_supports_pattern(const RuleSet& rule_set, WavePattern pattern) {
  const auto definition = rule_set_definition(rule_set);
  if (!definition) return false;
  const auto& ordinary = definition->patterns;
  if (std::any_of(ordinary.begin(), ordinary.end(), [&](const PatternDefinition& d) { return d.pattern == pattern; })) {
    return true;
  }
  const auto& combinations = definition->combination_patterns;
  return std::find(combinations.begin(), combinations.end(), pattern) != combinations.end();
}

}  // namespace constraints

}  // namespace vd::wave_core
