// The multi-timeframe commands behind a real dispatcher: the node forests of
// a two- and a three-timeframe run against goldens, the document's shape,
// and the command errors in their order. Set VD_UPDATE_GOLDEN=1 to write the
// goldens afresh after a deliberate change.
#include <gtest/gtest.h>

#include <functional>
#include <unordered_map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chan/chan_commands.hpp"
#include "chan_core/testing/walk.hpp"
#include "chan_test_support.hpp"

namespace vd::chan {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::Desk;
using test::expect_golden;

constexpr std::int64_t kMinute = 60'000;


// The same seed on each call makes a shorter walk repeatable too. The start time is left at the
// walk's default, and the document shape test relies on it: its 400 bars must end at minute 400.
json walk_bars(std::size_t n) {
  json bars = json::array();
  for (const auto& b : chan_core::testing::random_walk(n, 0x2545F4914F6CDD1Dull)) {
    bars.push_back({{"timeMs", b.time_ms}, {"open", b.open}, {"high", b.high}, {"low", b.low}, {"close", b.close}});
  }
  return bars;
}

json spec(std::string id, std::int64_t duration) { return {{"id", std::move(id)}, {"durationMs", duration}}; }

// A null higher, passed as json(), leaves the key out of the request, while an empty array is sent
// as it is. The last test needs the two to stay distinct.
json mtf_request(json bars, json base, json higher) {
  json r = {{"bars", std::move(bars)}, {"baseTimeframe", std::move(base)}};
  if (!higher.is_null()) r["higherTimeframes"] = std::move(higher);
  return {{"request", std::move(r)}};
}

// The forest without the fractals: one line per node, children indented
// under their parents, roots in their order.
std::string forest(const ordered_json& analysis) {
  // Holds pointers into the analysis, so it must not outlive the argument or see its nodes change.
  std::unordered_map<std::string, const ordered_json*> by_id;
  for (const auto& n : analysis.at("nodes")) by_id.emplace(n.at("id").get<std::string>(), &n);
  std::ostringstream out;
  std::size_t fractals = 0;
  // Each comparison adds 0 or 1. Fractals get no lines of their own, so this count is what shows a
  // change in their number.
  for (const auto& n : analysis.at("nodes")) fractals += n.at("kind") == "fractal";
  out << "frames";
  for (const auto& f : analysis.at("frames")) {
    out << " " << f.at("timeframe").at("id").get<std::string>() << ":" << f.at("bars").size();
  }
  out << " nodes " << analysis.at("nodes").size() << " fractals " << fractals << "\n";
  // A std::function, since the lambda has to call itself by name. It ends only if the child links
  // have no cycle. Returning on a fractal also skips anything beneath it.
  std::function<void(const ordered_json&, int)> write = [&](const ordered_json& n, int depth) {
    if (n.at("kind") == "fractal") return;
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << n.at("id").get<std::string>() << " "
        << n.at("state").get<std::string>() << " [" << n.at("sourceRange").at("startRawIndex") << ","
        << n.at("sourceRange").at("endRawIndex") << "]";
    // A null link state, as a node without a parent may have, adds nothing to the line.
    if (!n.at("parentLinkState").is_null()) out << " " << n.at("parentLinkState").get<std::string>();
    out << "\n";
    // Looking the child up with at() throws if an id in childrenIds has no node, so a dangling
    // link fails the test. A child at depth 2 is indented by four spaces.
    for (const auto& c : n.at("childrenIds")) write(*by_id.at(c.get<std::string>()), depth + 1);
  };
  for (const auto& r : analysis.at("rootNodeIds")) write(*by_id.at(r.get<std::string>()), 0);
  return out.str();
}


// Uses EXPECT because ASSERT cannot return from a function that yields a value. After a wrong
// reply kind the code goes on, and parse or at() throws if there is no analysis to read. The 300
// characters keep a long reply out of the failure message.
ordered_json analysis_of(const dispatch::Reply& r) {
  EXPECT_EQ(r.kind, dispatch::Reply::Kind::Json) << r.data.substr(0, 300);
  return ordered_json::parse(r.data).at("analysis");
}

TEST(ChanMtf, TwoTimeframeForestMatchesTheGolden) {
  Desk desk;
  const auto a = analysis_of(desk.call("jvr_compute_chan_v2_mtf",
                                       mtf_request(walk_bars(3000), spec("1m", kMinute), {spec("5m", 5 * kMinute)})));
  expect_golden(forest(a), "mtf_two_frames_v2.txt");
}

TEST(ChanMtf, ThreeTimeframeForestMatchesTheGolden) {
  Desk desk;
  // Listed longest first: the frames still come shortest first.
  const auto a = analysis_of(desk.call(
      "jvr_compute_chan_v1_mtf",
      mtf_request(walk_bars(3000), spec("1m", kMinute), {spec("15m", 15 * kMinute), spec("5m", 5 * kMinute)})));
  expect_golden(forest(a), "mtf_three_frames_v1.txt");
}

TEST(ChanMtf, DocumentShape) {
  Desk desk;
  const auto a = analysis_of(desk.call("jvr_compute_chan_v2_dev_mtf",
                                       mtf_request(walk_bars(400), spec("1m", kMinute), {spec("5m", 5 * kMinute)})));
  std::vector<std::string> keys;
  // ordered_json keeps the keys as they were written, so this comparison pins their order as well
  // as their names. Plain json would sort them and hide a change of order.
  for (const auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "algorithmVersion", "ruleProfile", "baseTimeframe",
                                            "frames", "nodes", "rootNodeIds"}));
  EXPECT_EQ(a.at("algorithmVersion"), "chan-v2.0.0-dev");
  const auto& frame = a.at("frames").at(0);
  EXPECT_EQ(frame.at("timeframe"), ordered_json::parse(R"({"id":"1m","durationMs":60000})"));
  // The version must reach both the outer document and the analysis nested in each frame; here the
  // first frame stands for them.
  EXPECT_EQ(frame.at("analysis").at("algorithmVersion"), "chan-v2.0.0-dev");
  const auto& last = frame.at("bars").back();
  // Raw indices count from 0, so the last of 400 bars is 399. It covers minute 399, and its
  // exclusive end is 400 * 60000 = 24000000.
  EXPECT_EQ(last.at("sourceRange").at("startRawIndex"), 399);
  EXPECT_EQ(last.at("sourceTimeRange").at("endTimeMsExclusive"), 400 * kMinute);
  std::vector<std::string> node_keys;
  for (const auto& [k, v] : a.at("nodes").at(0).items()) node_keys.push_back(k);
  EXPECT_EQ(node_keys, (std::vector<std::string>{"id", "structureId", "timeframe", "timeframeDurationMs", "kind",
                                                 "direction", "state", "sourceRange", "sourceTimeRange", "parentId",
                                                 "parentLinkState", "childrenIds", "evidence"}));
  // Ids the page chose are escaped wherever they appear.
  const auto quoted = analysis_of(desk.call("jvr_compute_chan_v1_mtf",
                                            mtf_request(walk_bars(400), spec("1\"m", kMinute), json())));
  EXPECT_EQ(quoted.at("baseTimeframe"), "1\"m");
  // rfind with position 0 can match only at the start, which makes this a prefix test. The id
  // carries the quote from the timeframe, so an unescaped one would already have broken the parse.
  EXPECT_EQ(quoted.at("nodes").at(0).at("id").get<std::string>().rfind("chan-mtf-v1-1\"m-fractal-", 0), 0u);
}

// Some cases carry several faults at once, and the code that comes back shows which check ran
// first. The bad time case also has a blank id and a zero duration, yet the time is reported.
TEST(ChanMtf, ErrorsInCheckOrder) {
  Desk desk;
  struct Case {
    const char* name;
    json args;
    std::string v1_code;
    std::string message;
  };
  json bad_time = walk_bars(10);
  // Far beyond the int64 range, so no millisecond value exists for it. The index 4 has to reappear
  // in the message.
  bad_time[4]["timeMs"] = 1e300;
  json bad_bar = walk_bars(10);
  bad_bar[4]["high"] = -5;
  std::vector<json> seventeen;
  // Runs from 2m to 18m, which is 17 entries. They need not divide one another: 3m is no multiple
  // of 2m, and the request is still answered.
  for (int i = 2; i <= 18; ++i) seventeen.push_back(spec(std::to_string(i) + "m", i * kMinute));
  const std::vector<Case> cases = {
      {"a blank base id is the run's error", mtf_request(walk_bars(10), spec("  ", kMinute), json()),
       "CHAN.MTF_ANALYSIS_FAILED", "timeframe id must not be empty"},
      {"a zero duration passes decoding", mtf_request(walk_bars(10), spec("1m", 0), json()), "CHAN.MTF_ANALYSIS_FAILED",
       "timeframe duration must be positive: 0"},
      {"a bad time before the timeframes", mtf_request(bad_time, spec(" ", 0), json()), "CHAN.INVALID_TIME",
       "bar 4 has an invalid timeMs"},
      {"a bad bar after the timeframes", mtf_request(bad_bar, spec("1m", kMinute), {spec("5m", 5 * kMinute)}),
       "CHAN.MTF_ANALYSIS_FAILED", "raw bar 4 has an invalid OHLC envelope"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v1 = desk.call("jvr_compute_chan_v1_mtf", c.args);
    // An ErrorRecord carries JSON with a code and a message, while the decoding failures further
    // down come back as plain Error text.
    ASSERT_EQ(v1.kind, dispatch::Reply::Kind::ErrorRecord) << v1.data;
    const json e = json::parse(v1.data);
    EXPECT_EQ(e.at("code"), c.v1_code);
    EXPECT_EQ(e.at("message"), c.message);
    // Only the failure of the run itself has a separate code in the second generation. Input codes
    // such as CHAN.INVALID_TIME are shared.
    const std::string v2_code = c.v1_code == "CHAN.MTF_ANALYSIS_FAILED" ? "CHAN.V2_MTF_ANALYSIS_FAILED" : c.v1_code;
    // For these two commands the code alone is compared, not the message.
    for (const char* command : {"jvr_compute_chan_v2_mtf", "jvr_compute_chan_v2_dev_mtf"}) {
      EXPECT_EQ(json::parse(desk.call(command, c.args).data).at("code"), v2_code) << command;
    }
  }
  // The number of higher timeframes is not limited.
  EXPECT_EQ(desk.call("jvr_compute_chan_v1_mtf", mtf_request(walk_bars(10), spec("1m", kMinute), seventeen)).kind,
            dispatch::Reply::Kind::Json);
  // More than the bar limit, before anything else.
  json many = json::array();
  // Counts 0 to 200000, one bar over the limit. The blank id and zero duration sent with them are
  // faults too, so the expected code shows that the size is checked ahead of them.
  for (int i = 0; i < 200'001; ++i) many.push_back({{"timeMs", i}, {"open", 1}, {"high", 1}, {"low", 1}, {"close", 1}});
  EXPECT_EQ(json::parse(desk.call("jvr_compute_chan_v1_mtf", mtf_request(many, spec("", 0), json())).data).at("code"),
            "CHAN.INPUT_TOO_LARGE");
  // Decoding failures name the command called.
  for (const json& request :
       {json{{"request", {{"bars", json::array()}}}},
        json{{"request", {{"bars", json::array()}, {"baseTimeframe", {{"id", "1m"}, {"durationMs", 1.5}}}}}},
        json{{"request", {{"bars", json::array()}, {"baseTimeframe", {{"id", "1m"}}}}}},
        json{{"request", {{"bars", json::array()}, {"baseTimeframe", spec("1m", kMinute)}, {"higherTimeframes", 5}}}},
        json{{"request", {{"bars", json::array()}, {"baseTimeframe", spec("1m", kMinute)}, {"settings", 1}}}}}) {
    // The five requests fail on a missing base timeframe, a fractional duration, a missing
    // duration, a number for the higher timeframes and a number for settings. The empty bars are
    // not what gets reported.
    for (const char* command : {"jvr_compute_chan_v2_mtf", "jvr_compute_chan_v2_dev_mtf"}) {
      const auto r = desk.call(command, request);
      ASSERT_EQ(r.kind, dispatch::Reply::Kind::Error) << request.dump();
      // Searches for the opening phrase only, leaving the detail that follows it free to change.
      EXPECT_NE(r.data.find("invalid args `request` for command `" + std::string(command) + "`"), std::string::npos)
          << r.data;
    }
  }
}

TEST(ChanMtf, HigherTimeframesAbsentOrEmptyAnswerAlike) {
  Desk desk;
  const auto absent = desk.call("jvr_compute_chan_v1_mtf", mtf_request(walk_bars(300), spec("1m", kMinute), json()));
  const auto empty =
      desk.call("jvr_compute_chan_v1_mtf", mtf_request(walk_bars(300), spec("1m", kMinute), json::array()));
  ASSERT_EQ(absent.kind, dispatch::Reply::Kind::Json);
  // Compares the raw reply text, so ids, key order and number formatting must agree too, not just
  // the parsed values.
  EXPECT_EQ(absent.data, empty.data);
}

}  // namespace
}  // namespace vd::chan
