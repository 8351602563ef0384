/*
 * Turns the text of CSV cells into nanosecond timestamps, prices and ticks. Timestamps go through
 * a fixed series of readers until one accepts the text; those for calendar dates meet in one
 * function that checks the fields and computes UTC nanoseconds with overflow checks. Price cells
 * are first read as plain decimals, then with grouping marks removed. One comma layout has a
 * direct path of its own with slightly different rules. No function keeps state between calls, and
 * bad input comes back as an empty optional or a RowError.
 */
#include "csv_importer/importer.hpp"

#include <cmath>

#include "common/float_text.hpp"
#include "csv_importer/unicode_text.hpp"

namespace vd::csv_importer {

// Accepts an optional sign, digits and one point, with no exponent, space or comma. "5." and ".5"
// pass; "." and "1e5" do not.
std::optional<double> parse_plain_decimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t int_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++frac_digits;
  }
  // The position test catches leftover characters. More than 18 digits on either side is refused
  // here, but parse_decimal_cell can still read such a cell through parse_float_text.
  if (i != text.size() || int_digits + frac_digits == 0 || int_digits > 18 || frac_digits > 18) return std::nullopt;
  // Reading integer and fraction apart and adding them in binary64 can land
  // one unit in the last place off; the library reader rounds correctly.
  return parse_double(text);
}

namespace {

constexpr std::int64_t kNs = 1'000'000'000;

bool digit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text, so callers that need at least one digit have to test the length
// themselves.
bool all_digits(std::string_view s) {
  for (const char c : s) {
    if (!digit(c)) return false;
  }
  return true;
}

// Exactly two digits at s[i].
bool two(std::string_view s, std::size_t i, unsigned& out) {
  // Checks its own bounds, so callers may pass an index near or past the end; `out` is left alone
  // on failure.
  if (i + 2 > s.size() || !digit(s[i]) || !digit(s[i + 1])) return false;
  out = static_cast<unsigned>((s[i] - '0') * 10 + (s[i + 1] - '0'));
  return true;
}

// Up to nine fraction digits as ns; more digits are read past and dropped.
std::int64_t fraction_ns(std::string_view digits) {
  std::int64_t v = 0;
  std::size_t k = 0;
  for (; k < digits.size() && k < 9; ++k) v = v * 10 + (digits[k] - '0');
  // Pads short fractions: "5" gives 5, then eight more steps make it 500,000,000 ns.
  for (; k < 9; ++k) v *= 10;
  return v;
}

// (days x 86400 + seconds of day - offset) x 1e9 + fraction, checked.
std::optional<std::int64_t> instant(std::int64_t year, unsigned month, unsigned day, unsigned h, unsigned m,
                                    unsigned s, std::int64_t frac, std::int32_t offset_seconds) {
  // The ranges are checked here for all calendar readers, which therefore pass on fields such as
  // minute 75 unchecked. Second 60 is refused.
  if (!is_valid_date(year, month, day) || h > 23 || m > 59 || s > 59) return std::nullopt;
  std::int64_t secs = 0;
  // The offset is local time minus UTC, so it is subtracted: 01:00 on 1970-01-01 with an offset of
  // 3600 gives 0.
  if (__builtin_mul_overflow(days_from_civil(year, month, day), std::int64_t{86400}, &secs) ||
      __builtin_add_overflow(secs, static_cast<std::int64_t>(h) * 3600 + m * 60 + s, &secs) ||
      __builtin_sub_overflow(secs, static_cast<std::int64_t>(offset_seconds), &secs)) {
    return std::nullopt;
  }
  std::int64_t ns = 0;
  // Nanoseconds in 64 bits reach from about 1677 to 2262; a date outside gives nullopt and does
  // not wrap. The fraction is added for times before 1970 too: half a second before midnight is -1
  // s + 0.5 s.
  if (__builtin_mul_overflow(secs, kNs, &ns) || __builtin_add_overflow(ns, frac, &ns)) return std::nullopt;
  return ns;
}

// An eight-digit yyyymmdd cell that names a real day.
std::optional<std::int64_t> compact_date(std::string_view t, std::int32_t offset) {
  if (t.size() != 8 || !all_digits(t)) return std::nullopt;
  const std::int64_t year = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
  const auto month = static_cast<unsigned>((t[4] - '0') * 10 + (t[5] - '0'));
  const auto day = static_cast<unsigned>((t[6] - '0') * 10 + (t[7] - '0'));
  return instant(year, month, day, 0, 0, 0, 0, offset);
}

// Reads a Unix time whose unit follows from the number of digits before the point. "1700000000.5"
// has ten and counts as seconds, giving 1,700,000,000,500,000,000 ns. The text must not be empty,
// as its first character is read at once.
std::optional<std::int64_t> epoch_number(std::string_view t) {
  if (t.front() == '.') return std::nullopt;
  const std::size_t dot = t.find('.');
  std::string_view whole = t.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view{} : t.substr(dot + 1);
  bool negative = false;
  if (!whole.empty() && (whole.front() == '+' || whole.front() == '-')) {
    negative = whole.front() == '-';
    whole.remove_prefix(1);
  }
  if (whole.empty() || !all_digits(whole) || !all_digits(frac)) return std::nullopt;
  std::int64_t factor = 0;
  // Up to 10 digits are seconds, 13 milliseconds, 16 microseconds and 19 nanoseconds; other
  // lengths are refused, not guessed. Leading zeros count as digits, the sign does not.
  switch (whole.size()) {
    case 13: factor = 1'000'000; break;
    case 16: factor = 1'000; break;
    case 19: factor = 1; break;
    default: factor = whole.size() <= 10 ? kNs : 0;
  }
  if (factor == 0) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : whole) {
    // Only a 19-digit number can overflow here, for example one made up of nines.
    if (__builtin_mul_overflow(v, std::int64_t{10}, &v) || __builtin_add_overflow(v, std::int64_t{c - '0'}, &v)) {
      return std::nullopt;
    }
  }
  if (negative) v = -v;
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(v, factor, &ns)) return std::nullopt;
  // Digits after the point count for seconds only. In the finer units they have to be digits but
  // are dropped.
  if (factor == kNs) {
    const std::int64_t f = fraction_ns(frac);
    // The fraction takes the sign of the whole part: "-1.5" is -1 s - 0.5 s, not -0.5 s.
    if (__builtin_add_overflow(ns, negative ? -f : f, &ns)) return std::nullopt;
  }
  return ns;
}

// A run of 1..max digits at s[i]; advances i.
bool number(std::string_view s, std::size_t& i, std::size_t max, std::int64_t& out) {
  // Digits beyond `max` stay unread, so the caller's test for the next separator rejects them:
  // "123:" with a maximum of 2 stops at "3", which is no colon.
  std::size_t k = 0;
  out = 0;
  while (i < s.size() && digit(s[i]) && k < max) out = out * 10 + (s[i++] - '0'), ++k;
  return k > 0;
}

// "HH:MM:SS" with an optional "." and digits, or nothing at all when
// `time_optional`, from s[i] to the end. One-digit fields pass.
bool clock_part(std::string_view s, std::size_t i, unsigned& h, unsigned& m, unsigned& sec, std::int64_t& frac) {
  std::int64_t a = 0, b = 0, c = 0;
  // Each index is tested before the character is read, so the order within this condition matters.
  // Values are not checked: "9:75:00" passes here and fails in instant().
  if (!number(s, i, 2, a) || i >= s.size() || s[i++] != ':' || !number(s, i, 2, b) || i >= s.size() ||
      s[i++] != ':' || !number(s, i, 2, c)) {
    return false;
  }
  frac = 0;
  if (i < s.size()) {
    // A point has to be followed by at least one digit, and nothing but digits may come after it.
    if (s[i] != '.' || i + 1 >= s.size() || !all_digits(s.substr(i + 1))) return false;
    frac = fraction_ns(s.substr(i + 1));
  }
  h = static_cast<unsigned>(a), m = static_cast<unsigned>(b), sec = static_cast<unsigned>(c);
  return true;
}

// Hand-read two-digit layouts: dd?mm?yyyy, yyyymmdd and yyyy?mm?dd, a space,
// HH:MM:SS and an optional fraction.
std::optional<std::int64_t> fixed_layout(std::string_view t, std::int32_t offset) {
  // The shortest form, "yyyymmdd HH:MM:SS", has 17 characters. This test also covers the direct
  // accesses up to t[10] in the branches below.
  if (t.size() <= 16) return std::nullopt;
  const auto sep = [](char c) { return c == '-' || c == '.' || c == '/'; };
  unsigned d = 0, mo = 0, y1 = 0, y2 = 0;
  std::size_t clock_at = 0;
  // Both separators have to be the same. Two digits in front mean the day, so "01/02/2024" is 1
  // February.
  if (sep(t[2]) && t.size() > 10 && t[5] == t[2] && t[10] == ' ') {
    if (!two(t, 0, d) || !two(t, 3, mo) || !two(t, 6, y1) || !two(t, 8, y2)) return std::nullopt;
    clock_at = 11;
  } else if (t[8] == ' ') {
    if (!two(t, 0, y1) || !two(t, 2, y2) || !two(t, 4, mo) || !two(t, 6, d)) return std::nullopt;
    clock_at = 9;
  } else if (sep(t[4]) && t.size() > 10 && t[7] == t[4] && t[10] == ' ') {
    if (!two(t, 0, y1) || !two(t, 2, y2) || !two(t, 5, mo) || !two(t, 8, d)) return std::nullopt;
    clock_at = 11;
  } else {
    return std::nullopt;
  }
  unsigned h = 0, m = 0, s = 0;
  // The length test has to stand before the direct accesses to the colons; two() guards itself.
  if (!two(t, clock_at, h) || t.size() < clock_at + 8 || t[clock_at + 2] != ':' || !two(t, clock_at + 3, m) ||
      t[clock_at + 5] != ':' || !two(t, clock_at + 6, s)) {
    return std::nullopt;
  }
  std::int64_t frac = 0;
  const std::size_t after = clock_at + 8;
  if (after < t.size()) {
    if (t[after] != '.' || after + 1 >= t.size() || !all_digits(t.substr(after + 1))) return std::nullopt;
    frac = fraction_ns(t.substr(after + 1));
  }
  // The year was read as two pairs: 20 and 24 give 2024.
  return instant(static_cast<std::int64_t>(y1) * 100 + y2, mo, d, h, m, s, frac, offset);
}

// The date-time patterns with one- or two-digit fields; a date alone stands
// for its midnight. Year first with "." "-" "/" or nothing between the
// parts, or day first with ".", "-" or "/".
std::optional<std::int64_t> pattern_layout(std::string_view t, std::int32_t offset) {
  // Without a space, `date` is the whole text.
  const std::size_t space = t.find(' ');
  const std::string_view date = t.substr(0, space);
  std::int64_t year = 0, month = 0, day = 0;
  std::size_t i = 0;
  const auto is_sep = [](char c) { return c == '.' || c == '-' || c == '/'; };
  bool ok = false;
  // A separator followed by exactly four digits at the end marks the year-last form, as in
  // "1.2.2024".
  if (date.size() >= 5 && is_sep(date[date.size() - 5]) && all_digits(date.substr(date.size() - 4))) {
    // day first: d?m?yyyy
    const char s = date[date.size() - 5];
    // The month has to end right at the separator found above; the ++i then steps over it to the
    // year.
    ok = number(date, i, 2, day) && i < date.size() && date[i++] == s && number(date, i, 2, month) &&
         i == date.size() - 5 && (++i, number(date, i, 4, year)) && i == date.size();
  } else if (const std::size_t p = date.find_first_of(".-/"); p != std::string_view::npos) {
    const char s = date[p];
    // The year may have up to nine digits; one too large for the result is refused later in
    // instant().
    ok = number(date, i, 9, year) && i == p && date[i++] == s && number(date, i, 2, month) && i < date.size() &&
         date[i++] == s && number(date, i, 2, day) && i == date.size();
  } else if (date.size() == 8 && all_digits(date)) {
    // Serves compact dates with a short clock, such as "20240131 9:05:00", which has 16 characters
    // and is too short for fixed_layout.
    ok = number(date, i, 4, year) && number(date, i, 2, month) && number(date, i, 2, day);
  }
  if (!ok) return std::nullopt;
  if (space == std::string_view::npos) {
    return instant(year, static_cast<unsigned>(month), static_cast<unsigned>(day), 0, 0, 0, 0, offset);
  }
  unsigned h = 0, m = 0, s = 0;
  std::int64_t frac = 0;
  if (!clock_part(t, space + 1, h, m, s, frac)) return std::nullopt;
  return instant(year, static_cast<unsigned>(month), static_cast<unsigned>(day), h, m, s, frac, offset);
}

// yyyy-mm-ddTHH:MM:SS[.f](Z|±hh:mm).
std::optional<std::int64_t> rfc3339(std::string_view t) {
  unsigned y1 = 0, y2 = 0, mo = 0, d = 0, h = 0, m = 0, s = 0;
  // Date and clock take 19 characters and the zone at least one more, so the size test covers the
  // fixed positions read here.
  if (t.size() < 20 || !two(t, 0, y1) || !two(t, 2, y2) || t[4] != '-' || !two(t, 5, mo) || t[7] != '-' ||
      !two(t, 8, d) || (t[10] != 'T' && t[10] != 't') || !two(t, 11, h) || t[13] != ':' || !two(t, 14, m) ||
      t[16] != ':' || !two(t, 17, s)) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int64_t frac = 0;
  if (i < t.size() && t[i] == '.') {
    const std::size_t begin = ++i;
    while (i < t.size() && digit(t[i])) ++i;
    // A point without digits is refused.
    if (i == begin) return std::nullopt;
    frac = fraction_ns(t.substr(begin, i - begin));
  }
  std::int32_t zone = 0;
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) {
    ++i;
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    unsigned zh = 0, zm = 0;
    if (!two(t, i + 1, zh) || i + 3 >= t.size() || t[i + 3] != ':' || !two(t, i + 4, zm) || zh > 23 || zm > 59) {
      return std::nullopt;
    }
    // "+02:00" gives 7200, which instant() subtracts, so 12:00+02:00 is 10:00 UTC. The zone in the
    // text takes the place of the caller's offset.
    zone = static_cast<std::int32_t>(zh * 3600 + zm * 60) * (t[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Nothing may follow the zone.
  if (i != t.size()) return std::nullopt;
  return instant(static_cast<std::int64_t>(y1) * 100 + y2, mo, d, h, m, s, frac, zone);
}

}  // namespace

// Reads numbers with an exponent and the words inf, infinity and nan in any case. The sign is
// taken off first, so one check serves both signs.
std::optional<double> parse_float_text(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string lower;
  for (const char c : body) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  // Non-finite values are valid results here; check_quote is what refuses them as prices.
  if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return std::nan("");
  // A second sign, as in "+-5", is refused because the first has already been removed.
  if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
  // Limits what reaches the library reader to digits, point, exponent and signs, so no other
  // spelling it may know gets through.
  for (const char c : body) {
    if (!(digit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
  }
  if (body == ".") return std::nullopt;
  auto v = parse_double(body);
  if (!v) return std::nullopt;
  return negative ? -*v : *v;
}

// Removes spaces of any kind, the apostrophe and U+2019, which serve as thousands marks: "1
// 234'567.5" becomes "1234567.5".
std::string clean_number_text(std::string_view trimmed) {
  std::string cleaned;
  std::size_t i = 0;
  while (i < trimmed.size()) {
    const std::size_t at = i;
    const char32_t c = next_code_point(trimmed, i);
    if (is_unicode_space(c) || c == '\'' || c == 0x2019) continue;
    // Copies the character's original bytes, since one code point can take several.
    cleaned.append(trimmed.substr(at, i - at));
  }
  return cleaned;
}

// The last comma or point counts as the decimal mark, whichever it is; npos when there is neither.
std::size_t decimal_mark(std::string_view cleaned) { return cleaned.find_last_of(",."); }

// Turns the decimal mark into a point and drops the other commas and points as grouping:
// "1.234,56" becomes "1234.56". A single comma is a decimal mark too, so "1,234" becomes "1.234".
std::string with_point_mark(std::string_view cleaned) {
  const std::size_t mark = decimal_mark(cleaned);
  std::string normal;
  for (std::size_t k = 0; k < cleaned.size(); ++k) {
    if (k == mark) normal.push_back('.');
    else if (cleaned[k] != ',' && cleaned[k] != '.') normal.push_back(cleaned[k]);
  }
  return normal;
}

// The first reader that accepts the text decides. The offset applies to calendar times without a
// zone; epoch numbers and RFC 3339 texts already name an instant and ignore it.
std::optional<std::int64_t> parse_timestamp_ns(std::string_view text, std::int32_t offset_seconds) {
  const std::string_view t = trim_unicode(text);
  if (t.empty()) return std::nullopt;
  // Must precede the epoch reader, which would take "20240131" as seconds. Eight digits that name
  // no day, such as "20241399", do go on and are read as seconds.
  if (auto d = compact_date(t, offset_seconds)) return d;
  if (auto e = epoch_number(t)) return e;
  if (t.find('T') != std::string_view::npos) {
    if (auto r = rfc3339(t)) return r;
  }
  if (auto f = fixed_layout(t, offset_seconds)) return f;
  // Last, as the most lenient reader: it takes one-digit fields and dates without a time.
  return pattern_layout(t, offset_seconds);
}

Result<double, RowError> parse_decimal_cell(std::string_view text, std::string_view column) {
  const std::string_view trimmed = trim_unicode(text);
  // The plain form goes first, so "1.234" is read as it stands.
  if (auto v = parse_plain_decimal(trimmed)) return *v;
  const std::string cleaned = clean_number_text(trimmed);
  if (decimal_mark(cleaned) != std::string::npos) {
    // Also reads a number with both a mark and an exponent, such as "1.5e3".
    if (auto v = parse_float_text(with_point_mark(cleaned))) return *v;
  }
  // Left for texts without a decimal mark, such as "1e5" or "inf".
  if (auto v = parse_float_text(trimmed)) return *v;
  return unexpected(RowError::bad_number(std::string(trimmed), std::string(column)));
}

// Finiteness has to be tested first: comparisons with NaN are false, so a NaN would slip through
// the two tests below. Equal bid and ask are accepted.
std::optional<RowError> check_quote(double bid, double ask) {
  if (!std::isfinite(bid) || !std::isfinite(ask)) return RowError::prices(RowError::Kind::NonFinitePrice, bid, ask);
  if (bid <= 0 || ask <= 0) return RowError::prices(RowError::Kind::NonPositivePrice, bid, ask);
  if (bid > ask) return RowError::prices(RowError::Kind::NegativeSpread, bid, ask);
  return std::nullopt;
}

// Reads "yyyymmdd HH:MM:SS[.f],bid,ask" without quote handling; a "T" may stand for the space.
// Fields after the ask are ignored, and an empty line counts as a bad timestamp.
Result<tickbin::Tick, RowError> parse_simple_tick_line(std::string_view line, std::int32_t offset_seconds) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  line = trim_ascii(line);
  if (line.empty()) return unexpected(RowError::bad_timestamp(""));
  const std::size_t c1 = line.find(',');
  if (c1 == std::string_view::npos) return unexpected(RowError::missing_column("bid"));
  const std::size_t c2 = line.find(',', c1 + 1);
  if (c2 == std::string_view::npos) return unexpected(RowError::missing_column("ask"));
  const std::size_t c3 = line.find(',', c2 + 1);
  const std::string_view time = trim_ascii(line.substr(0, c1));
  const std::string_view bid_cell = trim_ascii(line.substr(c1 + 1, c2 - c1 - 1));
  const std::string_view ask_cell =
      trim_ascii(c3 == std::string_view::npos ? line.substr(c2 + 1) : line.substr(c2 + 1, c3 - c2 - 1));

  const auto bad_time = [&] { return unexpected(RowError::bad_timestamp(std::string(time))); };
  unsigned y1 = 0, y2 = 0, mo = 0, d = 0, h = 0, m = 0, s = 0;
  // The length test covers the fixed positions up to 16.
  if (time.size() < 17 || !two(time, 0, y1) || !two(time, 2, y2) || !two(time, 4, mo) || !two(time, 6, d) ||
      (time[8] != ' ' && time[8] != 'T') || !two(time, 9, h) || time[11] != ':' || !two(time, 12, m) ||
      time[14] != ':' || !two(time, 15, s)) {
    return bad_time();
  }
  std::int64_t frac = 0;
  if (time.size() > 17) {
    if (time[17] != '.' || time.size() == 18 || !all_digits(time.substr(18))) return bad_time();
    frac = fraction_ns(time.substr(18));
  }
  const std::int64_t year = static_cast<std::int64_t>(y1) * 100 + y2;
  // Second 60 is accepted here, unlike in instant(), and runs into the next minute: 23:59:60 gives
  // the same time as the following midnight.
  if (!is_valid_date(year, mo, d, 0) || h > 23 || m > 59 || s > 60) return bad_time();
  // With a four-digit year this cannot overflow; the checked arithmetic starts at the offset.
  std::int64_t secs = days_from_civil(year, mo, d) * 86400 + h * 3600 + m * 60 + s;
  std::int64_t ns = 0;
  if (__builtin_sub_overflow(secs, static_cast<std::int64_t>(offset_seconds), &secs) ||
      __builtin_mul_overflow(secs, kNs, &ns) || __builtin_add_overflow(ns, frac, &ns)) {
    return bad_time();
  }
  // Prices have to be plain decimals here, so an exponent or a space inside the number is an
  // error, with no second attempt.
  const auto bid = parse_plain_decimal(bid_cell);
  if (!bid) return unexpected(RowError::bad_number(std::string(bid_cell), "bid"));
  const auto ask = parse_plain_decimal(ask_cell);
  if (!ask) return unexpected(RowError::bad_number(std::string(ask_cell), "ask"));
  if (auto e = check_quote(*bid, *ask)) return unexpected(std::move(*e));
  return tickbin::Tick{ns, *bid, *ask};
}

// Makes one tick per price point, each 1 ns after the one before, so the ticks of a row keep their
// order and have distinct times: base 1000 with four points gives 1000 to 1003. No points give an
// empty list, and one bad point fails the whole row.
Result<std::vector<tickbin::Tick>, RowError> row_ticks(std::int64_t base_ns, std::string_view timestamp_text,
                                                       double spread, std::span<const double> points) {
  std::vector<tickbin::Tick> ticks;
  ticks.reserve(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    std::int64_t t = 0;
    if (__builtin_add_overflow(base_ns, static_cast<std::int64_t>(k), &t)) {
      // Overflow is blamed on the row's timestamp, whose original text goes into the error.
      return unexpected(RowError::bad_timestamp(std::string(timestamp_text)));
    }
    const double bid = points[k];
    // The points are bids. A negative spread puts the ask below the bid, which check_quote then
    // refuses.
    const double ask = bid + spread;
    if (auto e = check_quote(bid, ask)) return unexpected(std::move(*e));
    ticks.push_back(tickbin::Tick{t, bid, ask});
  }
  return ticks;
}

}  // namespace vd::csv_importer
