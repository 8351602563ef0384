// The CSV preview of the import dialog: the encoding (and how sure it is),
// the delimiter, whether the first row is a header, the column layout, a
// suggested symbol and digits, and up to 20 sample rows validated against
// the layout. Reads at most 4 MiB of the file head, writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "csv_importer/encoding.hpp"
#include "csv_importer/layout.hpp"
#include "dispatch/dispatcher.hpp"

namespace vd::csv_import {

struct PreviewIssue {
  std::uint64_t line = 0;
  std::string message;
  friend bool operator==(const PreviewIssue&, const PreviewIssue&) = default;
};

struct CsvPreview {
  std::string path;
  std::string file_name;
  std::string delimiter;  // "Tab", ";" or ","
  std::string encoding;   // "utf-8", "utf-16le", ...
  std::uint8_t encoding_confidence = 0;
  bool encoding_bom = false;
  bool encoding_ambiguous = false;
  std::vector<std::string> encoding_candidates;
  bool has_headers = false;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::optional<csv_importer::ResolvedCsvLayout> layout;
  std::string suggested_symbol;
  std::uint32_t suggested_digits = 5;
  std::uint64_t sample_rows = 0;
  std::uint64_t valid_sample_rows = 0;
  std::uint64_t bad_sample_rows = 0;
  std::vector<PreviewIssue> issues;
};

// "utf-8", "utf-16le", "utf-16be", "gbk", "gb18030" ("auto" for Auto).
std::string_view encoding_choice_name(csv_importer::CsvEncoding e);

// "MT4/MT5 Tick (date/time, bid, ask)", "Dukascopy Tick (date/time, ask,
// bid)", "OHLC Bar (date/time, open, high, low, close, volume?)", "Custom Tick".
std::string_view layout_label(const csv_importer::ResolvedCsvLayout& layout);

// The value of a price cell, or "无法解析 {name} {trimmed text}".
Result<double, std::string> parse_price_cell(std::string_view cell, std::string_view name);
// Digits after the decimal mark, 0..10.
std::uint32_t price_text_decimals(std::string_view cell);
// At least 3 fields: a timestamp and two finite positive numbers.
bool looks_like_tick_row(const std::vector<std::string>& record, std::int32_t offset_seconds);

Result<CsvPreview, std::string> preview_csv(const std::filesystem::path& path, std::int32_t timezone_offset_minutes,
                                            std::optional<bool> has_headers, csv_importer::CsvEncoding choice);

// The reply object, keys in their fixed order.
std::string write_preview(const CsvPreview& preview);

// jvr_preview_csv.
Status attach_csv_preview_command(dispatch::Dispatcher& dispatcher);

}  // namespace vd::csv_import
