/*
 * Turns the engine's enumeration codes into the words its JSON form uses. The functions that take
 * a code hold a constant table whose position is the code, and share one bounded lookup; the
 * search pass is a plain choice between two words. The returned views point at string literals, so
 * they stay valid for the whole run.
 */
#include "wave/model/engine_json.hpp"

namespace vd::wave_types::engine_json {
namespace {

// A code past the end takes the table's last text instead of reading out of bounds: with four
// texts, codes 3 and 200 both give the fourth. N is deduced from the array, so a longer table
// needs no other change.
template <std::size_t N>
std::string_view pick(const std::string_view (&texts)[N], std::uint8_t c) {
  return texts[c < N ? c : N - 1];
}

}  // namespace

std::string_view seed_pool_truncation_text(std::uint8_t c) {
  // The order of the texts must match the numeric values of the enumeration. Inserting a text in
  // the middle shifts the words of the codes after it without a compile error.
  static constexpr std::string_view k[] = {"expansionBudget", "evaluationBudget", "completionBudget",
                                           "seedBudget",      "spanBudget",       "treeBudget"};
  return pick(k, c);
}

std::string_view recursive_state_text(std::uint8_t c) {
  static constexpr std::string_view k[] = {"structurallyComplete", "partiallyValidated", "recursivelyValidated",
                                           "truncated"};
  return pick(k, c);
}

std::string_view unresolved_reason_text(std::uint8_t c) {
  static constexpr std::string_view k[] = {"missingSubdivision", "requestedDepthLimit", "seedPoolTruncated",
                                           "treeBudget"};
  return pick(k, c);
}

std::string_view tree_node_state_text(std::uint8_t c) {
  static constexpr std::string_view k[] = {"geometryTerminal", "depthLimitBoundary", "structurallyComplete",
                                           "recursivelyValidated"};
  return pick(k, c);
}

std::string_view hypothesis_source_text(std::uint8_t c) {
  static constexpr std::string_view k[] = {"developingPrefix", "classicCandidate", "combinationCandidate",
                                           "cWindowExtension"};
  return pick(k, c);
}

std::string_view hypothesis_state_text(std::uint8_t c) {
  // This table serves the state of a hypothesis and also both ends of its transition, so a changed
  // word shows in three members.
  static constexpr std::string_view k[] = {"candidate", "developing", "partial", "structurallyComplete",
                                           "endpointConfirmed", "confirmed", "invalidated", "replaced"};
  return pick(k, c);
}

std::string_view c_wave_stage_text(std::uint8_t c) {
  static constexpr std::string_view k[] = {"c1", "c2", "c3", "c4", "c5", "confirmed"};
  return pick(k, c);
}

std::string_view hypothesis_evidence_text(std::uint8_t c) {
  static constexpr std::string_view k[] = {"prefixHardRulesNotViolated", "topLevelGeometryValidated",
                                           "terminalPivotDeveloping",    "terminalPivotConfirmed",
                                           "recursiveGrammarObserved",   "recursiveGrammarValidated",
                                           "recursiveGrammarIncomplete", "recursiveTreeTruncated",
                                           "completeFiveThreeFive",      "allRecursiveTerminalsConfirmed",
                                           "priorStatePreserved",        "hardInvalidationBreached",
                                           "supersedingStructureObserved", "cWaveChildStructureObserved"};
  return pick(k, c);
}

std::string_view transition_kind_text(std::uint8_t c) {
  // An unknown code would read as "replaced", the last text here, so a new kind needs its own
  // entry.
  static constexpr std::string_view k[] = {"advanced", "invalidated", "replaced"};
  return pick(k, c);
}

std::string_view v5_truncation_text(std::uint8_t c) {
  static constexpr std::string_view k[] = {"parentCandidateBudget", "childEvaluationBudget", "publicCandidateBudget"};
  return pick(k, c);
}

std::string_view v5_variant_text(std::uint8_t c) {
  // The first text names the truncation and the other three the extensions, in the order of the
  // variant codes.
  static constexpr std::string_view k[] = {"truncatedFifth", "extension1", "extension3", "extension5"};
  return pick(k, c);
}

std::string_view frame_search_pass_text(bool fallback) { return fallback ? "fallback" : "primary"; }

}  // namespace vd::wave_types::engine_json
