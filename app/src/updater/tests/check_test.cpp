#include "update_fixture.hpp"
#include "updater/check.hpp"

#include <random>

#include "common/testing/mutate.hpp"
#include "platform/text.hpp"

namespace vd::updater {
namespace {

using net::testing::FakeRequest;
using net::testing::FakeResponse;
using nlohmann::json;

class UpdateCheck : public testing::UpdaterCommands {
 protected:
  void serve_manifest(const std::string& body) {
    serve([body](const FakeRequest&) { return FakeResponse{200, {{"Content-Type", "application/json"}}, body}; });
  }
  void serve_manifest(const json& manifest) { serve_manifest(manifest.dump()); }
  json check(const json& request = json{{"channel", "stable"}, {"manifestUrl", nullptr}}) {
    return call_json("jvr_check_update", {{"request", request}});
  }
  std::string check_error(const json& request = nullptr) { return call("jvr_check_update", {{"request", request}}); }
  // A signed entry for version 0.3.0.
  json entry(const std::string& sha, json extra = json::object()) {
    json e = {{"downloadUrl", "https://cdn.example.com/files/app-setup.exe"}, {"sha256", sha}, {"signature", sign("0.3.0", sha)}};
    e.update(extra);
    return e;
  }
  std::string chosen_digest(const json& packages) {
    serve_manifest(json{{"version", "0.3.0"}, {"packages", packages}});
    json r = check();
    EXPECT_TRUE(r.is_object()) << r;
    return r.is_object() && r["package"].is_object() ? r["package"]["sha256"].get<std::string>() : r.dump();
  }
  static std::string digest(char c) { return std::string(64, c); }
};

TEST_F(UpdateCheck, NotNewerRepliesWithoutAPackageAndSendsTheQuery) {
  for (const char* latest : {"0.2.159", "0.2.1", " v0.2.159 "}) {
    serve_manifest(json{{"version", latest}, {"channel", " beta "}, {"notes", " n "}, {"publishedAt", "2026-01-02"},
                        {"mandatory", true}, {"packages", json::array()}});
    EXPECT_EQ(call("jvr_check_update", {{"request", nullptr}}),
              R"({"currentVersion":"0.2.159","latestVersion":")" + std::string(platform::trim_unicode_whitespace(latest)) +
                  R"(","updateAvailable":false,"channel":"beta","releaseNotes":"n","publishedAt":"2026-01-02",)"
                  R"("mandatory":true,"package":null})");
  }
  const auto sent = server_.requests().back();
  EXPECT_EQ(sent.target, "/manifest?version=0.2.159&platform=windows&arch=x86_64&channel=stable");
  EXPECT_EQ(sent.headers.count("user-agent"), 0u);  // the updater's client sends no headers of its own

  serve_manifest(json{{"version", "0.2.0"}});
  write_settings(server_.url("/m?k=v%20w"));
  json r = check(json{{"channel", "  beta "}});
  EXPECT_EQ(r["channel"], "beta");
  EXPECT_EQ(r["releaseNotes"], "");
  EXPECT_TRUE(r["publishedAt"].is_null());
  EXPECT_EQ(r["mandatory"], false);
  EXPECT_EQ(server_.requests().back().target, "/m?k=v%20w&version=0.2.159&platform=windows&arch=x86_64&channel=beta");
  r = check(json{{"channel", ""}, {"manifestUrl", server_.url("/other")}});
  EXPECT_EQ(r["channel"], "");
  EXPECT_EQ(server_.requests().back().target, "/other?version=0.2.159&platform=windows&arch=x86_64&channel=");
}

TEST_F(UpdateCheck, NewerVersionGivesTheVerifiedPackage) {
  const std::string sha = digest('c');
  serve_manifest(json{{"version", "0.3.0"},
                      {"releaseNotes", " fixes "},
                      {"notes", "ignored"},
                      {"downloadUrl", "https://cdn.example.com/files/app-setup.exe?sig=1"},
                      {"url", "https://cdn.example.com/ignored.exe"},
                      {"fileSize", 1234},
                      {"sha256", sha},
                      {"signature", sign("0.3.0", sha)},
                      {"unknown", {1, 2}}});
  EXPECT_EQ(call("jvr_check_update", json::object()),
            R"({"currentVersion":"0.2.159","latestVersion":"0.3.0","updateAvailable":true,"channel":"stable",)"
            R"("releaseNotes":"fixes","publishedAt":null,"mandatory":false,"package":{"version":"0.3.0",)"
            R"("downloadUrl":"https://cdn.example.com/files/app-setup.exe?sig=1","fileName":"app-setup.exe",)"
            R"("fileSize":1234,"sha256":")" + sha + R"(","signature":")" + sign("0.3.0", sha) + R"("}})");

  // Without a file name and with a bare address: the default name.
  serve_manifest(json{{"version", "0.3.0"}, {"url", "https://cdn.example.com/"}, {"sha256", sha}, {"signature", sign("0.3.0", sha)}});
  json r = check();
  EXPECT_EQ(r["package"]["fileName"], "vomar-replay-0.3.0-setup.exe");
  EXPECT_EQ(r["package"]["downloadUrl"], "https://cdn.example.com/");
  EXPECT_TRUE(r["package"]["fileSize"].is_null());
}

TEST_F(UpdateCheck, ChoosesThisPlatformsPackage) {
  const std::string a = digest('a'), b = digest('b'), c = digest('c');
  // A list: platform and arch both matching win over platform alone; arm64 never.
  EXPECT_EQ(chosen_digest(json::array({entry(a, {{"platform", "windows"}}), entry(c, {{"platform", "windows"}, {"arch", "arm64"}}),
                                       entry(b, {{"platform", "Windows"}, {"arch", "X86_64"}})})),
            b);
  EXPECT_EQ(chosen_digest(json::array({entry(c, {{"platform", "linux"}}), entry(a, {{"platform", "windows"}, {"arch", ""}})})), a);
  // A map: the full label first, then the platform; an entry whose own arch differs is skipped.
  EXPECT_EQ(chosen_digest(json{{"windows", entry(a)}, {"windows-x86_64", entry(b)}}), b);
  EXPECT_EQ(chosen_digest(json{{"windows", entry(a)}, {"Windows-X86_64", entry(c, {{"arch", "arm64"}})}}), a);
  EXPECT_EQ(chosen_digest(json{{"WINDOWS", entry(a, {{"platform", "windows"}, {"arch", "x86_64"}})}}), a);

  const std::string none = "UPDATE.PLATFORM_UNAVAILABLE: no update package for windows-x86_64";
  for (const json& packages : {json::array(), json::object(), json::array({entry(a, {{"platform", "windows"}, {"arch", "arm64"}})}),
                               json{{"windows", entry(a, {{"arch", ""}})}}, json{{"linux", entry(a)}}}) {
    serve_manifest(json{{"version", "0.3.0"}, {"packages", packages}});
    EXPECT_EQ(check_error(), none) << packages;
  }
  // packages null falls back to the top-level keys.
  serve_manifest(json{{"version", "0.3.0"}, {"packages", nullptr}, {"downloadUrl", "https://x.example/s.exe"}, {"sha256", a},
                      {"signature", sign("0.3.0", a)}});
  EXPECT_EQ(check()["package"]["sha256"], a);
}

TEST_F(UpdateCheck, ManifestFaults) {
  const std::string a = digest('a');
  struct Case {
    std::string body;
    std::string error;  // the text or its beginning
  } cases[] = {
      {"{", "UPDATE.CHECK_PARSE: "},
      {R"({"version":"0.3.0","version":"0.3.1"})", "UPDATE.CHECK_PARSE: duplicate field `version`"},
      {R"({"channel":"stable"})", "UPDATE.CHECK_PARSE: missing field `version`"},
      {R"({"version":3})", "UPDATE.CHECK_PARSE: invalid type: integer `3`, expected a string"},
      {R"({"version":"0.3.0","mandatory":"yes"})", "UPDATE.CHECK_PARSE: invalid type"},
      {R"({"version":"0.2.0","packages":"windows"})",
       "UPDATE.CHECK_PARSE: data did not match any variant of untagged enum UpdatePackages"},
      {R"({"version":"0.2.0","packages":[{"platform":"windows"}]})",
       "UPDATE.CHECK_PARSE: data did not match any variant of untagged enum UpdatePackages"},
      {R"({"version":"0.3.0","fileSize":-1})", "UPDATE.CHECK_PARSE: invalid"},
      {R"({"version":"  "})", "UPDATE.MANIFEST_INVALID: version is required"},
      {R"({"version":"V0.3.0"})", "UPDATE.VERSION_INVALID: V0.3.0: "},
      {R"({"version":"0.3"})", "UPDATE.VERSION_INVALID: 0.3: "},
      {R"({"version":"0.3.0","sha256":")" + a + "\"}", "UPDATE.MANIFEST_INVALID: downloadUrl is required"},
      {R"({"version":"0.3.0","url":"https://x.example/s.exe"})", "UPDATE.MANIFEST_INVALID: sha256 is required"},
      {R"({"version":"0.3.0","packages":[{"platform":"windows","sha256":")" + a + "\"}]}",
       "UPDATE.MANIFEST_INVALID: package downloadUrl is required"},
      {R"({"version":"0.3.0","url":"http://x.example/s.exe","sha256":")" + a + "\"}",
       "UPDATE.URL_FORBIDDEN: update URLs must use HTTPS"},
      {R"({"version":"0.3.0","url":"https://x.example/s.exe","sha256":")" + a + "\"}",
       "UPDATE.SIGNATURE_REQUIRED: update package is missing a signature"},
      {R"({"version":"0.3.0","url":"https://x.example/s.exe","sha256":")" + a + R"(","signature":")" + sign("0.3.1", a) + "\"}",
       "UPDATE.SIGNATURE_INVALID: update signature does not match a trusted key"},
  };
  for (const auto& c : cases) {
    serve_manifest(c.body);
    const std::string got = check_error();
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.body << " -> " << got;
  }
}

TEST_F(UpdateCheck, ServiceFaults) {
  serve([](const FakeRequest&) { return FakeResponse{503, {}, "busy"}; });
  EXPECT_EQ(check_error(), "UPDATE.CHECK_HTTP: unexpected response from 127.0.0.1: HTTP status 503");

  FakeResponse hang;
  hang.hang = true;
  serve([hang](const FakeRequest&) { return hang; });
  EXPECT_EQ(check_error(), "UPDATE.CHECK_NETWORK: timeout while contacting 127.0.0.1");

  // Time running out while the body is read is a parse failure.
  FakeResponse slow{200, {}, std::string(4096, ' ') + "{}"};
  slow.bytes_per_second = 512;
  serve([slow](const FakeRequest&) { return slow; });
  EXPECT_EQ(check_error().rfind("UPDATE.CHECK_PARSE: ", 0), 0u);

  // Nothing listens on the port any more.
  std::string closed;
  {
    net::testing::FakeHttpServer gone([](const FakeRequest&) { return FakeResponse{}; });
    closed = gone.url("/m");
  }
  EXPECT_EQ(check_error(json{{"manifestUrl", closed}}).rfind("UPDATE.CHECK_NETWORK: 127.0.0.1: ", 0), 0u);
  EXPECT_EQ(check_error(json{{"manifestUrl", "http://updates.example.com/m"}}), "UPDATE.URL_FORBIDDEN: update URLs must use HTTPS");
  EXPECT_EQ(check_error(json{{"manifestUrl", "m.json"}}).rfind("UPDATE.URL_INVALID: ", 0), 0u);
  EXPECT_EQ(call("jvr_check_update", {{"request", {{"channel", 1}}}}).rfind("invalid args `request` for command `jvr_check_update`: ", 0), 0u);
}

TEST_F(UpdateCheck, AnUnreadableSettingsFileIsNotReplacedByTheDefaults) {
  std::ofstream(tmp_.path() / std::string(kUpdateServiceSettingsFileName)) << R"({"publicKey":7})";
  EXPECT_EQ(check_error().rfind("UPDATE.SETTINGS_INVALID: ", 0), 0u);
  std::filesystem::remove(tmp_.path() / std::string(kUpdateServiceSettingsFileName));
  // The built-in address is the maker's HTTPS service.
  EXPECT_EQ(load_update_service_settings(tmp_.path()).value().manifest_url, kDefaultManifestUrl);
  EXPECT_EQ(load_update_service_settings(tmp_.path()).value().public_key, kDefaultUpdatePublicKey);
}

}  // namespace
}  // namespace vd::updater

namespace vd::updater {
namespace {

// Bounded fuzz of the manifest reader: a mutated manifest either fails with
// a description or reads into a manifest whose package choice fails with one
// of the check's own codes or names a safe file.
TEST(ManifestFuzz, MutatedManifestsFailCleanlyOrGiveAUsablePackage) {
  std::mt19937_64 rng(20261218);
  static const char* inserts[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "1e999", "-1", "\\u0000", "\xff", "true",
                                  "\"packages\":", "\"windows\"", "\"sha256\":\"a\"", "18446744073709551616", " "};
  const std::string seeds[] = {
      R"({"version":"0.3.0","channel":"stable","releaseNotes":"r","mandatory":false,"downloadUrl":"https://x.example/a/s.exe","fileSize":10,"sha256":"ab","signature":"c2ln"})",
      R"({"version":"0.3.0","packages":[{"platform":"windows","arch":"x86_64","url":"https://x.example/s.exe","sha256":"ab"},{"platform":"windows","sha256":"cd"}]})",
      R"({"version":"v0.3.0-rc.1","packages":{"windows-x86_64":{"downloadUrl":"https://x.example/","fileName":"..\\a.exe","sha256":"ab"},"windows":{"sha256":"cd","url":"https://y.example/b.exe"}}})",
  };
  int usable = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text = seeds[round % 3];
    vd::testing::mutate_text(text, rng, inserts, 4, 8);
    auto manifest = parse_manifest(text);
    if (!manifest) {
      EXPECT_FALSE(manifest.error().empty());
      continue;
    }
    auto package = manifest_package(*manifest);
    if (!package) {
      EXPECT_TRUE(package.error().starts_with("UPDATE.MANIFEST_INVALID: ") ||
                  package.error().starts_with("UPDATE.PLATFORM_UNAVAILABLE: "))
          << package.error();
      continue;
    }
    ++usable;
    EXPECT_FALSE(package->file_name.empty());
    const std::string name = update_file_name(package->file_name, package->version);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
    EXPECT_NE(name.front(), '.');
  }
  EXPECT_GT(usable, 0);
}

}  // namespace
}  // namespace vd::updater
