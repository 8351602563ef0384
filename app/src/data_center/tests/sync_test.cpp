#include "data_center/sync.hpp"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.hpp"
#include "data_center/normalize.hpp"
#include "data_center/state.hpp"
#include "fake_http_server.hpp"

namespace vd::data_center {
namespace {

using net::testing::FakeHttpServer;
using net::testing::FakeRequest;
using net::testing::FakeResponse;

// A fake data service: "/catalog.json" serves `catalog`; other paths as named.
class SyncTest : public ::testing::Test {
 protected:
  std::string catalog = R"({"version":"v1","products":[
      {"symbol":"EURUSD","url":"files/EURUSD.tickbin","size":100},
      {"symbol":"XAUUSD","source":"free-m1"}]})";
  std::function<void()> on_catalog;
  FakeHttpServer server{[this](const FakeRequest& req) {
    FakeResponse r;
    if (req.target == "/catalog.json") {
      if (on_catalog) on_catalog();
      r.body = catalog;
    } else if (req.target == "/slow.json") {
      r.hang = true;
    } else if (req.target == "/redirect.json") {
      r.status = 302;
      r.headers.emplace_back("Location", "http://localhost:" + std::to_string(server.port()) + "/catalog.json?sig=secret");
    } else if (req.target == "/same-host.json") {
      r.status = 301;
      r.headers.emplace_back("Location", "/catalog.json");
    } else if (req.target == "/huge.json") {
      r.body = std::string(kMaxCatalogBytes + 1, ' ');
    } else if (req.target == "/huge-undeclared.json") {
      r.body = std::string(kMaxCatalogBytes + 1, ' ');
      r.declare_length = false;
    } else if (req.target == "/exact.json") {
      r.body = "[\"EURUSD\"]" + std::string(kMaxCatalogBytes - 10, ' ');
    } else if (req.target == "/bad.json") {
      r.body = "{\"products\": [";
    } else if (req.target == "/empty.json") {
      r.body = "{\"products\": []}";
    } else if (req.target == "/object.json") {
      r.body = "{\"data\": {\"products\": []}}";
    } else {
      r.status = 404;
    }
    return r;
  }};
  vd::testing::TempDir dir;

  Result<DataCenterState, std::string> sync(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return sync_catalog(dir.path(), server.url(path), SyncOptions{timeout});
  }
  DataCenterState stored() { return *load_state(dir.path()); }
};

TEST_F(SyncTest, GoodCatalogMergesWithTheUsersProducts) {
  DataCenterState start;
  DataCenterProduct off;
  off.symbol = "EURUSD";
  off.source = "server";
  off.enabled = false;
  DataCenterProduct gone = off;
  gone.symbol = "GBPUSD";
  DataCenterProduct mine;
  mine.symbol = "XAUUSD";
  mine.enabled = true;
  mine.display_name = "mine";
  start.products = {off, gone, mine};
  start.last_sync_error = "old";
  ASSERT_TRUE(save_state(dir.path(), normalize_state(start)));

  auto s = sync("/catalog.json");
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->products.size(), 2u);
  const auto& eur = s->products[0];
  EXPECT_EQ(eur.symbol, "EURUSD");
  EXPECT_FALSE(eur.enabled);  // the user's switch survives
  EXPECT_EQ(eur.source, "server");
  EXPECT_EQ(eur.download_url, server.url("/files/EURUSD.tickbin"));
  // The catalog's free-m1 XAUUSD ties with the manual one, which wins.
  EXPECT_EQ(s->products[1].display_name, "mine");
  EXPECT_EQ(s->endpoint, server.url("/catalog.json"));
  EXPECT_FALSE(s->last_sync_error);
  ASSERT_TRUE(s->last_sync_at_ms);
  EXPECT_EQ(stored(), *s);

  // A catalog product marked free-m1 keeps that source (its signature is checked).
  catalog = R"(["EURUSD",{"symbol":"USDJPY","source":"free-m1","url":"https://x.example/u.tickbin"}])";
  auto again = sync("/catalog.json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->products[1].symbol, "USDJPY");
  EXPECT_EQ(again->products[1].source, "free-m1");
}

TEST_F(SyncTest, FailuresAreStoredWithTheirExactTexts) {
  ASSERT_TRUE(sync("/catalog.json"));
  const auto products = stored().products;
  const auto last_sync = stored().last_sync_at_ms;
  const std::pair<const char*, std::string> cases[] = {
      {"/missing.json", "DATA_CENTER.HTTP_404"},
      {"/bad.json", "DATA_CENTER.JSON: "},
      {"/empty.json", "DATA_CENTER.EMPTY: 服务器产品清单为空"},
      {"/object.json", "DATA_CENTER.SCHEMA: 未找到 products/packages/symbols/data 数组"},
      {"/huge.json", std::string(kCatalogTooLargeText)},
      {"/huge-undeclared.json", std::string(kCatalogTooLargeText)},
      {"/redirect.json", "DATA_CENTER.NETWORK: redirect to another host refused"},
  };
  for (const auto& [path, text] : cases) {
    auto s = sync(path);
    ASSERT_FALSE(s) << path;
    EXPECT_EQ(s.error().rfind(text, 0), 0u) << path << ": " << s.error();
    EXPECT_EQ(s.error().find("secret"), std::string::npos);
    const auto after = stored();
    EXPECT_EQ(after.last_sync_error, s.error());
    EXPECT_EQ(after.endpoint, server.url(path));
    EXPECT_EQ(after.products, products);
    EXPECT_EQ(after.last_sync_at_ms, last_sync);
  }
  EXPECT_TRUE(sync("/exact.json")) << "a body of exactly 2 MiB is read";
  EXPECT_TRUE(sync("/same-host.json"));
  EXPECT_FALSE(stored().last_sync_error);
}

TEST_F(SyncTest, SlowServerTimesOut) {
  auto s = sync("/slow.json", std::chrono::milliseconds(300));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), kSyncTimeoutText);
  EXPECT_EQ(stored().last_sync_error, std::string(kSyncTimeoutText));
}

TEST_F(SyncTest, EndpointChecksWriteNothing) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"   ", std::string(kEndpointEmptyText)},
      {"ftp://files.example.com/c.json", std::string(kEndpointSchemeText)},
      {"http://example.com/c.json", std::string(kEndpointPlainHttpText)},
      {"not a url", "DATA_CENTER.ENDPOINT_INVALID: relative URL without a base"},
      {"https://:1/", "DATA_CENTER.ENDPOINT_INVALID: empty host"},
      {"mailto:x@example.com", std::string(kEndpointSchemeText)},
  };
  for (const auto& [endpoint, text] : cases) {
    auto s = sync_catalog(dir.path(), endpoint);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), text) << endpoint.value_or("");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / std::string(kStateFileName)));
  // An upper-case scheme is accepted; the text is stored as entered, trimmed.
  const std::string upper = "  HTTP://127.0.0.1:" + std::to_string(server.port()) + "/catalog.json ";
  auto s = sync_catalog(dir.path(), upper);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->endpoint, "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/catalog.json");
  // Without an argument the stored endpoint is used.
  EXPECT_TRUE(sync_catalog(dir.path(), std::nullopt));
}

TEST_F(SyncTest, ASaveDuringTheSyncIsKept) {
  on_catalog = [this] {
    auto saved = update_state(dir.path(), [](Result<DataCenterState, std::string> s) -> Result<DataCenterState, std::string> {
      DataCenterProduct p;
      p.symbol = "MYDATA";
      s->products.push_back(p);
      return normalize_state(std::move(*s));
    });
    ASSERT_TRUE(saved);
  };
  auto s = sync("/catalog.json");
  ASSERT_TRUE(s);
  std::vector<std::string> symbols;
  for (const auto& p : s->products) symbols.push_back(p.symbol);
  EXPECT_EQ(symbols, (std::vector<std::string>{"EURUSD", "MYDATA", "XAUUSD"}));
}

}  // namespace
}  // namespace vd::data_center
