/*
 * Turns failures met by wave commands into WaveCommandError records and writes those records as
 * JSON replies. Replay errors and engine errors come in through from_frame_error and
 * from_core_error, which choose a code, a handling and a fixed sentence. Engine errors also get a
 * details text from core_error_details. to_json later pastes that text into the reply without
 * parsing it, so details_json has to hold one complete JSON value before it gets there. No state
 * is shared between calls.
 */
#include "wave/session/command_error.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "replay/replay_error.hpp"
#include "wave_core/error.hpp"

namespace vd::wave_session {
namespace {

using Code = WaveErrorCode;
using Handling = WaveErrorHandling;

// Indexed by the numeric value of WaveErrorCode, so the order here must follow the enumerators
// exactly. A new code needs its text at the same position and a higher kWaveErrorCodeCount; a list
// shorter than the count would still compile and leave empty texts at the end.
constexpr std::array<std::string_view, kWaveErrorCodeCount> kCodeTexts = {
    "INVALID_REQUEST",         "INVALID_WAVE_CONFIG",      "INVALID_WAVE_CONSTRAINT", "STALE_CONSTRAINT_REVISION",
    "UNSUPPORTED_GRANULARITY", "INVALID_TIMEFRAME_MAPPING", "INVALID_ANALYSIS_SCOPE",  "INVALID_MANUAL_ANCHOR",
    "PROJECT_NOT_OPEN",        "PROJECT_ID_MISMATCH",      "PROJECT_CHANGED",         "CURSOR_UNAVAILABLE",
    "STALE_REQUEST",           "REQUEST_CANCELLED",        "PRIMARY_DATA_UNAVAILABLE", "INSUFFICIENT_PRIMARY_BARS",
    "INVALID_BAR_DATA",        "NON_MONOTONIC_BARS",       "ANALYSIS_LIMIT_EXCEEDED", "ANCHOR_AFTER_CURSOR",
    "ANCHOR_OUTSIDE_DATA",     "CORE_ANALYSIS_FAILED",     "WORKER_FAILED",           "INTERNAL_ERROR"};

// "MissingGraphEdgeEndpoint" -> "MISSING_GRAPH_EDGE_ENDPOINT".
std::string upper_snake(std::string_view camel) {
  std::string out;
  // The extra 8 leaves room for eight underscores before the string has to grow.
  out.reserve(camel.size() + 8);
  for (std::size_t i = 0; i < camel.size(); ++i) {
    const char c = camel[i];
    const bool upper = c >= 'A' && c <= 'Z';
    // Each capital after the first character starts a new word, so a run of capitals is split
    // letter by letter: "InvalidAB" becomes "INVALID_A_B".
    if (upper && i > 0) out.push_back('_');
    // Only a to z are shifted to capitals, by plain ASCII arithmetic that ignores the locale.
    // Digits and other characters pass through unchanged.
    out.push_back(upper || !(c >= 'a' && c <= 'z') ? c : static_cast<char>(c - 'a' + 'A'));
  }
  return out;
}

// The engine's diagnostic form opens with the variant name, followed by its
// fields as `Name { .. }` or `Name("text")`.
std::string variant_name(const wave_core::WaveAnalysisError& e) {
  const std::string d = e.diagnostic();
  // A variant without fields has none of these delimiters; find_first_of then returns npos and
  // substr keeps the whole text.
  return d.substr(0, d.find_first_of(" ({"));
}

// Adds the fields of the variants listed here to the object that core_error_details has begun. A
// variant that is not listed adds nothing, so its details hold just "coreError". The order of the
// tests does not affect the output, because nlohmann::json keeps object keys sorted.
void add_text_members(nlohmann::json& out, const wave_core::WaveAnalysisError& error) {
  using E = wave_core::WaveAnalysisError;
  const auto text = [](std::string_view v) { return std::string(v); };
  if (auto* v = error.get_if<E::InvalidSetting>()) out["reason"] = text(v->text);
  if (auto* v = error.get_if<E::InvalidConstraintSet>()) out["reason"] = text(v->text);
  if (auto* v = error.get_if<E::UnsupportedRuleSet>()) out["ruleSet"] = v->rule_set;
  if (auto* v = error.get_if<E::UnsupportedPatternForRuleSet>()) {
    out["ruleSet"] = v->rule_set;
    out["pattern"] = text(wave_core::pattern_name(v->pattern));
  }
  if (auto* v = error.get_if<E::RuleSetProfileMismatch>()) {
    out["ruleSet"] = v->rule_set;
    out["profile"] = text(v->profile);
  }
  if (auto* v = error.get_if<E::InvalidSearchSetting>()) {
    out["setting"] = text(v->setting);
    out["reason"] = text(v->reason);
  }
  if (auto* v = error.get_if<E::DuplicateGraphEdge>()) out["edge"] = v->edge_id;
  if (auto* v = error.get_if<E::MissingGraphEdgeEndpoint>()) {
    out["edge"] = v->edge_id;
    out["endpoint"] = text(v->endpoint);
  }
  if (auto* v = error.get_if<E::InconsistentGraphEdge>()) {
    out["edge"] = v->edge_id;
    out["metric"] = text(v->metric);
  }
  if (auto* v = error.get_if<E::NonFiniteGraphEdgeMetric>()) {
    out["edge"] = v->edge_id;
    out["metric"] = text(v->metric);
  }
  if (auto* v = error.get_if<E::ScoringInvariant>()) {
    out["guidelineId"] = v->guideline_id;
    out["reason"] = text(v->reason);
  }
  if (auto* v = error.get_if<E::ProjectionInvariant>()) {
    out["projectionId"] = v->projection_id;
    out["reason"] = text(v->reason);
  }
  if (auto* v = error.get_if<E::CombinationIntegration>()) out["reason"] = v->reason;
  if (auto* v = error.get_if<E::RecursiveChildWaveIntegration>()) out["reason"] = v->reason;
}

// The dumped text already carries its surrounding quotes, so callers must not add their own.
void append_json_string(std::string& out, std::string_view text) {
  // The library's own escaping; invalid UTF-8 is replaced rather than thrown on.
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string_view as_str(WaveErrorCode code) {
  const auto i = static_cast<std::size_t>(code);
  // Guards the table against a value cast from outside the enumeration: 24 would be one past the
  // last text and gives "INTERNAL_ERROR".
  return i < kCodeTexts.size() ? kCodeTexts[i] : "INTERNAL_ERROR";
}

std::string_view as_str(WaveErrorHandling handling) {
  switch (handling) {
    case Handling::Discard: return "discard";
    case Handling::Retry: return "retry";
    case Handling::UserAction: return "userAction";
    case Handling::Report: return "report";
  }
  // Reached only by a value that matches no enumerator. The switch has no default, so a compiler
  // can warn when a new handling lacks its text.
  return "report";
}

// Only the kind of the replay error decides the outcome. PrimaryDataUnavailable comes with two
// handlings: a bad range or cursor may be retried, while a kind not listed, such as a read
// failure, is reported as a fault.
WaveCommandError WaveCommandError::from_frame_error(replay::ReplayError error) {
  using K = replay::ReplayError::Kind;
  const replay::ReplayError dropped = std::move(error);
  switch (dropped.kind()) {
    case K::NotFound:
      return user_action(Code::ProjectNotOpen, "wave analysis project is not open");
    case K::InvalidRange:
    case K::InvalidCursor:
      return make(Code::PrimaryDataUnavailable, Handling::Retry, "primary replay data is unavailable");
    case K::InvalidGranularity:
      return user_action(Code::UnsupportedGranularity, "wave granularity is unsupported");
    case K::SnapshotChanged:
      return make(Code::ProjectChanged, Handling::Discard, "project or replay cursor changed during wave analysis");
    default:
      return make(Code::PrimaryDataUnavailable, Handling::Report, "primary replay data could not be read");
  }
}

// Sorts engine variants into the few codes the page knows. Several variants share one code and
// message, so the details are what tells them apart afterwards.
WaveCommandError WaveCommandError::from_core_error(wave_core::WaveAnalysisError error) {
  using E = wave_core::WaveAnalysisError;
  const E dropped = std::move(error);
  WaveCommandError out;
  if (dropped.is<E::Cancelled>()) {
    out = make(Code::RequestCancelled, Handling::Discard, kRequestCancelledText);
  } else if (dropped.is<E::NoBarsAtCursor>()) {
    out = user_action(Code::InsufficientPrimaryBars, "primary frame has no visible bars");
  } else if (dropped.is<E::TooManyBars>() || dropped.is<E::GraphLimitExceeded>() ||
             dropped.is<E::FrameCandidateLimit>()) {
    out = user_action(Code::AnalysisLimitExceeded, "wave analysis exceeded a hard resource limit");
  } else if (dropped.is<E::NonIncreasingTime>()) {
    out = make(Code::NonMonotonicBars, Handling::Report, "primary bars are not strictly time ordered");
  } else if (dropped.is<E::NonFiniteBar>() || dropped.is<E::InvalidOhlc>() || dropped.is<E::InvalidTickCount>()) {
    out = make(Code::InvalidBarData, Handling::Report, "primary frame contains invalid bar data");
  } else {
    // Variants without a case of their own end here, and "coreError" in the details still names
    // them.
    out = make(Code::CoreAnalysisFailed, Handling::Report, "wave core analysis failed");
  }
  // Set after the branches because each of them assigns a whole new record, whose details are
  // empty; setting it earlier would lose the text.
  out.details_json = core_error_details(dropped);
  return out;
}

std::string core_error_details(const wave_core::WaveAnalysisError& error) {
  nlohmann::json out = nlohmann::json::object();
  out["coreError"] = upper_snake(variant_name(error));
  add_text_members(out, error);
  // Engine text with invalid UTF-8 gets replacement characters here, since the default dump would
  // throw while an error is being reported.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string WaveCommandError::to_json() const {
  std::string out;
  // Only a size estimate; the correlation id is not counted, and the string grows if needed.
  out.reserve(96 + message.size() + (details_json ? details_json->size() : 0));
  out += "{\"code\":\"";
  // Code and handling go in unescaped because their fixed texts hold only letters and underscores.
  // The id and the message can hold anything and go through append_json_string.
  out += as_str(code);
  out += "\",\"correlationId\":";
  if (correlation_id) {
    append_json_string(out, *correlation_id);
  } else {
    out += "null";
  }
  out += ",\"details\":";
  // An empty details text is treated like an absent one; pasted as it is, it would leave the
  // member without a value and break the JSON.
  out += details_json && !details_json->empty() ? *details_json : std::string("null");
  out += ",\"handling\":\"";
  out += as_str(handling);
  out += "\",\"message\":";
  append_json_string(out, message);
  out += '}';
  return out;
}

WaveCommandResult<std::int64_t> cursor_not_revealed_error(std::optional<std::int64_t> revealed_tick_ns) {
  // Tests whether a time is present, not its value, so a tick at time 0 counts as revealed.
  if (revealed_tick_ns) return *revealed_tick_ns;
  return vd::unexpected(WaveCommandError::user_action(Code::CursorUnavailable, kCursorNotRevealedText));
}

}  // namespace vd::wave_session
