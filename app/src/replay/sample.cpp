/*
 * Makes a sample tick file from CSV text with one price bar per line. The text is parsed in full
 * first, so one bad line fails the job before a writer is created. The bars are then sorted by
 * time, and each is spread into a fixed number of ticks over the span to the next bar. The tick
 * path depends only on the bar, its index and its span, with no random source, so the same text
 * gives the same ticks.
 */
#include "replay/sample.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <system_error>

#include "common/checked.hpp"
#include "common/float_text.hpp"
#include "common/temp_sweep.hpp"
#include "common/time.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace vd::replay {
namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;
// The last bar has no successor to measure its span by, so it gets four hours.
constexpr std::int64_t kLastBarSpanNs = 4 * 3600 * kSecondNs;
constexpr std::int64_t kMinSpanNs = 60 * kSecondNs;
// Added to each bid to make the ask: a bid of 1.10000 gives an ask of 1.10012.
constexpr double kSpread = 0.00012;

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string line_error(std::size_t line, std::string_view what) {
  return "sample csv line " + std::to_string(line) + std::string(what);
}

// `width` decimal digits at s[pos].
std::optional<unsigned> digits(std::string_view s, std::size_t pos, std::size_t width) {
  // Short input gives none instead of a read past the end, and the date parser relies on that.
  if (pos + width > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

// An RFC 3339 date-time with its offset ("2026-02-24T18:00:00Z",
// "2026-02-24T20:00:00.5+02:00") as nanoseconds since 1970 UTC, held at the
// signed 64-bit limits.
Result<std::int64_t, std::string> parse_rfc3339(std::string_view s) {
  const auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  const auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // The digit tests must stay ahead of the separator tests: seconds found at 17 and 18 prove at
  // least 19 characters, so s[4] to s[16] exist.
  if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' || s[13] != ':' ||
      s[16] != ':' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) {
    return unexpected(std::string("input is not in RFC 3339 date-time form"));
  }
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*month < 1 || *month > 12) return unexpected(std::string("month out of range"));
  // The month is checked before this line because it indexes the table. February 29 passes in 2000
  // and 2024 but not in 1900.
  if (*day < 1 || *day > kDays[*month - 1] + (*month == 2 && leap ? 1 : 0)) {
    return unexpected(std::string("day out of range"));
  }
  if (*hour > 23 || *minute > 59 || *second > 59) return unexpected(std::string("time out of range"));
  std::size_t pos = 19;
  std::int64_t fraction = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t n = 0;
    // The first fraction digit is worth 100 ms, so ".5" adds 500000000. After nine digits the
    // scale is 0 and further digits add nothing.
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      fraction += (s[pos] - '0') * scale;  // digits beyond nanoseconds are dropped
      scale /= 10;
      ++pos;
      ++n;
    }
    if (n == 0) return unexpected(std::string("missing fraction digits"));
  }
  std::int64_t offset_s = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':' || *oh > 23 || *om > 59) {
      return unexpected(std::string("invalid offset"));
    }
    offset_s = (s[pos] == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
    pos += 6;
  } else {
    return unexpected(std::string("missing offset"));
  }
  if (pos != s.size()) return unexpected(std::string("trailing input"));
  const std::int64_t days = days_from_civil(*year, *month, *day);
  // The offset is taken away to get from local time to UTC: 20:00 at +02:00 is 20:00 less 7200 s,
  // so 18:00.
  const std::int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_s;
  // Four-digit years reach far beyond what signed 64-bit nanoseconds hold (about the year 2262),
  // hence the saturating steps.
  return saturating_add(saturating_mul(seconds, kSecondNs), fraction);
}

// Converting a NaN or an out-of-range double to an integer is undefined, so these cases are
// settled before the cast. The upper constant rounds to 2^63 as a double, the first value that no
// longer fits, which is why the test includes equality.
std::int64_t floor_to_i64(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  if (f >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

}  // namespace

Result<double, std::string> parse_sample_price(std::string_view field, std::size_t line) {
  auto value = parse_double(field);
  if (!value) {
    // Spellings the strict reader refuses but that still name a number:
    // overflowing exponents, inf, nan.
    const std::string text(field);
    char* end = nullptr;
    const double loose = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    // The second reading only selects the message: "1e999" reads as infinity and ends as a
    // non-finite price, while "abc" is an invalid one. A finite result means the strict reader
    // turned the spelling down, and it stays refused.
    if (text.empty() || end != text.c_str() + text.size() || std::isfinite(loose)) {
      return unexpected(line_error(line, " invalid price: invalid float literal"));
    }
    value = loose;
  }
  if (!std::isfinite(*value)) return unexpected(line_error(line, " non-finite price"));
  return *value;
}

Result<std::vector<SampleBar>, std::string> parse_sample_csv(std::string_view text) {
  std::vector<SampleBar> bars;
  std::size_t line_no = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The header and blank lines are counted too, so the number in an error matches the line in
    // the text.
    if (++line_no == 1) continue;  // the header
    line = trim(line);
    if (line.empty()) continue;
    std::vector<std::string_view> fields;
    // A trailing comma yields one more, empty field, so a line with five values and a comma at its
    // end fails the column count.
    for (std::size_t from = 0;;) {
      const std::size_t comma = line.find(',', from);
      fields.push_back(trim(line.substr(from, comma == std::string_view::npos ? comma : comma - from)));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    if (fields.size() != 5) {
      return unexpected(line_error(line_no, " has " + std::to_string(fields.size()) + " columns"));
    }
    SampleBar bar;
    auto time = parse_rfc3339(fields[0]);
    if (!time) return unexpected(line_error(line_no, " invalid time: " + time.error()));
    bar.time_ns = *time;
    // In column order after the time, so prices[i] takes fields[i + 1].
    double* prices[] = {&bar.open, &bar.high, &bar.low, &bar.close};
    for (std::size_t i = 0; i < 4; ++i) {
      auto price = parse_sample_price(fields[i + 1], line_no);
      if (!price) return unexpected(std::move(price).error());
      *prices[i] = *price;
    }
    // sample_bar_ticks clamps its prices between low and high, so it needs low at or below high
    // and both ends of the bar inside.
    const bool in_range = bar.low > 0 && bar.low <= bar.high && bar.open >= bar.low && bar.open <= bar.high &&
                          bar.close >= bar.low && bar.close <= bar.high;
    if (!in_range) return unexpected(line_error(line_no, " has invalid OHLC range"));
    bars.push_back(bar);
  }
  if (bars.empty()) return unexpected(std::string("sample csv has no rows"));
  return bars;
}

// Draws a path through four points: open, low, high, close for a rising or unchanged bar, and
// open, high, low, close for a falling one. Prices between the points are interpolated, then a
// small wave is added.
std::array<tickbin::Tick, kSampleTicksPerBar> sample_bar_ticks(const SampleBar& bar, std::size_t index,
                                                                std::int64_t span_ns) {
  struct Waypoint {
    double at, price;
  };
  const bool rising = bar.close >= bar.open;
  const Waypoint way[4] = {{0, bar.open},
                           rising ? Waypoint{0.28, bar.low} : Waypoint{0.25, bar.high},
                           rising ? Waypoint{0.72, bar.high} : Waypoint{0.76, bar.low},
                           {1, bar.close}};
  // Scales only the wave. The minimum gives very narrow bars some movement too, though the clamp
  // below keeps a bar with equal high and low flat.
  const double range = std::max(bar.high - bar.low, 0.00004);
  const double i = static_cast<double>(index);
  // One nanosecond less, so that a tick at u = 1 falls just before the next bar's start instead of
  // on it.
  const double span_less_one = static_cast<double>(saturating_sub<std::int64_t>(span_ns, 1));

  std::array<tickbin::Tick, kSampleTicksPerBar> out{};
  const double first = std::min(std::max(bar.open, bar.low), bar.high);
  out[0] = {bar.time_ns, first, first + kSpread};
  for (std::size_t j = 1; j < kSampleTicksPerBar; ++j) {
    const double jd = static_cast<double>(j);
    const double u = jd / 239.0;
    // Finds the stretch of the path that holds `u`. For a rising bar at j = 60, u is about 0.251,
    // below 0.28, so the stretch is open to low and r is about 0.897. With open 1.1000 and low
    // 1.0900 the base is about 1.0910.
    const Waypoint* a = &way[2];
    if (way[1].at >= u) {
      a = &way[0];
    } else if (way[2].at >= u) {
      a = &way[1];
    }
    const Waypoint& b = a[1];
    const double r = std::clamp((u - a->at) / (b.at - a->at), 0.0, 1.0);
    const double base = (b.price - a->price) * r + a->price;
    double noise = 0;
    // The last tick gets no wave, so it is not pushed off the path to the close.
    if (j != kSampleTicksPerBar - 1) {
      // The bar index shifts both waves, so bars with equal prices do not all move alike. Together
      // they stay within 0.063 of the range.
      noise = (range * std::sin(jd * 2.17 + (i + 3) * 0.37)) * 0.018 +
              (range * std::sin(jd * 0.91 + (i + 1) * 1.73)) * 0.045;
    }
    // The wave must not create a new high or low for the bar. Only the bid is held in this way;
    // the ask may lie above the high by the spread.
    const double bid = std::min(std::max(base + noise, bar.low), bar.high);
    const std::int64_t time = saturating_add(bar.time_ns, floor_to_i64(u * span_less_one));
    out[j] = {time, bid, bid + kSpread};
  }
  return out;
}

Status write_sample(const std::filesystem::path& target, std::string_view csv) {
  auto parsed = parse_sample_csv(csv);
  if (!parsed) return unexpected(std::move(parsed).error());
  std::vector<SampleBar>& bars = *parsed;
  // Each span is measured to the following bar, so the bars must ascend in time. Bars with equal
  // times keep their order in the text.
  std::stable_sort(bars.begin(), bars.end(),
                   [](const SampleBar& a, const SampleBar& b) { return a.time_ns < b.time_ns; });
  auto writer = tickbin::TickbinWriter::create(target, kSampleSymbol, kSampleDigits);
  if (!writer) return unexpected(writer.error().display());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    std::int64_t span = i + 1 < bars.size() ? saturating_sub(bars[i + 1].time_ns, bars[i].time_ns) : kLastBarSpanNs;
    // Bars with equal times give a span of 0, which is raised to one minute like any shorter span.
    if (span <= kMinSpanNs) span = kMinSpanNs;
    const auto ticks = sample_bar_ticks(bars[i], i, span);
    if (auto r = writer->append_ticks(ticks); !r) return unexpected(r.error().display());
  }
  if (auto r = std::move(*writer).finish(); !r) return unexpected(r.error().display());
  return {};
}

Result<std::filesystem::path, std::string> ensure_sample(const std::filesystem::path& app_dir) {
  std::error_code ec;
  std::filesystem::create_directories(app_dir, ec);
  // An existing folder is no error, so the error code is tested and not the return value.
  if (ec) return unexpected("create_dir_all: " + ec.message());
  std::filesystem::path path = app_dir / kSampleFileName;
  // Whatever stands there is used as it is: only a finished file is ever
  // renamed to this name.
  if (std::filesystem::exists(std::filesystem::status(path, ec))) return path;
  // Only a writer that is gone: another instance may be writing its own copy.
  const std::string name = path.filename().string();
  // The predicate holds `name` by reference, so `name` has to live until the sweep below is done.
  const OwnTemporaries sample[] = {{TemporaryStyle::Replace, [&name](std::string_view final_name) { return final_name == name; }}};
  remove_abandoned_temporaries(app_dir, sample, std::chrono::seconds(0));
  if (auto written = write_sample(path); !written) return unexpected("write_sample: " + written.error());
  return path;
}

}  // namespace vd::replay
