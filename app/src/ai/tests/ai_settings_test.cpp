// The settings file as jvr_get_ai_settings reads it: the defaults, every
// refused file with its text, normalisation, and that no key ever shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/tests/ai_file.hpp"
#include "dispatch/reply.hpp"

namespace vd::ai {
namespace {

using nlohmann::json;
using testing::AiDesk;
using testing::protected_data;
using testing::stored_text;
using testing::write_ai_file;
using testing::write_protected_settings;

const std::string kDefaultView = std::string(R"({"version":1,"provider":"glm","endpoint":")") +
                                 std::string(kDefaultEndpoint) +
                                 R"(","model":"glm-4.5","hasApiKey":false,"updatedAtMs":0})";

constexpr std::string_view kValidPlain =
    R"({"version":1,"provider":"glm","endpoint":"https://llm.example/api/paas/v4/chat/completions",)"
    R"("model":"glm-4.5","apiKey":"sk-live-4f9a","updatedAtMs":1700000000000})";

// The text exactly, or its beginning when `expected` ends in "...".
void expect_text(const std::string& text, const std::string& expected, const std::string& name) {
  if (expected.ends_with("...")) {
    EXPECT_EQ(text.substr(0, expected.size() - 3), expected.substr(0, expected.size() - 3)) << name << ": " << text;
  } else {
    EXPECT_EQ(text, expected) << name;
  }
}

TEST(AiSettingsFile, NoFileGivesTheDefaultsAndLeavesOnlyTheAiFolder) {
  AiDesk desk;
  EXPECT_EQ(desk.call("jvr_get_ai_settings"), kDefaultView);
  EXPECT_TRUE(std::filesystem::is_directory(desk.app / "ai"));
  EXPECT_TRUE(std::filesystem::is_empty(desk.app / "ai"));
  // Reading makes no protection key.
  EXPECT_FALSE(std::filesystem::exists(desk.app / "protection"));
}

TEST(AiSettingsFile, AProtectedFileGivesItsViewWithoutTheKey) {
  AiDesk desk;
  write_protected_settings(desk.app, kValidPlain);
  const std::string reply = desk.call("jvr_get_ai_settings");
  EXPECT_EQ(reply, R"({"version":1,"provider":"glm","endpoint":"https://llm.example/api/paas/v4/chat/completions",)"
                   R"("model":"glm-4.5","hasApiKey":true,"updatedAtMs":1700000000000})");
  EXPECT_EQ(reply.find("sk-live"), std::string::npos);

  // The positional form of both records reads the same.
  const std::string positional_plain =
      R"([1,"glm","https://llm.example/api/paas/v4/chat/completions","glm-4.5","sk-live-4f9a",1700000000000])";
  write_ai_file(desk.app, "[1,\"" + std::string(kProtection) + "\",\"" + protected_data(desk.app, positional_plain) +
                              "\"]");
  EXPECT_EQ(desk.call("jvr_get_ai_settings"), reply);
}

TEST(AiSettingsFile, RefusedFilesAnswerTheirStepsText) {
  AiDesk desk;
  const std::string good = protected_data(desk.app, kValidPlain);
  const std::string path = testing::ai_file(desk.app).string();
  struct Case {
    std::string name;
    std::string file;
    std::string error;  // exact, or a prefix when it ends in "..."
  };
  const Case cases[] = {
      {"later version, even when all else is valid", stored_text(good, "2"),
       "AI.STORAGE_VERSION: unsupported ai file version 2"},
      {"version is checked before protection", stored_text(good, "2", "none"),
       "AI.STORAGE_VERSION: unsupported ai file version 2"},
      {"protection differs in letter case", stored_text(good, "1", "Windows-DPAPI-Current-User"),
       "AI.STORAGE_PROTECTION: unsupported ai protection Windows-DPAPI-Current-User"},
      {"a padding character missing", stored_text("QUI"), "decode protected ai: Invalid padding"},
      {"not base64", stored_text("QU*="), "decode protected ai: Invalid symbol 42, offset 2."},
      {"not a protected blob", stored_text(encode_base64(std::string_view("hello world"))),
       "AI.STORAGE_DECRYPT: Bad message (os error 74)"},
      {"missing data", R"({"version":1,"protection":"windows-dpapi-current-user"})",
       "parse ai settings: missing field `data`"},
      {"a key twice", R"({"version":1,"version":1,"protection":"p","data":""})",
       "parse ai settings: duplicate field `version`..."},
      {"not JSON", "{version", "parse ai settings: ..."},
      {"trailing text", stored_text(good) + "x", "parse ai settings: ..."},
      {"negative version", stored_text(good, "-1"), "parse ai settings: invalid value: integer `-1`, expected u32"},
      {"short positional form", R"([1,"windows-dpapi-current-user"])",
       "parse ai settings: invalid length 2, expected struct StoredAiSettings with 3 elements"},
      {"not a record", "true", "parse ai settings: invalid type: boolean `true`, expected struct StoredAiSettings"},
      {"not UTF-8", "{\"version\":1,\"protection\":\"\xff\"}",
       "read ai settings " + path + ": stream did not contain valid UTF-8"},
      {"larger than a settings file", std::string(kMaxFileBytes + 1, ' '),
       "read ai settings " + path + ": file larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    write_ai_file(desk.app, c.file);
    const auto reply = desk.d.call("jvr_get_ai_settings", "{}");
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->kind, dispatch::Reply::Kind::Error) << c.name;
    expect_text(json::parse(reply->data).get<std::string>(), c.error, c.name);
  }
}

TEST(AiSettingsFile, DecryptedRecordsThatDoNotReadFailWithoutShowingTheKey) {
  AiDesk desk;
  struct Case {
    std::string name;
    std::string plain;
    std::string error;
  };
  const Case cases[] = {
      {"no updatedAtMs", R"({"version":1,"provider":"glm","endpoint":"e","model":"m","apiKey":"sk-live-4f9a"})",
       "parse protected ai: missing field `updatedAtMs`"},
      {"key where the time belongs",
       R"({"version":1,"provider":"glm","endpoint":"e","model":"m","apiKey":"","updatedAtMs":"sk-live-4f9a"})",
       "parse protected ai: invalid type: string, expected u64"},
      {"key out of place in the positional form", R"([1,"glm","e","m",0,"sk-live-4f9a"])",
       "parse protected ai: invalid type: integer `0`, expected a string"},
      {"a raw line break inside the key",
       "{\"version\":1,\"provider\":\"glm\",\"endpoint\":\"e\",\"model\":\"m\",\"apiKey\":\"sk-live-4f9a\n\"}",
       "parse protected ai: ..."},
  };
  for (const auto& c : cases) {
    write_protected_settings(desk.app, c.plain);
    const std::string text = json::parse(desk.call("jvr_get_ai_settings")).get<std::string>();
    expect_text(text, c.error, c.name);
    EXPECT_EQ(text.find("sk-live"), std::string::npos) << c.name << ": " << text;
  }
}

TEST(AiSettingsFile, AFileOfAnotherUserOrWithoutItsKeyDoesNotOpen) {
  AiDesk desk;
  AiDesk other;
  write_ai_file(desk.app, stored_text(protected_data(other.app, kValidPlain)));
  const std::string key = platform::user_protection_key_file(desk.app).string();
  EXPECT_EQ(desk.call("jvr_get_ai_settings"),
            "\"AI.STORAGE_DECRYPT: protection key " + key + ": No such file or directory (os error 2)\"");

  write_protected_settings(other.app, kValidPlain);
  write_protected_settings(desk.app, kValidPlain);  // makes this user's key
  write_ai_file(desk.app, stored_text(protected_data(other.app, kValidPlain)));
  EXPECT_EQ(desk.call("jvr_get_ai_settings"), "\"AI.STORAGE_DECRYPT: Bad message (os error 74)\"");
}

TEST(AiSettingsFile, FolderAndPathFailuresComeBackAsTheirTexts) {
  AiDesk desk;
  std::filesystem::create_directories(desk.app);
  std::ofstream(desk.app / "ai") << "a file where the folder belongs";
  const std::string blocked = json::parse(desk.call("jvr_get_ai_settings")).get<std::string>();
  EXPECT_EQ(blocked.rfind("create ai dir: ", 0), 0u) << blocked;

  std::filesystem::remove(desk.app / "ai");
  std::filesystem::create_directories(testing::ai_file(desk.app));  // a folder in the file's place
  EXPECT_EQ(desk.call("jvr_get_ai_settings"),
            "\"read ai settings " + testing::ai_file(desk.app).string() + ": Is a directory (os error 21)\"");

  dispatch::testing::InlineDispatch d;
  const AppDataDir no_home = []() -> Result<std::filesystem::path, std::string> {
    return unexpected(std::string("app_local_data_dir: no home"));
  };
  ASSERT_TRUE(attach_ai_commands(d.dispatcher, {no_home}));
  EXPECT_EQ(d.call("jvr_get_ai_settings", "{}")->data, "\"app_local_data_dir: no home\"");
}

TEST(AiSettingsFile, DecryptedSettingsAreNormalised) {
  struct Case {
    std::string name;
    std::string plain;
    std::string view;
  };
  const std::string d = std::string(kDefaultEndpoint);
  const Case cases[] = {
      {"provider in capitals between spaces, empty model, blank endpoint and key, version 7",
       R"({"version":7,"provider":"  GLM  ","endpoint":"   ","model":"","apiKey":" \t ","updatedAtMs":5})",
       R"({"version":1,"provider":"glm","endpoint":")" + d +
           R"(","model":"glm-4.5","hasApiKey":false,"updatedAtMs":5})"},
      {"Unicode white space is trimmed and endpoint and model keep their case",
       "{\"version\":1,\"provider\":\"\u3000OpenAI\u00a0\",\"endpoint\":\" https://X.example/Chat \","
       "\"model\":\" GLM-4.5-Air \",\"apiKey\":\" k \",\"updatedAtMs\":18446744073709551615}",
       R"({"version":1,"provider":"openai","endpoint":"https://X.example/Chat","model":"GLM-4.5-Air","hasApiKey":true,)"
       R"("updatedAtMs":18446744073709551615})"},
      {"a blank provider and unknown keys",
       R"({"version":1,"provider":" ","endpoint":"e","model":"m","apiKey":"","updatedAtMs":0,"extra":[1]})",
       R"({"version":1,"provider":"glm","endpoint":"e","model":"m","hasApiKey":false,"updatedAtMs":0})"},
  };
  for (const auto& c : cases) {
    AiDesk desk;
    write_protected_settings(desk.app, c.plain);
    EXPECT_EQ(desk.call("jvr_get_ai_settings"), c.view) << c.name;
  }
}

}  // namespace
}  // namespace vd::ai
