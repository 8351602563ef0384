// The quick reader accepts a strict subset of what the usual reader accepts
// and must produce the same record for it. The rules that keep it so:
// - Numbers follow the JSON grammar and are classed as the JSON library
//   classes them: a token without fraction or exponent is an unsigned integer,
//   or a signed one when it starts with '-'; one out of range gives up (the
//   library would make it a float). Integers read into a double field are
//   converted as the usual reader converts them ("-0" gives +0.0). Floats are
//   read correctly rounded, as the library's own conversion does; one out of
//   range gives up.
// - Strings are printable ASCII without escapes; anything else gives up.
// - Every key appears at most once; a repeated, unknown (except in a prior
//   pivot, where a scalar value is skipped) or missing required key gives up.
// - Only white space may follow the value.
// Nesting is fixed by the record, so no depth bound is needed.
#include "wave/global/request_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_quick_reader.hpp"
#include "wave/commands/requests.hpp"

namespace vd::wave_global {
namespace {

using Reader = json::QuickReader;
using json::has_all;

bool no_unknown(std::string_view) { return false; }

bool read_bar_text(Reader& in, WaveGlobalBarDto& bar) {
  static constexpr std::array<std::string_view, 6> kKeys{"timeMs", "open", "high", "low", "close", "tickCount"};
  auto seen = in.object(kKeys, [&](std::size_t i) {
    switch (i) {
      case 0: return in.i64(bar.time_ms);
      case 1: return in.f64(bar.open);
      case 2: return in.f64(bar.high);
      case 3: return in.f64(bar.low);
      case 4: return in.f64(bar.close);
      default: return in.u64(bar.tick_count);
    }
  }, no_unknown);
  return seen && has_all(*seen, 0b111111);
}

bool read_pivot_text(Reader& in, WaveGlobalPivotDto& p) {
  static constexpr std::array<std::string_view, 8> kKeys{"id",   "scale", "timeMs",        "price",
                                                         "kind", "state", "confirmedAtMs", "strengthAtr"};
  // Keys an earlier reply may add are skipped, but a repeated one is refused
  // by the usual reader like any duplicate.
  std::vector<std::string_view> others;
  auto seen = in.object(kKeys, [&](std::size_t i) {
    switch (i) {
      case 0: return in.string(p.id);
      case 1: return in.string(p.scale);
      case 2: return in.i64(p.time_ms);
      case 3: return in.f64(p.price);
      case 4: return in.string(p.kind);
      case 5: return in.string(p.state);
      case 6: return in.optional_i64(p.confirmed_at_ms);
      default: return in.f64(p.strength_atr);
    }
  }, [&](std::string_view key) {
    for (std::string_view k : others) {
      if (k == key) return false;
    }
    others.push_back(key);
    return in.skip_scalar();
  });
  return seen && has_all(*seen, 0b10111111);
}

// Bars and pivots are about a hundred bytes of text each; reserving by that
// spares most regrowth without trusting the text for more than it holds.
template <class T, class ReadItem>
bool read_list(Reader& in, std::vector<T>& out, std::size_t limit, ReadItem read_item) {
  out.reserve(std::min(in.remaining() / 96, limit + 1));
  return in.array([&] {
    T item;
    if (!read_item(in, item)) return false;
    out.push_back(std::move(item));
    return true;
  });
}

bool read_granularity(Reader& in, tickbin::Granularity& out) {
  std::string label;
  if (!in.string(label)) return false;
  auto g = wave_commands::read_granularity_label(nlohmann::json(std::move(label)));
  if (!g) return false;
  out = *g;
  return true;
}

bool read_request_fields(Reader& in, WaveGlobalStructureRequest& out) {
  static constexpr std::array<std::string_view, 20> kKeys{
      "projectId",           "symbol",             "dataRevision",         "cursorIndex",     "cursorTimeMs",
      "visibleEndExclusiveMs", "granularity",      "ruleSet",              "tickSize",        "chunkStartMs",
      "chunkEndExclusiveMs", "priorSourceStartMs", "priorScannedBarCount", "priorChunkCount", "overlapBarCount",
      "includeDeveloping",   "reachedHistoryStart", "truncated",           "priorPivots",     "bars"};
  auto seen = in.object(kKeys, [&](std::size_t i) {
    switch (i) {
      case 0: return in.u64(out.project_id);
      case 1: return in.string(out.symbol);
      case 2: return in.string(out.data_revision);
      case 3: return in.u64(out.cursor_index);
      case 4: return in.i64(out.cursor_time_ms);
      case 5: return in.i64(out.visible_end_exclusive_ms);
      case 6: return read_granularity(in, out.granularity);
      case 7: return in.string(out.rule_set);
      case 8: return in.f64(out.tick_size);
      case 9: return in.i64(out.chunk_start_ms);
      case 10: return in.i64(out.chunk_end_exclusive_ms);
      case 11: return in.optional_i64(out.prior_source_start_ms);
      case 12: return in.u64(out.prior_scanned_bar_count);
      case 13: return in.u64(out.prior_chunk_count);
      case 14: return in.u64(out.overlap_bar_count);
      case 15: return in.boolean(out.include_developing);
      case 16: return in.boolean(out.reached_history_start);
      case 17: return in.boolean(out.truncated);
      case 18: return read_list(in, out.prior_pivots, kMaxPriorPivots, read_pivot_text);
      default: return read_list(in, out.bars, kMaxChunkBars, read_bar_text);
    }
  }, no_unknown);
  // Every key but the rule set (defaulted) and the prior source start (optional).
  constexpr std::uint32_t kRequired = ((std::uint32_t{1} << 20) - 1) & ~(std::uint32_t{1} << 7) & ~(std::uint32_t{1} << 11);
  return seen && has_all(*seen, kRequired);
}

}  // namespace

std::optional<WaveGlobalStructureRequest> read_request_text_quick(std::string_view text) {
  Reader in(text);
  WaveGlobalStructureRequest out;
  if (!read_request_fields(in, out) || !in.at_end()) return std::nullopt;
  return out;
}

std::optional<WaveGlobalStructureRequest> read_request_payload_quick(std::string_view payload, std::string_view key) {
  Reader in(payload);
  std::string_view k;
  WaveGlobalStructureRequest out;
  if (!in.take('{') || !in.string(k) || k != key || !in.take(':') || !read_request_fields(in, out) || !in.take('}') ||
      !in.at_end()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace vd::wave_global
