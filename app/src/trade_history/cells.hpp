// Reading the cells of a trade-report row, shared by the HTML reader and
// the CSV branch: the column layout, the direction, side and kind words,
// the tolerant number parser, and the conversion of one row's cells into a
// TradeHistoryRow.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "trade_history/accumulator.hpp"

namespace vd::trade_history {

enum class Field : std::uint8_t {
  Ticket, DealId, OrderId, PositionId, Symbol, Side, Direction, Volume, OpenTime, CloseTime,
  OpenPrice, ClosePrice, StopLoss, TakeProfit, Commission, Swap, Profit, Comment,
};
inline constexpr std::size_t kFieldCount = 18;

struct TradeColumnMap {
  std::array<std::optional<std::size_t>, kFieldCount> columns{};
  std::string platform = "MT";
  std::string kind = "order";  // "deal" or "order"

  std::optional<std::size_t>& operator[](Field f) { return columns[static_cast<std::size_t>(f)]; }
  const std::optional<std::size_t>& operator[](Field f) const { return columns[static_cast<std::size_t>(f)]; }
};

// The MT4 closed-transactions layout, in force before any header row.
TradeColumnMap default_column_map();
// The layout a header row describes; `keys` are its normalised cells.
TradeColumnMap column_map_from_keys(const std::vector<std::string>& keys);

// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);

// "in", "out", "inOut", "outBy" or empty.
std::string deal_entry(std::string_view text);
// "buy", "sell", "balance" or nothing.
std::optional<std::string> deal_type(std::string_view text);
// "balance", "deal" or "order".
std::string row_kind(std::string_view side_text, std::string_view direction_text, std::string_view kind_word);

// Which mark a number column has shown to be its decimal point. A text
// such as "110.123" or "123,456" alone could be either; the column's other
// values settle it, and a column with no evidence reads a lone "." as the
// decimal point (prices with three decimals are common) and a lone "," by
// the digit-group rule.
enum class DecimalMark : std::uint8_t { Unknown, Dot, Comma };

// The text with `separator` (',' or '.') resolved as a thousands mark or
// a decimal point; `mark` is what the column has shown so far.
std::string resolve_separator(std::string_view text, char separator, DecimalMark mark = DecimalMark::Unknown);
// A number cell: spaces and no-break spaces anywhere, accounting brackets
// for negatives, grouped thousands. With `mark` the column's evidence is
// read and updated.
std::optional<double> parse_number(std::string_view text, DecimalMark* mark = nullptr);

// Per-column decimal evidence of one layout.
struct ColumnMarks {
  std::array<DecimalMark, kFieldCount> marks{};
};

// The outcome of one data row: a row to hand on, a failure message (the
// caller decides whether it becomes a note), or a row to drop silently.
struct RowDropped {};
struct RowFailed {
  std::string message;
};
using RowOutcome = std::variant<TradeHistoryRow, RowFailed, RowDropped>;

inline constexpr std::string_view kNoVolume = "交易手数为空或不是正数。";
inline constexpr std::string_view kNoTime = "交易时间无法识别。";

// Turns one data row into a TradeHistoryRow (its `row` left 0).
RowOutcome convert_row(const std::vector<std::string>& cells, const TradeColumnMap& map, std::int32_t offset_seconds,
                       ColumnMarks& marks);

}  // namespace vd::trade_history
