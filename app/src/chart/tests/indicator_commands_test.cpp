/*
 * Checks the indicator commands from JSON arguments to reply text, and the batch reply against
 * slower ways of building the same bytes. The `IndicatorDesk` tests write a small tick file, open
 * it as a session and send commands whose replies and errors are compared with exact text or
 * values. The `IndicatorBatchReply` tests work on 20,000 bars: one compares
 * `indicators_batch_json` with a plain writer kept here, the other compares
 * `compute_indicators_reply` with the outputs computed first and written afterwards. Prices come
 * from fixed formulas, so runs repeat exactly.
 */
#include "chart/indicator_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bars/tests/desk.hpp"
#include "chart/chart_commands.hpp"
#include "common/float_text.hpp"
#include "common/parallel_parts.hpp"
#include "tick_bin/tickbin_writer.hpp"

namespace vd::chart {
namespace {

using nlohmann::json;

// Ticks and bars are timed in nanoseconds, while `startMs` and `endMs` are in milliseconds; kT0Ms
// is this same instant divided by 1,000,000.
constexpr std::int64_t kT0 = 1'704'067'200'000'000'000;  // 2024-01-01 00:00 UTC, a Monday
constexpr std::int64_t kHour = 3'600'000'000'000;
constexpr double kT0Ms = 1'704'067'200'000.0;

// A session of ten hourly bars whose closes are 1, 2, ..., 10 (one tick each).
// As the command reads it from the page's text.
indicators::IndicatorRequest json_to_request(const json& value) {
  // EXPECT is used because ASSERT can't be used in a function that returns a value. A request that
  // fails to read is reported and replaced by a default one, so the caller goes on.
  auto r = read_indicator_request(value);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : indicators::IndicatorRequest{};
}

// Holds one open session for a test and fills in the arguments that the test leaves out. gtest
// builds a new fixture for each test, so no test sees a session opened by another.
class IndicatorDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = dir_ / "EURUSD.tickbin";
    auto w = tickbin::TickbinWriter::create(path, "EURUSD", 5);
    ASSERT_TRUE(w);
    std::vector<tickbin::Tick> ticks;
    // One tick an hour gives each hourly bar a volume of 1 and a close equal to the first price, k
    // + 1. The expected volume and obv values below rest on this.
    for (int k = 0; k < 10; ++k) ticks.push_back({kT0 + k * kHour, k + 1.0, k + 1.0002});
    ASSERT_TRUE(w->append_ticks(ticks));
    // The file must be finished before the desk opens it. finish() is called on an rvalue, so the
    // writer is not used again.
    ASSERT_TRUE(std::move(*w).finish());
    id_ = desk_.open(path);
  }

  // Adds the session id and the 1h timeframe only where the key is absent, so a case can still
  // pass project 99 or a bad label. `args` is taken by value because it is changed here.
  dispatch::Reply call(std::string_view command, json args) {
    if (!args.contains("projectId")) args["projectId"] = id_;
    if (!args.contains("granularity")) args["granularity"] = "1h";
    return desk_.call(command, args);
  }
  // The error text of a failing call.
  std::string error_of(std::string_view command, json args) {
    // A call that succeeds by mistake is reported here with its reply and gives an empty string,
    // so the caller's comparison fails too instead of parsing a reply as an error.
    const auto r = call(command, std::move(args));
    EXPECT_FALSE(r.ok()) << r.data;
    return r.ok() ? "" : json::parse(r.data).get<std::string>();
  }

  // Members are destroyed in reverse order, so the desk goes before the directory that holds its
  // session's file. Keep dir_ declared first.
  vd::testing::TempDir dir_;
  bars::Desk desk_{&attach_chart_commands};
  std::uint64_t id_ = 0;
};

TEST_F(IndicatorDesk, RepliesWithTheLinesOverTheSessionBars) {
  struct Case {
    const char* what;
    json args;
    std::string reply;
  };
  // Worked numbers over closes 1 to 10: an sma of 5 has its first value at index 4, (1+2+3+4+5)/5
  // = 3. Momentum of 8 starts at index 8 with 100 * 9 / 1 = 900, then 100 * 10 / 2 = 500. A start
  // at hour 7 leaves closes 8, 9 and 10, so an sma of 2 gives null, 8.5, 9.5; the null shows that
  // the close of hour 6 is not used.
  const std::vector<Case> cases = {
      {"sma of 5 over 10 bars",
       {{"request", {{"kind", "sma"}, {"period", 5}}}},
       R"({"kind":"sma","length":10,"lines":[{"name":"sma","values":[null,null,null,null,3.0,4.0,5.0,6.0,7.0,8.0]}]})"},
      {"period 0 is accepted and gives nulls",
       {{"request", {{"kind", "sma"}, {"period", 0}}}},
       R"({"kind":"sma","length":10,"lines":[{"name":"sma","values":[null,null,null,null,null,null,null,null,null,null]}]})"},
      {"the request as an array of nine values",
       {{"request", {"momentum", 8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}}},
       R"({"kind":"momentum","length":10,"lines":[{"name":"momentum","values":[null,null,null,null,null,null,null,null,900.0,500.0]}]})"},
      {"a range without data: length 0 and no lines",
       {{"request", {{"kind", "sma"}, {"period", 5}}}, {"startMs", kT0Ms * 2}},
       R"({"kind":"sma","length":0,"lines":[]})"},
      {"start at or after end is an empty range",
       {{"request", {{"kind", "obv"}}}, {"startMs", kT0Ms + 3'600'000}, {"endMs", kT0Ms + 3'600'000}},
       R"({"kind":"obv","length":0,"lines":[]})"},
      {"a window: no earlier bars warm the indicator up",
       {{"request", {{"kind", "sma"}, {"period", 2}}}, {"startMs", kT0Ms + 7 * 3'600'000.0}, {"endMs", nullptr}},
       R"({"kind":"sma","length":3,"lines":[{"name":"sma","values":[null,8.5,9.5]}]})"},
      {"a fractional bound is a float like any other",
       {{"request", {{"kind", "volume"}}}, {"startMs", kT0Ms + 8 * 3'600'000.0 - 0.5}},
       R"({"kind":"volume","length":2,"lines":[{"name":"volume","values":[1.0,1.0]}]})"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure message, since the checks in the loop share the same
    // source lines.
    SCOPED_TRACE(c.what);
    const auto r = call("jvr_compute_indicator", c.args);
    ASSERT_TRUE(r.ok()) << r.data;
    // Compared as text, not as parsed JSON, so key order and number form (3.0, not 3) are fixed as
    // well.
    EXPECT_EQ(r.data, c.reply);
  }
}

TEST_F(IndicatorDesk, ParametersReachTheEngineByKind) {
  // Returns a copy of the lines: the deduced return type is a value, so nothing refers to the
  // parsed reply, which ends with the statement.
  auto lines = [&](json request) {
    const auto r = call("jvr_compute_indicator", {{"request", request}});
    EXPECT_TRUE(r.ok()) << r.data;
    return json::parse(r.data).at("lines");
  };
  // stoch takes `period` for its K window unless `kPeriod` is given.
  const auto by_period = lines({{"kind", "stoch"}, {"period", 4}, {"dPeriod", 3}});
  const auto by_k = lines({{"kind", "stoch"}, {"period", 4}, {"kPeriod", 2}, {"dPeriod", 3}});
  // A window of 4 is first full at index 3, so index 2 is null. With `kPeriod` 2 the first value
  // is already at index 1, which shows that it takes precedence over `period`.
  EXPECT_TRUE(by_period[0]["values"][2].is_null());
  EXPECT_FALSE(by_period[0]["values"][3].is_null());
  EXPECT_FALSE(by_k[0]["values"][1].is_null());
  // envelopes: `stdMult` is the band distance in per cent around the average.
  const auto env = lines({{"kind", "envelopes"}, {"period", 4}, {"stdMult", 2.5}});
  EXPECT_EQ(env[1]["values"][3].get<double>(), 2.5);
  EXPECT_DOUBLE_EQ(env[0]["values"][3].get<double>(), 2.5 * 1.025);
  EXPECT_DOUBLE_EQ(env[2]["values"][3].get<double>(), 2.5 * 0.975);
  // Line names in engine order.
  const auto adx = lines({{"kind", "adx"}, {"period", 2}});
  EXPECT_EQ(adx[0]["name"], "adx");
  EXPECT_EQ(adx[1]["name"], "+di");
  EXPECT_EQ(adx[2]["name"], "-di");
}

TEST_F(IndicatorDesk, AnswersEachFailureWithItsOwnText) {
  // Errors in reading an argument carry this prefix; errors found later, such as a missing
  // parameter or an unknown kind, come back bare.
  const std::string bad_request = "invalid args `request` for command `jvr_compute_indicator`: ";
  struct Case {
    const char* what;
    json args;
    std::string error;
  };
  // Several cases hold more than one mistake to fix the order of the checks: the kind and its
  // parameters, then the timeframe, then the project. The kdj case gives `kPeriod`, so the next
  // one missing, `dPeriod`, is named. A period of 14.0 is refused although it is whole, because
  // JSON keeps it as a floating-point number.
  const std::vector<Case> cases = {
      {"sma without period", {{"request", {{"kind", "sma"}}}}, "missing `period`"},
      {"bb without stdMult", {{"request", {{"kind", "bb"}, {"period", 20}}}}, "missing `stdMult`"},
      {"bb with neither: the first check", {{"request", {{"kind", "bb"}}}}, "missing `period`"},
      {"kdj checks kPeriod, dPeriod, jPeriod", {{"request", {{"kind", "kdj"}, {"kPeriod", 9}}}}, "missing `dPeriod`"},
      {"upper-case kind", {{"request", {{"kind", "SMA"}, {"period", 5}}}}, "unknown indicator kind: SMA"},
      {"a bad kind wins over an unknown project and timeframe",
       {{"request", {{"kind", "x"}}}, {"projectId", 99}, {"granularity", "1H"}}, "unknown indicator kind: x"},
      {"a bad timeframe wins over an unknown project",
       {{"request", {{"kind", "obv"}}}, {"projectId", 99}, {"granularity", "1H"}},
       "invalid granularity: 1H (expected 1m / 5m / 15m / 30m / 1h / 4h / 1d / 1w / 1mn)"},
      {"a timeframe code is no label", {{"request", {{"kind", "obv"}}}, {"granularity", "H4"}},
       "invalid granularity: H4 (expected 1m / 5m / 15m / 30m / 1h / 4h / 1d / 1w / 1mn)"},
      {"no session", {{"request", {{"kind", "obv"}}}, {"projectId", 99}}, "project 99 not found"},
      {"a negative period", {{"request", {{"kind", "sma"}, {"period", -1}}}},
       bad_request + "invalid value: integer `-1`, expected u64"},
      {"a fractional period", {{"request", {{"kind", "sma"}, {"period", 2.5}}}},
       bad_request + "invalid type: floating point `2.5`, expected u64"},
      {"a period written with a fraction", {{"request", {{"kind", "sma"}, {"period", 14.0}}}},
       bad_request + "invalid type: floating point `14.0`, expected u64"},
      {"a request array of eight", {{"request", {"sma", 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}}},
       bad_request + "invalid length 8, expected struct IndicatorRequest with 9 elements"},
      {"a request of another type", {{"request", "sma"}},
       bad_request + "invalid type: string \"sma\", expected struct IndicatorRequest"},
      {"a request without kind", {{"request", {{"period", 5}}}}, bad_request + "missing field `kind`"},
      {"no request", json::object(),
       bad_request + "command jvr_compute_indicator missing required key request"},
      {"startMs of another type", {{"request", {{"kind", "obv"}}}, {"startMs", "0"}},
       "invalid args `startMs` for command `jvr_compute_indicator`: invalid type: string \"0\", expected f64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT lets the remaining cases run after a mismatch.
    EXPECT_EQ(error_of("jvr_compute_indicator", c.args), c.error);
  }
}

TEST_F(IndicatorDesk, BatchesShareOneBarRangeAndFailAsAWhole) {
  const json sma2 = {{"kind", "sma"}, {"period", 2}};
  // One item is an object and the other an array, and both have id 7: ids need not be unique, and
  // the replies follow request order. Starting at hour 8 leaves closes 9 and 10, so the sma of 2
  // ends at 9.5 and obv goes from 0 to 1, adding the second bar's volume of 1 on a rise.
  const auto r = call("jvr_compute_indicators",
                      {{"requests", json::array({{{"id", 7}, {"request", sma2}}, json::array({7, {{"kind", "obv"}}})})},
                       {"startMs", kT0Ms + 8 * 3'600'000.0}});
  ASSERT_TRUE(r.ok()) << r.data;
  EXPECT_EQ(r.data, R"([{"id":7,"output":{"kind":"sma","length":2,"lines":[{"name":"sma","values":[null,9.5]}]}},)"
                    R"({"id":7,"output":{"kind":"obv","length":2,"lines":[{"name":"obv","values":[0.0,1.0]}]}}])");

  const std::string bad = "invalid args `requests` for command `jvr_compute_indicators`: ";
  struct Case {
    const char* what;
    json args;
    std::string error;
  };
  // In the first case item 1 is valid, yet the reply is only the error of item 2: a batch gives no
  // partial result. The empty batches show that the timeframe and the project are checked even
  // when there is nothing to compute.
  const std::vector<Case> cases = {
      {"the second item lacks its period",
       {{"requests", {{{"id", 1}, {"request", sma2}}, {{"id", 2}, {"request", {{"kind", "sma"}}}}}}},
       "missing `period`"},
      {"the first failing item's text, before the project is looked up",
       {{"requests", {{{"id", 1}, {"request", {{"kind", "kdj"}}}}}}, {"projectId", 99}}, "missing `kPeriod`"},
      {"an empty batch still needs a session", {{"requests", json::array()}, {"projectId", 99}},
       "project 99 not found"},
      {"an empty batch still needs a label", {{"requests", json::array()}, {"granularity", "1H"}},
       "invalid granularity: 1H (expected 1m / 5m / 15m / 30m / 1h / 4h / 1d / 1w / 1mn)"},
      {"a negative id", {{"requests", {{{"id", -1}, {"request", sma2}}}}},
       bad + "invalid value: integer `-1`, expected u64"},
      {"a fractional id", {{"requests", {{{"id", 1.5}, {"request", sma2}}}}},
       bad + "invalid type: floating point `1.5`, expected u64"},
      {"an item without id", {{"requests", {{{"request", sma2}}}}}, bad + "missing field `id`"},
      {"an item array of three", {{"requests", {json::array({1, sma2, 3})}}},
       bad + "invalid length 3, expected struct IndicatorBatchRequest with 2 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of("jvr_compute_indicators", c.args), c.error);
  }
  // With a valid session and timeframe, an empty batch succeeds with an empty array.
  const auto empty = call("jvr_compute_indicators", {{"requests", json::array()}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.data, "[]");
}

// A batch has no count limit: only requests times bars is bounded, by memory.
TEST_F(IndicatorDesk, BatchesAreBoundedByMemoryNotByTheirCount) {
  json many = json::array();
  // 1000 requests over ten bars are 10,000 request-bars, far below the default cap of 33,554,432.
  for (std::size_t i = 0; i < 1000; ++i) many.push_back({{"id", i}, {"request", {{"kind", "sma"}, {"period", 2}}}});
  const auto r = call("jvr_compute_indicators", {{"requests", many}});
  // Only the start of the reply is printed on failure, as the whole text holds a thousand outputs.
  ASSERT_TRUE(r.ok()) << r.data.substr(0, 200);
  EXPECT_EQ(json::parse(r.data).size(), 1000u);

  std::vector<IndicatorBatchItem> items(11);
  for (auto& item : items) item.request = json_to_request(json::parse(R"({"kind":"sma","period":2})"));
  // Ten bars: 10 requests fit a budget of 100 request-bars, 11 do not.
  auto fits = compute_indicators_command(desk_.engine(), id_, "1h", std::nullopt, std::nullopt,
                                         std::span(items).first(10), 100);
  // 10 requests times 10 bars is exactly 100, so the limit itself is still allowed.
  ASSERT_TRUE(fits) << (fits ? "" : fits.error());
  // One request more makes 110 request-bars. The small limit is passed in so that the refusal can
  // be tested without a huge session.
  auto over = compute_indicators_command(desk_.engine(), id_, "1h", std::nullopt, std::nullopt, items, 100);
  ASSERT_FALSE(over);
  // Checked against the helper for its argument order (requests, bars, limit) and then against the
  // literal text, so a change of wording in the helper is noticed too.
  EXPECT_EQ(over.error(), indicator_batch_too_large_text(11, 10, 100));
  EXPECT_EQ(over.error(), "indicator batch too large for memory: 11 requests over 10 bars; at most 100 request-bars");
}

// Every kind through the command with extreme parameters: lines of full
// length, numbers or null, never a failure.
TEST_F(IndicatorDesk, EveryKindAnswersWhateverThePeriods) {
  const std::vector<std::string> kinds = {"sma", "ema", "wma", "rsi", "atr", "bb", "macd", "kdj",
                                          "cci", "wr", "stddev", "volume", "obv", "momentum", "roc", "stoch",
                                          "mfi", "price_channel", "envelopes", "ao", "ac", "bulls_bears", "force",
                                          "adx"};
  json requests = json::array();
  std::uint64_t id = 0;
  for (const std::string& kind : kinds) {
    // The periods sit at the edges for ten bars: none, one, exactly the bar count, one more than
    // it, and the largest 64-bit value, where adding even 1 to the period would wrap to 0.
    for (std::uint64_t p : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{10}, std::uint64_t{11},
                            std::numeric_limits<std::uint64_t>::max()}) {
      // A request carries the whole set of parameters, so no kind fails for a missing one. A
      // `stdMult` of -1e308 can push a product past the range of a double; such a value is written
      // as null.
      requests.push_back({{"id", id++},
                          {"request",
                           {{"kind", kind}, {"period", p}, {"stdMult", -1e308}, {"fast", p}, {"slow", 3},
                            {"signal", p}, {"kPeriod", p}, {"dPeriod", p}, {"jPeriod", 1}}}});
    }
  }
  const auto r = call("jvr_compute_indicators", {{"requests", requests}});
  ASSERT_TRUE(r.ok()) << r.data;
  const auto reply = json::parse(r.data);
  // 24 kinds times 5 periods make 120 requests, and as many outputs must come back.
  ASSERT_EQ(reply.size(), requests.size());
  for (const auto& item : reply) {
    // Values that can't be computed must appear as nulls, not shorten the line: it keeps one entry
    // for each of the ten bars.
    for (const auto& line : item["output"]["lines"]) EXPECT_EQ(line["values"].size(), 10U) << item.dump();
  }
}

// One output written the plain way, one number appended after another.
void write_output_plainly(std::string& out, const IndicatorOutput& o) {
  // Kind and line names are copied without escaping, which holds as long as they contain no
  // quotes, backslashes or control characters.
  out += "{\"kind\":\"";
  out += o.kind;
  out += "\",\"length\":" + std::to_string(o.length) + ",\"lines\":[";
  for (std::size_t i = 0; i < o.lines.size(); ++i) {
    // The comma is written before an element, except the first, so an output without lines gives
    // an empty array with no stray comma.
    if (i > 0) out += ',';
    out += "{\"name\":\"";
    out += o.lines[i].name;
    out += "\",\"values\":[";
    for (std::size_t k = 0; k < o.lines[i].values.size(); ++k) {
      if (k > 0) out += ',';
      append_json_number(out, o.lines[i].values[k]);
    }
    out += "]}";
  }
  out += "]}";
}

// The batch reply, byte for byte, against the text written one output after
// another, one number after another, into a string that grows as it goes,
// over every kind on a long bar list (values with many digits, runs of nulls
// at the start of each line). The batch is large enough to be written on
// several threads.
TEST(IndicatorBatchReply, SameBytesAsTheOutputsWrittenOneByOne) {
  std::vector<tickbin::Bar> bars;
  double close = 1.1;
  for (std::int64_t i = 0; i < 20'000; ++i) {
    const double open = close;
    // The factor lies between -100 and 100, so a close moves by at most 0.0001 from its open. For
    // i = 0 it is -100 and the close is 1.0999; for i = 1 it is 80 - 100 = -20.
    close = open + static_cast<double>((i * 7919) % 201 - 100) * 1e-6;
    // The high lies above both open and close and the low below both, so no bar has a range of
    // zero. Volumes cycle through 1 to 50.
    bars.push_back({i * 60'000'000'000, open, std::max(open, close) + 2e-5, std::min(open, close) - 3e-5, close,
                    static_cast<std::uint32_t>(1 + i % 50), 0});
  }
  std::vector<std::pair<std::uint64_t, IndicatorOutput>> outputs;
  // Casting the index reaches all the kinds only while the enum runs from 0 to kIndicatorKindCount
  // - 1 without gaps.
  for (std::size_t k = 0; k < indicators::kIndicatorKindCount; ++k) {
    // One spec serves all kinds, so it fills in the parameters of all of them; a kind reads those
    // it needs.
    const indicators::IndicatorSpec spec{.kind = static_cast<indicators::IndicatorKind>(k), .period = 14, .std_mult = 2,
                                         .percent = 2.5, .fast = 12, .slow = 26, .signal = 9, .k_period = 9,
                                         .d_period = 3, .j_period = 3};
    // The ids run 1, 4, 7 and so on, so a reply that wrote the position instead of the id would
    // differ.
    outputs.emplace_back(k * 3 + 1, run_indicator(bars, spec));
  }
  std::string expected = "[";
  for (const auto& [id, output] : outputs) {
    // The text is longer than the opening bracket once an output has been written, so the first
    // output gets no comma.
    if (expected.size() > 1) expected += ',';
    expected += "{\"id\":" + std::to_string(id) + ",\"output\":";
    write_output_plainly(expected, output);
    expected += '}';
  }
  expected += ']';
  const std::string actual = indicators_batch_json(outputs);
  EXPECT_EQ(actual.size(), expected.size());
  // The texts are compared inside EXPECT_TRUE because EXPECT_EQ would print both on a mismatch,
  // and they hold hundreds of thousands of numbers. The size check before it gives a short first
  // clue.
  EXPECT_TRUE(actual == expected);
  EXPECT_EQ(indicators_batch_json({}), "[]");
  std::string one;
  // The writer for a single output is checked on its own as well, without the array and id around
  // it.
  write_indicator_output(one, outputs.front().second);
  std::string one_plainly;
  write_output_plainly(one_plainly, outputs.front().second);
  EXPECT_TRUE(one == one_plainly);
}

}  // namespace
}  // namespace vd::chart

namespace vd::chart {
namespace {

// The batch reply computed where it is written, byte for byte the reply of
// the outputs computed first, on a session long enough for the threads (every
// kind over 20,000 minutes), and the same errors in the same order.
TEST(IndicatorBatchReply, ComputedWhereWrittenSameBytesAsComputedFirst) {
  vd::testing::TempDir dir;
  bars::Desk desk{&attach_chart_commands};
  const auto path = dir.path() / "EURUSD.tickbin";
  {
    // The writer lives in its own block, so it is finished and destroyed before the session is
    // opened.
    auto w = tickbin::TickbinWriter::create(path, "EURUSD", 5);
    ASSERT_TRUE(w);
    std::vector<tickbin::Tick> ticks;
    double bid = 1.1;
    for (std::int64_t i = 0; i < 20'000; ++i) {
      bid += static_cast<double>((i * 7919) % 201 - 100) * 1e-6;
      // One tick a minute gives 20,000 bars at 1m and, since kT0 is on a five-minute boundary,
      // 4,000 at 5m.
      ticks.push_back({kT0 + i * 60'000'000'000, bid, bid + 0.00015});
    }
    ASSERT_TRUE(w->append_ticks(ticks));
    ASSERT_TRUE(std::move(*w).finish());
  }
  const std::uint64_t id = desk.open(path);
  std::vector<IndicatorBatchItem> items;
  for (std::size_t k = 0; k < indicators::kIndicatorKindCount; ++k) {
    const auto kind = static_cast<indicators::IndicatorKind>(k);
    // The kind goes through its text, as a page would send it. The u suffix stores a number as
    // unsigned, the type the JSON parser gives to a non-negative integer.
    const json request = {{"kind", std::string(indicators::kind_text(kind))},
                          {"period", 14u}, {"stdMult", 2}, {"fast", 12u}, {"slow", 26u}, {"signal", 9u},
                          {"kPeriod", 9u}, {"dPeriod", 3u}, {"jPeriod", 3u}};
    items.push_back({k * 5 + 2, json_to_request(request)});
  }
  std::vector<IndicatorBatchItem> bad = items;
  // Only the eighth item is changed, so valid requests come before the failing one and the batch
  // must still fail as a whole.
  bad[7].request.kind = "nope";
  struct Case {
    const char* what;
    std::string granularity;
    // A view only: `items` and `bad` must outlive the cases and must not be resized after this
    // point.
    std::span<const IndicatorBatchItem> items;
    std::size_t max_request_bars;
    bool ok;
  };
  // The last case allows 24 * 19,999 = 479,976 request-bars where the batch needs 24 * 20,000 =
  // 480,000, so it is too large by one bar for each request.
  const std::vector<Case> cases = {
      {"every kind", "1m", items, kMaxIndicatorRequestBars, true},
      {"a few kinds on fewer bars", "5m", std::span(items).first(3), kMaxIndicatorRequestBars, true},
      {"no requests", "1m", {}, kMaxIndicatorRequestBars, true},
      {"an unknown kind", "1m", bad, kMaxIndicatorRequestBars, false},
      {"an unknown granularity", "7q", items, kMaxIndicatorRequestBars, false},
      {"too many request-bars", "1m", items, 24 * 19'999, false},
  };
  for (const Case& c : cases) {
    // The reference path computes all outputs before any text is written. The call after it takes
    // the same arguments but computes while writing, so a difference in the result comes from that
    // path alone.
    const auto first = compute_indicators_command(desk.engine(), id, c.granularity, std::nullopt, std::nullopt,
                                                  c.items, c.max_request_bars);
    const auto where = compute_indicators_reply(desk.engine(), id, c.granularity, std::nullopt, std::nullopt,
                                                c.items, c.max_request_bars);
    // ASSERT stops the test here, because the code below reads either the value or the error of
    // both results, and reading the wrong one is not valid.
    ASSERT_EQ(first.has_value(), c.ok) << c.what << ": " << (first ? "" : first.error());
    ASSERT_EQ(where.has_value(), c.ok) << c.what;
    if (!c.ok) {
      // Equal texts show that both paths run their checks in the same order and word them alike.
      EXPECT_EQ(where.error(), first.error()) << c.what;
      continue;
    }
    const std::string expected = indicators_batch_json(*first);
    // The reply comes in pieces whose borders don't matter; only their text joined in order has to
    // match.
    const std::string text = joined(*where);
    EXPECT_EQ(text.size(), expected.size()) << c.what;
    EXPECT_TRUE(text == expected) << c.what;
  }
}

}  // namespace
}  // namespace vd::chart
