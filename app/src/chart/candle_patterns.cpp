/*
 * Names candlestick patterns and writes the hits as JSON text. The scan hands each bar to the
 * classifier with a pointer to the bar before it, or null for the first, and keeps the bars that
 * get a pattern. The tests on a bar's own shape run before those that compare two bodies, so their
 * order decides which name wins. The hits view constant texts and stay valid after the bars are
 * gone.
 */
#include "chart/candle_patterns.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vd::chart {
namespace {

struct Pattern {
  std::string_view label;
  std::string_view name;
  std::string_view bias;
};

constexpr Pattern kDoji{"十", "Doji / 十字星", "neutral"};
constexpr Pattern kHammer{"锤", "Hammer / 锤子线", "bull"};
constexpr Pattern kHangingMan{"吊", "Hanging Man / 上吊线", "bear"};
constexpr Pattern kInvertedHammer{"倒锤", "Inverted Hammer / 倒锤线", "bull"};
constexpr Pattern kShootingStar{"射", "Shooting Star / 射击之星", "bear"};
constexpr Pattern kBullMarubozu{"阳秃", "Bullish Marubozu / 光头阳线", "bull"};
constexpr Pattern kBearMarubozu{"阴秃", "Bearish Marubozu / 光头阴线", "bear"};
constexpr Pattern kBullEngulfing{"阳吞", "Bullish Engulfing / 看涨吞没", "bull"};
constexpr Pattern kPiercing{"刺透", "Piercing / 刺透形态", "bull"};
constexpr Pattern kBearEngulfing{"阴吞", "Bearish Engulfing / 看跌吞没", "bear"};
constexpr Pattern kDarkCloud{"乌云", "Dark Cloud Cover / 乌云盖顶", "bear"};

// The tests in their order; the first that passes names the bar. Which
// comparisons are strict is part of the rule.
std::optional<Pattern> classify(const BarDto& b, const BarDto* prev) {
  const double range = b.high - b.low;
  // A bar without range has no shape to judge, and the ratio below would divide by zero.
  if (range == 0) return std::nullopt;
  const double body = std::abs(b.close - b.open);
  const double ratio = body / range;
  const double upper = b.high - std::max(b.open, b.close);
  const double lower = std::min(b.open, b.close) - b.low;
  // A reversal candle is a hammer (or inverted hammer) only below the close before it.
  const bool fell = prev != nullptr && b.close < prev->close;

  if (ratio < 0.1) return kDoji;
  // Open 10, close 12, high 12 and low 4 give body 2, ratio 0.25, upper 0 and lower 6, so the test
  // passes: a hammer after a close above 12, otherwise a hanging man, also for the first bar.
  if (lower >= 2 * body && upper < 0.5 * body && ratio < 0.4) return fell ? kHammer : kHangingMan;
  if (upper >= 2 * body && lower < 0.5 * body && ratio < 0.4) return fell ? kInvertedHammer : kShootingStar;
  // Equal open and close cannot get here, since their ratio of 0 was a doji. A bar that passes is
  // never tried for the two-bar patterns below.
  if (ratio > 0.85) return b.close > b.open ? kBullMarubozu : kBearMarubozu;
  if (prev == nullptr) return std::nullopt;

  const BarDto& p = *prev;
  const double prev_body = std::abs(p.close - p.open);
  const double midpoint = (p.open + p.close) / 2;
  if (p.open > p.close) {
    if (b.close > b.open && b.open <= p.close && b.close >= p.open && body > prev_body) return kBullEngulfing;
    // After a bar from 20 down to 10 the midpoint is 15: a rise from 9 to 16 is piercing, while
    // one from 9 to 21 has already passed as engulfing.
    if (b.close > b.open && b.open < p.close && b.close < p.open && b.close > midpoint) return kPiercing;
    return std::nullopt;
  }
  if (p.close > p.open) {
    if (b.close < b.open && b.open >= p.close && b.close <= p.open && body > prev_body) return kBearEngulfing;
    if (b.close < b.open && b.open > p.close && b.close > p.open && b.close < midpoint) return kDarkCloud;
  }
  return std::nullopt;
}

void append_string(std::string& out, std::string_view text) {
  // The fixed texts hold no quote, backslash or control character.
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

std::vector<CandlePattern> scan_candle_patterns(std::span<const BarDto> bars) {
  std::vector<CandlePattern> hits;
  if (bars.size() < 2) return hits;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (auto p = classify(bars[i], i > 0 ? &bars[i - 1] : nullptr)) {
      hits.push_back({i, p->label, p->name, p->bias});
    }
  }
  return hits;
}

std::string candle_patterns_json(std::span<const CandlePattern> hits) {
  std::string out = "[";
  for (const CandlePattern& h : hits) {
    // More than the opening bracket means that an item came before.
    if (out.size() > 1) out += ',';
    out += "{\"barIndex\":" + std::to_string(h.bar_index) + ",\"label\":";
    append_string(out, h.label);
    out += ",\"name\":";
    append_string(out, h.name);
    out += ",\"bias\":";
    append_string(out, h.bias);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace vd::chart
