/*
 * Works out what each CSV column means from the header text, and picks the delimiter. Header cells
 * are reduced to a bare lower-case form, compared with fixed name lists per role, and the
 * positions found become a ResolvedCsvLayout of tick or bar kind. Detection works on names alone
 * and reads no data rows. check_layout_columns is the separate step that tests a layout's
 * positions against a real field count, and synthesize_header_record builds numbered names from
 * the first non-blank record.
 */
#include "csv_importer/layout.hpp"

#include <array>
#include <algorithm>
#include <span>

#include "csv_importer/csv_reader.hpp"
#include "csv_importer/unicode_text.hpp"

namespace vd::csv_importer {

// Reduces a header cell to the form used in the name lists, so "<DATE>" becomes "date" and
// "Tick_Vol" becomes "tickvol". The lists are compared byte for byte, so a new entry must be
// written exactly as this function would return it.
std::string normalized_header_name(std::string_view cell) {
  std::string_view s = trim_unicode(cell);
  // The byte order mark has to go before the brackets: in a first cell such as BOM + "<DATE>" it
  // would otherwise hide the opening bracket from the loop that follows.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (s.substr(0, kBom.size()) == kBom) s.remove_prefix(kBom.size());
  const auto bracket = [](char c) { return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']'; };
  while (!s.empty() && bracket(s.front())) s.remove_prefix(1);
  while (!s.empty() && bracket(s.back())) s.remove_suffix(1);
  std::string kept;
  kept.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // Remembers where the code point starts, because next_code_point moves i past it. Copying the
    // bytes from at to i keeps multi-byte characters such as "时间" whole.
    const std::size_t at = i;
    const char32_t c = next_code_point(s, i);
    // 0xA0 is the no-break space. Separators are dropped wherever they stand, so "Bid Price",
    // "bid_price" and "Bid-Price" all end as "bidprice".
    if (c == ' ' || c == '-' || c == '.' || c == '/' || c == '_' || c == 0xA0) continue;
    kept.append(s.substr(at, i - at));
  }
  return to_lower_unicode(kept);
}

std::vector<std::string> normalized_header_names(const HeaderRecord& header) {
  std::vector<std::string> out;
  out.reserve(header.size());
  for (const auto& cell : header) out.push_back(normalized_header_name(cell));
  return out;
}

namespace {

using Names = std::span<const std::string_view>;
constexpr std::string_view kCombinedNames[] = {"timeutc", "datetime", "timestamp", "时间戳", "日期时间"};
constexpr Names kCombined{kCombinedNames};
// The time cells of two vendors' own tick exports ("Gmt time", "Time (UTC)").
constexpr std::string_view kVendorTimeNames[] = {"gmttime", "time(utc"};
// The odd "time(utc" follows from the normalizing: "Time (UTC)" loses its closing bracket at the
// end, the inner opening bracket stays, and the space is dropped.
constexpr Names kVendorTime{kVendorTimeNames};
constexpr std::string_view kDateNames[] = {"tradingdate", "日期", "date"};
constexpr Names kDate{kDateNames};
constexpr std::string_view kTimeOfDayNames[] = {"时间", "clock", "time"};
constexpr Names kTimeOfDay{kTimeOfDayNames};
constexpr std::string_view kBidNames[] = {"bid", "买价", "bidprice", "买入价"};
constexpr Names kBid{kBidNames};
constexpr std::string_view kAskNames[] = {"ask", "卖价", "askprice", "卖出价"};
constexpr Names kAsk{kAskNames};
constexpr std::string_view kOpenNames[] = {"openprice", "开盘价", "开盘", "open"};
constexpr Names kOpen{kOpenNames};
constexpr std::string_view kHighNames[] = {"highprice", "最高价", "最高", "high"};
constexpr Names kHigh{kHighNames};
constexpr std::string_view kLowNames[] = {"low", "最低", "lowprice", "最低价"};
constexpr Names kLow{kLowNames};
constexpr std::string_view kCloseNames[] = {"last", "close", "收盘", "收盘价", "closeprice"};
constexpr Names kClose{kCloseNames};
constexpr std::string_view kVolumeNames[] = {"volume", "vol", "tickvol", "tickvolume", "realvolume", "成交量", "总数量"};
constexpr Names kVolume{kVolumeNames};

// The leftmost column whose name is one of the role's names.
std::optional<std::size_t> find_role(const std::vector<std::string>& names, Names role) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (const std::string_view n : role) {
      if (names[i] == n) return i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> find_volume_column(const std::vector<std::string>& normalized) {
  return find_role(normalized, kVolume);
}

namespace {

// Tries the given combined names for the time first, then falls back to separate date and time
// columns. Returns nullopt for an empty header, for one with no time or date column, or when
// neither a bid/ask pair nor all four bar prices are found.
std::optional<ResolvedCsvLayout> detect_with(const HeaderRecord& header, Names combined_names) {
  if (header.empty()) return std::nullopt;
  const auto names = normalized_header_names(header);
  ResolvedCsvLayout layout;
  if (const auto combined = find_role(names, combined_names)) {
    layout.time = *combined;
  } else {
    const auto date = find_role(names, kDate);
    const auto time = find_role(names, kTimeOfDay);
    // layout.date is set only when both columns exist. A lone date or time column goes into
    // layout.time, which then stands for the whole timestamp.
    if (date && time) {
      layout.date = date;
      layout.time = *time;
    } else if (time) {
      layout.time = *time;
    } else if (date) {
      layout.time = *date;
    } else {
      return std::nullopt;
    }
  }
  const auto bid = find_role(names, kBid);
  const auto ask = find_role(names, kAsk);
  // A bid/ask pair wins over bar prices, so a header holding both becomes a tick layout. One of
  // the two alone is not enough and falls through to the bar check.
  if (bid && ask) {
    // The kind records the column order: "time,bid,ask" gives bid 1 and ask 2, hence MtTick, while
    // "time,ask,bid" gives DukascopyTick. This path leaves layout.volume unset.
    layout.kind = *bid < *ask ? ResolvedCsvLayout::Kind::MtTick : ResolvedCsvLayout::Kind::DukascopyTick;
    layout.bid = *bid;
    layout.ask = *ask;
    return layout;
  }
  const auto open = find_role(names, kOpen);
  const auto high = find_role(names, kHigh);
  const auto low = find_role(names, kLow);
  const auto close = find_role(names, kClose);
  if (!open || !high || !low || !close) return std::nullopt;
  layout.kind = ResolvedCsvLayout::Kind::OhlcBar;
  layout.open = *open;
  layout.high = *high;
  layout.low = *low;
  layout.close = *close;
  // Volume is optional: a header without it still yields a bar layout.
  layout.volume = find_volume_column(names);
  return layout;
}

}  // namespace

std::optional<ResolvedCsvLayout> detect_columns(const HeaderRecord& header) { return detect_with(header, kCombined); }

// The vendor names are tried only after the ordinary detection fails, so a header that
// detect_columns accepts gets the same layout from both functions.
std::optional<ResolvedCsvLayout> detect_import_columns(const HeaderRecord& header) {
  if (auto found = detect_columns(header)) return found;
  return detect_with(header, kVendorTime);
}

// Picks the most frequent of the four candidates, counting every character of the sample, quoted
// text included. A sample with none of them gives a comma.
char detect_delimiter(std::string_view sample) {
  std::size_t comma = 0, semicolon = 0, tab = 0, bar = 0;
  for (const char c : sample) {
    comma += c == ',';
    semicolon += c == ';';
    tab += c == '\t';
    bar += c == '|';
  }
  const std::size_t most = std::max({comma, semicolon, tab, bar});
  if (most == 0) return ',';
  // The order of these tests settles ties, with the comma last because it may also be a decimal
  // sign: "1,5;2,5;3" has two commas and two semicolons, and the semicolon is chosen.
  if (tab == most) return '\t';
  if (semicolon == most) return ';';
  if (bar == most) return '|';
  return ',';
}

// Collects only the columns that the layout's kind uses, then reports the first one out of range.
// Positions count from zero, so five fields allow 0 to 4.
ImportResult<void> check_layout_columns(const ResolvedCsvLayout& layout, std::size_t field_count) {
  std::vector<std::size_t> columns;
  if (layout.date) columns.push_back(*layout.date);
  columns.push_back(layout.time);
  switch (layout.kind) {
    case ResolvedCsvLayout::Kind::OhlcBar:
      columns.insert(columns.end(), {layout.open, layout.high, layout.low, layout.close});
      if (layout.volume) columns.push_back(*layout.volume);
      break;
    case ResolvedCsvLayout::Kind::DukascopyTick: columns.insert(columns.end(), {layout.ask, layout.bid}); break;
    case ResolvedCsvLayout::Kind::MtTick:
    case ResolvedCsvLayout::Kind::CustomTick: columns.insert(columns.end(), {layout.bid, layout.ask}); break;
  }
  for (const std::size_t c : columns) {
    if (c >= field_count) return unexpected(ImportError::custom_layout_column(c, field_count));
  }
  return {};
}

// Gives a file without a header stand-alone names: a first record of three fields yields "Column
// 1", "Column 2" and "Column 3". Only the field count of that record is used, not its text. Open
// and read failures are returned as errors.
ImportResult<HeaderRecord> synthesize_header_record(const std::filesystem::path& csv, char delimiter) {
  auto file = fs::File::open_read(csv);
  if (!file) return unexpected(ImportError::io(file.error()));
  CsvRecordReader reader(std::move(*file), delimiter);
  std::vector<std::string> fields;
  for (;;) {
    auto more = reader.next(fields);
    if (!more) return unexpected(std::move(more).error());
    // End of input before a non-blank record gives an empty header, not an error. detect_columns
    // answers nullopt for such a header.
    if (!*more) return HeaderRecord{};
    bool blank = true;
    for (const auto& f : fields) blank = blank && trim_unicode(f).empty();
    if (blank) continue;
    HeaderRecord header;
    header.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) header.push_back("Column " + std::to_string(i + 1));
    return header;
  }
}

}  // namespace vd::csv_importer
