/*
 * Checks how a request target turns into an asset response, first by calling serve_asset on an
 * in-memory table, then over HTTP through a running CommandServer. The page document is expected
 * for a target that names no asset, and the content security policy on HTML responses alone. The
 * Brotli decoder is tested by itself, on streams made by the test encoder.
 */
#include <gtest/gtest.h>

#include "shell/assets.hpp"
#include "shell/command_server.hpp"
#include "test_assets.hpp"
#include "ws_test_client.hpp"

namespace vd::shell {
namespace {

using testing::kFixtureDocument;

TEST(AssetServing, FallbackOrderAndContentTypes) {
  auto assets = testing::page_fixture();
  struct Case {
    std::string target, key, type;
  };
  // A target with no entry of its own, even a script, is expected to give the document with status
  // 200. A query plays no part in the lookup: "/assets/index-AbCd1234.js?v=2" must find
  // "/assets/index-AbCd1234.js".
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/replay", "/index.html", "text/html"},
      {"/wave-window", "/index.html", "text/html"},
      {"/analysis-window?x=1&y=2", "/index.html", "text/html"},
      {"/replay/sub#frag", "/index.html", "text/html"},
      {"/assets/missing-XyZ.js", "/index.html", "text/html"},
      {"/assets/index-AbCd1234.js?v=2", "/assets/index-AbCd1234.js", "text/javascript"},
      {"/assets/index-AbCd1234.css", "/assets/index-AbCd1234.css", "text/css"},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"/assets/broker_core_bg-gd20Fodq.wasm", "/assets/broker_core_bg-gd20Fodq.wasm", "application/wasm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    AssetResponse r = serve_asset(assets.table(), c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.is_html, c.type == "text/html");
    EXPECT_EQ(r.body, *assets.table().get(c.key));
  }
}

TEST(AssetServing, TableWithoutDocumentAnswersNotFound) {
  // The fallback needs "/index.html" in the table; with "/a.js" as the sole entry there is nothing
  // to fall back to.
  testing::OwnedAssets assets(std::vector<std::pair<std::string, std::string>>{{"/a.js", "1"}});
  EXPECT_EQ(serve_asset(assets.table(), "/nothing").status, 404);
}

TEST(AssetServing, CorruptOrOversizedStreamsAreRefused) {
  std::string good = testing::brotli_encode(std::string(5000, 'a'));
  // The cap is inclusive: 5000 decoded bytes pass at 5000 and fail at 4999.
  EXPECT_EQ(brotli_decode(good, 5000)->size(), 5000u);
  EXPECT_FALSE(brotli_decode(good, 4999));                           // beyond the cap
  // A cap of 1048576 is far above the 5000 bytes, so the damage itself must cause the refusal.
  EXPECT_FALSE(brotli_decode(good.substr(0, good.size() / 2), 1 << 20));  // cut short
  EXPECT_FALSE(brotli_decode(good + "junk", 1 << 20));               // trailing bytes
}

TEST(AssetServing, ServedOverHttpWithPolicyOnHtmlOnly) {
  auto assets = testing::page_fixture();
  // Declared after the assets, so it is destroyed before the table it was given a pointer to.
  auto server = CommandServer::start({.assets = &assets.table()});
  ASSERT_TRUE(server) << server.error();
  std::uint16_t port = (*server)->port();

  auto root = testing::http_get(port, "/");
  auto index = testing::http_get(port, "/index.html");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->body, kFixtureDocument);
  EXPECT_EQ(root->body, index->body);
  EXPECT_EQ(root->content_type, "text/html");
  EXPECT_FALSE(root->csp.empty());
  EXPECT_EQ(root->csp, index->csp);
  EXPECT_NE(root->csp.find("script-src 'self' 'wasm-unsafe-eval'"), std::string::npos);
  // No port was requested, so the policy has to carry the one the server reports.
  EXPECT_NE(root->csp.find("ws://127.0.0.1:" + std::to_string(port)), std::string::npos);

  // The policy follows what is served, not the target's extension: "/assets/missing.js" comes back
  // as HTML and must carry it.
  for (std::string target : {"/replay", "/wave-window", "/replay?tab=1", "/assets/missing.js"}) {
    auto r = testing::http_get(port, target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->body, kFixtureDocument) << target;
    EXPECT_EQ(r->content_type, "text/html") << target;
    EXPECT_FALSE(r->csp.empty()) << target;
  }

  auto wasm = testing::http_get(port, "/assets/broker_core_bg-gd20Fodq.wasm");
  ASSERT_TRUE(wasm);
  EXPECT_EQ(wasm->content_type, "application/wasm");
  EXPECT_EQ(wasm->body.size(), assets.table().find("/assets/broker_core_bg-gd20Fodq.wasm")->decoded_size);
  EXPECT_TRUE(wasm->csp.empty());

  auto head = testing::http_get(port, "/index.html", {}, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  // A page without its token asks this to tell the application from a plain static copy.
  EXPECT_EQ(head->launch, "token");
  EXPECT_EQ(root->launch, "token");
}

}  // namespace
}  // namespace vd::shell
