/*
 * Checks the QDM tick line reader by feeding it text and comparing the ticks, counts and errors
 * that come back. A line can go in alone through parse_line, which takes the general form, or
 * inside a block through parse_buffer, which reads at fixed offsets once data has started. Tables
 * with hand-written results cover the edge cases, and seeded random runs compare the fixed reading
 * with the general one and the price readers with a slow reference. The parser carries state from
 * call to call (whether data has started, the last day read), so several tests reuse one parser on
 * purpose and others build a new one per line.
 */
#include "csv_importer/qdm_fast.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "csv_importer/importer.hpp"

namespace vd::csv_importer {
namespace {

using QdmKind = QdmError::Kind;

// Nanoseconds since 1970 for a civil time. The fields are summed without range checks, so second
// 60 carries over: 03:04:60 gives the same value as 03:05:00, which the "seconds 60" case relies
// on.
constexpr std::int64_t ns_of(std::int64_t y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t sub_ns = 0) {
  return (days_from_civil(y, mo, d) * 86'400 + h * 3'600 + mi * 60 + s) * 1'000'000'000LL + sub_ns;
}

// Builds a parser for settings the test expects to be valid; refused scales are tested on create
// directly. With `started` true the parser behaves as if a data line had already been read, so a
// header is an error from the first line on. `tz` is in minutes.
QdmLineParser parser(std::uint64_t scale, bool started = false, std::int32_t tz = 0, bool volume = true) {
  auto p = QdmLineParser::create(QdmParseSettings{scale, tz, volume}, started);
  EXPECT_TRUE(p.has_value());
  return std::move(p).value();
}

// What one parse_buffer call handed over. `ticks` also holds the ticks delivered before a failure,
// so a test can check both the error and what came ahead of it.
struct BufferRun {
  std::vector<QdmTick> ticks;
  Result<QdmCounts, QdmBufferFailure> result;
};

// Takes the parser by reference, so the started flag and the day cache survive into the next call
// on the same parser.
BufferRun run_buffer(QdmLineParser& p, std::string_view text) {
  BufferRun out;
  // The sink accepts each tick, so a failed result in these tests comes from the parser and not
  // from the sink.
  out.result = p.parse_buffer(text, [&](const QdmTick& t) -> Result<void, ImportError> {
    out.ticks.push_back(t);
    return {};
  });
  return out;
}

// What one line gives, once as the first line of a file (general form) and
// once after a data line (the fixed-offset reading of the buffer loop).
struct LineCase {
  // Shown through SCOPED_TRACE when a case fails.
  const char* name;
  std::uint64_t scale;
  std::string line;
  std::optional<QdmTick> tick;  // none: an error of `kind`
  // Read only when `tick` is empty; the cases that give a tick leave the default.
  QdmKind kind = QdmKind::BadTimestamp;
  bool first_line_differs = false;  // the general form accepts it
};

TEST(QdmLineParser, LinesGiveTheTicksAndErrorsOfTheTable) {
  const std::int64_t t0 = ns_of(2024, 1, 2, 3, 4, 5, 123'000'000);
  // Prices are integers of price times scale. At scale 100000 five decimals are kept and the sixth
  // alone decides the rounding: 1.100055 has a 5 there and gives 110006, while 1.1000549 has a 4
  // and gives 110005, although 549 is more than half. A price that rounds to zero is refused, as
  // is one that no longer fits 63 bits: 9300000000000000 times 1000 is 9.3e18, above the limit of
  // about 9.22e18.
  const std::vector<LineCase> cases = {
      {"plain", 100'000, "20240102 03:04:05.123,1.10005,1.10008,0", QdmTick{t0, 110'005, 110'008, 0}},
      {"half up on the first dropped digit", 100'000, "20240102 03:04:05.123,1.100055,1.2,7",
       QdmTick{t0, 110'006, 120'000, 7}},
      {"later digits do not round", 100'000, "20240102 03:04:05.123,1.1000549,1.2,7", QdmTick{t0, 110'005, 120'000, 7}},
      {"missing digits count as zero", 1'000, "20240102 03:04:05.123,1.2,1.3,0", QdmTick{t0, 1'200, 1'300, 0}},
      {"point without fraction", 1'000, "20240102 03:04:05.123,5.,6,0", QdmTick{t0, 5'000, 6'000, 0}},
      {"empty volume is zero", 1'000, "20240102 03:04:05.123,1.2,1.3,", QdmTick{t0, 1'200, 1'300, 0}},
      {"seconds 60", 1'000, "20240102 03:04:60.000,1.2,1.3,0", QdmTick{ns_of(2024, 1, 2, 3, 4, 60), 1'200, 1'300, 0}},
      {"leading point", 1'000, "20240102 03:04:05.123,.5,1.3,0", std::nullopt, QdmKind::BadBid},
      {"rounds to zero", 1'000, "20240102 03:04:05.123,0.0004,1.3,0", std::nullopt, QdmKind::BadBid},
      {"letters in the ask", 1'000, "20240102 03:04:05.123,1.2,1.3x,0", std::nullopt, QdmKind::BadAsk},
      {"ask below bid", 1'000, "20240102 03:04:05.123,1.2,1.1,0", std::nullopt, QdmKind::AskBelowBid},
      {"hour 24", 1'000, "20240102 24:04:05.123,1.2,1.3,0", std::nullopt, QdmKind::BadTimestamp},
      {"month 0", 1'000, "00000000 00:00:00.000,1,2,0", std::nullopt, QdmKind::BadTimestamp},
      {"30 February", 1'000, "20240230 00:00:00.000,1,2,0", std::nullopt, QdmKind::BadTimestamp},
      {"day first", 1'000, "02.01.2024 03:04:05,1.1,1.2,5", std::nullopt, QdmKind::BadTimestamp},
      {"bad volume", 1'000, "20240102 03:04:05.123,1.2,1.3,5x", std::nullopt, QdmKind::BadVolume},
      {"blank before bid", 1'000, "20240102 03:04:05.123, 1.2,1.3,0", std::nullopt, QdmKind::BadBid, true},
      {"fifteen whole digits", 1'000, "20240102 03:04:05.123,123456789012345.5,123456789012346,0",
       QdmTick{t0, 123'456'789'012'345'500, 123'456'789'012'346'000, 0}},
      {"whole part past 64 bits", 1'000, "20240102 03:04:05.123,123456789012345678901,1.3,0", std::nullopt,
       QdmKind::BadBid},
      {"scaled past 63 bits", 1'000, "20240102 03:04:05.123,1.2,9300000000000000,0", std::nullopt, QdmKind::BadAsk},
      {"two points", 1'000, "20240102 03:04:05.123,1.2.3,1.3,0", std::nullopt, QdmKind::BadBid},
      {"fraction of eight digits and more", 100'000, "20240102 03:04:05.123,1.12345678,1.2234449999999,0",
       QdmTick{t0, 112'346, 122'344, 0}},
      {"fraction shorter than the decimals", 100'000, "20240102 03:04:05.123,1.123,1.12344,0",
       QdmTick{t0, 112'300, 112'344, 0}},
      {"rounding digit inside eight bytes", 100'000, "20240102 03:04:05.123,1.123449,2.0000051,0",
       QdmTick{t0, 112'345, 200'001, 0}},
      {"letter inside the fraction", 100'000, "20240102 03:04:05.123,1.12:45,1.3,0", std::nullopt, QdmKind::BadBid},
      {"sign in the ask", 1'000, "20240102 03:04:05.123,1.2,-1.3,0", std::nullopt, QdmKind::BadAsk},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // After a data line: the buffer loop's fixed-offset reading.
    QdmLineParser started = parser(c.scale);
    // The valid line in front puts the parser into its started state, so the case under test is
    // row 2 and its tick is ticks[1].
    const std::string text = "20240102 00:00:00.000,1,2,0\n" + c.line + "\n";
    BufferRun run = run_buffer(started, text);
    if (c.tick) {
      ASSERT_TRUE(run.result.has_value());
      ASSERT_EQ(run.ticks.size(), 2u);
      EXPECT_EQ(run.ticks[1], *c.tick);
    } else {
      ASSERT_FALSE(run.result.has_value());
      // Rows are counted from 1 within the buffer.
      EXPECT_EQ(run.result.error().row, 2u);
      ASSERT_TRUE(run.result.error().parse.has_value());
      EXPECT_EQ(run.result.error().parse->kind(), c.kind);
    }
    // As the first line: the general form.
    QdmLineParser fresh = parser(c.scale);
    // A new parser is needed here, since the one above has already seen data and would no longer
    // treat this as a first line.
    const QdmLine first = fresh.parse_line(c.line);
    if (c.tick) {
      ASSERT_EQ(first.kind, QdmLine::Kind::Tick);
      EXPECT_EQ(first.tick, *c.tick);
    } else if (c.first_line_differs) {
      // Just the kind is compared, because the table holds no tick for a case that the fixed
      // reading refuses.
      EXPECT_EQ(first.kind, QdmLine::Kind::Tick);
    } else {
      ASSERT_EQ(first.kind, QdmLine::Kind::Error);
      EXPECT_EQ(first.error.kind(), c.kind);
    }
  }
}

// Covers spellings that do not fit the fixed offsets: other date separators, fields of one digit,
// "T" before the time, a plus sign, blanks around fields, a missing fraction of a second, and a
// byte order mark with CR LF at the end.
TEST(QdmLineParser, GeneralFormReadsOtherSeparatorsSignsAndBlanks) {
  const std::int64_t t0 = ns_of(2024, 1, 2, 3, 4, 5, 123'000'000);
  struct Case {
    std::string line;
    QdmTick tick;
  };
  // The byte order mark is a string literal of its own because a hex escape takes in as many hex
  // digits as follow; joined to the date, \xBF would swallow its digits. In the last case the
  // tenth digit of the second's fraction is cut off, leaving 123456789 ns.
  const std::vector<Case> cases = {
      {"2024.01.02 03:04:05.123,1.1,1.2,5", {t0, 1'100, 1'200, 5}},
      {"2024-01-02 03:04:05.123,1.1,1.2,5", {t0, 1'100, 1'200, 5}},
      {"2024/1/2 3:4:5.123,1.1,1.2,5", {t0, 1'100, 1'200, 5}},
      {"20240102T03:04:05.123, +1.1 ,1.2, 5 ", {t0, 1'100, 1'200, 5}},
      {"2024-01-02 03:04:05,1.1,1.2,", {ns_of(2024, 1, 2, 3, 4, 5), 1'100, 1'200, 0}},
      {"\xEF\xBB\xBF" "20240102 03:04:05.123,1.1,1.2,5\r\n", {t0, 1'100, 1'200, 5}},
      {"20240102 03:04:05.1234567891,1.1,1.2,5", {ns_of(2024, 1, 2, 3, 4, 5, 123'456'789), 1'100, 1'200, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    QdmLineParser p = parser(1'000);
    const QdmLine out = p.parse_line(c.line);
    ASSERT_EQ(out.kind, QdmLine::Kind::Tick);
    EXPECT_EQ(out.tick, c.tick);
    // One accepted tick is enough to end the phase in which headers are skipped.
    EXPECT_TRUE(p.data_started());
  }
}

// An offset of 480 minutes takes eight hours off, so 03:04:05 on 2 January becomes 19:04:05 on 1
// January. The shift crosses midnight, which shows that the date moves along with the time. The
// dotted line goes through the general form and the compact one through the buffer loop; both must
// give the same time.
TEST(QdmLineParser, TimeZoneOffsetIsSubtracted) {
  QdmLineParser p = parser(1'000, false, 480);
  const QdmLine first = p.parse_line("2024.01.02 03:04:05.123,1.1,1.2,5");
  ASSERT_EQ(first.kind, QdmLine::Kind::Tick);
  EXPECT_EQ(first.tick.time_ns, ns_of(2024, 1, 1, 19, 4, 5, 123'000'000));
  BufferRun run = run_buffer(p, "20240102 03:04:05.123,1.1,1.2,5\n");
  ASSERT_EQ(run.ticks.size(), 1u);
  EXPECT_EQ(run.ticks[0].time_ns, ns_of(2024, 1, 1, 19, 4, 5, 123'000'000));
}

// Uses one parser for both buffers, so the second starts with data already seen.
TEST(QdmLineParser, HeadersAreSkippedBeforeDataAndRefusedAfter) {
  QdmLineParser p = parser(1'000);
  BufferRun ok = run_buffer(p, "DateTime,Bid,Ask,Volume\r\n\n20240102 03:04:05.123,1.1,1.2,5\n\r\n");
  ASSERT_TRUE(ok.result.has_value());
  // Blank lines count as rows and as skipped: header, blank, tick, blank makes 4 rows, of which 3
  // are skipped and 1 is a tick.
  EXPECT_EQ(ok.result->rows, 4u);
  EXPECT_EQ(ok.result->ticks, 1u);
  EXPECT_EQ(ok.result->skipped, 3u);

  BufferRun bad = run_buffer(p, "20240102 03:04:06.000,1.1,1.2,5\nDateTime,Bid,Ask,Volume\n");
  ASSERT_FALSE(bad.result.has_value());
  // The row count starts again with each buffer; this is the second line of the second buffer. The
  // tick of its first line has already been delivered.
  EXPECT_EQ(bad.result.error().row, 2u);
  EXPECT_EQ(bad.result.error().parse->kind(), QdmKind::UnexpectedHeader);
  EXPECT_EQ(bad.ticks.size(), 1u);
}

// The same short line gives different errors by path. The general form and parse_fixed_form name
// the missing column, while the buffer loop reports the ask, the last field present, because no
// comma ends it before the line does.
TEST(QdmLineParser, MissingColumnsByForm) {
  QdmLineParser first = parser(1'000);
  EXPECT_EQ(first.parse_line("20240102 03:04:05.123").error, QdmError::missing_column("Bid"));
  EXPECT_EQ(first.parse_line("20240102 03:04:05.123,1.1").error, QdmError::missing_column("Ask"));
  EXPECT_EQ(first.parse_line("20240102 03:04:05.123,1.1,1.2").error, QdmError::missing_column("Volume"));
  // Once data has started the fixed reading names the field that ran into
  // the line end.
  QdmLineParser started = parser(1'000, true);
  EXPECT_EQ(started.parse_fixed_form("20240102 03:04:05.123,1.1,1.2").error, QdmError::missing_column("Volume"));
  BufferRun run = run_buffer(started, "20240102 03:04:05.123,1.1,1.2\n");
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().parse->kind(), QdmKind::BadAsk);
}

TEST(QdmLineParser, DayCacheFollowsTheLastDayRead) {
  // Lines of the 1st, one of the 2nd in the compact form with "T", then the
  // 1st again: the third line must not keep the 2nd's day.
  QdmLineParser p = parser(1'000);
  BufferRun run = run_buffer(p,
                             "20240101 10:00:00.000,1,2,0\n"
                             "20240102T10:00:00.000,1,2,0\n"
                             "20240101 11:00:00.000,1,2,0\n");
  ASSERT_TRUE(run.result.has_value()) << run.result.error().parse->text();
  ASSERT_EQ(run.ticks.size(), 3u);
  EXPECT_EQ(run.ticks[1].time_ns, ns_of(2024, 1, 2, 10, 0, 0));
  EXPECT_EQ(run.ticks[2].time_ns, ns_of(2024, 1, 1, 11, 0, 0));
}

// A multiple of ten is not enough: 20 and 300 are refused, as is 0. The value 1 is the zeroth
// power and means whole prices without decimals.
TEST(QdmLineParser, ScaleMustBeAPowerOfTen) {
  for (std::uint64_t bad : {0ULL, 300ULL, 20ULL, 999ULL}) {
    auto p = QdmLineParser::create(QdmParseSettings{bad, 0, true}, false);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().text(), "invalid fixed-point scale " + std::to_string(bad) + "; expected a positive power of 10");
  }
  for (std::uint64_t good : {1ULL, 10ULL, 100'000ULL, 10'000'000'000ULL}) {
    auto p = QdmLineParser::create(QdmParseSettings{good, 0, true}, false);
    ASSERT_TRUE(p.has_value());
  }
  QdmLineParser whole = parser(1);
  // The ask 2.4 rounds down to 2 as well, so bid and ask end up equal, which is still a valid
  // tick.
  EXPECT_EQ(whole.parse_line("20240102 03:04:05.123,1.5,2.4,0").tick.bid, 2);  // 1.5 rounds half up
}

// With volume parsing off, whatever follows the ask's comma is left unread, be it letters or
// further columns, and the tick's volume is 0.
TEST(QdmLineParser, VolumeIsIgnoredWhenNotParsed) {
  QdmLineParser p = parser(1'000, false, 0, false);
  BufferRun run = run_buffer(p, "20240102 03:04:05.123,1.1,1.2,x\n20240102 03:04:06.123,1.1,1.2,junk,more\n");
  ASSERT_TRUE(run.result.has_value());
  ASSERT_EQ(run.ticks.size(), 2u);
  EXPECT_EQ(run.ticks[1].volume, 0u);
}

// The messages are compared in full because users read them. A missing Ask gives the plain error
// text, whereas an unreadable Bid, swapped prices and a missing Volume get a hint about the column
// order. The prices in the swapped case are the scaled integers, not decimals.
TEST(QdmLineParser, ExplanationsNameTheLineAndTheCause) {
  EXPECT_EQ(explain_fixed_columns(12, QdmError::of(QdmKind::BadBid)).display(),
            "worker spool: QDM fast-path parse failed at line 12: Bid 列无法解析为普通小数；极速 QDM 固定列序必须是 "
            "DateTime,Bid,Ask,Volume。");
  EXPECT_EQ(explain_fixed_columns(3, QdmError::ask_below_bid(1200, 1100)).display(),
            "worker spool: QDM fast-path parse failed at line 3: 第 1/2 列看起来像 Ask/Bid 反了：解析到 Bid=1200, "
            "Ask=1100。极速 QDM 固定列序必须是 DateTime,Bid,Ask,Volume，且 Bid <= Ask。");
  EXPECT_EQ(explain_fixed_columns(1, QdmError::missing_column("Ask")).display(),
            "worker spool: QDM fast-path parse failed at line 1: missing QDM column Ask");
  EXPECT_NE(explain_fixed_columns(1, QdmError::missing_column("Volume")).display().find("第 3 列"), std::string::npos);
}

// The fixed-offset reading and the general reading must agree on every
// valid line.
// A price read digit by digit, as the rule states it: whole digits, then the
// first k decimals, rounded half-up on the next one; nothing when the text
// is not all price or the value does not fit.
// A GCC extension type, wide enough for a whole part up to 2^64 times the scale.
__extension__ using Wide = unsigned __int128;

// Example with k = 2 and scale 100: "1.126" gives whole 1, frac 12 and a next digit of 6, so 1 *
// 100 + 12 + 1 = 113. Zero is a valid result here; refusing a zero price is left to the line
// parser.
std::optional<std::int64_t> reference_price(std::string_view text, unsigned k, std::uint64_t scale) {
  std::size_t i = 0;
  Wide whole = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    whole = whole * 10 + static_cast<unsigned>(text[i++] - '0');
    // Checked after each digit, so `whole` stays small enough that neither the next step nor the
    // product with the scale can overflow the 128 bits, however long the run of digits is.
    if (whole > UINT64_MAX) return std::nullopt;
  }
  // At least one whole digit is required, so ".5" gives nothing, while "5." passes.
  if (i == 0) return std::nullopt;
  Wide frac = 0;
  unsigned taken = 0;
  bool up = false;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++taken) {
      if (taken < k) frac = frac * 10 + static_cast<unsigned>(text[i] - '0');
      // Looks at the digit with index k alone; later digits are counted but change nothing.
      if (taken == k) up = text[i] >= '5';
    }
  }
  if (i != text.size()) return std::nullopt;
  // Fills up missing decimals: "1.2" with k = 3 has frac 2 after one digit, and two more steps
  // make it 200.
  for (; taken < k; ++taken) frac *= 10;
  const Wide v = whole * scale + frac + (up ? 1 : 0);
  if (v > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Compares both price readers with reference_price on random texts, many of them broken. The seed
// is fixed, so a failure comes back on the next run.
TEST(QdmLineParser, PricesMatchTheDigitByDigitRule) {
  std::mt19937_64 rng(5);
  const char alphabet[] = "0123456789.,:/ x";
  for (int n = 0; n < 200'000; ++n) {
    const unsigned k = static_cast<unsigned>(rng() % 10);
    std::uint64_t scale = 1;
    for (unsigned i = 0; i < k; ++i) scale *= 10;
    std::string text;
    // One text in four gets 0 to 21 whole digits, which reaches both the empty whole part and
    // values past 64 bits. The others have one to three digits, so that most of them are valid
    // prices.
    const std::size_t whole = rng() % 4 == 0 ? rng() % 22 : 1 + rng() % 3;
    for (std::size_t i = 0; i < whole; ++i) text += static_cast<char>('0' + rng() % 10);
    if (rng() % 4 != 0) {
      text += '.';
      // Up to 13 decimals against a k of at most 9, so there are fractions shorter than k,
      // fractions of just k digits and fractions with many digits to drop.
      const std::size_t digits = rng() % 14;
      for (std::size_t i = 0; i < digits; ++i) text += static_cast<char>('0' + rng() % 10);
    }
    // Puts one odd character at any position, the end included. The `- 1` leaves out the array's
    // closing zero byte.
    if (rng() % 8 == 0) text.insert(rng() % (text.size() + 1), 1, alphabet[rng() % (sizeof alphabet - 1)]);
    // Read from a longer buffer too, where the eight bytes after the point
    // run on past the price.
    const std::string padded = text + ",1234567,89";
    std::int64_t got = -1;
    const bool ok = qdm_detail::read_price_strict(text.data(), text.data() + text.size(), k, scale, got);
    std::int64_t in_line = -1;
    const char* stop = qdm_detail::read_price_prefix(padded.data(), padded.data() + padded.size(), k, scale, in_line);
    const auto want = reference_price(text, k, scale);
    ASSERT_EQ(ok, want.has_value()) << text << " k=" << k;
    // The prefix reader is compared only for valid texts. It stops at the first character that is
    // no part of a price, so for "1,2" it may rightly read 1 where the strict reader refuses the
    // whole text.
    if (want) {
      EXPECT_EQ(got, *want) << text << " k=" << k;
      ASSERT_EQ(stop, padded.data() + text.size()) << text;
      EXPECT_EQ(in_line, *want) << text << " k=" << k;
    }
  }
}

// Each line is built to be valid, so any refusal is a failure, and the general form's tick serves
// as the expected value for the fixed reading.
TEST(QdmLineParser, FastAndGeneralReadingsAgreeOnRandomLines) {
  std::mt19937_64 rng(20240102);
  const auto pick = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  const auto decimal = [&](std::uint64_t whole, unsigned frac_digits) {
    std::string s = std::to_string(whole);
    // Without decimals, one price in four still gets its point, as in "5.".
    if (frac_digits > 0 || pick(0, 3) == 0) s += '.';
    for (unsigned i = 0; i < frac_digits; ++i) s += static_cast<char>('0' + pick(0, 9));
    return s;
  };
  for (int i = 0; i < 100'000; ++i) {
    const unsigned k = static_cast<unsigned>(pick(0, 8));
    std::uint64_t scale = 1;
    for (unsigned j = 0; j < k; ++j) scale *= 10;
    // Offsets from -1439 to 1439 minutes, one minute short of a day either way.
    const auto tz = static_cast<std::int32_t>(pick(0, 2 * 1439)) - 1439;
    char stamp[32];
    // Days stop at 28 so that each month has them, and years start at 1971 so that the time stays
    // after 1970 whatever the offset.
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u %02u:%02u:%02u.%03u", static_cast<unsigned>(pick(1971, 2200)),
                  static_cast<unsigned>(pick(1, 12)), static_cast<unsigned>(pick(1, 28)),
                  static_cast<unsigned>(pick(0, 23)), static_cast<unsigned>(pick(0, 59)),
                  static_cast<unsigned>(pick(0, 60)), static_cast<unsigned>(pick(0, 999)));
    const std::uint64_t bid_whole = pick(1, 99'999);
    const std::string bid = decimal(bid_whole, static_cast<unsigned>(pick(0, k + 3)));
    // The ask's whole part is at least one above the bid's. Rounding can lift the bid to its next
    // whole number at most, so the ask cannot fall below it: at scale 1, 5.99 becomes 6 and the
    // ask is 6 or more.
    const std::string ask = decimal(bid_whole + pick(1, 1'000), static_cast<unsigned>(pick(0, k + 3)));
    const std::string volume = pick(0, 4) == 0 ? "" : std::to_string(pick(0, 1'000'000'000));
    const std::string line = std::string(stamp) + "," + bid + "," + ask + "," + volume;

    QdmLineParser general = parser(scale, false, tz);
    const QdmLine expected = general.parse_line(line);
    ASSERT_EQ(expected.kind, QdmLine::Kind::Tick) << line;

    // Starts in the data state, so even this single line takes the buffer loop's fixed reading.
    QdmLineParser fast = parser(scale, true, tz);
    BufferRun run = run_buffer(fast, line + (pick(0, 1) == 0 ? "\n" : "\r\n"));
    ASSERT_TRUE(run.result.has_value()) << line;
    ASSERT_EQ(run.ticks.size(), 1u) << line;
    ASSERT_EQ(run.ticks[0], expected.tick) << line << " scale " << scale << " tz " << tz;
  }
}

// Bounded fuzzing: mutated lines never crash the readers, and every tick
// they accept keeps the parser's promises.
TEST(QdmLineParser, MutatedInputNeverBreaksThePromises) {
  std::mt19937_64 rng(99);
  const std::string seed = "20240102 03:04:05.123,1.10005,1.10008,7\n2024.01.02 03:04:06,1.1,1.2,\r\n";
  const char alphabet[] = "0123456789.,:- T\r\n\t+x\xEF\xBB\xBF";
  for (int i = 0; i < 20'000; ++i) {
    // Four lines, alternating between the compact form and the dotted one, so edits hit both ways
    // of reading.
    std::string text = seed + seed;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may be one past the end. An insertion then appends; erasing and replacing
      // have nothing to act on there and are left out.
      const std::size_t at = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0: text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
      }
    }
    // Cuts the text at a random length, possibly inside a field or down to nothing.
    text.resize(rng() % (text.size() + 1));
    for (const bool started : {false, true}) {
      QdmLineParser p = parser(100'000, started, static_cast<std::int32_t>(rng() % 1000) - 500);
      BufferRun run = run_buffer(p, text);
      // Also checks the ticks delivered before an error, since the caller has already received
      // those.
      for (const QdmTick& t : run.ticks) {
        EXPECT_GE(t.bid, 1);
        EXPECT_GE(t.ask, t.bid);
      }
      // Without a line feed, find returns npos and the whole text is taken as the line.
      const QdmLine line = p.parse_line(text.substr(0, text.find('\n')));
      if (line.kind == QdmLine::Kind::Tick) {
        EXPECT_GE(line.tick.ask, line.tick.bid);
      }
    }
  }
}

// Exact comparison of doubles is intended: the result must be the double nearest to the text, the
// same one the compiler makes of the literal. Exponents, a lone point and 19 digits give nothing.
TEST(PlainDecimal, ReadsCorrectlyRounded) {
  EXPECT_EQ(parse_plain_decimal("1.10014"), 1.10014);
  EXPECT_EQ(parse_plain_decimal("-1.25"), -1.25);
  EXPECT_EQ(parse_plain_decimal(".5"), 0.5);
  EXPECT_EQ(parse_plain_decimal("5."), 5.0);
  EXPECT_EQ(parse_plain_decimal("."), std::nullopt);
  EXPECT_EQ(parse_plain_decimal("1e5"), std::nullopt);
  EXPECT_EQ(parse_plain_decimal("1234567890123456789"), std::nullopt);  // 19 digits
  EXPECT_TRUE(is_valid_date(2024, 2, 29));
  EXPECT_FALSE(is_valid_date(2023, 2, 29));
  EXPECT_FALSE(is_valid_date(0, 1, 1));
  // Year 0 is refused by default; the fourth argument lowers the limit on the year.
  EXPECT_TRUE(is_valid_date(0, 1, 1, INT64_MIN));
}

}  // namespace
}  // namespace vd::csv_importer
