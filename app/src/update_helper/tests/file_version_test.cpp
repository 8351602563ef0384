#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.hpp"
#include "update_helper/file_version.hpp"

namespace vd::update_helper {
namespace {

TEST(SemVerParse, Table) {
  struct Case {
    const char* text;
    const char* parsed;  // to_string(), or nullptr when refused
  };
  const Case cases[] = {
      {"1.2.3", "1.2.3"},
      {"0.2.159", "0.2.159"},
      {"1.2.3-beta.1+build.5", "1.2.3-beta.1+build.5"},
      {"1.2.3+meta-x", "1.2.3+meta-x"},
      {"", nullptr},
      {"1.2", nullptr},
      {"1.2.x", nullptr},
      {"01.2.3", nullptr},
      {"1.2.3-", nullptr},
      {"1.2.3-01", nullptr},
      {"1.2.3-a..b", nullptr},
      {"1.2.3 ", nullptr},
      {"v1.2.3", nullptr},
      {"99999999999999999999.0.0", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_semver(c.text);
    if (c.parsed) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(r->to_string(), c.parsed);
    } else {
      EXPECT_FALSE(r) << c.text;
    }
  }
  EXPECT_EQ(parse_semver("1.2").error(), "unexpected end of input while parsing patch version number");
}

TEST(FileVersion, ReadFromTheMarkerAndCompared) {
  testing::TempDir tmp;
  auto program = [&](const std::string& name, const std::string& content) {
    std::ofstream(tmp.path() / name, std::ios::binary) << content;
    return tmp.path() / name;
  };
  const auto good = program("good", std::string("\x7f" "ELF\0\0junk", 9) + VD_FILE_VERSION_MARKER("2.10.3") + std::string(1, '\0') + "tail");
  const auto four = program("four", "#!/bin/sh\n# " VD_FILE_VERSION_MARKER("2.10.3.77") "\n");
  const auto none = program("none", "no marker here");
  const auto broken = program("broken", VD_FILE_VERSION_MARKER("2.x"));
  const auto wide = program("wide", VD_FILE_VERSION_MARKER("70000.0.0"));

  EXPECT_EQ(read_file_version(good).value().to_string(), "2.10.3");
  EXPECT_EQ(read_file_version(four).value().to_string(), "2.10.3");
  EXPECT_EQ(read_file_version(none).error(), "file version resource is missing for " + none.string());
  EXPECT_EQ(read_file_version(broken).error(), "cannot load file version for " + broken.string());
  EXPECT_EQ(read_file_version(wide).error(), "cannot load file version for " + wide.string());
  EXPECT_EQ(read_file_version(tmp.path() / "missing").error(), "cannot read file version for " + (tmp.path() / "missing").string());

  EXPECT_TRUE(verify_installed_version(good, "2.10.3"));
  EXPECT_EQ(verify_installed_version(good, "2.11.0").error(),
            "installer exited successfully but the active application at " + good.string() +
                " is still v2.10.3 (expected v2.11.0); the update was not applied to this installation");
  // A pre-release never equals a stamped file version.
  EXPECT_FALSE(verify_installed_version(good, "2.10.3-rc.1"));
  EXPECT_EQ(verify_installed_version(good, "2.10").error().rfind("invalid requested update version 2.10: ", 0), 0u);
}

}  // namespace
}  // namespace vd::update_helper
