// The assembled backend: commands that read what other subsystems hold,
// driven through the dispatcher with real sessions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/tests/ai_file.hpp"
#include "backend/backend.hpp"
#include "common/fs.hpp"
#include "common/testing/temp_dir.hpp"
#include "diagnostics/capture.hpp"
#include "platform/app_dirs.hpp"
#include "replay/sample.hpp"
#include "tick_bin/bar_warmup.hpp"

namespace vd::backend {
namespace {

using nlohmann::json;

// attach_all() on inline executors, with the application data under a
// temporary XDG data folder.
class AssembledBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    auto attached = attach_all(states_, dispatcher_, process_deps(nullptr));
    ASSERT_TRUE(attached) << attached.error();
  }
  void TearDown() override {
    tickbin::wait_for_bar_cache_warmups();  // the sample's warm-up writes beside it
    if (saved_) {
      setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  // {"ok": ..., "value": ...} of one request.
  json call(std::string_view command, const json& args = json::object()) {
    std::optional<dispatch::Reply> out;
    dispatcher_.call(command, args.dump(), [&](dispatch::Reply r) { out = std::move(r); });
    EXPECT_TRUE(out.has_value()) << command;
    if (!out) return json{{"ok", false}};
    return json{{"ok", out->ok()}, {"value", json::parse(out->data)}};
  }

  static std::size_t events_of(std::string_view context) {
    std::size_t n = 0;
    for (const auto& e : diagnostics::recent_diagnostic_errors()) n += e.context == context;
    return n;
  }

  vd::testing::TempDir data_;
  std::optional<std::string> saved_;
  dispatch::StateRegistry states_;
  dispatch::InlineExecutor serial_;
  dispatch::InlineExecutor pool_;
  dispatch::Dispatcher dispatcher_{states_, serial_, pool_};
};

TEST_F(AssembledBackend, DiagnosticsExportIncludesTheOpenSession) {
  const json opened = call("jvr_open_sample");
  ASSERT_TRUE(opened["ok"]) << opened;
  const std::uint64_t id = opened["value"]["id"];
  ASSERT_TRUE(call("jvr_set_cursor", {{"projectId", id}, {"cursor", 120}})["ok"]);

  const std::size_t state_events = events_of("diagnostics.project_state");
  const json reply = call("jvr_export_diagnostics", {{"projectId", id}});
  ASSERT_TRUE(reply["ok"]) << reply;
  EXPECT_EQ(events_of("diagnostics.project_state"), state_events);

  const auto text = fs::read_file(reply["value"]["path"].get<std::string>(), 1 << 24);
  ASSERT_TRUE(text);
  const json current = json::parse(*text)["currentProject"];
  EXPECT_EQ(current["contentIncluded"], false);
  const json& meta = current["meta"];
  EXPECT_EQ(meta["id"], id);
  EXPECT_EQ(meta["symbol"], "EURUSD");
  EXPECT_EQ(meta["digits"], 5);
  EXPECT_EQ(meta["tickCount"], 72000);
  EXPECT_EQ(meta["firstMs"], opened["value"]["firstMs"]);
  EXPECT_EQ(meta["lastMs"], opened["value"]["lastMs"]);
  EXPECT_EQ(current["summary"],
            (json{{"version", 1}, {"dataFileName", replay::kSampleFileName}, {"cursor", 120}, {"updatedAtMs", 0},
                  {"tradeLogCount", 0}, {"journalCount", 0}, {"bookmarkCount", 0}, {"alertCount", 0},
                  {"screenshotCount", 0}, {"notesIncluded", false}, {"screenshotsIncluded", false}}));

  // A project id without a session: null meta and summary, one event.
  const json missing = call("jvr_export_diagnostics", {{"projectId", id + 100}});
  ASSERT_TRUE(missing["ok"]) << missing;
  EXPECT_EQ(events_of("diagnostics.project_state"), state_events + 1);
  const json none = json::parse(*fs::read_file(missing["value"]["path"].get<std::string>(), 1 << 24))["currentProject"];
  EXPECT_TRUE(none["meta"].is_null());
  EXPECT_TRUE(none["summary"].is_null());
}

// The bundle carries the assistant's settings view as jvr_get_ai_settings
// gives it, never the key; as the whole bundle is redacted, the member named
// after the key ("hasApiKey") is replaced too. A file that cannot be read
// leaves null there and the export goes on.
TEST_F(AssembledBackend, DiagnosticsExportCarriesTheAiSettingsView) {
  auto bundle = [&] {
    const json reply = call("jvr_export_diagnostics");
    EXPECT_TRUE(reply["ok"]) << reply;
    auto text = fs::read_file(reply["value"]["path"].get<std::string>(), 1 << 24);
    EXPECT_TRUE(text);
    return text ? *text : std::string("{}");
  };
  auto as_bundled = [](json view) {
    view["hasApiKey"] = "[REDACTED]";
    return view;
  };
  const json fresh = json::parse(bundle())["aiSettings"];
  EXPECT_EQ(fresh, as_bundled(call("jvr_get_ai_settings")["value"]));
  EXPECT_EQ(fresh["provider"], "glm");

  const std::filesystem::path app = data_.path() / platform::kAppIdentifier;
  ai::testing::write_protected_settings(
      app, R"({"version":1,"provider":"GLM","endpoint":"e","model":"m","apiKey":"sk-bundle-77","updatedAtMs":3})");
  const json view = call("jvr_get_ai_settings")["value"];
  EXPECT_EQ(view, json::parse(R"({"version":1,"provider":"glm","endpoint":"e","model":"m","hasApiKey":true,)"
                              R"("updatedAtMs":3})"));
  const std::string text = bundle();
  EXPECT_EQ(text.find("sk-bundle-77"), std::string::npos);
  EXPECT_EQ(json::parse(text)["aiSettings"], as_bundled(view));

  ai::testing::write_ai_file(app, ai::testing::stored_text("QUI"));
  EXPECT_FALSE(call("jvr_get_ai_settings")["ok"]);
  EXPECT_TRUE(json::parse(bundle())["aiSettings"].is_null());
}

}  // namespace
}  // namespace vd::backend
