#include "data_center/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "common/testing/temp_dir.hpp"
#include "data_center/service_settings.hpp"
#include "data_center/state.hpp"
#include "signing.hpp"
#include "dispatch/tests/test_support.hpp"
#include "fake_http_server.hpp"

namespace vd::data_center {
namespace {

class DataCenterCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    DataCenterDeps deps;
    deps.app_data_dir = [this]() -> Result<std::filesystem::path, std::string> { return tmp_.path(); };
    deps.repository_dir = [this]() -> Result<std::filesystem::path, std::string> { return tmp_.path() / "repo"; };
    ASSERT_TRUE(attach_data_center_commands(d_.dispatcher, std::move(deps)));
  }
  std::string call(std::string_view name, std::string payload) {
    auto r = d_.call(name, std::move(payload));
    return r ? r->data : "<not handled>";
  }
  nlohmann::json state(std::string_view name, std::string payload) { return nlohmann::json::parse(call(name, std::move(payload))); }

  vd::testing::TempDir tmp_;
  dispatch::testing::InlineDispatch d_;
};

TEST_F(DataCenterCommands, GetAndSaveThroughTheDispatcher) {
  auto fresh = state("jvr_get_data_center", "{}");
  EXPECT_EQ(fresh["updatedAtMs"], 0);
  EXPECT_EQ(fresh["endpoint"], kDefaultEndpoint);
  EXPECT_TRUE(fresh["lastSyncAtMs"].is_null());

  auto empty = state("jvr_save_data_center", R"({"update":{}})");
  EXPECT_EQ(empty["endpoint"], kDefaultEndpoint);
  EXPECT_TRUE(empty["products"].empty());
  EXPECT_GT(empty["updatedAtMs"].get<std::uint64_t>(), 0u);

  auto saved = state("jvr_save_data_center",
                     R"({"update":{"endpoint":"  https://x.example/c.json ","products":[{"symbol":"eurusd"},{"symbol":"EURUSD","downloadUrl":"https://x/e.tickbin"},{"symbol":"@@"}]}})");
  EXPECT_EQ(saved["endpoint"], "https://x.example/c.json");
  ASSERT_EQ(saved["products"].size(), 1u);
  EXPECT_EQ(saved["products"][0]["downloadUrl"], "https://x/e.tickbin");
  EXPECT_EQ(state("jvr_get_data_center", "{}"), saved);

  const std::string before = call("jvr_get_data_center", "{}");
  const std::string missing = call("jvr_save_data_center", "{}");
  EXPECT_EQ(missing.rfind("\"invalid args `update` for command `jvr_save_data_center`: ", 0), 0u) << missing;
  const std::string null_products = call("jvr_save_data_center", R"({"update":{"products":null}})");
  EXPECT_EQ(null_products, "\"invalid args `update` for command `jvr_save_data_center`: invalid type: null, expected a sequence\"");
  EXPECT_EQ(call("jvr_get_data_center", "{}"), before);
}

TEST_F(DataCenterCommands, SaveKeepsSyncHistoryAndReplacesACorruptFile) {
  DataCenterState s;
  s.last_sync_error = "DATA_CENTER.HTTP_500";
  s.last_sync_at_ms = 77;
  ASSERT_TRUE(save_state(tmp_.path(), normalize_state(s)));
  auto saved = state("jvr_save_data_center", R"({"update":{"endpoint":""}})");
  EXPECT_EQ(saved["lastSyncError"], "DATA_CENTER.HTTP_500");
  EXPECT_EQ(saved["lastSyncAtMs"], 77);

  std::ofstream(tmp_.path() / std::string(kStateFileName)) << "{oops";
  EXPECT_EQ(call("jvr_get_data_center", "{}").rfind("\"parse ", 0), 0u);
  auto replaced = state("jvr_save_data_center", R"({"update":{}})");
  EXPECT_TRUE(replaced["lastSyncError"].is_null());
  EXPECT_EQ(state("jvr_get_data_center", "{}"), replaced);
}

TEST_F(DataCenterCommands, SyncCommandUsesTheArgumentOrTheStoredEndpoint) {
  net::testing::FakeHttpServer server([](const net::testing::FakeRequest&) {
    net::testing::FakeResponse r;
    r.body = R"(["EURUSD"])";
    return r;
  });
  EXPECT_EQ(call("jvr_sync_data_center", R"({"endpoint":"  "})"), "\"DATA_CENTER.ENDPOINT_EMPTY: 请先填写数据中心服务器地址\"");
  auto synced = state("jvr_sync_data_center", R"({"endpoint":")" + server.url("/c.json") + "\"}");
  EXPECT_EQ(synced["products"][0]["symbol"], "EURUSD");
  auto again = state("jvr_sync_data_center", R"({"endpoint":null})");
  EXPECT_EQ(again["endpoint"], server.url("/c.json"));
}

// The key that free practice packages are checked with is the user's
// setting, the data service's own key unless the setting names another.
TEST_F(DataCenterCommands, FreePackageKeyComesFromTheDataServiceSetting) {
  testing::TestSigner signer;
  const std::string sha = std::string(64, 'c');
  nlohmann::json product = {{"symbol", "EURUSD"},
                            {"source", "free-m1"},
                            {"downloadUrl", "https://download.vomardesk.com/vodar-replay/free-data/recent/EURUSD_M1.tickbin"},
                            {"packageName", "EURUSD_M1.tickbin"},
                            {"fileSize", 4096},
                            {"sha256", sha},
                            {"manifestVersion", "2026.12"},
                            {"signature", signer.sign("2026.12\n" + sha)}};
  const std::string plan = nlohmann::json{{"product", product}}.dump();
  const auto settings = tmp_.path() / kDataServiceSettingsFileName;
  auto write_settings = [&](const std::string& text) { std::ofstream(settings, std::ios::binary) << text; };

  EXPECT_EQ(load_data_service_settings(tmp_.path())->free_package_public_key, kDataServicePublicKeyHex);
  const std::string refused = call("jvr_plan_data_center_product", plan);
  EXPECT_NE(refused.find("DATA_CENTER.FREE_PACKAGE_SIGNATURE"), std::string::npos) << refused;

  write_settings(nlohmann::json{{"freePackagePublicKey", signer.public_key_hex()}}.dump());
  const std::string accepted = call("jvr_plan_data_center_product", plan);
  EXPECT_EQ(accepted.find("DATA_CENTER."), std::string::npos) << accepted;
  EXPECT_NE(accepted.find("\"status\""), std::string::npos) << accepted;

  // A setting that names no usable key is reported, never replaced by the default.
  for (const std::string bad : {R"({"freePackagePublicKey":"abc"})", R"({"freePackagePublicKey":7})", "{", "[]"}) {
    write_settings(bad);
    const std::string reply = call("jvr_plan_data_center_product", plan);
    EXPECT_EQ(reply.rfind("\"DATA_CENTER.SETTINGS: ", 0), 0u) << bad << " -> " << reply;
  }
  write_settings(R"({"other":1})");
  EXPECT_NE(call("jvr_plan_data_center_product", plan).find("DATA_CENTER.FREE_PACKAGE_SIGNATURE"), std::string::npos);
}

}  // namespace
}  // namespace vd::data_center
