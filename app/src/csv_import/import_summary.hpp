// What an import produced, in the forms the rest of the import subsystem
// passes on: the worker outcome of a standard import, the import summary with
// its quality verdict, the reply that the import commands give the page, and
// the quality fields that a finished task row stores.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_import/worker_files.hpp"
#include "local_data/health/quality_summary.hpp"

namespace vd::replay {
struct ReplayHandleInfo;
}

namespace vd::csv_import {

enum class ResolvedLayout { Mt4Tick, DukascopyTick, OhlcBar, CustomTick };

struct LayoutLabel {
  std::string_view kind;   // "tick" or "ohlc"
  std::string_view label;  // "Custom Tick", ...
};
LayoutLabel layout_label(ResolvedLayout layout);

// The success value of a standard import's worker run.
struct WorkerOutcome {
  ResolvedLayout layout = ResolvedLayout::CustomTick;
  CsvImportWorkerSummary counters;
  // Whether the request let the worker skip bad rows. A strict run fails on
  // its first bad row, so what it counts as skipped (the header and blank
  // lines of the fixed-column path) is no bad row and stays out of the
  // verdict.
  bool lenient = true;
};

struct CsvImportSummary {
  std::string layout_label;
  std::uint64_t rows_read = 0;
  std::uint64_t rows_written = 0;
  std::uint64_t rows_skipped = 0;
  double first_ms = 0;
  double last_ms = 0;
  std::string output_path;
  health::QualitySummary quality;
  std::uint64_t tick_out_of_order_count = 0;
  std::uint64_t tick_duplicate_count = 0;
  std::uint64_t tick_gap_count = 0;
  std::optional<double> max_tick_gap_ms;
  std::optional<double> max_tick_gap_start_ms;
  std::optional<double> max_tick_gap_end_ms;
  std::optional<std::uint64_t> max_spread_raw;
  std::optional<double> max_spread_time_ms;
  std::optional<std::int64_t> max_spread_bid_raw;
  std::optional<std::int64_t> max_spread_ask_raw;
  std::uint64_t invalid_quote_count = 0;
  std::uint64_t negative_spread_count = 0;
  std::uint64_t large_spread_count = 0;
  std::uint64_t bar_out_of_order_count = 0;
  std::uint64_t bar_duplicate_count = 0;
  std::uint64_t bar_gap_count = 0;
};

// The verdict of a worker run: score 100 less the weighted problem counts
// (clamped to 0..100), "健康" above a raw 89, "需关注" above 54, else "异常".
health::QualitySummary worker_quality(const CsvImportWorkerSummary& counters);

CsvImportSummary import_summary_from_worker(const WorkerOutcome& outcome, const std::filesystem::path& output_path);

// The quality columns of a finished task row.
struct StoredQualityFields {
  std::int64_t score = 0;
  std::string label;
  std::string notes_json;  // compact JSON array of strings
  std::uint64_t tick_duplicate_count = 0;
  std::uint64_t tick_gap_count = 0;
  std::optional<double> max_tick_gap_ms;
  std::optional<std::uint64_t> max_spread_raw;
  std::optional<double> max_spread_time_ms;
};
StoredQualityFields stored_quality_fields(const CsvImportSummary& summary);

// The summary object in its key order; non-finite numbers are null.
std::string summary_json(const CsvImportSummary& summary);
// {"meta": the session's handle info, "summary": ...}.
std::string import_reply_json(const replay::ReplayHandleInfo& meta, const CsvImportSummary& summary);

}  // namespace vd::csv_import
