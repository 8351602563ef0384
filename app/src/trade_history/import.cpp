/*
 * Turns one report file into an import result and that result into JSON text.
 * import_trade_history_file checks existence and size, has choose_source_format pick a reader,
 * collects rows and notes from that reader in a single accumulator, and finish builds the summary,
 * quality verdict and closing notes from it. The CSV branch goes over the file for line lengths,
 * then for the delimiter, then for records, and the later steps rely on the length scan having
 * passed. A bad CSV data record becomes a numbered issue and reading goes on; I/O errors, exceeded
 * limits and an invalid header end the import with an error text.
 */
#include "trade_history/import.hpp"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>

#include "common/fs.hpp"
#include "common/json_members.hpp"
#include "csv_importer/csv_reader.hpp"
#include "csv_importer/layout.hpp"
#include "csv_importer/unicode_text.hpp"
#include "trade_history/html_reader.hpp"

namespace vd::trade_history {

namespace {

namespace stdfs = std::filesystem;
using csv_importer::trim_unicode;

constexpr std::size_t kLineBuffer = 8'192;
constexpr std::size_t kScanBlock = 65'536;
// Same value as kMaxReportRows of the HTML reader, whose rows_over_limit_text read_csv borrows to
// report this limit.
constexpr std::uint64_t kMaxCsvRecords = 5'000'000;
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// Lines of a file through an 8 KiB buffer. A line longer than `cap` is
// cut there (the rest of it is skipped), so no line buffers without bound.
class LineReader {
 public:
  LineReader(const fs::File& file, std::size_t cap) : file_(file), cap_(cap), buf_(kLineBuffer) {}

  // The next line with its line feed; false at the end of the file.
  Result<bool, std::string> next(std::string& line) {
    line.clear();
    // Tells a last line without a line feed from the end of the file: "a\nb" gives "a\n", then
    // "b", then false.
    bool any = false;
    for (;;) {
      // Also true before the first call, when both are 0, so the first block is loaded by the same
      // branch as every later one.
      if (pos_ == len_) {
        auto n = file_.read_at(std::as_writable_bytes(std::span<char>(buf_)), offset_);
        if (!n) return unexpected(n.error().text);
        if (*n == 0) return any;
        offset_ += *n;
        pos_ = 0;
        len_ = *n;
      }
      any = true;
      const char* p = buf_.data() + pos_;
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', len_ - pos_));
      const std::size_t run = nl ? static_cast<std::size_t>(nl - p) + 1 : len_ - pos_;
      // Only the append is capped; pos_ still moves by the whole run. With a cap of 4, "abcdef\n"
      // comes out as "abcd" without its line feed, and the next call starts after that feed.
      if (line.size() < cap_) line.append(p, std::min(run, cap_ - line.size()));
      pos_ += run;
      if (nl) return true;
    }
  }

 private:
  // Borrowed, so the file must outlive the reader. Reads go by the reader's own offset_, which
  // starts at 0.
  const fs::File& file_;
  std::size_t cap_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t offset_ = 0;
};

// Valid UTF-8 up to the last whole character of a line that may be cut.
bool valid_line(std::string_view line, bool cut) {
  if (cut) {
    // A cut may fall inside a character, so the tail is taken off before the check: up to three
    // continuation bytes are stepped over, then the lead byte in front of them is dropped. A line
    // ending in E4 BD loses both bytes. A complete multi-byte character at the end is dropped the
    // same way, while an ASCII ending stays.
    std::size_t end = line.size();
    std::size_t back = 0;
    while (end > 0 && back < 3 && (static_cast<unsigned char>(line[end - 1]) & 0xC0) == 0x80) --end, ++back;
    if (end > 0 && static_cast<unsigned char>(line[end - 1]) >= 0xC0) --end;
    line = line.substr(0, end);
  }
  return csv_importer::is_valid_utf8(line);
}

std::string too_large_text(std::uint64_t size) {
  return "交易历史文件过大：" + std::to_string(size) + " bytes，最大允许 " + std::to_string(kMaxReportBytes) +
         " bytes。";
}

std::string csv_line_limit_text() {
  return "交易历史单行超过上限 " + std::to_string(kMaxCsvLineBytes) + " bytes。";
}

// Counts bytes since the last line feed in fixed 64 KiB blocks, so even a huge line takes no more
// memory than one block.
Status scan_line_lengths(const fs::File& file) {
  std::vector<char> block(kScanBlock);
  std::uint64_t offset = 0;
  // Kept outside the block loop because a line may run across several blocks.
  std::size_t count = 0;
  for (;;) {
    auto n = file.read_at(std::as_writable_bytes(std::span<char>(block)), offset);
    if (!n) return unexpected("read trade history: " + n.error().text);
    if (*n == 0) return {};
    offset += *n;
    for (std::size_t i = 0; i < *n; ++i) {
      if (block[i] == '\n') {
        // Reached with the count already full: 4,194,304 bytes followed by a line feed pass, one
        // more byte before the feed fails. A carriage return counts as a byte of the line.
        count = 0;
      } else if (count == kMaxCsvLineBytes) {
        return unexpected(csv_line_limit_text());
      } else {
        ++count;
      }
    }
  }
}

Result<char, std::string> find_delimiter(const fs::File& file) {
  // The extra byte leaves room for the line feed. After scan_line_lengths no line is cut here, so
  // the UTF-8 check below can take each line whole.
  LineReader lines(file, kMaxCsvLineBytes + 1);
  std::string line;
  for (;;) {
    auto more = lines.next(line);
    if (!more) return unexpected("read trade history csv: " + more.error());
    // An empty file, or one of blank lines only, falls back to the comma.
    if (!*more) return ',';
    if (!csv_importer::is_valid_utf8(line)) return unexpected("read trade history csv: " + std::string(kInvalidUtf8));
    if (!trim_unicode(line).empty()) return csv_importer::detect_delimiter(line);
  }
}

std::optional<std::size_t> invalid_field(const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!csv_importer::is_valid_utf8(fields[i])) return i;
  }
  return std::nullopt;
}

std::string invalid_field_text(std::size_t field) {
  // Messages count fields from one, so index 0 reads "field 1".
  return "invalid UTF-8 in field " + std::to_string(field + 1);
}

Status read_csv(const std::string& path, std::int32_t offset_seconds, TradeHistoryAccumulator& acc) {
  auto file = fs::File::open_read(path);
  if (!file) return unexpected("open trade history csv: " + file.error().text);
  // Has to precede find_delimiter and the record reader, whose caps assume that no line is longer
  // than kMaxCsvLineBytes.
  VD_TRY(scan_line_lengths(*file));
  // Must finish before the file is moved into the record reader below.
  auto delimiter = find_delimiter(*file);
  if (!delimiter) return unexpected(std::move(delimiter).error());
  // Line lengths are checked above, so only a quoted field spanning lines
  // can make a record longer than a line (with its line feed) may be: the
  // reader stops it there.
  csv_importer::CsvRecordReader reader(std::move(*file), *delimiter, kMaxCsvLineBytes + 1);
  std::vector<std::string> fields;
  auto header = reader.next(fields);
  if (!header) return unexpected("read trade history header: " + header.error().message());
  // Without a header record the import goes on with zero columns instead of failing.
  if (!*header) fields.clear();
  if (auto bad = invalid_field(fields)) return unexpected("read trade history header: " + invalid_field_text(*bad));
  const TradeColumnMap map = classify_csv_header(fields);
  // One object for all records, passed to each convert_row call, so what earlier cells showed
  // about a column's decimal mark can carry over to later ones. Creating it inside the loop would
  // lose that.
  ColumnMarks marks;
  for (std::uint64_t n = 0;; ++n) {
    auto more = reader.next(fields);
    // The end is tested before the limit, so a file with exactly 5,000,000 data records is
    // accepted and only a further one is refused.
    if (more && !*more) return {};
    if (n >= kMaxCsvRecords) return unexpected(rows_over_limit_text());
    // n counts data records from 0 and the header is 1, so the first data record is 2. This
    // numbers records, not physical lines: a quoted field with line breaks makes the two drift
    // apart.
    const std::uint64_t line = n + 2;
    if (!more) {
      // Only a failed read ends the import here; any other error costs just this record, which
      // still uses up a number.
      if (more.error().kind() == csv_importer::ImportError::Kind::Io) {
        return unexpected("read trade history csv: " + more.error().message());
      }
      acc.add_issue(line, "CSV 行解析失败: " + more.error().message());
      continue;
    }
    if (auto bad = invalid_field(fields)) {
      acc.add_issue(line, "CSV 行解析失败: " + invalid_field_text(*bad));
      continue;
    }
    // Three outcomes are possible. Rows are stored and failures noted; a RowDropped matches
    // neither branch and leaves no trace except its number.
    auto outcome = convert_row(fields, map, offset_seconds, marks);
    if (auto* row = std::get_if<TradeHistoryRow>(&outcome)) {
      row->row = line;
      acc.push_row(std::move(*row));
    } else if (auto* failed = std::get_if<RowFailed>(&outcome)) {
      acc.add_issue(line, std::move(failed->message));
    }
  }
}

std::string fill(std::string_view pattern, std::uint64_t value) {
  std::string out(pattern);
  // Only the first "{}" is replaced, and a pattern without one comes back unchanged.
  const auto at = out.find("{}");
  if (at != std::string::npos) out.replace(at, 2, std::to_string(value));
  return out;
}

// Starts from 100 and subtracts. With 3 issues and 20 deal rows, 5 of them lacking a direction and
// 5 a position id, the penalties are 18, 5 and 8 (7.5 rounded), which leaves 69.
health::QualitySummary quality_of(const TradeHistoryAccumulator& acc, const TradeHistoryStats& block,
                                  std::string_view platform, std::string_view format) {
  const std::uint64_t count = acc.issue_count;
  // Avoids a division by zero when the report held no deal rows.
  const double base = acc.deal_trade_rows == 0 ? 1.0 : static_cast<double>(acc.deal_trade_rows);
  // The cap is tested before multiplying, so a very large count can neither overflow the cast nor
  // cost more than 42.
  const std::int64_t issue_penalty = count >= 7 ? 42 : static_cast<std::int64_t>(count) * 6;
  const auto direction_penalty =
      static_cast<std::int64_t>(std::round(static_cast<double>(acc.deals_without_direction) / base * 20));
  const auto position_penalty =
      static_cast<std::int64_t>(std::round(static_cast<double>(acc.mt5_deals_without_position_id) / base * 30));
  std::vector<std::string> notes;
  if (count > 0) notes.push_back(fill("共有 {} 条导入提示。", count));
  if (acc.deals_without_direction > 0) notes.push_back(fill("有 {} 条成交缺少 direction。", acc.deals_without_direction));
  if (acc.mt5_deals_without_position_id > 0) {
    notes.push_back(fill("MT5 成交中有 {} 条缺少 position_id。", acc.mt5_deals_without_position_id));
  }
  if (acc.in_out_deals > 0) notes.push_back(fill("识别到 {} 条反手成交。", acc.in_out_deals));
  std::int64_t penalty = issue_penalty + direction_penalty + position_penalty;
  if (block.trade_count > 0) {
    // An MT5 CSV with all its position ids gets this note even when there are issues; otherwise
    // the praise needs an issue count of zero.
    if (platform == "MT5" && format == "csv" && acc.mt5_deals_without_position_id == 0) {
      notes.emplace_back("MT5 交易结构完整，适合按 position_id 聚合。");
    } else if (count == 0) {
      notes.emplace_back("导入结构较完整。");
    }
  } else {
    penalty += 25;
    notes.emplace_back("没有识别到可统计的交易。");
  }
  return health::quality_summary(100 - penalty, std::move(notes));
}

TradeHistorySummary build_summary(const TradeHistoryStats& block, std::string platform, std::string format,
                                  std::uint64_t rows_seen, health::QualitySummary quality) {
  TradeHistorySummary s;
  s.platform = std::move(platform);
  s.source_format = std::move(format);
  // Both totals take the same figure, so they agree in every summary.
  s.total_rows = s.imported_rows = rows_seen;
  s.trade_count = block.trade_count;
  s.win_count = block.win_count;
  s.loss_count = block.loss_count;
  s.break_even_count = block.break_even_count;
  s.net_profit = block.net_profit;
  s.gross_profit = block.gross_profit;
  s.gross_loss = block.gross_loss;
  s.commission = block.commission;
  s.swap = block.swap;
  s.total_volume = block.total_volume;
  s.first_ms = block.first_ms;
  s.last_ms = block.last_ms;
  s.quality = std::move(quality);
  // Copied in map order, so the symbols stay sorted byte-wise.
  s.symbols.assign(block.symbols.begin(), block.symbols.end());
  return s;
}

TradeHistoryImport finish(TradeHistoryAccumulator acc, std::string format) {
  if (acc.rows_seen == 0) acc.add_issue(0, "没有识别到可导入的 MT4/MT5 交易记录。");
  if (acc.rows_omitted > 0) {
    acc.add_issue(0, "交易历史超过 10000 行，本次只返回前 10000 行；统计已按完整文件计算。");
  }
  TradeHistoryImport out;
  // issue_count covers every issue, issues only those kept. With K kept and K + 5 counted, this
  // starts at 5; if K is the full kKeptIssues, the last entry gives way to the closing line, which
  // then reports 6, and the list stays at K entries.
  std::uint64_t omitted = acc.issue_count > acc.issues.size() ? acc.issue_count - acc.issues.size() : 0;
  std::vector<TradeHistoryIssue> issues = acc.issues;
  if (acc.issue_count > acc.issues.size()) {
    if (issues.size() == kKeptIssues) {
      issues.pop_back();
      bump(omitted);
    }
    issues.push_back({0, fill("另有 {} 条导入问题未展开显示。", omitted)});
  }
  // MT5 wins when both platforms were seen; "MT" stands for neither.
  out.platform = acc.saw_mt5 ? "MT5" : acc.saw_mt4 ? "MT4" : "MT";
  // One deal row is enough to switch the whole summary to stats_positions. This refers into acc,
  // so it is usable only while acc lives.
  const TradeHistoryStats& block = acc.saw_deal ? acc.stats_positions : acc.stats_all;
  auto quality = quality_of(acc, block, out.platform, format);
  // format is copied here and moved on the next line; the other order would hand the summary a
  // moved-from string.
  out.summary = build_summary(block, out.platform, format, acc.rows_seen, std::move(quality));
  out.source_format = std::move(format);
  out.rows = std::move(acc.rows);
  out.issues = std::move(issues);
  out.issues_omitted = omitted;
  return out;
}

using J = nlohmann::ordered_json;


}  // namespace

TradeColumnMap classify_csv_header(const std::vector<std::string>& cells) {
  std::vector<std::string> keys;
  keys.reserve(cells.size());
  // A cell that normalizes to nothing still adds an empty key, which keeps each key's index equal
  // to its column's index in the records.
  for (const auto& c : cells) keys.push_back(normalize_header_cell(c));
  return column_map_from_keys(keys);
}

Result<std::string, std::string> choose_source_format(const stdfs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // Only an HTML extension decides: "report.HTM" is html without being opened, while "report.csv"
  // is still sniffed. A leading dot starts no extension, so ".html" is sniffed too.
  if (name != ".." && dot != std::string::npos && dot != 0) {
    const std::string ext = ascii_lower(name.substr(dot + 1));
    if (ext == "htm" || ext == "html") return std::string("html");
  }
  auto file = fs::File::open_read(path);
  if (!file) return unexpected("open trade history: " + file.error().text);
  LineReader lines(*file, kMaxCsvLineBytes);
  std::string line;
  int blank = 0;
  for (;;) {
    auto more = lines.next(line);
    if (!more) return unexpected("read trade history: " + more.error());
    if (!*more) return std::string("csv");
    // A line that fills the cap may have been cut inside a character, so its tail is not held
    // against it.
    if (!valid_line(line, line.size() >= kMaxCsvLineBytes)) {
      return unexpected("read trade history: " + std::string(kInvalidUtf8));
    }
    const std::string lower = ascii_lower(line);
    // The tags are looked for anywhere in the lower-cased line, so "<TABLE border=1>" counts, and
    // before the blank check, which settles on csv at the first non-blank line without one.
    if (lower.find("<html") != std::string::npos || lower.find("<table") != std::string::npos ||
        lower.find("<tr") != std::string::npos) {
      return std::string("html");
    }
    if (!trim_unicode(line).empty()) return std::string("csv");
    // Counts blank lines only; the eighth ends the search.
    if (++blank == 8) return std::string("csv");
  }
}

// The two offsets must describe the same shift, such as 7200 seconds and 120 minutes: the seconds
// go to the readers, the minutes are only echoed in the result.
Result<TradeHistoryImport, std::string> import_trade_history_file(const std::string& path, std::int32_t offset_seconds,
                                                                   std::int32_t offset_minutes,
                                                                   std::int64_t imported_at_ms) {
  std::error_code ec;
  const stdfs::path p(path);
  // The error_code overloads turn file system failures into returned errors instead of exceptions;
  // a failed check reads the same as a missing file.
  if (!stdfs::exists(p, ec) || ec) return unexpected(std::string("trade history file does not exist"));
  const auto size = stdfs::file_size(p, ec);
  if (ec) return unexpected("read trade history metadata: " + ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  if (size > kMaxReportBytes) return unexpected(too_large_text(size));
  auto format = choose_source_format(p);
  if (!format) return unexpected(std::move(format).error());
  // An early error return below discards it with any rows already collected, so the caller never
  // gets a partial import.
  TradeHistoryAccumulator acc;
  if (*format == "html") {
    VD_TRY(parse_report_rows(p, offset_seconds, acc));
  } else {
    VD_TRY(read_csv(path, offset_seconds, acc));
  }
  TradeHistoryImport out = finish(std::move(acc), std::move(*format));
  out.path = path;
  const std::string name = p.filename().string();
  out.file_name = name.empty() || name == "." || name == ".." ? "trade-history" : name;
  out.imported_at_ms = imported_at_ms;
  out.timezone_offset_minutes = offset_minutes;
  return out;
}

std::string write_trade_history_import(const TradeHistoryImport& r) {
  // J is an ordered_json, which keeps insertion order: the order of these assignments is the key
  // order of the reply.
  J rows = J::array();
  for (const auto& row : r.rows) {
    J o = J::object();
    o["row"] = row.row;
    o["ticket"] = row.ticket;
    o["dealId"] = row.deal_id;
    o["orderId"] = row.order_id;
    o["positionId"] = row.position_id;
    o["platform"] = row.platform;
    o["rowKind"] = row.row_kind;
    o["symbol"] = row.symbol;
    o["side"] = row.side;
    o["direction"] = row.direction;
    o["volume"] = row.volume;
    o["openTimeMs"] = vd::json::or_null(row.open_time_ms);
    o["closeTimeMs"] = vd::json::or_null(row.close_time_ms);
    o["openPrice"] = vd::json::or_null(row.open_price);
    o["closePrice"] = vd::json::or_null(row.close_price);
    o["stopLoss"] = vd::json::or_null(row.stop_loss);
    o["takeProfit"] = vd::json::or_null(row.take_profit);
    o["commission"] = row.commission;
    o["swap"] = row.swap;
    o["profit"] = row.profit;
    o["comment"] = row.comment;
    rows.push_back(std::move(o));
  }
  const auto& s = r.summary;
  J summary = J::object();
  summary["platform"] = s.platform;
  summary["sourceFormat"] = s.source_format;
  summary["totalRows"] = s.total_rows;
  summary["importedRows"] = s.imported_rows;
  summary["tradeCount"] = s.trade_count;
  summary["winCount"] = s.win_count;
  summary["lossCount"] = s.loss_count;
  summary["breakEvenCount"] = s.break_even_count;
  summary["netProfit"] = s.net_profit;
  summary["grossProfit"] = s.gross_profit;
  summary["grossLoss"] = s.gross_loss;
  summary["commission"] = s.commission;
  summary["swap"] = s.swap;
  summary["totalVolume"] = s.total_volume;
  summary["firstMs"] = vd::json::or_null(s.first_ms);
  summary["lastMs"] = vd::json::or_null(s.last_ms);
  summary["quality"] = J{{"score", s.quality.score}, {"label", s.quality.label}, {"notes", s.quality.notes}};
  J symbols = J::array();
  // Written as an array of objects, not keyed by symbol, so the order of the summary survives.
  for (const auto& [symbol, st] : s.symbols) {
    symbols.push_back(J{{"symbol", symbol}, {"trades", st.trades}, {"volume", st.volume}, {"netProfit", st.net_profit}});
  }
  summary["symbols"] = std::move(symbols);
  J issues = J::array();
  for (const auto& i : r.issues) issues.push_back(J{{"line", i.line}, {"message", i.message}});
  J j = J::object();
  j["path"] = r.path;
  j["fileName"] = r.file_name;
  j["importedAtMs"] = r.imported_at_ms;
  j["timezoneOffsetMinutes"] = r.timezone_offset_minutes;
  j["platform"] = r.platform;
  j["sourceFormat"] = r.source_format;
  j["rows"] = std::move(rows);
  j["summary"] = std::move(summary);
  j["issues"] = std::move(issues);
  j["issuesOmitted"] = r.issues_omitted;
  // Cells decoded with replacement characters are valid text already; the
  // handler only guards the writer.
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace vd::trade_history
