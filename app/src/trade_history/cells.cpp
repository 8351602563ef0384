/*
 * Turns the text cells of one report row into a typed row. A column map, either the default or one
 * built from header keys, says which cell holds which field; convert_row looks each field up
 * through it and hands the text to the word, time and number parsers. Number parsing keeps state
 * between rows: each column's decimal mark lives in the caller's ColumnMarks, so rows must be
 * converted in file order with marks that belong to the same map.
 */
#include "trade_history/cells.hpp"

#include <algorithm>
#include <cmath>

#include "common/time.hpp"
#include "csv_importer/importer.hpp"
#include "csv_importer/unicode_text.hpp"

namespace vd::trade_history {

namespace {

using csv_importer::trim_unicode;

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters in a symbol stay intact.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool names_balance(std::string_view lower) {
  return contains(lower, "balance") || contains(lower, "deposit") || contains(lower, "withdraw");
}

bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns at least one part, and one more part than there are separators, so "12," gives "12" and
// an empty part. The parts are views into text and must not outlive it.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string without(std::string_view text, char c) {
  std::string out;
  for (const char x : text) {
    if (x != c) out.push_back(x);
  }
  return out;
}

DecimalMark mark_of(char decimal_point) { return decimal_point == '.' ? DecimalMark::Dot : DecimalMark::Comma; }

// What one number text says about its column's decimal point, if anything.
DecimalMark evidence(std::string_view text) {
  const auto comma = text.rfind(',');
  const auto dot = text.rfind('.');
  // With both marks present the later one is the decimal point: "1,234.56" shows Dot and
  // "1.234,56" shows Comma.
  if (comma != std::string_view::npos && dot != std::string_view::npos) return comma > dot ? DecimalMark::Comma : DecimalMark::Dot;
  if (comma == std::string_view::npos && dot == std::string_view::npos) return DecimalMark::Unknown;
  const char separator = comma != std::string_view::npos ? ',' : '.';
  const auto parts = split_at(text, separator);
  // One mark followed by exactly three digits could be either kind, so "1.234" proves nothing,
  // while "12,5" shows Comma.
  if (parts.size() == 2) return parts[1].size() == 3 ? DecimalMark::Unknown : mark_of(separator);
  const bool grouped = std::all_of(parts.begin() + 1, parts.end(), [](std::string_view p) { return p.size() == 3; });
  // A mark that repeats with groups of three must be a thousands mark, so the other one is the
  // decimal point: "1,234,567" shows Dot.
  return grouped ? mark_of(separator == ',' ? '.' : ',') : DecimalMark::Unknown;
}

// A field without a column and a row too short to reach it both read as empty text, so callers
// need no bounds check. The view points into cells.
std::string_view cell_at(const std::vector<std::string>& cells, const std::optional<std::size_t>& column) {
  if (!column || *column >= cells.size()) return {};
  return cells[*column];
}

// Zero, negative and non-finite values become "no value", so a price or stop level of 0 is stored
// as absent.
std::optional<double> positive(std::optional<double> v) {
  if (v && std::isfinite(*v) && *v > 0) return v;
  return std::nullopt;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

TradeColumnMap default_column_map() {
  TradeColumnMap m;
  m[Field::Ticket] = 0;
  // Ticket and order id share the first column in this layout.
  m[Field::OrderId] = 0;
  m[Field::OpenTime] = 1;
  m[Field::Side] = 2;
  m[Field::Volume] = 3;
  m[Field::Symbol] = 4;
  m[Field::OpenPrice] = 5;
  m[Field::StopLoss] = 6;
  m[Field::TakeProfit] = 7;
  m[Field::CloseTime] = 8;
  m[Field::ClosePrice] = 9;
  m[Field::Commission] = 10;
  // Index 11 is left unmapped, so the numbering jumps from 10 to 12 here.
  m[Field::Swap] = 12;
  m[Field::Profit] = 13;
  m[Field::Comment] = 14;
  m.platform = "MT4";
  m.kind = "order";
  return m;
}

TradeColumnMap column_map_from_keys(const std::vector<std::string>& keys) {
  const auto first = [&](std::initializer_list<std::string_view> names) -> std::optional<std::size_t> {
    // The order of names sets the priority, not the order of columns: a header with both "order"
    // and "deal" takes its ticket from "deal". If a key occurs twice, the leftmost column wins.
    for (const auto name : names) {
      const auto at = std::find(keys.begin(), keys.end(), name);
      if (at != keys.end()) return static_cast<std::size_t>(at - keys.begin());
    }
    return std::nullopt;
  };
  const auto times = header_positions(keys, "time");
  const auto prices = header_positions(keys, "price");
  const bool has_deal = first({"deal"}).has_value();
  TradeColumnMap m;
  m[Field::Ticket] = first({"ticket", "deal", "order", "position", "positionid"});
  m[Field::DealId] = first({"deal"});
  m[Field::OrderId] = first({"order"});
  m[Field::PositionId] = first({"positionid", "position"});
  m[Field::Symbol] = first({"symbol", "item", "instrument"});
  m[Field::Side] = first({"type", "side"});
  m[Field::Direction] = first({"direction", "entry"});
  m[Field::Volume] = first({"size", "volume", "vol", "lots"});
  m[Field::OpenTime] = first({"opentime", "open", "timeopen"});
  // Headers may use a plain "time" for both moments, so the first such column serves as the open
  // time when no specific name was found.
  if (!m[Field::OpenTime] && !times.empty()) m[Field::OpenTime] = times.front();
  m[Field::CloseTime] = first({"closetime", "close", "timeclose"});
  // A deal row describes a single event, so its close time comes from the first time column as
  // well; other layouts take the last one.
  if (!m[Field::CloseTime] && !times.empty()) m[Field::CloseTime] = has_deal ? times.front() : times.back();
  m[Field::OpenPrice] = first({"openprice", "priceopen"});
  if (!m[Field::OpenPrice] && !prices.empty()) m[Field::OpenPrice] = prices.front();
  m[Field::ClosePrice] = first({"closeprice", "priceclose"});
  // With a single "price" column, front and back are the same, and open and close price read the
  // same cell.
  if (!m[Field::ClosePrice] && !prices.empty()) m[Field::ClosePrice] = prices.back();
  m[Field::StopLoss] = first({"sl", "stoploss"});
  m[Field::TakeProfit] = first({"tp", "takeprofit"});
  m[Field::Commission] = first({"commission", "commissions"});
  m[Field::Swap] = first({"swap", "storage"});
  m[Field::Profit] = first({"profit", "pnl", "pl"});
  m[Field::Comment] = first({"comment", "comments", "reason"});
  // A "deal" column decides first; without it, separate open or close time columns mean MT4, and
  // anything else stays the general "MT".
  m.platform = has_deal ? "MT5" : (first({"opentime", "closetime"}) ? "MT4" : "MT");
  m.kind = has_deal ? "deal" : "order";
  return m;
}

std::string deal_entry(std::string_view text) {
  const std::string key = normalize_header_cell(trim_unicode(text));
  if (key == "in") return "in";
  if (key == "out") return "out";
  if (key == "inout" || key == "inoutby") return "inOut";
  if (key == "outby") return "outBy";
  return {};
}

// Matches words anywhere in the text, so "Buy Limit" gives "buy". Buy and sell are tested before
// the balance words, and text with none of them gives nothing.
std::optional<std::string> deal_type(std::string_view text) {
  const std::string lower = ascii_lower(trim_unicode(text));
  if (contains(lower, "buy")) return "buy";
  if (contains(lower, "sell")) return "sell";
  if (names_balance(lower)) return "balance";
  return std::nullopt;
}

std::string row_kind(std::string_view side_text, std::string_view direction_text, std::string_view kind_word) {
  // The space keeps a balance word from forming across the end of one text and the start of the
  // other.
  const std::string joined = ascii_lower(std::string(side_text) + " " + std::string(direction_text));
  if (names_balance(joined)) return "balance";
  return kind_word == "deal" ? "deal" : "order";
}

std::string resolve_separator(std::string_view text, char separator, DecimalMark mark) {
  const auto parts = split_at(text, separator);
  if (parts.size() == 1) return std::string(text);
  if (parts.size() == 2) {
    const auto integer = parts[0];
    const auto fraction = parts[1];
    bool thousands = false;
    if (fraction.size() == 3) {
      if (mark != DecimalMark::Unknown) {
        // The column has shown its decimal point: the other mark groups.
        thousands = mark != mark_of(separator);
      } else if (separator == ',') {
        // Without evidence a lone comma groups only when at least three ASCII digits stand before
        // it: "123,456" becomes "123456".
        thousands = integer.size() >= 3 && all_ascii_digits(integer);
      }
      // A lone "." with three decimals reads as a decimal point (110.123).
    }
    if (thousands) return std::string(integer) + std::string(fraction);
    return std::string(integer) + "." + std::string(fraction);
  }
  // A repeated mark with groups of three is dropped everywhere: "1.234.567" becomes "1234567".
  // Otherwise the last one is kept as the decimal point, so "1.234.56" becomes "1234.56".
  const bool grouped = std::all_of(parts.begin() + 1, parts.end(), [](std::string_view p) { return p.size() == 3; });
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (!grouped && i + 1 == parts.size()) out.push_back('.');
    out.append(parts[i]);
  }
  return out;
}

std::optional<double> parse_number(std::string_view text, DecimalMark* mark) {
  std::string s;
  const auto trimmed = trim_unicode(text);
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    if (trimmed[i] == ' ') continue;
    // A no-break space is the two bytes C2 A0 in UTF-8, so both have to be skipped together.
    if (trimmed[i] == '\xC2' && i + 1 < trimmed.size() && trimmed[i + 1] == '\xA0') {
      ++i;
      continue;
    }
    s.push_back(trimmed[i]);
  }
  // An empty cell or a lone dash means no value, which callers can tell apart from 0.
  if (s.empty() || s == "-") return std::nullopt;
  bool negative = false;
  // Accounting style: "(12.50)" loses its brackets here and is negated at the end, giving -12.5.
  if (s.front() == '(' && s.back() == ')') {
    const auto b = s.find_first_not_of('(');
    const auto e = s.find_last_not_of(')');
    s = (b == std::string::npos || e == std::string::npos || e < b) ? std::string() : s.substr(b, e - b + 1);
    s = std::string(trim_unicode(s));
    negative = true;
    if (s.empty()) return std::nullopt;
  }
  std::string sign;
  // The sign is set aside so that the digit counts in evidence and resolve_separator see digits
  // only; it is put back before the final parse.
  if (s.front() == '-' || s.front() == '+') {
    sign = s.substr(0, 1);
    s.erase(0, 1);
  }
  const DecimalMark seen = evidence(s);
  // The mark is updated before it is read, so a cell's own evidence already applies to itself. An
  // ambiguous cell leaves the column's earlier evidence in place.
  if (mark && seen != DecimalMark::Unknown) *mark = seen;
  const DecimalMark column = mark ? *mark : DecimalMark::Unknown;
  const auto comma = s.rfind(',');
  const auto dot = s.rfind('.');
  if (comma != std::string::npos && dot != std::string::npos) {
    // The earlier mark only groups and is removed, then a decimal comma becomes a dot: "1.234,56"
    // turns into "1234,56" and then "1234.56".
    s = comma > dot ? without(s, '.') : without(s, ',');
    if (comma > dot) std::replace(s.begin(), s.end(), ',', '.');
  } else if (dot != std::string::npos) {
    s = resolve_separator(s, '.', column);
  } else if (comma != std::string::npos) {
    s = resolve_separator(s, ',', column);
  }
  auto value = csv_importer::parse_float_text(sign + s);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

RowOutcome convert_row(const std::vector<std::string>& cells, const TradeColumnMap& map, std::int32_t offset_seconds,
                       ColumnMarks& marks) {
  // A row with no cells at all also counts as blank here.
  if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return trim_unicode(c).empty(); })) {
    return RowDropped{};
  }
  const auto cell = [&](Field f) { return cell_at(cells, map[f]); };
  const auto number = [&](Field f) {
    // Each field has its own mark, so evidence from the profit column does not change how prices
    // are read.
    return parse_number(cell(f), &marks.marks[static_cast<std::size_t>(f)]);
  };
  const auto trimmed = [&](Field f) { return std::string(trim_unicode(cell(f))); };
  TradeHistoryRow row;
  row.direction = deal_entry(cell(Field::Direction));
  auto side = deal_type(cell(Field::Side));
  row.row_kind = row_kind(cell(Field::Side), cell(Field::Direction), map.kind);
  // Text that names neither a side nor a balance entry marks a row that is not a trade, so it is
  // dropped without a message.
  if (!side) {
    if (row.row_kind != "balance") return RowDropped{};
    side = "balance";
  }
  row.side = *side;
  row.ticket = trimmed(Field::Ticket);
  row.deal_id = trimmed(Field::DealId);
  row.order_id = trimmed(Field::OrderId);
  row.position_id = trimmed(Field::PositionId);
  row.symbol = ascii_upper(trim_unicode(cell(Field::Symbol)));
  const auto volume = number(Field::Volume);
  // The sign of a volume is discarded, since side carries the direction; an unreadable volume
  // becomes 0 and is refused below unless this is a balance row.
  row.volume = volume ? std::fabs(*volume) : 0.0;
  const auto time = [&](Field f) -> std::optional<double> {
    const auto text = trim_unicode(cell(f));
    if (text.empty()) return std::nullopt;
    const auto ns = csv_importer::parse_timestamp_ns(text, offset_seconds);
    if (!ns) return std::nullopt;
    return time_ms(*ns);
  };
  row.open_time_ms = time(Field::OpenTime);
  row.close_time_ms = time(Field::CloseTime);
  row.open_price = positive(number(Field::OpenPrice));
  row.close_price = positive(number(Field::ClosePrice));
  // A row with only an open price reports it as the close price too.
  if (!row.close_price) row.close_price = row.open_price;
  row.commission = number(Field::Commission).value_or(0.0);
  row.swap = number(Field::Swap).value_or(0.0);
  row.profit = number(Field::Profit).value_or(0.0);
  // Balance entries need neither volume nor time. For other rows one of the two times is enough,
  // and push_row falls back to the open time when the close time is absent.
  if (row.row_kind != "balance") {
    if (!(row.volume > 0)) return RowFailed{std::string(kNoVolume)};
    if (!row.open_time_ms && !row.close_time_ms) return RowFailed{std::string(kNoTime)};
  }
  row.stop_loss = positive(number(Field::StopLoss));
  row.take_profit = positive(number(Field::TakeProfit));
  row.comment = trimmed(Field::Comment);
  row.platform = map.platform;
  return row;
}

}  // namespace vd::trade_history
