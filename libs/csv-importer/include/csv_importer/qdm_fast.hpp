// The fixed-column line parser of the fast tick imports: comma-separated
// lines "DateTime,Bid,Ask,Volume" (header text free) read straight from bytes
// into integer ticks. Prices become fixed-point integers (price x 10^k, read
// exactly, half-up on the first dropped digit), times nanoseconds since 1970
// UTC minus the time-zone offset. The parser remembers the last calendar day,
// so most lines cost no date arithmetic.
//
// Lines in the common form "yyyymmdd HH:MM:SS.mmm,bid,ask,volume" are read at
// fixed offsets once data has started; everything else goes through the
// general reading (other date separators, one-digit fields, signs, blanks).
// One parser serves one reading thread and one file or segment.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "csv_importer/import_error.hpp"

namespace vd::csv_importer {

struct QdmParseSettings {
  std::uint64_t price_scale = 0;          // 10^k
  std::int32_t timezone_offset_minutes = 0;  // minutes east of UTC
  bool parse_volume = true;
};

struct QdmTick {
  std::int64_t time_ns = 0;
  std::int64_t bid = 0;  // price x price_scale
  std::int64_t ask = 0;
  std::uint64_t volume = 0;
  friend bool operator==(const QdmTick&, const QdmTick&) = default;
};

class QdmError {
 public:
  enum class Kind { InvalidScale, MissingColumn, BadTimestamp, BadBid, BadAsk, BadVolume, AskBelowBid, UnexpectedHeader };
  QdmError() = default;
  static QdmError of(Kind k) { return QdmError(k); }
  static QdmError invalid_scale(std::uint64_t scale) {
    QdmError e(Kind::InvalidScale);
    e.scale_ = scale;
    return e;
  }
  // column: "Bid", "Ask" or "Volume".
  static QdmError missing_column(std::string_view column) {
    QdmError e(Kind::MissingColumn);
    e.column_ = column;
    return e;
  }
  static QdmError ask_below_bid(std::int64_t bid, std::int64_t ask) {
    QdmError e(Kind::AskBelowBid);
    e.bid_ = bid;
    e.ask_ = ask;
    return e;
  }
  Kind kind() const { return kind_; }
  std::string_view column() const { return column_; }
  std::int64_t bid() const { return bid_; }
  std::int64_t ask() const { return ask_; }
  // The short text, e.g. "missing QDM column Ask", "bad QDM bid".
  std::string text() const;
  friend bool operator==(const QdmError&, const QdmError&) = default;

 private:
  explicit QdmError(Kind k) : kind_(k) {}
  Kind kind_ = Kind::BadTimestamp;
  std::uint64_t scale_ = 0;
  std::string_view column_;  // one of the static column names
  std::int64_t bid_ = 0;
  std::int64_t ask_ = 0;
};

// What one line gives. NotFixed only comes from parse_fixed_form.
struct QdmLine {
  enum class Kind { Tick, NoTick, Error, NotFixed };
  Kind kind = Kind::NoTick;
  QdmTick tick;
  QdmError error;
};

struct QdmCounts {
  std::uint64_t rows = 0;     // lines consumed, blank and header lines included
  std::uint64_t ticks = 0;
  std::uint64_t skipped = 0;  // blank lines and header lines
};

// Why parse_buffer stopped: a line the parser rejected, or a tick the sink
// refused. `row` is the 1-based line of the buffer.
struct QdmBufferFailure {
  std::uint64_t row = 0;
  std::optional<QdmError> parse;
  std::optional<ImportError> sink;
  QdmCounts counts;  // consumed before the failing line
};

// "QDM fast-path parse failed at line {line}: {explanation}" as WorkerSpool.
ImportError explain_fixed_columns(std::uint64_t line_number, const QdmError& error);

namespace qdm_detail {
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline unsigned dv(char c) { return static_cast<unsigned>(c - '0'); }
extern const std::uint64_t kPow10[20];
// Strict fixed-point reading of [p, e): digits, optionally "." and digits.
// The price that starts at p (digits, then optionally a point and digits,
// half-up rounded to k decimals) as whole * scale + decimals: where it ends
// (its first other character, or e), or nullptr when it has no whole digit or
// does not fit. `out` is set only when the price is read.
inline const char* read_price_prefix(const char* p, const char* e, unsigned k, std::uint64_t scale,
                                     std::int64_t& out) {
  const char* const start = p;
  std::uint64_t whole = 0;
  // Eighteen digits always fit 64 bits; a longer whole part takes checked steps.
  const char* const unchecked = e - p > 18 ? p + 18 : e;
  while (p < unchecked && is_digit(*p)) whole = whole * 10 + dv(*p++);
  while (p < e && is_digit(*p)) {
    if (__builtin_mul_overflow(whole, 10u, &whole) || __builtin_add_overflow(whole, dv(*p), &whole)) return nullptr;
    ++p;
  }
  if (p == start) return nullptr;
  std::uint64_t frac = 0;
  unsigned taken = 0;
  bool round_up = false;
  if (p < e && *p == '.') {
    ++p;
    // A fraction that ends within the next eight bytes: its digits are found
    // all at once (each byte's nibbles checked together), then read as the
    // loop below would read them.
    if (e - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull;
      constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kTops = 0x8080808080808080ull;
      // A byte is zero here exactly when it is a digit (a carry out of a
      // byte that is not one only reaches the bytes after it).
      const std::uint64_t off = ((w & kHigh) ^ kThrees) | (((w + 0x0606060606060606ull) & kHigh) ^ kThrees);
      const std::uint64_t other = (((off & kLow7) + kLow7) | off) & kTops;
      if (other != 0) {
        const auto n = static_cast<unsigned>(__builtin_ctzll(other) / 8);
        const unsigned m = n < k ? n : k;  // the digits kept
        if (m > 0) {
          // Those digits moved to the top bytes (zeros before them), then
          // combined pairwise: 8 digits to 4 pairs, 2 quads, one number.
          std::uint64_t v = (w << (8 * (8 - m))) & 0x0F0F0F0F0F0F0F0Full;
          v = (v * 2561) >> 8;
          v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
          frac = ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
        }
        if (n > k) round_up = dv(p[k]) >= 5;  // half-up on the first dropped digit only
        taken = n < k ? n : k + (n > k ? 1 : 0);
        p += n;
      }
    }
    while (p < e && is_digit(*p)) {
      if (taken < k) {
        frac = frac * 10 + dv(*p);
        ++taken;
      } else if (taken == k) {
        round_up = dv(*p) >= 5;  // half-up on the first dropped digit only
        ++taken;
      }
      ++p;
    }
  }
  if (taken < k) frac *= kPow10[k - taken];
  std::uint64_t v = 0;
  if (__builtin_mul_overflow(whole, scale, &v) || __builtin_add_overflow(v, frac, &v) ||
      __builtin_add_overflow(v, round_up ? 1u : 0u, &v) || v > static_cast<std::uint64_t>(INT64_MAX)) {
    return nullptr;
  }
  out = static_cast<std::int64_t>(v);
  return p;
}
// The same when the price must fill [p, e) exactly.
inline bool read_price_strict(const char* p, const char* e, unsigned k, std::uint64_t scale, std::int64_t& out) {
  std::int64_t v = 0;
  if (read_price_prefix(p, e, k, scale, v) != e) return false;
  out = v;
  return true;
}
}  // namespace qdm_detail

class QdmLineParser {
 public:
  // InvalidScale unless price_scale is 1, 10, 100, ... A parser that starts
  // inside a file (a later segment) passes data_started = true.
  static Result<QdmLineParser, QdmError> create(QdmParseSettings settings, bool data_started);

  // One line, with or without its line break.
  QdmLine parse_line(std::string_view line);
  // The fixed-offset reading of a line without its line break.
  QdmLine parse_fixed_form(std::string_view line);

  // Every line of `buffer` (whole lines; the last may lack its line feed).
  // `sink(const QdmTick&)` returns Result<void, ImportError>; a refusal ends
  // the loop.
  template <class Sink>
  Result<QdmCounts, QdmBufferFailure> parse_buffer(std::string_view buffer, Sink&& sink);

  bool data_started() const { return data_started_; }
  std::uint64_t digits() const { return digits_; }
  std::uint64_t price_scale() const { return price_scale_; }

 private:
  QdmLineParser() = default;
  // 'yyyymmdd HH:MM:SS.mmm' at p[0..21) through the day cache.
  bool fast_timestamp(const char* p, std::int64_t& out);
  // 'yyyymmdd?HH:MM:SS.f+' (? = TAB, space or T); with the cache or a private one.
  bool compact_timestamp(std::string_view field, std::int64_t& out, bool use_cache);
  bool general_timestamp(std::string_view field, std::int64_t& out) const;
  bool day_start(std::int64_t year, unsigned month, unsigned day, std::int64_t& out) const;
  void set_cache(const char* date8, std::int32_t number, std::int64_t start);
  QdmLine general_form(std::string_view line);
  QdmLine fixed_prices(const char* p, const char* e, std::int64_t time_ns);
  // The line from p up to its line feed, without it and one CR before it;
  // `next` is where the following line starts.
  static std::string_view take_line(const char* p, const char* end, const char*& next);

  std::uint64_t digits_ = 0;
  std::uint64_t cached_date_key_ = 0;
  std::int64_t cached_day_start_ns_ = 0;
  std::uint64_t price_scale_ = 1;
  std::int32_t timezone_offset_minutes_ = 0;
  bool parse_volume_ = true;
  std::int32_t cached_date_number_ = -1;  // -1: empty, matches no date
  bool data_started_ = false;
};

// ---- the buffer loop -------------------------------------------------------

inline bool QdmLineParser::fast_timestamp(const char* p, std::int64_t& out) {
  using namespace qdm_detail;
  if (p[8] != ' ' || p[11] != ':' || p[14] != ':' || p[17] != '.') return false;
  if (!(is_digit(p[9]) && is_digit(p[10]) && is_digit(p[12]) && is_digit(p[13]) && is_digit(p[15]) &&
        is_digit(p[16]) && is_digit(p[18]) && is_digit(p[19]) && is_digit(p[20]))) {
    return false;
  }
  const unsigned h = dv(p[9]) * 10 + dv(p[10]);
  const unsigned m = dv(p[12]) * 10 + dv(p[13]);
  const unsigned s = dv(p[15]) * 10 + dv(p[16]);
  if (h > 23 || m > 59 || s > 60) return false;
  const unsigned ms = dv(p[18]) * 100 + dv(p[19]) * 10 + dv(p[20]);
  std::uint64_t key = 0;
  std::memcpy(&key, p, 8);
  std::int64_t start = 0;
  if (cached_date_number_ >= 0 && key == cached_date_key_) {
    start = cached_day_start_ns_;
  } else {
    for (int i = 0; i < 8; ++i) {
      if (!is_digit(p[i])) return false;
    }
    const std::int64_t year = dv(p[0]) * 1000 + dv(p[1]) * 100 + dv(p[2]) * 10 + dv(p[3]);
    const unsigned month = dv(p[4]) * 10 + dv(p[5]);
    const unsigned day = dv(p[6]) * 10 + dv(p[7]);
    if (!day_start(year, month, day, start)) return false;
    set_cache(p, static_cast<std::int32_t>(year * 10000 + month * 100 + day), start);
  }
  const std::int64_t of_day = (static_cast<std::int64_t>(h) * 3600 + m * 60 + s) * 1'000'000'000LL + ms * 1'000'000LL;
  return !__builtin_add_overflow(start, of_day, &out);
}

template <class Sink>
Result<QdmCounts, QdmBufferFailure> QdmLineParser::parse_buffer(std::string_view buffer, Sink&& sink) {
  using namespace qdm_detail;
  QdmCounts c;
  const char* p = buffer.data();
  const char* const end = p + buffer.size();
  const auto fail_parse = [&](const QdmError& e) {
    QdmBufferFailure f;
    f.row = c.rows;
    f.parse = e;
    f.counts = c;
    return unexpected(std::move(f));
  };
  const auto deliver = [&](const QdmTick& t) -> std::optional<QdmBufferFailure> {
    auto r = sink(t);
    if (!r) {
      QdmBufferFailure f;
      f.row = c.rows;
      f.sink = std::move(r).error();
      f.counts = c;
      return f;
    }
    ++c.ticks;
    return std::nullopt;
  };
  while (p < end) {
    const char b = *p;
    if (data_started_) {
      if (b == '\n') {
        ++c.rows, ++c.skipped, ++p;
        continue;
      }
      if (b == '\r') {
        ++c.rows, ++c.skipped, ++p;
        if (p < end && *p == '\n') ++p;
        continue;
      }
      if (!is_digit(b)) {
        ++c.rows;
        return fail_parse(QdmError::of(QdmError::Kind::UnexpectedHeader));
      }
      std::int64_t t = 0;
      if (end - p >= 23 && p[21] == ',' &&
          (fast_timestamp(p, t) || compact_timestamp(std::string_view(p, 21), t, true))) {
        ++c.rows;
        // Bid and ask, each up to its comma; a field that runs into the line
        // break is bad rather than missing.
        // Read in one pass: a price that stops anywhere but at a comma is
        // bad, as when the field up to its comma or line break is not a price.
        QdmTick tick;
        tick.time_ns = t;
        const unsigned k = static_cast<unsigned>(digits_);
        const char* f = read_price_prefix(p + 22, end, k, price_scale_, tick.bid);
        if (f == nullptr || f == end || *f != ',' || tick.bid < 1) return fail_parse(QdmError::of(QdmError::Kind::BadBid));
        f = read_price_prefix(f + 1, end, k, price_scale_, tick.ask);
        if (f == nullptr || f == end || *f != ',' || tick.ask < 1) return fail_parse(QdmError::of(QdmError::Kind::BadAsk));
        const char* q = f;
        if (tick.ask < tick.bid) return fail_parse(QdmError::ask_below_bid(tick.bid, tick.ask));
        q = f + 1;
        if (parse_volume_) {
          std::uint64_t v = 0;
          while (q < end && is_digit(*q)) {
            if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, dv(*q), &v)) {
              return fail_parse(QdmError::of(QdmError::Kind::BadVolume));
            }
            ++q;
          }
          if (q < end && *q != '\n' && *q != '\r') return fail_parse(QdmError::of(QdmError::Kind::BadVolume));
          tick.volume = v;
          if (q < end && *q == '\r') ++q;
          if (q < end && *q == '\n') ++q;
        } else {
          const void* lf = std::memchr(q, '\n', static_cast<std::size_t>(end - q));
          q = lf != nullptr ? static_cast<const char*>(lf) + 1 : end;
        }
        if (auto failed = deliver(tick)) return unexpected(std::move(*failed));
        p = q;
        continue;
      }
      const char* next = nullptr;
      const std::string_view line = take_line(p, end, next);
      ++c.rows;
      p = next;
      QdmLine out = parse_fixed_form(line);
      if (out.kind == QdmLine::Kind::NotFixed) out = general_form(line);
      if (out.kind == QdmLine::Kind::Error) return fail_parse(out.error);
      if (out.kind == QdmLine::Kind::NoTick) {
        ++c.skipped;
        continue;
      }
      if (auto failed = deliver(out.tick)) return unexpected(std::move(*failed));
      continue;
    }
    const char* next = nullptr;
    const std::string_view line = take_line(p, end, next);
    ++c.rows;
    p = next;
    const QdmLine out = parse_line(line);
    if (out.kind == QdmLine::Kind::Error) return fail_parse(out.error);
    if (out.kind == QdmLine::Kind::NoTick) {
      ++c.skipped;
      continue;
    }
    if (auto failed = deliver(out.tick)) return unexpected(std::move(*failed));
  }
  return c;
}

inline std::string_view QdmLineParser::take_line(const char* p, const char* end, const char*& next) {
  const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  const char* stop = lf != nullptr ? static_cast<const char*>(lf) : end;
  next = lf != nullptr ? stop + 1 : end;
  if (lf != nullptr && stop > p && stop[-1] == '\r') --stop;
  return {p, static_cast<std::size_t>(stop - p)};
}

}  // namespace vd::csv_importer
