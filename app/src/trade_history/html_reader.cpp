/*
 * Streams an HTML report from disk and feeds its table rows to the accumulator without holding the
 * whole file. run appends pieces to buffer_, take_rows cuts out each finished row, and classify
 * decides whether it switches the section, sets a new column layout or holds data for convert_row.
 * Section, layout and decimal marks carry over from row to row, so rows must be handled in file
 * order. Exceeding the row size or row count limit stops the import with an error.
 */
#include "trade_history/html_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <span>

#include "common/fs.hpp"
#include "csv_importer/unicode_text.hpp"
#include "trade_history/cells.hpp"

namespace vd::trade_history {

namespace {

using csv_importer::trim_unicode;

constexpr std::size_t kReadPiece = 65'536;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// First position at or after `from` where `needle` (lower case, starting
// with a non-letter) occurs, ASCII letters compared without case.
std::size_t find_ci(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    // Jumping to the next first byte without folding case works only because the needle starts
    // with a non-letter such as "<".
    i = hay.find(needle[0], i);
    if (i == std::string_view::npos || i + needle.size() > hay.size()) return std::string_view::npos;
    std::size_t k = 1;
    while (k < needle.size() && lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

std::string row_limit_text() {
  return "HTML 交易记录单行超过上限 " + std::to_string(kMaxHtmlRowBytes) + " bytes。";
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    // Continues after the inserted text, so replacing "&amp;" with "&" cannot match its own
    // result.
    at += to.size();
  }
}

enum class Section { Closed, Skipped };

// What a section row does, or nothing for other rows.
struct SectionRow {
  bool resets = false;
  std::optional<Section> enters;
};

// The first cell with a known phrase decides, wherever the phrase stands in it. resets asks for
// the default layout again, while enters changes which rows are imported.
SectionRow section_of(const std::vector<std::string>& cells) {
  for (const auto& c : cells) {
    const std::string l = ascii_lower(c);
    const auto has = [&](std::string_view w) { return l.find(w) != std::string::npos; };
    // Open trades and pending orders are not closed trades: their rows up
    // to the next section are not imported.
    if (has("open trades") || has("open positions")) return {false, Section::Skipped};
    if (has("closed transactions")) return {false, Section::Closed};
    if (has("closed p/l") || has("floating p/l") || has("summary")) return {true, Section::Closed};
    if (has("working orders")) return {true, Section::Skipped};
  }
  return {};
}

bool is_header(const std::vector<std::string>& keys) {
  std::string joined;
  for (const auto& k : keys) {
    // The bar keeps a word from forming across two neighbouring keys. Within a key a part is
    // enough, so "closetime" satisfies "time".
    if (!joined.empty()) joined.push_back('|');
    joined += k;
  }
  const auto has = [&](std::string_view w) { return joined.find(w) != std::string::npos; };
  return (has("ticket") || has("deal")) && has("time") && (has("profit") || has("commission"));
}

class HtmlReportReader {
 public:
  HtmlReportReader(std::int32_t offset_seconds, TradeHistoryAccumulator& acc)
      : offset_(offset_seconds), acc_(acc), map_(default_column_map()) {}

  Status run(const std::filesystem::path& path) {
    auto file = fs::File::open_read(path);
    if (!file) return unexpected("open html report: " + file.error().text);
    buffer_.reserve(kReadPiece);
    std::uint64_t offset = 0;
    bool eof = false;
    std::vector<char> piece(kReadPiece);
    for (;;) {
      auto taken = take_rows();
      if (!taken) return taken;
      // Checked after take_rows, so the buffer gets one last pass once the end of the file is
      // known.
      if (eof) return {};
      auto n = file->read_at(std::as_writable_bytes(std::span<char>(piece)), offset);
      if (!n) return unexpected("read html report: " + n.error().text);
      if (*n == 0) eof = true;
      offset += *n;
      buffer_.append(piece.data(), *n);
    }
  }

 private:
  // Takes every complete row out of the buffer; leaves the rest for more.
  Status take_rows() {
    while (buffer_.size() >= 3) {
      const auto start = find_ci(buffer_, "<tr", 0);
      if (start == std::string::npos) {
        // The last two bytes may be the start of a "<tr" that the next read completes.
        buffer_.erase(0, buffer_.size() - 2);
        end_from_ = 0;
        return {};
      }
      if (start > 0) {
        buffer_.erase(0, start);
        // end_from_ is an offset into buffer_, so it loses its meaning whenever bytes are cut from
        // the front.
        end_from_ = 0;
      }
      const auto gt = buffer_.find('>');
      if (gt == std::string::npos) {
        // A start tag that never closes would otherwise buffer the file.
        if (buffer_.size() > kMaxHtmlRowBytes) return unexpected(row_limit_text());
        return {};
      }
      const auto end = find_ci(buffer_, "</tr", std::max(gt + 1, end_from_));
      if (end == std::string::npos) {
        if (buffer_.size() > kMaxHtmlRowBytes) return unexpected(row_limit_text());
        // The last three bytes may be the start of "</tr"; everything before them has been
        // searched, so a long row is not scanned again from its start after every read.
        end_from_ = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
        return {};
      }
      // Decoding waits until the row is complete, so a character split between two reads is whole
      // again by now.
      const auto cells = split_row_cells(decode_utf8_lossy(std::string_view(buffer_).substr(gt + 1, end - gt - 1)));
      // Skips "</tr" and the ">" after it. If that ">" has not been read yet, it is later
      // discarded with the text before the next "<tr".
      buffer_.erase(0, std::min(buffer_.size(), end + 5));
      end_from_ = 0;
      if (cells.empty()) continue;
      VD_TRY(classify(cells));
    }
    return {};
  }

  Status classify(const std::vector<std::string>& cells) {
    // Section, header and skipped rows count as well, so the numbers stored in rows and notes are
    // positions among all rows that have cells.
    bump(counter_);
    if (counter_ > kMaxReportRows) return unexpected(rows_over_limit_text());
    const auto section = section_of(cells);
    if (section.resets || section.enters) {
      if (section.resets) set_layout(default_column_map());
      if (section.enters) section_ = *section.enters;
      return {};
    }
    std::vector<std::string> keys;
    keys.reserve(cells.size());
    for (const auto& c : cells) keys.push_back(normalize_header_cell(c));
    // Headers are recognised before the section check, so a header inside a skipped section still
    // sets the layout.
    if (is_header(keys)) {
      set_layout(column_map_from_keys(keys));
      return {};
    }
    if (section_ == Section::Skipped) return {};
    auto outcome = convert_row(cells, map_, offset_, marks_);
    if (auto* row = std::get_if<TradeHistoryRow>(&outcome)) {
      row->row = counter_;
      acc_.push_row(std::move(*row));
    } else if (auto* failed = std::get_if<RowFailed>(&outcome)) {
      // A failed row becomes a note only if it looks like a trade: at least eight cells, one of
      // them naming a side or a balance entry. Other failures pass silently.
      const bool names_side =
          std::any_of(cells.begin(), cells.end(), [](const std::string& c) { return deal_type(c).has_value(); });
      if (cells.size() >= 8 && names_side) acc_.add_issue(counter_, std::move(failed->message));
    }
    return {};
  }

  void set_layout(TradeColumnMap map) {
    map_ = std::move(map);
    // The evidence is stored per field, and a new layout may map a field to a different column, so
    // old marks must not carry over.
    marks_ = {};
  }

  std::int32_t offset_;
  // Held by reference, so the accumulator has to outlive the reader.
  TradeHistoryAccumulator& acc_;
  TradeColumnMap map_;
  ColumnMarks marks_;
  // Rows before the first section title are imported, using the default layout.
  Section section_ = Section::Closed;
  std::string buffer_;
  std::size_t end_from_ = 0;  // where the search for "</tr" resumes
  std::uint64_t counter_ = 0;
};

}  // namespace

std::string rows_over_limit_text() {
  return "交易历史记录超过上限 " + std::to_string(kMaxReportRows) + " 行，已停止导入。";
}

std::string clean_cell_text(std::string_view raw) {
  std::string text;
  bool in_tag = false;
  for (const char c : raw) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      text.push_back(c);
    }
  }
  // Tags are stripped before entities are decoded, so a "<" that comes from "&lt;" stays in the
  // text.
  text = std::string(trim_unicode(text));
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&nbsp;", " "}, {"&#160;", " "}, {"&amp;", "&"}, {"&lt;", "<"},
      {"&gt;", ">"},   {"&quot;", "\""}, {"&#39;", "'"},
  };
  for (const auto& [from, to] : kEntities) replace_all(text, from, to);
  // Trimmed again because a decoded "&nbsp;" can leave a space at either end.
  return std::string(trim_unicode(text));
}

std::vector<std::string> split_row_cells(std::string_view row_text) {
  // Lower-casing keeps the byte length, so positions found in lowered are valid in row_text, which
  // supplies the text in its original case.
  const std::string lowered = ascii_lower(row_text);
  std::vector<std::string> cells;
  std::size_t pos = 0;
  for (;;) {
    const auto td = lowered.find("<td", pos);
    const auto th = lowered.find("<th", pos);
    // npos is the largest value, so min picks whichever tag exists, or the earlier of the two.
    const auto open = std::min(td, th);
    if (open == std::string::npos) return cells;
    const auto gt = lowered.find('>', open);
    if (gt == std::string::npos) return cells;
    const auto close = lowered.find(open == td ? "</td" : "</th", gt + 1);
    // A cell without its end tag finishes the row; the cells found before it are still returned.
    if (close == std::string::npos) return cells;
    cells.push_back(clean_cell_text(row_text.substr(gt + 1, close - gt - 1)));
    pos = close + 4;
  }
}

Status parse_report_rows(const std::filesystem::path& path, std::int32_t offset_seconds,
                         TradeHistoryAccumulator& acc) {
  // A new reader for each call starts with fresh layout, section and count. On an error, rows
  // already pushed stay in acc.
  return HtmlReportReader(offset_seconds, acc).run(path);
}

}  // namespace vd::trade_history
