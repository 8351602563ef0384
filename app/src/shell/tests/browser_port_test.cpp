#include "shell/browser_port.hpp"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.hpp"

namespace vd::shell {
namespace {

TEST(BrowserPort, KeptFromOneLaunchToTheNext) {
  vd::testing::TempDir dir;
  EXPECT_EQ(remembered_browser_port(dir.path()), 0) << "no launch before";
  remember_browser_port(dir.path(), 41234);
  EXPECT_EQ(remembered_browser_port(dir.path()), 41234);
  remember_browser_port(dir.path(), 41235);
  EXPECT_EQ(remembered_browser_port(dir.path()), 41235);
  // Without a data folder nothing is kept or read.
  remember_browser_port({}, 41236);
  EXPECT_EQ(remembered_browser_port({}), 0);
  // A file that does not hold a port number counts as none.
  for (const char* text : {"", "0", "65536", "4123x", " 41234", "-1", "99999999999999999999"}) {
    dir.write(kBrowserPortFile, text);
    EXPECT_EQ(remembered_browser_port(dir.path()), 0) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace vd::shell
