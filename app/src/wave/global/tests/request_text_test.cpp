// The quick chunk-request reader against the usual one: whatever the quick
// reader answers must be exactly what the usual reader makes of the same text
// (down to the sign of a zero), and it must answer nothing wherever the usual
// reader fails, so that every error keeps the usual reader's text. Also that
// the plain form the page sends does take the quick way, in the dispatcher too.
#include <gtest/gtest.h>

#include <any>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/dispatcher.hpp"
#include "wave/global/command.hpp"
#include "wave/global/request_text.hpp"

namespace vd::wave_global {
namespace {

using nlohmann::json;

// Compares the stored bytes, so 0.0 and -0.0 differ because the sign bit is set in one of them. A
// NaN matches a NaN with the same bits, which == would deny.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// operator== takes -0.0 for 0.0; the readers must not differ even there.
bool identical(const WaveGlobalStructureRequest& a, const WaveGlobalStructureRequest& b) {
  // The == test has to come first: the loops below index b by the sizes of a, which holds only
  // once the two records are known to be equal.
  if (!(a == b) || !same_bits(a.tick_size, b.tick_size)) return false;
  for (std::size_t i = 0; i < a.bars.size(); ++i) {
    const auto &x = a.bars[i], &y = b.bars[i];
    if (!same_bits(x.open, y.open) || !same_bits(x.high, y.high) || !same_bits(x.low, y.low) ||
        !same_bits(x.close, y.close)) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.prior_pivots.size(); ++i) {
    if (!same_bits(a.prior_pivots[i].price, b.prior_pivots[i].price) ||
        !same_bits(a.prior_pivots[i].strength_atr, b.prior_pivots[i].strength_atr)) {
      return false;
    }
  }
  return true;
}

// The invariant, for any text: a quick answer is the usual reader's record.
// Returns whether the quick reader answered.
bool check_agreement(const std::string& text) {
  // Both readers run on the same text, even when the quick one gives no answer, so the comparison
  // below needs no second call.
  const auto quick = read_request_text_quick(text);
  const auto usual = read_request(text);
  // Stepping aside is no failure here. The caller decides from the returned flag whether this text
  // should have been read quickly.
  if (!quick) return false;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
  // bool. That is also why usual is tested again before it is dereferenced.
  EXPECT_TRUE(usual.has_value()) << "quick read a text the usual reader refuses (" << usual.error() << "): " << text;
  if (usual) {
    EXPECT_TRUE(identical(*quick, *usual)) << text;
  }
  return true;
}

// Holds edge values on purpose: the tick count is 2^64 - 1, the largest unsigned 64-bit value, low
// is an integer minus zero, and close has an exponent. Tests that alter a bar search for these
// exact spellings, so a change here has to be repeated there.
const std::string kBar = R"({"timeMs":3600000,"open":1.5,"high":2,"low":-0,"close":1.25e0,"tickCount":18446744073709551615})";
// The time is -2^63, the smallest signed 64-bit value. A null confirmedAtMs takes the optional
// path, and the tests swap it for a number or remove it.
const std::string kPivot =
    R"({"id":"global:standard:1:h","scale":"standard","timeMs":-9223372036854775808,"price":1900.5,"kind":"high",)"
    R"("state":"confirmed","confirmedAtMs":null,"strengthAtr":0.1})";

// Builds the compact form with the keys in a fixed order and no white space. The two parameters
// are raw JSON put in unchecked, so a test can pass something other than a list, such as "{}" for
// the bars.
std::string request_text(const std::string& pivots = "[" + kPivot + "]", const std::string& bars = "[" + kBar + "," + kBar + "]") {
  return R"({"projectId":7,"symbol":"XAUUSD","dataRevision":"rev","cursorIndex":100,"cursorTimeMs":5,)"
         R"("visibleEndExclusiveMs":9,"granularity":"1h","ruleSet":"classic-v4","tickSize":0.01,"chunkStartMs":0,)"
         R"("chunkEndExclusiveMs":9,"priorSourceStartMs":-3,"priorScannedBarCount":0,"priorChunkCount":0,)"
         R"("overlapBarCount":0,"includeDeveloping":true,"reachedHistoryStart":false,"truncated":false,)"
         R"("priorPivots":)" + pivots + R"(,"bars":)" + bars + "}";
}

// Changes the first match and no later one. The default text holds kBar twice, so removing
// "low":-0, spoils the first bar and leaves the second whole. A missing pattern is recorded as a
// test failure, and replace then throws std::out_of_range at npos, so a case can't silently run on
// unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Gives balanced brackets, for example "[[]]" for a depth of 2, so a refusal comes from the depth
// and not from broken syntax.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(GlobalRequestQuickReading, AgreesWithTheUsualReaderOrStepsAside) {
  const std::string base = request_text();
  // Includes the closing brace of the bar, so that a replacement can add keys after tickCount and
  // must close the object itself.
  const std::string bar_tail = R"("tickCount":18446744073709551615})";
  struct Case {
    const char* name;
    std::string text;
    // No row may set this with reads false: check_agreement would report such a quick answer as a
    // failure.
    bool quick;   // the quick reader answers
    bool reads;   // the usual reader reads it
  };
  // The rows come in three groups: read by both readers, left by the quick reader to the usual
  // one, and refused by both. A new form belongs in the group that matches its two flags. Numeric
  // rows sit just past a limit: 18446744073709551616 is 2^64, one too many for tickCount though
  // still readable as a price, and 9223372036854775808 is 2^63, one too many for cursorTimeMs.
  const std::vector<Case> cases = {
      {"plain", base, true, true},
      {"no pivots or bars", request_text("[]", "[]"), true, true},
      {"white space everywhere", " \n{ \"projectId\" :\t7 ," + base.substr(base.find("\"symbol\"")) + "\r\n", true, true},
      {"ruleSet absent (default)", replaced(base, R"("ruleSet":"classic-v4",)", ""), true, true},
      {"priorSourceStartMs absent", replaced(base, R"("priorSourceStartMs":-3,)", ""), true, true},
      {"priorSourceStartMs null", replaced(base, R"("priorSourceStartMs":-3)", R"("priorSourceStartMs":null)"), true, true},
      {"confirmedAtMs absent", replaced(base, R"("confirmedAtMs":null,)", ""), true, true},
      {"confirmedAtMs present", replaced(base, R"("confirmedAtMs":null)", R"("confirmedAtMs":12)"), true, true},
      {"keys in another order", replaced(replaced(base, R"("projectId":7,)", ""), "\"truncated\":false", "\"truncated\":false,\"projectId\":7"), true, true},
      {"pivot with extra scalar keys", replaced(base, R"("kind":"high",)", R"("kind":"high","note":"x","n":1e9,"b":true,"z":null,)"), true, true},
      {"exponent and integer prices", replaced(base, R"("price":1900.5)", R"("price":19005E-1)"), true, true},
      {"-0 as a price reads +0", replaced(base, R"("price":1900.5)", R"("price":-0)"), true, true},
      {"-0.0 as a price keeps its sign", replaced(base, R"("price":1900.5)", R"("price":-0.0)"), true, true},
      // Forms the quick reader leaves to the usual one.
      {"unicode escape in a string", replaced(base, R"("XAUUSD")", R"("XAU\u00e9")"), false, true},
      {"escaped key", replaced(base, R"("symbol")", R"("sym\u0062ol")"), false, true},
      {"raw UTF-8 in a string", replaced(base, R"("XAUUSD")", "\"XAU\xc3\xa9\""), false, true},
      {"granularity as an object", replaced(base, R"("1h")", R"({"1h":null})"), false, true},
      {"bar as an array", request_text("[]", R"([[1,2,3,4,5,6]])"), false, true},
      {"pivot extra key holding an object", replaced(base, R"("kind":"high",)", R"("kind":"high","meta":{"a":1},)"), false, true},
      {"integer too large for u64 as a price", replaced(base, R"("price":1900.5)", R"("price":18446744073709551616)"), false, true},
      {"byte order mark", "\xef\xbb\xbf" + base, false, true},
      // Every kind of error.
      {"not JSON", "{", false, false},
      {"trailing text", base + " x", false, false},
      {"two values", base + base, false, false},
      {"duplicate request key", replaced(base, R"("projectId":7,)", R"("projectId":7,"projectId":7,)"), false, false},
      {"duplicate bar key", replaced(base, bar_tail, R"("tickCount":1,"tickCount":1})"), false, false},
      {"duplicate pivot key", replaced(base, R"("kind":"high",)", R"("kind":"high","kind":"high",)"), false, false},
      {"duplicate ignored pivot key", replaced(base, R"("kind":"high",)", R"("kind":"high","x":1,"x":1,)"), false, false},
      {"unknown request key", replaced(base, R"("projectId":7,)", R"("projectId":7,"extra":1,)"), false, false},
      {"unknown bar key", replaced(base, bar_tail, R"("tickCount":1,"volume":2})"), false, false},
      {"missing required key", replaced(base, R"("cursorIndex":100,)", ""), false, false},
      {"missing bar key", replaced(base, R"("low":-0,)", ""), false, false},
      {"null for a required key", replaced(base, R"("tickSize":0.01)", R"("tickSize":null)"), false, false},
      {"ruleSet null", replaced(base, R"("classic-v4")", "null"), false, false},
      {"string for a number", replaced(base, R"("cursorIndex":100)", R"("cursorIndex":"100")"), false, false},
      {"float for an integer", replaced(base, R"("cursorIndex":100)", R"("cursorIndex":100.0)"), false, false},
      {"negative u64", replaced(base, R"("cursorIndex":100)", R"("cursorIndex":-1)"), false, false},
      {"-0 for a u64", replaced(base, R"("cursorIndex":100)", R"("cursorIndex":-0)"), false, false},
      {"u64 overflow", replaced(base, bar_tail, R"("tickCount":18446744073709551616})"), false, false},
      {"i64 overflow", replaced(base, R"("cursorTimeMs":5)", R"("cursorTimeMs":9223372036854775808)"), false, false},
      {"leading zero", replaced(base, R"("cursorIndex":100)", R"("cursorIndex":0100)"), false, false},
      {"float overflow", replaced(base, R"("price":1900.5)", R"("price":1e400)"), false, false},
      {"bare fraction", replaced(base, R"("tickSize":0.01)", R"("tickSize":.01)"), false, false},
      {"unknown granularity", replaced(base, R"("1h")", R"("2h")"), false, false},
      {"control character in a string", replaced(base, R"("XAUUSD")", "\"XAU\tUSD\""), false, false},
      {"bars not a list", request_text("[]", "{}"), false, false},
      {"request a list", "[" + base + "]", false, false},
      {"nesting past the bound", replaced(base, R"("kind":"high",)", R"("kind":"high","deep":)" + nested(300) + ","), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Checks the usual reader by itself first, so that a wrong expectation in the table shows up
    // separately from a disagreement between the readers. The streamed message is evaluated on
    // failure alone, when a row that should read has an error to show.
    EXPECT_EQ(read_request(c.text).has_value(), c.reads) << (c.reads ? read_request(c.text).error() : "");
    EXPECT_EQ(check_agreement(c.text), c.quick);
  }
}

TEST(GlobalRequestQuickReading, RandomMutationsNeverReadDifferently) {
  const std::string base = request_text(
      "[" + kPivot + "," + replaced(kPivot, R"("confirmedAtMs":null)", R"("confirmedAtMs":7)") + "]",
      "[" + kBar + "," + R"({"timeMs":-1,"open":0.5,"high":1e2,"low":-0.0,"close":3,"tickCount":0})" + "]");
  // If the unmutated text did not read quickly, the mutations would mostly exercise the fallback,
  // so the test stops here.
  ASSERT_TRUE(check_agreement(base));
  // Holds JSON punctuation, digits, the letters of true, false and null, and the byte 0x80, which
  // is not valid UTF-8 by itself. The hex escape ends before the final u because u is no hex
  // digit; a hex digit in that place would be taken into the escape.
  const std::string alphabet = "{}[]:,\"\\-+.0123456789eEtrufalsn \x80u";
  // The standard fixes the output of mt19937 for a given seed, and the draws use % instead of a
  // library distribution, so a failing round comes back on the next run.
  std::mt19937 rng(7103);
  int quick_reads = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // The remainder needs a non-empty text, which the check at the end of the loop body keeps
      // true for the next edit.
      const std::size_t at = rng() % text.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 4) {
        case 0: text[at] = c; break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        // Removes one to four characters; erase stops at the end of the text by itself when fewer
        // remain.
        case 2: text.erase(at, 1 + rng() % 4); break;
        default: {  // repeat a span, which repeats keys and values
          // The span is 1 to 40 characters, cut to what is left after at. Since at is below the
          // size, at least one character remains.
          const std::size_t n = std::min<std::size_t>(1 + rng() % 40, text.size() - at);
          // substr makes a copy first, so inserting into the same string is sound. A span that
          // happens to cover "close":3, yields that key twice, which reaches the duplicate key
          // checks.
          text.insert(at, text.substr(at, n));
        }
      }
      if (text.empty()) text = "{";
    }
    // Traces the whole mutated text, so a failure can be replayed without running the generator
    // again.
    SCOPED_TRACE(text);
    quick_reads += check_agreement(text) ? 1 : 0;
  }
  // Some mutations (digits within numbers, white space) still read quickly.
  EXPECT_GT(quick_reads, 0);
}

// Two dispatchers, one with the quick reader and one without, must answer
// every payload alike and hand the body the same request.
class Desk {
 public:
  // Both kinds of desk register the same type, states and command; the quick flag adds the text
  // reader and nothing else. A difference between two desks can therefore come from that reader
  // alone. The counter is borrowed and must outlive the desk.
  explicit Desk(bool quick, int* quick_answers = nullptr) {
    EXPECT_TRUE(states_.add("engine", std::make_shared<int>(0)));
    EXPECT_TRUE(states_.add("sessions", std::make_shared<int>(0)));
    EXPECT_TRUE(dispatcher_.define_type<WaveGlobalStructureRequest>("WaveGlobalStructureRequest", &read_request_value));
    if (quick) {
      EXPECT_TRUE(dispatcher_.define_text_reader(
          "WaveGlobalStructureRequest",
          [quick_answers](std::string_view payload, std::string_view key) -> std::optional<std::any> {
            // An empty result passes on as nullopt, which leaves the payload to
            // read_request_value. The counter rises after that test, so it counts answers and not
            // attempts.
            auto r = read_request_payload_quick(payload, key);
            if (!r) return std::nullopt;
            if (quick_answers != nullptr) ++*quick_answers;
            return std::any(std::move(*r));
          }));
    }
    // The body captures this, so a Desk must stay at its address once built; a copy would still
    // write to the first one's last.
    EXPECT_TRUE(dispatcher_.attach("jvr_wave_global_structure", [this](const dispatch::Args& a, const dispatch::States&) {
      last = a.get<WaveGlobalStructureRequest>("request");
      return dispatch::Reply::null();
    }));
  }
  dispatch::Reply call(std::string payload) {
    dispatch::Reply out;
    // The callback writes to a local by reference, so it has to run before call returns. Replacing
    // the inline executors with threaded ones would need a wait here.
    dispatcher_.call("jvr_wave_global_structure", std::move(payload), [&](dispatch::Reply r) { out = std::move(r); });
    return out;
  }
  // The request the body received last. It keeps its value until a caller resets it, and stays
  // empty after a reset if the payload never reaches the body.
  std::optional<WaveGlobalStructureRequest> last;

 private:
  // The dispatcher is built from the registry and the two executors, so they are declared before
  // it: members are constructed in this order and destroyed in reverse.
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_;
  dispatch::InlineExecutor pool_;
  dispatch::Dispatcher dispatcher_{states_, serial_, pool_};
};

TEST(GlobalRequestQuickReading, DispatcherAnswersAsWithoutIt) {
  const std::string base = request_text();
  struct Case {
    const char* name;
    std::string payload;
    bool quick;
  };
  // The quick way is expected for an object whose single key is "request", with or without white
  // space around it. Another key, a repeated one or a broken payload must go the usual way, and
  // the replies still have to match.
  const std::vector<Case> cases = {
      {"plain", R"({"request":)" + base + "}", true},
      {"white space around", " { \"request\" : " + base + " }\n", true},
      {"another top-level key", R"({"request":)" + base + R"(,"trace":1})", false},
      {"request twice", R"({"request":)" + base + R"(,"request":)" + base + "}", false},
      {"other key name", R"({"req":)" + base + "}", false},
      {"invalid request", R"({"request":)" + replaced(base, R"("cursorIndex":100,)", "") + "}", false},
      {"not JSON", R"({"request":)", false},
      {"empty payload", "", false},
  };
  int quick_answers = 0;
  Desk with(true, &quick_answers);
  Desk without(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = quick_answers;
    // Without these resets a payload that is refused before the body runs would be judged by the
    // request of the previous row.
    with.last.reset();
    without.last.reset();
    const dispatch::Reply a = with.call(c.payload);
    const dispatch::Reply b = without.call(c.payload);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.data, b.data);
    // ASSERT, because the comparison below dereferences both sides after testing one of them.
    ASSERT_EQ(with.last.has_value(), without.last.has_value());
    if (with.last) {
      EXPECT_TRUE(identical(*with.last, *without.last));
    }
    // Guards against a pass without meaning: if the dispatcher never used the text reader, the
    // replies would still agree, but the count would not move.
    EXPECT_EQ(quick_answers - before, c.quick ? 1 : 0);
  }
}

}  // namespace
}  // namespace vd::wave_global
