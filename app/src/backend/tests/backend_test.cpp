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
#include "wave/tests/gunzip.hpp"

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

  // The reply itself (bytes and error records included).
  dispatch::Reply reply(std::string_view command, const json& args) {
    std::optional<dispatch::Reply> out;
    dispatcher_.call(command, args.dump(), [&](dispatch::Reply r) { out = std::move(r); });
    EXPECT_TRUE(out.has_value()) << command;
    return out.value_or(dispatch::Reply::error("no reply"));
  }

  // {"ok": ..., "value": ...} of one request.
  json call(std::string_view command, const json& args = json::object()) {
    const dispatch::Reply out = reply(command, args);
    return json{{"ok", out.ok()}, {"value", json::parse(out.data)}};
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

// jvr_wave_analyze: one gzip member of the response document; a repeated
// request is answered from the cache under its own generation; a refused
// request is the wave error record.
TEST_F(AssembledBackend, WaveAnalyzeRepliesOneGzipMemberAndAnswersARepeatFromTheCache) {
  const auto opened = reply("jvr_open_sample", json::object());
  ASSERT_TRUE(opened.ok()) << opened.data;
  const std::uint64_t id = json::parse(opened.data)["id"];
  ASSERT_TRUE(reply("jvr_set_cursor", {{"projectId", id}, {"cursor", 50'000}}).ok());

  const json args = {{"request", {{"projectId", id}, {"primaryGranularity", "1h"}}}};
  const auto first = reply("jvr_wave_analyze", args);
  ASSERT_EQ(first.kind, dispatch::Reply::Kind::Bytes) << first.data;
  EXPECT_EQ(first.data.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\xff", 10));
  json a = json::parse(wave_session::testing::gunzip(first.data));
  EXPECT_EQ(a["context"]["projectId"], id);
  EXPECT_EQ(a["context"]["cursorIndex"], 50'000);
  EXPECT_EQ(a["mapping"]["requestedPrimary"], "1h");
  EXPECT_EQ(a["primary"]["granularity"], "1h");

  const auto second = reply("jvr_wave_analyze", args);
  ASSERT_EQ(second.kind, dispatch::Reply::Kind::Bytes) << second.data;
  json b = json::parse(wave_session::testing::gunzip(second.data));
  EXPECT_EQ(b["context"]["generation"].get<std::uint64_t>(), a["context"]["generation"].get<std::uint64_t>() + 1);
  a["context"].erase("generation");
  b["context"].erase("generation");
  EXPECT_EQ(a, b);

  // The command's own checks come before the session layer.
  const auto bad = reply("jvr_wave_analyze",
                        {{"request", {{"projectId", id}, {"primaryGranularity", "1h"}, {"analysisScope", "no spaces"}}}});
  ASSERT_EQ(bad.kind, dispatch::Reply::Kind::ErrorRecord);
  const json error = json::parse(bad.data);
  EXPECT_EQ(error["code"], "INVALID_ANALYSIS_SCOPE");
  EXPECT_EQ(error["handling"], "userAction");
}

}  // namespace
}  // namespace vd::backend
