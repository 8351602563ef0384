// Reads the tables of an MT4/MT5 HTML report row by row, without building a
// document: each <tr> is cut into cells, the cell text is freed of markup
// and a few entities, section and header rows switch the column layout,
// and every data row goes to the accumulator. The file is read in 64 KiB
// pieces and no row, start tag included, may buffer more than 4 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/utf8.hpp"
#include "trade_history/accumulator.hpp"

namespace vd::trade_history {

inline constexpr std::size_t kMaxHtmlRowBytes = 4'194'304;
inline constexpr std::uint64_t kMaxReportRows = 5'000'000;

// Errors: "open html report: {}", "read html report: {}", the row-size and
// row-count limits. Rows and notes handed on before an error stay in `acc`.
Status parse_report_rows(const std::filesystem::path& path, std::int32_t offset_seconds,
                         TradeHistoryAccumulator& acc);

// The cells of one row's inner text, cleaned.
std::vector<std::string> split_row_cells(std::string_view row_text);
// Markup removed, trimmed, the entities &nbsp; &#160; &amp; &lt; &gt;
// &quot; &#39; decoded in that order, trimmed again.
std::string clean_cell_text(std::string_view raw);
// Invalid UTF-8 sequences replaced by U+FFFD.
inline std::string decode_utf8_lossy(std::string_view bytes) { return utf8_lossy(bytes); }

std::string rows_over_limit_text();

}  // namespace vd::trade_history
