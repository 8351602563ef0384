/*
 * Drives the settings, storage and diagnostics commands through an inline dispatcher with JSON
 * payloads and compares the raw reply text. The fixture points the data folder at a temporary
 * directory and replaces the folder opener and the page event recorder with lambdas that append to
 * vectors, so a test can check both the reply and the side effect.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/testing/temp_dir.hpp"
#include "diagnostics_export/export_commands.hpp"
#include "dispatch/tests/test_support.hpp"
#include "local_data/storage/storage_commands.hpp"
#include "settings/settings_commands.hpp"

namespace vd::backend {
namespace {

// The settings, storage and diagnostics commands on one dispatcher, as the
// backend attaches them; they resolve this user's folders from XDG_DATA_HOME.
class AppCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
    // Records the path and reports success, so no file manager opens during a test.
    const platform::FolderOpener open_folder = [this](const std::filesystem::path& p) -> Status {
      opened_.push_back(p.string());
      return {};
    };
    diagnostics_export::DiagnosticsFeed diagnostics;
    diagnostics.record_page_event = [this](std::string_view c, std::string_view m) {
      events_.push_back(std::string(c) + "|" + std::string(m));
    };
    // A fatal failure here makes the framework skip the test body, so no test runs against a
    // partly attached dispatcher.
    ASSERT_TRUE(settings::attach_settings_commands(d_.dispatcher));
    ASSERT_TRUE(storage::attach_storage_commands(d_.dispatcher, open_folder));
    ASSERT_TRUE(diagnostics_export::attach_diagnostics_commands(d_.dispatcher, std::move(diagnostics), open_folder));
  }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

  // Returns the reply data whatever its kind, so an error arrives as quoted JSON text, not as a
  // test failure.
  std::string call(std::string_view name, std::string payload) {
    auto r = d_.call(name, std::move(payload));
    return r ? r->data : "<not handled>";
  }

  // Declared first and so destroyed last, after the dispatcher is gone.
  testing::TempDir tmp_;
  dispatch::testing::InlineDispatch d_;
  std::vector<std::string> opened_;
  std::vector<std::string> events_;
};

TEST_F(AppCommands, SettingsRoundTripThroughTheDispatcher) {
  const std::string app = (tmp_.path() / "com.qelvani.vomar.replay").string();
  EXPECT_EQ(call("jvr_get_app_settings", "{}"),
            R"({"version":1,"lang":"zh","theme":"system","defaultInitialBalance":10000.0,"defaultOrderVolume":0.1,)"
            R"("defaultGranularity":"4h","defaultPositionMode":"hedging","defaultPlaybackSpeed":1.0,"autosaveSeconds":5,)"
            R"("soundEnabled":false,"dataRepositoryDir":""})");
  // The reply shows what was kept: autosaveSeconds 1 is raised to 2, the unknown member "other" is
  // dropped and omitted members take their defaults.
  EXPECT_EQ(call("jvr_save_app_settings", R"({"settings":{"lang":"en","autosaveSeconds":1,"other":1}})"),
            R"({"version":1,"lang":"en","theme":"system","defaultInitialBalance":10000.0,"defaultOrderVolume":0.1,)"
            R"("defaultGranularity":"4h","defaultPositionMode":"hedging","defaultPlaybackSpeed":1.0,"autosaveSeconds":2,)"
            R"("soundEnabled":false,"dataRepositoryDir":""})");
  EXPECT_NE(call("jvr_get_app_settings", "{}").find("\"lang\":\"en\""), std::string::npos);
  // A settings argument that breaks the reading rules is an argument error.
  const std::string bad = call("jvr_save_app_settings", R"({"settings":{"defaultPositionMode":"Netting"}})");
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // decoder's own wording open.
  EXPECT_EQ(bad.rfind("\"invalid args `settings` for command `jvr_save_app_settings`: ", 0), 0u) << bad;
  EXPECT_EQ(call("jvr_open_replay_imports_dir", "{}"), "\"" + app + "/VomarReplayData/imports\"");
  // Comparing the whole vector also proves the opener ran exactly once.
  EXPECT_EQ(opened_, std::vector<std::string>{app + "/VomarReplayData/imports"});
  EXPECT_EQ(call("jvr_get_storage_info", "{}").rfind("{\"appLocalDataDir\":\"" + app + "\"", 0), 0u);
}

TEST_F(AppCommands, PageErrorReportsAreRecorded) {
  EXPECT_EQ(call("jvr_record_diagnostic_error", R"({"report":{"context":"page","message":"boom","url":"/x"}})"), "null");
  // The url is appended to the message on its own line; the bar comes from the fixture's lambda.
  EXPECT_EQ(events_, std::vector<std::string>{"page|boom\nurl: /x"});
  // Without "context" the report fails to decode, which is answered as an argument error.
  const std::string refused = call("jvr_record_diagnostic_error", R"({"report":{"message":"boom"}})");
  EXPECT_EQ(refused.rfind("\"invalid args `report`", 0), 0u) << refused;
}

}  // namespace
}  // namespace vd::backend
