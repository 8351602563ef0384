// Reading and checking one chunk request.
//
// The request reads by the rules every wave request shares: a JSON object
// with unknown keys refused (naming the record's keys) or an array of all its
// fields in declaration order, the granularity as its label text or a
// one-key object. A prior pivot is the exception: it comes back from an
// earlier reply, which may carry keys the request does not need.
#include <algorithm>
#include <array>

#include "common/json_members.hpp"
#include "common/json_strict.hpp"
#include "common/white_space.hpp"
#include "tick_bin/granularity.hpp"
#include "wave/commands/requests.hpp"
#include "wave/global/global_structure.hpp"

namespace vd::wave_global {
namespace {

using json::Json;
using json::FieldReader;
using json::record_fields;
using wave_session::WaveErrorCode;
using wave_session::WaveErrorHandling;

Result<WaveGlobalBarDto, std::string> read_bar(const Json& v) {
  // The place of a key in this array is the number given to the reader below, and also its place
  // when the record comes as an array. Moving a key means renumbering the calls and changes what
  // the array form accepts.
  static constexpr std::array<std::string_view, 6> kKeys{"timeMs", "open", "high", "low", "close", "tickCount"};
  auto f = record_fields(v, "struct WaveGlobalBarDto", kKeys);
  if (!f) return vd::unexpected(std::move(f).error());
  FieldReader r(std::move(*f), kKeys);
  WaveGlobalBarDto bar;
  r.required(0, bar.time_ms, json::read_i64);
  r.required(1, bar.open, json::read_f64);
  r.required(2, bar.high, json::read_f64);
  r.required(3, bar.low, json::read_f64);
  r.required(4, bar.close, json::read_f64);
  r.required(5, bar.tick_count, json::read_u64);
  // The calls above are not tested one by one; whether the bar was read is known only from this
  // result.
  return r.finish(std::move(bar));
}

// Reads the shape only: scale, kind and state stay plain text here, and read_prior_pivot later
// refuses values it does not know.
Result<WaveGlobalPivotDto, std::string> read_pivot(const Json& v) {
  static constexpr std::array<std::string_view, 8> kKeys{"id",   "scale", "timeMs",        "price",
                                                         "kind", "state", "confirmedAtMs", "strengthAtr"};
  auto f = record_fields(v, "struct WaveGlobalPivotDto", kKeys, {.ignore_unknown = true});
  if (!f) return vd::unexpected(std::move(f).error());
  FieldReader r(std::move(*f), kKeys);
  WaveGlobalPivotDto p;
  // The id must be present even though read_prior_pivot rebuilds it from scale, time and kind.
  r.required(0, p.id, json::read_string);
  r.required(1, p.scale, json::read_string);
  r.required(2, p.time_ms, json::read_i64);
  r.required(3, p.price, json::read_f64);
  r.required(4, p.kind, json::read_string);
  r.required(5, p.state, json::read_string);
  r.optional(6, p.confirmed_at_ms, json::read_i64);
  r.required(7, p.strength_atr, json::read_f64);
  return r.finish(std::move(p));
}

// The count is checked against its limit later (check_request); reserve no
// more than one past it, so an oversized array costs only what it holds.
template <class T>
auto list_reader(Result<T, std::string> (*read)(const Json&), std::size_t reserve_limit) {
  // Captures the function pointer and the limit by value, so the reader stays usable after
  // list_reader has returned.
  return [read, reserve_limit](const Json& v) -> Result<std::vector<T>, std::string> {
    if (!v.is_array()) return vd::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<T> out;
    // With a reserve_limit of 10, an array of 3 reserves 3 places and one of 500 reserves 11. This
    // does not bound the list: push_back grows it further, and all 500 items are read.
    out.reserve(std::min(v.size(), reserve_limit + 1));
    for (const Json& item : v) {
      auto r = read(item);
      // The first bad item ends the reading with its own message, and the items read so far are
      // dropped.
      if (!r) return vd::unexpected(std::move(r).error());
      out.push_back(std::move(*r));
    }
    return out;
  };
}

// Both public readers end here, so text and ready-made values follow the same field rules. Types
// and presence are settled here, while ranges and the relations between fields are left to
// check_request.
Result<WaveGlobalStructureRequest, std::string> read_object(const Json& v) {
  static constexpr std::array<std::string_view, 20> kKeys{
      "projectId",           "symbol",             "dataRevision",         "cursorIndex",     "cursorTimeMs",
      "visibleEndExclusiveMs", "granularity",      "ruleSet",              "tickSize",        "chunkStartMs",
      "chunkEndExclusiveMs", "priorSourceStartMs", "priorScannedBarCount", "priorChunkCount", "overlapBarCount",
      "includeDeveloping",   "reachedHistoryStart", "truncated",           "priorPivots",     "bars"};
  auto f = record_fields(v, "struct WaveGlobalStructureRequest", kKeys);
  if (!f) return vd::unexpected(std::move(f).error());
  FieldReader r(std::move(*f), kKeys);
  WaveGlobalStructureRequest out;
  r.required(0, out.project_id, json::read_u64);
  r.required(1, out.symbol, json::read_string);
  r.required(2, out.data_revision, json::read_string);
  r.required(3, out.cursor_index, json::read_u64);
  r.required(4, out.cursor_time_ms, json::read_i64);
  r.required(5, out.visible_end_exclusive_ms, json::read_i64);
  r.required(6, out.granularity, wave_commands::read_granularity_label);
  // Absent means classic-v1; null is a type error like any other.
  r.with_default(7, out.rule_set, json::read_string);
  r.required(8, out.tick_size, json::read_f64);
  r.required(9, out.chunk_start_ms, json::read_i64);
  r.required(10, out.chunk_end_exclusive_ms, json::read_i64);
  // Only the start time may be missing. The prior counts that follow are required, so a request
  // with no earlier chunk must still send them.
  r.optional(11, out.prior_source_start_ms, json::read_i64);
  r.required(12, out.prior_scanned_bar_count, json::read_u64);
  r.required(13, out.prior_chunk_count, json::read_u64);
  r.required(14, out.overlap_bar_count, json::read_u64);
  r.required(15, out.include_developing, json::read_bool);
  r.required(16, out.reached_history_start, json::read_bool);
  r.required(17, out.truncated, json::read_bool);
  // The limits passed for the two lists only size the first reservation; too long a list is still
  // read here and then refused by check_request.
  r.required(18, out.prior_pivots, list_reader(read_pivot, kMaxPriorPivots));
  r.required(19, out.bars, list_reader(read_bar, kMaxChunkBars));
  return r.finish(std::move(out));
}

}  // namespace

// A parse failure is turned into its display text, so callers get one kind of error whether the
// JSON or a field was at fault.
Result<WaveGlobalStructureRequest, std::string> read_request(std::string_view json_text) {
  auto parsed = json::parse_strict(json_text);
  if (!parsed) return vd::unexpected(parsed.error().display());
  return read_object(*parsed);
}

Result<WaveGlobalStructureRequest, std::string> read_request_value(const nlohmann::json& value) {
  return read_object(value);
}

// Any failed condition gives the same error, which does not say which field was wrong. Bar order
// and prices are not looked at here, as check_bars_and_extract_pivots does that, nor are the
// values inside the prior pivots, which read_prior_pivot checks.
wave_session::WaveCommandStatus check_request(const WaveGlobalStructureRequest& r) {
  // The end times are exclusive. With a visible end of 1000, a cursor at 999 passes and one at
  // 1000 does not, while a chunk from 400 to 1000 passes because it may end exactly there; a chunk
  // from 1000 to 1000 is empty and refused. List and count limits include the limit itself, and
  // text lengths are counted in bytes, not characters.
  const bool ok = r.project_id != 0 &&                                                        //
                  !is_blank(r.symbol) && r.symbol.size() <= kMaxSymbolBytes &&                 //
                  !is_blank(r.data_revision) && r.data_revision.size() <= kMaxDataRevisionBytes &&  //
                  r.cursor_index != 0 &&                                                      //
                  r.cursor_time_ms < r.visible_end_exclusive_ms &&                            //
                  r.chunk_start_ms < r.chunk_end_exclusive_ms &&                              //
                  r.chunk_end_exclusive_ms <= r.visible_end_exclusive_ms &&                   //
                  r.bars.size() <= kMaxChunkBars &&                                           //
                  r.prior_pivots.size() <= kMaxPriorPivots &&                                 //
                  r.overlap_bar_count <= kMaxOverlapBars &&                                   //
                  r.prior_chunk_count <= kMaxPriorChunks;
  if (ok) return {};
  return vd::unexpected(WaveCommandError::make(WaveErrorCode::InvalidWaveConfig, WaveErrorHandling::Report,
                                               kInvalidRequestText));
}

}  // namespace vd::wave_global
