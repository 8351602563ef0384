// Column layout of a general CSV import, read from the file's header row.
//
// detect_columns recognises the time, date, bid/ask and open/high/low/close/
// volume columns by English and Chinese header words after normalising each
// cell; detect_delimiter picks the field separator from the first non-blank
// line. Both are pure and never fail: "no layout" is a normal answer that the
// caller turns into its own message. synthesize_header_record stands in
// placeholder names ("Column 1", ...) for files without a header row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_importer/import_error.hpp"

namespace vd::csv_importer {

struct ResolvedCsvLayout {
  enum class Kind { MtTick, DukascopyTick, OhlcBar, CustomTick };
  Kind kind = Kind::MtTick;
  // Zero-based field positions. With a date column the time column holds
  // only the time of day; without one it holds the whole timestamp.
  std::optional<std::size_t> date;
  std::size_t time = 0;
  // Tick layouts.
  std::size_t bid = 0;
  std::size_t ask = 0;
  // Bar layout.
  std::size_t open = 0;
  std::size_t high = 0;
  std::size_t low = 0;
  std::size_t close = 0;
  std::optional<std::size_t> volume;
  std::optional<std::uint32_t> spread_points;  // one constant for the file

  bool is_bar() const { return kind == Kind::OhlcBar; }
  friend bool operator==(const ResolvedCsvLayout&, const ResolvedCsvLayout&) = default;
};

using HeaderRecord = std::vector<std::string>;

// One header cell in the form the column roles are matched on: trimmed,
// byte-order marks and the brackets ()<>[] dropped from its ends, spaces,
// "-", ".", "/", "_" and no-break spaces removed, lower case.
std::string normalized_header_name(std::string_view cell);
std::vector<std::string> normalized_header_names(const HeaderRecord& header);

std::optional<ResolvedCsvLayout> detect_columns(const HeaderRecord& header);
// The layout an import reads a header with: detect_columns, and for a header
// it finds nothing in, the time cell of a vendor's own tick export ("Gmt
// time", "Time (UTC)") as the timestamp column, so that such a file maps its
// bid and ask by their names. Every header detect_columns reads keeps its
// layout.
std::optional<ResolvedCsvLayout> detect_import_columns(const HeaderRecord& header);
std::optional<std::size_t> find_volume_column(const std::vector<std::string>& normalized);

// ',' ';' TAB or '|': the most frequent of them, ties going TAB, ';', '|',
// ','; ',' when none occurs.
char detect_delimiter(std::string_view sample);

// CustomLayoutColumn for the first column index (in the layout's order) that
// the header's field count does not reach.
ImportResult<void> check_layout_columns(const ResolvedCsvLayout& layout, std::size_t field_count);

// "Column 1" .. "Column n" for the first record with a non-blank field; an
// empty record for a file of blank lines. Errors: Io, CsvParse.
ImportResult<HeaderRecord> synthesize_header_record(const std::filesystem::path& csv, char delimiter);

}  // namespace vd::csv_importer
