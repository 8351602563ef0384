// The indexed chanlun analysis against the form that scans every earlier
// item: over random walks, repeated prices, prices near the rounding step and
// bar lists the index cannot serve (times out of order), every record of the
// two results must be the same, field by field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "fixtures.hpp"
#include "structure_core/chanlun.hpp"

namespace vd::structure {
namespace {

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += id + ",";
  return out;
}

// Every field of every record, one line each, floats by their bits.
std::string dump(const ChanlunOutputDto& r) {
  std::ostringstream o;
  for (const auto& f : r.fractals) {
    o << "F " << f.id << ' ' << f.index << ' ' << f.kind << ' ' << num(f.time_ms) << ' ' << num(f.price) << ' '
      << num(f.high) << ' ' << num(f.low) << '\n';
  }
  for (const auto& s : r.strokes) {
    o << "S " << s.id << ' ' << s.direction << ' ' << s.start_fractal_id << ' ' << s.end_fractal_id << ' '
      << s.start_index << ' ' << s.end_index << ' ' << num(s.start_ms) << ' ' << num(s.end_ms) << ' '
      << num(s.start_price) << ' ' << num(s.end_price) << ' ' << num(s.high) << ' ' << num(s.low) << ' ' << s.score
      << ' ' << s.label << '\n';
  }
  for (const auto& c : r.centers) {
    o << "C " << c.id << ' ' << num(c.start_ms) << ' ' << num(c.end_ms) << ' ' << num(c.top) << ' ' << num(c.bottom)
      << ' ' << c.status << ' ' << join(c.stroke_ids) << ' ' << c.score << ' ' << c.label << '\n';
  }
  for (const auto& s : r.segments) {
    o << "G " << s.id << ' ' << s.direction << ' ' << num(s.start_ms) << ' ' << num(s.end_ms) << ' ' << s.start_index
      << ' ' << s.end_index << ' ' << num(s.start_price) << ' ' << num(s.end_price) << ' ' << num(s.high) << ' '
      << num(s.low) << ' ' << join(s.stroke_ids) << ' ' << join(s.center_ids) << ' ' << s.score << ' ' << s.label
      << '\n';
  }
  for (const auto& t : r.trends) {
    o << "T " << t.id << ' ' << t.kind << ' ' << t.direction << ' ' << num(t.start_ms) << ' ' << num(t.end_ms) << ' '
      << num(t.top) << ' ' << num(t.bottom) << ' ' << join(t.segment_ids) << ' ' << join(t.center_ids) << ' '
      << t.score << ' ' << t.label << '\n';
  }
  for (const auto& s : r.signals) {
    o << "X " << s.id << ' ' << s.kind << ' ' << s.side << ' ' << num(s.time_ms) << ' ' << s.index << ' '
      << num(s.price) << ' ' << num(s.invalidation_price) << ' ' << s.score << ' ' << s.label << ' ' << s.reason << ' '
      << join(s.stroke_ids) << ' ' << join(s.center_ids) << ' ' << join(s.trend_ids) << '\n';
  }
  return o.str();
}

// Caps high enough that nothing is cut: the whole lists are compared.
ChanlunSettings uncapped() {
  return {.max_fractals = 1e9, .max_strokes = 1e9, .max_centers = 1e9, .max_segments = 1e9, .max_trends = 1e9,
          .max_signals = 1e9};
}

std::vector<BarDto> quantised(std::vector<BarDto> bars, double tick) {
  for (auto& b : bars) {
    b.open = std::round(b.open / tick) * tick;
    b.high = std::round(b.high / tick) * tick;
    b.low = std::round(b.low / tick) * tick;
    b.close = std::round(b.close / tick) * tick;
  }
  return bars;
}

std::vector<BarDto> scaled(std::vector<BarDto> bars, double factor) {
  for (auto& b : bars) {
    b.open *= factor;
    b.high *= factor;
    b.low *= factor;
    b.close *= factor;
  }
  return bars;
}

TEST(ChanlunIndexed, GivesTheSameRecordsAsTheScans) {
  struct Case {
    const char* name;
    std::vector<BarDto> bars;
    const char* timeframe;
    ChanlunSettings settings;
  };
  std::vector<Case> cases;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    ChanlunSettings s = uncapped();
    if (seed % 2 == 0) s.min_stroke_bars = 1;
    if (seed % 3 == 0) s.min_stroke_atr_multiple = 0;
    cases.push_back({"random walk", testing::random_walk(3000 + seed * 250, seed), seed % 4 == 0 ? "4h" : "1m", s});
  }
  // Coarse prices: equal highs and lows, so ranges share ends and ties decide.
  cases.push_back({"coarse prices", quantised(testing::random_walk(4000, 21), 0.5), "1m",
                   {.min_stroke_bars = 1, .min_stroke_atr_multiple = 0, .max_fractals = 1e9, .max_strokes = 1e9,
                    .max_centers = 1e9, .max_segments = 1e9, .max_trends = 1e9, .max_signals = 1e9}});
  // The page's default caps.
  cases.push_back({"default caps", testing::random_walk(5000, 33), "1m", {}});
  // Prices so small that rounding to 8 decimals collapses most ranges to
  // nothing or a single step.
  {
    ChanlunSettings s = uncapped();
    s.min_stroke_atr_multiple = 0;
    cases.push_back({"tiny prices", scaled(testing::random_walk(3000, 5), 1e-9), "1m", s});
  }
  // Times that repeat or go back: the lists are not ordered by time.
  {
    auto bars = testing::random_walk(3000, 8);
    for (std::size_t i = 0; i < bars.size(); i += 7) bars[i].time_ms = bars[i / 2].time_ms;
    cases.push_back({"times out of order", std::move(bars), "1m", uncapped()});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto indexed = chanlun::analyze(c.bars, c.timeframe, c.settings);
    const auto scanned = chanlun::analyze_by_scans(c.bars, c.timeframe, c.settings);
    EXPECT_FALSE(scanned.strokes.empty());
    EXPECT_EQ(dump(indexed), dump(scanned));
  }
}

// Enough history that the lists hold hundreds of centres and many class-3
// candidates per stroke, where an index that skips a candidate shows.
TEST(ChanlunIndexed, LongHistoryKeepsEveryClassThreeSignal) {
  const auto bars = testing::random_walk(40'000, 77);
  const auto indexed = chanlun::analyze(bars, "1m", uncapped());
  const auto scanned = chanlun::analyze_by_scans(bars, "1m", uncapped());
  EXPECT_GT(scanned.centers.size(), 100U);
  EXPECT_EQ(dump(indexed), dump(scanned));
}

}  // namespace
}  // namespace vd::structure
