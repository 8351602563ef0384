// WaveCommandError: the one error record of the wave layer and the error reply
// of every wave command. The raising site picks the code and the handling (the
// same code may come with different handlings); messages are fixed lower-case
// sentences without a final full stop.
//
// The reply is a JSON object whose five members are always written, in byte
// order of their keys, absent values as null. Details are kept as compact JSON
// text (keys sorted) so that this widely included header needs no JSON library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vd::replay {
class ReplayError;
}
namespace vd::wave_core {
class WaveAnalysisError;
}

namespace vd::wave_session {

// The value is the position in the list; the wire text is the name in upper snake case.
enum class WaveErrorCode : std::uint8_t {
  InvalidRequest,
  InvalidWaveConfig,
  InvalidWaveConstraint,
  StaleConstraintRevision,
  UnsupportedGranularity,
  InvalidTimeframeMapping,
  InvalidAnalysisScope,
  InvalidManualAnchor,
  ProjectNotOpen,
  ProjectIdMismatch,
  ProjectChanged,
  CursorUnavailable,
  StaleRequest,
  RequestCancelled,
  PrimaryDataUnavailable,
  InsufficientPrimaryBars,
  InvalidBarData,
  NonMonotonicBars,
  AnalysisLimitExceeded,
  AnchorAfterCursor,
  AnchorOutsideData,
  CoreAnalysisFailed,
  WorkerFailed,
  InternalError,
};
inline constexpr int kWaveErrorCodeCount = 24;

// What kind of failure it is for the page: drop it, try again, let the user
// correct the input, or report a fault.
enum class WaveErrorHandling : std::uint8_t { Discard, Retry, UserAction, Report };

std::string_view as_str(WaveErrorCode code);          // "STALE_REQUEST"
std::string_view as_str(WaveErrorHandling handling);  // "discard", "retry", "userAction", "report"

// Texts shared by several raising sites.
inline constexpr std::string_view kRequestSupersededText = "wave analysis request was superseded";
inline constexpr std::string_view kRequestCancelledText = "wave analysis request was cancelled";
inline constexpr std::string_view kWorkerFailedText = "wave analysis worker failed";
inline constexpr std::string_view kCursorNotRevealedText = "replay cursor has not revealed a tick";

struct WaveCommandError {
  WaveErrorCode code = WaveErrorCode::InternalError;
  WaveErrorHandling handling = WaveErrorHandling::Report;
  std::string message;
  std::optional<std::string> correlation_id;
  std::optional<std::string> details_json;  // compact JSON value, keys sorted

  static WaveCommandError make(WaveErrorCode code, WaveErrorHandling handling, std::string_view message) {
    return {code, handling, std::string(message), std::nullopt, std::nullopt};
  }
  static WaveCommandError user_action(WaveErrorCode code, std::string_view message) {
    return make(code, WaveErrorHandling::UserAction, message);
  }
  static WaveCommandError superseded() {
    return make(WaveErrorCode::StaleRequest, WaveErrorHandling::Discard, kRequestSupersededText);
  }
  static WaveCommandError cancelled() {
    return make(WaveErrorCode::RequestCancelled, WaveErrorHandling::Discard, kRequestCancelledText);
  }
  // A worker that ended abnormally (a broken invariant caught at the job boundary).
  static WaveCommandError worker_failed() {
    return make(WaveErrorCode::WorkerFailed, WaveErrorHandling::Report, kWorkerFailedText);
  }

  // A replay error met while capturing the cursor or loading a frame; its own
  // text is not kept.
  static WaveCommandError from_frame_error(replay::ReplayError error);
  // A wave-engine error; the details name the engine error (see core_error_details).
  static WaveCommandError from_core_error(wave_core::WaveAnalysisError error);

  // {"code":..,"correlationId":..,"details":..,"handling":..,"message":..}
  std::string to_json() const;

  friend bool operator==(const WaveCommandError&, const WaveCommandError&) = default;
};

template <class T>
using WaveCommandResult = Result<T, WaveCommandError>;
using WaveCommandStatus = Result<void, WaveCommandError>;

// The engine error as a JSON object (compact, keys sorted): "coreError" is the
// variant name in upper snake case ("MISSING_GRAPH_EDGE_ENDPOINT"), beside the
// error's own text members ("edge", "endpoint", "metric", "reason", ...).
std::string core_error_details(const wave_core::WaveAnalysisError& error);

// The time of the revealed tick, or CURSOR_UNAVAILABLE when the cursor has
// revealed none.
WaveCommandResult<std::int64_t> cursor_not_revealed_error(std::optional<std::int64_t> revealed_tick_ns);

}  // namespace vd::wave_session
