#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include "fake_http_server.hpp"

namespace vd::net {
namespace {

using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.total_timeout = std::chrono::seconds(20);
  return r;
}

TEST(HttpClient, FetchesFollowsSameHostRedirectsAndCapsTheBody) {
  FakeHttpServer server([](const FakeRequest& req) {
    FakeResponse r;
    if (req.target == "/moved") {
      r.status = 302;
      r.headers.emplace_back("Location", "/body?x=1");
    } else if (req.target == "/loop") {
      r.status = 302;
      r.headers.emplace_back("Location", "/loop");
    } else if (req.target == "/away") {
      r.status = 302;
      r.headers.emplace_back("Location", "http://localhost:1/secret?sig=abc");
    } else if (req.target == "/undeclared") {
      r.body = std::string(11, 'u');
      r.declare_length = false;
    } else {
      r.body = "0123456789";
    }
    return r;
  });

  auto ok = http_get(get(server.url("/moved")));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "0123456789");
  EXPECT_EQ(server.requests().back().target, "/body?x=1");

  auto loop = http_get(get(server.url("/loop")));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().text, kTooManyRedirectsText);

  // localhost is another host than 127.0.0.1, and the address never shows.
  auto away = http_get(get(server.url("/away")));
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().kind, HttpFailure::RedirectRefused);
  EXPECT_EQ(away.error().text.find("sig="), std::string::npos);

  auto exact = get(server.url("/body"));
  exact.max_body_bytes = 10;
  EXPECT_TRUE(http_get(exact));
  exact.max_body_bytes = 9;
  auto declared = http_get(exact);
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error().kind, HttpFailure::TooLarge);
  auto undeclared = get(server.url("/undeclared"));
  undeclared.max_body_bytes = 10;
  auto read = http_get(undeclared);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, HttpFailure::TooLarge);
}

TEST(HttpClient, TokenGoesOnlyToItsHostAndPlainHttpOnlyToThisMachine) {
  FakeHttpServer server([](const FakeRequest&) { return FakeResponse{}; });
  auto with_token = get(server.url("/a"));
  with_token.access_token = "t0k";
  with_token.token_host = "127.0.0.1";
  ASSERT_TRUE(http_get(with_token));
  EXPECT_EQ(server.requests().back().headers.at("authorization"), "Bearer t0k");
  with_token.token_host = "data.example.com";
  ASSERT_TRUE(http_get(with_token));
  EXPECT_EQ(server.requests().back().headers.count("authorization"), 0u);

  auto remote = http_get(get("http://example.com/catalog.json"));
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().kind, HttpFailure::Client);
}

TEST(HttpClient, SlowServerTimesOutAndDroppedBodyIsAReadFailure) {
  FakeHttpServer server([](const FakeRequest& req) {
    FakeResponse r;
    r.hang = req.target == "/slow";
    r.body = std::string(1000, 'x');
    if (req.target == "/drop") r.drop_after = 100;
    return r;
  });
  auto slow = get(server.url("/slow"));
  slow.total_timeout = std::chrono::milliseconds(300);
  auto timed_out = http_get(slow);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, HttpFailure::Timeout);

  auto dropped = http_get(get(server.url("/drop")));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().kind, HttpFailure::Read);
}

TEST(HttpClient, ResumesFromAnOffsetIntoASink) {
  const std::string body = "abcdefghij";
  FakeHttpServer server([&](const FakeRequest& req) { return testing::serve_bytes(body, req); });
  auto r = get(server.url("/f"));
  r.resume_from = 4;
  std::string got;
  r.sink = [&](std::span<const std::byte> b) {
    got.append(reinterpret_cast<const char*>(b.data()), b.size());
    return true;
  };
  auto res = http_get(r);
  ASSERT_TRUE(res) << res.error().text;
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(got, "efghij");
  EXPECT_TRUE(res->body.empty());

  r.resume_from = 0;
  r.cancelled = [] { return true; };
  auto cancelled = http_get(r);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, HttpFailure::Cancelled);
}

}  // namespace
}  // namespace vd::net
