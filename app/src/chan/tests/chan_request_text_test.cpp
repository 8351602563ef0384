// The quick reading of a Chan request against the usual one: whatever the
// quick reader answers must be exactly the usual reader's record (down to the
// sign of a zero), and it must answer nothing wherever the usual reader fails,
// so that every error keeps the usual reader's text. The plain form the page
// sends takes the quick way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "chan/chan_commands.hpp"

namespace vd::chan {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool identical(const ChanAnalyzeRequest& a, const ChanAnalyzeRequest& b) {
  if (a.timeframe != b.timeframe || a.min_bi_combined_span != b.min_bi_combined_span ||
      a.bars.size() != b.bars.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.bars.size(); ++i) {
    const auto &x = a.bars[i], &y = b.bars[i];
    for (auto [p, q] : {std::pair{x.time_ms, y.time_ms}, {x.open, y.open}, {x.high, y.high}, {x.low, y.low},
                        {x.close, y.close}, {x.tick_count, y.tick_count}}) {
      if (!same_bits(p, q)) return false;
    }
  }
  return true;
}

const std::string kBar = R"({"timeMs":1600000000000,"open":1.5,"high":2,"low":-0,"close":1.25e0,"tickCount":7})";

std::string payload(const std::string& bars = "[" + kBar + "," + kBar + "]",
                    const std::string& settings = R"({"minBiCombinedSpan":5})") {
  return R"({"request":{"timeframe":"1m","bars":)" + bars + R"(,"settings":)" + settings + "}}";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(ChanRequestQuickReading, AgreesWithTheUsualReaderOrStepsAside) {
  const std::string base = payload();
  struct Case {
    const char* name;
    std::string text;
    bool quick;  // the quick reader answers
    bool reads;  // the usual reader reads it
  };
  const std::vector<Case> cases = {
      {"plain", base, true, true},
      {"no bars", payload("[]"), true, true},
      {"settings absent", R"({"request":{"timeframe":"1m","bars":[)" + kBar + "]}}", true, true},
      {"span null", payload("[" + kBar + "]", R"({"minBiCombinedSpan":null})"), true, true},
      {"empty settings", payload("[" + kBar + "]", "{}"), true, true},
      {"other scalar settings", payload("[" + kBar + "]", R"({"strict":true,"minBiCombinedSpan":3,"x":"y"})"), true, true},
      {"white space everywhere", " \n{ \"request\" :\t" + base.substr(base.find('{', 1)) + "\r\n", true, true},
      {"keys in another order", R"({"request":{"settings":{},"bars":[)" + kBar + R"(],"timeframe":" 4h "}})", true, true},
      {"tickCount absent", replaced(base, R"(,"tickCount":7)", ""), true, true},
      {"bar with extra scalar keys", replaced(base, R"("tickCount":7)", R"("tickCount":7,"volume":3,"v":null)"), true, true},
      {"-0 as a price reads +0", base, true, true},
      {"-0.0 keeps its sign", replaced(base, R"("low":-0)", R"("low":-0.0)"), true, true},
      {"exponent", replaced(base, R"("open":1.5)", R"("open":15E-1)"), true, true},
      {"large integer time", replaced(base, "1600000000000", "18446744073709551615"), true, true},
      {"negative time", replaced(base, "1600000000000", "-9223372036854775808"), true, true},
      {"fractional time", replaced(base, "1600000000000", "1600000000000.5"), true, true},
      // Forms the quick reader leaves to the usual one.
      {"unicode escape in the timeframe", replaced(base, R"("1m")", R"("1\u006d")"), false, true},
      {"raw UTF-8 in the timeframe", replaced(base, R"("1m")", "\"1\xc3\xa9\""), false, true},
      {"integer too large for u64 as a price", replaced(base, R"("open":1.5)", R"("open":18446744073709551616)"), false, true},
      {"bar key holding an object", replaced(base, R"("tickCount":7)", R"("tickCount":7,"meta":{"a":1})"), false, true},
      {"unknown request key", replaced(base, R"("timeframe":"1m",)", R"("timeframe":"1m","extra":1,)"), false, true},
      {"other payload key", replaced(base, R"({"request")", R"({"other":1,"request")"), false, true},
      {"settings key holding a list", payload("[" + kBar + "]", R"({"list":[1]})"), false, true},
      // Every kind of error.
      {"not JSON", "{", false, false},
      {"trailing text", base + " x", false, false},
      {"duplicate bar key", replaced(base, R"("tickCount":7)", R"("tickCount":7,"tickCount":7)"), false, false},
      {"duplicate extra bar key", replaced(base, R"("tickCount":7)", R"("tickCount":7,"v":1,"v":1)"), false, false},
      {"duplicate request key", replaced(base, R"("timeframe":"1m",)", R"("timeframe":"1m","timeframe":"1m",)"), false, false},
      {"duplicate setting", payload("[" + kBar + "]", R"({"minBiCombinedSpan":3,"minBiCombinedSpan":3})"), false, false},
      {"missing bar key", replaced(base, R"("high":2,)", ""), false, false},
      {"missing timeframe", replaced(base, R"("timeframe":"1m",)", ""), false, false},
      {"missing bars", R"({"request":{"timeframe":"1m"}})", false, false},
      {"tickCount null", replaced(base, R"("tickCount":7)", R"("tickCount":null)"), false, false},
      {"string for a price", replaced(base, R"("open":1.5)", R"("open":"1.5")"), false, false},
      {"settings null", payload("[" + kBar + "]", "null"), false, false},
      {"span as a float", payload("[" + kBar + "]", R"({"minBiCombinedSpan":5.0})"), false, false},
      {"negative span", payload("[" + kBar + "]", R"({"minBiCombinedSpan":-1})"), false, false},
      {"timeframe a number", replaced(base, R"("1m")", "1"), false, false},
      {"bars not a list", payload("{}"), false, false},
      {"bar as a list", payload("[[1,2,3,4,5]]"), false, false},
      {"leading zero", replaced(base, R"("open":1.5)", R"("open":01.5)"), false, false},
      {"float overflow", replaced(base, R"("open":1.5)", R"("open":1e400)"), false, false},
      {"request a list", R"({"request":[]})", false, false},
      {"no request", "{}", false, false},
  };
  for (const Case& c : cases) {
    const auto quick = read_chan_request_payload_quick(c.text, "request");
    const auto usual = read_chan_request_payload(c.text, "request");
    EXPECT_EQ(quick.has_value(), c.quick) << c.name;
    EXPECT_EQ(usual.has_value(), c.reads) << c.name << ": " << (usual ? "" : usual.error());
    if (quick && usual) {
      EXPECT_TRUE(identical(*quick, *usual)) << c.name;
    }
  }
}

// Every prefix of a plain request is either refused by both or, for none of
// them, read by the quick reader alone.
TEST(ChanRequestQuickReading, TruncatedTextsAreLeftToTheUsualReader) {
  const std::string base = payload();
  for (std::size_t n = 0; n < base.size(); ++n) {
    const std::string cut = base.substr(0, n);
    EXPECT_FALSE(read_chan_request_payload_quick(cut, "request")) << cut;
    EXPECT_FALSE(read_chan_request_payload(cut, "request")) << cut;
  }
}

}  // namespace
}  // namespace vd::chan
