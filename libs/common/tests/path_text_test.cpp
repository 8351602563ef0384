#include "common/path_text.hpp"

#include <gtest/gtest.h>

namespace vd {
namespace {

// Well-formed sequences pass as they are; each byte that starts no
// well-formed sequence becomes one U+FFFD.
TEST(PathText, KeepsWellFormedUtf8AndReplacesEveryOtherByte) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string raw;
    std::string text;
  };
  const Case cases[] = {
      {"/data/EURUSD.tickbin", "/data/EURUSD.tickbin"},
      {"/数据/欧元 \xF0\x9F\x93\x88", "/数据/欧元 \xF0\x9F\x93\x88"},
      {"/a\xFF" "b", "/a" + r + "b"},
      {"\xC0\xAF", r + r},                  // overlong '/'
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"x\xE4\xB8", "x" + r + r},           // cut short at the end
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(path_text(std::filesystem::path(c.raw)), c.text) << c.raw;
}

}  // namespace
}  // namespace vd
