// The updater's commands on an inline dispatcher, with the application data
// folder in a temporary folder, a throw-away signing key set in the update
// service settings, and a local update service.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "signing.hpp"
#include "dispatch/tests/test_support.hpp"
#include "fake_http_server.hpp"
#include "common/sha256.hpp"
#include "updater/commands.hpp"
#include "updater/service_settings.hpp"

namespace vd::updater::testing {

inline std::string sha256_of(const std::string& bytes) {
  Sha256 h;
  h.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return h.finish_hex();
}

class UpdaterCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d_.states.add(dispatch::kHandoffState, state_));
    UpdaterDeps deps;
    deps.app_data_dir = [this]() -> Result<std::filesystem::path, std::string> { return tmp_.path(); };
    deps.emit_event = [this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(nlohmann::json::parse(payload));
      EXPECT_EQ(name, kDownloadProgressEvent);
      if (on_event_) on_event_(events_.size());
    };
    deps.request_exit = [this](int code) { exit_codes_.push_back(code); };
    deps.limits.total_timeout = std::chrono::milliseconds(5'000);
    deps.app_path = [this]() -> std::optional<std::filesystem::path> { return app_path_; };
    deps.acknowledge_timeout = acknowledge_timeout_;
    ASSERT_TRUE(attach_updater_commands(d_.dispatcher, std::move(deps)));
    write_settings(server_.url("/manifest"));
  }

  void write_settings(const std::string& manifest_url) {
    std::ofstream(tmp_.path() / std::string(kUpdateServiceSettingsFileName))
        << nlohmann::json{{"manifestUrl", manifest_url}, {"publicKey", signer_.public_key_base64()}}.dump();
  }

  // The reply's JSON text, or the error text for a failure.
  std::string call(std::string_view name, const nlohmann::json& args) {
    auto r = d_.call(name, args.dump());
    if (!r) return "<not handled>";
    if (r->kind == dispatch::Reply::Kind::Json) return r->data;
    return nlohmann::json::parse(r->data).get<std::string>();
  }
  nlohmann::json call_json(std::string_view name, const nlohmann::json& args) {
    const std::string text = call(name, args);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << text;
    return parsed;
  }

  std::string sign(const std::string& version, const std::string& sha256) const {
    return signer_.sign(version + "\n" + sha256);
  }
  // A package for `bytes` served at `path` of the local service.
  nlohmann::json package_for(const std::string& bytes, const std::string& version = "0.3.0",
                             const std::string& path = "/setup.exe") {
    const std::string sha = sha256_of(bytes);
    return {{"version", version},         {"downloadUrl", server_.url(path)}, {"fileName", "vomar-setup.exe"},
            {"fileSize", bytes.size()},   {"sha256", sha},                    {"signature", sign(version, sha)}};
  }

  std::vector<nlohmann::json> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  // What the local service answers; set by each test.
  std::mutex handler_mutex_;
  std::function<net::testing::FakeResponse(const net::testing::FakeRequest&)> handler_ =
      [](const net::testing::FakeRequest&) { return net::testing::FakeResponse{404}; };
  void serve(std::function<net::testing::FakeResponse(const net::testing::FakeRequest&)> h) {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(h);
  }

  vd::testing::TempDir tmp_;
  data_center::testing::TestSigner signer_;
  net::testing::FakeHttpServer server_{[this](const net::testing::FakeRequest& r) {
    std::lock_guard lock(handler_mutex_);
    return handler_(r);
  }};
  std::shared_ptr<UpdateHandoffState> state_ = std::make_shared<UpdateHandoffState>();
  std::optional<std::filesystem::path> app_path_;
  std::chrono::milliseconds acknowledge_timeout_{8'000};
  std::vector<int> exit_codes_;
  // Called after each event with the number received so far.
  std::function<void(std::size_t)> on_event_;
  std::mutex events_mutex_;
  std::vector<nlohmann::json> events_;
  dispatch::testing::InlineDispatch d_;
};

}  // namespace vd::updater::testing
