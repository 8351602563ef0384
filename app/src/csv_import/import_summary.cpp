/*
 * Turns the counters of a finished worker run into an import summary with a quality verdict, then
 * renders that summary for two readers: JSON for the page and flat fields for the task row.
 * import_summary_from_worker is the way in; it takes the layout text from layout_label and the
 * verdict from worker_quality. The summary it returns is what stored_quality_fields, summary_json
 * and import_reply_json read. The functions share no state, so each can be called alone on a
 * filled summary.
 */
#include "csv_import/import_summary.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "common/time.hpp"
#include "replay/session_handle.hpp"

namespace vd::csv_import {

using nlohmann::ordered_json;

namespace {

// Problem weights of the worker's quality score.
constexpr std::int64_t kNegativeSpreadWeight = 15;
constexpr std::int64_t kOutOfOrderWeight = 20;
constexpr std::int64_t kDuplicateWeight = 4;
constexpr std::int64_t kInvalidQuoteWeight = 10;
constexpr std::int64_t kSkippedRowWeight = 2;

// count × weight, saturating in signed 64-bit arithmetic.
std::int64_t penalty(std::uint64_t count, std::int64_t weight) {
  // The largest count whose product still fits: for weight 15 it is 614891469123651720. The weight
  // must be positive, since it is the divisor.
  const auto cap = static_cast<std::uint64_t>(INT64_MAX / weight);
  return count > cap ? INT64_MAX : static_cast<std::int64_t>(count) * weight;
}

// Subtraction that stops at INT64_MIN. b must not be negative, or INT64_MIN + b would itself
// overflow; penalty() yields no negative value. Two saturated penalties in a row take 100 down to
// INT64_MIN instead of wrapping to a high score.
std::int64_t minus(std::int64_t a, std::int64_t b) {
  return a < INT64_MIN + b ? INT64_MIN : a - b;
}

ordered_json number(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }

template <class T>
ordered_json optional_value(const std::optional<T>& v) {
  if (!v) return nullptr;
  // Floating-point values pass through number() so that NaN and infinity become null. Integers are
  // stored as they are, which keeps large 64-bit counts exact.
  if constexpr (std::is_floating_point_v<T>) return number(*v);
  return *v;
}

// ordered_json keeps insertion order, so the order of these assignments is the key order of the
// output.
ordered_json summary_object(const CsvImportSummary& s) {
  ordered_json j = ordered_json::object();
  j["layoutLabel"] = s.layout_label;
  j["rowsRead"] = s.rows_read;
  j["rowsWritten"] = s.rows_written;
  j["rowsSkipped"] = s.rows_skipped;
  j["firstMs"] = number(s.first_ms);
  j["lastMs"] = number(s.last_ms);
  j["outputPath"] = s.output_path;
  ordered_json q = ordered_json::object();
  q["score"] = s.quality.score;
  q["label"] = s.quality.label;
  q["notes"] = s.quality.notes;
  j["quality"] = std::move(q);
  j["tickOutOfOrderCount"] = s.tick_out_of_order_count;
  j["tickDuplicateCount"] = s.tick_duplicate_count;
  j["tickGapCount"] = s.tick_gap_count;
  j["maxTickGapMs"] = optional_value(s.max_tick_gap_ms);
  j["maxTickGapStartMs"] = optional_value(s.max_tick_gap_start_ms);
  j["maxTickGapEndMs"] = optional_value(s.max_tick_gap_end_ms);
  j["maxSpreadRaw"] = optional_value(s.max_spread_raw);
  j["maxSpreadTimeMs"] = optional_value(s.max_spread_time_ms);
  j["maxSpreadBidRaw"] = optional_value(s.max_spread_bid_raw);
  j["maxSpreadAskRaw"] = optional_value(s.max_spread_ask_raw);
  j["invalidQuoteCount"] = s.invalid_quote_count;
  j["negativeSpreadCount"] = s.negative_spread_count;
  j["largeSpreadCount"] = s.large_spread_count;
  j["barOutOfOrderCount"] = s.bar_out_of_order_count;
  j["barDuplicateCount"] = s.bar_duplicate_count;
  j["barGapCount"] = s.bar_gap_count;
  // Stays an empty array here; the findings of a worker run are in the quality notes.
  j["qualityIssues"] = ordered_json::array();
  return j;
}

}  // namespace

LayoutLabel layout_label(ResolvedLayout layout) {
  switch (layout) {
    case ResolvedLayout::Mt4Tick: return {"tick", "MT4/MT5 Tick (date/time, bid, ask)"};
    case ResolvedLayout::DukascopyTick: return {"tick", "Dukascopy Tick (date/time, ask, bid)"};
    case ResolvedLayout::OhlcBar: return {"ohlc", "OHLC Bar (date/time, open, high, low, close, volume?)"};
    case ResolvedLayout::CustomTick: break;
  }
  // Reached by CustomTick and by a value outside the enumeration, so the function returns a label
  // for either.
  return {"tick", "Custom Tick"};
}

// One negative spread, two duplicates and three skipped rows give 100 - 15 - 8 - 6 = 71, the
// middle label. A single out-of-order tick gives 80 and already loses the top label, while two
// duplicates (92) keep it.
health::QualitySummary worker_quality(const CsvImportWorkerSummary& c) {
  std::int64_t raw = 100;
  raw = minus(raw, penalty(c.negative_spread_count, kNegativeSpreadWeight));
  raw = minus(raw, penalty(c.tick_out_of_order_count, kOutOfOrderWeight));
  raw = minus(raw, penalty(c.tick_duplicate_count, kDuplicateWeight));
  raw = minus(raw, penalty(c.invalid_quote_count, kInvalidQuoteWeight));
  raw = minus(raw, penalty(c.rows_skipped, kSkippedRowWeight));
  health::QualitySummary q;
  // Clamp before narrowing: a raw -20 cast straight to eight bits would read as 236.
  q.score = static_cast<std::uint8_t>(std::clamp<std::int64_t>(raw, 0, 100));
  q.label = raw > 89 ? "健康" : raw > 54 ? "需关注" : "异常";
  const auto note = [&](std::uint64_t count, std::string_view before, std::string_view after) {
    if (count > 0) q.notes.push_back(std::string(before) + std::to_string(count) + std::string(after));
  };
  note(c.tick_out_of_order_count, "导入时发现 ", " 处 tick 时间倒序。");
  note(c.tick_duplicate_count, "导入时发现 ", " 处 tick 时间重复。");
  note(c.invalid_quote_count, "导入时发现 ", " 条无效报价。");
  note(c.negative_spread_count, "导入时发现 ", " 条负点差记录。");
  note(c.rows_skipped, "宽松模式跳过 ", " 行异常记录。");
  // Holds only when all five counts were zero, so this note goes with a score of 100. The M1 bar
  // count picks the wording and has no weight in the score.
  if (q.notes.empty()) {
    q.notes.push_back(c.bar_count_m1 > 0 ? "导入过程中未发现明显异常，已同步生成 " + std::to_string(c.bar_count_m1) +
                                               " 根 M1 K线缓存。"
                                         : std::string("导入过程中未发现明显异常，TickBin 已写入完成。"));
  }
  return q;
}

CsvImportSummary import_summary_from_worker(const WorkerOutcome& outcome, const std::filesystem::path& output_path) {
  const CsvImportWorkerSummary& c = outcome.counters;
  CsvImportSummary s;
  s.layout_label = std::string(layout_label(outcome.layout).label);
  s.rows_read = c.rows_read;
  s.rows_written = c.rows_written;
  s.rows_skipped = c.rows_skipped;
  s.first_ms = time_ms(c.first_ns);
  s.last_ms = time_ms(c.last_ns);
  s.output_path = path_text(output_path);
  // Judge a copy, so the summary still reports the real skipped count. A strict run that skipped
  // one header line keeps rowsSkipped 1 but scores 100 rather than 98 and gets no skipped-rows
  // note.
  CsvImportWorkerSummary judged = c;
  if (!outcome.lenient) judged.rows_skipped = 0;
  s.quality = worker_quality(judged);
  // These four counts are all that is carried over besides the row counts; the gap, spread and bar
  // fields keep their defaults and appear as 0 or null in the JSON.
  s.tick_out_of_order_count = c.tick_out_of_order_count;
  s.tick_duplicate_count = c.tick_duplicate_count;
  s.invalid_quote_count = c.invalid_quote_count;
  s.negative_spread_count = c.negative_spread_count;
  return s;
}

StoredQualityFields stored_quality_fields(const CsvImportSummary& s) {
  StoredQualityFields f;
  f.score = s.quality.score;
  f.label = s.quality.label;
  try {
    // This dump throws on text that is not valid UTF-8. The catch then stores an empty list, so
    // the score and label can still be saved.
    f.notes_json = ordered_json(s.quality.notes).dump();
  } catch (const std::exception&) {
    f.notes_json = "[]";
  }
  f.tick_duplicate_count = s.tick_duplicate_count;
  f.tick_gap_count = s.tick_gap_count;
  f.max_tick_gap_ms = s.max_tick_gap_ms;
  f.max_spread_raw = s.max_spread_raw;
  f.max_spread_time_ms = s.max_spread_time_ms;
  return f;
}

std::string summary_json(const CsvImportSummary& summary) {
  // Compact output; invalid UTF-8, for instance in the output path, is replaced rather than thrown
  // on.
  return summary_object(summary).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string import_reply_json(const replay::ReplayHandleInfo& meta, const CsvImportSummary& summary) {
  ordered_json j = ordered_json::object();
  // Parsed so that the handle info is nested as an object instead of a quoted string, with its key
  // order kept. The text must be valid JSON, because parse throws otherwise.
  j["meta"] = ordered_json::parse(meta.to_json());
  j["summary"] = summary_object(summary);
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vd::csv_import
