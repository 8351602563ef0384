/*
 * Fixes the exact text of a project record and the way it is read back. Golden strings pin the key
 * order, defaults and both layouts, and a run over random records checks that writing and reading
 * are inverse. The remaining tests cover number and text forms, values kept as raw JSON, the wave
 * settings with their typed and preserved states, and the reader's error messages with positions.
 * Because members are matched as text, reordering keys or changing number formatting breaks these
 * tests even when the JSON means the same.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/float_text.hpp"
#include "project/record.hpp"
#include "test_records.hpp"

namespace vd::project {
namespace {

using Json = nlohmann::json;

// The text written for a record that sets nothing but its data path. Floating-point members keep
// ".0" while integers do not, unset granularities are null, and there is no "wave" member.
const char* const kMinimalCompact =
    R"({"version":1,"tickbinPath":"x","accountSettings":{"initialBalance":10000.0,"positionMode":"hedging",)"
    R"("costModel":{"contractSize":100000.0,"leverage":100.0,"commissionPerLotSide":0.0,"slippagePoints":0.0,)"
    R"("swapLongPerLot":0.0,"swapShortPerLot":0.0,"tripleSwapWeekday":3,"pointSize":0.00001,"stopOutLevel":50.0}},)"
    R"("cursor":0,"tradeLog":[],"ui":{"shapes":[],"journal":[],"bookmarks":[],"priceAlerts":[],"reminders":[],)"
    R"("ocoPairs":[],"pendingProtections":[],"risk":{},"indicators":[],"structureLayers":{},)"
    R"("externalTradeHistory":[],"equityCurve":[],"session":{},"granularity":null,"secondaryGranularity":null,)"
    R"("tickTraceEnabled":true,"showTradeMarkers":false},"updatedAtMs":0})";

// The same record with two-space indentation and a space after each colon. Empty arrays and
// objects stay on one line.
const char* const kMinimalPretty = R"({
  "version": 1,
  "tickbinPath": "x",
  "accountSettings": {
    "initialBalance": 10000.0,
    "positionMode": "hedging",
    "costModel": {
      "contractSize": 100000.0,
      "leverage": 100.0,
      "commissionPerLotSide": 0.0,
      "slippagePoints": 0.0,
      "swapLongPerLot": 0.0,
      "swapShortPerLot": 0.0,
      "tripleSwapWeekday": 3,
      "pointSize": 0.00001,
      "stopOutLevel": 50.0
    }
  },
  "cursor": 0,
  "tradeLog": [],
  "ui": {
    "shapes": [],
    "journal": [],
    "bookmarks": [],
    "priceAlerts": [],
    "reminders": [],
    "ocoPairs": [],
    "pendingProtections": [],
    "risk": {},
    "indicators": [],
    "structureLayers": {},
    "externalTradeHistory": [],
    "equityCurve": [],
    "session": {},
    "granularity": null,
    "secondaryGranularity": null,
    "tickTraceEnabled": true,
    "showTradeMarkers": false
  },
  "updatedAtMs": 0
})";

// EXPECT does not stop the caller, so a failed read returns a default record instead of
// dereferencing an error.
ProjectDiskState read(std::string_view text) {
  auto r = ProjectDiskState::deserialize(text);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? std::move(*r) : ProjectDiskState{};
}

// As with read, a failure is reported here and the caller goes on with an empty string.
std::string write(const ProjectDiskState& s, JsonLayout layout = JsonLayout::Compact) {
  auto r = s.serialize(layout);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : std::string();
}

TEST(RecordGolden, MinimalRecordReadsWithDefaultsAndWritesBothLayouts) {
  const ProjectDiskState s = read(R"({"tickbinPath":"x"})");
  // Members absent from the text must equal those of a record built in memory, so the reader and
  // the struct share one set of defaults.
  EXPECT_EQ(s, ProjectDiskState{.tickbin_path = "x"});
  EXPECT_EQ(write(s, JsonLayout::Compact), kMinimalCompact);
  EXPECT_EQ(write(s, JsonLayout::Pretty), kMinimalPretty);
  EXPECT_EQ(read(kMinimalPretty), s);
  EXPECT_EQ(read(kMinimalCompact), s);
}

TEST(RecordProperty, CompactIsPrettyWithoutSpaceAndReadingGivesTheRecordBack) {
  for (std::uint64_t seed = 1; seed <= 1000; ++seed) {
    // The record depends on the seed, so the seed printed on failure is enough to reproduce the
    // case.
    const ProjectDiskState s = testing::random_record(seed);
    const std::string pretty = write(s, JsonLayout::Pretty);
    const std::string compact = write(s, JsonLayout::Compact);
    // Removing the layout whitespace from the pretty form must give the compact form exactly,
    // which holds both layouts to the same keys, order and number text.
    ASSERT_EQ(testing::strip_json_space(pretty), compact) << "seed " << seed;
    auto back = ProjectDiskState::deserialize(pretty);
    ASSERT_TRUE(back) << "seed " << seed << ": " << back.error().display();
    ASSERT_EQ(*back, s) << "seed " << seed << "\n" << compact << "\n" << write(*back);
    // Writing the record that was read back must reproduce the bytes, so loading and saving
    // unchanged data does not alter the file.
    ASSERT_EQ(write(*back, JsonLayout::Pretty), pretty) << "seed " << seed;
  }
}

TEST(RecordNumbers, FloatsTakeTheShortestFormWithTheExponentOnlyOutsideThePlainRange) {
  // The cases sit on both sides of the plain range. 0.00001 is written out but 2.5e-6 takes an
  // exponent, and 9999999999999998.0 is written out but 1e16 becomes "1e+16". Positive exponents
  // carry a plus sign.
  const std::pair<double, const char*> cases[] = {
      {10000.0, "10000.0"},      {100.0, "100.0"},       {0.00001, "0.00001"},  {12.5, "12.5"},
      {0.0, "0.0"},              {-0.0, "-0.0"},         {1e-7, "1e-7"},        {2.5e-6, "2.5e-6"},
      {1e16, "1e+16"},           {1.25e300, "1.25e+300"}, {1e-12, "1e-12"},     {9999999999999998.0, "9999999999999998.0"},
      {0.1 + 0.2, "0.30000000000000004"}, {-1.5e-300, "-1.5e-300"}, {123456789e20, "1.23456789e+28"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"}, {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& [v, text] : cases) {
    std::string out;
    append_json_number(out, v);
    EXPECT_EQ(out, text);
    auto back = ProjectDiskState::deserialize(R"({"tickbinPath":"","accountSettings":{"initialBalance":)" + out + "}}");
    ASSERT_TRUE(back) << out;
    // Negative zero compares equal to zero, so the sign needs its own check.
    EXPECT_EQ(std::signbit(back->account_settings.initial_balance), std::signbit(v));
    EXPECT_EQ(back->account_settings.initial_balance, v) << out;
  }
}

TEST(RecordWriter, RefusesNonFiniteNumbersAndTextThatIsNotUtf8) {
  // JSON has no spelling for infinity or NaN, so the writer must fail instead of producing text
  // that the reader could not load.
  for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    ProjectDiskState s{.tickbin_path = "x"};
    s.account_settings.cost_model.leverage = bad;
    auto r = s.serialize();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cannot write a non-finite number in `leverage`");
    ProjectDiskState t{.tickbin_path = "x"};
    // The refusal also has to reach numbers nested inside a trade log action.
    t.trade_log.push_back({TradeAction::ModifyOrder{1, 2, bad}});
    EXPECT_FALSE(t.serialize(JsonLayout::Compact));
  }
  // The bytes 0xff and 0xfe cannot occur in UTF-8, though a Linux file name may contain them. The
  // writer reports the key instead of changing the path.
  ProjectDiskState s{.tickbin_path = "/data/\xff\xfe.tickbin"};
  auto r = s.serialize();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot write text that is not valid UTF-8 in `tickbinPath`");
}

TEST(RecordWriter, TextEscapesOnlyQuoteBackslashAndControls) {
  ProjectDiskState s{.tickbin_path = "C:\\Data\\EURUSD.tickbin \"q\" /\x7f\b\t\n\f\r\x01\x1f \xe4\xb8\xad"};
  const std::string text = write(s);
  EXPECT_NE(text.find(R"("tickbinPath":"C:\\Data\\EURUSD.tickbin \"q\" /)"
                      "\x7f"
                      R"(\b\t\n\f\r\u0001\u001f )"
                      "\xe4\xb8\xad\""),
            std::string::npos)
      << text;
  EXPECT_EQ(read(text), s);
}

TEST(RecordUi, OpaqueMembersKeepContentSortedKeysAndNumberKinds) {
  // The input mixes null, integers, a float with no fraction, a repeated key and an escaped
  // letter. The second "a" replaces 2.0, the escape comes back as the letter itself, and 3.0 does
  // not turn into 3.
  const ProjectDiskState s = read(R"({"tickbinPath":"x","ui":{"shapes":null,"risk":[1,-2,3.0],
      "session":{"b":1,"a":2.0,"a":{"z":[],"y":"\u00e9"}},"granularity":"weird","structureLayers":null}})");
  const std::string text = write(s);
  EXPECT_NE(text.find(R"("shapes":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("risk":[1,-2,3.0])"), std::string::npos);
  EXPECT_NE(text.find(R"("structureLayers":null)"), std::string::npos);
  // A repeated key inside a value of any JSON keeps its last value; keys sorted.
  EXPECT_NE(text.find(R"("session":{"a":{"y":"é","z":[]},"b":1})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("granularity":"weird","secondaryGranularity":null)"), std::string::npos);
  // An empty "ui" object fills in the same defaults as a missing one.
  EXPECT_EQ(read(R"({"tickbinPath":"x","ui":{}})").ui, ProjectUiState{});
}

TEST(RecordUi, UnknownKeysAreSkippedAtEveryLevelAndDroppedOnWrite) {
  // Unknown keys may even repeat, as "nope" does here, whereas a repeated known key is an error in
  // the reader's table.
  const ProjectDiskState s = read(R"({"tickbinPath":"x","zz":[{"a":1,"a":2}],"accountSettings":{"initialBalance":5000,
      "q":1,"costModel":{"leverage":200,"extra":{}}},"ui":{"nope":true,"nope":false}})");
  EXPECT_EQ(s.account_settings.initial_balance, 5000.0);
  // This default differs from the one for a missing "accountSettings" object, where the mode is
  // hedging.
  EXPECT_EQ(s.account_settings.position_mode, PositionMode::Netting);  // missing inside the object
  EXPECT_EQ(s.account_settings.cost_model.leverage, 200.0);
  const std::string text = write(s);
  for (const char* gone : {"zz", "\"q\"", "extra", "nope"}) EXPECT_EQ(text.find(gone), std::string::npos) << gone;
}

TEST(RecordWave, LeftOutOnlyWhileUntouchedDefault) {
  // Read without "wave": written without it.
  const ProjectDiskState plain = read(R"({"tickbinPath":"x"})");
  EXPECT_EQ(write(plain).find("wave"), std::string::npos);
  // Default settings read from a "wave" member: written again, typed.
  ProjectDiskState typed = plain;
  {
    // The member is produced by the wave serializer itself, so the input is the current default
    // form without a second copy of it here.
    JsonWriter w(JsonLayout::Compact);
    serialize_wave_settings(w, WaveProjectSettings{});
    auto wave_text = std::move(w).finish();
    ASSERT_TRUE(wave_text);
    typed = read(R"({"tickbinPath":"x","ui":{"wave":)" + *wave_text + "}}");
    // The loaded flag separates these defaults from the untouched ones in plain. The settings are
    // otherwise default, yet they must be written again because the file had the member.
    EXPECT_TRUE(typed.ui.wave.loaded);
    // Not preserved means that the value was understood and is written from the typed settings,
    // not from kept JSON.
    EXPECT_FALSE(typed.ui.wave.preserved);
    const std::string text = write(typed);
    EXPECT_NE(text.find(R"("structureLayers":{},"wave":{"settingsVersion":3,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("timeframeOverrides":{})"), std::string::npos);
    EXPECT_NE(text.find(R"("pinnedCandidate":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("hintLevel":"rules","attempts":[])"), std::string::npos);
  }
  // Anything else comes back as it was read, keys sorted.
  for (const char* wave : {"null", "7", R"("text")", R"({"settingsVersion":2,"b":1,"a":[1.0]})", "[]"}) {
    const ProjectDiskState s = read(std::string(R"({"tickbinPath":"x","ui":{"wave":)") + wave + "}}");
    // A value that is not usable as current settings is kept whole, so saving the project does not
    // lose it.
    ASSERT_TRUE(s.ui.wave.preserved) << wave;
    const std::string text = write(s);
    // Only the object's text changes, because its keys come out sorted. The other values are
    // expected exactly as given.
    const std::string expected = std::string(wave) == R"({"settingsVersion":2,"b":1,"a":[1.0]})"
                                     ? R"({"a":[1.0],"b":1,"settingsVersion":2})"
                                     : wave;
    EXPECT_NE(text.find(std::string(R"("wave":)") + expected + R"(,"externalTradeHistory")"), std::string::npos)
        << text;
  }
  // Built in memory: left out while default, written whole once changed.
  ProjectDiskState mem{.tickbin_path = "x"};
  // The overrides are added in the order month, hour, five minutes, but the text lists "5m", "1h"
  // and "1mn", so insertion order does not reach the file. The hour entry has no members set and
  // still appears as an empty object.
  mem.ui.wave.timeframe_overrides[Granularity::MN1].higher_granularity = Granularity::D1;
  mem.ui.wave.timeframe_overrides[Granularity::H1] = {};
  mem.ui.wave.timeframe_overrides[Granularity::M5].lower_profile = FrameProfile::ClassicV5Slow;
  const std::string text = write(mem);
  // Unset override members are left out, so the written form loads back
  // with nothing repaired.
  EXPECT_NE(text.find(R"("timeframeOverrides":{"5m":{"lowerProfile":"classic-v5-slow-v1"},"1h":{},)"
                      R"("1mn":{"higherGranularity":"1d"}})"),
            std::string::npos)
      << text;
}

TEST(RecordWave, CheckpointLeavesOutOnlyItsContextAndVariant) {
  ProjectDiskState s{.tickbin_path = "x"};
  WaveCheckpoint c;
  c.id = "c1";
  c.fit_score = 255;
  // The same checkpoint is stored twice, first without a candidate context and then with a default
  // one, so one text shows both forms.
  s.ui.wave.checkpoints.items.push_back(c);
  c.candidate_context = CandidateContext{};
  s.ui.wave.checkpoints.items.push_back(c);
  // The largest 64-bit value fits neither a signed integer nor a double exactly, so it checks that
  // the revision is written as unsigned digits.
  s.ui.wave.constraints.revision = std::numeric_limits<std::uint64_t>::max();
  s.ui.wave.constraints.items.push_back({"k", ConstraintStrength::Soft, PointTarget{std::nullopt, -5, 1.5}});
  const std::string text = write(s);
  EXPECT_NE(text.find(R"("fitScore":255,)"), std::string::npos);
  // The first checkpoint ends right after "pinned": its absent context is left out, while the
  // absent target and invalidation are written as null.
  EXPECT_NE(text.find(R"("target":null,"invalidation":null,"alignment":"undetermined","coverage":"none","pinned":false})"),
            std::string::npos)
      << text;
  // The second checkpoint does carry its context, whose last member closes the object here.
  EXPECT_NE(text.find(R"("projectionScope":""}})"), std::string::npos);
  EXPECT_NE(text.find(R"("revision":18446744073709551615)"), std::string::npos);
  EXPECT_NE(text.find(R"({"kind":"point","label":null,"timeMs":-5,"price":1.5})"), std::string::npos);
  // Read back, the two checkpoints (without fingerprint, candidate or lineage)
  // cannot be used; the value is kept and written back as it was.
  const ProjectDiskState back = read(text);
  EXPECT_TRUE(back.ui.wave.checkpoints.items.empty());
  // Without the preserved value, dropping the unusable checkpoints on load would erase them at the
  // next save.
  ASSERT_TRUE(back.ui.wave.preserved);
  // Compared as parsed JSON because preserved objects are written with sorted keys, so the bytes
  // may differ from the first text.
  EXPECT_EQ(nlohmann::json::parse(write(back)), nlohmann::json::parse(text));
}

// The reader's errors: text, line and column of where it stood.
TEST(RecordReader, ErrorTable) {
  // Lines and columns count from 1. The column shows how far the reader had got: a duplicate key
  // is reported at its closing quote, before its value is read, so the second "tickbinPath" fails
  // at column 32.
  struct Case {
    std::string text;
    std::string message;
    std::size_t line;
    std::size_t column;
  };
  // The root object and "ui" use two levels, so 126 arrays reach the accepted depth of 128.
  const std::string deep = std::string(R"({"tickbinPath":"x","ui":{"shapes":)") + std::string(126, '[') +
                           std::string(126, ']') + "}}";
  // One array more is refused at the bracket that goes too deep: 34 characters come before the
  // arrays, so the 127th bracket is at column 161.
  const std::string too_deep = std::string(R"({"tickbinPath":"x","ui":{"shapes":)") + std::string(127, '[') +
                               std::string(127, ']') + "}}";
  // A missing field is reported at the closing brace, since only there is it known to be absent.
  // An integer member refuses a float even when it is whole, so 1e2 is rejected as 100.0. Structs
  // may also be arrays in member order, which is why ["x","y"] fails on a string where the version
  // belongs.
  const Case cases[] = {
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal", 1, 1},
      {"\xEF\xBB\xBF{\"tickbinPath\":\"x\"}", "expected value", 1, 1},
      {R"({"tickbinPath":"x"} x)", "syntax error while parsing value - invalid literal; last read: '\"x\"} x'; expected end of input", 1, 21},
      {"5", "invalid type: integer `5`, expected struct ProjectDiskState", 1, 1},
      {"{}", "missing field `tickbinPath`", 1, 2},
      {"{\n\"version\": 1\n}", "missing field `tickbinPath`", 3, 1},
      {R"({"tickbinPath":"x","tickbinPath":"y"})", "duplicate field `tickbinPath`", 1, 32},
      {R"({"tickbinPath":"x","accountSettings":{}})", "missing field `initialBalance`", 1, 39},
      {R"({"tickbinPath":"x","accountSettings":{"initialBalance":1,"initialBalance":1}})",
       "duplicate field `initialBalance`", 1, 73},
      {R"({"tickbinPath":"x","accountSettings":{"initialBalance":1,"costModel":{"leverage":1,"leverage":2}}})",
       "duplicate field `leverage`", 1, 93},
      {R"({"tickbinPath":"x","ui":{"journal":[],"journal":[]}})", "duplicate field `journal`", 1, 47},
      {R"({"tickbinPath":7})", "invalid type: integer `7`, expected a string", 1, 17},
      {R"({"tickbinPath":null})", "invalid type: null, expected a string", 1, 19},
      {R"({"tickbinPath":"x","version":4294967296})", "invalid value: integer `4294967296`, expected u32", 1, 40},
      {R"({"tickbinPath":"x","cursor":-1})", "invalid value: integer `-1`, expected u64", 1, 31},
      {R"({"tickbinPath":"x","cursor":1.5})", "invalid type: floating point `1.5`, expected u64", 1, 32},
      {R"({"tickbinPath":"x","cursor":1e2})", "invalid type: floating point `100.0`, expected u64", 1, 32},
      {R"({"tickbinPath":"x","updatedAtMs":"1"})", "invalid type: string \"1\", expected u64", 1, 36},
      {R"({"tickbinPath":"x","tradeLog":null})", "invalid type: null, expected a sequence", 1, 34},
      {R"({"tickbinPath":"x","tradeLog":{}})", "invalid type: map, expected a sequence", 1, 31},
      {R"({"tickbinPath":"x","accountSettings":[]})", "invalid length 0, expected struct AccountSettings with 3 elements", 1, 39},
      {R"({"tickbinPath":"x","accountSettings":"a"})", "invalid type: string \"a\", expected struct AccountSettings", 1, 40},
      {R"({"tickbinPath":"x","accountSettings":{"initialBalance":null}})", "invalid type: null, expected f64", 1, 59},
      {R"({"tickbinPath":"x","accountSettings":{"initialBalance":1,"positionMode":"Netting"}})",
       "unknown variant `Netting`, expected `hedging` or `netting`", 1, 81},
      {R"({"tickbinPath":"x","accountSettings":{"initialBalance":1,"positionMode":null}})",
       "invalid type: null, expected string or map", 1, 76},
      {R"({"tickbinPath":"x","accountSettings":{"initialBalance":1,"costModel":{"tripleSwapWeekday":3.0}}})",
       "invalid type: floating point `3.0`, expected u32", 1, 93},
      {R"({"tickbinPath":"x","accountSettings":{"initialBalance":1,"costModel":5}})",
       "invalid type: integer `5`, expected struct CostModel", 1, 70},
      {R"({"tickbinPath":"x","ui":5})", "invalid type: integer `5`, expected struct ProjectUiState", 1, 26},
      {R"({"tickbinPath":"x","ui":{"tickTraceEnabled":null}})", "invalid type: null, expected a boolean", 1, 48},
      {R"({"tickbinPath":"x","ui":{"granularity":5}})", "invalid type: integer `5`, expected a string", 1, 40},
      {R"({"tickbinPath":"x","accountSettings":{"initialBalance":1e999}})", "number overflow parsing '1e999'", 1, 60},
      {too_deep, "recursion limit exceeded", 1, 161},
      {R"(["x","y"])", "invalid type: string \"x\", expected u32", 1, 4},
      {R"([1])", "invalid length 1, expected struct ProjectDiskState with 7 elements", 1, 3},
      {R"([1,"x",[1],0,[],{},0,9])", "invalid length 8, expected 7 elements in sequence", 1, 23},
  };
  for (const auto& c : cases) {
    auto r = ProjectDiskState::deserialize(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    // Comparing the pair checks line and column together and prints both when either is wrong.
    EXPECT_EQ(std::make_pair(r.error().line, r.error().column), std::make_pair(c.line, c.column))
        << c.text << "\n" << r.error().display();
  }
  EXPECT_TRUE(ProjectDiskState::deserialize(deep)) << "128 levels are accepted";
  // In the array form the nested account settings may be an array too. It may stop early, so the
  // cost model left out here takes its default.
  auto arr = ProjectDiskState::deserialize(R"([1,"x",[5,"netting"],0,[],{},0])");
  ASSERT_TRUE(arr) << arr.error().display();
  EXPECT_EQ(arr->account_settings.initial_balance, 5.0);
  EXPECT_EQ(arr->account_settings.position_mode, PositionMode::Netting);
}

TEST(CostModelValue, ReadsObjectsAndArraysWithDefaults) {
  // This entry point takes JSON that is already parsed, so its errors are plain messages with no
  // line or column.
  EXPECT_EQ(*cost_model_from_json_value(Json::object()), CostModel{});
  auto m = cost_model_from_json_value(Json::parse(R"({"leverage":200,"tripleSwapWeekday":5,"other":"x"})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->leverage, 200.0);
  EXPECT_EQ(m->triple_swap_weekday, 5u);
  // Array elements fill the members in order: 1 is the contract size and 2 the leverage. The
  // remaining members keep their defaults, as the stop-out level of 50 shows.
  auto list = cost_model_from_json_value(Json::parse("[1,2]"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->contract_size, 1.0);
  EXPECT_EQ(list->leverage, 2.0);
  EXPECT_EQ(list->stop_out_level, 50.0);
  // Ten elements are one too many for the nine members, and 4294967296 is one more than an
  // unsigned 32-bit value can hold. The wording matches that of the text reader.
  const std::pair<const char*, const char*> errors[] = {
      {"[1,2,3,4,5,6,7,8,9,10]", "invalid length 10, expected 9 elements in sequence"},
      {R"({"tripleSwapWeekday":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"tripleSwapWeekday":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"leverage":"1"})", "invalid type: string \"1\", expected f64"},
      {"true", "invalid type: boolean `true`, expected struct CostModel"},
  };
  for (const auto& [text, message] : errors) {
    auto r = cost_model_from_json_value(Json::parse(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message);
  }
}

}  // namespace
}  // namespace vd::project
