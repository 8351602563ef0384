/*
 * Checks the indicator engine and the parsing of indicator requests with GoogleTest. The engine
 * tests build short synthetic bar lists, compute a series and look at where each line's first
 * value appears, since a missing value is a NaN and the lines stay as long as the bars. Exact
 * values are compared where they can be worked out by hand. The request tests feed optional
 * parameters through the conversion to a spec and compare either the error text or the resulting
 * spec. The tests share no mutable state, so they can run in any order.
 */
#include "indicators/indicators.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "indicators/indicator_request.hpp"

namespace vd::indicators {
namespace {

using tickbin::Bar;
using K = IndicatorKind;
// The largest possible period: adding even 1 to it wraps to 0, so window sums such as kP + dP - 2
// cannot be formed carelessly.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// ---- fixtures ----------------------------------------------------------------

Bar hlc(double high, double low, double close, std::uint32_t ticks = 10) {
  // Positional initialisation, so the order must match Bar's members. The open repeats the close
  // and the start time is 0 in each bar, so no expectation here can depend on either.
  return Bar{0, close, high, low, close, ticks, 0};
}

// Bars that move up and down with uneven ranges and tick counts.
std::vector<Bar> wavy(std::size_t count) {
  std::vector<Bar> out;
  for (std::size_t i = 0; i < count; ++i) {
    // The sine makes closes both rise and fall, which gives gains as well as losses, and the drift
    // of 0.1 a bar keeps the waves from sitting on one level. Bar 0 closes at 100.
    const double c = 100.0 + 10.0 * std::sin(static_cast<double>(i) * 0.7) + static_cast<double>(i) * 0.1;
    // The high, the low and the ticks cycle with lengths 3, 2 and 7. The range is at least 2, so a
    // single bar never has a zero range.
    out.push_back(hlc(c + 1.0 + static_cast<double>(i % 3) * 0.5, c - 1.0 - static_cast<double>(i % 2) * 0.3, c,
                      static_cast<std::uint32_t>(10 + i % 7)));
  }
  return out;
}

// Close 1, 2, 3, ... with a range of 1 around it.
std::vector<Bar> rising(std::size_t count) {
  std::vector<Bar> out;
  for (std::size_t i = 0; i < count; ++i) {
    // Small whole numbers and halves are exact in a double, so averages such as (1 + 2 + 3) / 3 =
    // 2 can be stated exactly.
    const double c = static_cast<double>(i + 1);
    out.push_back(hlc(c + 0.5, c - 0.5, c));
  }
  return out;
}

// One price throughout: high = low = close.
std::vector<Bar> constant(std::size_t count) { return std::vector<Bar>(count, hlc(1.5, 1.5, 1.5)); }

// Wavy closes with a zero close at index 3.
std::vector<Bar> zero_close_at_3(std::size_t count) {
  auto out = wavy(count);
  // Needs at least four bars. Only the close changes: high and low keep their wavy prices, so this
  // bar closes outside its own range.
  out[3].close = 0;
  return out;
}

// Fields not named here keep the spec's defaults, so this suits kinds that depend on a single
// window.
IndicatorSpec period(K kind, std::uint64_t n) { return IndicatorSpec{.kind = kind, .period = n}; }

// The result points into `s` and is valid only while that series lives unchanged. An unknown name
// gives null, which the caller has to check before reading values.
const IndicatorLine* line_of(const IndicatorSeries& s, std::string_view name) {
  for (const auto& l : s.lines) {
    if (l.name == name) return &l;
  }
  return nullptr;
}

// An empty list and a list of NaNs both give nothing, which is how the tables express a line that
// is missing throughout.
std::optional<std::size_t> first_present(const std::vector<double>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!std::isnan(v[i])) return i;
  }
  return std::nullopt;
}

// ---- the engine table ----------------------------------------------------------

struct At {
  // For an expected NaN this must be at least 1, because the check also reads the value before it.
  std::size_t index;
  double value;  // NaN: the value must be missing
};

// One row of the table. The bars come from a function, so each row builds its own list when it is
// run.
struct EngineCase {
  const char* what;
  std::function<std::vector<Bar>()> bars;
  IndicatorSpec spec;
  std::string_view line;
  std::optional<std::size_t> first;  // first present index; nothing: the line is entirely missing
  std::vector<At> at = {};
  // Set to false for rows with an expected hole after the first value, such as a division by a
  // zero close; otherwise the scan for gaps would fail there.
  bool gapless = true;  // every value from `first` to the end is present
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<EngineCase> engine_cases() {
  // 60 bars cover the longest warm-up used with them, ADX 14 starting at index 27, and make 61 the
  // smallest period that no longer fits.
  const auto w60 = [] { return wavy(60); };
  // Two rows traced. ATR 2: the true ranges are 11 - 9 = 2, then 14 - 10 = 4 from the previous
  // close, then 1, giving (2 + 4) / 2 = 3 and (3 * 1 + 1) / 2 = 2. Force 2: the close change times
  // ticks is 1 * 3 = 3, 2 * 2 = 4 and -1 * 1 = -1, giving 3.5 at index 2 and then 1.25. Bar 0 has
  // no previous close, so force starts one bar later than ATR.
  return {
      {"sma warms up for n - 1 bars; running mean", [] { return rising(10); }, period(K::Sma, 3), "sma", 2,
       {{2, 2.0}, {9, 9.0}}},
      {"ema seeds with the mean, then alpha 2/(n+1)", [] { return rising(10); }, period(K::Ema, 3), "ema", 2,
       {{2, 2.0}, {3, 3.0}, {4, 4.0}}},
      {"wma weighs the newest bar n", [] { return rising(5); }, period(K::Wma, 3), "wma", 2,
       {{2, (1.0 + 4.0 + 9.0) / 6.0}}},
      {"atr over exactly n bars has no value", [] { return wavy(5); }, period(K::Atr, 5), "atr", std::nullopt},
      {"atr over n + 1 bars starts at n - 1 with the mean of n true ranges, the first high - low",
       [] { return std::vector<Bar>{hlc(11, 9, 10), hlc(14, 12, 13), hlc(13, 12, 12.5)}; }, period(K::Atr, 2), "atr", 1,
       {{1, (2.0 + 4.0) / 2.0}, {2, (3.0 * 1.0 + 1.0) / 2.0}}},
      {"rsi of strictly rising closes is 100 from n", [] { return rising(20); }, period(K::Rsi, 14), "rsi", 14,
       {{14, 100.0}, {19, 100.0}}},
      {"rsi of constant closes is 100 (no losses)", [] { return constant(20); }, period(K::Rsi, 14), "rsi", 14,
       {{14, 100.0}, {19, 100.0}}},
      {"kdj k on flat bars is 50", [] { return constant(20); }, {.kind = K::Kdj, .k_period = 9, .d_period = 3, .j_period = 3}, "k", 8,
       {{8, 50.0}, {19, 50.0}}},
      {"kdj d on flat bars is 50 from kP + dP - 2", [] { return constant(20); },
       {.kind = K::Kdj, .k_period = 9, .d_period = 3, .j_period = 3}, "d", 10, {{10, 50.0}}},
      {"kdj j on flat bars is 50 from kP + dP + jP - 3", [] { return constant(20); },
       {.kind = K::Kdj, .k_period = 9, .d_period = 3, .j_period = 3}, "j", 12, {{12, 50.0}, {19, 50.0}}},
      {"wr on flat bars is -50", [] { return constant(20); }, period(K::Wr, 14), "wr", 13, {{13, -50.0}}},
      {"macd with fast equal to slow is entirely missing", w60, {.kind = K::Macd, .fast = 12, .slow = 12, .signal = 9},
       "macd", std::nullopt},
      {"macd with fewer bars than slow is entirely missing", [] { return wavy(25); },
       {.kind = K::Macd, .fast = 12, .slow = 26, .signal = 9}, "signal", std::nullopt},
      {"macd over exactly slow bars has one value", [] { return wavy(26); },
       {.kind = K::Macd, .fast = 12, .slow = 26, .signal = 9}, "macd", 25},
      {"macd signal over exactly slow bars is missing unless signal is 1", [] { return wavy(26); },
       {.kind = K::Macd, .fast = 12, .slow = 26, .signal = 9}, "signal", std::nullopt},
      {"macd hist with signal 1 over exactly slow bars is 0", [] { return wavy(26); },
       {.kind = K::Macd, .fast = 12, .slow = 26, .signal = 1}, "hist", 25, {{25, 0.0}}},
      {"ao over 33 bars is entirely missing", [] { return wavy(33); }, {.kind = K::Ao}, "ao", std::nullopt},
      {"ao over 34 bars has one value, at 33", [] { return wavy(34); }, {.kind = K::Ao}, "ao", 33},
      {"ac over 37 bars is entirely missing", [] { return wavy(37); }, {.kind = K::Ac}, "ac", std::nullopt},
      {"ac over 38 bars starts at 37", [] { return wavy(38); }, {.kind = K::Ac}, "ac", 37},
      {"adx +di starts at n", w60, period(K::Adx, 14), "+di", 14},
      {"adx starts at 2n - 1", w60, period(K::Adx, 14), "adx", 27},
      {"adx over one constant price is entirely missing", [] { return constant(60); }, period(K::Adx, 14), "-di",
       std::nullopt},
      {"adx line over one constant price is entirely missing", [] { return constant(60); }, period(K::Adx, 14), "adx",
       std::nullopt},
      {"obv starts at 0 although the first bar has ticks", [] { return wavy(10); }, {.kind = K::Obv}, "obv", 0,
       {{0, 0.0}}},
      {"momentum leaves only the value over a zero close missing", [] { return zero_close_at_3(10); },
       period(K::Momentum, 2), "momentum", 2, {{5, kNaN}}, false},
      {"roc leaves only the value over a zero close missing", [] { return zero_close_at_3(10); }, period(K::Roc, 2),
       "roc", 2, {{5, kNaN}}, false},
      {"stoch with d period 0 leaves the k line missing too", w60, {.kind = K::Stoch, .k_period = 14, .d_period = 0},
       "k", std::nullopt},
      {"stoch d starts at kP + dP - 2", w60, {.kind = K::Stoch, .k_period = 14, .d_period = 3}, "d", 15},
      {"sma with period 0 is entirely missing", w60, period(K::Sma, 0), "sma", std::nullopt},
      {"sma with a period beyond the bars is entirely missing", w60, period(K::Sma, 61), "sma", std::nullopt},
      {"force starts at n with the mean of raw 1..n", [] { return std::vector<Bar>{hlc(1, 1, 1, 5), hlc(2, 2, 2, 3),
                                                                                  hlc(4, 4, 4, 2), hlc(3, 3, 3, 1)}; },
       period(K::Force, 2), "force", 2, {{2, (3.0 + 4.0) / 2.0}, {3, ((3.5 * 1.0) + -1.0) / 2.0}}},
      {"mfi counts a tie as positive flow: no negative flow gives 100", [] { return constant(10); },
       period(K::Mfi, 3), "mfi", 3, {{3, 100.0}}},
      {"cci of a constant window is 0", [] { return constant(10); }, period(K::Cci, 4), "cci", 3, {{3, 0.0}}},
  };
}

TEST(IndicatorEngine, WarmUpAndEdgeValuesFollowTheTable) {
  for (const EngineCase& c : engine_cases()) {
    SCOPED_TRACE(c.what);
    const auto bars = c.bars();
    const IndicatorSeries s = compute_indicator(bars, c.spec);
    const IndicatorLine* l = line_of(s, c.line);
    // A fatal check, as the pointer is dereferenced next. It ends the whole test, so later rows
    // are not run after such a failure.
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->values.size(), bars.size());
    // Compares optionals: an empty expectation matches only a line without any value, and a number
    // matches only that exact index.
    EXPECT_EQ(first_present(l->values), c.first);
    if (c.first && c.gapless) {
      for (std::size_t i = *c.first; i < bars.size(); ++i) EXPECT_FALSE(std::isnan(l->values[i])) << "index " << i;
    }
    for (const At& a : c.at) {
      if (std::isnan(a.value)) {
        EXPECT_TRUE(std::isnan(l->values[a.index])) << "index " << a.index;
        // The neighbours must be present, which proves that the hole is one value wide. With a
        // lookback of 2 the zero close at index 3 divides only the value at 5, so 4 and 6 must
        // exist.
        if (a.index + 1 < bars.size()) {
          EXPECT_FALSE(std::isnan(l->values[a.index + 1])) << "after " << a.index;
        }
        EXPECT_FALSE(std::isnan(l->values[a.index - 1])) << "before " << a.index;
      } else {
        // Allows a few units in the last place, since the engine may round in a different order
        // than the expression in the table.
        EXPECT_DOUBLE_EQ(l->values[a.index], a.value) << "index " << a.index;
      }
    }
  }
}

// The first present index of every line of every kind, with ordinary parameters.
TEST(IndicatorEngine, EveryKindStartsWhereItsWindowsAllow) {
  struct Row {
    IndicatorSpec spec;
    std::vector<std::pair<std::string_view, std::size_t>> firsts;
  };
  // Chained windows add up, each one adding its length less 1. MACD 3/6/4 starts at 6 - 1 = 5 and
  // its signal at 5 + 3 = 8; KDJ 5/3/2 gives 4, 6 and 7. Kinds that compare with an earlier bar
  // start at n instead of n - 1, and ADX smooths its inputs again, so it starts at 5 + 4 = 9.
  const std::vector<Row> rows = {
      {period(K::Sma, 5), {{"sma", 4}}},
      {period(K::Ema, 5), {{"ema", 4}}},
      {period(K::Wma, 5), {{"wma", 4}}},
      {period(K::Rsi, 5), {{"rsi", 5}}},
      {period(K::Atr, 5), {{"atr", 4}}},
      {{.kind = K::Bb, .period = 5, .std_mult = 2}, {{"upper", 4}, {"middle", 4}, {"lower", 4}}},
      {{.kind = K::Macd, .fast = 3, .slow = 6, .signal = 4}, {{"macd", 5}, {"signal", 8}, {"hist", 8}}},
      {{.kind = K::Kdj, .k_period = 5, .d_period = 3, .j_period = 2}, {{"k", 4}, {"d", 6}, {"j", 7}}},
      {period(K::Cci, 5), {{"cci", 4}}},
      {period(K::Wr, 5), {{"wr", 4}}},
      {period(K::Stddev, 5), {{"stddev", 4}}},
      {{.kind = K::Volume}, {{"volume", 0}}},
      {{.kind = K::Obv}, {{"obv", 0}}},
      {period(K::Momentum, 5), {{"momentum", 5}}},
      {period(K::Roc, 5), {{"roc", 5}}},
      {{.kind = K::Stoch, .k_period = 5, .d_period = 3}, {{"k", 4}, {"d", 6}}},
      {period(K::Mfi, 5), {{"mfi", 5}}},
      {period(K::PriceChannel, 5), {{"upper", 4}, {"middle", 4}, {"lower", 4}}},
      {{.kind = K::Envelopes, .period = 5, .percent = 2.5}, {{"upper", 4}, {"middle", 4}, {"lower", 4}}},
      {{.kind = K::Ao}, {{"ao", 33}}},
      {{.kind = K::Ac}, {{"ac", 37}}},
      {period(K::BullsBears, 5), {{"bulls", 4}, {"bears", 4}}},
      {period(K::Force, 5), {{"force", 5}}},
      {period(K::Adx, 5), {{"adx", 9}, {"+di", 5}, {"-di", 5}}},
  };
  // Fails when the number of kinds grows without a row being added here.
  ASSERT_EQ(rows.size(), kIndicatorKindCount);
  const auto bars = wavy(60);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(kind_text(row.spec.kind)));
    const IndicatorSeries s = compute_indicator(bars, row.spec);
    EXPECT_EQ(s.spec, row.spec);
    ASSERT_EQ(s.lines.size(), row.firsts.size());
    // Lines are matched by position as well as by name, so reordering a kind's lines breaks this
    // test. Callers that index `lines` directly rely on that order.
    for (std::size_t i = 0; i < row.firsts.size(); ++i) {
      EXPECT_EQ(s.lines[i].name, row.firsts[i].first);
      EXPECT_EQ(first_present(s.lines[i].values), row.firsts[i].second) << row.firsts[i].first;
      for (std::size_t k = row.firsts[i].second; k < bars.size(); ++k) EXPECT_FALSE(std::isnan(s.lines[i].values[k]));
    }
  }
}

TEST(IndicatorEngine, BandsFollowTheirParameters) {
  const auto bars = wavy(40);
  // A negative width swaps the bands; no error.
  const auto bb = compute_indicator(bars, {.kind = K::Bb, .period = 20, .std_mult = -2});
  for (std::size_t i = 19; i < bars.size(); ++i) EXPECT_LT(bb.lines[0].values[i], bb.lines[2].values[i]);
  // Envelopes sit `percent` per cent around the simple average.
  const auto env = compute_indicator(bars, {.kind = K::Envelopes, .period = 20, .percent = 2.5});
  std::vector<double> closes;
  for (const Bar& b : bars) closes.push_back(b.close);
  const auto sma = sma_series(closes, 20);
  for (std::size_t i = 19; i < bars.size(); ++i) {
    // Exact equality, not a tolerance: the middle line has to match the shared average bit for
    // bit, while the outer bands may differ by rounding in the multiplication.
    EXPECT_EQ(env.lines[1].values[i], sma[i]);
    EXPECT_DOUBLE_EQ(env.lines[0].values[i], sma[i] * 1.025);
    EXPECT_DOUBLE_EQ(env.lines[2].values[i], sma[i] * 0.975);
  }
}

TEST(IndicatorEngine, WilderSmoothingSkipsMissingInputs) {
  // With period 2 the seed is the mean of the first two present values, (2 + 4) / 2 = 3, placed at
  // index 3. Then (3 + 6) / 2 = 4.5. The NaN at index 5 gives a NaN there but leaves the running
  // value alone, so index 6 is (4.5 + 9) / 2 = 6.75.
  const std::vector<double> v = {kNaN, 2, kNaN, 4, 6, kNaN, 9};
  const auto w = wilder_series(v, 2);
  EXPECT_TRUE(std::isnan(w[0]) && std::isnan(w[1]) && std::isnan(w[2]) && std::isnan(w[5]));
  EXPECT_DOUBLE_EQ(w[3], 3.0);
  EXPECT_DOUBLE_EQ(w[4], 4.5);
  EXPECT_DOUBLE_EQ(w[6], 6.75);
  for (double x : wilder_series(v, 0)) EXPECT_TRUE(std::isnan(x));
}

// Whatever parameters arrive, every kind answers lines of full length without
// reading outside the bars or overflowing (run under the sanitizers).
TEST(IndicatorEngine, ExtremeParametersGiveFullLengthLines) {
  // 49, 50 and 51 straddle the 50 bars, 1 << 32 becomes 0 if it is cut to 32 bits, and the maximum
  // wraps on any addition.
  const std::uint64_t extremes[] = {0, 1, 49, 50, 51, 1ULL << 32, kMaxU64};
  // Picked by the remainder of a window value divided by 4. The values of `b` reach all four
  // entries: 0 gives 0, 1 gives -1e308, 50 gives infinity and 51 gives NaN.
  const double mults[] = {0, -1e308, std::numeric_limits<double>::infinity(), kNaN};
  const auto bars = wavy(50);
  // The cast relies on the kinds being numbered from 0 without gaps up to the count.
  for (std::size_t k = 0; k < kIndicatorKindCount; ++k) {
    for (std::uint64_t a : extremes) {
      for (std::uint64_t b : extremes) {
        for (std::uint64_t c : {std::uint64_t{1}, std::uint64_t{50}, kMaxU64}) {
          // Every window field is filled whatever the kind, so one loop serves them all: 7 * 7 * 3
          // = 147 specs for each kind. Only the line lengths are checked, since the values may be
          // missing or infinite.
          const IndicatorSpec spec{.kind = static_cast<K>(k), .period = a, .std_mult = mults[b % 4],
                                   .percent = mults[c % 4], .fast = a, .slow = b, .signal = c,
                                   .k_period = a, .d_period = b, .j_period = c};
          const auto s = compute_indicator(bars, spec);
          ASSERT_FALSE(s.lines.empty());
          for (const auto& l : s.lines) ASSERT_EQ(l.values.size(), bars.size()) << kind_text(spec.kind);
        }
      }
    }
  }
  // One bar is the smallest list the engine takes.
  for (std::size_t k = 0; k < kIndicatorKindCount; ++k) {
    // All windows are 1, so fast equals slow for MACD; its lines must still have one entry,
    // present or not.
    const auto s = compute_indicator(wavy(1), {.kind = static_cast<K>(k), .period = 1, .fast = 1, .slow = 1,
                                               .signal = 1, .k_period = 1, .d_period = 1, .j_period = 1});
    for (const auto& l : s.lines) ASSERT_EQ(l.values.size(), 1U);
  }
}

TEST(IndicatorEngine, KindTextsRoundTrip) {
  for (std::size_t k = 0; k < kIndicatorKindCount; ++k) {
    EXPECT_EQ(kind_from_text(kind_text(static_cast<K>(k))), static_cast<K>(k));
  }
  // Matching is case-sensitive, and empty text names no kind rather than falling back to a
  // default.
  EXPECT_EQ(kind_from_text("SMA"), std::nullopt);
  EXPECT_EQ(kind_from_text(""), std::nullopt);
}

// ---- requests -------------------------------------------------------------------

TEST(IndicatorRequest, ChecksParametersInTheKindsOrder) {
  struct Row {
    const char* what;
    IndicatorRequest request;
    std::string error;  // empty: accepted
  };
  // When several parameters are missing, only the first in the kind's order is reported: bb with
  // neither names `period`, not `stdMult`. A period of 0 counts as given, because presence is what
  // is checked here; the engine answers it with a missing line.
  const std::vector<Row> rows = {
      {"sma without period", {.kind = "sma"}, "missing `period`"},
      {"sma with period 0 is accepted", {.kind = "sma", .period = 0}, ""},
      {"bb without stdMult", {.kind = "bb", .period = 20}, "missing `stdMult`"},
      {"bb with neither names period first", {.kind = "bb"}, "missing `period`"},
      {"envelopes without stdMult", {.kind = "envelopes", .period = 20}, "missing `stdMult`"},
      {"macd checks fast, slow, signal", {.kind = "macd", .fast = 12}, "missing `slow`"},
      {"macd without signal", {.kind = "macd", .fast = 12, .slow = 26}, "missing `signal`"},
      {"kdj checks kPeriod first", {.kind = "kdj", .d_period = 3, .j_period = 3}, "missing `kPeriod`"},
      {"kdj without jPeriod", {.kind = "kdj", .k_period = 9, .d_period = 3}, "missing `jPeriod`"},
      {"stoch takes period for kPeriod", {.kind = "stoch", .period = 14, .d_period = 3}, ""},
      {"stoch without either K window", {.kind = "stoch", .d_period = 3}, "missing `kPeriod`"},
      {"stoch without dPeriod", {.kind = "stoch", .k_period = 5}, "missing `dPeriod`"},
      {"volume needs nothing", {.kind = "volume"}, ""},
      {"upper case is unknown", {.kind = "SMA", .period = 5}, "unknown indicator kind: SMA"},
      {"empty text is unknown", {.kind = ""}, "unknown indicator kind: "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto spec = indicator_spec_from_request(r.request);
    if (r.error.empty()) {
      EXPECT_TRUE(spec.has_value());
    } else {
      // Must stop here if a spec came back, since reading the error is only valid when there is no
      // value.
      ASSERT_FALSE(spec.has_value());
      EXPECT_EQ(spec.error(), r.error);
    }
  }
}

TEST(IndicatorRequest, MapsParametersOntoTheSpec) {
  // Both windows are given, so `k_period` wins over `period`. The expected spec leaves `period` at
  // its default, so the unused 14 must not be carried over.
  auto stoch = indicator_spec_from_request({.kind = "stoch", .period = 14, .k_period = 5, .d_period = 3});
  ASSERT_TRUE(stoch.has_value());
  EXPECT_EQ(*stoch, (IndicatorSpec{.kind = K::Stoch, .k_period = 5, .d_period = 3}));
  // Envelopes take their width from the request's `std_mult`, but it lands in the spec's
  // `percent`, with the spec's own `std_mult` left at its default.
  auto env = indicator_spec_from_request({.kind = "envelopes", .period = 20, .std_mult = 2.5});
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(*env, (IndicatorSpec{.kind = K::Envelopes, .period = 20, .percent = 2.5}));
  // `fast` means nothing to this kind and must be dropped, otherwise the spec would differ from
  // the one built without it.
  auto bb = indicator_spec_from_request({.kind = "bb", .period = 20, .std_mult = 2, .fast = 3});
  ASSERT_TRUE(bb.has_value());
  EXPECT_EQ(*bb, (IndicatorSpec{.kind = K::Bb, .period = 20, .std_mult = 2}));
}

}  // namespace
}  // namespace vd::indicators
