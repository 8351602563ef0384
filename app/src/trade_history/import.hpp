// One import of an MT4/MT5 trade report, HTML or CSV: the file checks, the
// choice of reader, the CSV branch, the end notes, the quality verdict and
// the summary, and the reply's JSON text. Reads the file in bounded pieces
// and writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "local_data/health/quality_summary.hpp"
#include "trade_history/accumulator.hpp"
#include "trade_history/cells.hpp"

namespace vd::trade_history {

inline constexpr std::uint64_t kMaxReportBytes = 536'870'912;
inline constexpr std::size_t kMaxCsvLineBytes = 4'194'304;

struct TradeHistorySummary {
  std::string platform;
  std::string source_format;
  std::uint64_t total_rows = 0;
  std::uint64_t imported_rows = 0;
  std::uint64_t trade_count = 0;
  std::uint64_t win_count = 0;
  std::uint64_t loss_count = 0;
  std::uint64_t break_even_count = 0;
  double net_profit = 0;
  double gross_profit = 0;
  double gross_loss = 0;
  double commission = 0;
  double swap = 0;
  double total_volume = 0;
  std::optional<double> first_ms;
  std::optional<double> last_ms;
  health::QualitySummary quality;
  std::vector<std::pair<std::string, SymbolStats>> symbols;
};

struct TradeHistoryImport {
  std::string path;
  std::string file_name;
  std::int64_t imported_at_ms = 0;
  std::int32_t timezone_offset_minutes = 0;
  std::string platform;
  std::string source_format;
  std::vector<TradeHistoryRow> rows;
  TradeHistorySummary summary;
  std::vector<TradeHistoryIssue> issues;
  std::uint64_t issues_omitted = 0;
};

// "html" or "csv"; sniffs the first lines unless the extension decides.
Result<std::string, std::string> choose_source_format(const std::filesystem::path& path);

// The CSV header record's layout: no default, the same keys as the HTML
// header rows.
TradeColumnMap classify_csv_header(const std::vector<std::string>& cells);

Result<TradeHistoryImport, std::string> import_trade_history_file(const std::string& path, std::int32_t offset_seconds,
                                                                   std::int32_t offset_minutes,
                                                                   std::int64_t imported_at_ms);

// The reply object, compact, keys in their fixed order.
std::string write_trade_history_import(const TradeHistoryImport& result);

}  // namespace vd::trade_history
