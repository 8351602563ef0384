/*
 * Pins the error replies of the wave commands: the exact JSON bytes, the wire texts of codes and
 * handlings, and the reply each replay or engine error turns into. The two mapping tests are
 * tables that pair a source error with the expected fields, and each check prints its row's error
 * or details so that a failure names the row. A change to any text, code or handling listed here
 * changes what receivers of the reply see.
 */
#include "wave/session/command_error.hpp"

#include <gtest/gtest.h>

#include <set>

#include "replay/replay_error.hpp"
#include "wave_core/error.hpp"

namespace vd::wave_session {
namespace {

using Code = WaveErrorCode;
using Handling = WaveErrorHandling;
using E = wave_core::WaveAnalysisError;

TEST(WaveCommandError, SupersededReplyIsExactBytesWithNulls) {
  // The keys stand in alphabetical order, and an absent correlation id or details is written as
  // null, not left out. Adjacent raw strings are joined by the compiler, so the reply holds no
  // line break.
  EXPECT_EQ(WaveCommandError::superseded().to_json(),
            R"({"code":"STALE_REQUEST","correlationId":null,"details":null,"handling":"discard",)"
            R"("message":"wave analysis request was superseded"})");
}

TEST(WaveCommandError, CorrelationIdAndMessageAreEscapedStrings) {
  WaveCommandError e = WaveCommandError::make(Code::InternalError, Handling::Report, "bad \"quote\"\n");
  // The id is three characters, c, a backslash and 1. In the reply the backslash is doubled, and
  // the message's line feed becomes a backslash and an n.
  e.correlation_id = "c\\1";
  EXPECT_EQ(e.to_json(), R"({"code":"INTERNAL_ERROR","correlationId":"c\\1","details":null,"handling":"report",)"
                         R"("message":"bad \"quote\"\n"})");
}

TEST(WaveCommandError, CodeAndHandlingWireTexts) {
  std::set<std::string_view> seen;
  // Walks the codes by number, so they must run from 0 without gaps up to kWaveErrorCodeCount. Two
  // codes sharing a text fail at the insert, and a digit or a lower-case letter fails in the inner
  // loop.
  for (int i = 0; i < kWaveErrorCodeCount; ++i) {
    const std::string_view text = as_str(static_cast<Code>(i));
    EXPECT_TRUE(seen.insert(text).second) << text;
    for (char c : text) EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_') << text;
  }
  EXPECT_EQ(as_str(Code::InvalidRequest), "INVALID_REQUEST");
  EXPECT_EQ(as_str(Code::ProjectIdMismatch), "PROJECT_ID_MISMATCH");
  EXPECT_EQ(as_str(Code::StaleRequest), "STALE_REQUEST");
  // The number is pinned besides the text, so a code that moves within the enum fails here even
  // though its text still matches.
  EXPECT_EQ(static_cast<int>(Code::StaleRequest), 12);
  EXPECT_EQ(as_str(Code::InternalError), "INTERNAL_ERROR");
  EXPECT_EQ(static_cast<int>(Code::InternalError), 23);
  EXPECT_EQ(as_str(Handling::Discard), "discard");
  EXPECT_EQ(as_str(Handling::Retry), "retry");
  EXPECT_EQ(as_str(Handling::UserAction), "userAction");
  EXPECT_EQ(as_str(Handling::Report), "report");
}

TEST(WaveCommandError, ReplayErrorsMapByKindAndDropTheirText) {
  struct Row {
    replay::ReplayError error;
    std::string_view message;
    Code code;
    Handling handling;
  };
  // The code alone does not settle the handling: an invalid range or cursor and a failed read all
  // give PrimaryDataUnavailable, but the first two ask for a retry and the last for a report. The
  // "disk" given to the io error must not turn up in the message.
  const Row rows[] = {
      {replay::ReplayError::not_found(7), "wave analysis project is not open", Code::ProjectNotOpen, Handling::UserAction},
      {replay::ReplayError::invalid_range(0, 0, 0), "primary replay data is unavailable", Code::PrimaryDataUnavailable,
       Handling::Retry},
      {replay::ReplayError::invalid_cursor(5, 3), "primary replay data is unavailable", Code::PrimaryDataUnavailable,
       Handling::Retry},
      {replay::ReplayError::invalid_granularity("2m"), "wave granularity is unsupported", Code::UnsupportedGranularity,
       Handling::UserAction},
      {replay::ReplayError::snapshot_changed(), "project or replay cursor changed during wave analysis",
       Code::ProjectChanged, Handling::Discard},
      {replay::ReplayError::invalid_speed(-1), "primary replay data could not be read", Code::PrimaryDataUnavailable,
       Handling::Report},
      {replay::ReplayError::io("disk"), "primary replay data could not be read", Code::PrimaryDataUnavailable,
       Handling::Report},
      {replay::ReplayError::position_mode_locked(), "primary replay data could not be read",
       Code::PrimaryDataUnavailable, Handling::Report},
  };
  for (const Row& row : rows) {
    const WaveCommandError e = WaveCommandError::from_frame_error(row.error);
    EXPECT_EQ(e.message, row.message) << row.error.display();
    EXPECT_EQ(e.code, row.code) << row.error.display();
    EXPECT_EQ(e.handling, row.handling) << row.error.display();
    // The dropped text must not come back through the details either, so a replay error leaves
    // them unset.
    EXPECT_FALSE(e.details_json.has_value());
    EXPECT_FALSE(e.correlation_id.has_value());
  }
}

TEST(WaveCommandError, EngineErrorsMapWithDetailsNamingTheCoreError) {
  struct Row {
    E error;
    std::string_view message;
    Code code;
    Handling handling;
    std::string_view details;
  };
  // Errors that share a code and message are told apart by coreError alone, as with the three
  // resource limits. Numbers are not passed on: FrameCandidateLimit{200, 128} yields just its
  // name. Text fields are, such as the edge and endpoint of a missing graph edge or the reason of
  // an invalid setting.
  const Row rows[] = {
      {E::Cancelled{}, "wave analysis request was cancelled", Code::RequestCancelled, Handling::Discard,
       R"({"coreError":"CANCELLED"})"},
      {E::NoBarsAtCursor{5}, "primary frame has no visible bars", Code::InsufficientPrimaryBars, Handling::UserAction,
       R"({"coreError":"NO_BARS_AT_CURSOR"})"},
      {E::TooManyBars{5, 4}, "wave analysis exceeded a hard resource limit", Code::AnalysisLimitExceeded,
       Handling::UserAction, R"({"coreError":"TOO_MANY_BARS"})"},
      {E::GraphLimitExceeded{9}, "wave analysis exceeded a hard resource limit", Code::AnalysisLimitExceeded,
       Handling::UserAction, R"({"coreError":"GRAPH_LIMIT_EXCEEDED"})"},
      {E::FrameCandidateLimit{200, 128}, "wave analysis exceeded a hard resource limit", Code::AnalysisLimitExceeded,
       Handling::UserAction, R"({"coreError":"FRAME_CANDIDATE_LIMIT"})"},
      {E::NonIncreasingTime{1, 2, 2}, "primary bars are not strictly time ordered", Code::NonMonotonicBars,
       Handling::Report, R"({"coreError":"NON_INCREASING_TIME"})"},
      {E::InvalidTickCount{3}, "primary frame contains invalid bar data", Code::InvalidBarData, Handling::Report,
       R"({"coreError":"INVALID_TICK_COUNT"})"},
      {E::MissingGraphEdgeEndpoint{"edge-7", "to", {}}, "wave core analysis failed", Code::CoreAnalysisFailed,
       Handling::Report, R"({"coreError":"MISSING_GRAPH_EDGE_ENDPOINT","edge":"edge-7","endpoint":"to"})"},
      {E::ScoringInvariant{"G-1", "weights"}, "wave core analysis failed", Code::CoreAnalysisFailed, Handling::Report,
       R"({"coreError":"SCORING_INVARIANT","guidelineId":"G-1","reason":"weights"})"},
      {E::ManualAnchorOrder{2}, "wave core analysis failed", Code::CoreAnalysisFailed, Handling::Report,
       R"({"coreError":"MANUAL_ANCHOR_ORDER"})"},
      {E::InvalidSetting{"candidate tick_size must be positive"}, "wave core analysis failed", Code::CoreAnalysisFailed,
       Handling::Report, R"({"coreError":"INVALID_SETTING","reason":"candidate tick_size must be positive"})"},
  };
  for (const Row& row : rows) {
    const WaveCommandError e = WaveCommandError::from_core_error(row.error);
    EXPECT_EQ(e.message, row.message) << row.details;
    EXPECT_EQ(e.code, row.code) << row.details;
    EXPECT_EQ(e.handling, row.handling) << row.details;
    // value_or turns missing details into an ordinary mismatch; dereferencing an empty optional
    // would be undefined.
    EXPECT_EQ(e.details_json.value_or(""), row.details);
  }
  // In the full reply the details stand as a nested object, not as a quoted and escaped string, so
  // details_json has to hold valid JSON by itself.
  EXPECT_EQ(WaveCommandError::from_core_error(E::MissingGraphEdgeEndpoint{"e", "from", {}}).to_json(),
            R"({"code":"CORE_ANALYSIS_FAILED","correlationId":null,)"
            R"("details":{"coreError":"MISSING_GRAPH_EDGE_ENDPOINT","edge":"e","endpoint":"from"},)"
            R"("handling":"report","message":"wave core analysis failed"})");
}

TEST(WaveCommandError, CursorWithoutRevealedTickIsUnavailable) {
  // A revealed tick passes through unchanged, and the missing one below becomes the error. The
  // dereference has no check before it, so this line relies on 42 being accepted.
  EXPECT_EQ(*cursor_not_revealed_error(42), 42);
  const auto none = cursor_not_revealed_error(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), WaveCommandError::user_action(Code::CursorUnavailable, "replay cursor has not revealed a tick"));
}

}  // namespace
}  // namespace vd::wave_session
