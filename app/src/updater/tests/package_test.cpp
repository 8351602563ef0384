#include <gtest/gtest.h>

#include "signing.hpp"
#include "updater/package.hpp"

namespace vd::updater {
namespace {

const std::string kSha(64, 'a');

TEST(UpdateAddress, HttpsOrPlainHttpToThisMachineOnly) {
  struct Case {
    const char* url;
    const char* error_prefix;  // empty: accepted
  } cases[] = {
      {"https://updates.example.com/m.json", ""},
      {"  https://updates.example.com/m.json", ""},
      {"http://localhost:8080/m.json", ""},
      {"http://127.0.0.1/m.json", ""},
      {"http://[::1]:9/m.json", ""},
      {"http://updates.example.com/m.json", "UPDATE.URL_FORBIDDEN: update URLs must use HTTPS"},
      {"http://127.0.0.2/m.json", "UPDATE.URL_FORBIDDEN: update URLs must use HTTPS"},
      {"ftp://updates.example.com/m.json", "UPDATE.URL_FORBIDDEN: update URLs must use HTTPS"},
      {"file:///tmp/m.json", "UPDATE.URL_FORBIDDEN: update URLs must use HTTPS"},
      {"/relative/m.json", "UPDATE.URL_INVALID: "},
      {"https://", "UPDATE.URL_INVALID: "},
  };
  for (const auto& c : cases) {
    auto r = require_https_url(c.url);
    if (std::string(c.error_prefix).empty()) {
      EXPECT_TRUE(r) << c.url << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << c.url << ": " << r.error();
    }
  }
}

class PackageRules : public ::testing::Test {
 protected:
  UpdatePackage package(std::string version = "0.3.0", std::string sha = kSha) const {
    UpdatePackage p;
    p.version = version;
    p.download_url = "https://updates.example.com/setup.exe";
    p.file_name = "setup.exe";
    p.file_size = 10;
    p.sha256 = sha;
    p.signature = signer_.sign("0.3.0\n" + platform_lower(sha));
    return p;
  }
  static std::string platform_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  data_center::testing::TestSigner signer_;
  std::string key() const { return signer_.public_key_base64(); }
};

TEST_F(PackageRules, EachRuleInItsOrder) {
  struct Case {
    const char* name;
    std::function<void(UpdatePackage&)> change;
    std::string error;  // empty: valid
  } cases[] = {
      {"valid", [](UpdatePackage&) {}, ""},
      {"blank version", [](UpdatePackage& p) { p.version = "  "; }, "UPDATE.PACKAGE_INVALID: version is required"},
      {"plain http", [](UpdatePackage& p) { p.download_url = "http://example.com/x"; }, "UPDATE.URL_FORBIDDEN: update URLs must use HTTPS"},
      {"63 digits", [](UpdatePackage& p) { p.sha256 = std::string(63, 'a'); }, "UPDATE.SHA256_INVALID: sha256 must be 64 hex characters"},
      {"65 digits", [](UpdatePackage& p) { p.sha256 = std::string(65, 'a'); }, "UPDATE.SHA256_INVALID: sha256 must be 64 hex characters"},
      {"non-hex digit", [](UpdatePackage& p) { p.sha256[10] = 'g'; }, "UPDATE.SHA256_INVALID: sha256 must be 64 hex characters"},
      {"size 0", [](UpdatePackage& p) { p.file_size = 0; }, "UPDATE.PACKAGE_INVALID: fileSize is out of range"},
      {"size 512 MiB", [](UpdatePackage& p) { p.file_size = 536870912; }, ""},
      {"size above 512 MiB", [](UpdatePackage& p) { p.file_size = 536870913; }, "UPDATE.PACKAGE_INVALID: fileSize is out of range"},
      {"size unknown", [](UpdatePackage& p) { p.file_size.reset(); }, ""},
      {"no signature", [](UpdatePackage& p) { p.signature.reset(); }, "UPDATE.SIGNATURE_REQUIRED: update package is missing a signature"},
      {"blank signature", [](UpdatePackage& p) { p.signature = " "; }, "UPDATE.SIGNATURE_REQUIRED: update package is missing a signature"},
      {"signature of another version", [this](UpdatePackage& p) { p.signature = signer_.sign("0.3.1\n" + kSha); },
       "UPDATE.SIGNATURE_INVALID: update signature does not match a trusted key"},
      {"signature over another digest", [this](UpdatePackage& p) { p.signature = signer_.sign("0.3.0\n" + std::string(64, 'b')); },
       "UPDATE.SIGNATURE_INVALID: update signature does not match a trusted key"},
      {"63-byte signature", [](UpdatePackage& p) { p.signature = std::string(84, 'A'); }, "UPDATE.SIGNATURE_INVALID: signature must be 64 bytes"},
      {"65-byte signature", [](UpdatePackage& p) { p.signature = std::string(84, 'A') + "AAA="; },
       "UPDATE.SIGNATURE_INVALID: signature must be 64 bytes"},
      {"not base64", [](UpdatePackage& p) { p.signature = "!!!!"; }, "UPDATE.SIGNATURE_INVALID: Invalid symbol"},
      {"upper-case digest", [this](UpdatePackage& p) {
         p.sha256 = std::string(64, 'A');
         p.signature = signer_.sign("0.3.0\n" + kSha);
       }, ""},
      {"version with blanks", [](UpdatePackage& p) { p.version = " 0.3.0\t"; }, ""},
  };
  for (const auto& c : cases) {
    UpdatePackage p = package();
    c.change(p);
    auto r = validate_update_package(p, key());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.name << ": " << r.error();
    }
  }
}

TEST_F(PackageRules, TheTrustedKeyMustBeA32ByteEd25519Key) {
  const UpdatePackage p = package();
  EXPECT_EQ(validate_update_package(p, "@@@@").error().rfind("UPDATE.SIGNATURE_PUBLIC_KEY: ", 0), 0u);
  EXPECT_EQ(validate_update_package(p, "AAAA").error(), "UPDATE.SIGNATURE_PUBLIC_KEY: key must be 32 bytes");
  // Another valid key: the signature is not by a trusted key.
  data_center::testing::TestSigner other;
  EXPECT_EQ(validate_update_package(p, other.public_key_base64()).error(),
            "UPDATE.SIGNATURE_INVALID: update signature does not match a trusted key");
  EXPECT_TRUE(validate_update_package(p, "  " + key() + "\n"));
}

TEST(UpdateFileName, KeepsOnlySafeCharacters) {
  struct Case {
    const char* given;
    const char* expected;
  } cases[] = {
      {"vomar-setup (1).exe", "vomar-setup(1).exe"},
      {"..\\..\\evil.exe", "evil.exe"},
      {"../../setup.exe", "setup.exe"},
      {"C:\\Temp\\a_b.exe", "CTempa_b.exe"},
      {"安装程序.exe", "exe"},
      {"安装程序", "vomar-replay-0.3.0-setup.exe"},
      {"....", "vomar-replay-0.3.0-setup.exe"},
      {"", "vomar-replay-0.3.0-setup.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(update_file_name(c.given, "0.3.0"), c.expected) << c.given;
  EXPECT_EQ(update_file_name(std::string(160, 'a'), "0.3.0"), std::string(160, 'a'));
  EXPECT_EQ(update_file_name(std::string(161, 'a'), "0.3.0"), "vomar-replay-0.3.0-setup.exe");
}

}  // namespace
}  // namespace vd::updater
