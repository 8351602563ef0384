#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "dispatch/shell_commands.hpp"
#include "test_support.hpp"

namespace vd::dispatch {
namespace {

// Echoes the decoded arguments of a few commands as JSON.
struct EchoFixture : ::testing::Test {
  testing::InlineDispatch d;

  void SetUp() override {
    ASSERT_TRUE(d.states.add(std::string(kEngineState), std::make_shared<int>(0)));
    ASSERT_TRUE(d.dispatcher.attach("jvr_get_meta", [](const Args& a, const States&) {
      return Reply::json(std::to_string(a.uint("projectId")));
    }));
    ASSERT_TRUE(d.dispatcher.attach("jvr_get_ticks", [](const Args& a, const States&) {
      return Reply::json(std::to_string(a.uint("start") + a.uint("count")));
    }));
    ASSERT_TRUE(d.dispatcher.attach("jvr_close_position", [](const Args& a, const States&) {
      const auto p = a.opt_uint("positionId");
      return Reply::json(p ? std::to_string(*p) : "null");
    }));
    ASSERT_TRUE(d.dispatcher.attach("jvr_preview_csv", [](const Args& a, const States&) {
      nlohmann::json j;
      j["csvPath"] = a.path("csvPath");
      j["tz"] = a.opt_i32("timezoneOffsetMinutes") ? nlohmann::json(*a.opt_i32("timezoneOffsetMinutes")) : nullptr;
      j["headers"] = a.opt_bool("hasHeaders") ? nlohmann::json(*a.opt_bool("hasHeaders")) : nullptr;
      j["encoding"] = a.opt_str("encoding") ? nlohmann::json(*a.opt_str("encoding")) : nullptr;
      return Reply::json(j.dump());
    }));
    ASSERT_TRUE(d.dispatcher.attach("jvr_import_qdm_csv_v4_local", [](const Args& a, const States&) {
      return Reply::json(std::to_string(a.u32("digits")));
    }));
    // A named type whose reader demands its four flags, as a request record does.
    ASSERT_TRUE(d.dispatcher.define_type("[BarDto]", [](const nlohmann::json& v) -> Result<std::any, std::string> {
      if (!v.is_array()) return unexpected("invalid type: " + std::string(v.type_name()) + ", expected a sequence");
      return std::any(v.size());
    }));
    ASSERT_TRUE(d.dispatcher.define_type("StructureBatchRequest",
                                         [](const nlohmann::json& v) -> Result<std::any, std::string> {
                                           for (const char* f : {"supplyDemand", "smc", "harmonic", "chanlun"}) {
                                             if (!v.is_object() || !v.contains(f)) {
                                               return unexpected("missing field `" + std::string(f) + "`");
                                             }
                                           }
                                           return std::any(true);
                                         }));
    ASSERT_TRUE(d.dispatcher.attach("jvr_compute_structures_batch", [](const Args& a, const States&) {
      return Reply::json(std::to_string(a.get<std::size_t>("bars")));
    }));
  }

  std::string ok(std::string_view command, std::string payload) {
    auto r = d.call(command, std::move(payload));
    if (!r) return "<unhandled>";
    return (r->ok() ? "" : "error ") + r->data;
  }
};

TEST_F(EchoFixture, ArgumentCases) {
  struct Case {
    const char* command;
    const char* payload;
    std::string expected;
  };
  const std::string meta = "error \"invalid args `projectId` for command `jvr_get_meta`: ";
  const Case cases[] = {
      {"jvr_get_meta", R"({"projectId":3})", "3"},
      {"jvr_get_meta", R"({"projectId":18446744073709551615})", "18446744073709551615"},
      {"jvr_get_meta", R"({"projectId":"3"})", meta + "invalid type: string \\\"3\\\", expected u64\""},
      {"jvr_get_meta", R"({"projectId":3.0})", meta + "invalid type: floating point `3.0`, expected u64\""},
      {"jvr_get_meta", R"({"projectId":-1})", meta + "invalid value: integer `-1`, expected u64\""},
      {"jvr_get_meta", R"({"projectId":null})", meta + "invalid type: null, expected u64\""},
      {"jvr_get_meta", R"({"projectId":18446744073709551616})",
       meta + "invalid type: floating point `18446744073709552000.0`, expected u64\""},
      {"jvr_get_meta", R"({})", meta + "command jvr_get_meta missing required key projectId\""},
      {"jvr_get_meta", R"([3])", meta + "command jvr_get_meta missing required key projectId\""},
      {"jvr_get_meta", R"({"projectId":3,"extra":{"x":[1,2]}})", "3"},
      // The first bad argument in declaration order is the one reported.
      {"jvr_get_ticks", R"({"count":-1,"start":"x","projectId":1})",
       "error \"invalid args `start` for command `jvr_get_ticks`: invalid type: string \\\"x\\\", expected u64\""},
      {"jvr_get_ticks", R"({"projectId":1,"start":2,"count":5})", "7"},
      // Optional: absent and null are the same.
      {"jvr_close_position", R"({"projectId":1})", "null"},
      {"jvr_close_position", R"({"projectId":1,"positionId":null})", "null"},
      {"jvr_close_position", R"({"projectId":1,"positionId":9})", "9"},
      {"jvr_close_position", R"({"projectId":1,"positionId":true})",
       "error \"invalid args `positionId` for command `jvr_close_position`: invalid type: boolean `true`, expected "
       "u64\""},
      {"jvr_preview_csv", R"({"csvPath":"a.csv","encoding":null})",
       R"({"csvPath":"a.csv","encoding":null,"headers":null,"tz":null})"},
      {"jvr_preview_csv", R"({"csvPath":"a.csv","timezoneOffsetMinutes":-480,"hasHeaders":false,"encoding":"gbk"})",
       R"({"csvPath":"a.csv","encoding":"gbk","headers":false,"tz":-480})"},
      {"jvr_preview_csv", R"({"csvPath":"a.csv","timezoneOffsetMinutes":2147483648})",
       "error \"invalid args `timezoneOffsetMinutes` for command `jvr_preview_csv`: invalid value: integer "
       "`2147483648`, expected i32\""},
      {"jvr_preview_csv", R"({"csvPath":7})",
       "error \"invalid args `csvPath` for command `jvr_preview_csv`: invalid type: integer `7`, expected a string\""},
      // Path arguments: the system would cut the path at a NUL, so it is refused.
      {"jvr_preview_csv", R"({"csvPath":"a.csv\u0000.x"})",
       "error \"invalid args `csvPath` for command `jvr_preview_csv`: path contains a NUL character\""},
      {"jvr_preview_csv", R"({"csvPath":""})",
       "error \"invalid args `csvPath` for command `jvr_preview_csv`: empty path\""},
      {"jvr_import_qdm_csv_v4_local", R"({"csvPath":"a","symbol":"X","digits":4294967295})", "4294967295"},
      {"jvr_import_qdm_csv_v4_local", R"({"csvPath":"a","symbol":"X","digits":4294967296})",
       "error \"invalid args `digits` for command `jvr_import_qdm_csv_v4_local`: invalid value: integer "
       "`4294967296`, expected u32\""},
      // Named types: the reader's own error, after the earlier arguments.
      {"jvr_compute_structures_batch",
       R"({"bars":[1,2],"granularity":"1m","request":{"supplyDemand":true,"smc":true,"harmonic":true}})",
       "error \"invalid args `request` for command `jvr_compute_structures_batch`: missing field `chanlun`\""},
      {"jvr_compute_structures_batch",
       R"({"bars":[1,2],"granularity":"1m","request":{"supplyDemand":true,"smc":true,"harmonic":true,"chanlun":true}})",
       "2"},
      {"jvr_compute_structures_batch", R"({"bars":null,"granularity":"1m"})",
       "error \"invalid args `bars` for command `jvr_compute_structures_batch`: invalid type: null, expected a "
       "sequence\""},
      // A repeated key inside an argument's value is that argument's refusal.
      {"jvr_compute_structures_batch",
       R"({"bars":[1,2],"granularity":"1m","request":{"smc":true,"smc":false}})",
       "error \"invalid args `request` for command `jvr_compute_structures_batch`: duplicate field `smc` at line 1 "
       "column 60\""},
      // Payloads that are not one JSON object of arguments.
      {"jvr_get_meta", R"({"projectId":1,"projectId":2})",
       "error \"invalid payload for command `jvr_get_meta`: duplicate field `projectId` at line 1 column 26\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(c.command, c.payload), c.expected) << c.command << " " << c.payload;
}

// One file, one spelling: a command never sees ".", ".." or a trailing or
// repeated separator, whatever the page sent.
TEST(PathArguments, AreNormalisedLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/chunks/../chunks/GBPUSD.tickpack", "/data/chunks/GBPUSD.tickpack"},
      {"/data/gbpusd.TICKPACK/", "/data/gbpusd.TICKPACK"},
      {"/data/./x.tickbin", "/data/x.tickbin"},
      {"/data//x.tickbin//", "/data/x.tickbin"},
      {"/data/a/b/../../x.csv", "/data/x.csv"},
      {"/../x.csv", "/x.csv"},
      {"/", "/"},
      {"//", "/"},
      {"a/./b/", "a/b"},
      {"./a.csv", "a.csv"},
      {"../a/../b.csv", "../b.csv"},
      {"a/..", "."},
      {".", "."},
      {"...", "..."},
      {"/data/..x/.y", "/data/..x/.y"},
      {"/Data/EURUSD.tickbin", "/Data/EURUSD.tickbin"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalized_path_text(in), out) << in;
}

TEST_F(EchoFixture, PathArgumentsReachTheCommandNormalised) {
  EXPECT_EQ(ok("jvr_preview_csv", R"({"csvPath":"/d/x/../a.csv/"})"),
            R"({"csvPath":"/d/a.csv","encoding":null,"headers":null,"tz":null})");
}

TEST_F(EchoFixture, BytesPayloadFailsOnTheFirstDeclaredArgument) {
  auto r = d.call("jvr_get_meta", "\x1f\x8b raw", PayloadKind::Bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->data,
            "\"invalid args `projectId` for command `jvr_get_meta`: command jvr_get_meta expected a value for key "
            "projectId but the IPC call used a bytes payload\"");
}

TEST_F(EchoFixture, OversizedPayloadIsRefusedBeforeDecoding) {
  std::string big(kMaxCommandPayloadBytes + 1, ' ');
  auto r = d.call("jvr_get_meta", std::move(big));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Reply::Kind::Error);
  EXPECT_EQ(r->data, "\"command jvr_get_meta payload of 67108865 bytes exceeds the limit of 67108864 bytes\"");
}

TEST(Arguments, GreetAndAppVersion) {
  testing::InlineDispatch d;
  ASSERT_TRUE(attach_shell_commands(d.dispatcher));
  EXPECT_EQ(d.call("greet", R"({"name":"Ann"})")->data, "\"Hello Ann, from Vomardesk v0.2.159 \u00b7 release build\"");
  EXPECT_EQ(d.call("greet", R"({"name":""})")->data, "\"Hello , from Vomardesk v0.2.159 \u00b7 release build\"");
  EXPECT_EQ(d.call("greet", "{}")->data,
            "\"invalid args `name` for command `greet`: command greet missing required key name\"");
  EXPECT_EQ(d.call("app_version", R"({"anything":[1]})")->data, "\"0.2.159\"");
  EXPECT_EQ(d.call("app_version", "not json at all")->data, "\"0.2.159\"");
}

TEST(Arguments, JsonQuoteEscapesAndRepairs) {
  EXPECT_EQ(json_quote("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
  EXPECT_EQ(json_quote("\u00e9\u4e2d"), "\"\u00e9\u4e2d\"");
  EXPECT_EQ(json_quote("x\xff" "y\xc3"), "\"x\xEF\xBF\xBDy\xEF\xBF\xBD\"");
  EXPECT_EQ(json_quote("\xed\xa0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");  // a lone surrogate
}

}  // namespace
}  // namespace vd::dispatch
