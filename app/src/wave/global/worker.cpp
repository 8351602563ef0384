// The worker of one chunk: checks, pivots, counters, hypotheses and the reply.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/white_space.hpp"
#include "wave/global/global_structure.hpp"
#include "wave/global/reply.hpp"

namespace vd::wave_global {
namespace {

using wave_core::WaveAnalysisError;
using wave_session::WaveErrorCode;
using wave_session::WaveErrorHandling;

WaveCommandError own_error(WaveErrorCode code, WaveErrorHandling handling, std::string_view message) {
  return WaveCommandError::make(code, handling, message);
}

// Writes the same details as map_core_error does for the engine's own cancellation, so a reader of
// the reply sees one form for both.
WaveCommandError cancelled_error() {
  WaveCommandError e = own_error(WaveErrorCode::RequestCancelled, WaveErrorHandling::Discard, kCancelledText);
  e.details_json = R"({"coreError":"CANCELLED"})";
  return e;
}

// Replaces each character outside the permitted set with an underscore and stops after 160
// characters. With the extra set off, "a/b x=1" becomes "a_b_x_1"; with it on, "a_b x=1". A
// three-byte character gives one underscore, not three, and since each step adds one byte the
// result is at most 160 bytes.
std::string sanitized(std::string_view text, bool text_form_extra) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < 160; ++chars) {
    const auto c = static_cast<unsigned char>(text[i]);
    // One Unicode scalar value per step: its UTF-8 length from the lead byte.
    std::size_t len = 1;
    if (c >= 0xf0) {
      len = 4;
    } else if (c >= 0xe0) {
      len = 3;
    } else if (c >= 0xc0) {
      len = 2;
    }
    const bool keep = len == 1 && (std::isalnum(c) != 0 || c == '-' || c == '.' || c == ':' || c == '>' || c == '_' ||
                                   (text_form_extra && (c == ' ' || c == '=')));
    out += keep ? static_cast<char>(c) : '_';
    // A multi-byte character cut off at the end of the text moves i past the size, and the loop
    // condition ends the scan there.
    i += len;
  }
  return out;
}

// Upper snake case of the kind's position in the engine's list.
constexpr std::string_view kCoreCodes[] = {
    "CANCELLED", "NO_BARS_AT_CURSOR", "TOO_MANY_BARS", "NON_INCREASING_TIME", "NON_FINITE_BAR", "INVALID_OHLC",
    "INVALID_TICK_COUNT", "INVALID_SETTING", "INVALID_CONSTRAINT_SET", "FEATURE_LENGTH_MISMATCH",
    "GRAPH_LIMIT_EXCEEDED", "UNSUPPORTED_RULE_SET", "UNSUPPORTED_PATTERN_FOR_RULE_SET", "RULE_SET_PROFILE_MISMATCH",
    "CANDIDATE_POINT_COUNT", "MIXED_PIVOT_SCALE", "DUPLICATE_PIVOT_ID", "INCONSISTENT_PIVOT_ID",
    "DEVELOPING_PIVOT_NOT_LAST", "NON_FINITE_PIVOT_PRICE", "INVALID_SEARCH_SETTING", "EMPTY_SEARCH_GRAPH",
    "MIXED_GRAPH_SCALE", "DUPLICATE_GRAPH_NODE", "INCONSISTENT_GRAPH_NODE_ID", "INVALID_PIVOT_STRENGTH",
    "DUPLICATE_GRAPH_EDGE", "MISSING_GRAPH_EDGE_ENDPOINT", "INCONSISTENT_GRAPH_EDGE", "NON_FINITE_GRAPH_EDGE_METRIC",
    "SCORING_INVARIANT", "PROJECTION_INVARIANT", "FRAME_CANDIDATE_LIMIT", "INVALID_RECURSIVE_VALIDATION_DEPTH",
    "COMBINATION_INTEGRATION", "RECURSIVE_CHILD_WAVE_INTEGRATION", "MANUAL_ANCHOR_COUNT", "MANUAL_ANCHOR_LABEL",
    "MANUAL_ANCHOR_ID", "MANUAL_ANCHOR_PRICE", "MANUAL_ANCHOR_ORDER"};
// Compares the lengths but not the order. A kind inserted in the middle of the variant needs its
// code at the same position here, or later kinds get the wrong names.
static_assert(std::size(kCoreCodes) == std::variant_size_v<WaveAnalysisError::Variant>);

// The sanitised texts are ASCII without quotes or backslashes: no escaping is due.
void add_member(std::string& out, std::string_view key, std::string_view value) {
  // Starts with a comma, so a first member must already be in out. The key and value are written
  // as they are, and therefore values have to go through identifier_form or text_form first.
  out += ",\"";
  out += key;
  out += "\":\"";
  out += value;
  out += '"';
}

}  // namespace

// An empty text gives "redacted", so the member always has a value. A text made up of refused
// characters is not empty and comes out as underscores.
std::string identifier_form(std::string_view text) {
  std::string out = sanitized(text, false);
  return out.empty() ? "redacted" : out;
}
std::string text_form(std::string_view text) { return sanitized(text, true); }

// Writes the code first and then, for the six kinds below that carry text, their fields. A missing
// endpoint with edge "a>b" and endpoint "b" ends as
// {"coreError":"MISSING_GRAPH_EDGE_ENDPOINT","edge":"a>b","endpoint":"b"}. Other kinds give the
// code alone, so a new kind with text fields needs a branch here to show them.
std::string map_core_error(const WaveAnalysisError& error) {
  std::string out = "{\"coreError\":\"";
  out += kCoreCodes[error.code()];
  out += '"';
  using E = WaveAnalysisError;
  if (const auto* e = error.get_if<E::DuplicateGraphEdge>()) {
    add_member(out, "edge", identifier_form(e->edge_id));
  } else if (const auto* e2 = error.get_if<E::MissingGraphEdgeEndpoint>()) {
    add_member(out, "edge", identifier_form(e2->edge_id));
    add_member(out, "endpoint", text_form(e2->endpoint));
  } else if (const auto* e3 = error.get_if<E::InconsistentGraphEdge>()) {
    add_member(out, "edge", identifier_form(e3->edge_id));
  } else if (const auto* e4 = error.get_if<E::NonFiniteGraphEdgeMetric>()) {
    add_member(out, "edge", identifier_form(e4->edge_id));
    add_member(out, "metric", text_form(e4->metric));
  } else if (const auto* e5 = error.get_if<E::ScoringInvariant>()) {
    add_member(out, "guidelineId", text_form(e5->guideline_id));
    add_member(out, "reason", text_form(e5->reason));
  } else if (const auto* e6 = error.get_if<E::RecursiveChildWaveIntegration>()) {
    add_member(out, "reason", text_form(e6->reason));
  }
  out += '}';
  return out;
}

// Groups the engine's kinds into a few command errors, while details_json keeps the exact kind.
// Kinds not named here end as CoreAnalysisFailed.
WaveCommandError command_error_from_core(const WaveAnalysisError& error) {
  using E = WaveAnalysisError;
  WaveCommandError out;
  if (error.is<E::Cancelled>()) {
    out = own_error(WaveErrorCode::RequestCancelled, WaveErrorHandling::Discard, kCancelledText);
  } else if (error.is<E::TooManyBars>() || error.is<E::GraphLimitExceeded>() || error.is<E::FrameCandidateLimit>()) {
    out = own_error(WaveErrorCode::AnalysisLimitExceeded, WaveErrorHandling::UserAction, kLimitText);
  } else if (error.is<E::NonIncreasingTime>()) {
    out = own_error(WaveErrorCode::NonMonotonicBars, WaveErrorHandling::Report, kNonMonotonicText);
  } else if (error.is<E::NonFiniteBar>() || error.is<E::InvalidOhlc>() || error.is<E::InvalidTickCount>()) {
    out = own_error(WaveErrorCode::InvalidBarData, WaveErrorHandling::Report, kInvalidBarDataText);
  } else {
    out = own_error(WaveErrorCode::CoreAnalysisFailed, WaveErrorHandling::Report, kCoreFailedText);
  }
  // Set after the branches, because each of them assigns the whole error and would overwrite the
  // details.
  out.details_json = map_core_error(error);
  return out;
}

ChunkCounters chunk_counters(const WaveGlobalStructureRequest& r) {
  ChunkCounters c;
  const std::uint64_t bars = r.bars.size();
  // The first chunk counts all its bars, whatever overlap it states. Later ones leave out the
  // overlap: 500 bars with 100 overlapping give 400 fresh, and an overlap of 600 gives 0 instead
  // of wrapping below zero.
  const std::uint64_t fresh =
      r.prior_chunk_count == 0 ? bars : (bars > r.overlap_bar_count ? bars - r.overlap_bar_count : 0);
  // Adds with saturation. Comparing with the maximum less fresh avoids the overflow that testing
  // the sum would already have caused.
  c.scanned_bar_count = r.prior_scanned_bar_count > std::numeric_limits<std::uint64_t>::max() - fresh
                            ? std::numeric_limits<std::uint64_t>::max()
                            : r.prior_scanned_bar_count + fresh;
  // Taken from the count before this chunk, so it is true while the chunk after the last permitted
  // prior one is being handled.
  c.chunk_limit_reached = r.prior_chunk_count == kMaxPriorChunks;
  c.chunk_count = r.prior_chunk_count + 1;
  c.source_start_ms = r.prior_source_start_ms ? std::min(*r.prior_source_start_ms, r.chunk_start_ms) : r.chunk_start_ms;
  return c;
}

namespace {

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = white_space_length_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // The end is found by a second forward pass, since white space may take several bytes and
  // stepping back bytewise could land inside a character. It always sits just after the last
  // character that is not white space: "  a b " gives begin 2 and end 5. A text of white space
  // alone leaves it at begin, and the result is empty.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const std::size_t n = white_space_length_at(text, i);
    if (n == 0) {
      ++i;
      // Continuation bytes of a multi-byte character belong to it.
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return text.substr(begin, end - begin);
}

}  // namespace

// Runs the steps in a fixed order and returns at the first error, so which error a bad request
// gets depends on that order: request checks, cancellation, prior pivots, bars, rule set,
// hypotheses, reply size. The windows must already be loaded; they are passed on to the hypothesis
// builder as they are.
WaveCommandResult<std::string> global_structure_worker(const WaveGlobalStructureRequest& request,
                                                       const LowerTimeframeWindows& windows,
                                                       const CancelCheck& cancelled, std::size_t max_reply_bytes) {
  if (auto checked = check_request(request); !checked) return vd::unexpected(std::move(checked).error());
  // The check may be an empty function, which means the work can't be cancelled, so it is tested
  // before the call.
  if (cancelled && cancelled()) return vd::unexpected(cancelled_error());

  // Prior pivots go in before those of this chunk, so that merge_chunk meets the earlier state.
  PivotSet set;
  for (const WaveGlobalPivotDto& dto : request.prior_pivots) {
    auto pivot = read_prior_pivot(dto);
    if (!pivot) return vd::unexpected(std::move(pivot).error());
    set.insert_prior(std::move(*pivot));
  }
  // A positive finite size is raised to at least 1e-12, so 1e-15 becomes 1e-12 and 0.01 stays.
  // Zero, negative and non-finite sizes are replaced by an estimate from the bars.
  const double tick_size = std::isfinite(request.tick_size) && request.tick_size > 0
                               ? std::max(request.tick_size, 1e-12)
                               : estimate_tick_size(request.bars);
  auto chunk_pivots = check_bars_and_extract_pivots(request.bars, tick_size, request.include_developing);
  if (!chunk_pivots) return vd::unexpected(std::move(chunk_pivots).error());
  for (Pivot& p : *chunk_pivots) {
    // Asked again for each pivot, so a cancellation during the merge ends the work before the
    // hypotheses are built.
    if (cancelled && cancelled()) return vd::unexpected(cancelled_error());
    set.merge_chunk(std::move(p));
  }
  // Capping comes before final_list, so the reply, the segments and the hypotheses work from the
  // same shortened set. The result is kept because a cut has to show in truncated.
  const bool cut = set.cap();
  const std::vector<Pivot> final_list = set.final_list();
  const ChunkCounters counters = chunk_counters(request);

  const std::string_view rule_set_text = trim_white_space(request.rule_set);
  const wave_core::RuleSet rule_set = wave_core::RuleSet::from_id(rule_set_text);
  // The id has to come back exactly as the trimmed text, which refuses a spelling that from_id
  // might accept under another id.
  if (!rule_set.known() || rule_set.id_text() != rule_set_text) {
    return vd::unexpected(
        own_error(WaveErrorCode::InvalidWaveConfig, WaveErrorHandling::Report, kUnsupportedRuleSetText));
  }

  GlobalStructureReply reply;
  reply.pivots = reply_pivots(final_list);
  reply.segments = build_segments(final_list);
  // Reads the segments just stored in the reply, so they have to be built first.
  auto structure = wave_core::global::build_hypotheses(final_list, reply.segments, rule_set, tick_size, windows);
  if (!structure) return vd::unexpected(command_error_from_core(structure.error()));
  reply.structure = std::move(*structure);

  reply.project_id = request.project_id;
  reply.symbol = request.symbol;
  reply.data_revision = request.data_revision;
  reply.cursor_index = request.cursor_index;
  reply.cursor_time_ms = request.cursor_time_ms;
  reply.visible_end_exclusive_ms = request.visible_end_exclusive_ms;
  reply.granularity = request.granularity;
  // Answers with the rule set's own id and not the request's text, so surrounding white space does
  // not return to the caller.
  reply.rule_set = std::string(rule_set.id_text());
  reply.source_start_ms = counters.source_start_ms;
  reply.source_end_exclusive_ms = request.visible_end_exclusive_ms;
  reply.scanned_bar_count = counters.scanned_bar_count;
  reply.chunk_count = counters.chunk_count;
  reply.overlap_bar_count = request.overlap_bar_count;
  // True if the caller already said so, if the cap cut pivots, or if the chunk limit is reached
  // with history still left. Reaching the limit on the chunk that also reaches the start of
  // history does not count by itself.
  reply.truncated = request.truncated || cut || (counters.chunk_limit_reached && !request.reached_history_start);

  // The size bound is applied while writing; without a text the caller gets the analysis limit
  // error and no partial reply.
  auto text = write_reply(reply, max_reply_bytes);
  if (!text) {
    return vd::unexpected(own_error(WaveErrorCode::AnalysisLimitExceeded, WaveErrorHandling::UserAction, kLimitText));
  }
  return std::move(*text);
}

}  // namespace vd::wave_global
