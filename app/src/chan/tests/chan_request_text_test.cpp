// The quick reading of a Chan request against the usual one: whatever the
// quick reader answers must be exactly the usual reader's record (down to the
// sign of a zero), and it must answer nothing wherever the usual reader fails,
// so that every error keeps the usual reader's text. The plain form the page
// sends takes the quick way.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "chan/chan_commands.hpp"

namespace vd::chan {
namespace {

// Compares the stored bytes, so +0 and -0 differ although == calls them equal, and two NaNs with
// the same bits match.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The bar counts are compared before the loop, so indexing b.bars with a's positions stays in
// range; bars are then compared in order, and the first difference ends the comparison.
bool identical(const ChanAnalyzeRequest& a, const ChanAnalyzeRequest& b) {
  if (a.timeframe != b.timeframe || a.min_bi_combined_span != b.min_bi_combined_span ||
      a.bars.size() != b.bars.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.bars.size(); ++i) {
    const auto &x = a.bars[i], &y = b.bars[i];
    // The first element spells out std::pair because the list's type is deduced from it; the bare
    // braces after it then convert to that same pair type.
    for (auto [p, q] : {std::pair{x.time_ms, y.time_ms}, {x.open, y.open}, {x.high, y.high}, {x.low, y.low},
                        {x.close, y.close}, {x.tick_count, y.tick_count}}) {
      if (!same_bits(p, q)) return false;
    }
  }
  return true;
}

// The values cover several number forms at once: a plain integer, a fraction, a minus zero without
// a fraction and an exponent. The cases below find these spellings by text search, so changing a
// literal here means changing the cases that replace it.
const std::string kBar = R"({"timeMs":1600000000000,"open":1.5,"high":2,"low":-0,"close":1.25e0,"tickCount":7})";

// Both arguments are pasted in as raw JSON text without a check, which lets a case put null, an
// object or a broken list where bars or settings belong. With no arguments it gives two equal bars
// and a span of 5.
std::string payload(const std::string& bars = "[" + kBar + "," + kBar + "]",
                    const std::string& settings = R"({"minBiCombinedSpan":5})") {
  return R"({"request":{"timeframe":"1m","bars":)" + bars + R"(,"settings":)" + settings + "}}";
}

// Only the first match is changed, so an edit to the two-bar payload touches its first bar and
// leaves the second plain. If `from` is absent, the expectation reports it and replace then throws
// std::out_of_range for npos, so a case cannot go on with unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// The two flags take three combinations in the table below: both readers answer, only the usual
// one does, or neither does. A quick answer without a usual one would break the agreement that the
// tests check.
struct Case {
  const char* name;
  std::string text;
  bool quick;  // the quick reader answers
  bool reads;  // the usual reader reads it
};

// The table is built afresh on each call and feeds two tests, so a case added here is checked
// against the usual reader and also with its bars read in parts. Integer limits are tried at their
// edges: 18446744073709551615 and -9223372036854775808 go the quick way as times, while
// 18446744073709551616 as a price is left to the usual reader, which does read it.
std::vector<Case> reading_cases() {
  // The search for '{' from position 1 in the white space case finds the request object's own
  // brace; the text before it is dropped and written again with spaces, a tab and line breaks.
  const std::string base = payload();
  return {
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
}

TEST(ChanRequestQuickReading, AgreesWithTheUsualReaderOrStepsAside) {
  for (const Case& c : reading_cases()) {
    const auto quick = read_chan_request_payload_quick(c.text, "request");
    const auto usual = read_chan_request_payload(c.text, "request");
    // These expectations do not stop the loop, so one run reports every case that disagrees. They
    // pin which way a case goes: a quick reader that stepped aside for a plain form would return
    // no wrong record, yet fail here.
    EXPECT_EQ(quick.has_value(), c.quick) << c.name;
    EXPECT_EQ(usual.has_value(), c.reads) << c.name << ": " << (usual ? "" : usual.error());
    // Records can be compared only where both answered; the flags above already cover the other
    // outcomes.
    if (quick && usual) {
      EXPECT_TRUE(identical(*quick, *usual)) << c.name;
    }
  }
}

// Bar i gets its own time, 60000 ms after the one before, so a lost, doubled or misplaced bar
// shows up in the comparison. Bar 3, for example, has time 1600000180000, open 1.3 and tickCount
// 3. `extra` lands between close and tickCount and must bring its own leading comma.
std::string bars_text(std::size_t n, const std::string& extra = "") {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += R"({"timeMs":)" + std::to_string(1600000000000 + 60000 * i) + R"(,"open":1.)" + std::to_string(i) +
           R"(,"high":2,"low":1,"close":1.5)" + extra + R"(,"tickCount":)" + std::to_string(i % 7) + "}";
  }
  return out + "]";
}

// A bars array read in parts on several threads gives exactly the record of
// one reading in order, wherever the cuts fall: inside strings that look like
// the start of a bar, past the array's end, or into a fault that the reading
// in order refuses too.
TEST(ChanRequestQuickReading, BarsReadInPartsGiveTheRecordOfOneReading) {
  std::vector<Case> cases = reading_cases();
  // Sixty bars give the cuts many places to fall. In the white space case the inner replacement
  // changes the first boundary between bars, so the outer one finds the second boundary, and the
  // two get different spacing.
  const std::string many = bars_text(60);
  // Each with whether the quick reader takes it.
  for (auto [name, text, quick] : std::vector<std::tuple<const char*, std::string, bool>>{
           {"many bars", payload(many), true},
           {"white space between bars", payload(replaced(replaced(many, "},{", "} ,\n\t{"), "},{", "}\r\n,{")), true},
           {"strings holding a bar's start", payload(bars_text(40, R"(,"note":"},{")")), true},
           {"keys holding a bar's start", payload(bars_text(30, R"(,"x},{":1,"y},{\"":2)")), false},
           {"plain keys holding a bar's start", payload(bars_text(30, R"(,"x},{":1,"},{timeMs":2)")), true},
           {"bars before the settings", R"({"request":{"bars":)" + many + R"(,"settings":{"a":"},{"},"timeframe":"1m"}})",
            true},
           {"a fault in the last bar",
            payload(replaced(many, R"("tickCount":3})", R"("tickCount":3,"tickCount":3})")), false},
           {"a fault in a middle bar", payload(replaced(many, R"("high":2)", R"("high":02)")), false},
           {"the array cut short", payload(many).substr(0, payload(many).size() - 40), false},
       }) {
    // The largest std::size_t as the threshold keeps the text below it, which gives the reading in
    // one go that the parts are measured against.
    const auto one = read_chan_request_payload_quick(text, "request", {.parallel_from_bytes = std::size_t(-1)});
    EXPECT_EQ(one.has_value(), quick) << name;
    // The last flag merely repeats `quick`, since the loop below uses only the name and the text.
    // `text` belongs to the loop's own copy of the tuple and is not used again, so it can be
    // moved.
    cases.push_back({name, std::move(text), quick, quick});
  }
  for (const Case& c : cases) {
    // Refused cases run through the loop too: a fault must stay a refusal wherever the cuts fall,
    // and must not turn into a shorter record.
    const auto one = read_chan_request_payload_quick(c.text, "request", {.parallel_from_bytes = std::size_t(-1)});
    // A bar from bars_text takes about 78 characters, so parts of 1, 7 and 40 bytes are shorter
    // than one bar, 97 is a little longer, and 300 and 1000 span several.
    for (const std::size_t part : {1, 7, 40, 97, 300, 1000}) {
      for (const unsigned threads : {1u, 3u}) {
        // A threshold of 0 lets even the shortest case qualify for reading in parts.
        const auto parts = read_chan_request_payload_quick(
            c.text, "request", {.parallel_from_bytes = 0, .part_bytes = part, .threads = threads});
        // This must be an ASSERT: the comparison below dereferences `parts` after testing only
        // `one`.
        ASSERT_EQ(parts.has_value(), one.has_value()) << c.name << " part " << part;
        if (one) {
          EXPECT_TRUE(identical(*parts, *one)) << c.name << " part " << part;
        }
      }
    }
  }
}

// The page's large requests take the parts on their own (the default sizes)
// and read to the same record.
TEST(ChanRequestQuickReading, LargeRequestsReadInPartsByDefault) {
  const std::string text = payload(bars_text(20'000));
  // Guards the test itself: if the default threshold rose above this text's size, the second
  // reading would no longer go in parts and the comparison would prove nothing.
  ASSERT_GT(text.size(), ChanBarsReading{}.parallel_from_bytes);
  const auto one = read_chan_request_payload_quick(text, "request", {.parallel_from_bytes = std::size_t(-1)});
  const auto parts = read_chan_request_payload_quick(text, "request");
  ASSERT_TRUE(one && parts);
  EXPECT_EQ(parts->bars.size(), 20'000u);
  EXPECT_TRUE(identical(*parts, *one));
}

// Every prefix of a plain request is either refused by both or, for none of
// them, read by the quick reader alone.
TEST(ChanRequestQuickReading, TruncatedTextsAreLeftToTheUsualReader) {
  const std::string base = payload();
  // Runs from the empty text up to one character short of the whole. The payload ends with the
  // brace that closes its outermost object, so every one of these prefixes is incomplete JSON.
  for (std::size_t n = 0; n < base.size(); ++n) {
    const std::string cut = base.substr(0, n);
    EXPECT_FALSE(read_chan_request_payload_quick(cut, "request")) << cut;
    EXPECT_FALSE(read_chan_request_payload(cut, "request")) << cut;
  }
}

}  // namespace
}  // namespace vd::chan
