/*
 * Turns lines of the fixed column order DateTime, Bid, Ask, Volume into ticks with integer
 * nanosecond times and scaled integer prices. parse_line is the entry point: once data has started
 * it tries a quick path that relies on exact character positions, and falls back to a tolerant
 * path when the line has another shape. The parser carries state between lines: whether data has
 * started, and the start of the last cached day. Lines therefore have to be given in file order,
 * since a text line is skipped before the first tick and an error after it. QdmError holds what
 * went wrong, and explain_fixed_columns turns it into an import error with a line number.
 */
#include "csv_importer/qdm_fast.hpp"

#include "csv_importer/importer.hpp"

namespace vd::csv_importer {

using namespace qdm_detail;

namespace qdm_detail {

// The index is the exponent, which QdmLineParser::create uses to find the number of decimals.
// Twenty entries are all that fit: 10^19 is the largest power of ten an unsigned 64-bit integer
// can hold.
const std::uint64_t kPow10[20] = {1ULL,
                                  10ULL,
                                  100ULL,
                                  1000ULL,
                                  10000ULL,
                                  100000ULL,
                                  1000000ULL,
                                  10000000ULL,
                                  100000000ULL,
                                  1000000000ULL,
                                  10000000000ULL,
                                  100000000000ULL,
                                  1000000000000ULL,
                                  10000000000000ULL,
                                  100000000000000ULL,
                                  1000000000000000ULL,
                                  10000000000000000ULL,
                                  100000000000000000ULL,
                                  1000000000000000000ULL,
                                  10000000000000000000ULL};

}  // namespace qdm_detail

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_line_spaces(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view strip_line_break(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Digits [i, i+n) of s as a number; false when any is not a digit.
bool fixed_digits(std::string_view s, std::size_t i, std::size_t n, unsigned& out) {
  // The bounds test lets callers ask for digits past the end of a short field and simply get
  // false. out is written only on success.
  if (i + n > s.size()) return false;
  unsigned v = 0;
  for (std::size_t j = i; j < i + n; ++j) {
    if (!is_digit(s[j])) return false;
    v = v * 10 + dv(s[j]);
  }
  out = v;
  return true;
}

// One or two digits at i; advances i.
bool short_digits(std::string_view s, std::size_t& i, unsigned& out) {
  if (i >= s.size() || !is_digit(s[i])) return false;
  unsigned v = dv(s[i++]);
  // Takes at most two digits and leaves a third in place, so in "123:" the caller finds '3' where
  // it expects a separator and refuses the field.
  if (i < s.size() && is_digit(s[i])) v = v * 10 + dv(s[i++]);
  out = v;
  return true;
}

// The fraction digits [i, end) as ns (first nine used); false on a non-digit.
bool parse_fraction_ns(std::string_view s, std::size_t i, std::int64_t& out) {
  std::int64_t v = 0;
  int used = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return false;
    // Digits after the ninth are still checked but dropped, so the value is cut off, not rounded.
    if (used < 9) {
      v = v * 10 + dv(s[i]);
      ++used;
    }
  }
  // Scales a short fraction up to nanoseconds: "123" gives 123, then six more multiplications give
  // 123000000. An empty fraction gives 0.
  for (; used < 9; ++used) v *= 10;
  out = v;
  return true;
}

// Accepts spaces around the cell and one leading sign, which is removed before the strict reader
// sees the digits. A negative value is passed back as such; general_form rejects it with its check
// for less than 1.
bool general_price(std::string_view cell, unsigned k, std::uint64_t scale, std::int64_t& out) {
  cell = trim_line_spaces(cell);
  bool negative = false;
  if (!cell.empty() && (cell.front() == '+' || cell.front() == '-')) {
    negative = cell.front() == '-';
    cell.remove_prefix(1);
  }
  std::int64_t v = 0;
  if (!read_price_strict(cell.data(), cell.data() + cell.size(), k, scale, v)) return false;
  out = negative ? -v : v;
  return true;
}

// Refuses signs, decimal points and spaces as well as values beyond 64 bits. An empty cell would
// give 0, but both callers test for that first and leave the tick's volume untouched.
bool unsigned_integer(std::string_view cell, std::uint64_t& out) {
  std::uint64_t v = 0;
  for (const char c : cell) {
    if (!is_digit(c) || __builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, dv(c), &v)) return false;
  }
  out = v;
  return true;
}

QdmLine error_line(QdmError e) {
  QdmLine l;
  l.kind = QdmLine::Kind::Error;
  l.error = e;
  return l;
}

QdmLine kind_line(QdmLine::Kind k) {
  QdmLine l;
  l.kind = k;
  return l;
}

}  // namespace

std::string QdmError::text() const {
  switch (kind_) {
    case Kind::InvalidScale:
      return "invalid fixed-point scale " + std::to_string(scale_) + "; expected a positive power of 10";
    case Kind::MissingColumn: return "missing QDM column " + std::string(column_);
    case Kind::BadTimestamp: return "bad QDM timestamp";
    case Kind::BadBid: return "bad QDM bid";
    case Kind::BadAsk: return "bad QDM ask";
    case Kind::BadVolume: return "bad QDM volume";
    case Kind::AskBelowBid:
      return "QDM ask " + std::to_string(ask_) + " is below bid " + std::to_string(bid_);
    case Kind::UnexpectedHeader: return "unexpected QDM header or non-data line after data rows started";
  }
  return {};
}

// Adds the line number and advice for the user to a parse error. The prices shown for AskBelowBid
// are the tick's scaled integers, not decimals.
ImportError explain_fixed_columns(std::uint64_t line_number, const QdmError& error) {
  using K = QdmError::Kind;
  std::string why;
  switch (error.kind()) {
    case K::InvalidScale: why = error.text(); break;
    case K::MissingColumn:
      // Only a missing Volume gets the long explanation, since it tells the user to keep the
      // column and fill it with 0 or leave it empty. Other columns use the plain text.
      why = error.column() == "Volume"
                ? "极速 QDM/v4-local 导入只接受 4 列固定顺序：第 0 列时间、第 1 列 Bid、第 2 列 Ask、第 3 列 "
                  "Volume；表头文字可不同。无成交量时请保留第 3 列并填 0 或留空。"
                : error.text();
      break;
    case K::BadTimestamp:
      why = "时间列无法按极速 QDM 格式解析；请使用 yyyy.mm.dd HH:MM:SS.mmm、yyyy-mm-dd HH:MM:SS.mmm、yyyy/mm/dd "
            "HH:MM:SS.mmm 或 yyyymmdd HH:MM:SS.mmm。不要使用 dd.mm.yyyy。";
      break;
    case K::BadBid: why = "Bid 列无法解析为普通小数；极速 QDM 固定列序必须是 DateTime,Bid,Ask,Volume。"; break;
    case K::BadAsk: why = "Ask 列无法解析为普通小数；极速 QDM 固定列序必须是 DateTime,Bid,Ask,Volume。"; break;
    case K::BadVolume: why = "Volume 列无法解析为非负整数；无成交量时请填 0 或留空，但第 3 列必须存在。"; break;
    case K::AskBelowBid:
      why = "第 1/2 列看起来像 Ask/Bid 反了：解析到 Bid=" + std::to_string(error.bid()) +
            ", Ask=" + std::to_string(error.ask()) +
            "。极速 QDM 固定列序必须是 DateTime,Bid,Ask,Volume，且 Bid <= Ask。";
      break;
    case K::UnexpectedHeader: why = "数据开始后遇到表头或非数据行；请先清理 CSV 中间的重复表头/脏行。"; break;
  }
  return ImportError::worker_spool("QDM fast-path parse failed at line " + std::to_string(line_number) + ": " + why);
}

// Refuses a scale that is not in kPow10, such as 0 or 250; 100000 gives k = 5. With data_started
// true, the first line already goes through the fixed form, and a line that does not begin with a
// digit is an error instead of a skipped header.
Result<QdmLineParser, QdmError> QdmLineParser::create(QdmParseSettings settings, bool data_started) {
  int k = -1;
  for (int i = 0; i < 20; ++i) {
    if (kPow10[i] == settings.price_scale) k = i;
  }
  if (k < 0) return unexpected(QdmError::invalid_scale(settings.price_scale));
  QdmLineParser p;
  p.digits_ = static_cast<std::uint64_t>(k);
  p.price_scale_ = settings.price_scale;
  p.timezone_offset_minutes_ = settings.timezone_offset_minutes;
  p.parse_volume_ = settings.parse_volume;
  p.data_started_ = data_started;
  return p;
}

// Computes the instant at which the given local day begins, as nanoseconds, with the time zone
// offset subtracted. For day number 1 and an offset of 120 minutes that is 86400 - 7200 = 79200
// seconds, times 10^9. When it returns false, out must not be used.
bool QdmLineParser::day_start(std::int64_t year, unsigned month, unsigned day, std::int64_t& out) const {
  if (!is_valid_date(year, month, day, INT64_MIN)) return false;
  // A day start outside the range is refused rather than clamped: a clamped
  // start plus the time of day would be a valid-looking wrong instant.
  std::int64_t secs = 0;
  return !__builtin_mul_overflow(days_from_civil(year, month, day), 86'400LL, &secs) &&
         !__builtin_sub_overflow(secs, static_cast<std::int64_t>(timezone_offset_minutes_) * 60, &secs) &&
         !__builtin_mul_overflow(secs, 1'000'000'000LL, &out);
}

// date8 must point to at least eight readable characters. The three cached fields describe the
// same day and have to change together, or a later line would get another day's start.
void QdmLineParser::set_cache(const char* date8, std::int32_t number, std::int64_t start) {
  std::memcpy(&cached_date_key_, date8, 8);
  cached_date_number_ = number;
  cached_day_start_ns_ = start;
}

// Reads "yyyymmdd HH:MM:SS." followed by at least one fraction digit, hence the minimum of 19
// characters. The separator after the date may be a space, a tab or 'T'.
bool QdmLineParser::compact_timestamp(std::string_view field, std::int64_t& out, bool use_cache) {
  field = trim_line_spaces(field);
  if (field.size() < 19) return false;
  unsigned ymd = 0, h = 0, m = 0, s = 0;
  const char sep = field[8];
  if (!fixed_digits(field, 0, 8, ymd) || !(sep == '\t' || sep == ' ' || sep == 'T') || !fixed_digits(field, 9, 2, h) ||
      field[11] != ':' || !fixed_digits(field, 12, 2, m) || field[14] != ':' || !fixed_digits(field, 15, 2, s) ||
      field[17] != '.') {
    return false;
  }
  std::int64_t frac = 0;
  // A second of 60 is let through for leap seconds and counts on into the next minute: 23:59:60
  // lands on the start of the following day.
  if (!parse_fraction_ns(field, 18, frac) || h > 23 || m > 59 || s > 60) return false;
  std::int64_t start = 0;
  // A hit skips the date check and the calendar arithmetic. That holds because day_start has
  // accepted the date before it is stored below, and the offset is already part of the stored
  // start.
  if (use_cache && static_cast<std::int32_t>(ymd) == cached_date_number_) {
    start = cached_day_start_ns_;
  } else {
    if (!day_start(ymd / 10000, (ymd / 100) % 100, ymd % 100, start)) return false;
    if (use_cache) set_cache(field.data(), static_cast<std::int32_t>(ymd), start);
  }
  const std::int64_t of_day = (static_cast<std::int64_t>(h) * 3600 + m * 60 + s) * 1'000'000'000LL + frac;
  return !__builtin_add_overflow(start, of_day, &out);
}

// Handles dates with '-', '.' or '/' and one- or two-digit parts, as in "2024-1-2 3:04:05",
// besides the compact date. The fraction is optional. The year must come first with four digits,
// so a day-first date fails.
bool QdmLineParser::general_timestamp(std::string_view field, std::int64_t& out) const {
  field = trim_line_spaces(field);
  unsigned year = 0, month = 0, day = 0, h = 0, m = 0, s = 0;
  if (!fixed_digits(field, 0, 4, year)) return false;
  std::size_t i = 4;
  // A digit straight after the year means yyyymmdd without separators; anything else must be one
  // of the three separators.
  if (i < field.size() && is_digit(field[i])) {
    if (!fixed_digits(field, 4, 2, month) || !fixed_digits(field, 6, 2, day)) return false;
    i = 8;
  } else {
    if (i >= field.size()) return false;
    const char sep = field[i];
    if (sep != '-' && sep != '.' && sep != '/') return false;
    ++i;
    // Both separators have to match, so "2024-01/02" is refused.
    if (!short_digits(field, i, month) || i >= field.size() || field[i] != sep) return false;
    ++i;
    if (!short_digits(field, i, day)) return false;
  }
  if (i >= field.size() || !(field[i] == '\t' || field[i] == ' ' || field[i] == 'T')) return false;
  ++i;
  if (!short_digits(field, i, h) || i >= field.size() || field[i] != ':') return false;
  ++i;
  if (!short_digits(field, i, m) || i >= field.size() || field[i] != ':') return false;
  ++i;
  if (!short_digits(field, i, s)) return false;
  std::int64_t frac = 0;
  if (i < field.size()) {
    if (field[i] != '.' || !parse_fraction_ns(field, i + 1, frac)) return false;
  }
  if (h > 23 || m > 59 || s > 60 || !is_valid_date(year, month, day, INT64_MIN)) return false;
  std::int64_t secs = 0;
  // The offset is folded into the minutes, which may turn negative: 01:30 with an offset of 480
  // gives 30 - 480 = -450 minutes, and with the hour -23400 seconds, which is 17:30 on the day
  // before.
  const std::int64_t minutes = static_cast<std::int64_t>(m) - timezone_offset_minutes_;
  // Each step is checked for overflow, so a date too far from the epoch for 64-bit nanoseconds is
  // refused and does not wrap. out may already have been written when this fails.
  return !__builtin_mul_overflow(days_from_civil(year, month, day), 86'400LL, &secs) &&
         !__builtin_add_overflow(secs, static_cast<std::int64_t>(h) * 3600 + minutes * 60 + s, &secs) &&
         !__builtin_mul_overflow(secs, 1'000'000'000LL, &out) && !__builtin_add_overflow(out, frac, &out);
}

// Splits the rest of the line at its next two commas. Errors from here are final, because
// parse_line retries a line in the general form only for NotFixed.
QdmLine QdmLineParser::fixed_prices(const char* p, const char* e, std::int64_t time_ns) {
  // p points just after the timestamp's comma.
  const unsigned k = static_cast<unsigned>(digits_);
  const char* c1 = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(e - p)));
  if (c1 == nullptr) return error_line(QdmError::missing_column("Ask"));
  const char* c2 = static_cast<const char*>(std::memchr(c1 + 1, ',', static_cast<std::size_t>(e - c1 - 1)));
  if (c2 == nullptr) return error_line(QdmError::missing_column("Volume"));
  QdmLine out;
  out.kind = QdmLine::Kind::Tick;
  out.tick.time_ns = time_ns;
  // Requires at least one scaled unit, so a zero price is a bad bid. The ask below follows the
  // same rule, and an ask equal to the bid is allowed.
  if (!read_price_strict(p, c1, k, price_scale_, out.tick.bid) || out.tick.bid < 1) {
    return error_line(QdmError::of(QdmError::Kind::BadBid));
  }
  if (!read_price_strict(c1 + 1, c2, k, price_scale_, out.tick.ask) || out.tick.ask < 1) {
    return error_line(QdmError::of(QdmError::Kind::BadAsk));
  }
  if (out.tick.ask < out.tick.bid) return error_line(QdmError::ask_below_bid(out.tick.bid, out.tick.ask));
  const std::string_view rest(c2 + 1, static_cast<std::size_t>(e - c2 - 1));
  // An empty volume is accepted. With parse_volume_ off, the text after the last comma is not
  // examined, but the comma itself must still be there.
  if (parse_volume_ && !rest.empty() && !unsigned_integer(rest, out.tick.volume)) {
    return error_line(QdmError::of(QdmError::Kind::BadVolume));
  }
  return out;
}

// Expects a trimmed line, and treats text as an error because parse_line calls it only after data
// has started.
QdmLine QdmLineParser::parse_fixed_form(std::string_view line) {
  if (line.empty()) return kind_line(QdmLine::Kind::NoTick);
  if (!is_digit(line.front())) return error_line(QdmError::of(QdmError::Kind::UnexpectedHeader));
  // A timestamp like "20240102 03:04:05.123" has 21 characters, which puts its comma at index 21
  // and the bid at 22. A size of 23 guarantees at least one character after the comma. "2024.01.02
  // 03:04:05.123" is two longer, so it goes to the general form.
  if (line.size() < 23 || line[21] != ',') return kind_line(QdmLine::Kind::NotFixed);
  std::int64_t t = 0;
  // The compact reader is the second try, with the day cache on, so that lines of the same date
  // reuse its start.
  if (!fast_timestamp(line.data(), t) && !compact_timestamp(line.substr(0, 21), t, true)) {
    return kind_line(QdmLine::Kind::NotFixed);
  }
  return fixed_prices(line.data() + 22, line.data() + line.size(), t);
}

QdmLine QdmLineParser::general_form(std::string_view line) {
  line = trim_line_spaces(strip_line_break(line));
  // The byte order mark has to go before the digit test, otherwise a first data line that carries
  // one would be taken for a header and skipped.
  if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  if (line.empty()) return kind_line(QdmLine::Kind::NoTick);
  if (!is_digit(line.front())) {
    // Before the first tick, text lines such as headers are skipped without an error; afterwards
    // the same line is reported.
    return data_started_ ? error_line(QdmError::of(QdmError::Kind::UnexpectedHeader)) : kind_line(QdmLine::Kind::NoTick);
  }
  const std::size_t c1 = line.find(',');
  // The column named is the first one absent: a timestamp alone lacks Bid, and "time,1.1" lacks
  // Ask.
  if (c1 == std::string_view::npos) return error_line(QdmError::missing_column("Bid"));
  const std::size_t c2 = line.find(',', c1 + 1);
  if (c2 == std::string_view::npos) return error_line(QdmError::missing_column("Ask"));
  const std::size_t c3 = line.find(',', c2 + 1);
  if (c3 == std::string_view::npos) return error_line(QdmError::missing_column("Volume"));
  QdmLine out;
  out.kind = QdmLine::Kind::Tick;
  const std::string_view stamp = line.substr(0, c1);
  // Runs without the day cache, so lines taking this path neither read nor replace the cached day.
  if (!compact_timestamp(stamp, out.tick.time_ns, false) && !general_timestamp(stamp, out.tick.time_ns)) {
    return error_line(QdmError::of(QdmError::Kind::BadTimestamp));
  }
  const unsigned k = static_cast<unsigned>(digits_);
  if (!general_price(line.substr(c1 + 1, c2 - c1 - 1), k, price_scale_, out.tick.bid) || out.tick.bid < 1) {
    return error_line(QdmError::of(QdmError::Kind::BadBid));
  }
  if (!general_price(line.substr(c2 + 1, c3 - c2 - 1), k, price_scale_, out.tick.ask) || out.tick.ask < 1) {
    return error_line(QdmError::of(QdmError::Kind::BadAsk));
  }
  if (out.tick.ask < out.tick.bid) return error_line(QdmError::ask_below_bid(out.tick.bid, out.tick.ask));
  const std::string_view volume = trim_line_spaces(line.substr(c3 + 1));
  if (parse_volume_ && !volume.empty() && !unsigned_integer(volume, out.tick.volume)) {
    return error_line(QdmError::of(QdmError::Kind::BadVolume));
  }
  // Set only after the whole line has passed. A failed first data line leaves the parser in its
  // header state, where later text lines are still skipped.
  data_started_ = true;
  return out;
}

// Skips the fixed form until a tick has been read, since a header or byte order mark may still
// come. On NotFixed the untouched line is handed to general_form, which does its own trimming.
QdmLine QdmLineParser::parse_line(std::string_view line) {
  if (data_started_) {
    QdmLine out = parse_fixed_form(trim_line_spaces(strip_line_break(line)));
    if (out.kind != QdmLine::Kind::NotFixed) return out;
  }
  return general_form(line);
}

}  // namespace vd::csv_importer
