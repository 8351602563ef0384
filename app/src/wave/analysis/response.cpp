/*
 * Turns the response's enums into the fixed texts its JSON carries, builds and orders the
 * warnings, and writes a whole response into one string. The texts end up in the bytes that are
 * hashed into the result fingerprint, so rewording one changes fingerprints as well as the wire
 * format. Warnings get their message key from the same table that supplies their code text, and
 * sorting them gives the list a fixed order before it is written.
 */
#include "wave/analysis/response.hpp"

#include <algorithm>

namespace vd::wave_session {

WaveRulesetInfo ruleset_info(wave_core::RuleSet rule_set) {
  const std::string id(rule_set.id_text());
  // Filled by position: geometry is the scoring profile, completion the projection profile. An id
  // "classic-v2" would give "classic-v2-geometry-v1" for scoring.
  return {id, id + "-geometry-v1", id + "-completion-v1", id + "-mtf-synthesis-v1"};
}

std::string_view relation_text(WaveRelation r) {
  switch (r) {
    case WaveRelation::Supports: return "supports";
    case WaveRelation::Conflicts: return "conflicts";
    case WaveRelation::Neutral: return "neutral";
    case WaveRelation::Unavailable: return "unavailable";
    // Leaves the switch for the shared return, which also catches values outside the enum; with no
    // default label, compilers can warn about an unhandled enumerator.
    case WaveRelation::Undetermined: break;
  }
  return "undetermined";
}

std::string_view alignment_text(WaveAlignment a) {
  switch (a) {
    case WaveAlignment::Aligned: return "aligned";
    case WaveAlignment::Mixed: return "mixed";
    case WaveAlignment::Conflicting: return "conflicting";
    case WaveAlignment::Undetermined: break;
  }
  return "undetermined";
}

std::string_view coverage_text(WaveCoverage c) {
  switch (c) {
    case WaveCoverage::Full: return "full";
    case WaveCoverage::Partial: return "partial";
    case WaveCoverage::PrimaryOnly: return "primaryOnly";
    case WaveCoverage::None: break;
  }
  return "none";
}

namespace {

struct WarningTexts {
  std::string_view code;
  std::string_view message_key;
};

// Indexed by the numeric value of WaveWarningCode, so rows must stay in the enum's order and a new
// code needs its row at the same position.
constexpr WarningTexts kWarningTexts[] = {
    {"HIGHER_TIMEFRAME_UNAVAILABLE", "wave.warning.higherTimeframeUnavailable"},
    {"HIGHER_TIMEFRAME_ANALYSIS_FAILED", "wave.warning.higherTimeframeAnalysisFailed"},
    {"LOWER_TIMEFRAME_UNAVAILABLE", "wave.warning.lowerTimeframeUnavailable"},
    {"LOWER_TIMEFRAME_ANALYSIS_FAILED", "wave.warning.lowerTimeframeAnalysisFailed"},
    {"LOWER_TIMEFRAME_TRUNCATED", "wave.warning.lowerTimeframeTruncated"},
    {"FORMING_HIGHER_TIMEFRAME_BAR", "wave.warning.formingHigherTimeframeBar"},
    {"PROJECT_WAVE_SETTINGS_DEFAULTED", "wave.warning.projectWaveSettingsDefaulted"},
    {"VALID_MARKET_GAP", "wave.warning.validMarketGap"},
};

// A warning without a role ranks 3, after lower.
int role_rank(const std::optional<WaveFrameRole>& role) { return role ? static_cast<int>(*role) : 3; }

}  // namespace

std::string_view warning_code_text(WaveWarningCode code) { return kWarningTexts[static_cast<int>(code)].code; }
std::string_view warning_message_key(WaveWarningCode code) {
  return kWarningTexts[static_cast<int>(code)].message_key;
}

WaveWarning make_warning(WaveWarningCode code, std::optional<WaveFrameRole> role,
                         std::optional<std::string> details_json) {
  return {code, role, std::string(warning_message_key(code)), std::move(details_json)};
}

void sort_warnings(std::vector<WaveWarning>& warnings) {
  std::stable_sort(warnings.begin(), warnings.end(), [](const WaveWarning& a, const WaveWarning& b) {
    const int ra = role_rank(a.role), rb = role_rank(b.role);
    if (ra != rb) return ra < rb;
    if (a.code != b.code) return a.code < b.code;
    // Decides only between warnings whose key was not set by make_warning, since that derives the
    // key from the code. Details are not compared; such ties keep their insertion order.
    return a.message_key < b.message_key;  // byte order, shorter first on a common prefix
  });
}

std::string_view mapping_role_text(project::FrameRole role) {
  switch (role) {
    case project::FrameRole::Primary: return "primary";
    case project::FrameRole::Higher: return "higher";
    case project::FrameRole::Lower: break;
  }
  return "lower";
}

std::string analysis_response_text(const WaveAnalysisResponse& response) {
  // Passes no prewritten frame texts, so every frame present is serialized anew.
  return wave_types::write_json_text([&](auto& w) { serialize_analysis_response(w, response); }, 128);
}

}  // namespace vd::wave_session
