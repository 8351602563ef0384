// Reading and checking one chunk request.
#include <array>
#include <algorithm>

#include "common/json_strict.hpp"
#include "common/white_space.hpp"
#include "tick_bin/granularity.hpp"
#include "wave/global/global_structure.hpp"

namespace vd::wave_global {
namespace {

using json::Json;
using wave_session::WaveErrorCode;
using wave_session::WaveErrorHandling;

template <std::size_t N>
Result<void, std::string> reject_unknown(const Json& object, const std::array<std::string_view, N>& keys) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return vd::unexpected("unknown field `" + key + "`");
  }
  return {};
}

Result<void, std::string> expect_object(const Json& v) {
  if (!v.is_object()) return vd::unexpected(json::invalid_type(v, "a map"));
  return {};
}

template <class T>
Result<void, std::string> field(const Json& object, std::string_view key, T& out,
                                Result<T, std::string> (*read)(const Json&)) {
  const Json* v = json::find_member(object, key);
  if (v == nullptr) return vd::unexpected(json::missing_field(key));
  auto r = read(*v);
  if (!r) return vd::unexpected(std::move(r).error());
  out = std::move(*r);
  return {};
}

// Absent or null: nothing.
template <class T>
Result<void, std::string> optional_field(const Json& object, std::string_view key, std::optional<T>& out,
                                         Result<T, std::string> (*read)(const Json&)) {
  const Json* v = json::find_member(object, key);
  if (v == nullptr || v->is_null()) {
    out.reset();
    return {};
  }
  auto r = read(*v);
  if (!r) return vd::unexpected(std::move(r).error());
  out = std::move(*r);
  return {};
}

Result<WaveGlobalBarDto, std::string> read_bar(const Json& v) {
  VD_TRY(expect_object(v));
  static constexpr std::array<std::string_view, 6> kKeys{"timeMs", "open", "high", "low", "close", "tickCount"};
  VD_TRY(reject_unknown(v, kKeys));
  WaveGlobalBarDto bar;
  VD_TRY(field(v, "timeMs", bar.time_ms, json::read_i64));
  VD_TRY(field(v, "open", bar.open, json::read_f64));
  VD_TRY(field(v, "high", bar.high, json::read_f64));
  VD_TRY(field(v, "low", bar.low, json::read_f64));
  VD_TRY(field(v, "close", bar.close, json::read_f64));
  VD_TRY(field(v, "tickCount", bar.tick_count, json::read_u64));
  return bar;
}

Result<WaveGlobalPivotDto, std::string> read_pivot(const Json& v) {
  VD_TRY(expect_object(v));
  WaveGlobalPivotDto p;
  VD_TRY(field(v, "id", p.id, json::read_string));
  VD_TRY(field(v, "scale", p.scale, json::read_string));
  VD_TRY(field(v, "timeMs", p.time_ms, json::read_i64));
  VD_TRY(field(v, "price", p.price, json::read_f64));
  VD_TRY(field(v, "kind", p.kind, json::read_string));
  VD_TRY(field(v, "state", p.state, json::read_string));
  VD_TRY(optional_field(v, "confirmedAtMs", p.confirmed_at_ms, json::read_i64));
  VD_TRY(field(v, "strengthAtr", p.strength_atr, json::read_f64));
  return p;
}

template <class T>
Result<void, std::string> array_field(const Json& object, std::string_view key, std::vector<T>& out,
                                      Result<T, std::string> (*read)(const Json&), std::size_t reserve_limit) {
  const Json* v = json::find_member(object, key);
  if (v == nullptr) return vd::unexpected(json::missing_field(key));
  if (!v->is_array()) return vd::unexpected(json::invalid_type(*v, "a sequence"));
  // The count is checked against its limit later; reserve no more than it.
  out.reserve(std::min(v->size(), reserve_limit + 1));
  for (const Json& item : *v) {
    auto r = read(item);
    if (!r) return vd::unexpected(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return {};
}

Result<tickbin::Granularity, std::string> read_granularity(const Json& v) {
  auto text = json::read_string(v);
  if (!text) return vd::unexpected(std::move(text).error());
  auto g = tickbin::parse_granularity(*text);
  if (!g) return vd::unexpected(json::invalid_value(v, "a granularity label"));
  return *g;
}

Result<WaveGlobalStructureRequest, std::string> read_object(const Json& v) {
  VD_TRY(expect_object(v));
  static constexpr std::array<std::string_view, 20> kKeys{
      "projectId",       "symbol",           "dataRevision",         "cursorIndex",   "cursorTimeMs",
      "visibleEndExclusiveMs", "granularity", "ruleSet",             "tickSize",      "chunkStartMs",
      "chunkEndExclusiveMs", "priorSourceStartMs", "priorScannedBarCount", "priorChunkCount", "overlapBarCount",
      "includeDeveloping", "reachedHistoryStart", "truncated",       "priorPivots",   "bars"};
  VD_TRY(reject_unknown(v, kKeys));
  WaveGlobalStructureRequest r;
  VD_TRY(field(v, "projectId", r.project_id, json::read_u64));
  VD_TRY(field(v, "symbol", r.symbol, json::read_string));
  VD_TRY(field(v, "dataRevision", r.data_revision, json::read_string));
  VD_TRY(field(v, "cursorIndex", r.cursor_index, json::read_u64));
  VD_TRY(field(v, "cursorTimeMs", r.cursor_time_ms, json::read_i64));
  VD_TRY(field(v, "visibleEndExclusiveMs", r.visible_end_exclusive_ms, json::read_i64));
  VD_TRY(field(v, "granularity", r.granularity, read_granularity));
  // Absent means classic-v1; null is a type error like any other.
  if (const Json* rs = json::find_member(v, "ruleSet"); rs != nullptr) {
    auto text = json::read_string(*rs);
    if (!text) return vd::unexpected(std::move(text).error());
    r.rule_set = std::move(*text);
  }
  VD_TRY(field(v, "tickSize", r.tick_size, json::read_f64));
  VD_TRY(field(v, "chunkStartMs", r.chunk_start_ms, json::read_i64));
  VD_TRY(field(v, "chunkEndExclusiveMs", r.chunk_end_exclusive_ms, json::read_i64));
  VD_TRY(optional_field(v, "priorSourceStartMs", r.prior_source_start_ms, json::read_i64));
  VD_TRY(field(v, "priorScannedBarCount", r.prior_scanned_bar_count, json::read_u64));
  VD_TRY(field(v, "priorChunkCount", r.prior_chunk_count, json::read_u64));
  VD_TRY(field(v, "overlapBarCount", r.overlap_bar_count, json::read_u64));
  VD_TRY(field(v, "includeDeveloping", r.include_developing, json::read_bool));
  VD_TRY(field(v, "reachedHistoryStart", r.reached_history_start, json::read_bool));
  VD_TRY(field(v, "truncated", r.truncated, json::read_bool));
  VD_TRY(array_field(v, "priorPivots", r.prior_pivots, read_pivot, kMaxPriorPivots));
  VD_TRY(array_field(v, "bars", r.bars, read_bar, kMaxChunkBars));
  return r;
}

}  // namespace

Result<WaveGlobalStructureRequest, std::string> read_request(std::string_view json_text) {
  auto parsed = json::parse_strict(json_text);
  if (!parsed) return vd::unexpected(parsed.error().display());
  return read_object(*parsed);
}

Result<WaveGlobalStructureRequest, std::string> read_request_value(const nlohmann::json& value) {
  return read_object(value);
}

wave_session::WaveCommandStatus check_request(const WaveGlobalStructureRequest& r) {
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
