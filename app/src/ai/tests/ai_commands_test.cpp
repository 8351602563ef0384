// The save and review commands: their arguments are decoded and then refused
// with the feature-disabled texts; the settings file stays as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/tests/ai_file.hpp"
#include "common/fs.hpp"

namespace vd::ai {
namespace {

using testing::AiDesk;

std::string json_text(std::string_view text) { return nlohmann::json(text).dump(); }

std::string file_bytes(const std::filesystem::path& path) { return fs::read_file(path, kMaxFileBytes).value_or(""); }

TEST(AiSaveCommand, RefusesEveryCompleteUpdateAndLeavesTheFileAlone) {
  AiDesk desk;
  testing::write_protected_settings(
      desk.app, R"({"version":1,"provider":"glm","endpoint":"e","model":"m","apiKey":"sk-1","updatedAtMs":9})");
  const std::string before = desk.call("jvr_get_ai_settings");
  const std::string file = file_bytes(testing::ai_file(desk.app));
  ASSERT_NE(before.find("\"hasApiKey\":true"), std::string::npos) << before;

  const char* updates[] = {
      R"({"provider":"glm","endpoint":"https://x.example","model":"glm-4.5"})",
      R"({"provider":"glm","endpoint":"e","model":"m","clearApiKey":true})",
      R"({"provider":"glm","endpoint":"e","model":"m","apiKey":"sk-new","clearApiKey":false})",
      R"({"provider":"glm","endpoint":"e","model":"m","apiKey":null,"unknown":1})",
      R"(["glm","e","m","sk-new",true])",
      R"(["glm","e","m"])",
  };
  for (const char* update : updates) {
    EXPECT_EQ(desk.call("jvr_save_ai_settings", std::string(R"({"update":)") + update + "}"),
              json_text(kSaveDisabledText))
        << update;
    EXPECT_EQ(desk.call("jvr_get_ai_settings"), before) << update;
  }
  EXPECT_EQ(file_bytes(testing::ai_file(desk.app)), file);
}

TEST(AiSaveCommand, AnUpdateThatDoesNotDecodeIsAnArgumentError) {
  AiDesk desk;
  const std::string prefix = "invalid args `update` for command `jvr_save_ai_settings`: ";
  struct Case {
    std::string args;
    std::string reason;
  };
  const Case cases[] = {
      {R"({"update":{"provider":"glm","endpoint":"e"}})", "missing field `model`"},
      {R"({"update":{"provider":"glm","endpoint":"e","model":"m","clearApiKey":"yes"}})",
       "invalid type: string, expected a boolean"},
      {R"({"update":{"provider":"glm","endpoint":"e","model":"m","apiKey":7}})",
       "invalid type: integer `7`, expected a string"},
      // A key in the wrong place of the positional form is not quoted back.
      {R"({"update":["glm","e","m",null,"sk-new"]})", "invalid type: string, expected a boolean"},
      {R"({"update":["glm","e","m",null,false,1]})", "invalid length 6, expected 5 elements in sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk.call("jvr_save_ai_settings", c.args), json_text(prefix + c.reason)) << c.args;
  }
  const std::string missing = desk.call("jvr_save_ai_settings", "{}");
  EXPECT_EQ(missing.rfind("\"" + prefix, 0), 0u) << missing;
  EXPECT_FALSE(std::filesystem::exists(desk.app / "ai"));
}

TEST(AiReplayAssistCommand, AnswersTheFeatureIsNotOfferedForAnyProject) {
  AiDesk desk;
  const char* requests[] = {
      R"({"projectId":42})",
      R"({"projectId":0,"question":"为什么亏损？"})",
      R"({"projectId":18446744073709551615,"question":null})",
      R"([7])",
  };
  for (const char* request : requests) {
    EXPECT_EQ(desk.call("jvr_ai_replay_assist", std::string(R"({"request":)") + request + "}"),
              json_text(kAssistDisabledText))
        << request;
  }
  EXPECT_FALSE(std::filesystem::exists(desk.app));
}

TEST(AiReplayAssistCommand, AProjectIdThatIsNotAnUnsignedIntegerIsAnArgumentError) {
  AiDesk desk;
  const std::string prefix = "invalid args `request` for command `jvr_ai_replay_assist`: ";
  struct Case {
    std::string request;
    std::string reason;
  };
  const Case cases[] = {
      {R"({"projectId":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"projectId":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"projectId":"7"})", "invalid type: string, expected u64"},
      {R"({"question":"q"})", "missing field `projectId`"},
      {R"({"projectId":1,"question":3})", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk.call("jvr_ai_replay_assist", R"({"request":)" + c.request + "}"), json_text(prefix + c.reason))
        << c.request;
  }
}

}  // namespace
}  // namespace vd::ai
