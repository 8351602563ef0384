/*
 * Guesses how a CSV should be read from its decoded head and packs the guesses, with checked
 * sample rows, into a JSON reply. The command handler turns request arguments into a preview_csv
 * call, and write_preview serialises the result. Inside preview_csv each step builds on the one
 * before: encoding, delimiter, first non-blank record, header decision, layout, and last the
 * samples that validate checks. Trouble with the file as a whole ends the call with an error,
 * while a bad sample becomes an issue and sampling goes on.
 */
#include "csv_import/preview.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "local_data/catalog/local_data.hpp"
#include "common/float_text.hpp"
#include "common/path_text.hpp"
#include "csv_import/worker_import.hpp"
#include "csv_importer/csv_reader.hpp"
#include "csv_importer/importer.hpp"
#include "csv_importer/unicode_text.hpp"
#include "platform/text.hpp"

namespace vd::csv_import {

namespace stdfs = std::filesystem;
using namespace csv_importer;
using Kind = ResolvedCsvLayout::Kind;

namespace {

constexpr std::size_t kSampleAttempts = 20;
constexpr std::uint64_t kHeadBytes = 4 * 1024 * 1024;
constexpr std::string_view kNoDataRows = "CSV 文件没有可读取的数据行。";
constexpr std::string_view kNoLayout = "无法自动识别列布局，请手动选择时间、Bid/Ask 或 Close 列。";

bool blank(const std::vector<std::string>& rec) {
  // Whitespace counts as nothing, so a record of spaces and separators is passed over too, as is
  // one with no fields.
  for (const auto& f : rec) {
    if (!trim_unicode(f).empty()) return false;
  }
  return true;
}

std::string num(double v) { return format_shortest(v); }

// The trimmed field, or "缺少 {name} 列".
Result<std::string_view, std::string> column_text(const std::vector<std::string>& rec, std::optional<std::size_t> col,
                                                  std::string_view name) {
  // A short record and a layout without this column give the same error, so callers need no bounds
  // check. The returned view points into rec and must not outlive it.
  if (!col || *col >= rec.size()) return unexpected("缺少 " + std::string(name) + " 列");
  return trim_unicode(rec[*col]);
}

// The first failing check of one sample record, or its digits.
Result<std::uint32_t, std::string> validate(const std::vector<std::string>& rec, const ResolvedCsvLayout& l,
                                            std::int32_t offset) {
  if (l.time >= rec.size()) return unexpected(std::string("缺少时间列"));
  std::string time_text;
  if (l.date) {
    if (*l.date >= rec.size()) return unexpected(std::string("缺少日期列"));
    time_text.append(trim_unicode(rec[*l.date])).append(" ").append(trim_unicode(rec[l.time]));
  } else {
    time_text.assign(trim_unicode(rec[l.time]));
  }
  if (!parse_timestamp_ns(time_text, offset)) return unexpected("无法解析时间 " + time_text);
  if (!l.is_bar()) {
    auto bid_text = column_text(rec, l.bid, "Bid");
    if (!bid_text) return unexpected(bid_text.error());
    auto ask_text = column_text(rec, l.ask, "Ask");
    if (!ask_text) return unexpected(ask_text.error());
    auto bid = parse_price_cell(*bid_text, "Bid");
    if (!bid) return unexpected(bid.error());
    auto ask = parse_price_cell(*ask_text, "Ask");
    if (!ask) return unexpected(ask.error());
    const std::string pair = "bid=" + num(*bid) + ", ask=" + num(*ask);
    // Finiteness has to be tested first: NaN compares false with everything and would slip through
    // the range tests below.
    if (!std::isfinite(*bid) || !std::isfinite(*ask)) return unexpected("价格不是有限数 " + pair);
    if (*bid <= 0 || *ask <= 0) return unexpected("价格必须大于 0 " + pair);
    if (*bid > *ask) return unexpected("Ask 小于 Bid " + pair);
    // The finer of the two texts wins: a bid written 1.0850 and an ask written 1.08512 give 5
    // digits.
    return std::max(price_text_decimals(*bid_text), price_text_decimals(*ask_text));
  }
  const std::optional<std::size_t> cols[4] = {l.open, l.high, l.low, l.close};
  const char* names[4] = {"Open", "High", "Low", "Close"};
  std::string_view texts[4];
  double v[4];
  for (int k = 0; k < 4; ++k) {
    auto t = column_text(rec, cols[k], names[k]);
    if (!t) return unexpected(t.error());
    texts[k] = *t;
  }
  for (int k = 0; k < 4; ++k) {
    auto p = parse_price_cell(texts[k], names[k]);
    if (!p) return unexpected(p.error());
    v[k] = *p;
  }
  const double open = v[0], high = v[1], low = v[2], close = v[3];
  const std::string four =
      "open=" + num(open) + ", high=" + num(high) + ", low=" + num(low) + ", close=" + num(close);
  for (const double x : v) {
    if (!std::isfinite(x)) return unexpected("OHLC 价格必须是有限数 " + four);
  }
  for (const double x : v) {
    if (x <= 0) return unexpected("OHLC 价格必须大于 0 " + four);
  }
  // A flat bar with four equal prices passes. open=10, high=12, low=11, close=12 fails, because
  // low is above min(10, 12) = 10.
  if (high < std::max(open, close) || high < low || low > std::min(open, close)) {
    return unexpected("OHLC 几何不合法 " + four);
  }
  // Volume may be absent from the layout, but once it has a column the row must hold a readable
  // number there. Zero is accepted, unlike for prices.
  if (l.volume) {
    auto t = column_text(rec, l.volume, "Volume");
    if (!t) return unexpected(t.error());
    auto volume = parse_price_cell(*t, "Volume");
    if (!volume) return unexpected(volume.error());
    if (!std::isfinite(*volume) || *volume < 0) return unexpected("Volume 必须是有限且非负数，当前为 " + num(*volume));
  }
  std::uint32_t digits = 0;
  for (const auto t : texts) digits = std::max(digits, price_text_decimals(t));
  return std::min<std::uint32_t>(digits, 10);
}

nlohmann::ordered_json opt_col(const std::optional<std::size_t>& c) {
  return c ? nlohmann::ordered_json(*c) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string_view encoding_choice_name(CsvEncoding e) {
  // Auto, Unsupported and any other value without its own case come out as "auto".
  switch (e) {
    case CsvEncoding::Utf8: return "utf-8";
    case CsvEncoding::Utf16Le: return "utf-16le";
    case CsvEncoding::Utf16Be: return "utf-16be";
    case CsvEncoding::Gbk: return "gbk";
    case CsvEncoding::Gb18030: return "gb18030";
    default: return "auto";
  }
}

std::string_view layout_label(const ResolvedCsvLayout& l) {
  switch (l.kind) {
    case Kind::MtTick: return "MT4/MT5 Tick (date/time, bid, ask)";
    case Kind::DukascopyTick: return "Dukascopy Tick (date/time, ask, bid)";
    case Kind::OhlcBar: return "OHLC Bar (date/time, open, high, low, close, volume?)";
    case Kind::CustomTick: return "Custom Tick";
  }
  return "Custom Tick";
}

Result<double, std::string> parse_price_cell(std::string_view cell, std::string_view name) {
  // The plain text is tried first; the clean-up is a second chance for text that parse_float_text
  // refuses. Sign and finiteness are left to the caller, which is why validate tests both
  // afterwards.
  const std::string_view trimmed = trim_unicode(cell);
  if (auto v = parse_float_text(trimmed)) return *v;
  const std::string cleaned = clean_number_text(trimmed);
  if (!cleaned.empty()) {
    const std::string rebuilt = decimal_mark(cleaned) == std::string::npos ? cleaned : with_point_mark(cleaned);
    if (auto v = parse_float_text(rebuilt)) return *v;
  }
  return unexpected("无法解析 " + std::string(name) + " " + std::string(trimmed));
}

std::uint32_t price_text_decimals(std::string_view cell) {
  // Works on the text because a double keeps no trailing zeros: with the mark at the point,
  // 1.08500 counts 5 digits although its value is 1.085. Non-digits after the mark are passed
  // over.
  const std::string cleaned = clean_number_text(trim_unicode(cell));
  const std::size_t mark = decimal_mark(cleaned);
  if (mark == std::string::npos) return 0;
  std::uint32_t n = 0;
  for (std::size_t i = mark + 1; i < cleaned.size(); ++i) n += cleaned[i] >= '0' && cleaned[i] <= '9';
  return std::min<std::uint32_t>(n, 10);
}

bool looks_like_tick_row(const std::vector<std::string>& rec, std::int32_t offset) {
  // Fields after the third are ignored. The numbers go straight to parse_float_text, without the
  // clean-up of parse_price_cell. preview_csv repeats these two parses and dereferences them
  // unchecked once this returns true, so both places must keep the same call.
  if (rec.size() < 3) return false;
  if (!parse_timestamp_ns(trim_unicode(rec[0]), offset)) return false;
  for (int k = 1; k <= 2; ++k) {
    const auto v = parse_float_text(trim_unicode(rec[static_cast<std::size_t>(k)]));
    if (!v || !std::isfinite(*v) || *v <= 0) return false;
  }
  return true;
}

Result<CsvPreview, std::string> preview_csv(const stdfs::path& path, std::int32_t minutes,
                                            std::optional<bool> has_headers, CsvEncoding choice) {
  auto detection = resolve_encoding(path, choice);
  if (!detection) return unexpected("CSV 编码处理失败: " + detection.error().text);
  auto head = read_decoded_head(path, *detection, kHeadBytes);
  if (!head) return unexpected("CSV 编码处理失败: " + head.error().text);

  // The first line with visible text decides the delimiter, so leading blank lines do not affect
  // it; the comma stands if there is none.
  char delimiter = ',';
  for (std::size_t at = 0; at < head->size();) {
    const std::size_t lf = head->find('\n', at);
    const std::size_t end = lf == std::string::npos ? head->size() : lf + 1;
    const std::string_view line(head->data() + at, end - at);
    at = end;
    if (!trim_unicode(line).empty()) {
      delimiter = detect_delimiter(line);
      break;
    }
  }
  const std::uint64_t limit = head->size() + 1;
  std::vector<std::string> first;
  {
    // This first pass ends with its scope, before the text is moved into the second reader. Its
    // record stays in first for the header guess and the column count.
    auto reader = CsvRecordReader::over_text(*head, delimiter, limit);
    for (;;) {
      auto more = reader.next(first);
      if (!more) return unexpected("read first csv row: " + more.error().message());
      if (!*more) return unexpected(std::string(kNoDataRows));
      if (!blank(first)) break;
    }
  }
  auto offset = timezone_offset_seconds(minutes);
  if (!offset) {
    // The preview's range is "strictly within a day", the same bound.
    return unexpected(offset.error());
  }

  CsvPreview p;
  p.path = path_text(path);
  const std::string name = path.filename().string();
  p.file_name = name.empty() || !platform::is_valid_utf8(name) ? "ticks.csv" : name;
  p.delimiter = delimiter == '\t' ? "Tab" : delimiter == ';' ? ";" : ",";
  p.encoding = encoding_choice_name(detection->encoding);
  p.encoding_confidence = detection->confidence;
  p.encoding_bom = detection->bom;
  p.encoding_ambiguous = detection->ambiguous;
  for (const auto c : detection->candidates) p.encoding_candidates.emplace_back(encoding_choice_name(c));
  // The caller's explicit choice wins. Otherwise the record is a header if its cells are
  // recognised as column names, or if it does not read as a timestamp plus two prices, so an
  // unfamiliar title row still counts as one.
  p.has_headers = has_headers ? *has_headers : (detect_import_columns(first) || !looks_like_tick_row(first, *offset));

  auto reader = CsvRecordReader::over_text(std::move(*head), delimiter, limit);
  std::vector<std::string> rec;
  // Leaves the record in rec and returns true, or passes on the end of the text (false) or the
  // error. A lone empty field is skipped, while a record of several empty fields is returned as
  // data.
  const auto next_nonblank = [&]() -> ImportResult<bool> {
    for (;;) {
      auto more = reader.next(rec);
      if (!more || !*more || !(rec.size() == 1 && rec[0].empty())) return more;
    }
  };
  if (p.has_headers) {
    auto h = next_nonblank();
    if (!h) return unexpected("read csv header: " + h.error().message());
    p.headers = rec;
    p.layout = detect_import_columns(p.headers);
  } else {
    for (std::size_t i = 0; i < first.size(); ++i) p.headers.push_back("列 " + std::to_string(i + 1));
    if (looks_like_tick_row(first, *offset)) {
      ResolvedCsvLayout l;
      l.kind = Kind::CustomTick;
      l.time = 0;
      // looks_like_tick_row has already parsed both fields, so the dereference holds. The lower
      // price is taken as bid: 1.1002 then 1.1000 gives bid = 2, ask = 1. Equal prices keep bid in
      // column 1.
      const double one = *parse_float_text(trim_unicode(first[1]));
      const double two = *parse_float_text(trim_unicode(first[2]));
      l.bid = one <= two ? 1 : 2;
      l.ask = one <= two ? 2 : 1;
      p.layout = l;
    }
  }
  // Issues are numbered by record, starting at 1. With a header the first sample is 0 + 2 = 2,
  // without one it is 0 + 1 = 1.
  const std::uint64_t base = p.has_headers ? 2 : 1;
  std::uint64_t counter = 0;
  std::uint32_t digits = 0;
  for (std::size_t attempt = 0; attempt < kSampleAttempts; ++attempt) {
    auto more = next_nonblank();
    if (more && !*more) break;
    const std::uint64_t line = counter + base;
    ++counter;
    ++p.sample_rows;
    // A record that fails to parse has no cells to show: it is counted and reported but not added
    // to rows, so rows can be shorter than sample_rows.
    if (!more) {
      ++p.bad_sample_rows;
      p.issues.push_back({line, "CSV 解析失败: " + more.error().message()});
      continue;
    }
    // Without a layout there is nothing to check against: the row is still shown but counts as
    // neither valid nor bad.
    if (p.layout) {
      auto v = validate(rec, *p.layout, *offset);
      if (v) {
        ++p.valid_sample_rows;
        digits = std::max(digits, *v);
      } else {
        ++p.bad_sample_rows;
        p.issues.push_back({line, v.error()});
      }
    }
    p.rows.push_back(rec);
  }
  if (!p.layout) p.issues.push_back({1, std::string(kNoLayout)});
  p.suggested_symbol = local_data::symbol_from_file_name(path);
  // With no valid sample there are no measured digits, and 5 is suggested.
  p.suggested_digits = p.valid_sample_rows > 0 ? std::min<std::uint32_t>(digits, 10) : 5;
  return p;
}

std::string write_preview(const CsvPreview& p) {
  using J = nlohmann::ordered_json;
  J j = J::object();
  j["path"] = p.path;
  j["fileName"] = p.file_name;
  j["delimiter"] = p.delimiter;
  j["encoding"] = p.encoding;
  j["encodingConfidence"] = p.encoding_confidence;
  j["encodingBom"] = p.encoding_bom;
  j["encodingAmbiguous"] = p.encoding_ambiguous;
  j["encodingCandidates"] = p.encoding_candidates;
  j["hasHeaders"] = p.has_headers;
  j["headers"] = p.headers;
  j["rows"] = p.rows;
  if (p.layout) {
    const auto& l = *p.layout;
    J o = J::object();
    o["kind"] = l.is_bar() ? "ohlc" : "tick";
    o["label"] = std::string(layout_label(l));
    o["date"] = opt_col(l.date);
    o["time"] = l.time;
    // Columns of the other kind are sent as null whatever the layout's fields hold, so the same
    // keys are present for ticks and bars.
    o["bid"] = l.is_bar() ? J(nullptr) : J(l.bid);
    o["ask"] = l.is_bar() ? J(nullptr) : J(l.ask);
    o["open"] = l.is_bar() ? J(l.open) : J(nullptr);
    o["high"] = l.is_bar() ? J(l.high) : J(nullptr);
    o["low"] = l.is_bar() ? J(l.low) : J(nullptr);
    o["close"] = l.is_bar() ? J(l.close) : J(nullptr);
    o["volume"] = l.is_bar() ? opt_col(l.volume) : J(nullptr);
    j["detectedLayout"] = std::move(o);
  } else {
    j["detectedLayout"] = nullptr;
  }
  j["suggestedSymbol"] = p.suggested_symbol;
  j["suggestedDigits"] = p.suggested_digits;
  j["sampleRows"] = p.sample_rows;
  j["validSampleRows"] = p.valid_sample_rows;
  j["badSampleRows"] = p.bad_sample_rows;
  J issues = J::array();
  for (const auto& i : p.issues) {
    J o = J::object();
    o["line"] = i.line;
    o["message"] = i.message;
    issues.push_back(std::move(o));
  }
  j["issues"] = std::move(issues);
  // Cells that are not valid text are shown with replacement characters.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status attach_csv_preview_command(dispatch::Dispatcher& d) {
  return d.attach("jvr_preview_csv", [](const dispatch::Args& a, const dispatch::States&) -> dispatch::Reply {
    const std::string encoding_text = a.opt_str("encoding").value_or("auto");
    const CsvEncoding choice = parse_encoding_choice(encoding_text);
    // Refused before the file is touched. An absent encoding means auto, an absent offset means 0
    // minutes, and an absent hasHeaders leaves the decision to preview_csv.
    if (choice == CsvEncoding::Unsupported) {
      return dispatch::Reply::error("不支持的 CSV 编码 " + encoding_text + "；可选 auto、utf-8、utf-16le、utf-16be、gbk、gb18030");
    }
    auto p = preview_csv(a.path("csvPath"), a.opt_i32("timezoneOffsetMinutes").value_or(0), a.opt_bool("hasHeaders"),
                         choice);
    if (!p) return dispatch::Reply::error(p.error());
    return dispatch::Reply::json(write_preview(*p));
  });
}

}  // namespace vd::csv_import
