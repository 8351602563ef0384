/*
 * Turns small numeric codes into fixed words by position: a code indexes a constant table, and a
 * shared helper checks the index and substitutes a fallback. Short code sets use conditional
 * expressions instead, whose last branch takes every remaining value. The two rule lookups fall
 * back to empty text, the other table lookups to a real word. Returned views point at string
 * literals and the label lists are function-local statics, so callers own nothing and need not
 * copy.
 */
#include "wave/model/wire_texts.hpp"

#include <array>

namespace vd::wave_types {
namespace {

// The code is widened to size_t for the comparison, so a table of N entries accepts 0 to N - 1 and
// nothing is read past its end. With the four relations, code 3 gives "atOrAbove" and code 4 gives
// the fallback.
template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& table, std::uint8_t code, std::string_view fallback) {
  return code < N ? table[code] : fallback;
}

// Position is the code: the WavePattern overload of pattern_text casts the enumerator straight to
// an index, so this order must follow the enum's values. An array size larger than the list would
// leave empty views at the end, which pick would return as valid entries.
constexpr std::array<std::string_view, 13> kPatterns = {
    "impulse", "diagonal", "zigzag", "doubleZigzag", "tripleZigzag", "wxy", "wxyxz",
    "flat", "expandedFlat", "runningFlat", "contractingTriangle", "barrierTriangle", "expandingTriangle"};
constexpr std::array<std::string_view, 15> kRoles = {"root", "one", "two", "three", "four", "five", "a", "b",
                                                     "c",    "d",   "e",   "w",     "x",    "y",    "z"};
constexpr std::array<std::string_view, 26> kHardRules = {
    "IMP-H-001", "IMP-H-002", "IMP-H-003", "IMP-H-004", "IMP-H-005", "DIA-H-001", "DIA-H-002",
    "DIA-H-003", "DIA-H-004", "DIA-H-005", "DIA-H-006", "DIA-H-007", "ZZ-H-001",  "ZZ-H-002",
    "FLT-H-001", "FLT-H-002", "EFL-H-001", "EFL-H-002", "RFL-H-001", "RFL-H-002", "TRI-H-001",
    "TRI-H-002", "BTR-H-001", "BTR-H-002", "XTR-H-001", "XTR-H-002"};
// Numbered apart from kHardRules: code 0 is "CMB-H-001" here and "IMP-H-001" there, so the caller
// must know which kind of rule a code belongs to.
constexpr std::array<std::string_view, 8> kCombinationRules = {"CMB-H-001", "CMB-H-002", "CMB-H-003", "CMB-H-004",
                                                               "CMB-H-005", "CMB-H-006", "DZZ-H-001", "TZZ-H-001"};
// The words of kRoles without the leading "root", so the numbering is one lower: code 4 is "five"
// here and "four" there.
constexpr std::array<std::string_view, 14> kLabels = {"one", "two", "three", "four", "five", "a", "b",
                                                      "c",   "d",   "e",     "w",    "x",    "y", "z"};
constexpr std::array<std::string_view, 4> kRelations = {"below", "atOrBelow", "above", "atOrAbove"};
constexpr std::array<std::string_view, 4> kComponents = {"priceTarget", "elliottChannel", "timeWindow",
                                                         "hardInvalidation"};
constexpr std::array<std::string_view, 9> kReasons = {
    "hardRangeConstrained",      "outsideHardRange",      "noTradableTick",
    "coincidentChannelLines",    "parallelTriangleBoundaries", "triangleApexNotFuture",
    "channelDomainConstrained",  "numericRangeExceeded",  "unverifiedRuleSetTarget"};
constexpr std::array<std::string_view, 5> kRuleSets = {"classic-v1", "classic-v2", "classic-v3", "classic-v4",
                                                       "classic-v5"};

}  // namespace

wave_session::WaveCommandError serialization_failed() {
  return wave_session::WaveCommandError::make(wave_session::WaveErrorCode::InternalError,
                                              wave_session::WaveErrorHandling::Report, kSerializationFailed);
}

std::string_view pattern_text(std::uint8_t code) { return pick(kPatterns, code, "impulse"); }
std::string_view wave_role_text(std::uint8_t code) { return pick(kRoles, code, "root"); }
// Only code 0 becomes "origin". A code past the role table, such as 15, goes through
// wave_role_text and comes out as "root".
std::string_view anchor_label_text(std::uint8_t role_code) {
  return role_code == 0 ? "origin" : wave_role_text(role_code);
}
std::string_view direction_text(std::uint8_t code) { return code == 1 ? "down" : "up"; }
std::string_view scale_text(std::uint8_t code) {
  return code == 0 ? "fast" : code == 1 ? "standard" : "slow";
}
std::string_view pivot_state_text(std::uint8_t code) { return code == 1 ? "developing" : "confirmed"; }
std::string_view degree_relation_text(std::uint8_t code) {
  return code == 0 ? "same" : code == 1 ? "oneLower" : "oneHigher";
}
// Callers can recognise an unknown code by the empty result, which no table entry produces.
std::string_view hard_rule_registry_id(std::uint8_t code) { return pick(kHardRules, code, ""); }
std::string_view combination_rule_registry_id(std::uint8_t code) { return pick(kCombinationRules, code, ""); }
std::string_view completion_leg_text(std::uint8_t code) { return pick(kLabels, code, "five"); }
std::string_view projection_status_text(std::uint8_t code) {
  return code == 0 ? "applied" : code == 1 ? "constrained" : "unavailable";
}
std::string_view invalid_relation_text(std::uint8_t code) { return pick(kRelations, code, "below"); }
std::string_view projection_component_text(std::uint8_t code) { return pick(kComponents, code, "priceTarget"); }
std::string_view unavailable_reason_text(std::uint8_t code) {
  return pick(kReasons, code, "unverifiedRuleSetTarget");
}
std::string_view rule_set_text(std::uint8_t code) { return pick(kRuleSets, code, "classic-v5"); }

// The reference stays valid after the call because the lists are built once and never changed. In
// wxyxz the label "x" stands at indexes 1 and 3, so a label alone does not identify a point.
const std::vector<std::string_view>& pattern_labels(wave_core::WavePattern pattern) {
  static const std::vector<std::string_view> motive = {"one", "two", "three", "four", "five"};
  static const std::vector<std::string_view> three = {"a", "b", "c"};
  static const std::vector<std::string_view> triangle = {"a", "b", "c", "d", "e"};
  static const std::vector<std::string_view> wxy = {"w", "x", "y"};
  static const std::vector<std::string_view> wxyxz = {"w", "x", "y", "x", "z"};
  using P = wave_core::WavePattern;
  switch (pattern) {
    case P::Impulse: case P::Diagonal: return motive;
    case P::Zigzag: case P::Flat: case P::ExpandedFlat: case P::RunningFlat: return three;
    case P::ContractingTriangle: case P::BarrierTriangle: case P::ExpandingTriangle: return triangle;
    case P::DoubleZigzag: case P::Wxy: return wxy;
    case P::TripleZigzag: case P::Wxyxz: return wxyxz;
  }
  // Reached when the value matches none of the cases, for example after a cast from an
  // out-of-range number. It agrees with pattern_text, which falls back to "impulse".
  return motive;
}

// Derived from the label list, so the two cannot disagree: Wxy has three labels and gives false,
// Wxyxz has five and gives true.
bool is_five_leg_pattern(wave_core::WavePattern pattern) { return pattern_labels(pattern).size() == 5; }

}  // namespace vd::wave_types
