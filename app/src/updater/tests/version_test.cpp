#include <gtest/gtest.h>

#include "updater/version.hpp"

namespace vd::updater {
namespace {

TEST(UpdateVersion, OrdersBySemanticVersionPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a compared with b
  } cases[] = {
      {"0.3.0", "0.2.159", 1},
      {"0.2.10", "0.2.9", 1},
      {"v0.3.0", "0.3.0", 0},
      {" 0.3.0 ", "0.3.0", 0},
      {"0.3.0-beta.2", "0.3.0", -1},
      {"0.3.0-beta.2", "0.3.0-beta.1", 1},
      {"0.3.0-beta.11", "0.3.0-beta.2", 1},
      {"0.3.0-alpha", "0.3.0-alpha.1", -1},
      {"0.3.0-1", "0.3.0-alpha", -1},
      {"0.3.0-alpha.beta", "0.3.0-alpha.1", 1},
      {"0.3.0-rc", "0.3.0-rc", 0},
      {"1.2.3+a", "1.2.3+b", 0},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
      {"0.3.0-99999999999999999999999", "0.3.0-99999999999999999999998", 1},
  };
  for (const auto& c : cases) {
    auto r = compare_versions(c.a, c.b);
    ASSERT_TRUE(r) << c.a << " vs " << c.b << ": " << r.error();
    const int sign = *r < 0 ? -1 : (*r > 0 ? 1 : 0);
    EXPECT_EQ(sign, c.order) << c.a << " vs " << c.b;
  }
}

TEST(UpdateVersion, InvalidTextsNameThemselvesAndFailTheGate) {
  for (const char* text : {"V0.3.0", "0.3", "1.2.3.4", "01.2.3", "", "0.3.0-", "0.3.0-01", "vv0.3.0"}) {
    auto r = compare_versions(text, "0.2.159");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().rfind("UPDATE.VERSION_INVALID: " + std::string(text) + ": ", 0), 0u) << r.error();
    EXPECT_EQ(require_newer_version(text).error(), "UPDATE.VERSION_NOT_NEWER: target version " + std::string(text) +
                                                       " must be newer than current version 0.2.159");
  }
  // The first argument's error wins.
  EXPECT_EQ(compare_versions("x", "y").error().rfind("UPDATE.VERSION_INVALID: x: ", 0), 0u);
}

TEST(UpdateVersion, GateAdmitsOnlyNewerVersions) {
  EXPECT_TRUE(require_newer_version("0.3.0"));
  EXPECT_TRUE(require_newer_version("v0.2.160"));
  EXPECT_FALSE(require_newer_version("0.2.159"));
  EXPECT_FALSE(require_newer_version("0.2.159+build"));
  EXPECT_FALSE(require_newer_version("0.2.160-rc.1", "0.2.160"));
  EXPECT_EQ(require_newer_version("0.1.0").error(),
            "UPDATE.VERSION_NOT_NEWER: target version 0.1.0 must be newer than current version 0.2.159");
}

}  // namespace
}  // namespace vd::updater
