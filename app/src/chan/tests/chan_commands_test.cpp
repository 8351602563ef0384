/*
 * Sends requests to the jvr_compute_chan commands through a test::Desk and checks the kind and
 * text of each dispatch::Reply. The helpers at the top build the requests, as JSON values or, for
 * the largest ones, directly as text. Documents are mostly parsed and looked up by key, while
 * refusals and answers that must be equal are mostly compared as whole strings, so key order and
 * wording count there. Each test makes its own Desk and shares only the builders with the others.
 */
#include "chan/chan_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "chan_test_support.hpp"

namespace vd::chan {
namespace {

using nlohmann::json;
using test::Desk;


// Open equals low and close equals high, so the bar is sound whenever low is not above high;
// bar(1, 3, 2) gives a broken envelope. The time is a json value so that a fraction or a string
// can be passed.
json bar(json time_ms, double low = 1, double high = 2) {
  return {{"timeMs", std::move(time_ms)}, {"open", low}, {"high", high}, {"low", low}, {"close", high}};
}

// A zigzag of n bars, 1000 ms apart, with strokes in it.
json zigzag(std::size_t n) {
  json bars = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    // A triangle wave of period 14: bars 0 to 6 have levels 0 to 6, bars 7 to 13 have 7 down to 1,
    // and bar 14 is at 0 again. Neighbouring levels differ by one, so no bar contains the next.
    const double level = static_cast<double>((i / 7) % 2 == 0 ? i % 7 : 7 - i % 7);
    bars.push_back(bar(static_cast<double>(i) * 1000.0, 10 + level, 11 + level));
  }
  return bars;
}

// {"request":{"bars":[n sound bars 1 ms apart],"timeframe":...}} written
// directly: large requests built as JSON values would dominate the test.
std::string large_request(std::size_t n, std::string_view timeframe_json) {
  // The times are the indices 0 to n - 1, strictly increasing at any size. The timeframe goes in
  // as it stands, so the caller supplies its quotes too.
  std::string out = R"({"request":{"bars":[)";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += R"({"timeMs":)" + std::to_string(i) + R"(,"open":1,"high":2,"low":1,"close":2})";
  }
  out += R"(],"timeframe":)";
  out += timeframe_json;
  out += "}}";
  return out;
}

json request(json bars, json timeframe = "1h") { return {{"bars", std::move(bars)}, {"timeframe", std::move(timeframe)}}; }

json error_of(const dispatch::Reply& r) {
  EXPECT_EQ(r.kind, dispatch::Reply::Kind::ErrorRecord) << r.data;
  return json::parse(r.data);
}

TEST(ChanCommands, AnswerTheAnalysisWithTheTrimmedTimeframe) {
  Desk desk;
  const auto r = desk.call("jvr_compute_chan_v1", {{"request", request(zigzag(60), "  4h\t")}});
  ASSERT_EQ(r.kind, dispatch::Reply::Kind::Json) << r.data;
  const auto doc = json::parse(r.data);
  EXPECT_EQ(doc.at("timeframe"), "4h");
  EXPECT_EQ(doc.at("analysis").at("rawBarCount"), 60);
  EXPECT_EQ(doc.at("analysis").at("algorithmVersion"), "chan-v1.0.0");
  EXPECT_FALSE(doc.at("analysis").at("bis").empty());
  EXPECT_EQ(doc.at("analysis").at("momentum").size(), 60u);

  // An empty bar list passes every check and is analysed.
  const auto empty = desk.call("jvr_compute_chan_v2", {{"request", request(json::array())}});
  ASSERT_EQ(empty.kind, dispatch::Reply::Kind::Json) << empty.data;
  EXPECT_EQ(json::parse(empty.data).at("analysis").at("rawBarCount"), 0);
}

TEST(ChanCommands, ErrorRecordsInCheckOrder) {
  json bad_time = zigzag(5);
  // 1e19 lies above the largest signed 64-bit value, about 9.22e18, so the time cannot be held as
  // an integer. The message counts bars from zero.
  bad_time[3]["timeMs"] = 1e19;
  json same_ms = json::array({bar(10.4), bar(10.2)});
  struct Case {
    const char* name;
    const char* command;
    json request;
    const char* code;
    std::string message;
  };
  // The blank timeframe mixes ASCII spaces with U+3000, so trimming has to know Unicode white
  // space. Time order and envelope faults come from the analysis, whose code names the generation;
  // the dev command answers with the V2 code.
  const std::vector<Case> cases = {
      {"blank timeframe", "jvr_compute_chan_v1", request(zigzag(3), " \u3000 "), "CHAN.INVALID_TIMEFRAME",
       "timeframe must not be empty"},
      {"time out of range", "jvr_compute_chan_v1", request(bad_time), "CHAN.INVALID_TIME", "bar 3 has an invalid timeMs"},
      {"times rounding together, v1", "jvr_compute_chan_v1", request(same_ms), "CHAN.ANALYSIS_FAILED",
       "raw bar times must be strictly increasing: index 1"},
      {"times rounding together, v2", "jvr_compute_chan_v2", request(same_ms), "CHAN.V2_ANALYSIS_FAILED",
       "raw bar times must be strictly increasing: index 1"},
      {"broken envelope", "jvr_compute_chan_v2_dev", request(json::array({bar(1, 3, 2)})), "CHAN.V2_ANALYSIS_FAILED",
       "raw bar 0 has an invalid OHLC envelope"},
  };
  Desk desk;
  for (const Case& c : cases) {
    const auto reply = desk.call(c.command, {{"request", c.request}});
    // The record's keys are code, then message.
    EXPECT_EQ(reply.data, json({{"code", c.code}, {"message", c.message}}).dump()) << c.name;
    EXPECT_EQ(reply.kind, dispatch::Reply::Kind::ErrorRecord) << c.name;
  }
}

TEST(ChanCommands, BarLimit) {
  Desk desk;
  // The limit is inclusive: 200000 bars are analysed, 200001 are refused. The reply is searched as
  // text without parsing a document of this size, and a failure prints only its first 200
  // characters.
  const auto at_limit = desk.call_text("jvr_compute_chan_v1", large_request(200'000, R"("1m")"));
  ASSERT_EQ(at_limit.kind, dispatch::Reply::Kind::Json) << at_limit.data.substr(0, 200);
  EXPECT_EQ(at_limit.data.find(R"("rawBarCount":200000)") != std::string::npos, true);
  EXPECT_EQ(desk.call_text("jvr_compute_chan_v2", large_request(200'001, R"("1m")")).data,
            R"({"code":"CHAN.INPUT_TOO_LARGE","message":"Chan input contains 200001 bars; maximum is 200000"})");
  // The timeframe is checked before the count.
  EXPECT_EQ(desk.call_text("jvr_compute_chan_v2", large_request(200'001, R"("  ")")).data,
            R"({"code":"CHAN.INVALID_TIMEFRAME","message":"timeframe must not be empty"})");
}

TEST(ChanCommands, TimesRoundHalfAwayFromZero) {
  Desk desk;
  // Ties tell the rounding rules apart: half to even would turn 2.5 into 2, the same time as for
  // 1.5, and adding a half and flooring would turn -1.5 into -1. Away from zero gives -2, 2 and 3,
  // still strictly increasing.
  const auto r =
      desk.call("jvr_compute_chan_v1", {{"request", request(json::array({bar(-1.5), bar(1.5), bar(2.5)}))}});
  ASSERT_EQ(r.kind, dispatch::Reply::Kind::Json) << r.data;
  const json doc = json::parse(r.data);
  const json& m = doc.at("analysis").at("momentum");
  EXPECT_EQ(m.at(0).at("timeMs"), -2);
  EXPECT_EQ(m.at(1).at("timeMs"), 2);
  EXPECT_EQ(m.at(2).at("timeMs"), 3);
}

TEST(ChanCommands, SettingsAndDecodingFailures) {
  Desk desk;
  const json bars = zigzag(80);
  auto with = [&](json settings) {
    json r = request(bars);
    r["settings"] = std::move(settings);
    return json{{"request", r}};
  };
  const auto five = desk.call("jvr_compute_chan_v1", with(json{{"minBiCombinedSpan", 5}}));
  ASSERT_EQ(five.kind, dispatch::Reply::Kind::Json);
  // No settings, empty settings and a null span all stand for the default of 5, so their answers
  // must equal the explicit one byte for byte.
  for (const json& args : {json{{"request", request(bars)}}, with(json::object()),
                           with(json{{"minBiCombinedSpan", nullptr}})}) {
    EXPECT_EQ(desk.call("jvr_compute_chan_v1", args).data, five.data) << args.dump().substr(0, 80);
  }
  // 3 is the smallest span accepted. 2 decodes well and is refused later by the analysis, so it
  // comes back as an error record, unlike the values below that fail to decode.
  EXPECT_EQ(desk.call("jvr_compute_chan_v1", with(json{{"minBiCombinedSpan", 3}})).kind, dispatch::Reply::Kind::Json);
  const json span2 = error_of(desk.call("jvr_compute_chan_v1", with(json{{"minBiCombinedSpan", 2}})));
  EXPECT_EQ(span2.at("code"), "CHAN.ANALYSIS_FAILED");
  EXPECT_EQ(span2.at("message"), "minimum BI combined-bar span must be at least 3");

  // Decoding failures get the shell's invalid-arguments text, naming the command called.
  struct Case {
    const char* name;
    json args;
  };
  json no_timeframe = json{{"bars", json::array()}};
  json null_tick = request(json::array({bar(1)}));
  // A tickCount may be left out, as bar() does, but may not be null, whereas a null span is
  // accepted above.
  null_tick["bars"][0]["tickCount"] = nullptr;
  json missing_close = request(json::array({bar(1)}));
  missing_close["bars"][0].erase("close");
  const std::vector<Case> cases = {
      {"negative span", with(json{{"minBiCombinedSpan", -1}})},
      {"fractional span", with(json{{"minBiCombinedSpan", 4.5}})},
      {"null settings", with(nullptr)},
      {"missing timeframe", json{{"request", no_timeframe}}},
      {"null tickCount", json{{"request", null_tick}}},
      {"missing close", json{{"request", missing_close}}},
      {"string time", json{{"request", request(json::array({bar("1")}))}}},
      {"no request", json::object()},
  };
  for (const Case& c : cases) {
    for (const char* command : {"jvr_compute_chan_v2", "jvr_compute_chan_v2_dev"}) {
      const auto r = desk.call(command, c.args);
      ASSERT_EQ(r.kind, dispatch::Reply::Kind::Error) << c.name;
      EXPECT_NE(r.data.find("invalid args `request` for command `" + std::string(command) + "`"), std::string::npos)
          << c.name << ": " << r.data;
    }
  }
}

TEST(ChanCommands, TickCountIsIgnoredAndV2DevAnswersLikeV2) {
  Desk desk;
  json bars = zigzag(90);
  json counted = bars;
  for (auto& b : counted) b["tickCount"] = 12.5;
  const auto plain = desk.call("jvr_compute_chan_v2", {{"request", request(bars)}});
  EXPECT_EQ(desk.call("jvr_compute_chan_v2", {{"request", request(counted)}}).data, plain.data);
  EXPECT_EQ(desk.call("jvr_compute_chan_v2_dev", {{"request", request(bars)}}).data, plain.data);
  json bad = request(json::array({bar(2), bar(1)}));
  EXPECT_EQ(desk.call("jvr_compute_chan_v2_dev", {{"request", bad}}).data,
            desk.call("jvr_compute_chan_v2", {{"request", bad}}).data);
  EXPECT_NE(desk.call("jvr_compute_chan_v1", {{"request", request(bars)}}).data, plain.data);
}

TEST(ChanCommands, MangledRequestsAlwaysGetOneAnswer) {
  // Bounded fuzz: byte flips, cuts and insertions in a sound request. Each
  // call must answer exactly once, as a document, an error record or a text.
  const std::string sound = json{{"request", request(zigzag(40))}}.dump();
  Desk desk;
  // A xorshift generator with a fixed start makes the same edits on each run, so a failure can be
  // repeated. The start must not be zero, which would stay zero for good.
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  const char alphabet[] = "{}[]\",:-.0123456789eEnulltruefalse \t";
  for (int round = 0; round < 3000; ++round) {
    std::string text = sound;
    const int edits = 1 + static_cast<int>(next() % 4);
    // An erase takes up to 8 bytes and might empty the text; the check keeps the remainder by
    // text.size() from dividing by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = next() % text.size();
      switch (next() % 3) {
        case 0: text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        case 1: text.erase(at, 1 + next() % 8); break;
        default: text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]); break;
      }
    }
    const auto command = round % 2 == 0 ? "jvr_compute_chan_v1" : "jvr_compute_chan_v2";
    const auto r = desk.call_text(command, text);
    // An edit may leave the request sound, for instance by changing one digit of a price, so a
    // document is a fair answer too.
    if (r.kind == dispatch::Reply::Kind::Json) {
      EXPECT_TRUE(json::accept(r.data)) << text;
    } else if (r.kind == dispatch::Reply::Kind::ErrorRecord) {
      const json e = json::parse(r.data);
      EXPECT_TRUE(e.at("code").is_string() && e.at("message").is_string()) << text;
    } else {
      EXPECT_EQ(r.kind, dispatch::Reply::Kind::Error) << text;
    }
  }
}

}  // namespace
}  // namespace vd::chan
