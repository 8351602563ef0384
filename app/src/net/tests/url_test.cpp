#include "net/url.hpp"

#include <gtest/gtest.h>

namespace vd::net {
namespace {

TEST(Url, AbsoluteAddressesParseToTheirCanonicalText) {
  struct Case {
    const char* input;
    const char* expected;  // serialisation, or "!" + error text
  };
  const Case cases[] = {
      {"https://Example.COM/a/b?x=1#f", "https://example.com/a/b?x=1#f"},
      {"HTTPS://example.com", "https://example.com/"},
      {"  https://example.com/x  ", "https://example.com/x"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"http://example.com:80/", "http://example.com/"},
      {"http://example.com:8080/", "http://example.com:8080/"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c"},
      {"https://example.com/a/%2e%2E/c", "https://example.com/c"},
      {"https://example.com\\a\\b", "https://example.com/a/b"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"https://example.com/?q=a b&c='", "https://example.com/?q=a%20b&c=%27"},
      {"https://user:pw@example.com/", "https://user:pw@example.com/"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[::1]:81/", "http://[::1]:81/"},
      {"https:example.com/x", "https://example.com/x"},
      {"ftp://files.example.com/a", "ftp://files.example.com/a"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"https://", "!empty host"},
      {"https://:80/", "!empty host"},
      {"https://example.com:99999/", "!invalid port number"},
      {"https://example.com:8a/", "!invalid port number"},
      {"http://1.2.3.4.5/", "!invalid IPv4 address"},
      {"http://256.1.1.1/", "!invalid IPv4 address"},
      {"http://[::zz]/", "!invalid IPv6 address"},
      {"https://exa mple.com/", "!invalid domain character"},
      {"https://exämple.com/", "!invalid international domain name"},
      {"example.com/x", "!relative URL without a base"},
      {"", "!relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto r = parse_url(c.input);
    const std::string expected = c.expected;
    if (expected[0] == '!') {
      ASSERT_FALSE(r) << c.input << " -> " << r->serialize();
      EXPECT_EQ(r.error(), expected.substr(1)) << c.input;
    } else {
      ASSERT_TRUE(r) << c.input << ": " << r.error();
      EXPECT_EQ(r->serialize(), expected) << c.input;
    }
  }
}

TEST(Url, RelativeReferencesResolveAgainstTheCatalogAddress) {
  auto base = parse_url("https://data.example.com/catalog/manifest.json?v=2#top");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"2024/EURUSD.qxpack", "https://data.example.com/catalog/2024/EURUSD.qxpack"},
      {"/files/x.qxpack", "https://data.example.com/files/x.qxpack"},
      {"../up.json", "https://data.example.com/up.json"},
      {"//cdn.example.com/y", "https://cdn.example.com/y"},
      {"?v=3", "https://data.example.com/catalog/manifest.json?v=3"},
      {"#frag", "https://data.example.com/catalog/manifest.json?v=2#frag"},
      {"", "https://data.example.com/catalog/manifest.json?v=2"},
      {"https://other.example.org/z", "https://other.example.org/z"},
      {"https:rel.json", "https://data.example.com/catalog/rel.json"},
  };
  for (const auto& [input, expected] : cases) {
    auto r = parse_url(input, &*base);
    ASSERT_TRUE(r) << input << ": " << r.error();
    EXPECT_EQ(r->serialize(), expected) << input;
  }
}

TEST(Url, LoopbackAndQueryPairs) {
  EXPECT_TRUE(parse_url("http://127.0.0.1:1/")->loopback());
  EXPECT_TRUE(parse_url("http://localhost/")->loopback());
  EXPECT_TRUE(parse_url("http://[::1]/")->loopback());
  EXPECT_FALSE(parse_url("http://127.0.0.1.example.com/")->loopback());
  EXPECT_FALSE(parse_url("http://10.0.0.1/")->loopback());

  auto u = parse_url("https://h/p?&file=&package=EURUSD%20M1.tickbin&x+y=a+b&flag");
  ASSERT_TRUE(u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"file", ""}, {"package", "EURUSD M1.tickbin"}, {"x y", "a b"}, {"flag", ""}};
  EXPECT_EQ(u->query_pairs(), expected);
}

}  // namespace
}  // namespace vd::net
