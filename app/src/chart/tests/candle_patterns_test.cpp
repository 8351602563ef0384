/*
 * Checks the scan that labels bars with candle patterns, first as a plain function and then
 * through the command that replies with its hits. The cases build bars from four prices with
 * `ohlc` and hand them to `scan_candle_patterns`; `last_label` reduces the hits to the label of
 * the final bar, so a case can choose the bar that comes before the one under test. The command
 * test sends JSON bars through a `bars::Desk` and compares the reply and error texts exactly.
 */
#include "chart/candle_patterns.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bars/tests/desk.hpp"
#include "chart/chart_commands.hpp"

namespace vd::chart {
namespace {

using nlohmann::json;

// Time and volume stay 0, so the cases differ in their prices alone.
BarDto ohlc(double open, double high, double low, double close) { return BarDto{0, open, high, low, close, 0}; }

// A bar after which no two-bar pattern can follow (open equals close).
const BarDto kLevel = ohlc(5, 6, 3, 5);
const BarDto kNone = ohlc(5, 5, 5, 5);      // high equal to low: never a pattern
const BarDto kBearish = ohlc(5, 6, 3, 4);  // body 1, midpoint 4.5
const BarDto kBullish = ohlc(4, 6, 3, 5);  // body 1, midpoint 4.5
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The label given to the last bar of `bars`, or nothing.
std::optional<std::string> last_label(const std::vector<BarDto>& bars) {
  const auto hits = scan_candle_patterns(bars);
  // A hit can belong to an earlier bar, so the last hit counts only when its index is the final
  // position: of two bars, index 1 passes and index 0 gives nothing. empty() comes first because
  // back() on an empty vector is undefined.
  if (hits.empty() || hits.back().bar_index + 1 != bars.size()) return std::nullopt;
  return std::string(hits.back().label);
}

// Order matters where a bar fits several shapes: ohlc(9.95, 10, 9, 10) has a body of 0.05 over a
// range of 1 and a lower shadow of 0.95, and the doji label still wins.
TEST(CandleScan, NamesEachBarByTheFirstPassingTest) {
  struct Case {
    const char* what;
    std::vector<BarDto> bars;
    std::optional<std::string> label;  // of the last bar
  };
  // ohlc(3, 4.4, 1, 4) has a body of 1, a lower shadow of 2 and an upper one of 0.4: a hammer when
  // the close before is 5, a hanging man when it is 4. After kBearish, which falls from 5 to 4, a
  // rise from 3.9 to 5.2 covers the whole body and engulfs it, while 3.8 to 4.7 only passes the
  // midpoint and pierces.
  const std::vector<Case> cases = {
      {"doji", {kLevel, ohlc(5, 6, 4, 5.1)}, "十"},
      {"ratio exactly 0.1 is no doji", {kLevel, ohlc(0, 1, 0, 0.1)}, "倒锤"},
      {"a doji with a long lower shadow stays a doji", {kLevel, ohlc(9.95, 10, 9, 10)}, "十"},
      {"high equal to low gives nothing", {kBearish, ohlc(4, 5, 5, 6)}, std::nullopt},
      {"hammer: long lower shadow below the close before", {kLevel, ohlc(3, 4.4, 1, 4)}, "锤"},
      {"hammer shape closing at the close before is a hanging man", {ohlc(4, 6, 3, 4), ohlc(3, 4.4, 1, 4)}, "吊"},
      {"lower shadow exactly twice the body passes", {kLevel, ohlc(3, 4.4, 1, 4)}, "锤"},
      {"upper shadow exactly half the body fails the shadow test", {kLevel, ohlc(3, 4.5, 1, 4)}, std::nullopt},
      {"inverted hammer below the close before", {kLevel, ohlc(3, 6, 2.9, 4)}, "倒锤"},
      {"shooting star at or above the close before", {ohlc(2, 3, 1, 2), ohlc(3, 6, 2.9, 4)}, "射"},
      {"bullish marubozu", {kLevel, ohlc(3, 4.05, 2.95, 4)}, "阳秃"},
      {"bearish marubozu", {kLevel, ohlc(4, 4.05, 2.95, 3)}, "阴秃"},
      {"ratio exactly 0.85 is no marubozu", {kLevel, ohlc(0, 1, 0, 0.85)}, std::nullopt},
      {"ratio 0.875 is a marubozu", {kLevel, ohlc(0, 1, 0, 0.875)}, "阳秃"},
      {"bullish engulfing", {kBearish, ohlc(3.9, 6, 3, 5.2)}, "阳吞"},
      {"an equal body engulfs nothing and pierces nothing", {kBearish, ohlc(4, 6, 3, 5)}, std::nullopt},
      {"piercing", {kBearish, ohlc(3.8, 6, 3, 4.7)}, "刺透"},
      {"piercing needs a close above the midpoint", {kBearish, ohlc(3.8, 6, 3, 4.5)}, std::nullopt},
      {"bearish engulfing", {kBullish, ohlc(5.1, 6, 3, 3.8)}, "阴吞"},
      {"dark cloud cover", {kBullish, ohlc(5.2, 6, 3, 4.3)}, "乌云"},
      {"no two-bar pattern after a level bar", {kLevel, ohlc(3.9, 6, 3, 5.2)}, std::nullopt},
      {"a NaN high still allows the two-bar patterns", {kBearish, ohlc(3.9, kNaN, 3, 5.2)}, "阳吞"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(last_label(c.bars), c.label);
  }
}

TEST(CandleScan, TheFirstBarHasNoBarBefore) {
  // Fewer than two bars: nothing, even for a perfect doji.
  EXPECT_TRUE(scan_candle_patterns({}).empty());
  EXPECT_TRUE(scan_candle_patterns(std::vector<BarDto>{ohlc(5, 6, 4, 5)}).empty());
  // Bar 0 is a hanging man or a shooting star, never a hammer, and never a two-bar pattern.
  const auto hits = scan_candle_patterns(std::vector<BarDto>{ohlc(3, 4.4, 1, 4), kNone});
  // kNone brings the list to two bars without adding a hit of its own. The size is asserted
  // because hits[0] is read next.
  ASSERT_EQ(hits.size(), 1U);
  EXPECT_EQ(hits[0], (CandlePattern{0, "吊", "Hanging Man / 上吊线", "bear"}));
  // The same bar is labelled on the next line, where a second bar follows it: the bar count
  // decides here, not the shape.
  EXPECT_EQ(last_label({ohlc(3, 6, 2.9, 4)}), std::nullopt);
  EXPECT_EQ(scan_candle_patterns(std::vector<BarDto>{ohlc(3, 6, 2.9, 4), kNone}).at(0).label, "射");
  // This bar engulfs when it follows kBearish; at index 0 there is no earlier body to cover.
  EXPECT_TRUE(scan_candle_patterns(std::vector<BarDto>{ohlc(3.9, 6, 3, 5.2), kNone}).empty());
}

TEST(CandleScan, CommandRepliesWithTheHitsInBarOrder) {
  bars::Desk desk(&attach_chart_commands);
  // Objects and arrays of five or six numbers; times are not read.
  const json bars = json::array({{{"timeMs", 2}, {"open", 5}, {"high", 6}, {"low", 3}, {"close", 4}},
                                 json::array({1, 3.9, 6, 3, 5.2, 10}),
                                 json::array({0, 5, 5, 5, 5})});
  // The middle bar engulfs the first. The times run 2, 1, 0: sorted by time, the flat bar would
  // come before the engulfing one and the hit would be lost.
  const auto r = desk.call("jvr_compute_candle_patterns", {{"bars", bars}});
  ASSERT_TRUE(r.ok()) << r.data;
  EXPECT_EQ(r.data, R"([{"barIndex":1,"label":"阳吞","name":"Bullish Engulfing / 看涨吞没","bias":"bull"}])");
  EXPECT_EQ(desk.call("jvr_compute_candle_patterns", {{"bars", json::array()}}).data, "[]");

  const std::string bad = "invalid args `bars` for command `jvr_compute_candle_patterns`: ";
  const std::vector<std::pair<json, std::string>> errors = {
      {json::array({json::array({0, 1, 2, 3, 4, 5, 6})}),
       bad + "invalid length 7, expected struct BarDto with 6 elements"},
      {json::array({{{"timeMs", 0}, {"open", 1}, {"high", 2}, {"low", 0}}}), bad + "missing field `close`"},
      {json::array({{{"open", 1}}}), bad + "missing field `timeMs`"},
      {json::array({"bar"}), bad + "invalid type: string \"bar\", expected struct BarDto"},
      {json::array({json::array({0, 1, 2, 0, "1"})}), bad + "invalid type: string \"1\", expected f64"},
      {json::object(), bad + "invalid type: map, expected a sequence"},
  };
  for (const auto& [value, text] : errors) {
    const auto e = desk.call("jvr_compute_candle_patterns", {{"bars", value}});
    ASSERT_FALSE(e.ok()) << value.dump();
    // The error data is itself a JSON string, so it is parsed first to drop the outer quotes and
    // the escapes around values such as "bar".
    EXPECT_EQ(json::parse(e.data).get<std::string>(), text);
  }
}

}  // namespace
}  // namespace vd::chart
